#include "operations/enclosures/discover_physical_drive.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverPhysicalDrive;
}

} // namespace

namespace Operations {

DiscoverPhysicalDrive::DiscoverPhysicalDrive() : Core::DeviceOperation(Row().passMask) {}

DiscoverPhysicalDrive::~DiscoverPhysicalDrive() = default;

std::string DiscoverPhysicalDrive::GetName() const {
    return Row().name;
}

int32_t DiscoverPhysicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::DriveCage&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
