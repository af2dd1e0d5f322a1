/*
 * Turns a SCSI_PASS_THROUGH_DIRECT request into an sg v3 header, sends it through the transport
 * and writes the outcome over the request's fields in the output buffer. CheckPassThrough has to
 * accept the request first: SendPassThrough reads the same bytes again and relies on those bounds
 * for the CDB copy and the sense write. Failures are sorted in two stages: the ioctl's errno by
 * ErrorOfErrno, then, only when the ioctl succeeded, the header's statuses by ErrorOfSgIo. The
 * output buffer and the returned size are written only once both stages pass.
 */
#include "platform/linux/pass_through.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/devices/devio.h"

namespace Platform {
namespace Linux {

namespace {

// The host statuses of the sg v3 header (the SCSI layer's DID_ values).
constexpr unsigned kHostOk = 0x00;
constexpr unsigned kHostNoConnect = 0x01;
constexpr unsigned kHostTimeOut = 0x03;
constexpr unsigned kHostBadTarget = 0x04;
// The driver statuses (its low nibble; DRIVER_SENSE only says sense came).
constexpr unsigned kDriverOk = 0x00;
constexpr unsigned kDriverTimeOut = 0x06;
constexpr unsigned kDriverSense = 0x08;

constexpr size_t kSptdSize = sizeof(SCSI_PASS_THROUGH_DIRECT);

// Takes a copy, as the caller's bytes need not be aligned for the structure, and as the output may
// be the same buffer, overwritten while the request's values are still in use.
SCSI_PASS_THROUGH_DIRECT ReadRequest(const void* in) {
    SCSI_PASS_THROUGH_DIRECT request;
    std::memcpy(&request, in, kSptdSize);
    return request;
}

} // namespace

DWORD CheckPassThrough(const void* in, DWORD inSize, DWORD outSize, PassThroughAddress& address) {
    if (in == nullptr || inSize < kSptdSize || outSize < kSptdSize) {
        return ERROR_INVALID_PARAMETER;
    }
    const SCSI_PASS_THROUGH_DIRECT request = ReadRequest(in);
    if (request.Length != kSptdSize || request.CdbLength == 0 || request.CdbLength > 16 ||
        request.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED || request.TimeOutValue == 0 ||
        (request.DataTransferLength > 0 && request.DataBuffer == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Sense goes behind the request, within the output buffer.
    if (request.SenseInfoLength > 0 &&
        (request.SenseInfoOffset < kSptdSize ||
         static_cast<uint64_t>(request.SenseInfoOffset) + request.SenseInfoLength > outSize)) {
        // The sum above is taken in 64 bits: in 32 bits, an offset of 0xFFFFFFF0 with a length of
        // 32 would wrap to 0x10 and pass as within the buffer.
        return ERROR_INVALID_PARAMETER;
    }
    address.channel = request.PathId;
    address.target = request.TargetId;
    address.lun = request.Lun;
    return ERROR_SUCCESS;
}

// ERROR_DEVICE_NOT_CONNECTED is kept for errors that say the device or its node is gone, since the
// back end drops the node on it; an errno not named here claims no such thing.
DWORD ErrorOfErrno(int error) {
    switch (error) {
    case ENODEV:
    case ENXIO:
    case ENOENT:
        return ERROR_DEVICE_NOT_CONNECTED;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBUSY:
        return ERROR_BUSY;
    default:
        return ERROR_IO_DEVICE;
    }
}

DWORD ErrorOfSgIo(const sg_io_hdr_t& header) {
    switch (header.host_status) {
    case kHostOk:
        break;
    case kHostNoConnect:
    case kHostBadTarget:
        return ERROR_DEVICE_NOT_CONNECTED;
    case kHostTimeOut:
        return ERROR_SEM_TIMEOUT;
    default:
        return ERROR_IO_DEVICE;
    }
    // The high nibble is masked off before comparing: 0x18 counts as 0x08, sense present, and so
    // as an answer from the device.
    const unsigned driver = header.driver_status & 0x0Fu;
    if (driver == kDriverOk || driver == kDriverSense) {
        return ERROR_SUCCESS;
    }
    return driver == kDriverTimeOut ? ERROR_SEM_TIMEOUT : ERROR_IO_DEVICE;
}

DWORD SendPassThrough(SgTransport& transport, int descriptor, const void* in, DWORD inSize,
                      void* out, DWORD outSize, DWORD* bytesReturned) {
    const SCSI_PASS_THROUGH_DIRECT request = ReadRequest(in);
    uint8_t cdb[16] = {};
    std::memcpy(cdb, request.Cdb, request.CdbLength);
    // SenseInfoLength is one byte, so 255 holds the largest room a request can ask for. The sense
    // waits here because the output buffer is rewritten before it is placed.
    uint8_t sense[255] = {};
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof(header));
    header.interface_id = 'S';
    header.cmd_len = request.CdbLength;
    header.cmdp = cdb;
    header.mx_sb_len = request.SenseInfoLength;
    header.sbp = sense;
    const bool moves = request.DataTransferLength > 0;
    if (request.DataIn == SCSI_IOCTL_DATA_IN && moves) {
        header.dxfer_direction = SG_DXFER_FROM_DEV;
    } else if (request.DataIn == SCSI_IOCTL_DATA_OUT && moves) {
        header.dxfer_direction = SG_DXFER_TO_DEV;
    } else {
        // A request of length 0 also ends up here, whatever direction it names.
        header.dxfer_direction = SG_DXFER_NONE;
    }
    if (header.dxfer_direction != SG_DXFER_NONE) {
        header.dxfer_len = request.DataTransferLength;
        header.dxferp = request.DataBuffer;
    }
    constexpr uint8_t kWriteBuffer = 0x3B;
    // A WRITE BUFFER asking for 1 s gets 120 s, one asking for 300 s keeps 300.
    const uint32_t seconds = cdb[0] == kWriteBuffer ? std::max<uint32_t>(request.TimeOutValue, kDownloadTimeOutSeconds)
                                                    : request.TimeOutValue;
    const uint64_t milliseconds = static_cast<uint64_t>(seconds) * 1000;
    // Capped rather than cut to 32 bits: 4,294,968 s is 4,294,968,000 ms, which would wrap to 704
    // ms and abort the command early.
    header.timeout = static_cast<unsigned>(std::min<uint64_t>(milliseconds, 0xFFFFFFFFu));
    int failure = transport.SendSgIo(descriptor, header);
    if (failure != 0) {
        return ErrorOfErrno(failure);
    }
    DWORD error = ErrorOfSgIo(header);
    if (error != ERROR_SUCCESS) {
        return error;
    }

    // The reply goes into the output buffer: the request as sent (the same
    // buffer, as the senders pass it, or another), the rest zero, then the
    // fields the driver updates.
    uint8_t* result = static_cast<uint8_t*>(out);
    const size_t copied = std::min<size_t>(inSize, outSize);
    // memmove, as the two buffers may overlap. The field updates have to come after it, or the
    // request's old values would overwrite them.
    std::memmove(result, in, copied);
    std::memset(result + copied, 0, outSize - copied);
    uint32_t transferred = request.DataTransferLength;
    if (header.dxfer_direction != SG_DXFER_NONE) {
        // A negative residual counts as 0 and one above the request's length as that length, so
        // the subtraction cannot wrap: 512 asked for with 476 left over gives 36 transferred.
        const uint32_t residual = static_cast<uint32_t>(
            std::min<int64_t>(std::max(header.resid, 0), request.DataTransferLength));
        transferred = request.DataTransferLength - residual;
    }
    size_t senseLength = 0;
    if (header.status != 0 && request.SenseInfoLength > 0) {
        senseLength = std::min<size_t>(header.sb_len_wr, request.SenseInfoLength);
        // Stays within the output buffer because the length is cut to the request's room, which
        // CheckPassThrough found to end by outSize.
        std::memcpy(result + request.SenseInfoOffset, sense, senseLength);
    }
    result[offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus)] = header.status;
    result[offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength)] = static_cast<uint8_t>(senseLength);
    std::memcpy(result + offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength), &transferred,
                sizeof(transferred));
    // The size reported reaches to the end of the sense when there is some: 18 bytes at offset 64
    // give 82.
    if (bytesReturned != nullptr) {
        *bytesReturned =
            static_cast<DWORD>(senseLength > 0 ? request.SenseInfoOffset + senseLength : kSptdSize);
    }
    return ERROR_SUCCESS;
}

} // namespace Linux
} // namespace Platform
