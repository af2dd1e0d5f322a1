#include "sysmod/command_trace.h"

#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Interface::SysMod;
using TestSupport::LoggedLine;
using TestSupport::TraceLogCapture;

namespace {

// Expected lines show these six bytes as unbroken hex, 120000006000. Byte 4 is the allocation
// length: 0x60 is 96, the data length Inquiry() sets.
const Platform::BYTE INQUIRY[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
const Platform::BYTE SAS_ADDRESS[8] = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0xAB, 0xCD};

// transferSize is left alone here, so the traced size is the byte count, DBS:1024.
TransportRequest ControllerSense() {
    TransportRequest request;
    request.direction = DIRECTION_IN;
    request.opcode = 0x11;
    request.parameter = 0;
    request.dataLength = 1024;
    return request;
}

TransportRequest Inquiry() {
    TransportRequest request;
    request.direction = DIRECTION_IN;
    // The array has static storage, so the request can still refer to it after this function
    // returns.
    request.cdb = INQUIRY;
    request.cdbLength = sizeof(INQUIRY);
    request.dataLength = 96;
    return request;
}

struct TraceCase {
    const char* name;
    // Held as a closure because the table is built before the test body runs; the trace call has
    // to wait until a capture exists.
    std::function<void()> write;
    LoggedLine expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TraceCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandTraceLines : public ::testing::TestWithParam<TraceCase> {};

TEST_P(CommandTraceLines, WritesExactLineAtItsMask) {
    // The capture has to be in place before write() runs, or the line would be missed.
    TraceLogCapture capture;
    GetParam().write();
    std::vector<LoggedLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], GetParam().expected);
}

// The closing lambda makes each case name part of the test name, so names must be unique and free
// of spaces and punctuation. The two pass-through outcomes are both given 0x15, but only the
// failed line shows it as LLCode.
INSTANTIATE_TEST_SUITE_P(
    AllLines, CommandTraceLines,
    ::testing::Values(
        TraceCase{"ControllerRequest",
                  [] { TraceBMICRequest(ControllerSense()); },
                  {0x10, "BMIC(11,00000000) Dir:In,DBS:1024"}},
        TraceCase{"ControllerRequestWithOverride",
                  [] {
                      TransportRequest request = ControllerSense();
                      // A transfer size of 2 replaces the byte count, giving DBS:(Blocks)2 even
                      // though dataLength is still 1024.
                      request.transferSize = 2;
                      request.parameter = 0x0102A0FF;
                      TraceBMICRequest(request);
                  },
                  {0x10, "BMIC(11,0102A0FF) Dir:In,DBS:(Blocks)2"}},
        TraceCase{"ControllerRequestDirectionThree",
                  [] {
                      TransportRequest request = ControllerSense();
                      // This direction has no text of its own, so the line keeps an empty field,
                      // "Dir:,".
                      request.direction = DIRECTION_NONE_SCAN;
                      TraceBMICRequest(request);
                  },
                  {0x10, "BMIC(11,00000000) Dir:,DBS:1024"}},
        TraceCase{"ControllerRequestBothWays",
                  [] {
                      TransportRequest request = ControllerSense();
                      request.direction = DIRECTION_BOTH;
                      request.opcode = 0xA5;
                      TraceBMICRequest(request);
                  },
                  {0x10, "BMIC(A5,00000000) Dir:InOut,DBS:1024"}},
        TraceCase{"ControllerOutcome",
                  [] { TraceBMICOutcome(false, ControllerSense()); },
                  {0x10, "BMIC(11) Status:Failed"}},
        TraceCase{"ScsiRequest", [] { TraceSCSIRequest(Inquiry()); }, {0x20, "SCSI(120000006000)"}},
        TraceCase{"ScsiOutcomeGood",
                  [] { TraceSCSIOutcome(true, Inquiry()); },
                  {0x20, "SCSI(120000006000) Status:OK,bStatus:0,LLCode:0x00000000"}},
        TraceCase{"ScsiOutcomeFailed",
                  [] {
                      TransportRequest request = Inquiry();
                      request.scsiStatus = 2;
                      // The low-level status is padded to eight hex digits, 0x0000001F, while the
                      // SCSI status prints as a bare 2.
                      request.lowLevelStatus = 0x1F;
                      TraceSCSIOutcome(false, request);
                  },
                  {0x20, "SCSI(120000006000) Status:Failed,bStatus:2,LLCode:0x0000001F"}},
        TraceCase{"PassThroughRequest",
                  [] { TraceSCSIPTRequest(DIRECTION_OUT, INQUIRY, 6, 512, 32); },
                  {0x20, "SCSIPT(120000006000) Dir:Out,DBS:512,SBS:32"}},
        TraceCase{"PassThroughOutcomeOk",
                  [] { TraceSCSIPTOutcome(true, INQUIRY, 6, 8, 0x15); },
                  {0x20, "SCSIPT(120000006000) Status:OK,DBS:8"}},
        TraceCase{"PassThroughOutcomeFailed",
                  [] { TraceSCSIPTOutcome(false, INQUIRY, 6, 8, 0x15); },
                  {0x20, "SCSIPT(120000006000) Status:Failed,LLCode:0x00000015,DBS:8"}},
        TraceCase{"CsmiRequest",
                  [] { TraceCSMIPTRequest(3, SAS_ADDRESS, DIRECTION_NONE, INQUIRY, 6, 0, 32); },
                  {0x40, "CSMIPT(120000006000) Address:03,5000C5001234ABCD,Dir:None,DBS:0,SBS:32"}},
        TraceCase{"CsmiOutcome",
                  [] { TraceCSMIPTOutcome(false, INQUIRY, 6, 36, 2, 0x20000001); },
                  {0x40, "CSMIPT(120000006000),Status:Failed,DBS:36,bStatus:2,LLCode:20000001"}}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

} // namespace
