/*
 * Turns raw SSP and SMP pass-through buffers into request structs and writes the outcome back into
 * the same buffer. A handler decodes first and looks for a destination only when that succeeds;
 * then it either completes the request on the target or expander, or marks the connection as
 * rejected. The completing and rejecting functions take no size, so they rely on the limits the
 * decoder has checked. A decoded SMP request keeps a pointer into the buffer, which must therefore
 * outlive it.
 */
#include "platform/sim/adapters/csmi_buffers.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/csmi_layouts.h"
#include "platform/sim/request_fault.h"
#include "platform/sim/wire.h"

namespace Platform {
namespace Sim {

DWORD DecodeSspRequest(const uint8_t* request, size_t size, bool bothWays, SspRequest& out) {
    if (size < kSspData) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    // The address fields are filled before the remaining checks, so a caller can still name the
    // destination in its log when the CDB or data length is refused.
    out.phy = request[kSspPhy];
    out.port = request[kSspPort];
    std::memcpy(out.destination.data(), request + kSspDestination, 8);
    std::memcpy(out.lun.data(), request + kSspLun, 8);
    uint8_t cdbLength = request[kSspCdbLength];
    uint32_t flags = GetLE32(request + kSspFlags);
    out.dataLength = GetLE32(request + kSspDataLength);
    // Comparing against `size - kSspData` avoids an addition that could wrap, and the size check
    // above keeps the subtraction from going negative. With 512 bytes behind the header, a data
    // length of 512 passes and 513 is refused.
    if (cdbLength == 0 || cdbLength > 16 || out.dataLength > size - kSspData) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    bool read = (flags & CSMI_SAS_SSP_READ) != 0;
    bool write = (flags & CSMI_SAS_SSP_WRITE) != 0;
    if (read && write && !bothWays) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    ScsiCommand& command = out.command;
    command.cdb.assign(request + kSspCdb, request + kSspCdb + cdbLength);
    command.direction = read && write ? DataDirection::Both
                        : read        ? DataDirection::In
                        : write       ? DataDirection::Out
                                      : DataDirection::None;
    // With both flags set, the one data length serves twice: as the bytes sent and as the limit
    // for the bytes read back.
    if (write) {
        command.dataOut.assign(request + kSspData, request + kSspData + out.dataLength);
    }
    if (read) {
        command.dataInLength = out.dataLength;
    }
    return CSMI_SAS_STATUS_SUCCESS;
}

ScsiReply CompleteSspRequest(uint8_t* request, const SspRequest& ssp, ScsiTarget& target) {
    ScsiReply reply = target.Execute(ssp.command);
    DataDirection direction = ssp.command.direction;
    uint32_t transferred = 0;
    if (direction == DataDirection::In || direction == DataDirection::Both) {
        // The decoder has bounded `dataLength` by the buffer, so this limit is what keeps a longer
        // reply inside it.
        transferred = static_cast<uint32_t>(std::min<size_t>(reply.data.size(), ssp.dataLength));
        if (transferred > 0) {
            std::memcpy(request + kSspData, reply.data.data(), transferred);
        }
    } else if (direction == DataDirection::Out) {
        // A write counts as fully transferred whatever SCSI status the target gives.
        transferred = ssp.dataLength;
    }
    request[kSspConnectionStatus] = CSMI_SAS_OPEN_ACCEPT;
    request[kSspStatus] = CSMI_SAS_SSP_STATUS_COMPLETED;
    request[kSspScsiStatus] = reply.status;
    size_t senseLength = std::min(reply.sense.size(), kSspResponseSize);
    request[kSspDataPresent] = CSMI_SAS_SSP_NO_DATA_PRESENT;
    PutBE16(request + kSspResponseLength, 0);
    if (senseLength > 0) {
        request[kSspDataPresent] = CSMI_SAS_SSP_SENSE_DATA_PRESENT;
        PutBE16(request + kSspResponseLength, static_cast<uint16_t>(senseLength));
        std::memcpy(request + kSspResponse, reply.sense.data(), senseLength);
    }
    PutLE32(request + kSspDataBytes, transferred);
    // The reply is trimmed to what went into the buffer, so a caller that logs its sense and data
    // sizes logs what the requester received.
    reply.sense.resize(senseLength);
    if (reply.data.size() > transferred) {
        reply.data.resize(transferred);
    }
    return reply;
}

void RejectSspConnection(uint8_t* request) {
    request[kSspConnectionStatus] = CSMI_SAS_OPEN_REJECT_NO_DESTINATION;
    request[kSspStatus] = CSMI_SAS_SSP_STATUS_FATAL_ERROR;
    PutLE32(request + kSspDataBytes, 0);
}

DWORD DecodeSmpRequest(const uint8_t* request, size_t size, SmpRequest& out) {
    // The exact size check covers the fixed offsets read below, including the first frame byte.
    if (size != kSmpBufferSize) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    out.phy = request[kSmpPhy];
    out.port = request[kSmpPort];
    std::memcpy(out.destination.data(), request + kSmpDestination, 8);
    out.length = GetLE32(request + kSmpRequestLength);
    out.frame = request + kSmpRequest;
    if (out.length < 4 || out.length > kSmpRequestMax || out.frame[0] != SMP_FRAME_REQUEST) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    return CSMI_SAS_STATUS_SUCCESS;
}

void CompleteSmpRequest(uint8_t* request, const SmpRequest& smp, SasExpander& expander) {
    SmpResponse response = expander.Execute(smp.frame, smp.length);
    // A short-reply fault: the expander answered, the adapter returns none
    // of its response frame.
    if (TakeRequestFault(RequestFaultKind::ShortReply)) {
        response.frame.clear();
    }
    size_t length = std::min(response.frame.size(), kSmpResponseMax);
    request[kSmpConnectionStatus] = CSMI_SAS_OPEN_ACCEPT;
    PutLE32(request + kSmpResponseBytes, static_cast<uint32_t>(length));
    // The whole response area is cleared first, so a short or empty response leaves no earlier
    // bytes behind it.
    std::memset(request + kSmpResponse, 0, kSmpResponseMax);
    if (length > 0) {
        std::memcpy(request + kSmpResponse, response.frame.data(), length);
    }
}

void RejectSmpConnection(uint8_t* request) {
    request[kSmpConnectionStatus] = CSMI_SAS_OPEN_REJECT_NO_DESTINATION;
    PutLE32(request + kSmpResponseBytes, 0);
}

} // namespace Sim
} // namespace Platform
