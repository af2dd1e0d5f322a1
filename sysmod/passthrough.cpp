/*
 * Sends SCSI, ATA, controller, CSMI and NVMe commands to an opened node by writing each driver
 * request as raw bytes at fixed offsets. A sender checks the node, fills the request, and hands
 * the same buffer to DeviceIoControlWithRetry as input and output. Data and sense copied out of a
 * reply are cut to the bytes the driver returned. MiniportRequestContext carries the last status
 * between calls and, for the fixed CSMI queries, the reply itself, which the next such query
 * overwrites. Whether the driver took a request and whether the device succeeded are separate
 * answers, so callers also look at the status outputs.
 */
#include "sysmod/passthrough.h"

#include "sysmod/command_failures.h"

#include <cstdio>
#include "sysmod/request_bytes.h"

#include "foundation/log.h"
#include "foundation/time.h"
#include "platform/devices/csmi_layouts.h"
#include "platform/devices/devio.h"
#include "sysmod/command_trace.h"
#include "sysmod/scsi_status.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

namespace {

// The CDB slots are this long. In the controller request the CDB starts at 40 and the direction
// field at 56, so a longer CDB would overwrite the direction.
const DWORD MAX_CDB_LENGTH = 16;

// Miniport header fields.
const DWORD HEADER_RETURN_CODE = offsetof(Platform::SRB_IO_CONTROL, ReturnCode);

// Controller pass-through request (the array driver's own layout).
const DWORD CISS_SIZE = 148;
const DWORD CISS_LUN = 28;
const DWORD CISS_REQUEST_TIMEOUT = 36;
const DWORD CISS_CDB_LENGTH = 38;
const DWORD CISS_CDB = 40;
const DWORD CISS_DIRECTION = 56;
const DWORD CISS_SCSI_STATUS = 76;
const DWORD CISS_COMMAND_STATUS = 78;
// The residual count of an underrun: the bytes of the data area the transfer
// left (a read) or did not take (a write).
const DWORD CISS_RESIDUAL = 80;
// The one command status for which SendCISSPassThrough uses the residual count.
const WORD CISS_STATUS_UNDERRUN = 2;
const DWORD CISS_SENSE = 92;
// Upper limit of the sense copy: 92 + 40 = 132, which stays in front of the data area at 148.
const DWORD CISS_SENSE_READ = 40;

// CSMI SSP pass-through buffer.
typedef Platform::CSMI_SAS_SSP_PASSTHRU_BUFFER SspBuffer;
// Size of the request without data, and therefore also the offset at which the data area begins.
const DWORD SSP_SIZE = Platform::CSMI_SAS_SSP_DATA_OFFSET;
const DWORD SSP_PHY = offsetof(SspBuffer, Parameters.bPhyIdentifier);
const DWORD SSP_PORT = offsetof(SspBuffer, Parameters.bPortIdentifier);
const DWORD SSP_DESTINATION = offsetof(SspBuffer, Parameters.bDestinationSASAddress);
const DWORD SSP_LUN = offsetof(SspBuffer, Parameters.bLun);
const DWORD SSP_CDB_LENGTH = offsetof(SspBuffer, Parameters.bCDBLength);
const DWORD SSP_CDB = offsetof(SspBuffer, Parameters.bCDB);
const DWORD SSP_FLAGS = offsetof(SspBuffer, Parameters.uFlags);
const DWORD SSP_DATA_LENGTH = offsetof(SspBuffer, Parameters.uDataLength);
const DWORD SSP_STATUS = offsetof(SspBuffer, Status.bSSPStatus);
const DWORD SSP_DATA_PRESENT = offsetof(SspBuffer, Status.bDataPresent);
const DWORD SSP_SCSI_STATUS = offsetof(SspBuffer, Status.bStatus);
const DWORD SSP_RESPONSE_LENGTH = offsetof(SspBuffer, Status.bResponseLength);
const DWORD SSP_RESPONSE = offsetof(SspBuffer, Status.bResponse);
const DWORD SSP_RESPONSE_SIZE = sizeof(SspBuffer::Status.bResponse);
const DWORD SSP_TRANSFERRED = offsetof(SspBuffer, Status.uDataBytes);

// SCSI pass-through direct: the request and a sense area behind it.
typedef Platform::SCSI_PASS_THROUGH_DIRECT Sptd;
const DWORD SPTD_SIZE = sizeof(Sptd);
const DWORD SPTD_SENSE_SIZE = 32;
// The sense area follows the structure directly, so SPTD_SIZE serves both as the structure's
// length and as the sense offset given to the driver.
const DWORD SPTD_REQUEST_SIZE = SPTD_SIZE + SPTD_SENSE_SIZE;

// ATA pass-through direct.
typedef Platform::ATA_PASS_THROUGH_DIRECT Aptd;
const DWORD APTD_SIZE = sizeof(Aptd);

// NVMe pass-through (the miniport's own layout).
const char NVME_SIGNATURE[] = "NvmeMini";
const DWORD NVME_CONTROL_CODE = 0xE0002000u;
// One more than the data offset 152, so a request always has one byte beyond its data: 512 data
// bytes make 665 bytes in all, with the data at 152 to 663.
const DWORD NVME_SIZE = 153;
const DWORD NVME_COMMAND = 52;
const DWORD NVME_DIRECTION = 132;
const DWORD NVME_QUEUE_ID = 136;
const DWORD NVME_DATA_LENGTH = 140;
const DWORD NVME_RETURN_LENGTH = 148;
const DWORD NVME_DATA = 152;
// Written over the data area before a read, so bytes the driver counts as returned but did not
// write show up as 0x55.
const BYTE NVME_FILL = 0x55;

// Direction field of the controller pass-through and the CSMI SSP flags.
DWORD MiniportDirection(DWORD direction) {
    // The field takes a single direction, so a transfer both ways is sent as a write. An unknown
    // direction sets no flag at all.
    switch (direction) {
    case DIRECTION_IN:
        return Platform::CSMI_SAS_SSP_READ;
    case DIRECTION_OUT:
    case DIRECTION_BOTH:
        return Platform::CSMI_SAS_SSP_WRITE;
    case DIRECTION_NONE:
        return Platform::CSMI_SAS_SSP_UNSPECIFIED;
    default:
        return 0;
    }
}

// Sends a CSMI buffer and reports the bytes the driver returned.
bool SendCSMIBuffer(MiniportRequestContext& context, const NodeHandle& node, DWORD controlCode,
                    BYTE* request, DWORD requestSize, DWORD& returnCode, DWORD& bytesReturned) {
    Common::Log log;
    bytesReturned = 0;
    log.Printf(0x40, "CSMI(Opcode: 0x%08X) BS:%d", controlCode, static_cast<int>(requestSize));
    // A size below the header would make FillMiniportHeader write past the buffer, and the payload
    // length would wrap: 20 - 28 becomes 0xFFFFFFF8. For a closed node the status is the error of
    // its failed open. On this path returnCode is not written, so callers set it beforehand.
    if (!IsNodeOpen(node) || request == nullptr || requestSize < MINIPORT_HEADER_SIZE) {
        context.SetLastStatus(IsNodeOpen(node) ? LOW_LEVEL_STATUS_REQUEST_REFUSED : node.errorCode);
        log.Printf(0x40, "CSMI(Opcode: 0x%08X) Failed. LLError: 0x%08X", controlCode,
                   context.GetLastStatus());
        return false;
    }
    context.SetLastStatus(0);
    // Clears and fills the header only, so the body the caller has already written behind it
    // survives. Callers must leave the header bytes to this call.
    FillMiniportHeader(request, Platform::CSMI_SAS_SIGNATURE, Platform::CSMI_SAS_TIMEOUT,
                       controlCode, requestSize - static_cast<DWORD>(MINIPORT_HEADER_SIZE));
    DWORD status = 0;
    bool sent =
        DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_MINIPORT, request, requestSize,
                                 request, requestSize, &bytesReturned, status, DEVICE_IO_ATTEMPTS);
    context.SetLastStatus(status);
    returnCode = GetDword(request + HEADER_RETURN_CODE);
    // A driver can complete the IOCTL and still refuse the request in the header's return code.
    // Both cases are noted as failures, but only the first makes this function return false;
    // callers must test returnCode too.
    if (!sent || returnCode != 0) {
        char what[48];
        std::snprintf(what, sizeof(what), "CSMI request %u", static_cast<unsigned>(controlCode));
        NoteCommandFailure(node.path, what);
    }
    log.Printf(0x40, "CSMI(Opcode: 0x%08X) Status: %s, ReturnCode: 0x%08X, LLError: 0x%08X",
               controlCode, sent ? "OK" : "Failed", returnCode, context.GetLastStatus());
    return sent;
}

