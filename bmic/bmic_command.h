// The controller command and its retrying send.
//
// A BmicCommand is the command status record (Interface::SysMod::SCSIStatus)
// whose transport request is used in its controller form: opcode, parameter,
// unitLow (command block byte 1), unitHigh (byte 9), data buffer and length,
// and transferSize (the transfer-length override, 0 for none). The command
// adds the retry limit (60) and the byte-order hooks, which leave the bytes
// unchanged on a little-endian host.
//
// SendBmicCommand is the one way a command is sent: it resets the record,
// gives the request a zeroed 32-byte sense buffer of its own, sends through
// a BMICDevice and sends again while the controller answers CHECK CONDITION
// with sense key 6 (unit attention), or key 2 or 5 with ASC 4 (not ready).
// Every retryable answer, the last one included, is followed by the debug
// line "BMIC COMMAND RETRY" (mask 1) and a 2,000 ms wait, so a command is
// sent at most limit + 1 times. With limit 0 it is sent once, without line or
// wait.
//
// Outcome (from the request as the last attempt left it):
//   low-level status not 0    -> false; the record holds only that status,
//                                completion flag clear
//   command status 0, SCSI 0  -> the last BmicCommand::Send result; the
//                                record keeps its zeros
//   otherwise                 -> command status, SCSI status and (while the
//                                sense length is above 1) sense key, ASC and
//                                ASCQ recorded; true only for command
//                                status 2 or 3
#pragma once

#include "platform/types.h"
#include "sysmod/scsi_status.h"

class BMICDevice;

class BmicCommand : public Interface::SysMod::SCSIStatus {
public:
    static constexpr Platform::BYTE DEFAULT_RETRY_LIMIT = 60;
    static constexpr Platform::DWORD SENSE_BUFFER_SIZE = 32;
    static constexpr Platform::DWORD RETRY_WAIT_MILLISECONDS = 2000;

    // A zeroed request, both cache flags clear, time-out 0, limit 60.
    BmicCommand();
    ~BmicCommand() override;

    // Host to controller order of an outgoing data buffer; nothing here.
    virtual void ConvertRequestByteOrder();
    // Completes the request and executes it once through the device. The
    // base passes the request unchanged to BMICDevice::Execute.
    virtual bool Send(BMICDevice& device);
    // Controller to host order of the reply buffer; nothing here.
    virtual void ConvertReplyByteOrder();

    Platform::BYTE GetRetryLimit() const { return retryLimit; }
    void SetRetryLimit(Platform::BYTE limit) { retryLimit = limit; }

private:
    Platform::BYTE retryLimit = DEFAULT_RETRY_LIMIT;
};

// Sends with retries and fills the command's status record (see above).
bool SendBmicCommand(BmicCommand& command, BMICDevice& device);

// Whether a controller answer asks for the command to be sent again: SCSI
// status 2 with sense key 6, or key 2 or 5 with ASC 4 (the 32-byte buffer of
// the send: key in the low nibble of byte 2, ASC in byte 12).
bool IsRetryableBmicAnswer(Platform::BYTE scsiStatus, const Platform::BYTE* sense32);
