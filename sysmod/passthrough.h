// The pass-through layer: the one place where requests leave the process for
// the storage drivers. A busy-retry wrapper around DeviceIoControl, and the
// request buffers of every pass-through form, built byte for byte (little-endian
// fields, every byte not named zero), with their replies copied back into the
// callers' outputs.
//
// Every operation takes an open NodeHandle (or a MiniportRequestContext and the
// NodeHandle). For a node that is not open nothing is sent and the result is
// false; the low-level status (of the context or of the output) becomes the
// node's open error, except for the four fixed CSMI requests and the bus rescan,
// which report none.
//
// Low-level status: 0 when the request reached the driver, else the OS error of
// the last attempt, the node's open error, or one of the two codes below. A
// request that returns false with a low-level status of 0 has been answered by
// the device (a SCSI status other than GOOD).
#pragma once

#include "platform/devices/csmi_layouts.h"
#include "platform/devices/devio.h"
#include "platform/types.h"
#include "sysmod/node_address.h"

#include <cstddef>

namespace Interface {
namespace SysMod {

// Low-level status of a request that reached the driver but that the driver
// refused with a non-zero return code in its miniport header (controller
// pass-through) or CSMI return code (CSMI SSP pass-through). Bit 29 marks a
// code of this library, never an OS error. A refused request must not look
// like an answered one: with low-level status 0 and no SCSI status it would
// read as success.
constexpr Platform::DWORD LOW_LEVEL_STATUS_DRIVER_REFUSED = 0x20000001u;

// Low-level status of a SCSI command that the controller pass-through
// answered with a command status above 3 (e.g. 4, the target is gone): the
// command was not carried out. The SCSI route keeps no command status, so
// without this code a command to a vanished device would read as success.
constexpr Platform::DWORD LOW_LEVEL_STATUS_NOT_CARRIED_OUT = 0x20000002u;

// Low-level status of a request that is not sent because its CDB does not fit
// the request's 16-byte CDB field (or its buffer is too small for the header).
constexpr Platform::DWORD LOW_LEVEL_STATUS_REQUEST_REFUSED = Platform::ERROR_INVALID_PARAMETER;

// Attempts every caller passes to DeviceIoControlWithRetry.
constexpr Platform::DWORD DEVICE_IO_ATTEMPTS = 5;

// Miniport signatures of the maker's driver extensions (7 characters and a NUL).
constexpr const char* VLMCISS = Platform::VLM_CISS_SIGNATURE;
constexpr const char* VLMCSMI = Platform::VLM_CSMI_SIGNATURE;

constexpr std::size_t MINIPORT_HEADER_SIZE = sizeof(Platform::SRB_IO_CONTROL);

// Calls DeviceIoControl; while the driver answers ERROR_BUSY, calls it again
// one second later, at most `attempts` calls in all. lowLevelStatus is 0 on
// success, else the error of the last call.
bool DeviceIoControlWithRetry(Platform::HANDLE handle, Platform::DWORD ioControlCode,
                              void* inBuffer, Platform::DWORD inSize, void* outBuffer,
                              Platform::DWORD outSize, Platform::DWORD* bytesReturned,
                              Platform::DWORD& lowLevelStatus, Platform::DWORD attempts);

// Writes the 28-byte miniport header at the start of a request buffer:
// HeaderLength 28, the signature (up to 8 characters, NUL-padded), the
// time-out, the control code, ReturnCode 0 and Length (the bytes that follow
// the header).
void FillMiniportHeader(Platform::BYTE* request, const char* signature, Platform::DWORD timeout,
                        Platform::DWORD controlCode, Platform::DWORD length);

// The working record of the controller and CSMI pass-throughs.
class MiniportRequestContext {
public:
    static constexpr std::size_t REQUEST_AREA_SIZE = 208;

    // vendorSignature selects VLMCSMI instead of "CSMIALL" where a request
    // offers both.
    explicit MiniportRequestContext(bool vendorSignature);

    // The fixed CSMI requests are built here and their reply is read from here.
    Platform::BYTE* RequestArea() { return requestArea; }
    const Platform::BYTE* RequestArea() const { return requestArea; }
    // Bytes of the request area that the driver returned for the last fixed
    // request (0 when none was answered). Readers of the reply stay within it.
    Platform::DWORD ReplyLength() const { return replyLength; }

    bool GetVendorSignature() const { return vendorSignature; }

