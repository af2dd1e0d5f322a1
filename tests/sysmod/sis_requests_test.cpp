// The SIS adapter's "SISAPI" requests against the simulated adapter: the
// request-block pass-through byte for byte, the adapter control, the virtual
// enclosure-processor probe, and the SIS route of the router (direct and
// wrapped in controller commands, SMP included).
#include "sysmod/sis_requests.h"

#include "platform/devices/devio.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/machine.h"
#include "platform/sim/adapters/sas_expander.h"
#include "sysmod/passthrough.h"
#include "sysmod/scsi_status.h"
#include "sysmod/senders.h"
#include "tests/sysmod/sender_test_support.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Interface::SysMod;
using namespace SenderTests;
using Platform::BYTE;
using Platform::DWORD;
using Platform::Sim::RequestKind;
using TestSupport::TraceLogCapture;

namespace {

// The one adapter of this fixture. The controller and the disk sit directly on it at targets 0 and
// 1, so these two addresses differ only in the target number.
const char SIS_PATH[] = "\\\\.\\Scsi5:";
const char CONTROLLER_ADDRESS[] = "SCSI:0:0:0";
const char DISK_ADDRESS[] = "SCSI:0:1:0";
// A device behind the adapter's own controller (LUN byte 3 not 0).
const Platform::Sim::LunAddress BEHIND_LUN = {0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00};
// The text form of BEHIND_LUN: byte 3, the 41, is the fourth pair of digits. Both must change
// together.
const char BEHIND_ADDRESS[] = "CISS:0000004100000000";
const Platform::Sim::SasAddress EXPANDER_SAS = {0x50, 0x01, 0x43, 0x80, 0x00, 0x00, 0x00, 0x7F};

// The allocation length is 0x60, or 96 bytes, more than the 36 bytes the simulated disk returns.
// This lets a test tell the bytes transferred from the bytes asked for.
const BYTE INQUIRY[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
const BYTE TEST_UNIT_READY[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

class SisRequests : public ::testing::Test {
protected:
    // Builds two levels: the controller and a disk on the adapter, and a further device and an
    // expander known only to the controller. Requests for the second level have to be carried
    // inside controller commands. The machine is installed last, once the layout is complete.
    void SetUp() override {
        using namespace Platform::Sim;
        machine = std::make_shared<Machine>();
        sis = machine->AddAdapter(DriverKind::Sis, SIS_PATH);
        controller = std::make_shared<ArrayController>();
        sis->AddScsiTarget(0, 0, 0, controller);
        disk = std::make_shared<ScsiDevice>(ScsiIdentity{0x00, "VENDOR", "SIS DISK", "1.00"});
        sis->AddScsiTarget(0, 1, 0, disk);
        behind = std::make_shared<ScsiDevice>(ScsiIdentity{0x0D, "VENDOR", "BEHIND", "2.00"});
        controller->AddLunTarget(BEHIND_LUN, behind);
        expander = std::make_shared<SasExpander>(EXPANDER_SAS, 12);
        controller->AddExpander(expander);
        InstallMachine(machine);
    }

    // The installed machine is shared state, so it is taken out after each test, whether or not
    // the test passed.
    void TearDown() override { Platform::Sim::UninstallMachine(); }

    std::vector<LoggedRequest> Requests() const { return ControlRequests(*machine); }

    // The request block pass-through on an opened adapter node.
    struct Outcome {
        // The starting values are ones no test expects, so a status of 0 checked later proves that
        // the call wrote it, also when the call failed.
        bool result = false;
        DWORD lowLevelStatus = 0xDEAD;
        DWORD transferred = 0xDEAD;
        DWORD senseLength = 0xDEAD;
        BYTE scsiStatus = 0xAA;
        BYTE srbStatus = 0xAA;
    };
    // Opens the adapter, sends one request block and closes the node again, so each call stands
    // alone. Bus and LUN are fixed at 0 and only the target varies. All results come back in the
    // Outcome; passing a null sense with length 0 selects the layout without a sense area.
    Outcome SendSrb(BYTE target, const BYTE* cdb, BYTE cdbLength, void* data, DWORD dataLength,
                    DWORD direction, BYTE* sense, DWORD senseLength) {
        Outcome outcome;
        NodeHandle node = OpenNodePath(SIS_PATH, false);
        outcome.result = SendSISSRBPassThrough(outcome.lowLevelStatus, node, 0, target, 0,
                                               cdbLength, cdb, outcome.transferred, data,
                                               dataLength, direction, outcome.senseLength, sense,
                                               senseLength, outcome.scsiStatus, outcome.srbStatus);
        CloseNode(node);
        return outcome;
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> sis;
    std::shared_ptr<Platform::Sim::ArrayController> controller;
    std::shared_ptr<Platform::Sim::ScsiDevice> disk, behind;
    std::shared_ptr<Platform::Sim::SasExpander> expander;
};

// The header, the request block at 28, the sense area at 116 and the data
// area at the next multiple of 8.
Bytes SrbRequest(std::size_t size, uint8_t target, const BYTE* cdb, uint8_t cdbLength,
                 uint8_t senseLength, uint32_t flags, uint32_t transferLength) {
    // The header's Length counts what follows the 28-byte header: a 664-byte request states 636.
    Bytes expected =
        MiniportRequest(size, "SISAPI", 180, 0x42264, static_cast<uint32_t>(size - 28));
    // The block starts at 28 and is 88 bytes long, which is why the sense area begins at 116.
    Put16(expected, 28, 88); // block length
    expected[34] = target;
    expected[38] = cdbLength;
    expected[39] = senseLength;
    Put32(expected, 40, flags);
    Put32(expected, 44, transferLength);
    Put32(expected, 48, 60); // time-out
    // The CDB is at offset 100, 72 bytes into the block. Bytes beyond cdbLength stay zero, and so
    // do the sense and data areas until a caller fills them.
    PutBytes(expected, 100, cdb, cdbLength);
    return expected;
}

TEST_F(SisRequests, RequestBlockLayoutWithAndWithoutSense) {
    BYTE data[512];
    BYTE sense[32];
    // With 32 sense bytes the area ends at 148, so data starts at 152 and 512 bytes of it make
    // 664. Without sense, 116 is rounded up to 120 and the total is 632.
    Outcome withSense = SendSrb(1, INQUIRY, 6, data, sizeof(data), DIRECTION_IN, sense, 32);
    EXPECT_TRUE(withSense.result);
    EXPECT_EQ(withSense.lowLevelStatus, 0u);
    EXPECT_EQ(withSense.scsiStatus, 0);
    EXPECT_NE(withSense.srbStatus, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 8), "SIS DISK");
    // The count is what the device returned, not the 512 bytes offered nor the 96 the CDB allows.
    EXPECT_EQ(withSense.transferred, 36u); // the standard INQUIRY data

    Outcome without = SendSrb(1, INQUIRY, 6, data, sizeof(data), DIRECTION_IN, nullptr, 0);
    EXPECT_TRUE(without.result);

    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].ioControlCode, 0x4D008u);
    // Sense area 116 to 147, data at 152: 664 bytes, Length 636.
    EXPECT_EQ(requests[0].request, SrbRequest(664, 1, INQUIRY, 6, 32, 0x40, 512));
    // No sense: data at 120 (116 rounded up), no automatic sense.
    EXPECT_EQ(requests[1].request, SrbRequest(632, 1, INQUIRY, 6, 0, 0x60, 512));
    EXPECT_EQ(requests[1].target, "SCSI:0:1:0");
}

TEST_F(SisRequests, DataOutAndNoDataDirections) {
    BYTE payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bytes 6 to 8 of this WRITE BUFFER command hold the parameter length, 8, matching the
    // payload.
    const BYTE writeBuffer[10] = {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 8, 0};
    SendSrb(1, writeBuffer, 10, payload, sizeof(payload), DIRECTION_OUT, nullptr, 0);
    // A no-data command with direction 3 needs a buffer; direction 5 does not.
    Outcome scan = SendSrb(1, TEST_UNIT_READY, 6, nullptr, 0, DIRECTION_NONE_SCAN, nullptr, 0);
    EXPECT_FALSE(scan.result);
    EXPECT_EQ(scan.lowLevelStatus, LOW_LEVEL_STATUS_REQUEST_REFUSED);
    Outcome none = SendSrb(1, TEST_UNIT_READY, 6, nullptr, 0, DIRECTION_NONE, nullptr, 0);
    EXPECT_TRUE(none.result);
    // A CDB longer than 16 bytes is refused.
    BYTE longCdb[17] = {0};
    Outcome tooLong = SendSrb(1, longCdb, 17, nullptr, 0, DIRECTION_NONE, nullptr, 0);
    EXPECT_FALSE(tooLong.result);
    EXPECT_EQ(tooLong.lowLevelStatus, LOW_LEVEL_STATUS_REQUEST_REFUSED);

    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    // 0xA0 combines data-out (0x80) with no automatic sense (0x20). The eight payload bytes at 120
    // bring the size to 128.
    Bytes out = SrbRequest(128, 1, writeBuffer, 10, 0, 0xA0, 8);
    PutBytes(out, 120, payload, 8);
    EXPECT_EQ(requests[0].request, out);
    // Without sense or data the request still runs to the rounded data offset, 120 bytes.
    EXPECT_EQ(requests[1].request, SrbRequest(120, 1, TEST_UNIT_READY, 6, 0, 0x20, 0));
}

// Both ways: data in and data out, the caller's data at D (120 without sense).
TEST_F(SisRequests, BothWaysRequestCarriesTheDataOut) {
    const BYTE payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BYTE data[8];
    // The caller's buffer serves both directions and may be overwritten on return, so the expected
    // request is built from the separate payload.
    std::memcpy(data, payload, sizeof(data));
    const BYTE writeBuffer[10] = {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 8, 0};
    SendSrb(1, writeBuffer, 10, data, sizeof(data), DIRECTION_BOTH, nullptr, 0);
    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    // 0xE0 is data-in (0x40), data-out (0x80) and no automatic sense (0x20) together.
    Bytes expected = SrbRequest(128, 1, writeBuffer, 10, 0, 0xE0, 8);
    PutBytes(expected, 120, payload, 8);
    EXPECT_EQ(requests[0].request, expected);
}

TEST_F(SisRequests, CheckConditionDeliversSense) {
    // The answer is scripted before sending: fixed-format sense with key 5 and additional code
    // 0x24, which ends up in sense byte 12.
    disk->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 0});
    BYTE data[96];
    BYTE sense[32];
    // The filler shows how far the copy went: the device returns 18 bytes, indexes 0 to 17, so
    // index 18 must still be EE.
    std::memset(sense, 0xEE, sizeof(sense));
    Outcome outcome = SendSrb(1, INQUIRY, 6, data, sizeof(data), DIRECTION_IN, sense, 32);
    EXPECT_TRUE(outcome.result); // the adapter carried it out
    EXPECT_EQ(outcome.lowLevelStatus, 0u);
    EXPECT_EQ(outcome.scsiStatus, 2);
    EXPECT_EQ(outcome.senseLength, 18u);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[12], 0x24);
    EXPECT_EQ(sense[18], 0xEE); // only the sense returned
}

