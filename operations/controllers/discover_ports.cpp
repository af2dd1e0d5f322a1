#include "operations/controllers/discover_ports.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverPorts;
}

} // namespace

namespace Operations {

DiscoverPorts::DiscoverPorts() : Core::DeviceOperation(Row().passMask) {}

DiscoverPorts::~DiscoverPorts() = default;

std::string DiscoverPorts::GetName() const {
    return Row().name;
}

int32_t DiscoverPorts::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverPorts::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