    // Written by every operation that takes the context.
    Platform::DWORD GetLastStatus() const { return lastStatus; }
    void SetLastStatus(Platform::DWORD status) { lastStatus = status; }
    void SetReplyLength(Platform::DWORD length) { replyLength = length; }

private:
    Platform::BYTE requestArea[REQUEST_AREA_SIZE];
    bool vendorSignature;
    Platform::DWORD lastStatus;
    Platform::DWORD replyLength;
};

// Address of a device behind a CSMI adapter.
struct CSMIAddress {
    Platform::BYTE port;
    Platform::BYTE sasAddress[8];
};

// IOCTL_SCSI_PASS_THROUGH_DIRECT to bus, target, LUN. True when the device
// answered GOOD. The SCSI status is delivered in every case; on a reply with
// sense data at most 32 bytes are copied into the sense buffer (a larger
// buffer is zeroed and its length lowered to 32). Once the driver took the
// request, the data length becomes the bytes it moved (the data transfer
// length it returned, never more than asked). A CDB longer than 16 bytes is
// not sent.
bool SendSCSIPassThroughDirect(const NodeHandle& node, Platform::BYTE bus, Platform::BYTE target,
                               Platform::BYTE lun, Platform::DWORD direction,
                               const Platform::BYTE* cdb, Platform::BYTE cdbLength, void* data,
                               Platform::DWORD& dataLength, Platform::DWORD timeout,
                               Platform::BYTE* sense, Platform::DWORD& senseLength,
                               Platform::BYTE& scsiStatus, Platform::DWORD& lowLevelStatus);

// IOCTL_ATA_PASS_THROUGH_DIRECT with the previous and current task files
// (8 bytes each). The returned registers (up to 8 bytes) are copied into
// `returned` whether the call succeeded or not.
bool SendATAPassThrough(Platform::DWORD& lowLevelStatus, const NodeHandle& node,
                        Platform::DWORD direction, const Platform::BYTE* previousRegisters,
                        const Platform::BYTE* currentRegisters, void* data,
                        Platform::DWORD dataLength, Platform::DWORD timeout,
                        Platform::BYTE* returned, Platform::DWORD returnedLength);

// The array driver's controller pass-through (VLMCISS, control code 2) to the
// device with the 8-byte LUN address. True when the driver took the request
// (ReturnCode 0); only then are the data (directions 0 and 4), the SCSI status,
// the command status and up to 40 sense bytes delivered. Writes the SCSIPT
// trace lines.
//
// `received` (when given) receives, on success, the data bytes moved: the
// data length less the residual count an underrun (command status 2) reports
// at offset 80, never more than the driver returned. Only those bytes are
// copied back; the rest of a direction-0 buffer is zeroed.
bool SendCISSPassThrough(MiniportRequestContext& context, const NodeHandle& node,
                         const Platform::BYTE* lunAddress8, Platform::DWORD direction,
                         const Platform::BYTE* cdb, Platform::BYTE cdbLength, void* data,
                         Platform::DWORD dataLength, Platform::BYTE* sense,
                         Platform::DWORD senseLength, Platform::BYTE& scsiStatus,
                         Platform::WORD& commandStatus, Platform::DWORD* received = nullptr);

// Fills the header of a caller-built CSMI buffer ("CSMISAS", time-out 60) and
// sends it. The driver's CSMI return code goes to returnCode; the caller
// judges it. True when the call succeeded. `bytesReturned` (optional): the
// bytes the driver returned, which bound what the caller may read.
bool SendCSMIIoctl(MiniportRequestContext& context, const NodeHandle& node,
                   Platform::DWORD controlCode, Platform::BYTE* request,
                   Platform::DWORD requestSize, Platform::DWORD& returnCode,
                   Platform::DWORD* bytesReturned = nullptr);

// The CSMI SSP pass-through (control code 24). True when the CSMI return code
// is 0; then the data (directions 0 and 4), the SCSI status and the sense data
// are delivered and dataLength becomes the bytes transferred. Writes the
// CSMIPT trace lines.
bool SendCSMISSPPassThrough(MiniportRequestContext& context, const NodeHandle& node,
                            Platform::DWORD direction, const CSMIAddress& address,
                            const Platform::BYTE* cdb, Platform::BYTE cdbLength, void* data,
                            Platform::DWORD& dataLength, Platform::BYTE* sense,
                            Platform::DWORD senseLength, Platform::BYTE& scsiStatus);

// Pauses (code not 0, control code 37) or resumes (code 0, control code 38)
// the background activity of the addressed device.
bool SendCSMIPauseResume(MiniportRequestContext& context, const NodeHandle& node,
                         const CSMIAddress& address, Platform::BYTE code);

// The fixed CSMI requests; the reply stays in the context's request area.
bool GetCSMIDriverInfo(MiniportRequestContext& context, const NodeHandle& node);
bool GetCSMIControllerConfig(MiniportRequestContext& context, const NodeHandle& node);
bool GetVendorControllerConfig(MiniportRequestContext& context, const NodeHandle& node);
bool GetCSMIControllerStatus(MiniportRequestContext& context, const NodeHandle& node);

// NVMe pass-through ("NvmeMini") with the 64-byte submission-queue entry. For
// directions 0 and 4 the reply's data area is copied into the caller's buffer;
// a data-in area starts filled with 0x55.
bool SendNVMEPassThrough(Platform::DWORD& lowLevelStatus, const NodeHandle& node,
                         Platform::DWORD direction, const Platform::BYTE* command64,
                         Platform::DWORD queueId, void* data, Platform::DWORD dataLength,
                         Platform::DWORD timeout);

// IOCTL_SCSI_RESCAN_BUS.
bool SendRescanBus(const NodeHandle& node);

} // namespace SysMod
} // namespace Interface