// One of the four fixed CSMI requests, built in the context's request area.
bool SendFixedCSMIRequest(MiniportRequestContext& context, const NodeHandle& node,
                          const char* signature, DWORD controlCode, DWORD requestSize,
                          DWORD length) {
    BYTE* area = context.RequestArea();
    // Cleared before the node check, together with the reply length, so that a closed node leaves
    // an empty reply and not the one of an earlier request. The request area must hold at least
    // requestSize bytes.
    std::memset(area, 0, requestSize);
    context.SetReplyLength(0);
    if (!IsNodeOpen(node)) {
        return false;
    }
    context.SetLastStatus(0);
    FillMiniportHeader(area, signature, Platform::CSMI_SAS_TIMEOUT, controlCode, length);
    DWORD status = 0;
    DWORD bytesReturned = 0;
    bool sent =
        DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_MINIPORT, area, requestSize,
                                 area, requestSize, &bytesReturned, status, DEVICE_IO_ATTEMPTS);
    context.SetLastStatus(status);
    if (sent) {
        // Set only after a completed IOCTL, and limited to the request size, so readers of the
        // reply know how many bytes of the area the driver filled. A nonzero return code does not
        // clear it.
        context.SetReplyLength(std::min(bytesReturned, requestSize));
    }
    if (!sent || GetDword(area + HEADER_RETURN_CODE) != 0) {
        char what[48];
        std::snprintf(what, sizeof(what), "CSMI request %u", static_cast<unsigned>(controlCode));
        NoteCommandFailure(node.path, what);
    }
    return sent;
}

