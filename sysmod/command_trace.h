// Command trace lines: the OS senders write one line before a request goes to
// the driver and one after it came back. Each function builds its line only
// when the debug log is on and writes it, time-stamped, at its level mask:
// controller commands 0x10, SCSI commands and the controller pass-through
// 0x20, the CSMI SSP pass-through 0x40.
#pragma once

#include "platform/types.h"
#include "sysmod/scsi_status.h"

#include <string>

namespace Interface {
namespace SysMod {

// Building blocks of the lines.
// "In", "Out", "InOut", "None", or nothing for any other direction.
std::string TraceDirectionName(Platform::DWORD direction);
// The CDB bytes as upper-case hex, no separator.
std::string TraceCDB(const Platform::BYTE* cdb, Platform::BYTE cdbLength);

// "BMIC(" opcode "," parameter ") Dir:" direction ",DBS:" length, where the
// length is "(Blocks)" and the transfer-size override when that is not 0.
void TraceBMICRequest(const TransportRequest& request);
// "BMIC(" opcode ") Status:" OK/Failed.
void TraceBMICOutcome(bool result, const TransportRequest& request);

// "SCSI(" CDB ")".
void TraceSCSIRequest(const TransportRequest& request);
// "SCSI(" CDB ") Status:" OK/Failed ",bStatus:" status ",LLCode:0x" low-level status.
void TraceSCSIOutcome(bool result, const TransportRequest& request);

// "SCSIPT(" CDB ") Dir:" direction ",DBS:" data length ",SBS:" sense length.
void TraceSCSIPTRequest(Platform::DWORD direction, const Platform::BYTE* cdb,
                        Platform::BYTE cdbLength, Platform::DWORD dataLength,
                        Platform::DWORD senseLength);
// "SCSIPT(" CDB ") Status:" OK/Failed, ",LLCode:0x" code only on failure,
// ",DBS:" data length.
void TraceSCSIPTOutcome(bool result, const Platform::BYTE* cdb, Platform::BYTE cdbLength,
                        Platform::DWORD dataLength, Platform::DWORD errorCode);

// "CSMIPT(" CDB ") Address:" port "," SAS address ",Dir:" direction ",DBS:"
// data length ",SBS:" sense length.
void TraceCSMIPTRequest(Platform::BYTE port, const Platform::BYTE* sasAddress8,
                        Platform::DWORD direction, const Platform::BYTE* cdb,
                        Platform::BYTE cdbLength, Platform::DWORD dataLength,
                        Platform::DWORD senseLength);
// "CSMIPT(" CDB "),Status:" OK/Failed ",DBS:" data length ",bStatus:" status
// ",LLCode:" code (no "0x").
void TraceCSMIPTOutcome(bool result, const Platform::BYTE* cdb, Platform::BYTE cdbLength,
                        Platform::DWORD dataLength, Platform::BYTE scsiStatus,
                        Platform::DWORD status);

} // namespace SysMod
} // namespace Interface
