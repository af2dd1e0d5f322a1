#include "operations/arrays/read_expand_rebuild_info.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadExpandRebuildInfo;
}

} // namespace

namespace Operations {

ReadExpandRebuildInfo::ReadExpandRebuildInfo() : Core::DeviceOperation(Row().passMask) {}

ReadExpandRebuildInfo::~ReadExpandRebuildInfo() = default;

std::string ReadExpandRebuildInfo::GetName() const {
    return Row().name;
}

int32_t ReadExpandRebuildInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadExpandRebuildInfo::visit(Schema::LogicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
