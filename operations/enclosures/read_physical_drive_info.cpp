#include "operations/enclosures/read_physical_drive_info.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadPhysicalDriveInfo;
}

} // namespace

namespace Operations {

ReadPhysicalDriveInfo::ReadPhysicalDriveInfo() : Core::DeviceOperation(Row().passMask) {}

ReadPhysicalDriveInfo::~ReadPhysicalDriveInfo() = default;

std::string ReadPhysicalDriveInfo::GetName() const {
    return Row().name;
}

int32_t ReadPhysicalDriveInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadPhysicalDriveInfo::visit(Schema::PhysicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
