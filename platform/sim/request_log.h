// The request log of the simulated machine: every open and every control
// request, with the bytes as they were sent and the outcome.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sim/bytes.h"
#include "platform/types.h"

namespace Platform {
namespace Sim {

// The kinds of request the drivers tell apart; faults are scripted per kind.
enum class RequestKind {
    Any, // matches every kind in fault scripts
    Open,
    ScsiPassThroughDirect,
    AtaPassThroughDirect,
    RescanBus,
    CissPassThrough,
    CsmiDriverInfo,
    CsmiControllerConfig,
    CsmiControllerStatus,
    CsmiPhyInfo,
    CsmiSspPassThrough,
    CsmiPauseResume,
    CsmiSmpPassThrough,
    SisSrbPassThrough, // "SISAPI" 0x42264
    SisControl,        // "SISAPI" 0x4203F, one-byte adapter control
    SisQuery,          // "SISAPI" 0x4203B and 0x42033, adapter queries
    SisSepQuery,       // "SISAPI" 0x42260, virtual enclosure-processor query
    MiniportOther,     // a known signature with a control code the driver does not serve
    NvmePassThrough,
    MiniportUnknown, // a miniport request of a signature the driver does not know
    Other,           // any other control code
};

const char* RequestKindName(RequestKind kind);

struct LoggedRequest {
    uint64_t tick = 0; // virtual clock (TickMilliseconds) when it arrived
    std::string path;  // the path the handle was opened with
    RequestKind kind = RequestKind::Other;
    DWORD ioControlCode = 0; // 0 for an open
    DWORD access = 0;        // for an open: the desired access
    Bytes request;           // the input buffer as sent (inSize bytes)
    Bytes dataOut;           // data sent through a direct request's data pointer
    std::string target;      // the addressed target: "CISS:<16 hex>",
                             // "CSMI:<phy>:<16 hex>", "SCSI:<bus>:<target>:<lun>", "NVME"
    Bytes cdb;               // the CDB (or the NVMe command, the ATA task file, the SMP
                             // request frame)
    // Outcome.
    BOOL result = 0;      // what DeviceIoControl / CreateFileA reported
    DWORD error = 0;      // the last error when result is 0
    DWORD returnCode = 0; // the miniport ReturnCode written
    uint8_t scsiStatus = 0;
    uint16_t commandStatus = 0;
    Bytes sense;             // sense returned to the host
    size_t dataInLength = 0; // bytes of data returned to the host
};

} // namespace Sim
} // namespace Platform
