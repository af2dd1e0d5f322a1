#include "operations/arrays/discover_remote_volumes.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverRemoteVolumes;
}

} // namespace

namespace Operations {

DiscoverRemoteVolumes::DiscoverRemoteVolumes() : Core::DeviceOperation(Row().passMask) {}

DiscoverRemoteVolumes::~DiscoverRemoteVolumes() = default;

std::string DiscoverRemoteVolumes::GetName() const {
    return Row().name;
}

int32_t DiscoverRemoteVolumes::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverRemoteVolumes::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
