/*
 * Sends requests to SIS adapters through the miniport control code, each as one buffer that holds
 * a header, the request and, on return, the reply. The SCSI pass-through works on a node the
 * caller has opened and reports its outcome through reference parameters. The adapter control and
 * the enclosure-processor probe open and close a node themselves. The control and probe requests
 * share one helper that fills the header and sends the buffer in place, so whatever a caller needs
 * from a reply must be read before the buffer is used again.
 */
#include "sysmod/sis_requests.h"
#include "sysmod/request_bytes.h"

#include "foundation/conversions.h"
#include "platform/devices/devio.h"
#include "sysmod/passthrough.h"
#include "sysmod/scsi_status.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

namespace {

// The offsets below count from the start of the whole buffer, header included, except those
// written as HEADER_SIZE plus a number.
const DWORD HEADER_SIZE = static_cast<DWORD>(MINIPORT_HEADER_SIZE);
const DWORD HEADER_RETURN_CODE = 20;

// SCSI request block (the 64-bit layout) behind the header.
const DWORD SRB_LENGTH = 28;
const DWORD SRB_FUNCTION = 30;
const DWORD SRB_STATUS = 31;
const DWORD SRB_SCSI_STATUS = 32;
const DWORD SRB_PATH = 33;
const DWORD SRB_TARGET = 34;
const DWORD SRB_LUN = 35;
const DWORD SRB_CDB_LENGTH = 38;
const DWORD SRB_SENSE_LENGTH = 39;
const DWORD SRB_FLAGS = 40;
const DWORD SRB_TRANSFER_LENGTH = 44;
const DWORD SRB_TIMEOUT = 48;
const DWORD SRB_CDB = 100;
const DWORD SRB_SENSE = 116;
// The block runs from offset 28 up to the sense area at 116, which is 88 bytes.
const WORD SRB_SIZE = 88;
const BYTE SRB_FUNCTION_EXECUTE_SCSI = 0;
const DWORD SRB_TIMEOUT_SECONDS = 60;
const DWORD SRB_FLAGS_DISABLE_AUTOSENSE = 0x20;
const DWORD SRB_FLAGS_DATA_IN = 0x40;
const DWORD SRB_FLAGS_DATA_OUT = 0x80;
// The command field starts at 100 and the sense area at 116, so a longer command would run into
// the sense bytes.
const DWORD MAX_CDB_LENGTH = 16;
const DWORD MAX_SENSE_LENGTH = 0xFF;

// Adapter control.
const DWORD CONTROL_SIZE = 118;
const DWORD CONTROL_LENGTH = 2;
const DWORD CONTROL_CODE_BYTE = 28;
// The 88-byte block begins at this offset: 30 + 88 gives the 118 bytes of CONTROL_SIZE.
const DWORD CONTROL_BLOCK_LENGTH = 30;
const DWORD CONTROL_FUNCTION = 32;
const DWORD CONTROL_VALUE = 46;
const DWORD CONTROL_SELF = 54;

// Probe queries.
const DWORD QUERY_SIZE = 32;
const DWORD QUERY_LENGTH = 1;
// The 512 bytes of INFO_LENGTH plus the 28-byte header.
const DWORD INFO_SIZE = 540;
const DWORD INFO_LENGTH = 512;
const DWORD INFO_FLAGS = 284;
const BYTE INFO_SECOND_PAGE = 0x02;
const DWORD SEP_QUERY_SENT = 64;
const WORD SEP_QUERY_PRESENCE = 703;
const WORD SEP_QUERY_ADDRESS = 706;
const DWORD SEP_PRESENT_FIELD = HEADER_SIZE + 112;
const DWORD SEP_PRESENT_BIT = 1u << 16;
const DWORD SEP_BUS = HEADER_SIZE + 232;
const DWORD SEP_TARGET = HEADER_SIZE + 234;
const DWORD SEP_LUN = HEADER_SIZE + 236;

// Sends a "SISAPI" request in place: `sent` bytes go out, `size` may come
// back. Reports the bytes returned.
bool SendSisRequest(const NodeHandle& node, std::vector<BYTE>& request, DWORD controlCode,
                    DWORD length, DWORD sent, DWORD& bytesReturned, DWORD& lowLevelStatus) {
    // The header's length is passed separately from the bytes sent, because the two differ between
    // requests: an adapter control states 2 but sends 118.
    FillMiniportHeader(request.data(), SISAPI_SIGNATURE, SISAPI_TIMEOUT, controlCode, length);
    bytesReturned = 0;
    DWORD size = static_cast<DWORD>(request.size());
    return DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_MINIPORT, request.data(),
                                    sent, request.data(), size, &bytesReturned, lowLevelStatus,
                                    DEVICE_IO_ATTEMPTS);
}

