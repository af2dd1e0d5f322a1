#include "operations/config/write_storage_reenumerate.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteStorageReenumerate;
}

} // namespace

namespace Operations {

WriteStorageReenumerate::WriteStorageReenumerate() : Core::DeviceOperation(Row().passMask) {}

WriteStorageReenumerate::~WriteStorageReenumerate() = default;

std::string WriteStorageReenumerate::GetName() const {
    return Row().name;
}

int32_t WriteStorageReenumerate::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteStorageReenumerate::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
