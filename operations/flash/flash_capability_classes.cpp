#include "operations/flash/flash_capability_classes.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"

#include <string>

namespace {

constexpr uint32_t kRestrictedDriverMaximum = 258048;
constexpr uint32_t kWireFieldMaximum = 0xFFFFFF;

} // namespace

namespace Operations {

uint32_t FlashTransferSizeMaximum(const Common::shared_ptr<Core::Device>& device) {
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(device);
    if (controller && (controller->AttributeEquals(ATTR_NAME_DRIVER_NAME, "rezari.sys") ||
                       controller->AttributeEquals(ATTR_NAME_DRIVER_NAME, "sisraid"))) {
        return kRestrictedDriverMaximum;
    }
    return kWireFieldMaximum;
}

Common::shared_ptr<Core::Capability> FlashTransferSizeClass(
    const char* name, const Common::shared_ptr<Core::Device>& device, uint32_t defaultSize) {
    Common::shared_ptr<Core::Capability> transfer = FlashNumericClass(name);
    SetFlashMaximum(*transfer, FlashTransferSizeMaximum(device));
    AddFlashInstance(*transfer, Core::AttributeValue(static_cast<unsigned int>(defaultSize)), true);
    return transfer;
}

Common::shared_ptr<Core::Capability> FlashArgumentClass(const char* name, const char* instanceType,
                                                        const char* range) {
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(instanceType),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE), Core::AttributeValue(range)));
}

Common::shared_ptr<Core::Capability> FlashNumericClass(const char* name) {
    return FlashArgumentClass(name, ATTR_VALUE_INSTANCE_TYPE_NUMERIC, ATTR_VALUE_INSTANCE_RANGE_OPEN);
}

void SetFlashMaximum(Core::Capability& capabilityClass, uint32_t maximum) {
    capabilityClass.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_MAXIMUM_VALUE, Common::FormatUnsignedDecimal(maximum)));
}

void AddFlashInstance(Core::Capability& owner, const Core::AttributeValue& value, bool marked) {
    AddFlashInstance(owner, value, marked, marked);
}

void AddFlashInstance(Core::Capability& owner, const Core::AttributeValue& value, bool isDefault,
                      bool isCurrent) {
    Core::CapabilityPublisher::PublishCapability(
        owner, Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, isCurrent)));
}

} // namespace Operations
