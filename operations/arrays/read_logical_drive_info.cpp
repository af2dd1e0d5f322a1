#include "operations/arrays/read_logical_drive_info.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadLogicalDriveInfo;
}

} // namespace

namespace Operations {

ReadLogicalDriveInfo::ReadLogicalDriveInfo() : Core::DeviceOperation(Row().passMask) {}

ReadLogicalDriveInfo::~ReadLogicalDriveInfo() = default;

std::string ReadLogicalDriveInfo::GetName() const {
    return Row().name;
}

int32_t ReadLogicalDriveInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadLogicalDriveInfo::visit(Schema::LogicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
