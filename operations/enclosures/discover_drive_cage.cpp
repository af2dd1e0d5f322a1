#include "operations/enclosures/discover_drive_cage.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverDriveCage;
}

} // namespace

namespace Operations {

DiscoverDriveCage::DiscoverDriveCage() : Core::DeviceOperation(Row().passMask) {}

DiscoverDriveCage::~DiscoverDriveCage() = default;

std::string DiscoverDriveCage::GetName() const {
    return Row().name;
}

int32_t DiscoverDriveCage::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverDriveCage::visit(Schema::StorageEnclosure&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
