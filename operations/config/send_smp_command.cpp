/*
 * Supplies the operation's table-driven identity, and its visit for expanders returns a failure
 * status without sending anything.
 */
#include "operations/config/send_smp_command.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::SendSMPCommand;
}

} // namespace

namespace Operations {

SendSMPCommand::SendSMPCommand() : Core::DeviceOperation(Row().passMask) {}

SendSMPCommand::~SendSMPCommand() = default;

std::string SendSMPCommand::GetName() const {
    return Row().name;
}

int32_t SendSMPCommand::GetKind() const {
    return Row().kind;
}

// This overload takes only expanders; the expander is left untouched and no argument is read.
Core::OperationReturn SendSMPCommand::visit(Schema::Expander&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
