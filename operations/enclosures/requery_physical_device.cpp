#include "operations/enclosures/requery_physical_device.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::RequeryPhysicalDevice;
}

} // namespace

namespace Operations {

RequeryPhysicalDevice::RequeryPhysicalDevice() : Core::DeviceOperation(Row().passMask) {}

RequeryPhysicalDevice::~RequeryPhysicalDevice() = default;

std::string RequeryPhysicalDevice::GetName() const {
    return Row().name;
}

int32_t RequeryPhysicalDevice::GetKind() const {
    return Row().kind;
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::SEP&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::Expander&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::PhysicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
