/*
 * Builds one-line log texts for commands on their way to the driver and back. Each request or
 * outcome function first asks LogOn and returns at once when the log is off, so no string is built
 * for nothing. Otherwise it puts the line together from TraceCDB, TraceDirectionName and the
 * number formatters and hands it to WriteLine with its mask. Nothing is kept between calls: a
 * request line and its outcome line can be matched by the opcode or CDB text that both repeat.
 */
#include "sysmod/command_trace.h"

#include "foundation/conversions.h"
#include "foundation/log.h"

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;

namespace {

// Each mask is a separate bit, so the three kinds of line can be combined in one level value.
const int MASK_BMIC = 0x10;
const int MASK_SCSI = 0x20;
const int MASK_CSMI = 0x40;

const char* Result(bool result) {
    return result ? "OK" : "Failed";
}

void WriteLine(int mask, const std::string& line) {
    Common::Log().Write(mask, line.c_str(), true, true);
}

bool LogOn() {
    return Common::Log().IsOn();
}

} // namespace

// A value outside the four constants gives an empty name, so a line then has nothing between
// "Dir:" and the next field.
std::string TraceDirectionName(DWORD direction) {
    switch (direction) {
    case DIRECTION_IN:
        return "In";
    case DIRECTION_BOTH:
        return "InOut";
    case DIRECTION_OUT:
        return "Out";
    case DIRECTION_NONE:
        return "None";
    default:
        return std::string();
    }
}

// The length is a BYTE, so at most 255 bytes are read; the six bytes 12 00 00 00 24 00 give
// "120000002400".
std::string TraceCDB(const BYTE* cdb, BYTE cdbLength) {
    return Common::BytesToHexString(cdb, cdbLength, "");
}

void TraceBMICRequest(const TransportRequest& request) {
    if (!LogOn()) {
        return;
    }
    std::string line = "BMIC(" + Common::ByteToHexString(request.opcode) + "," +
                       Common::DwordToHexString(request.parameter) + ")";
    line += " Dir:" + TraceDirectionName(request.direction);
    line += ",DBS:";
    // A non-zero transferSize takes the place of the byte length and is marked as blocks: 8 gives
    // "DBS:(Blocks)8", while 0 with a dataLength of 512 gives "DBS:512".
    if (request.transferSize != 0) {
        line += "(Blocks)" + Common::NumberToString<unsigned int>(request.transferSize);
    } else {
        line += Common::NumberToString<unsigned int>(request.dataLength);
    }
    WriteLine(MASK_BMIC, line);
}

void TraceBMICOutcome(bool result, const TransportRequest& request) {
    if (!LogOn()) {
        return;
    }
    std::string line = "BMIC(" + Common::ByteToHexString(request.opcode) + ")";
    // One operand has to be a std::string, since two character pointers cannot be added.
    line += std::string(" Status:") + Result(result);
    WriteLine(MASK_BMIC, line);
}

void TraceSCSIRequest(const TransportRequest& request) {
    if (!LogOn()) {
        return;
    }
    WriteLine(MASK_SCSI, "SCSI(" + TraceCDB(request.cdb, request.cdbLength) + ")");
}

void TraceSCSIOutcome(bool result, const TransportRequest& request) {
    if (!LogOn()) {
        return;
    }
    std::string line = "SCSI(" + TraceCDB(request.cdb, request.cdbLength) + ")";
    line += std::string(" Status:") + Result(result);
    line += ",bStatus:" + Common::FormatByteDecimal(request.scsiStatus);
    line += ",LLCode:0x" + Common::DwordToHexString(request.lowLevelStatus);
    WriteLine(MASK_SCSI, line);
}

void TraceSCSIPTRequest(DWORD direction, const BYTE* cdb, BYTE cdbLength, DWORD dataLength,
                        DWORD senseLength) {
    if (!LogOn()) {
        return;
    }
    std::string line = "SCSIPT(" + TraceCDB(cdb, cdbLength) + ")";
    line += " Dir:" + TraceDirectionName(direction);
    line += ",DBS:" + Common::NumberToString<unsigned int>(dataLength);
    line += ",SBS:" + Common::NumberToString<unsigned int>(senseLength);
    WriteLine(MASK_SCSI, line);
}

void TraceSCSIPTOutcome(bool result, const BYTE* cdb, BYTE cdbLength, DWORD dataLength,
                        DWORD errorCode) {
    if (!LogOn()) {
        return;
    }
    std::string line = "SCSIPT(" + TraceCDB(cdb, cdbLength) + ")";
    line += std::string(" Status:") + Result(result);
    if (!result) {
        line += ",LLCode:0x" + Common::DwordToHexString(errorCode);
    }
    line += ",DBS:" + Common::NumberToString<unsigned int>(dataLength);
    WriteLine(MASK_SCSI, line);
}

void TraceCSMIPTRequest(BYTE port, const BYTE* sasAddress8, DWORD direction, const BYTE* cdb,
                        BYTE cdbLength, DWORD dataLength, DWORD senseLength) {
    if (!LogOn()) {
        return;
    }
    std::string line = "CSMIPT(" + TraceCDB(cdb, cdbLength) + ") Address:";
    // Eight bytes are read at sasAddress8 with no length to check, giving 16 hex digits after the
    // port.
    line += Common::ByteToHexString(port) + "," + Common::BytesToHexString(sasAddress8, 8, "");
    line += ",Dir:" + TraceDirectionName(direction);
    line += ",DBS:" + Common::NumberToString<unsigned int>(dataLength);
    line += ",SBS:" + Common::NumberToString<unsigned int>(senseLength);
    WriteLine(MASK_CSMI, line);
}

void TraceCSMIPTOutcome(bool result, const BYTE* cdb, BYTE cdbLength, DWORD dataLength,
                        BYTE scsiStatus, DWORD status) {
    if (!LogOn()) {
        return;
    }
    std::string line = "CSMIPT(" + TraceCDB(cdb, cdbLength) + ")";
    line += std::string(",Status:") + Result(result);
    line += ",DBS:" + Common::NumberToString<unsigned int>(dataLength);
    line += ",bStatus:" + Common::FormatByteDecimal(scsiStatus);
    // Unlike in the SCSIPT outcome, the code is written on success too.
    line += ",LLCode:" + Common::DwordToHexString(status);
    WriteLine(MASK_CSMI, line);
}

} // namespace SysMod
} // namespace Interface
