/*
 * Sends a register-level ATA command to a drive and reports the send's result with the returned
 * registers. visit casts the device to its ATA transport, then wraps a raw request in a
 * PrivateATACommand or takes the client's own command; both paths end in SendAndRecord.
 * SendATACommandFilter decides separately whether a device is offered the operation, and it is
 * stricter than visit, which tests only the transport and not the drive type or interface.
 */
#include "operations/config/passthrough/send_ata_command.h"

#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/filter.h"
#include "foundation/pair.h"
#include "operations/config/passthrough/passthrough_arguments.h"
#include "schema/operation_table.h"
#include "sysmod/commands/ata_commands.h"
#include "sysmod/transports/transport_devices.h"

namespace {

using Interface::SysMod::ATACommand;
using Interface::SysMod::ATADevice;
using Interface::SysMod::ATARequest;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::SendATACommand;
}

// A client's raw request as a command: the request is copied in at
// construction and, after a successful send, copied back whole.
class PrivateATACommand : public ATACommand {
public:
    // Dereferences the pointer at once, so it must not be null; visit checks that first. The
    // pointer is kept for the copy back and must stay valid until the send is over.
    explicit PrivateATACommand(ATARequest* clientRequest) : clientRequest_(clientRequest) {
        *GetRequest() = *clientRequest_;
    }
    ~PrivateATACommand() override = default;

    // Needs a writable client request, which is why the pointer is not const here, unlike in the
    // raw SCSI and BMIC commands.
    void PostProcess() override { *clientRequest_ = *GetRequest(); }

private:
    ATARequest* clientRequest_;
};

// Sends the command and records the outcome and the returned registers.
void SendAndRecord(ATACommand& command, ATADevice& device, Core::OperationReturn& result) {
    const bool sent = ATACommand::Send(command, device);
    result.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_STATUS, sent ? ATTR_VALUE_STATUS_SUCCESS : ATTR_VALUE_STATUS_FAILURE));
    // Formatted after the send because the registers are read from the command that has just run.
    // The attribute is set after a failed send as well.
    result.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_ATA_RESULT_REGISTERS, ATACommand::FormatRegisters(command)));
}

// True when the attribute equals either value. An interface of SATA SSD fails the first comparison
// and passes on the second.
bool IsOneOf(Core::Device& device, const char* name, const char* first, const char* second) {
    return device.AttributeEquals(name, first) || device.AttributeEquals(name, second);
}

class SendATACommandFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        // The null test comes first, so a null device is refused as not being an ATA device and
        // the later branches can dereference it. A device that passes all the tests leaves with no
        // reason set.
        if (!device || dynamic_cast<ATADevice*>(device.get()) == nullptr) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_AN_ATA_DEVICE);
        } else if (!IsOneOf(*device, ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
                            ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE)) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        } else if (!IsOneOf(*device, ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SATA,
                            ATTR_VALUE_INTERFACE_SATA_SSD)) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        }
        return verdict;
    }
};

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

Core::OperationReturn SendATACommand::visit(Core::Device& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // Tested before the arguments, so a device without the transport gets the same answer whatever
    // arguments were given.
    ATADevice* transport = dynamic_cast<ATADevice*>(&device);
    if (transport == nullptr) {
        return Core::OperationReturn(ATTR_VALUE_STATUS_NOT_SUPPORTED);
    }
    if (HasArgument(ATTR_NAME_ATA_REQUEST)) {
        ATARequest* request = PassThrough::PointerArgument<ATARequest>(*this, ATTR_NAME_ATA_REQUEST);
        if (request == nullptr) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_ATA_REQUEST, result);
            return result;
        }
        PrivateATACommand command(request);
        SendAndRecord(command, *transport, result);
        return result;
    }
    if (!HasArgument(ATTR_NAME_ATA_COMMAND)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_ATA_COMMAND, result);
        return result;
    }
    // This is the client's own object, sent as it is without a copy, so whatever the send stores
    // in it stays visible to the client.
    ATACommand* command = PassThrough::PointerArgument<ATACommand>(*this, ATTR_NAME_ATA_COMMAND);
    if (command == nullptr) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_ATA_COMMAND, result);
        return result;
    }
    SendAndRecord(*command, *transport, result);
    return result;
}

Common::shared_ptr<Core::Filter> SendATACommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new SendATACommandFilter);
}

} // namespace Operations
