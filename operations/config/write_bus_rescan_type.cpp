#include "operations/config/write_bus_rescan_type.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteBusRescanType;
}

} // namespace

namespace Operations {

WriteBusRescanType::WriteBusRescanType() : Core::DeviceOperation(Row().passMask) {}

WriteBusRescanType::~WriteBusRescanType() = default;

std::string WriteBusRescanType::GetName() const {
    return Row().name;
}

int32_t WriteBusRescanType::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteBusRescanType::visit(Schema::ModRoot&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
