// The SIS adapter driver's "SISAPI" requests: the SCSI request-block
// pass-through, the one-byte adapter control and the adapter queries that
// report the virtual enclosure processor.
//
// The driver checks each request's sizes in its dispatch routine and fails
// a malformed one in DeviceIoControl with ERROR_INVALID_PARAMETER; a request
// that fits completes with ReturnCode 1 (done), 2 (control code unknown) or
// 3 (a field of the payload it does not accept).
#include <algorithm>
#include <cstring>

#include "platform/devices/csmi_layouts.h"
#include "platform/devices/devio.h"
#include "platform/sim/adapters/adapter.h"
#include "platform/sim/addresses.h"
#include "platform/sim/request_log.h"
#include "platform/sim/wire.h"

namespace Platform {
namespace Sim {

namespace {

// Goes into the header's ReturnCode rather than out as an error: Sisapi still returns
// ERROR_SUCCESS and copies the buffer back.
constexpr DWORD kSisReturnInvalid = 3;

// The bytes each request takes and gives back, and its header Length.
struct SisShape {
    // Kept apart from out because SisSepQuery takes kSisSepQuerySent bytes but gives back
    // kSisInfoSize.
    size_t in;
    size_t out;
    DWORD length;
};

// Returns false for a kind that is not handled here and leaves shape unset, so the caller must
// test the result before it reads any field.
bool ShapeOf(RequestKind kind, DWORD control, DWORD length, SisShape& shape) {
    switch (kind) {
    case RequestKind::SisSrbPassThrough: {
        // In 64 bits: a Length near 2^32 must not wrap to a small request.
        size_t size = static_cast<size_t>(kMiniportHeaderSize) + length;
        shape = SisShape{size, size, length};
        return true;
    }
    case RequestKind::SisControl:
        shape = SisShape{kSisControlSize, kSisControlSize, 2};
        return true;
    case RequestKind::SisQuery:
        if (control == kSisQueryCode) {
            shape = SisShape{kSisQuerySize, kSisQuerySize, 1};
        } else {
            shape = SisShape{kSisInfoSize, kSisInfoSize, 512};
        }
        return true;
    case RequestKind::SisSepQuery:
        shape = SisShape{kSisSepQuerySent, kSisInfoSize, 512};
        return true;
    // Any Length fits, as only the header is read and returned; this lets Sisapi answer the
    // unknown code in ReturnCode.
    case RequestKind::MiniportOther:
        shape = SisShape{kMiniportHeaderSize, kMiniportHeaderSize, length};
        return true;
    default:
        return false;
    }
}

} // namespace

// Works on a private copy: check the sizes, copy the request in, let a fault or a handler edit it
// in place, store ReturnCode, copy the reply out. The error returns all come before the last step,
// so on failure neither out nor *bytesReturned has been written.
DWORD Adapter::Sisapi(RequestKind kind, const uint8_t* in, DWORD inSize, uint8_t* out,
                      DWORD outSize, DWORD* bytesReturned, LoggedRequest& log) {
    // The size test has to precede GetLE32, which reads inside the header.
    if (in == nullptr || inSize < kMiniportHeaderSize ||
        GetLE32(in + kHeaderLength) != kMiniportHeaderSize) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD control = GetLE32(in + kHeaderControlCode);
    DWORD length = GetLE32(in + kHeaderDataLength);
    SisShape shape;
    // ShapeOf must run first, since the later tests read the shape it fills. The length test only
    // bites for kinds with a fixed Length: a SisControl with Length 3 fails because 2 is expected,
    // while a pass-through is compared with its own Length.
    if (!ShapeOf(kind, control, length, shape) || length != shape.length || shape.in > inSize ||
        shape.out > outSize) {
        return ERROR_INVALID_PARAMETER;
    }
    // The driver works in one buffer of the reply's size; it reads no more
    // of the caller's input than the request sends.
    Bytes buffer(std::max(shape.in, shape.out), 0);
    // When the reply is longer than the request, the bytes past shape.in stay zero unless a
    // handler writes them.
    std::memcpy(buffer.data(), in, shape.in);
    uint8_t* request = buffer.data();

    DWORD returnCode = 0;
    // If TakeFault returns true, no handler runs and returnCode goes into the header as it then
    // stands.
    if (!TakeFault(kind, true, returnCode)) {
        switch (kind) {
        case RequestKind::SisSrbPassThrough: {
            // Unlike the other handlers this one returns a Win32 error, which fails the whole
            // call. A device that is missing or reports an error still ends in kSisReturnDone; the
            // SRB status carries that result.
            DWORD error = SisSrbPassThrough(request, shape.in, log);
            if (error != ERROR_SUCCESS) {
                return error;
            }
            returnCode = kSisReturnDone;
            break;
        }
        case RequestKind::SisControl:
            // Needs in as well as the copy, because the block's self pointer is compared with the
            // caller's address.
            returnCode = SisControl(request, in);
            break;
        case RequestKind::SisQuery:
        case RequestKind::SisSepQuery:
            returnCode = SisQuery(kind, request);
            break;
        default:
            returnCode = kSisReturnBadCode;
            break;
        }
    }
    PutLE32(request + kHeaderReturnCode, returnCode);
    log.returnCode = returnCode;
    std::memcpy(out, request, shape.out);
    *bytesReturned = static_cast<DWORD>(shape.out);
    return ERROR_SUCCESS;
}

// Unpacks the request block, runs its CDB on the addressed target and writes the results back into
// the same block. All checks come before Execute, so ERROR_INVALID_PARAMETER means that no target
// saw the command.
DWORD Adapter::SisSrbPassThrough(uint8_t* request, size_t size, LoggedRequest& log) {
    if (size < kSrbSense) {
        return ERROR_INVALID_PARAMETER;
    }
    uint8_t bus = request[kSrbPathId];
    uint8_t targetId = request[kSrbTargetId];
    uint8_t lun = request[kSrbLun];
    uint8_t cdbLength = request[kSrbCdbLength];
    uint8_t senseLength = request[kSrbSenseLength];
    uint32_t flags = GetLE32(request + kSrbFlags);
    uint32_t transferLength = GetLE32(request + kSrbTransferLength);
    // Follows from the sense length as sent. It is computed once, so overwriting that field with
    // the copied count later does not move the data.
    size_t dataOffset = SrbDataOffset(senseLength);
    bool dataIn = (flags & kSrbFlagDataIn) != 0;
    bool dataOut = (flags & kSrbFlagDataOut) != 0;
    bool autosense = (flags & kSrbFlagNoAutosense) == 0;
    log.target = ScsiAddressText(bus, targetId, lun);
    // dataOffset > size is tested before size - dataOffset, which would otherwise wrap. With size
    // 200 and dataOffset 160, a transferLength of 40 passes and 41 fails. A transfer also needs a
    // direction flag, and autosense needs room for sense bytes.
    if (GetLE16(request + kSrbLength) != kSrbBlockSize || request[kSrbFunction] != 0 ||
        cdbLength == 0 || cdbLength > 16 || dataOffset > size ||
        transferLength > size - dataOffset || (transferLength > 0 && !dataIn && !dataOut) ||
        (autosense && senseLength == 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    ScsiCommand command;
    command.cdb.assign(request + kSrbCdb, request + kSrbCdb + cdbLength);
    log.cdb = command.cdb;
    command.direction = dataIn && dataOut ? DataDirection::Both
                        : dataIn          ? DataDirection::In
                        : dataOut         ? DataDirection::Out
                                          : DataDirection::None;
    if (dataOut) {
        command.dataOut.assign(request + dataOffset, request + dataOffset + transferLength);
        log.CaptureDataOut(command.dataOut);
    }
    if (dataIn) {
        command.dataInLength = transferLength;
    }
    std::shared_ptr<ScsiTarget> target = ScsiTargetAt(bus, targetId, lun);
    // An empty address is a completed request, not a failed call: the SRB status says there is no
    // device, and the sense and transfer lengths become 0.
    if (!target) {
        request[kSrbStatus] = kSrbStatusNoDevice;
        request[kSrbSenseLength] = 0;
        PutLE32(request + kSrbTransferLength, 0);
        return ERROR_SUCCESS;
    }
    ScsiReply reply = target->Execute(command);

    uint32_t transferred = transferLength;
    bool overrun = false;
    if (dataIn) {
        transferred = static_cast<uint32_t>(std::min<size_t>(reply.data.size(), transferLength));
        // Set for a short reply as well as a long one. With transferLength 512, a 96-byte reply
        // gives transferred 96 and a 600-byte reply gives 512; both count as an overrun.
        overrun = reply.data.size() != transferLength;
        // Clears what the caller had there, so the tail after a short reply reads as zeros.
        // Outgoing data was already copied into command.dataOut.
        std::memset(request + dataOffset, 0, transferLength);
        if (transferred > 0) {
            std::memcpy(request + dataOffset, reply.data.data(), transferred);
        }
    }
    size_t senseCopied = 0;
    if (reply.status != SCSI_STATUS_GOOD && autosense) {
        senseCopied = std::min<size_t>(reply.sense.size(), senseLength);
        if (senseCopied > 0) {
            std::memcpy(request + kSrbSense, reply.sense.data(), senseCopied);
        }
    }
    uint8_t srbStatus = kSrbStatusSuccess;
    // A bad SCSI status takes precedence over a length mismatch, which is reported only when the
    // command itself succeeded.
    if (reply.status != SCSI_STATUS_GOOD) {
        srbStatus = static_cast<uint8_t>(kSrbStatusError |
                                         (senseCopied > 0 ? kSrbStatusAutosenseValid : 0));
    } else if (overrun) {
        srbStatus = kSrbStatusDataOverrun;
    }
    request[kSrbStatus] = srbStatus;
    request[kSrbScsiStatus] = reply.status;
    // The cast loses nothing, as senseCopied is capped by senseLength, itself one byte.
    request[kSrbSenseLength] = static_cast<uint8_t>(senseCopied);
    PutLE32(request + kSrbTransferLength, transferred);
    log.scsiStatus = reply.status;
    log.sense.assign(reply.sense.begin(), reply.sense.begin() + senseCopied);
    log.dataInLength = dataIn ? transferred : 0;
    return ERROR_SUCCESS;
}

DWORD Adapter::SisControl(uint8_t* request, const uint8_t* in) {
    // The control block points at the request itself.
    uint64_t self = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(in));
    if (GetLE16(request + kSisControlBlockLength) != kSrbBlockSize ||
        request[kSisControlFunction] != 2 || GetLE32(request + kSisControlTimeOut) != 30 ||
        GetLE64(request + kSisControlSelf) != self) {
        return kSisReturnInvalid;
    }
    // Reached only after every check has passed, so a refused request leaves no entry.
    KeepRecent(sisControlCodes_, uint8_t(request[kSisControlByte]));
    return kSisReturnDone;
}

// Edits the payload in place; fields it does not write go back as the caller sent them.
DWORD Adapter::SisQuery(RequestKind kind, uint8_t* request) {
    DWORD control = GetLE32(request + kHeaderControlCode);
    uint8_t* payload = request + kSisPayload;
    if (control == kSisQueryCode) {
        return payload[0] == 1 ? kSisReturnDone : kSisReturnInvalid;
    }
    if (kind == RequestKind::SisQuery) {
        // Adapter information: page 0, or the second page (2) when the
        // first one says there is one.
        if (payload[0] == 0) {
            payload[kSisInfoFlags] = sis.secondInfoPage ? 0x02 : 0x00;
            return kSisReturnDone;
        }
        return payload[0] == 2 && sis.secondInfoPage ? kSisReturnDone : kSisReturnInvalid;
    }
    uint16_t page = GetLE16(payload + kSisSepQueryPage);
    if (GetLE32(payload + kSisSepQueryMagic) != 1 || payload[kSisSepQueryKind] != 4 ||
        GetLE32(payload + kSisSepQueryClass) != 0x02000004u || GetLE32(payload + 32) != 0 ||
        (page != kSisSepPresencePage && page != kSisSepAddressPage)) {
        return kSisReturnInvalid;
    }
    if (page == kSisSepPresencePage) {
        PutLE32(payload + kSisSepPresent, sis.sepPresent ? 0x00010000u : 0);
    } else if (sis.sepPresent) {
        // With no processor present the address page still completes as done, but these fields are
        // left untouched.
        PutLE16(payload + kSisSepBus, sis.sepBus);
        PutLE16(payload + kSisSepTarget, sis.sepTarget);
        PutLE16(payload + kSisSepLun, sis.sepLun);
    }
    return kSisReturnDone;
}

} // namespace Sim
} // namespace Platform