// One virtual enclosure-processor query: 64 bytes sent, 540 received.
bool QueryVirtualSEP(const NodeHandle& node, WORD query, std::vector<BYTE>& reply,
                     DWORD& received) {
    // Clears what an earlier query left, since the same vector carries the request out and the
    // reply back.
    reply.assign(INFO_SIZE, 0);
    BYTE* payload = reply.data() + HEADER_SIZE;
    PutDword(payload + 0, 1);
    PutWord(payload + 4, query);
    payload[6] = 4;
    PutDword(payload + 8, 0x02000004u);
    // The last payload field ends at payload byte 36, so with the 28-byte header the request fills
    // exactly the 64 bytes sent.
    PutDword(payload + 32, 0);
    DWORD status = 0;
    DWORD bytesReturned = 0;
    bool sent = SendSisRequest(node, reply, SISAPI_VIRTUAL_SEP_QUERY, INFO_LENGTH, SEP_QUERY_SENT,
                               bytesReturned, status);
    // Callers compare this count with field offsets, so it is capped at the buffer size and
    // includes the header.
    received = std::min(bytesReturned, INFO_SIZE);
    return sent;
}

} // namespace

// Builds header, request block, command, sense area and data in one buffer, sends it and copies
// the answer out. On a closed node, a refused request or a failed call it returns false and leaves
// every output except the low-level status untouched.
bool SendSISSRBPassThrough(DWORD& lowLevelStatus, const NodeHandle& node, BYTE bus, BYTE target,
                           BYTE lun, BYTE cdbLength, const BYTE* cdb, DWORD& transferLength,
                           void* data, DWORD dataLength, DWORD direction, DWORD& senseLengthOut,
                           BYTE* sense, DWORD senseLength, BYTE& scsiStatus, BYTE& srbStatus) {
    if (!IsNodeOpen(node)) {
        lowLevelStatus = node.errorCode;
        return false;
    }
    // The request's sense-length field is one byte.
    DWORD requestSense = sense != nullptr ? std::min(senseLength, MAX_SENSE_LENGTH) : 0;
    // Without a data direction the data pointer and length are ignored, and the request ends after
    // the sense area.
    bool carriesData = direction != DIRECTION_NONE;
    DWORD requestData = carriesData ? dataLength : 0;
    // Rounds the end of the sense area, 116 + requestSense, up to a multiple of 8. With 32 sense
    // bytes, 155 is cut down to 152; with none, the data would start at 120.
    DWORD dataOffset = (requestSense + 123) & ~7u;
    // The last test keeps dataOffset + requestData from wrapping around 32 bits, which would give
    // a buffer smaller than the data copied into it.
    if (cdbLength > MAX_CDB_LENGTH || (cdbLength != 0 && cdb == nullptr) ||
        (carriesData && (data == nullptr || dataLength == 0)) ||
        requestData > 0xFFFFFFFFu - dataOffset) {
        lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
        return false;
    }
    DWORD size = dataOffset + requestData;
    std::vector<BYTE> request(size, 0);
    BYTE* r = request.data();
    PutWord(r + SRB_LENGTH, SRB_SIZE);
    r[SRB_FUNCTION] = SRB_FUNCTION_EXECUTE_SCSI;
    r[SRB_PATH] = bus;
    r[SRB_TARGET] = target;
    r[SRB_LUN] = lun;
    PutDword(r + SRB_TIMEOUT, SRB_TIMEOUT_SECONDS);
    r[SRB_CDB_LENGTH] = cdbLength;
    if (cdbLength != 0) {
        std::memcpy(r + SRB_CDB, cdb, cdbLength);
    }
    DWORD flags = 0;
    if (requestSense != 0) {
        r[SRB_SENSE_LENGTH] = static_cast<BYTE>(requestSense);
    } else {
        flags |= SRB_FLAGS_DISABLE_AUTOSENSE;
    }
    if (carriesData) {
        PutDword(r + SRB_TRANSFER_LENGTH, dataLength);
        // The two directions are tested separately, so a direction that passes both tests sets
        // both flags.
        if (ReceivesData(direction)) {
            flags |= SRB_FLAGS_DATA_IN;
        }
        if (SendsData(direction)) {
            flags |= SRB_FLAGS_DATA_OUT;
            std::memcpy(r + dataOffset, data, dataLength);
        }
    }
    PutDword(r + SRB_FLAGS, flags);

    // The header states only the bytes that follow it, hence the subtraction.
    FillMiniportHeader(r, SISAPI_SIGNATURE, SISAPI_TIMEOUT, SISAPI_SRB_PASSTHROUGH,
                       size - HEADER_SIZE);
    DWORD bytesReturned = 0;
    if (!DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_MINIPORT, r, size, r, size,
                                  &bytesReturned, lowLevelStatus, DEVICE_IO_ATTEMPTS)) {
        return false;
    }
    // The driver's count is capped at the length requested, and is 0 for a command without data.
    transferLength = std::min(GetDword(r + SRB_TRANSFER_LENGTH), requestData);
    scsiStatus = r[SRB_SCSI_STATUS];
    srbStatus = r[SRB_STATUS];
    if (carriesData && ReceivesData(direction)) {
        std::memcpy(data, r + dataOffset,
                    std::min(dataLength, ReceivedFrom(bytesReturned, size, dataOffset)));
    }
    if (sense != nullptr) {
        // Takes the smallest of the length the driver reports, the room offered and the bytes that
        // came back, so neither the caller's buffer nor the reply is overrun.
        DWORD count = std::min({static_cast<DWORD>(r[SRB_SENSE_LENGTH]), requestSense,
                                ReceivedFrom(bytesReturned, size, SRB_SENSE)});
        std::memcpy(sense, r + SRB_SENSE, count);
        senseLengthOut = count;
    }
    // The buffer starts zeroed, so 0 also remains when the driver never wrote a status. The
    // outputs above are already filled in by now, so callers must go by the return value.
    if (srbStatus == 0) {
        // Taken but not carried out: nothing was answered.
        lowLevelStatus = LOW_LEVEL_STATUS_DRIVER_REFUSED;
        return false;
    }
    return true;
}

