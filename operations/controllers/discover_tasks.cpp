#include "operations/controllers/discover_tasks.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverTasks;
}

} // namespace

namespace Operations {

DiscoverTasks::DiscoverTasks() : Core::DeviceOperation(Row().passMask) {}

DiscoverTasks::~DiscoverTasks() = default;

std::string DiscoverTasks::GetName() const {
    return Row().name;
}

int32_t DiscoverTasks::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverTasks::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
