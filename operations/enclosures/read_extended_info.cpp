#include "operations/enclosures/read_extended_info.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadExtendedInfo;
}

} // namespace

namespace Operations {

ReadExtendedInfo::ReadExtendedInfo() : Core::DeviceOperation(Row().passMask) {}

ReadExtendedInfo::~ReadExtendedInfo() = default;

std::string ReadExtendedInfo::GetName() const {
    return Row().name;
}

int32_t ReadExtendedInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::PhysicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::NonTesselArrayPhysicalDrive&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
