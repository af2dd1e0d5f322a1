/*
 * The identity text given at construction drives both the comparison and the key, so two objects
 * that compare equal also have equal keys. Neither looks at the parent or the attributes, so
 * moving the device in the tree changes neither.
 */
#include "schema/failed_array_controller.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/pair.h"

namespace Schema {

FailedArrayController::FailedArrayController(const std::string& identity) : identity(identity) {
    SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_TYPE, ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER));
}

FailedArrayController::FailedArrayController(const FailedArrayController& other)
    : CloneableInherit(other), DeviceOperationRegistry<FailedArrayController>(),
      identity(other.identity) {}

FailedArrayController::~FailedArrayController() = default;

bool FailedArrayController::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    // The cast gives null for an empty pointer or another device class, so equal texts alone are
    // not enough.
    FailedArrayController* failed = dynamic_cast<FailedArrayController*>(other.get());
    return failed != nullptr && failed->identity == identity;
}

std::string FailedArrayController::GetKey() const {
    return "FAC:" + identity;
}

void FailedArrayController::AcceptOperation(Core::OperationReturn& result,
                                            Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorFailedArrayController>(*this, result, visitor);
}

} // namespace Schema
