#include "operations/config/write_set_capability_mask.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteSetCapabilityMask;
}

} // namespace

namespace Operations {

WriteSetCapabilityMask::WriteSetCapabilityMask() : Core::DeviceOperation(Row().passMask) {}

WriteSetCapabilityMask::~WriteSetCapabilityMask() = default;

std::string WriteSetCapabilityMask::GetName() const {
    return Row().name;
}

int32_t WriteSetCapabilityMask::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteSetCapabilityMask::visit(Schema::ModRoot&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
