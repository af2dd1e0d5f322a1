#include "operations/enclosures/discover_expander.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverExpander;
}

} // namespace

namespace Operations {

DiscoverExpander::DiscoverExpander() : Core::DeviceOperation(Row().passMask) {}

DiscoverExpander::~DiscoverExpander() = default;

std::string DiscoverExpander::GetName() const {
    return Row().name;
}

int32_t DiscoverExpander::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverExpander::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverExpander::visit(Schema::StorageEnclosure&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