// The same query can be addressed to either of two driver interfaces; the context's flag picks the
// signature that goes into the header.
const char* CsmiSignature(const MiniportRequestContext& context) {
    return context.GetVendorSignature() ? VLMCSMI : Platform::CSMI_ALL_SIGNATURE;
}

} // namespace

// Only ERROR_BUSY is tried again; any other error ends the call at once. With attempts = 3 the
// request goes out at most three times with two waits between them, and attempts of 0 or 1 both
// send it once. bytesReturned must not be null, because the call is made without an OVERLAPPED
// structure.
bool DeviceIoControlWithRetry(Platform::HANDLE handle, DWORD ioControlCode, void* inBuffer,
                              DWORD inSize, void* outBuffer, DWORD outSize, DWORD* bytesReturned,
                              DWORD& lowLevelStatus, DWORD attempts) {
    DWORD counter = 0;
    for (;;) {
        // Reset for each try, so a success after a busy answer reports 0 and not the earlier
        // ERROR_BUSY.
        lowLevelStatus = 0;
        if (Platform::DeviceIoControl(handle, ioControlCode, inBuffer, inSize, outBuffer, outSize,
                                      bytesReturned, nullptr) == 1) {
            return true;
        }
        lowLevelStatus = Platform::GetLastError();
        if (lowLevelStatus != Platform::ERROR_BUSY) {
            return false;
        }
        ++counter;
        // An interrupt during a discovery ends the retries: still busy, a
        // failed command.
        if (counter >= attempts || !Common::SleepUnlessInterrupted(1000)) {
            return false;
        }
    }
}

// The request must have room for the whole header. `length` counts the bytes behind the header,
// not the total size.
void FillMiniportHeader(BYTE* request, const char* signature, DWORD timeout, DWORD controlCode,
                        DWORD length) {
    typedef Platform::SRB_IO_CONTROL Header;
    std::memset(request, 0, MINIPORT_HEADER_SIZE);
    PutDword(request + offsetof(Header, HeaderLength), static_cast<DWORD>(MINIPORT_HEADER_SIZE));
    std::size_t signatureLength = 0;
    // The signature field has 8 bytes and needs no terminator: "NvmeMini" fills it exactly. A
    // shorter signature is padded by the zeros of the memset above, and the bound keeps a longer
    // one out of the next field.
    while (signatureLength < sizeof(Header::Signature) && signature[signatureLength] != '\0') {
        ++signatureLength;
    }
    std::memcpy(request + offsetof(Header, Signature), signature, signatureLength);
    PutDword(request + offsetof(Header, Timeout), timeout);
    PutDword(request + offsetof(Header, ControlCode), controlCode);
    PutDword(request + offsetof(Header, Length), length);
}

MiniportRequestContext::MiniportRequestContext(bool vendorSignature)
    : requestArea(), vendorSignature(vendorSignature), lastStatus(0), replyLength(0) {}

