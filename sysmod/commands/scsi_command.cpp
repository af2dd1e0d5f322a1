/*
 * Runs SCSI commands and turns what the transport left in the request into the command's recorded
 * outcome. Send attaches a sense area from its own stack, calls the virtual Execute, then judges
 * the low-level status first, the command and SCSI status next and the sense last. Inside Execute,
 * a command reaches the device through ExecuteOnce, RunCDB or SendWithRetry. They all work on the
 * one request, so Send sees what is left there after the last execution.
 */
#include "sysmod/commands/scsi_command.h"

#include "foundation/log.h"
#include "foundation/time.h"
#include "sysmod/passthrough.h"

#include <algorithm>
#include <cstring>

namespace Interface {
namespace SysMod {

namespace {

using Platform::BYTE;
using Platform::DWORD;

constexpr BYTE SCSI_STATUS_TASK_SET_FULL = 0x28;
// With the 50 ms pause, 12,000 retries add up to 600 seconds, so a device that keeps answering
// this status holds the caller for at least ten minutes.
constexpr int QUEUE_FULL_RETRIES = 12000;
constexpr uint32_t QUEUE_FULL_PAUSE_MS = 50;

// Byte `index` of the sense data returned, 0 past its end.
BYTE SenseByte(const BYTE* sense, DWORD length, DWORD index) {
    return index < length ? sense[index] : 0;
}

// Bytes past the end keep their place as zeros: with 5 bytes returned, index 3 puts bytes 3 and 4
// in the upper half and leaves the lower half 0.
DWORD SenseBE32(const BYTE* sense, DWORD length, DWORD index) {
    DWORD value = 0;
    for (DWORD i = 0; i < 4; ++i) {
        value = (value << 8) | SenseByte(sense, length, index + i);
    }
    return value;
}

// The information descriptor (type 0, 8-byte field at descriptor bytes 4 to
// 11) among the descriptors that follow the 8-byte header; 0 when absent.
DWORD DescriptorInformation(const BYTE* sense, DWORD length) {
    // Byte 7 counts the bytes after the header. A count of 40 claims 48 bytes, but with 32
    // returned the walk ends at 32.
    DWORD end = 8 + static_cast<DWORD>(SenseByte(sense, length, 7));
    if (end > length) {
        end = length;
    }
    DWORD position = 8;
    while (position + 2 <= end) {
        BYTE type = sense[position];
        // The length byte does not count itself or the type byte, so a length of 10 gives a
        // descriptor of 12. The size is at least 2, which keeps the walk moving even over empty
        // descriptors.
        DWORD size = 2 + static_cast<DWORD>(sense[position + 1]);
        if (position + size > end) {
            break;
        }
        if (type == 0x00 && size >= 12) {
            // The 8-byte field starts at descriptor byte 4, so its low 32 bits start at byte 8.
            return SenseBE32(sense, length, position + 8);
        }
        position += size;
    }
    return 0;
}

} // namespace

DecodedSense DecodeSense(const BYTE* sense, DWORD length) {
    DecodedSense decoded;
    if (sense == nullptr || length == 0) {
        return decoded;
    }
    BYTE code = sense[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        decoded.known = true;
        decoded.key = SenseByte(sense, length, 2) & 0x0F;
        decoded.asc = SenseByte(sense, length, 12);
        decoded.ascq = SenseByte(sense, length, 13);
        decoded.information = SenseBE32(sense, length, 3);
    } else if (code == 0x72 || code == 0x73) {
        decoded.known = true;
        decoded.key = SenseByte(sense, length, 1) & 0x0F;
        decoded.asc = SenseByte(sense, length, 2);
        decoded.ascq = SenseByte(sense, length, 3);
        decoded.information = DescriptorInformation(sense, length);
    }
    return decoded;
}

bool ScsiCommand::Execute(SCSIDevice& device) {
    return ExecuteOnce(device);
}

bool ScsiCommand::ExecuteOnce(SCSIDevice& device) {
    return device.ExecuteSCSI(*this) && GetRequest()->scsiStatus == 0;
}

void ScsiCommand::SetUpRequest(const BYTE* cdb, BYTE cdbLength, DWORD direction, void* data,
                               DWORD dataLength) {
    TransportRequest* request = GetRequest();
    request->cdb = cdb;
    request->cdbLength = cdbLength;
    request->direction = direction;
    request->data = data;
    request->dataLength = dataLength;
    // An answer that no sender counts is this send's whole: what a command
    // reads inside its run is never the length of an earlier send.
    request->receivedLength = dataLength;
}

bool ScsiCommand::RunCDB(SCSIDevice& device, const BYTE* cdb, BYTE cdbLength, DWORD direction,
                         void* data, DWORD dataLength) {
    SetUpRequest(cdb, cdbLength, direction, data, dataLength);
    bool result = ExecuteOnce(device);
    // Only the CDB pointer is cleared. The lengths stay, because Send and the designator walks
    // read them after the run.
    GetRequest()->cdb = nullptr;
    return result;
}

void ScsiCommand::RefuseRequest() {
    // This has to happen inside Execute: Send zeroes the low-level status just before it, so an
    // earlier mark would be lost.
    GetRequest()->lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
}

bool ScsiCommand::Send(ScsiCommand& command, SCSIDevice& device) {
    command.ResetOutcome();
    BYTE sense[SCSI_SENSE_BUFFER_LENGTH];
    std::memset(sense, 0, sizeof(sense));
    TransportRequest* request = command.GetRequest();
    request->sense = sense;
    request->senseLength = SCSI_SENSE_BUFFER_LENGTH;
    request->timeout = command.GetTimeout();
    // A request's answer fields describe this send only.
    request->lowLevelStatus = 0;
    request->commandStatus = 0;
    request->scsiStatus = 0;

    bool result = command.Execute(device);

    // The sense is read from the buffer the request named when it was
    // executed (a command may put its caller's in place of this one), only
    // within the length the transport left; this call's own area holds 32.
    const BYTE* answered = request->sense;
    DWORD senseLength = answered != nullptr ? request->senseLength : 0;
    // The limit applies only to this call's own area. A buffer the command put in its place may be
    // longer than 32 bytes.
    if (answered == sense && senseLength > SCSI_SENSE_BUFFER_LENGTH) {
        senseLength = SCSI_SENSE_BUFFER_LENGTH;
    }
    // The local array dies with this call, so the request must not keep its address. The pointer
    // and length needed below were copied first.
    request->sense = nullptr;
    request->senseLength = 0;

    if (request->lowLevelStatus != 0) {
        command.SetLowLevelFailure(request->lowLevelStatus);
        return false;
    }
    // A count above the buffer is cut: 300 reported for a 260-byte request is recorded as 260.
    // This comes before the status checks, so failed commands record a length too.
    command.SetReceivedLength(std::min(request->receivedLength, request->dataLength));
    if (request->commandStatus == 0 && request->scsiStatus == 0) {
        // Execute can return false with both statuses 0, as VolumeIdentification does when it
        // finds no identifier.
        return result;
    }
    command.SetCommandStatus(request->commandStatus);
    command.SetSCSIStatus(request->scsiStatus);
    if (senseLength > 1) {
        DecodedSense decoded = DecodeSense(answered, senseLength);
        command.SetSense(decoded.key, decoded.asc, decoded.ascq);
    }
    // The result of Execute no longer counts here: command status 2 with a non-zero SCSI status
    // gives true, although ExecuteOnce returned false.
    return request->commandStatus == 2 || request->commandStatus == 3;
}

bool ScsiCommand::SendWithRetry(SCSIDevice& device, DWORD& additionalStatus) {
    TransportRequest* request = GetRequest();
    BYTE* sense = request->sense;
    // A sense area attached by the caller must hold 32 bytes, since every attempt clears that
    // many. Without one nothing can be decoded, so a unit attention is not recognised and ends the
    // attempts.
    DWORD senseCapacity = sense != nullptr ? SCSI_SENSE_BUFFER_LENGTH : 0;
    int unitAttentions = 0;
    int queueFulls = 0;
    Common::Log log;
    for (;;) {
        if (sense != nullptr) {
            std::memset(sense, 0, senseCapacity);
        }
        request->senseLength = senseCapacity;
        request->lowLevelStatus = 0;
        request->scsiStatus = 0;
        if (device.ExecuteSCSI(*this) && request->scsiStatus == 0) {
            return true;
        }
        DWORD returned =
            request->senseLength < senseCapacity ? request->senseLength : senseCapacity;
        DecodedSense decoded = DecodeSense(sense, returned);
        bool retry = false;
        if (request->lowLevelStatus == 0 && decoded.known &&
            decoded.key == SENSE_KEY_UNIT_ATTENTION) {
            ++unitAttentions;
            log.Print("Unit Attention %d Retrying Command\n", unitAttentions);
            // The count rises before the test, so the eleventh unit attention gives up. The two
            // counters are separate and neither restarts when the other condition occurs.
            retry = unitAttentions <= UNIT_ATTENTION_RETRIES;
        } else if (request->lowLevelStatus == 0 &&
                   request->scsiStatus == SCSI_STATUS_TASK_SET_FULL) {
            ++queueFulls;
            log.Print("Queue Full %d Retrying Command\n", queueFulls);
            Common::SleepMilliseconds(QUEUE_FULL_PAUSE_MS);
            retry = queueFulls <= QUEUE_FULL_RETRIES;
        }
        if (!retry) {
            // Written only on giving up; after a success the caller's value is untouched.
            additionalStatus = decoded.information;
            return false;
        }
    }
}

} // namespace SysMod
} // namespace Interface
