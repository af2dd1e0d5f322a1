// The base of every SCSI command: the send that fills the command's status
// record, the default execution, the retrying execution of firmware chunks,
// and the sense decoding both share.
#pragma once

#include "platform/types.h"
#include "sysmod/scsi_status.h"
#include "sysmod/transports/transport_devices.h"

namespace Interface {
namespace SysMod {

// The sense area every send provides.
constexpr Platform::DWORD SCSI_SENSE_BUFFER_LENGTH = 32;

// Sense data decoded by its response code (byte 0 AND 0x7F), reading only the
// `length` bytes returned (bytes past them read as 0):
//   0x70/0x71 fixed: key byte 2 AND 0x0F, ASC byte 12, ASCQ byte 13, the
//             information field bytes 3 to 6 (big-endian);
//   0x72/0x73 descriptor: key byte 1 AND 0x0F, ASC byte 2, ASCQ byte 3, the
//             low 32 bits of the information descriptor (type 0) when one
//             lies within the descriptors returned;
//   any other code: nothing (all 0, `known` false).
struct DecodedSense {
    bool known = false;
    Platform::BYTE key = 0;
    Platform::BYTE asc = 0;
    Platform::BYTE ascq = 0;
    Platform::DWORD information = 0;
};
DecodedSense DecodeSense(const Platform::BYTE* sense, Platform::DWORD length);

// A unit attention (sense key 6): the device did not carry the command out
// and tells of a change first (a reset, a power-on 29h/00h, new microcode
// 3Fh/01h). A command it answers so is sent again, at most this many times.
constexpr Platform::BYTE SENSE_KEY_UNIT_ATTENTION = 0x06;
constexpr int UNIT_ATTENTION_RETRIES = 10;

class ScsiCommand : public SCSIStatus {
public:
    // The request, both cache controls and the time-out start at 0.
    ScsiCommand() = default;
    ~ScsiCommand() override = default;

    // Builds the request and executes it once or several times. The default
    // executes the request as it stands: true when the device call succeeded
    // and the SCSI status is GOOD.
    virtual bool Execute(SCSIDevice& device);

    // Runs the command and fills its outcome:
    // - the outcome is reset (completion set, the rest 0), a zeroed 32-byte
    //   sense area is attached and the time-out copied into the request;
    // - a low-level status left in the request fails the send with the
    //   completion flag cleared;
    // - command and SCSI status both 0: the execution's result;
    // - else both are recorded, the sense decoded (DecodeSense) when more than
    //   one sense byte came back, and the result is true only for command
    //   status 2 or 3.
    static bool Send(ScsiCommand& command, SCSIDevice& device);

protected:
    // One WRITE BUFFER with retries: after a unit attention (sense key 6) at
    // once, at most 10 times, writing "Unit Attention %d Retrying Command\n";
    // after TASK SET FULL (0x28) 50 ms later, at most 12,000 times, writing
    // "Queue Full %d Retrying Command\n" (both at level mask 1). Each attempt
    // starts with a cleared sense area. When it gives up, `additionalStatus`
    // receives the information field of the sense (DecodeSense) and the
    // result is false.
    bool SendWithRetry(SCSIDevice& device, Platform::DWORD& additionalStatus);

    // Points the request at a CDB (which must live until the execution is
    // over), a direction and a data buffer.
    void SetUpRequest(const Platform::BYTE* cdb, Platform::BYTE cdbLength,
                      Platform::DWORD direction, void* data, Platform::DWORD dataLength);

    // Executes the request once: true when the device call succeeded and the
    // SCSI status is GOOD.
    bool ExecuteOnce(SCSIDevice& device);

    // Points the request at the CDB, executes it once and detaches the CDB
    // again (it lives in the caller's frame).
    bool RunCDB(SCSIDevice& device, const Platform::BYTE* cdb, Platform::BYTE cdbLength,
                Platform::DWORD direction, void* data, Platform::DWORD dataLength);

    // Marks the request as not sent: the send then fails with
    // LOW_LEVEL_STATUS_REQUEST_REFUSED and the completion flag cleared.
    void RefuseRequest();
};

} // namespace SysMod
} // namespace Interface
