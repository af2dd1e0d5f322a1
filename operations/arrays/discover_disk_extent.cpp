#include "operations/arrays/discover_disk_extent.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverDiskExtent;
}

} // namespace

namespace Operations {

DiscoverDiskExtent::DiscoverDiskExtent() : Core::DeviceOperation(Row().passMask) {}

DiscoverDiskExtent::~DiscoverDiskExtent() = default;

std::string DiscoverDiskExtent::GetName() const {
    return Row().name;
}

int32_t DiscoverDiskExtent::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverDiskExtent::visit(Schema::StorageVolume&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
