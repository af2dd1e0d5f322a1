#include "operations/controllers/read_array_controller_bootable_status.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadArrayControllerBootableStatus;
}

} // namespace

namespace Operations {

ReadArrayControllerBootableStatus::ReadArrayControllerBootableStatus()
    : Core::DeviceOperation(Row().passMask) {}

ReadArrayControllerBootableStatus::~ReadArrayControllerBootableStatus() = default;

std::string ReadArrayControllerBootableStatus::GetName() const {
    return Row().name;
}

int32_t ReadArrayControllerBootableStatus::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadArrayControllerBootableStatus::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
