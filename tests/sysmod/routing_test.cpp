// SCSI routing by protocol number and address form: which driver request a
// node's SCSI command becomes, what is refused, and the routing log lines.
#include "sysmod/routing.h"

#include "foundation/conversions.h"
#include "platform/devices/devio.h"
#include "platform/sim/addresses.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/machine.h"
#include "sysmod/passthrough.h"
#include "sysmod/senders.h"
#include "tests/sysmod/sender_test_support.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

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

// Each path gets its own simulated driver kind in SetUp: array controller, CSMI HBA, SCSI port and
// PQI, in this order. A node's path therefore picks the adapter, while its protocol number picks
// the kind of request.
const char ARRAY_PATH[] = "\\\\.\\Scsi1:";
const char HBA_PATH[] = "\\\\.\\Scsi2:";
const char SCSI_PORT_PATH[] = "\\\\.\\Scsi3:";
const char PQI_PATH[] = "\\\\.\\Scsi4:";

const Platform::Sim::LunAddress DISK_LUN = {0x00, 0x00, 0x05, 0x40, 0x00, 0x00, 0x01, 0x00};
// The text form of DISK_LUN, two hex digits per byte in the same order. The two must change
// together, since the fixture registers the disks under the bytes and the tests ask for them by
// this text.
const char DISK_ADDRESS[] = "CISS:0000054000000100";
// The CSMI cases below spell these eight bytes out as 5000C50012345678, so a change here has to be
// made in those strings too.
const Platform::Sim::SasAddress SAS = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};

// A six-byte INQUIRY. Byte 4 is the allocation length, 0x24 = 36, which matches the 36-byte buffer
// in Routing::Inquiry.
const BYTE INQUIRY[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};

// --- Reading addresses ------------------------------------------------------

struct SplitCase {
    const char* address;
    int bus, target, lun; // after starting from 0xAA each
};

TEST(ScsiAddress, SplitReadsBusTargetAndLun) {
    // The first five characters are skipped whatever they are, so XXXXX4:5:6 still gives bus 4.
    // The bus and target are stored only when a colon follows them: SCSI:2:7 sets the bus to 2 but
    // leaves the target alone, and SCSI:5 sets nothing. An empty field between colons reads as 0,
    // as does the empty LUN after the last colon in SCSI::9:.
    const SplitCase cases[] = {
        {"SCSI:1:2:3", 1, 2, 3},      {"SCSI:10:200:7", 10, 200, 7}, {"SCSI:2:7", 2, 0xAA, 0xAA},
        {"SCSI:5", 0xAA, 0xAA, 0xAA}, {"SCSI:", 0xAA, 0xAA, 0xAA},   {"SCSI", 0xAA, 0xAA, 0xAA},
        {"XXXXX4:5:6", 4, 5, 6},      {"SCSI::9:", 0, 9, 0},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.address);
        // None of the addresses contains 170 (0xAA), so a value still at 0xAA afterwards proves
        // that the function did not write to it.
        BYTE bus = 0xAA, target = 0xAA, lun = 0xAA;
        SplitSCSIAddress(c.address, bus, target, lun);
        EXPECT_EQ(bus, c.bus);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(lun, c.lun);
    }
}

