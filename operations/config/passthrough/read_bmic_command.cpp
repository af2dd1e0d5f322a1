/*
 * Forwards a caller's controller command to a device and turns its ending into an operation
 * result. The pass mask, name and kind come from one operation table row, while visit checks in a
 * fixed order that the argument is present, the device has the transport and the pointer is
 * usable, and only then sends. ExecuteAndRecordCommand writes the outcome into the result object
 * that visit created as a success.
 */
#include "operations/config/passthrough/read_bmic_command.h"

#include "bmic/record_command.h"
#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/config/passthrough/passthrough_arguments.h"
#include "schema/operation_table.h"

namespace {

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

Core::OperationReturn ReadBMICCommand::visit(Core::Device& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    if (!HasArgument(ATTR_NAME_BMIC_COMMAND)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BMIC_COMMAND, result);
        return result;
    }
    // The transport is found by run-time type. The argument's presence is tested first, so a
    // device without the transport gets the argument error when the argument is absent too.
    BMICDevice* transport = dynamic_cast<BMICDevice*>(&device);
    if (transport == nullptr) {
        // Nothing can be sent: never a success.
        return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    }
    BmicCommand* command = PassThrough::PointerArgument<BmicCommand>(*this, ATTR_NAME_BMIC_COMMAND);
    if (command == nullptr) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BMIC_COMMAND, result);
        return result;
    }
    ExecuteAndRecordCommand(*command, *transport, result);
    return result;
}

Common::shared_ptr<Core::Filter> ReadBMICCommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new PassThrough::InterfaceFilter<BMICDevice>(
        ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE));
}

} // namespace Operations
