#include "operations/arrays/read_array_info.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadArrayInfo;
}

} // namespace

namespace Operations {

ReadArrayInfo::ReadArrayInfo() : Core::DeviceOperation(Row().passMask) {}

ReadArrayInfo::~ReadArrayInfo() = default;

std::string ReadArrayInfo::GetName() const {
    return Row().name;
}

int32_t ReadArrayInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadArrayInfo::visit(Schema::Array&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