// True only when the driver completed the request and the device's SCSI status is 0. False with
// lowLevelStatus 0 therefore means that the device answered with another status, and scsiStatus
// and the sense bytes tell why. The two early refusals leave scsiStatus, dataLength and the sense
// untouched.
bool SendSCSIPassThroughDirect(const NodeHandle& node, BYTE bus, BYTE target, BYTE lun,
                               DWORD direction, const BYTE* cdb, BYTE cdbLength, void* data,
                               DWORD& dataLength, DWORD timeout, BYTE* sense, DWORD& senseLength,
                               BYTE& scsiStatus, DWORD& lowLevelStatus) {
    if (!IsNodeOpen(node)) {
        lowLevelStatus = node.errorCode;
        return false;
    }
    if (cdbLength > MAX_CDB_LENGTH) {
        lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
        return false;
    }
    BYTE request[SPTD_REQUEST_SIZE] = {0};
    PutWord(request + offsetof(Sptd, Length), static_cast<WORD>(SPTD_SIZE));
    request[offsetof(Sptd, PathId)] = bus;
    request[offsetof(Sptd, TargetId)] = target;
    request[offsetof(Sptd, Lun)] = lun;
    request[offsetof(Sptd, CdbLength)] = cdbLength;
    request[offsetof(Sptd, SenseInfoLength)] = static_cast<BYTE>(SPTD_SENSE_SIZE);
    request[offsetof(Sptd, DataIn)] =
        direction == DIRECTION_IN ? Platform::SCSI_IOCTL_DATA_IN
                                  : (SendsData(direction) ? Platform::SCSI_IOCTL_DATA_OUT
                                                          : Platform::SCSI_IOCTL_DATA_UNSPECIFIED);
    PutDword(request + offsetof(Sptd, DataTransferLength), dataLength);
    // The driver's timeout is in seconds; a caller's 0 is raised to 1.
    PutDword(request + offsetof(Sptd, TimeOutValue), timeout == 0 ? 1 : timeout);
    // The driver moves the data straight to or from the caller's buffer, so nothing is copied here
    // and the buffer must hold dataLength bytes until the call returns.
    PutPointer(request + offsetof(Sptd, DataBuffer), data);
    PutDword(request + offsetof(Sptd, SenseInfoOffset), SPTD_SIZE);
    if (cdb != nullptr) {
        std::memcpy(request + offsetof(Sptd, Cdb), cdb, cdbLength);
    }

    DWORD bytesReturned = 0;
    bool sent = DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_PASS_THROUGH_DIRECT,
                                         request, SPTD_REQUEST_SIZE, request, SPTD_REQUEST_SIZE,
                                         &bytesReturned, lowLevelStatus, DEVICE_IO_ATTEMPTS);
    bool result = false;
    if (sent) {
        result = request[offsetof(Sptd, ScsiStatus)] == 0;
        // The driver leaves the bytes it moved in the data transfer length;
        // never more than the request's, and only when it returned the field.
        if (bytesReturned >= offsetof(Sptd, DataTransferLength) + sizeof(DWORD)) {
            dataLength = std::min(dataLength, GetDword(request + offsetof(Sptd, DataTransferLength)));
        }
        DWORD received = ReceivedFrom(bytesReturned, SPTD_REQUEST_SIZE, SPTD_SIZE);
        // For senseLength 64 and 18 bytes received, kept is 32 and copied is 18; the remaining 46
        // bytes of the caller's buffer are zeroed and senseLength becomes 32. With no sense
        // received, both the buffer and senseLength stay as they were.
        if (received > 0 && sense != nullptr && senseLength != 0) {
            // Only the sense bytes the driver returned, never more than the
            // request holds; the rest of the caller's length reads as zero
            // (each byte written once).
            DWORD kept = std::min(senseLength, SPTD_SENSE_SIZE);
            DWORD copied = std::min(kept, received);
            std::memcpy(sense, request + SPTD_SIZE, copied);
            std::memset(sense + copied, 0, senseLength - copied);
            senseLength = kept;
        }
    } else {
        Common::Log().Printf(0x20, "Error Code: 0x%4X", lowLevelStatus);
    }
    // After a failed send this is whatever the request buffer holds, 0 if the driver wrote
    // nothing, so a 0 here means success only together with a true result.
    scsiStatus = request[offsetof(Sptd, ScsiStatus)];
    return result;
}

