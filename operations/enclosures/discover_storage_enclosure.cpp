#include "operations/enclosures/discover_storage_enclosure.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverStorageEnclosure;
}

} // namespace

namespace Operations {

DiscoverStorageEnclosure::DiscoverStorageEnclosure() : Core::DeviceOperation(Row().passMask) {}

DiscoverStorageEnclosure::~DiscoverStorageEnclosure() = default;

std::string DiscoverStorageEnclosure::GetName() const {
    return Row().name;
}

int32_t DiscoverStorageEnclosure::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::HostBusAdapter&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
