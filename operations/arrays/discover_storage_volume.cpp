#include "operations/arrays/discover_storage_volume.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverStorageVolume;
}

} // namespace

namespace Operations {

DiscoverStorageVolume::DiscoverStorageVolume() : Core::DeviceOperation(Row().passMask) {}

DiscoverStorageVolume::~DiscoverStorageVolume() = default;

std::string DiscoverStorageVolume::GetName() const {
    return Row().name;
}

int32_t DiscoverStorageVolume::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverStorageVolume::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverStorageVolume::visit(Schema::HostBusAdapter&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
