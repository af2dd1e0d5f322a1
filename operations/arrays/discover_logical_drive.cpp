#include "operations/arrays/discover_logical_drive.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverLogicalDrive;
}

} // namespace

namespace Operations {

DiscoverLogicalDrive::DiscoverLogicalDrive() : Core::DeviceOperation(Row().passMask) {}

DiscoverLogicalDrive::~DiscoverLogicalDrive() = default;

std::string DiscoverLogicalDrive::GetName() const {
    return Row().name;
}

int32_t DiscoverLogicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverLogicalDrive::visit(Schema::Array&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
