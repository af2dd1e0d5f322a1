// The request log of the simulated machine: the latest opens and control
// requests, with the bytes as they were sent (up to the machine's payload
// capture) and the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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
    ScsiGetInquiryData, // the port driver's list of the logical units on each bus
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

// How many requests the log keeps (the oldest go first) and how many bytes of
// each request's input and data-out it keeps, unless a test asks for other
// limits (Machine::SetRequestLogLimits).
const size_t kDefaultLogEntries = 4096;
const size_t kDefaultPayloadCapture = 4096;
// As a limit: keep every request, every byte.
const size_t kKeepAll = std::numeric_limits<size_t>::max();

// Appends to a device's record of what it received, keeping the last
// kDefaultLogEntries at least: a host that keeps the library loaded and asks
// it again and again must not see the simulated machine's memory grow with
// every run (the oldest half goes once the record is twice that long).
template <typename Entry>
void KeepRecent(std::vector<Entry>& record, Entry&& entry) {
    if (record.size() >= 2 * kDefaultLogEntries) {
        record.erase(record.begin(), record.end() - static_cast<std::ptrdiff_t>(kDefaultLogEntries - 1));
    }
    record.push_back(std::move(entry));
}

struct LoggedRequest {
    uint64_t tick = 0; // virtual clock (TickMilliseconds) when it arrived
    std::string path;  // the path the handle was opened with
    RequestKind kind = RequestKind::Other;
    DWORD ioControlCode = 0; // 0 for an open
    DWORD access = 0;        // for an open: the desired access
    Bytes request;            // the input buffer as sent, its first `payloadCapture` bytes
    size_t requestLength = 0; // inSize, always whole
    Bytes dataOut;            // data sent to the device (through a direct request's data
                              // pointer or inside the request), its first `payloadCapture` bytes
    size_t dataOutLength = 0; // bytes of data sent to the device, always whole
    size_t payloadCapture = kDefaultPayloadCapture; // set by the machine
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

    // Keeps the data sent to the device, cut to the capture.
    void CaptureDataOut(const uint8_t* data, size_t length) {
        dataOutLength = length;
        dataOut.assign(data, data + (length < payloadCapture ? length : payloadCapture));
    }
    void CaptureDataOut(const Bytes& data) { CaptureDataOut(data.data(), data.size()); }
};

} // namespace Sim
} // namespace Platform