// Returns true only when the driver sets the header's return code to 1; the status of the call
// itself is not passed on.
bool SendSISAPIControlRequest(const std::string& nodeAddress, BYTE code) {
    std::vector<BYTE> request(CONTROL_SIZE, 0);
    BYTE* r = request.data();
    r[CONTROL_CODE_BYTE] = code;
    PutWord(r + CONTROL_BLOCK_LENGTH, SRB_SIZE);
    r[CONTROL_FUNCTION] = 2;
    PutDword(r + CONTROL_VALUE, 30);
    // The block holds the address of its own buffer, so the vector must not be resized between
    // here and the send.
    PutPointer(r + CONTROL_SELF, r);

    NodeAddressFields fields;
    SplitNodeAddress(nodeAddress, fields);
    NodeHandle node = OpenNode(fields, false);
    if (IsNodeOpen(node)) {
        DWORD status = 0;
        DWORD bytesReturned = 0;
        SendSisRequest(node, request, SISAPI_ADAPTER_CONTROL, CONTROL_LENGTH, CONTROL_SIZE,
                       bytesReturned, status);
    }
    CloseNode(node);
    // A failed call leaves the return code 0.
    return GetDword(r + HEADER_RETURN_CODE) == 1;
}

// Asks the adapter whether it has a virtual enclosure processor and, if so, writes its address
// into the fields. They stay unchanged when the function returns false.
bool ProbeSISVirtualSEPAddress(NodeAddressFields& fields) {
    NodeHandle node = OpenNode(fields, false);
    if (!IsNodeOpen(node)) {
        return false;
    }
    DWORD status = 0;
    DWORD bytesReturned = 0;
    std::vector<BYTE> query(QUERY_SIZE, 0);
    query[HEADER_SIZE] = 1;
    // The outcome of these adapter queries does not decide the result: the presence query below is
    // sent even when they fail.
    if (SendSisRequest(node, query, SISAPI_ADAPTER_QUERY, QUERY_LENGTH, QUERY_SIZE, bytesReturned,
                       status)) {
        std::vector<BYTE> info(INFO_SIZE, 0);
        if (SendSisRequest(node, info, SISAPI_ADAPTER_INFO, INFO_LENGTH, INFO_SIZE, bytesReturned,
                           status) &&
            ReceivedFrom(bytesReturned, INFO_SIZE, INFO_FLAGS) > 0 &&
            (info[INFO_FLAGS] & 0x02) != 0) {
            std::vector<BYTE> second(INFO_SIZE, 0);
            second[HEADER_SIZE] = INFO_SECOND_PAGE;
            SendSisRequest(node, second, SISAPI_ADAPTER_INFO, INFO_LENGTH, INFO_SIZE, bytesReturned,
                           status);
        }
    }

    bool found = false;
    std::vector<BYTE> reply;
    DWORD received = 0;
    // The order matters: the second query overwrites the reply, so the presence bit is tested
    // first. Each length check makes sure that the last field read was really returned; the
    // address needs 28 + 236 + 2 = 266 bytes.
    if (QueryVirtualSEP(node, SEP_QUERY_PRESENCE, reply, received) &&
        received >= SEP_PRESENT_FIELD + 4 &&
        (GetDword(reply.data() + SEP_PRESENT_FIELD) & SEP_PRESENT_BIT) != 0 &&
        QueryVirtualSEP(node, SEP_QUERY_ADDRESS, reply, received) && received >= SEP_LUN + 2) {
        // Bus 0, target 5 and unit 0 give "SCSI:0:5:0", used both as the node's own address and as
        // its parent's.
        std::string address =
            "SCSI:" + Common::NumberToString<unsigned short>(GetWord(&reply[SEP_BUS])) + ":" +
            Common::NumberToString<unsigned short>(GetWord(&reply[SEP_TARGET])) + ":" +
            Common::NumberToString<unsigned short>(GetWord(&reply[SEP_LUN]));
        fields[NODE_FIELD_PROTOCOL_ADDRESS] = address;
        fields[NODE_FIELD_PARENT_PROTOCOL_ADDRESS] = address;
        found = true;
    }
    CloseNode(node);
    return found;
}

} // namespace SysMod
} // namespace Interface
