#include "operations/config/write_allowed_controller_discovery.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteAllowedControllerDiscovery;
}

} // namespace

namespace Operations {

WriteAllowedControllerDiscovery::WriteAllowedControllerDiscovery()
    : Core::DeviceOperation(Row().passMask) {}

WriteAllowedControllerDiscovery::~WriteAllowedControllerDiscovery() = default;

std::string WriteAllowedControllerDiscovery::GetName() const {
    return Row().name;
}

int32_t WriteAllowedControllerDiscovery::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteAllowedControllerDiscovery::visit(Schema::ModRoot&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