TEST(ScsiAddress, AddressForms) {
    // 258 is 0x0102 and goes in low byte first, giving 02 01, followed by 00 40 and four zero
    // bytes.
    ProtocolAddress bmic = ReadProtocolAddress("BMIC:258");
    EXPECT_TRUE(bmic.hasLunAddress);
    EXPECT_EQ(Hex(bmic.lunAddress, 8), "02 01 00 40 00 00 00 00");

    ProtocolAddress ciss = ReadProtocolAddress(DISK_ADDRESS);
    EXPECT_TRUE(ciss.hasLunAddress);
    // The address forms exclude each other here: a CISS address must not also raise the SCSI or
    // CSMI flag, as routing depends on which form is present.
    EXPECT_FALSE(ciss.hasScsiAddress || ciss.hasCsmiAddress);
    EXPECT_EQ(Hex(ciss.lunAddress, 8), "00 00 05 40 00 00 01 00");

    // With no colon after the 2, the target counts as missing, as in the split cases above. It
    // then shows its default of 0xFF, whereas a missing LUN defaults to 0.
    ProtocolAddress scsi = ReadProtocolAddress("SCSI:1:2");
    EXPECT_TRUE(scsi.hasScsiAddress);
    EXPECT_EQ(scsi.bus, 1);
    EXPECT_EQ(scsi.target, 0xFF); // not given
    EXPECT_EQ(scsi.lun, 0);

    ProtocolAddress csmi = ReadProtocolAddress("CSMI:3:5000C50012345678");
    EXPECT_TRUE(csmi.hasCsmiAddress);
    EXPECT_EQ(csmi.port, 3);
    EXPECT_EQ(Hex(csmi.sasAddress, 8), Hex(Bytes(SAS.begin(), SAS.end())));
    // A CSMI address needs both parts. Leaving out the port or the SAS address keeps the flag
    // false, so half an address is never reported as usable.
    for (const char* invalid : {"CSMI:3", "CSMI::5000C50012345678", "CSMI:", "CSMI"}) {
        EXPECT_FALSE(ReadProtocolAddress(invalid).hasCsmiAddress) << invalid;
    }

    // A bare form has no value: an all-zero LUN address.
    ProtocolAddress bare = ReadProtocolAddress("CISS:");
    EXPECT_TRUE(bare.hasLunAddress);
    EXPECT_EQ(Hex(bare.lunAddress, 8), "00 00 00 00 00 00 00 00");
    ProtocolAddress none = ReadProtocolAddress("CI");
    EXPECT_FALSE(none.hasLunAddress || none.hasScsiAddress || none.hasCsmiAddress);
}

TEST(ScsiAddress, ProtocolNames) {
    // The index is the protocol number that nodes carry as text, so "0" is CISS and "5" is SCSI.
    // Reordering this list would change what the routing cases below mean.
    const char* names[] = {"CISS", "CISS_PQI", "SIS", "CSMI", "CSMI_PQI", "SCSI", "Unknown"};
    for (Platform::WORD number = 0; number < 7; ++number) {
        EXPECT_STREQ(ProtocolName(number), names[number]);
    }
    EXPECT_STREQ(ProtocolName(9), "Unknown");
}

// --- The routing table --------------------------------------------------------

class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace Platform::Sim;
        machine = std::make_shared<Machine>();
        auto array = machine->AddAdapter(DriverKind::ArrayController, ARRAY_PATH);
        // The controller itself sits at the all-zero LUN address, which is also what a bare
        // "CISS:" reads as.
        array->AddCissTarget(LunAddress{}, std::make_shared<ArrayController>());
        array->AddCissTarget(DISK_LUN, Device("CISS DISK"));
        // This is the drive that "BMIC:258" must reach. The driver sees that address as the LUN
        // 0201004000000000.
        array->AddCissTarget(LogicalDriveLun(258), Device("LOGICAL 258"));

        auto hba = machine->AddAdapter(DriverKind::CsmiHba, HBA_PATH);
        hba->AddSasTarget(3, SAS, Device("SAS DISK"));

        auto port = machine->AddAdapter(DriverKind::ScsiPort, SCSI_PORT_PATH);
        port->AddScsiTarget(1, 2, 3, Device("PORT DISK"));

        auto pqi = machine->AddAdapter(DriverKind::Pqi, PQI_PATH);
        // The same LUN as the disk on the array adapter, but with another product name, so the
        // INQUIRY answer shows which adapter was really reached.
        pqi->AddCissTarget(DISK_LUN, Device("PQI DISK"));
        InstallMachine(machine);
    }

    // The installed machine is visible outside the fixture, so it is taken out again before
    // another test can send to it.
    void TearDown() override { Platform::Sim::UninstallMachine(); }

    static std::shared_ptr<Platform::Sim::ScsiDevice> Device(const char* product) {
        return std::make_shared<Platform::Sim::ScsiDevice>(
            Platform::Sim::ScsiIdentity{0x00, "VENDOR", product, "1.00"});
    }

    // An INQUIRY through SendSCSIRequest; the product name it read.
    bool Inquiry(const std::string& node, TransportRequest& request, std::string& product) {
        // The buffer is shared by all calls, so it is cleared first. Otherwise a failed send could
        // return the product name read by the previous one.
        static BYTE data[36];
        std::memset(data, 0, sizeof(data));
        request.direction = DIRECTION_IN;
        request.cdb = INQUIRY;
        request.cdbLength = sizeof(INQUIRY);
        request.data = data;
        request.dataLength = sizeof(data);
        // A marker that the send has to overwrite: with 0 on success, or with the refusal status
        // when nothing is sent. Starting from 0 would hide a path that forgets to set it.
        request.lowLevelStatus = 0xDEAD;
        bool result = SendSCSIRequest(node, request);
        // Standard INQUIRY data hold the product name in bytes 16 to 31, without a terminating
        // null, hence the fixed length of 16 and the trimming of the padding.
        product = Common::TrimString(std::string(reinterpret_cast<char*>(data + 16), 16));
        return result;
    }

    // Kept by the fixture as well as installed, so that tests can read and clear the log of
    // requests the drivers received.
    std::shared_ptr<Platform::Sim::Machine> machine;
};