// True means that the driver completed the request. A command the drive itself rejected shows in
// the returned task file registers, so callers that care must pass `returned`.
bool SendATAPassThrough(DWORD& lowLevelStatus, const NodeHandle& node, DWORD direction,
                        const BYTE* previousRegisters, const BYTE* currentRegisters, void* data,
                        DWORD dataLength, DWORD timeout, BYTE* returned, DWORD returnedLength) {
    if (!IsNodeOpen(node)) {
        lowLevelStatus = node.errorCode;
        return false;
    }
    BYTE request[APTD_SIZE] = {0};
    PutWord(request + offsetof(Aptd, Length), static_cast<WORD>(APTD_SIZE));
    // The 48-bit flag is set for each command, which makes the previous registers count: they
    // carry the high-order bytes of the sector count and the address. Without them these stay 0.
    WORD flags = Platform::ATA_FLAGS_DRDY_REQUIRED | Platform::ATA_FLAGS_48BIT_COMMAND;
    if (direction == DIRECTION_IN) {
        flags |= Platform::ATA_FLAGS_DATA_IN;
    } else if (SendsData(direction)) {
        flags |= Platform::ATA_FLAGS_DATA_OUT;
    }
    PutWord(request + offsetof(Aptd, AtaFlags), flags);
    PutDword(request + offsetof(Aptd, DataTransferLength), dataLength);
    PutDword(request + offsetof(Aptd, TimeOutValue), timeout == 0 ? 1 : timeout);
    PutPointer(request + offsetof(Aptd, DataBuffer), data);
    if (previousRegisters != nullptr) {
        std::memcpy(request + offsetof(Aptd, PreviousTaskFile), previousRegisters, 8);
    }
    if (currentRegisters != nullptr) {
        std::memcpy(request + offsetof(Aptd, CurrentTaskFile), currentRegisters, 8);
    }
    DWORD bytesReturned = 0;
    bool sent = DeviceIoControlWithRetry(node.handle, Platform::IOCTL_ATA_PASS_THROUGH_DIRECT,
                                         request, APTD_SIZE, request, APTD_SIZE, &bytesReturned,
                                         lowLevelStatus, DEVICE_IO_ATTEMPTS);
    // Copied even when the send failed; the registers are then those that were sent, unless the
    // driver changed them. At most the 8 task file bytes are given, whatever returnedLength says.
    if (returned != nullptr) {
        std::memcpy(returned, request + offsetof(Aptd, CurrentTaskFile),
                    std::min<DWORD>(returnedLength, 8));
    }
    return sent;
}

// True means that the driver accepted the request and an answer came back, not that the command
// succeeded: scsiStatus and commandStatus must be checked as well. Both stay unwritten when the
// result is false. lunAddress8 must point to 8 readable bytes.
bool SendCISSPassThrough(MiniportRequestContext& context, const NodeHandle& node,
                         const BYTE* lunAddress8, DWORD direction, const BYTE* cdb, BYTE cdbLength,
                         void* data, DWORD dataLength, BYTE* sense, DWORD senseLength,
                         BYTE& scsiStatus, WORD& commandStatus, DWORD* received) {
    Common::Log log;
    if (log.IsOn()) {
        TraceSCSIPTRequest(direction, cdb, cdbLength, dataLength, senseLength);
    }
    bool result = false;
    if (!IsNodeOpen(node)) {
        // The two refusals keep apart an unopened node, reported with its open error, and a
        // request that is too large to build. FitsRequest has to pass before the header and data
        // sizes are added.
        context.SetLastStatus(node.errorCode);
    } else if (cdbLength > MAX_CDB_LENGTH || !FitsRequest(CISS_SIZE, dataLength)) {
        context.SetLastStatus(LOW_LEVEL_STATUS_REQUEST_REFUSED);
    } else {
        context.SetLastStatus(0);
        // A command without data still carries an 8-byte data area, which makes its request 148 +
        // 8 = 156 bytes.
        if (direction == DIRECTION_NONE && dataLength == 0) {
            dataLength = 8;
        }
        DWORD size = CISS_SIZE + dataLength;
        RequestBuffer request(size);
        BYTE* r = request.data();
        FillMiniportHeader(r, VLMCISS, Platform::VLM_CISS_TIMEOUT, Platform::CC_VLM_CISS_PASSTHRU,
                           size - static_cast<DWORD>(MINIPORT_HEADER_SIZE));
        std::memcpy(r + CISS_LUN, lunAddress8, 8);
        PutWord(r + CISS_REQUEST_TIMEOUT, static_cast<WORD>(Platform::VLM_CISS_TIMEOUT));
        r[CISS_CDB_LENGTH] = cdbLength;
        if (cdb != nullptr) {
            std::memcpy(r + CISS_CDB, cdb, cdbLength);
        }
        PutDword(r + CISS_DIRECTION, MiniportDirection(direction));
        if (SendsData(direction) && data != nullptr) {
            std::memcpy(r + CISS_SIZE, data, dataLength);
        }

        DWORD status = 0;
        DWORD bytesReturned = 0;
        bool sent = DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_MINIPORT, r, size, r,
                                             size, &bytesReturned, status, DEVICE_IO_ATTEMPTS);
        context.SetLastStatus(status);
        // The IOCTL itself succeeded here and left a status of 0, so the refusal gets its own
        // status. Otherwise the caller would see a false result without a reason.
        if (sent && GetDword(r + HEADER_RETURN_CODE) != 0) {
            // Taken but refused by the driver: nothing was answered.
            context.SetLastStatus(LOW_LEVEL_STATUS_DRIVER_REFUSED);
        } else if (sent) {
            result = true;
            scsiStatus = r[CISS_SCSI_STATUS];
            commandStatus = GetWord(r + CISS_COMMAND_STATUS);
            // The data moved: the whole area, less an underrun's residual,
            // never more than the driver returned.
            DWORD moved = std::min(dataLength, ReceivedFrom(bytesReturned, size, CISS_SIZE));
            if (commandStatus == CISS_STATUS_UNDERRUN) {
                // Recomputed from the full length, because the residual counts from the end of the
                // whole area. For a 512-byte read with residual 476, 36 bytes moved. If the driver
                // returned just 148 + 36 bytes, `moved` is already 36, and subtracting 476 from
                // that would wrap. The inner minimum turns a residual larger than the area into 0
                // bytes moved.
                moved = dataLength - std::min(dataLength, GetDword(r + CISS_RESIDUAL));
                moved = std::min(moved, ReceivedFrom(bytesReturned, size, CISS_SIZE));
            }
            if (ReceivesData(direction) && data != nullptr) {
                // Only what came back; the rest of a read's buffer reads as zero.
                std::memcpy(data, r + CISS_SIZE, moved);
                // Restricted to pure reads: in a transfer both ways the caller's buffer also held
                // the outgoing data, and its tail is left as it was.
                if (direction == DIRECTION_IN && moved < dataLength) {
                    std::memset(static_cast<BYTE*>(data) + moved, 0, dataLength - moved);
                }
            }
            if (received != nullptr) {
                *received = moved;
            }
            // Copied whatever the SCSI status is, and the count is not reported. Sense bytes
            // beyond it keep the caller's values, so a caller that parses sense clears the buffer
            // first.
            if (sense != nullptr) {
                DWORD count = std::min(
                    {senseLength, CISS_SENSE_READ, ReceivedFrom(bytesReturned, size, CISS_SENSE)});
                std::memcpy(sense, r + CISS_SENSE, count);
            }
        }
    }
    if (log.IsOn()) {
        TraceSCSIPTOutcome(result, cdb, cdbLength, dataLength, node.errorCode);
    }
    return result;
}