// A request the adapter took but did not carry out, or a failed call, is a
// failure with a low-level status, through the router as well.
TEST_F(SisRequests, FailedRequestBlockIsNeverASuccess) {
    // The call itself succeeds here and the refusal appears only in the header's return code. The
    // sender must check that code as well, and set both status bytes to 0 instead of leaving their
    // starting 0xAA.
    sis->SetReturnCode(RequestKind::SisSrbPassThrough, 3);
    Outcome refused = SendSrb(1, TEST_UNIT_READY, 6, nullptr, 0, DIRECTION_NONE, nullptr, 0);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.srbStatus, 0);
    EXPECT_EQ(refused.scsiStatus, 0);
    EXPECT_EQ(refused.lowLevelStatus, LOW_LEVEL_STATUS_DRIVER_REFUSED);

    struct Fault {
        // True stands for a completed call with a return code other than 0, false for a call that
        // fails with a system error. Each kind has its own low-level status.
        bool returnCode;
        DWORD expected;
    };
    for (const Fault& fault :
         {Fault{true, LOW_LEVEL_STATUS_DRIVER_REFUSED}, Fault{false, Platform::ERROR_IO_DEVICE}}) {
        SCOPED_TRACE(fault.expected);
        BYTE data[16] = {0};
        TransportRequest scsi;
        scsi.direction = DIRECTION_IN;
        scsi.cdb = INQUIRY;
        scsi.cdbLength = 6;
        scsi.data = data;
        scsi.dataLength = sizeof(data);
        TransportRequest bmic;
        bmic.direction = DIRECTION_IN;
        bmic.opcode = 0x11;
        bmic.data = data;
        bmic.dataLength = sizeof(data);
        // The fault is set once for each of the two sends that follow.
        for (int i = 0; i < 2; ++i) {
            if (fault.returnCode) {
                sis->SetReturnCode(RequestKind::SisSrbPassThrough, 3);
            } else {
                sis->FailRequests(RequestKind::SisSrbPassThrough, Platform::ERROR_IO_DEVICE);
            }
        }
        // The SCSI command goes to the disk and the controller command to the controller, yet both
        // travel as request blocks on this adapter and meet the same fault.
        EXPECT_FALSE(SendSCSIRequest(Node(SIS_PATH, "2", DISK_ADDRESS), scsi));
        EXPECT_FALSE(SendBMICRequest(Node(SIS_PATH, "2", CONTROLLER_ADDRESS), bmic));
        for (const TransportRequest* request : {&scsi, &bmic}) {
            EXPECT_EQ(request->lowLevelStatus, fault.expected);
            EXPECT_EQ(request->scsiStatus, 0);
            // The command layer records a low-level failure, not a success.
            SCSIStatus status;
            // The outcome is reset first, so the value read afterwards comes from the low-level
            // failure alone.
            status.ResetOutcome();
            status.SetLowLevelFailure(request->lowLevelStatus);
            EXPECT_STRNE(status.GetStatusValue(), "ATTR_VALUE_STATUS_SUCCESS");
        }
    }
}

