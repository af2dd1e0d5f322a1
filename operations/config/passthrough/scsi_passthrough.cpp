/*
 * Sends a client's raw SCSI request or ready command and gathers the outcome in one
 * OperationReturn. PerformScsiPassThrough casts the device, picks the argument and wraps a raw
 * request in a PrivateSCSICommand, whose Execute loads the client's bytes just before the
 * transport runs. ReportRawOutcome reads the status from that same command object, so it must
 * follow the send.
 */
#include "operations/config/passthrough/scsi_passthrough.h"

#include "bmic/record_command.h"
#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/config/passthrough/passthrough_arguments.h"
#include "sysmod/commands/scsi_command.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/transports/transport_devices.h"

#include <cstring>
#include <string>

namespace {

using Interface::SysMod::SCSIDevice;
using Interface::SysMod::ScsiCommand;
using Interface::SysMod::TransportRequest;
using Operations::PassThrough::ScsiVariant;

constexpr Platform::DWORD kRequestSenseLength = 128;

// A client's raw request executed as a command. The read variant keeps it out
// of the command cache both ways.
class PrivateSCSICommand : public ScsiCommand {
public:
    // Keeps only the pointer, so the client's request must stay alive until the last Execute.
    PrivateSCSICommand(const TransportRequest* clientRequest, ScsiVariant variant)
        : clientRequest_(clientRequest), variant_(variant) {}

    // The assignment replaces every field of the command's own request, so whatever was prepared
    // there before this call is lost, and a repeated call starts again from the client's values.
    bool Execute(SCSIDevice& device) override {
        *GetRequest() = *clientRequest_;
        if (variant_ == ScsiVariant::Read) {
            SetBypassCache(true);
            SetNoCacheStore(true);
        }
        return device.ExecuteSCSI(*this);
    }

private:
    const TransportRequest* clientRequest_;
    ScsiVariant variant_;
};

void SetUnsigned(Core::OperationReturn& result, const char* name, unsigned value) {
    result.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        name, Core::AttributeValue(Common::NumberToString<unsigned int>(value))));
}

// The read variant's report after a raw request: the SCSI status, and the
// sense of a separate REQUEST SENSE when the status is not GOOD.
void ReportRawOutcome(const PrivateSCSICommand& command, SCSIDevice& device,
                      Core::OperationReturn& result) {
    const Platform::BYTE status = command.GetRequest()->scsiStatus;
    SetUnsigned(result, ATTR_NAME_SCSI_STATUS, status);
    // Zero is the SCSI status GOOD, so no second command goes out. A status of 2, CHECK CONDITION,
    // goes on to the sense request.
    if (status == 0) {
        return;
    }
    Platform::BYTE sense[kRequestSenseLength];
    // Cleared first so that bytes the device does not return read as 0 and not as stack leftovers.
    std::memset(sense, 0, sizeof(sense));
    Interface::SysMod::SCSIRequestSense requestSense(sense, kRequestSenseLength);
    // If this send fails, no sense attribute is set here and the SCSI status above stands. The
    // mask keeps the low four bits of byte 2: 0x25 gives sense key 5.
    if (ScsiCommand::Send(requestSense, device)) {
        // Fixed-format positions, whatever the response code.
        SetUnsigned(result, ATTR_NAME_SCSI_SENSE_KEY, sense[2] & 0x0F);
        SetUnsigned(result, ATTR_NAME_SCSI_ASC, sense[12]);
        SetUnsigned(result, ATTR_NAME_SCSI_ASCQ, sense[13]);
    }
}

} // namespace

namespace Operations {
namespace PassThrough {

Core::OperationReturn PerformScsiPassThrough(Core::DeviceOperation& operation,
                                             Core::Device& device, ScsiVariant variant) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    SCSIDevice* transport = dynamic_cast<SCSIDevice*>(&device);
    if (transport == nullptr) {
        Core::OperationReturn failed(ATTR_VALUE_STATUS_FAILURE);
        failed.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_OPERATION_FAILURE_REASON,
            Core::AttributeValue(ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SCSI_DEVICE)));
        return failed;
    }
    // Presence alone selects this branch. Once a raw request is given, an unusable pointer ends in
    // an error and the command argument is not tried in its place.
    if (operation.HasArgument(ATTR_NAME_SCSI_REQUEST)) {
        const TransportRequest* request =
            PointerArgument<TransportRequest>(operation, ATTR_NAME_SCSI_REQUEST);
        if (request == nullptr) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_SCSI_REQUEST, result);
            return result;
        }
        PrivateSCSICommand command(request, variant);
        ExecuteAndRecordScsiCommand(command, transport, result);
        if (variant == ScsiVariant::Read) {
            ReportRawOutcome(command, *transport, result);
        }
        return result;
    }
    if (!operation.HasArgument(ATTR_NAME_SCSI_COMMAND)) {
        ReportArgumentError(variant == ScsiVariant::Read ? ATTR_VALUE_STATUS_ARGUMENT_INVALID
                                                         : ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                            ATTR_NAME_SCSI_COMMAND, result);
        return result;
    }
    ScsiCommand* command = PointerArgument<ScsiCommand>(operation, ATTR_NAME_SCSI_COMMAND);
    if (command == nullptr) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_SCSI_COMMAND, result);
        return result;
    }
    // A ready command runs through its own Execute, so the cache flags of PrivateSCSICommand and
    // the report of ReportRawOutcome do not apply, and the variant makes no difference from here
    // on.
    ExecuteAndRecordScsiCommand(*command, transport, result);
    return result;
}

Common::shared_ptr<Core::Filter> MakeScsiPassThroughFilter() {
    return Common::shared_ptr<Core::Filter>(
        new InterfaceFilter<SCSIDevice>(ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE));
}

} // namespace PassThrough
} // namespace Operations