// Lets callers leave out the returned byte count; checks, header and logging are those of
// SendCSMIBuffer. A true result still needs a look at returnCode.
bool SendCSMIIoctl(MiniportRequestContext& context, const NodeHandle& node, DWORD controlCode,
                   BYTE* request, DWORD requestSize, DWORD& returnCode, DWORD* bytesReturned) {
    DWORD returned = 0;
    const bool sent =
        SendCSMIBuffer(context, node, controlCode, request, requestSize, returnCode, returned);
    if (bytesReturned != nullptr) {
        *bytesReturned = returned;
    }
    return sent;
}

// True means that the driver took the request and set no return code; the device's own verdict is
// in scsiStatus. dataLength is input and output: after success it is the number of bytes moved,
// after a failure it keeps the requested length.
bool SendCSMISSPPassThrough(MiniportRequestContext& context, const NodeHandle& node,
                            DWORD direction, const CSMIAddress& address, const BYTE* cdb,
                            BYTE cdbLength, void* data, DWORD& dataLength, BYTE* sense,
                            DWORD senseLength, BYTE& scsiStatus) {
    Common::Log log;
    if (log.IsOn()) {
        TraceCSMIPTRequest(address.port, address.sasAddress, direction, cdb, cdbLength, dataLength,
                           senseLength);
    }
    bool result = false;
    // Only the sizes are checked here. A closed node with acceptable sizes passes on to
    // SendCSMIBuffer, which refuses it with the same open error.
    if (cdbLength > MAX_CDB_LENGTH || !FitsRequest(SSP_SIZE, dataLength)) {
        context.SetLastStatus(IsNodeOpen(node) ? LOW_LEVEL_STATUS_REQUEST_REFUSED : node.errorCode);
    } else {
        DWORD size = SSP_SIZE + dataLength;
        RequestBuffer request(size);
        BYTE* r = request.data();
        // The address's port number goes into the phy field, while the port field carries the
        // value that tells the driver to ignore it.
        r[SSP_PHY] = address.port;
        r[SSP_PORT] = Platform::CSMI_SAS_IGNORE_PORT;
        std::memcpy(r + SSP_DESTINATION, address.sasAddress, 8);
        std::memcpy(r + SSP_LUN, address.sasAddress, 8);
        r[SSP_CDB_LENGTH] = cdbLength;
        if (cdb != nullptr) {
            std::memcpy(r + SSP_CDB, cdb, cdbLength);
        }
        PutDword(r + SSP_FLAGS, MiniportDirection(direction));
        PutDword(r + SSP_DATA_LENGTH, dataLength);
        if (SendsData(direction) && data != nullptr) {
            std::memcpy(r + SSP_SIZE, data, dataLength);
        }

        DWORD returnCode = 0;
        DWORD bytesReturned = 0;
        if (SendCSMIBuffer(context, node, Platform::CC_CSMI_SAS_SSP_PASSTHRU, r, size, returnCode,
                           bytesReturned)) {
            // Taken over before the return code is tested, so it has a meaning only when the
            // result is true.
            scsiStatus = r[SSP_SCSI_STATUS];
            if (returnCode == 0) {
                result = true;
                // The driver's count is trusted only within the caller's buffer
                // and the bytes actually returned.
                DWORD transferred = std::min(GetDword(r + SSP_TRANSFERRED), dataLength);
                // A read is also limited by the data bytes present in the reply. If the driver
                // claims 4096 bytes for a 512-byte buffer but returned only 96 behind the header
                // part, the count goes from 512 to 96. A write skips this limit, since its reply
                // need not return the data area.
                if (ReceivesData(direction)) {
                    transferred =
                        std::min(transferred, ReceivedFrom(bytesReturned, size, SSP_SIZE));
                }
                if (ReceivesData(direction) && data != nullptr) {
                    std::memcpy(data, r + SSP_SIZE, transferred);
                }
                // The caller's buffer is not zeroed past this count, unlike a read in
                // SendCISSPassThrough, so the new dataLength is the only sign of a short read.
                dataLength = transferred;
                log.Printf(0x40, "BSSPStatus = 0x%02X", r[SSP_STATUS]);
                if (r[SSP_DATA_PRESENT] == Platform::CSMI_SAS_SSP_SENSE_DATA_PRESENT &&
                    sense != nullptr && senseLength != 0) {
                    // The response length is stored high byte first: bytes 0x00 and 0x12 mean 18.
                    // The copy is then limited by the caller's buffer, the response field and the
                    // bytes returned.
                    DWORD responseLength = static_cast<DWORD>((r[SSP_RESPONSE_LENGTH] << 8) |
                                                              r[SSP_RESPONSE_LENGTH + 1]);
                    DWORD count = std::min({responseLength, senseLength, SSP_RESPONSE_SIZE,
                                            ReceivedFrom(bytesReturned, size, SSP_RESPONSE)});
                    std::memcpy(sense, r + SSP_RESPONSE, count);
                }
            } else {
                log.Printf(0x40, "CSMIPT Failed. Code 0x%08X", returnCode);
                // Taken but refused by the driver: nothing was answered.
                context.SetLastStatus(LOW_LEVEL_STATUS_DRIVER_REFUSED);
            }
        }
    }
    if (log.IsOn()) {
        TraceCSMIPTOutcome(result, cdb, cdbLength, dataLength, scsiStatus, context.GetLastStatus());
    }
    return result;
}

