#include "operations/enclosures/discover_phy.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverPhy;
}

} // namespace

namespace Operations {

DiscoverPhy::DiscoverPhy() : Core::DeviceOperation(Row().passMask) {}

DiscoverPhy::~DiscoverPhy() = default;

std::string DiscoverPhy::GetName() const {
    return Row().name;
}

int32_t DiscoverPhy::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverPhy::visit(Schema::Expander&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverPhy::visit(Schema::PhysicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverPhy::visit(Schema::SEP&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverPhy::visit(Schema::TapeDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
