#include "operations/enclosures/discover_tape_drive.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverTapeDrive;
}

} // namespace

namespace Operations {

DiscoverTapeDrive::DiscoverTapeDrive() : Core::DeviceOperation(Row().passMask) {}

DiscoverTapeDrive::~DiscoverTapeDrive() = default;

std::string DiscoverTapeDrive::GetName() const {
    return Row().name;
}

int32_t DiscoverTapeDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverTapeDrive::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverTapeDrive::visit(Schema::DriveCage&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