// Any nonzero code pauses I/O to the address and 0 resumes it. The result tells only that the
// IOCTL completed; a nonzero return code from the driver is noted and logged by SendCSMIBuffer but
// not handed back.
bool SendCSMIPauseResume(MiniportRequestContext& context, const NodeHandle& node,
                         const CSMIAddress& address, BYTE code) {
    BYTE request[Platform::CSMI_PAUSE_RESUME_BUFFER_SIZE] = {0};
    std::memcpy(request + Platform::CSMI_PAUSE_RESUME_SAS_ADDRESS_OFFSET, address.sasAddress, 8);
    DWORD returnCode = 0;
    return SendCSMIIoctl(
        context, node, code != 0 ? Platform::CC_CSMI_SAS_PAUSE_IO : Platform::CC_CSMI_SAS_RESUME_IO,
        request, Platform::CSMI_PAUSE_RESUME_BUFFER_SIZE, returnCode);
}

// The buffer size is the same for both signatures, but the length announced in the header differs,
// so signature and length must be chosen by the same flag. The reply remains in the context's
// request area.
bool GetCSMIDriverInfo(MiniportRequestContext& context, const NodeHandle& node) {
    return SendFixedCSMIRequest(context, node, CsmiSignature(context),
                                Platform::CC_CSMI_SAS_GET_DRIVER_INFO,
                                sizeof(Platform::CSMI_SAS_DRIVER_INFO_BUFFER),
                                context.GetVendorSignature() ? Platform::VLM_CSMI_DRIVER_INFO_LENGTH
                                                             : Platform::CSMI_DRIVER_INFO_LENGTH);
}

// Uses the general signature whatever the context's flag says; GetVendorControllerConfig is the
// counterpart with its own signature, buffer size and length.
bool GetCSMIControllerConfig(MiniportRequestContext& context, const NodeHandle& node) {
    return SendFixedCSMIRequest(
        context, node, Platform::CSMI_ALL_SIGNATURE, Platform::CC_CSMI_SAS_GET_CNTLR_CONFIG,
        sizeof(Platform::CSMI_SAS_CNTLR_CONFIG_BUFFER), Platform::CSMI_CNTLR_CONFIG_LENGTH);
}

