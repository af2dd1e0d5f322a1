/*
 * Builds an argument's capability class from three given texts and two fixed ones. Each call
 * returns a new object, so limits or instances added to one class do not reach another.
 */
#include "operations/flash/flash_capability_class.h"

#include "core/constants/attribute_values.h"

Common::shared_ptr<Core::Capability> FlashArgumentClass(const char* name, const char* instanceType,
                                                        const char* range) {
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(instanceType),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE), Core::AttributeValue(range)));
}