TEST_F(SisRequests, AdapterControlLayoutAndReturnCode) {
    EXPECT_TRUE(SendSISAPIControlRequest(Node(SIS_PATH, "2", CONTROLLER_ADDRESS), 0x07));
    EXPECT_EQ(sis->SisControlCodes(), std::vector<uint8_t>{0x07});
    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The header's Length covers just two bytes after the header, while the request is 118 bytes
    // long. The 88 written at 30 equals the bytes from there to the end.
    Bytes expected = MiniportRequest(118, "SISAPI", 180, 0x4203F, 2);
    expected[28] = 0x07;
    Put16(expected, 30, 88);
    expected[32] = 2;
    Put32(expected, 46, 30);
    // Checked before the eight bytes at 54 are read from the request, as a shorter one would be
    // read past its end.
    ASSERT_EQ(requests[0].request.size(), 118u);
    // 54: the address of the request itself (the adapter checks it).
    PutBytes(expected, 54, &requests[0].request[54], 8);
    // The address changes from run to run, so it is copied from the request into the expected
    // bytes. This check makes sure that it was filled in at all.
    EXPECT_NE(Hex(&expected[54], 8), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(requests[0].request, expected);

    // Three failures give the same false: a return code from the driver, a failed call, and a path
    // that does not open. The function hands back no status to tell them apart.
    sis->SetReturnCode(RequestKind::SisControl, 3);
    EXPECT_FALSE(SendSISAPIControlRequest(Node(SIS_PATH, "2", CONTROLLER_ADDRESS), 0x07));
    sis->FailRequests(RequestKind::SisControl, Platform::ERROR_IO_DEVICE);
    EXPECT_FALSE(SendSISAPIControlRequest(Node(SIS_PATH, "2", CONTROLLER_ADDRESS), 0x07));
    EXPECT_FALSE(SendSISAPIControlRequest(Node("\\\\.\\Scsi9:", "2", CONTROLLER_ADDRESS), 0x07));
}

// --- The virtual enclosure-processor probe ----------------------------------

struct ProbeCase {
    const char* name;
    bool present;
    bool secondPage;
    // Makes the first information query fail. The probe must then skip the remaining information
    // queries but still look for the enclosure processor.
    bool firstQueryFails;
    // The request kinds in the order they must be sent, so a missing, extra or reordered query
    // fails the case.
    std::vector<RequestKind> kinds;
};

// Information queries come first, then the queries for the enclosure processor itself. A second
// information page adds one query. When the device is absent, the first enclosure query settles it
// and the second is not sent, so four requests become three.
TEST_F(SisRequests, ProbeSetsTheAddressOnlyWhenPresent) {
    const std::vector<RequestKind> all = {RequestKind::SisQuery, RequestKind::SisQuery,
                                          RequestKind::SisSepQuery, RequestKind::SisSepQuery};
    const ProbeCase cases[] = {
        {"present", true, false, false, all},
        {"present, second page",
         true,
         true,
         false,
         {RequestKind::SisQuery, RequestKind::SisQuery, RequestKind::SisQuery,
          RequestKind::SisSepQuery, RequestKind::SisSepQuery}},
        {"present, first query fails",
         true,
         false,
         true,
         {RequestKind::SisQuery, RequestKind::SisSepQuery, RequestKind::SisSepQuery}},
        {"absent",
         false,
         false,
         false,
         {RequestKind::SisQuery, RequestKind::SisQuery, RequestKind::SisSepQuery}},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the faults are cleared for each case; otherwise requests or a fault from the
        // case before would change the sequence seen here.
        machine->ClearRequestLog();
        sis->ClearFaults();
        sis->sis.sepPresent = c.present;
        sis->sis.secondInfoPage = c.secondPage;
        sis->sis.sepBus = 1;
        // A target above 255 does not fit in one byte, so the expected "SCSI:1:260:0" proves that
        // the whole number is read.
        sis->sis.sepTarget = 260;
        sis->sis.sepLun = 0;
        if (c.firstQueryFails) {
            sis->FailRequests(RequestKind::SisQuery, Platform::ERROR_IO_DEVICE);
        }
        NodeAddressFields fields;
        fields[NODE_FIELD_DEVICE_PATH] = SIS_PATH;
        // Both addresses start with recognizable text, so a probe that finds nothing must be seen
        // to leave them alone. On success both are set to the same address, so the device becomes
        // its own parent.
        fields[NODE_FIELD_PROTOCOL_ADDRESS] = "before";
        fields[NODE_FIELD_PARENT_PROTOCOL_ADDRESS] = "parent before";
        EXPECT_EQ(ProbeSISVirtualSEPAddress(fields), c.present);
        EXPECT_EQ(fields[NODE_FIELD_PROTOCOL_ADDRESS], c.present ? "SCSI:1:260:0" : "before");
        EXPECT_EQ(fields[NODE_FIELD_PARENT_PROTOCOL_ADDRESS],
                  c.present ? "SCSI:1:260:0" : "parent before");
        std::vector<LoggedRequest> requests = Requests();
        std::vector<RequestKind> kinds;
        for (const LoggedRequest& request : requests) {
            kinds.push_back(request.kind);
        }
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST_F(SisRequests, ProbeQueryLayouts) {
    sis->sis.secondInfoPage = true;
    NodeAddressFields fields;
    fields[NODE_FIELD_DEVICE_PATH] = SIS_PATH;
    ASSERT_TRUE(ProbeSISVirtualSEPAddress(fields));
    std::vector<LoggedRequest> requests = Requests();
    // Three information queries, because the second page is enabled, and two enclosure queries;
    // the indexes used below depend on this order.
    ASSERT_EQ(requests.size(), 5u);

    // Four bytes follow the header here, but Length counts only one of them.
    Bytes query = MiniportRequest(32, "SISAPI", 180, 0x4203B, 1);
    query[28] = 1;
    EXPECT_EQ(requests[0].request, query);
    // The 28-byte header and a 512-byte page make 540 bytes. Byte 28 is 0 for the first page and 2
    // for the second.
    EXPECT_EQ(requests[1].request, MiniportRequest(540, "SISAPI", 180, 0x42033, 512));
    Bytes second = MiniportRequest(540, "SISAPI", 180, 0x42033, 512);
    second[28] = 2;
    EXPECT_EQ(requests[2].request, second);
    for (int i = 0; i < 2; ++i) {
        Bytes sep = MiniportRequest(64, "SISAPI", 180, 0x42260, 512);
        Put32(sep, 28, 1);
        // The two enclosure queries differ only in this number: 703 is stored as BF 02 and 706 as
        // C2 02.
        Put16(sep, 32, i == 0 ? 703 : 706);
        sep[34] = 4;
        Put32(sep, 36, 0x02000004);
        EXPECT_EQ(requests[3 + i].request, sep) << i; // only 64 bytes are sent
    }
    // Nothing is sent to an adapter that does not open.
    machine->ClearRequestLog();
    // The same fields are used again with another path; the addresses set by the successful probe
    // do not make this one succeed.
    fields[NODE_FIELD_DEVICE_PATH] = "\\\\.\\Scsi9:";
    EXPECT_FALSE(ProbeSISVirtualSEPAddress(fields));
    EXPECT_TRUE(Requests().empty());
}

// --- The SIS route of the router ----------------------------------------------

TEST_F(SisRequests, RouteDirectToOwnOrParentAddress) {
    struct Case {
        const char* address;
        const char* parent;
        const char* target;
    };
    // Own "SCSI:" address; a LUN address naming the parent's bus (byte 7) and
    // target (byte 6) with byte 3 = 0 goes to the parent's address.
    const Case cases[] = {
        {DISK_ADDRESS, CONTROLLER_ADDRESS, "SCSI:0:1:0"},
        {"CISS:0000000000000100", DISK_ADDRESS, "SCSI:0:1:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        machine->ClearRequestLog();
        BYTE data[36] = {0};
        TransportRequest request;
        request.direction = DIRECTION_IN;
        request.cdb = INQUIRY;
        request.cdbLength = 6;
        request.data = data;
        request.dataLength = sizeof(data);
        // In the second case byte 6 of the LUN is 01 and byte 7 is 00, which is target 1 on bus 0,
        // the same as the parent "SCSI:0:1:0". The command therefore goes straight to that
        // address.
        EXPECT_TRUE(SendSCSIRequest(Node(SIS_PATH, "2", c.address, c.parent), request));
        EXPECT_EQ(request.lowLevelStatus, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 8), "SIS DISK");
        std::vector<LoggedRequest> requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        // The kind, together with the unchanged CDB checked below, shows that the command was not
        // wrapped in a controller command.
        EXPECT_EQ(requests[0].kind, RequestKind::SisSrbPassThrough);
        EXPECT_EQ(requests[0].target, c.target);
        EXPECT_EQ(Hex(requests[0].cdb), Hex(Bytes(INQUIRY, INQUIRY + 6)));
    }
}

TEST_F(SisRequests, RouteWrapsCommandsForDevicesBehindTheController) {
    // Created before the send so that the dump of the buffer before the call and the lines after
    // it are both captured.
    TraceLogCapture capture;
    BYTE data[36] = {0};
    BYTE sense[32] = {0};
    TransportRequest request;
    request.direction = DIRECTION_IN;
    request.cdb = INQUIRY;
    request.cdbLength = 6;
    request.data = data;
    request.dataLength = sizeof(data);
    request.sense = sense;
    request.senseLength = sizeof(sense);
    // Byte 3 of the LUN is 0x41, so the adapter cannot reach the device directly. The command is
    // wrapped and sent to the parent, and the device's answer is unpacked into the caller's own
    // buffers.
    EXPECT_TRUE(SendSCSIRequest(Node(SIS_PATH, "2", BEHIND_ADDRESS, CONTROLLER_ADDRESS), request));
    EXPECT_EQ(request.lowLevelStatus, 0u);
    EXPECT_EQ(request.scsiStatus, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 6), "BEHIND");

    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "SCSI:0:0:0");
    // 0x27, parameter 24, opcode 0x68, transfer length 36 + 372 = 408.
    EXPECT_EQ(Hex(requests[0].cdb), "27 00 00 00 00 18 68 01 98 00 00 00 00 00 00 00");
    ASSERT_EQ(requests[0].dataOut.size(), 408u);
    // Length is 380, the total less the 28-byte header. The LUN is at 40, the CDB length at 48,
    // the CDB at 52, the flags at 68 and the data length at 96. For this read the data area is
    // sent as zeros.
    Bytes wrapped(408, 0);
    Put32(wrapped, 0, 28);
    Put32(wrapped, 12, 60);
    Put32(wrapped, 16, 24);
    Put32(wrapped, 24, 380);
    PutBytes(wrapped, 40, BEHIND_LUN.data(), 8);
    wrapped[48] = 6;
    PutBytes(wrapped, 52, INQUIRY, 6);
    Put32(wrapped, 68, 1); // read
    Put32(wrapped, 96, 36);
    EXPECT_EQ(requests[0].dataOut, wrapped);
    ASSERT_EQ(controller->ReceivedWrappedRequests().size(), 1u);

    std::vector<std::string> dump = capture.Texts(0x2000);
    // Guards the indexing below: without enough lines, building the range for the comparison would
    // run past the end of the dump.
    ASSERT_GE(dump.size(), 40u);
    const std::vector<std::string> before = {
        "BMIC 0x68 Payload (before ioctl). Total Length: 408",
        "CSMI Header. Length: 28",
        "   HeaderLength: 0x0000001C (28)",
        "   Signature   : ",
        "   Timeout     : 0x0000003C (60)",
        "   ReturnCode  : 0x00000000 (0)",
        "   Length      : 0x0000017C (380)",
        "CSMI SSP Passthrough Parameters. Length: 72",
        "   LUN Address : 00 00 00 41 00 00 00 00",
        "   CDB Length  : 0x06 (6)",
        "   CDB         : 12 00 00 00 60 00",
        "   Data Length : 0x00000024 (36)",
        "   Data Buffer:",
    };
    EXPECT_EQ(std::vector<std::string>(dump.begin(), dump.begin() + before.size()), before);
    auto at = [&dump](const std::string& text) {
        // Gives the index of the first line equal to the text, or the number of lines when there
        // is none; the ASSERT below relies on that.
        return std::find(dump.begin(), dump.end(), text) - dump.begin();
    };
    std::size_t srb = at("SrbStatus: 0x01");
    ASSERT_LT(srb, dump.size()) << "the request-block status line";
    // The request-block status is logged between the two dumps, directly before the one taken
    // after the call.
    EXPECT_EQ(dump[srb + 1], "BMIC 0x68 Payload (after ioctl). Total Length: 408");
    // The search finds the first match, so this shows that the dump made before the call already
    // includes the status area.
    EXPECT_LT(static_cast<std::size_t>(at("CSMI SSP Passthrough Status. Length: 268")), srb);
    // Only the first 17 characters are compared; the length that follows them is left open.
    EXPECT_EQ(dump.back().substr(0, 17), "   Sense Length: ");
}

// The wrapped request's flags by direction, and the caller's data at 368 only
// for directions 2 and 4.
TEST_F(SisRequests, WrappedFlagsByDirection) {
    // The direction is carried by the flags inside the wrapped request. The outer controller block
    // is the same in all five cases.
    struct Case {
        DWORD direction;
        uint32_t flags;
        bool sendsData;
    };
    const Case cases[] = {{DIRECTION_IN, 1, false},
                          {DIRECTION_OUT, 2, true},
                          {DIRECTION_BOTH, 3, true},
                          {DIRECTION_NONE, 4, false},
                          {DIRECTION_NONE_SCAN, 0, false}};
    const BYTE payload[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        machine->ClearRequestLog();
        BYTE data[4];
        // Refilled each round, because a direction that reads may overwrite the buffer.
        std::memcpy(data, payload, sizeof(data));
        TransportRequest request;
        request.direction = c.direction;
        request.cdb = TEST_UNIT_READY;
        request.cdbLength = 6;
        request.data = data;
        request.dataLength = sizeof(data);
        // The result is not checked: the subject is the request that leaves, whatever the device
        // answers.
        SendSCSIRequest(Node(SIS_PATH, "2", BEHIND_ADDRESS, CONTROLLER_ADDRESS), request);
        std::vector<LoggedRequest> requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        // Byte 0 is 27 even for a read, because the wrapped buffer itself has to be sent to the
        // controller. The length is 4 + 372 = 376, or 01 78.
        EXPECT_EQ(Hex(requests[0].cdb), "27 00 00 00 00 18 68 01 78 00 00 00 00 00 00 00");
        const Bytes& wrapped = requests[0].dataOut;
        ASSERT_EQ(wrapped.size(), 376u);
        Bytes flags(4, 0);
        Put32(flags, 0, c.flags);
        EXPECT_EQ(Bytes(wrapped.begin() + 68, wrapped.begin() + 72), flags);
        Bytes length(4, 0);
        Put32(length, 0, 4);
        // The data length is stated for every direction, including those that transfer nothing.
        EXPECT_EQ(Bytes(wrapped.begin() + 96, wrapped.begin() + 100), length);
        // Four zeros are expected where nothing is to be sent: the caller's bytes must not leave
        // in a read or a no-data command.
        EXPECT_EQ(Bytes(wrapped.begin() + 368, wrapped.begin() + 372),
                  c.sendsData ? Bytes(payload, payload + 4) : Bytes(4, 0));
    }
}

// The device's CHECK CONDITION comes back through the wrapping with its sense.
TEST_F(SisRequests, WrappedCheckConditionReachesTheCaller) {
    // Scripted on the device behind the controller, so the sense has to come back through both the
    // wrapped answer and the request block.
    behind->ScriptCheckCondition(
        Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x2C, 0});
    BYTE payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const BYTE writeBuffer[10] = {0x3B, 0x0E, 0, 0, 0, 0, 0, 0, 8, 0};
    BYTE sense[32] = {0};
    TransportRequest request;
    request.direction = DIRECTION_OUT;
    request.cdb = writeBuffer;
    request.cdbLength = 10;
    request.data = payload;
    request.dataLength = sizeof(payload);
    request.sense = sense;
    request.senseLength = sizeof(sense);
    SendSCSIRequest(Node(SIS_PATH, "2", BEHIND_ADDRESS, CONTROLLER_ADDRESS), request);
    // The transport worked, so the low-level status is 0 and the device's refusal appears only in
    // the SCSI status and the sense.
    EXPECT_EQ(request.lowLevelStatus, 0u);
    EXPECT_EQ(request.scsiStatus, 2);
    EXPECT_EQ(sense[0], 0x70);
    // The sense key is the low four bits of this byte; the mask drops the flag bits above it.
    EXPECT_EQ(sense[2] & 0x0F, 5);
    EXPECT_EQ(sense[12], 0x2C);
    // The entry is copied out of a temporary list, and at() throws if nothing was sent.
    const LoggedRequest sent = Requests().at(0);
    // Eight data bytes and the 372 bytes of overhead.
    ASSERT_EQ(sent.dataOut.size(), 380u);
    EXPECT_EQ(sent.dataOut[68], 2); // write
    // The data at offset 368.
    EXPECT_EQ(Bytes(sent.dataOut.begin() + 368, sent.dataOut.begin() + 376),
              Bytes(payload, payload + 8));
}