bool GetVendorControllerConfig(MiniportRequestContext& context, const NodeHandle& node) {
    return SendFixedCSMIRequest(context, node, VLMCSMI, Platform::CC_CSMI_SAS_GET_CNTLR_CONFIG,
                                Platform::VLM_CSMI_CNTLR_CONFIG_BUFFER_SIZE,
                                Platform::VLM_CSMI_CNTLR_CONFIG_LENGTH);
}

// Here the signature follows the context's flag while the header length is the same for both.
bool GetCSMIControllerStatus(MiniportRequestContext& context, const NodeHandle& node) {
    return SendFixedCSMIRequest(
        context, node, CsmiSignature(context), Platform::CC_CSMI_SAS_GET_CNTLR_STATUS,
        sizeof(Platform::CSMI_SAS_CNTLR_STATUS_BUFFER), Platform::CSMI_CNTLR_STATUS_LENGTH);
}

// Builds one buffer from header, 64-byte command and data, because this request embeds the data
// instead of pointing to it. command64 may be null, otherwise 64 bytes are read from it. True
// reports the completion of the IOCTL alone.
bool SendNVMEPassThrough(DWORD& lowLevelStatus, const NodeHandle& node, DWORD direction,
                         const BYTE* command64, DWORD queueId, void* data, DWORD dataLength,
                         DWORD timeout) {
    if (!IsNodeOpen(node)) {
        lowLevelStatus = node.errorCode;
        return false;
    }
    if (!FitsRequest(NVME_SIZE, dataLength)) {
        lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
        return false;
    }
    DWORD size = NVME_SIZE + dataLength;
    RequestBuffer request(size);
    BYTE* r = request.data();
    FillMiniportHeader(r, NVME_SIGNATURE, timeout == 0 ? 1 : timeout, NVME_CONTROL_CODE,
                       size - static_cast<DWORD>(MINIPORT_HEADER_SIZE));
    if (command64 != nullptr) {
        std::memcpy(r + NVME_COMMAND, command64, 64);
    }
    // The driver's direction codes are its own: 1 out, 2 in, 3 both, and 0 for a command without
    // data.
    DWORD nvmeDirection = 0;
    switch (direction) {
    case DIRECTION_IN:
        nvmeDirection = 2;
        break;
    case DIRECTION_OUT:
        nvmeDirection = 1;
        break;
    case DIRECTION_BOTH:
        nvmeDirection = 3;
        break;
    default:
        break;
    }
    PutDword(r + NVME_DIRECTION, nvmeDirection);
    PutDword(r + NVME_QUEUE_ID, queueId);
    // This length covers outgoing data only, so a pure read puts 0 here and announces its space
    // through the return length below. That one counts the whole request, header included: 665 for
    // a 512-byte read.
    PutDword(r + NVME_DATA_LENGTH, SendsData(direction) ? dataLength : 0);
    PutDword(r + NVME_RETURN_LENGTH, direction == DIRECTION_OUT ? 0 : size);
    if (direction == DIRECTION_IN) {
        std::memset(r + NVME_DATA, NVME_FILL, dataLength);
    } else if (SendsData(direction) && data != nullptr) {
        std::memcpy(r + NVME_DATA, data, dataLength);
    }
    DWORD bytesReturned = 0;
    bool sent = DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_MINIPORT, r, size, r,
                                         size, &bytesReturned, lowLevelStatus, DEVICE_IO_ATTEMPTS);
    if (sent && ReceivesData(direction) && data != nullptr) {
        // A complete reply to a 512-byte read has 665 - 152 = 513 bytes from the data offset on,
        // one more than the caller's buffer holds, so the minimum with dataLength is needed even
        // then.
        std::memcpy(data, r + NVME_DATA,
                    std::min(dataLength, ReceivedFrom(bytesReturned, size, NVME_DATA)));
    }
    return sent;
}

// The request has no buffers, but the byte count variable is still required by the call. The log
// line is written whether or not the send worked, so only the result tells them apart; the OS
// error is not passed on.
bool SendRescanBus(const NodeHandle& node) {
    if (!IsNodeOpen(node)) {
        return false;
    }
    DWORD status = 0;
    DWORD bytesReturned = 0;
    bool sent = DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_RESCAN_BUS, nullptr, 0,
                                         nullptr, 0, &bytesReturned, status, DEVICE_IO_ATTEMPTS);
    Common::Log().Printf(0x1000, "Sent IOCTL_SCSI_RESCAN_BUS to controller");
    return sent;
}

} // namespace SysMod
} // namespace Interface
