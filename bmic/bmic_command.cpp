#include "bmic/bmic_command.h"

#include "bmic/bmic_device.h"
#include "foundation/log.h"
#include "foundation/time.h"

#include <algorithm>
#include <cstring>

using Interface::SysMod::TransportRequest;
using Platform::BYTE;
using Platform::DWORD;

namespace {

constexpr BYTE SCSI_STATUS_CHECK_CONDITION = 2;
constexpr BYTE SENSE_KEY_NOT_READY = 2;
constexpr BYTE SENSE_KEY_ILLEGAL_REQUEST = 5;
constexpr BYTE SENSE_KEY_UNIT_ATTENTION = 6;
constexpr BYTE ASC_NOT_READY = 4;

} // namespace

BmicCommand::BmicCommand() = default;

BmicCommand::~BmicCommand() = default;

void BmicCommand::ConvertRequestByteOrder() {}

bool BmicCommand::Send(BMICDevice& device) { return device.Execute(*this); }

void BmicCommand::ConvertReplyByteOrder() {}

bool IsRetryableBmicAnswer(BYTE scsiStatus, const BYTE* sense32) {
    if (scsiStatus != SCSI_STATUS_CHECK_CONDITION) {
        return false;
    }
    BYTE key = sense32[2] & 0x0F;
    if (key == SENSE_KEY_UNIT_ATTENTION) {
        return true;
    }
    return (key == SENSE_KEY_NOT_READY || key == SENSE_KEY_ILLEGAL_REQUEST) &&
           sense32[12] == ASC_NOT_READY;
}

namespace {

// The sense the last attempt left, from whichever buffer the request named
// when it was sent (a command may put its own in place of the send's), read
// only within the length the transport left: bytes past it read as 0.
void CopyAnsweredSense(const TransportRequest& request, BYTE (&answered)[BmicCommand::SENSE_BUFFER_SIZE]) {
    std::memset(answered, 0, sizeof(answered));
    if (request.sense == nullptr) {
        return;
    }
    const DWORD length = request.senseLength < BmicCommand::SENSE_BUFFER_SIZE
                             ? request.senseLength
                             : BmicCommand::SENSE_BUFFER_SIZE;
    std::memcpy(answered, request.sense, length);
}

} // namespace

bool SendBmicCommand(BmicCommand& command, BMICDevice& device) {
    command.ResetOutcome();
    TransportRequest& request = *command.GetRequest();
    BYTE sense[BmicCommand::SENSE_BUFFER_SIZE];
    std::memset(sense, 0, sizeof(sense));
    request.sense = sense;
    request.senseLength = BmicCommand::SENSE_BUFFER_SIZE;
    request.timeout = command.GetTimeout();
    // A command object may be sent again: an earlier send's answer must not
    // survive a send that reaches no controller.
    request.lowLevelStatus = 0;
    request.commandStatus = 0;
    request.scsiStatus = 0;
    // An answer that no sender counted (the command cache's) is whole.
    request.receivedLength = request.dataLength;

    command.ConvertRequestByteOrder();
    bool result = false;
    unsigned attempts = 0;
    BYTE answered[BmicCommand::SENSE_BUFFER_SIZE];
    for (;;) {
        result = command.Send(device);
        ++attempts;
        CopyAnsweredSense(request, answered);
        if (!IsRetryableBmicAnswer(request.scsiStatus, answered)) {
            break;
        }
        if (command.GetRetryLimit() == 0) {
            break;
        }
        Common::Log().Print("BMIC COMMAND RETRY");
        // An interrupt during a discovery ends the retries: the busy
        // answer stands, a failed command.
        if (!Common::SleepUnlessInterrupted(BmicCommand::RETRY_WAIT_MILLISECONDS) ||
            attempts > command.GetRetryLimit()) {
            break;
        }
    }
    command.ConvertReplyByteOrder();

    // The sense buffer ends with this call; only the record keeps its bytes.
    DWORD senseLength = request.senseLength;
    request.sense = nullptr;
    if (request.lowLevelStatus != 0) {
        command.SetLowLevelFailure(request.lowLevelStatus);
        return false;
    }
    command.SetReceivedLength(std::min(request.receivedLength, request.dataLength));
    if (request.commandStatus == 0 && request.scsiStatus == 0) {
        return result;
    }
    command.SetCommandStatus(request.commandStatus);
    command.SetSCSIStatus(request.scsiStatus);
    if (senseLength > 1) {
        command.SetSense(answered[2] & 0x0F, answered[12], answered[13]);
    }
    return request.commandStatus == 2 || request.commandStatus == 3;
}
