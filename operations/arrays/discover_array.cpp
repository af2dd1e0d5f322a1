#include "operations/arrays/discover_array.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverArray;
}

} // namespace

namespace Operations {

DiscoverArray::DiscoverArray() : Core::DeviceOperation(Row().passMask) {}

DiscoverArray::~DiscoverArray() = default;

std::string DiscoverArray::GetName() const {
    return Row().name;
}

int32_t DiscoverArray::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverArray::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