// One expected route. A null target skips the check of the decoded address.
struct RouteCase {
    const char* protocol;
    const char* path;
    const char* address;
    RequestKind kind;
    const char* target; // as the driver decoded it
    const char* product;
};

TEST_F(Routing, EachProtocolReachesItsDriverRequest) {
    // Protocols 0 and 1 share the CISS pass-through, 3 and 4 share the CSMI SSP pass-through, and
    // 5 uses the direct SCSI one. The PQI row has no target text; the next test checks the raw
    // bytes of that request instead.
    const RouteCase cases[] = {
        {"0", ARRAY_PATH, DISK_ADDRESS, RequestKind::CissPassThrough, "CISS:0000054000000100",
         "CISS DISK"},
        {"0", ARRAY_PATH, "BMIC:258", RequestKind::CissPassThrough, "CISS:0201004000000000",
         "LOGICAL 258"},
        {"1", ARRAY_PATH, DISK_ADDRESS, RequestKind::CissPassThrough, "CISS:0000054000000100",
         "CISS DISK"},
        {"3", HBA_PATH, "CSMI:3:5000C50012345678", RequestKind::CsmiSspPassThrough,
         "CSMI:3:5000C50012345678", "SAS DISK"},
        {"4", PQI_PATH, DISK_ADDRESS, RequestKind::CsmiSspPassThrough, nullptr, "PQI DISK"},
        {"5", SCSI_PORT_PATH, "SCSI:1:2:3", RequestKind::ScsiPassThroughDirect, "SCSI:1:2:3",
         "PORT DISK"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.address);
        // The log collects across sends, so it is emptied for each case; the count of exactly one
        // request below relies on this.
        machine->ClearRequestLog();
        TransportRequest request;
        std::string product;
        EXPECT_TRUE(Inquiry(Node(c.path, c.protocol, c.address), request, product));
        EXPECT_EQ(request.lowLevelStatus, 0u);
        EXPECT_EQ(request.scsiStatus, 0);
        EXPECT_EQ(product, c.product);
        std::vector<LoggedRequest> requests = ControlRequests(*machine);
        // An assertion, not an expectation, because the lines below index the first entry. A
        // failure here ends the whole test, so the remaining cases do not run.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, c.kind);
        if (c.target != nullptr) {
            EXPECT_EQ(requests[0].target, c.target);
        }
        // The command bytes must reach the driver unchanged, whichever request wraps them.
        EXPECT_EQ(Hex(requests[0].cdb), Hex(Bytes(INQUIRY, INQUIRY + 6)));
    }
}

// The PQI route: CSMI SSP pass-through with phy 0 and the LUN address as both
// SAS address and LUN.
TEST_F(Routing, CsmiPqiRequestCarriesTheLunAddress) {
    TransportRequest request;
    std::string product;
    ASSERT_TRUE(Inquiry(Node(PQI_PATH, "4", DISK_ADDRESS), request, product));
    LoggedRequest sent = ControlRequests(*machine).at(0);
    // The last field read below starts at byte 40 and is 8 bytes long, so at least 48 bytes are
    // needed.
    ASSERT_GE(sent.request.size(), 48u);
    EXPECT_EQ(sent.request[28], 0);    // phy
    EXPECT_EQ(sent.request[29], 0xFF); // port
    // Bytes 32 to 39 hold the SAS address and bytes 40 to 47 the LUN. Both carry the same eight
    // bytes from the CISS address.
    EXPECT_EQ(Hex(&sent.request[32], 8), "00 00 05 40 00 00 01 00");
    EXPECT_EQ(Hex(&sent.request[40], 8), "00 00 05 40 00 00 01 00");
}

