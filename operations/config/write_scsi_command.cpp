/*
 * Answers a visit to any device with ATTR_VALUE_STATUS_FAILURE and leaves the device untouched,
 * while pass mask, name and kind come from the operation's row in the schema table.
 */
#include "operations/config/write_scsi_command.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteSCSICommand;
}

} // namespace

namespace Operations {

WriteSCSICommand::WriteSCSICommand() : Core::DeviceOperation(Row().passMask) {}

WriteSCSICommand::~WriteSCSICommand() = default;

std::string WriteSCSICommand::GetName() const {
    return Row().name;
}

int32_t WriteSCSICommand::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteSCSICommand::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
