/*
 * Sends a raw SMP request or a ready SMP command to an expander and reports the result of the
 * send. The work sits in the Expander overload of visit, so the device type is settled before it
 * runs. A raw request travels in a local PrivateSMPCommand and four response fields are copied
 * back, while a ready command is sent directly; both finish in SetStatus.
 */
#include "operations/config/passthrough/send_smp_command.h"

#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/filter.h"
#include "foundation/pair.h"
#include "operations/config/passthrough/passthrough_arguments.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/operation_table.h"
#include "sysmod/commands/smp_csmi_commands.h"
#include "sysmod/transports/transport_devices.h"

namespace {

using Interface::SysMod::SCSIDevice;
using Interface::SysMod::SMPCommand;
using Interface::SysMod::SMPRequest;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::SendSMPCommand;
}

// A client's raw request as a command of our own.
class PrivateSMPCommand : public SMPCommand {
public:
    ~PrivateSMPCommand() override = default;
};

void SetStatus(Core::OperationReturn& result, bool sent) {
    result.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_STATUS, sent ? ATTR_VALUE_STATUS_SUCCESS : ATTR_VALUE_STATUS_FAILURE));
}

class SendSMPCommandFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        SCSIDevice* scsi = device ? dynamic_cast<SCSIDevice*>(device.get()) : nullptr;
        // A null device and a device without SCSI transport both leave scsi null. The test order
        // keeps IsSISExpander from being called through that null pointer.
        if (scsi == nullptr || !scsi->IsSISExpander()) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        }
        return verdict;
    }
};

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

Core::OperationReturn SendSMPCommand::visit(Schema::Expander& expander) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // An Expander converts to SCSIDevice without a run-time cast, so there is no missing-transport
    // case to answer here.
    SCSIDevice& transport = expander;
    if (HasArgument(ATTR_NAME_SMP_REQUEST)) {
        SMPRequest* request = PassThrough::PointerArgument<SMPRequest>(*this, ATTR_NAME_SMP_REQUEST);
        if (request == nullptr) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_SMP_REQUEST, result);
            return result;
        }
        PrivateSMPCommand command;
        *command.GetRequest() = *request;
        // The result is kept aside because the copy back below does not depend on it.
        const bool sent = SMPCommand::Send(command, transport);
        const SMPRequest& answered = *command.GetRequest();
        // Copied field by field, since assigning the whole structure would also overwrite the
        // client's other fields. Where the send wrote nothing into the copy, these lines only put
        // the client's own values back.
        request->frameType = answered.frameType;
        request->function = answered.function;
        request->functionResult = answered.functionResult;
        request->responseByte3 = answered.responseByte3;
        SetStatus(result, sent);
        return result;
    }
    if (!HasArgument(ATTR_NAME_SMP_COMMAND)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_SMP_COMMAND, result);
        return result;
    }
    SMPCommand* command = PassThrough::PointerArgument<SMPCommand>(*this, ATTR_NAME_SMP_COMMAND);
    if (command == nullptr) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_SMP_COMMAND, result);
        return result;
    }
    SetStatus(result, SMPCommand::Send(*command, transport));
    return result;
}

Common::shared_ptr<Core::Filter> SendSMPCommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new SendSMPCommandFilter);
}

} // namespace Operations
