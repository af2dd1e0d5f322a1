#include "operations/config/write_device_blink.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteDeviceBlink;
}

} // namespace

namespace Operations {

WriteDeviceBlink::WriteDeviceBlink() : Core::DeviceOperation(Row().passMask) {}

WriteDeviceBlink::~WriteDeviceBlink() = default;

std::string WriteDeviceBlink::GetName() const {
    return Row().name;
}

int32_t WriteDeviceBlink::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::Array&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::DriveCage&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::LogicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::PhysicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::StorageEnclosure&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