// A wrapped request the controller refuses (an unknown LUN) is a failure.
TEST_F(SisRequests, WrappedRequestToAnUnknownDeviceFails) {
    BYTE data[36] = {0};
    TransportRequest request;
    request.direction = DIRECTION_IN;
    request.cdb = INQUIRY;
    request.cdbLength = 6;
    request.data = data;
    request.dataLength = sizeof(data);
    // LUN byte 3 is 0x42 and the only device behind the controller is at 0x41. The route is valid,
    // so the request is sent, and the refusal comes from the controller instead of from the
    // sender.
    EXPECT_FALSE(
        SendSCSIRequest(Node(SIS_PATH, "2", "CISS:0000004200000000", CONTROLLER_ADDRESS), request));
    EXPECT_EQ(request.lowLevelStatus, LOW_LEVEL_STATUS_DRIVER_REFUSED);
}

TEST_F(SisRequests, SmpThroughTheAdaptersController) {
    TraceLogCapture capture;
    BYTE additional[16] = {0};
    BYTE response[64];
    // The filler makes it visible that response bytes were written; the failing test further down
    // uses it to show the opposite.
    std::memset(response, 0xEE, sizeof(response));
    SMPRequest request;
    request.sasAddress[0] = 0;
    std::memcpy(request.sasAddress, EXPANDER_SAS.data(), 8);
    // The frame type is both input and output: 0x40 goes out as the request and 0x41, the response
    // type, is expected back.
    request.frameType = 0x40;
    request.function = 0x00; // REPORT GENERAL
    request.request = additional;
    // Only 4 of the 16 bytes in the buffer are sent, which is the length expected at offset 40
    // below.
    request.requestLength = 4;
    request.response = response;
    request.responseLength = sizeof(response);
    request.lowLevelStatus = 0xDEAD;
    EXPECT_TRUE(
        SendSMPRequest(Node(SIS_PATH, "2", "SCSI:0:5:0", CONTROLLER_ADDRESS, "EXPANDER"), request));
    EXPECT_EQ(request.lowLevelStatus, 0u);
    EXPECT_EQ(request.frameType, 0x41);
    EXPECT_EQ(request.function, 0x00);
    EXPECT_EQ(request.functionResult, 0x00);
    // The response buffer starts after the four-byte SMP header, whose fields are returned
    // separately, so frame byte 9 is found at index 5.
    EXPECT_EQ(response[5], 12); // number of phys (REPORT GENERAL byte 9)

    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "SCSI:0:0:0"); // the parent's address
    // Parameter 0x17 is 23, the control code repeated at offset 16 of the buffer, and 08 2C is the
    // length 2092.
    EXPECT_EQ(Hex(requests[0].cdb), "27 00 00 00 00 17 68 08 2C 00 00 00 00 00 00 00");
    // The header's 28 bytes and a Length of 2064 make 2092. The expander's SAS address is at 32,
    // the request length at 40, and the frame begins at 44. The function code 0x00 that follows is
    // covered by the zero fill.
    Bytes buffer(2092, 0);
    Put32(buffer, 0, 28);
    Put32(buffer, 12, 60);
    Put32(buffer, 16, 23);
    Put32(buffer, 24, 2064);
    PutBytes(buffer, 32, EXPANDER_SAS.data(), 8);
    Put32(buffer, 40, 4);
    buffer[44] = 0x40;
    EXPECT_EQ(requests[0].dataOut, buffer);
    std::vector<std::string> lines = capture.Texts(0x2000);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "CSMI Payload. Total Length: 2092");

    // An array controller's own node is addressed by its own field.
    machine->ClearRequestLog();
    // Here the own address is the controller and the parent is another target, the reverse of the
    // expander node above. Only the address chosen matters, so the result is ignored.
    SendSMPRequest(Node(SIS_PATH, "2", CONTROLLER_ADDRESS, "SCSI:0:7:0", "ARRAY_CONTROLLER"),
                   request);
    EXPECT_EQ(Requests().at(0).target, "SCSI:0:0:0");
}

