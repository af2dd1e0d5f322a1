/*
 * Takes its pass mask, name and kind from the operation table, while visit returns a failure
 * status whatever device it is given and sends nothing.
 */
#include "operations/config/send_ata_command.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::SendATACommand;
}

} // namespace

namespace Operations {

SendATACommand::SendATACommand() : Core::DeviceOperation(Row().passMask) {}

SendATACommand::~SendATACommand() = default;

std::string SendATACommand::GetName() const {
    return Row().name;
}

int32_t SendATACommand::GetKind() const {
    return Row().kind;
}

// The parameter has no name because the answer does not depend on the device.
Core::OperationReturn SendATACommand::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
