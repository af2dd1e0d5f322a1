#include "operations/arrays/discover_parity_group.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverParityGroup;
}

} // namespace

namespace Operations {

DiscoverParityGroup::DiscoverParityGroup() : Core::DeviceOperation(Row().passMask) {}

DiscoverParityGroup::~DiscoverParityGroup() = default;

std::string DiscoverParityGroup::GetName() const {
    return Row().name;
}

int32_t DiscoverParityGroup::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverParityGroup::visit(Schema::LogicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