// The controller answers a request to an address without an expander with
// CHECK CONDITION and CSMI return code 1: a failure, nothing copied back.
TEST_F(SisRequests, SmpToNoExpanderFails) {
    BYTE additional[4] = {0};
    BYTE response[16];
    std::memset(response, 0xEE, sizeof(response));
    SMPRequest request;
    std::memcpy(request.sasAddress, EXPANDER_SAS.data(), 8);
    // Changes the last byte from 0x7F to 0x11, so that no expander in the fixture has this
    // address.
    request.sasAddress[7] = 0x11;
    request.frameType = 0x40;
    // Set to a value the test can recognize, because 0 would look like a result that was returned.
    request.functionResult = 0xEE;
    request.request = additional;
    request.requestLength = 4;
    request.response = response;
    request.responseLength = sizeof(response);
    EXPECT_FALSE(
        SendSMPRequest(Node(SIS_PATH, "2", "SCSI:0:5:0", CONTROLLER_ADDRESS, "EXPANDER"), request));
    EXPECT_EQ(request.lowLevelStatus, LOW_LEVEL_STATUS_DRIVER_REFUSED);
    // Still the request type: after a failure the frame type, the function result and the response
    // buffer all keep what the caller put there.
    EXPECT_EQ(request.frameType, 0x40);
    EXPECT_EQ(request.functionResult, 0xEE);
    EXPECT_EQ(response[0], 0xEE);
}

} // namespace
