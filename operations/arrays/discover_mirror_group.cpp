#include "operations/arrays/discover_mirror_group.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverMirrorGroup;
}

} // namespace

namespace Operations {

DiscoverMirrorGroup::DiscoverMirrorGroup() : Core::DeviceOperation(Row().passMask) {}

DiscoverMirrorGroup::~DiscoverMirrorGroup() = default;

std::string DiscoverMirrorGroup::GetName() const {
    return Row().name;
}

int32_t DiscoverMirrorGroup::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverMirrorGroup::visit(Schema::LogicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
