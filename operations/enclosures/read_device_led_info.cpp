#include "operations/enclosures/read_device_led_info.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadDeviceLEDInfo;
}

} // namespace

namespace Operations {

ReadDeviceLEDInfo::ReadDeviceLEDInfo() : Core::DeviceOperation(Row().passMask) {}

ReadDeviceLEDInfo::~ReadDeviceLEDInfo() = default;

std::string ReadDeviceLEDInfo::GetName() const {
    return Row().name;
}

int32_t ReadDeviceLEDInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadDeviceLEDInfo::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
