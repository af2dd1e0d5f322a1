#include "operations/enclosures/discover_non_tessel_array_physical_drive.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverNonTesselArrayPhysicalDrive;
}

} // namespace

namespace Operations {

DiscoverNonTesselArrayPhysicalDrive::DiscoverNonTesselArrayPhysicalDrive()
    : Core::DeviceOperation(Row().passMask) {}

DiscoverNonTesselArrayPhysicalDrive::~DiscoverNonTesselArrayPhysicalDrive() = default;

std::string DiscoverNonTesselArrayPhysicalDrive::GetName() const {
    return Row().name;
}

int32_t DiscoverNonTesselArrayPhysicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverNonTesselArrayPhysicalDrive::visit(Schema::HostBusAdapter&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverNonTesselArrayPhysicalDrive::visit(Schema::StorageEnclosure&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
