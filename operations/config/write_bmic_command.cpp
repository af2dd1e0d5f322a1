/*
 * Takes its name, kind and pass mask from the WriteBMICCommand row of the operation table and
 * sends nothing: visit ignores both device and arguments and answers the failure status whatever
 * it is given.
 */
#include "operations/config/write_bmic_command.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteBMICCommand;
}

} // namespace

namespace Operations {

WriteBMICCommand::WriteBMICCommand() : Core::DeviceOperation(Row().passMask) {}

WriteBMICCommand::~WriteBMICCommand() = default;

std::string WriteBMICCommand::GetName() const {
    return Row().name;
}

int32_t WriteBMICCommand::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteBMICCommand::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