TEST_F(Routing, RoutingLinesNameProtocolAndAddresses) {
    TraceLogCapture capture;
    TransportRequest request;
    std::string product;
    // The fourth argument is the parent's address. Here it equals the node's own address, so no
    // parent line is expected; in the next send the two differ and the line appears.
    Inquiry(Node(ARRAY_PATH, "0", DISK_ADDRESS, DISK_ADDRESS), request, product);
    Inquiry(Node(SCSI_PORT_PATH, "5", "SCSI:1:2:3", "SCSI:1:0:0"), request, product);
    std::vector<TestSupport::LoggedLine> routing;
    for (const TestSupport::LoggedLine& line : capture.Lines()) {
        // The sends trace other lines as well, such as their outcome, so only those starting with
        // the two routing prefixes are compared.
        if (line.text.compare(0, 8, "Protocol") == 0 || line.text.compare(0, 6, "Parent") == 0) {
            routing.push_back(line);
        }
    }
    std::vector<TestSupport::LoggedLine> expected = {
        {0x20, "Protocol (CISS) Address: CISS:0000054000000100"},
        {0x20, "Protocol (SCSI) Address: SCSI:1:2:3"},
        {0x20, "Parent Protocol Address: SCSI:1:0:0"},
    };
    EXPECT_EQ(routing, expected);
}

struct RefusalCase {
    const char* protocol;
    const char* path;
    const char* address;
    const char* logged; // the refusal's own line, or null
};

// Requests the router cannot place are not sent and fail with a non-zero
// low-level status, so that they are never taken for a device's answer.
TEST_F(Routing, UnplaceableRequestsAreRefused) {
    // Three groups: an address form the protocol cannot use or an empty address, a CSMI address
    // lacking its port or SAS address, and protocol numbers without a route. In the last row
    // "CISS:" is itself a readable address, so the refusal comes from the number 9.
    const RefusalCase cases[] = {
        {"0", ARRAY_PATH, "SCSI:1:2:3", nullptr},
        {"1", ARRAY_PATH, "", nullptr},
        {"0", ARRAY_PATH, "CSMI:3:5000C50012345678", nullptr},
        {"3", HBA_PATH, "CSMI:3", "Invalid or empty CSMI address."},
        {"3", HBA_PATH, "CSMI::5000C50012345678", "Invalid or empty CSMI address."},
        {"3", HBA_PATH, DISK_ADDRESS, "Invalid or empty CSMI address."},
        {"6", SCSI_PORT_PATH, "SCSI:1:2:3", nullptr},
        {"9", ARRAY_PATH, "CISS:", nullptr},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.address);
        machine->ClearRequestLog();
        TraceLogCapture capture;
        TransportRequest request;
        std::string product;
        EXPECT_FALSE(Inquiry(Node(c.path, c.protocol, c.address), request, product));
        EXPECT_EQ(request.lowLevelStatus, LOW_LEVEL_STATUS_REQUEST_REFUSED);
        EXPECT_TRUE(ControlRequests(*machine).empty());
        std::vector<std::string> lines = capture.Texts(0x20);
        bool found = false;
        for (const std::string& line : lines) {
            found = found || (c.logged != nullptr && line == c.logged);
        }
        // For a row with null text, found stays false and the comparison holds. Where a text is
        // given, one line must equal it exactly.
        EXPECT_EQ(found, c.logged != nullptr);
        // The request's outcome is traced as a failure.
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("Status:Failed"), std::string::npos) << lines.back();
    }
}

// SMP travels only through SIS adapters.
TEST_F(Routing, SmpOnOtherRoutesIsRefused) {
    BYTE response[64] = {0};
    for (const char* protocol : {"0", "3", "4", "5"}) {
        SCOPED_TRACE(protocol);
        SMPRequest request;
        request.frameType = 0x40;
        request.function = 0x00;
        request.response = response;
        request.responseLength = sizeof(response);
        // The path is the same for every protocol, so the refusal follows from the protocol number
        // and not from the adapter behind the path.
        EXPECT_FALSE(SendSMPRequest(Node(HBA_PATH, protocol, "SCSI:0:1:0", "SCSI:0:1:0"), request));
        EXPECT_EQ(request.lowLevelStatus, LOW_LEVEL_STATUS_REQUEST_REFUSED);
    }
    // The log is not cleared inside the loop, so this one check covers all four protocols.
    EXPECT_TRUE(ControlRequests(*machine).empty());
}

} // namespace
