/*
 * Describes the operation from its table row and answers failure for every device, without looking
 * at the device or the arguments.
 */
#include "operations/config/read_bmic_command.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

// Returns a reference, so the pass mask, name and kind all come from the same row.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadBMICCommand;
}

} // namespace

namespace Operations {

ReadBMICCommand::ReadBMICCommand() : Core::DeviceOperation(Row().passMask) {}

ReadBMICCommand::~ReadBMICCommand() = default;

std::string ReadBMICCommand::GetName() const {
    return Row().name;
}

int32_t ReadBMICCommand::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadBMICCommand::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
