// Enclosure processors behind the simulated array controller: the identify
// record at its literal offsets, the physical report, and the restart after
// an activation (gone for a virtual interval, back with the new firmware and
// the scripted changes, or never back).
#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/firmware/firmware_image.h"
#include "tests/platform/sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

const char kPath[] = "\\\\.\\Scsi0:";
const LunAddress kControllerLun{};

// Each helper below builds one pass-through request, sends it over the handle and reads the answer
// from the same buffer: command status at 78, data from 148. They return values, so they check the
// send with EXPECT_TRUE, because the ASSERT macros need a void function.
class ControllerSepsTest : public SimFixture {
protected:
    // The base SetUp must run first, since it provides the machine. The adapter and controller
    // must then exist before the SEPs, which are built on references to both.
    void SetUp() override {
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::ArrayController, kPath);
        controller = std::make_shared<ArrayController>();
        adapter->AddCissTarget(kControllerLun, controller);
        seps = std::make_unique<ControllerSeps>(*adapter, *controller);
        sep = std::make_shared<Sep>(ScsiIdentity{0x0D, "VASKSIM", "SEP-PRODUCT-01", "1.00"});
        placement.product = "SEP-PRODUCT-01  ";
        placement.port = "2E";
        placement.box = 3;
        // The last byte, 0x30, is the one a restart changes in the tests below: a delta of 8 gives
        // 0x38 and a delta of -8 gives 0x28.
        placement.wwid = {{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x30}};
        placement.pathMap = 0x03;
        placement.activePath = 1;
        placement.pathPorts = "1E2E";
        placement.pathBoxes = {{5, 6, 0, 0, 0, 0, 0, 0}};
        // Both bytes of the device number are nonzero, so a test notices if the high byte gets
        // lost on the way.
        seps->Add(0x0105, sep, placement);
        handle = Open(kPath);
    }

    // Sends a CDB to the SEP's LUN; answers the command status.
    uint16_t ToSep(const Bytes& cdb, uint32_t direction, const Bytes& data = Bytes()) {
        Bytes request = CissRequest(ControllerSeps::SepLun(0x0105), cdb, direction, data.size());
        PutBytes(request, 148, data);
        EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        return Get16(request, 78);
    }

    // The identify record of device 0x0105 (empty when refused).
    Bytes Identify() {
        // The device number is split: low byte 0x05 in byte 2, high byte 0x01 in byte 9. Bytes 7-8
        // hold the length, 0x0A00 = 2560, which must agree with the length given to CissRequest.
        Bytes block{0x26, 0x00, 0x05, 0, 0, 0, 0x15, 0x0A, 0x00, 0x01};
        Bytes request = CissRequest(kControllerLun, block, 1, 2560);
        EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        if (request[76] != 0) {
            return Bytes();
        }
        return Slice(request, 148, 2560);
    }

    // The number of device entries in the physical report.
    size_t ReportedDevices() {
        Bytes cdb{0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0x04, 0x00, 0, 0};
        Bytes request = CissRequest(kControllerLun, cdb, 1, 1024);
        EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        // The report starts with a big-endian byte count of its entries, 24 bytes each, so a count
        // of 24 means one device and 0 means none.
        uint32_t length = (request[148] << 24) | (request[149] << 16) | (request[150] << 8) |
                          request[151];
        return length / 24;
    }

    // Mode 0Eh only stores the image; mode 0Fh, which carries no data, activates it and starts any
    // scripted restart. A script must therefore be set before this call.
    void Activate(const std::string& revision) {
        Bytes image = BuildFirmwareImage(revision, Bytes(100, 0x5A));
        ASSERT_EQ(0, ToSep(WriteBufferCdb(0x0E, 0, static_cast<uint32_t>(image.size())), 2, image));
        ASSERT_EQ(0, ToSep(WriteBufferCdb(0x0F, 0, 0), 0));
    }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ArrayController> controller;
    std::unique_ptr<ControllerSeps> seps;
    std::shared_ptr<Sep> sep;
    ControllerSepPlacement placement;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// The record must hold at least offset + length bytes; there is no range check, and a refused
// identify gives an empty record.
std::string Text(const Bytes& record, size_t offset, size_t length) {
    return std::string(record.begin() + offset, record.begin() + offset + length);
}

TEST_F(ControllerSepsTest, IdentifyRecordAndReportDescribeTheSep) {
    Bytes record = Identify();
    ASSERT_EQ(2560u, record.size());
    EXPECT_EQ("SEP-PRODUCT-01  ", Text(record, 20, 16));
    EXPECT_EQ("1.00", Text(record, 92, 4));
    EXPECT_EQ("2E", Text(record, 112, 2));
    EXPECT_EQ(3, record[114]);
    // The identifier fills bytes 142-149, so its last byte is the one at 149 that the restart
    // tests read.
    EXPECT_EQ((Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x30}), Slice(record, 142, 8));
    EXPECT_EQ(0xFF, record[1220]);
    EXPECT_EQ(0x03, record[1736]);
    EXPECT_EQ(1, record[1738]);
    EXPECT_EQ("1E2E", Text(record, 1739, 4));
    // The path boxes start at 1755; this is the second of them, the 6 in the placement.
    EXPECT_EQ(6, record[1756]);
    EXPECT_EQ(1u, ReportedDevices());
}

TEST_F(ControllerSepsTest, WithoutAScriptedRestartTheSepStaysAfterActivation) {
    Activate("2.00");
    // Six zero bytes are TEST UNIT READY, the cheapest way to ask whether the LUN still answers.
    EXPECT_EQ(0, ToSep(Bytes(6, 0), 0));
    EXPECT_EQ("2.00", Text(Identify(), 92, 4));
    EXPECT_EQ(1u, ReportedDevices());
}

TEST_F(ControllerSepsTest, RestartLeavesForTheIntervalAndReturnsChanged) {
    SepReturnChange change;
    change.wwidLastByteDelta = 8;
    change.port = "3E";
    change.box = 9;
    change.activePath = 0;
    // Only the fields set in the change are expected to differ afterwards. The interval is in
    // milliseconds of virtual time and runs from the activation, not from this call.
    seps->ScriptRestart(0x0105, 60000, change);
    Activate("2.00");

    EXPECT_EQ(4, ToSep(Bytes(6, 0), 0)); // the LUN answers nothing
    EXPECT_TRUE(Identify().empty());
    EXPECT_EQ(0u, ReportedDevices());

    // One millisecond short of the interval the SEP is still gone; the next one makes 60000 and
    // brings it back, so the end of the interval is inclusive.
    AdvanceVirtualTime(59999);
    EXPECT_EQ(0u, ReportedDevices());
    AdvanceVirtualTime(1);
    EXPECT_EQ(1u, ReportedDevices());
    EXPECT_EQ(0, ToSep(Bytes(6, 0), 0));
    Bytes record = Identify();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ("2.00", Text(record, 92, 4));
    EXPECT_EQ(0x38, record[149]);
    EXPECT_EQ("3E", Text(record, 112, 2));
    EXPECT_EQ(9, record[114]);
    EXPECT_EQ(0, record[1738]);
}

TEST_F(ControllerSepsTest, WwidMayComeBackLowerAndTheSepMayNeverReturn) {
    SepReturnChange change;
    change.wwidLastByteDelta = -8;
    seps->ScriptRestart(0x0105, 1000, change);
    Activate("2.00");
    AdvanceVirtualTime(1000);
    // 0x30 - 8 = 0x28. Using at() turns an empty record into an exception instead of a read past
    // its end.
    EXPECT_EQ(0x28, Identify().at(149));

    seps->ScriptRestart(0x0105, kForever);
    Activate("3.00");
    AdvanceVirtualTime(24ull * 3600 * 1000);
    EXPECT_EQ(4, ToSep(Bytes(6, 0), 0));
    EXPECT_TRUE(Identify().empty());
    EXPECT_EQ(0u, ReportedDevices());
    // The revision is read from the SEP object because its identify record is refused by now. The
    // activation took effect even though the device never returns.
    EXPECT_EQ("3.00", sep->Firmware().Revision());
}

TEST_F(ControllerSepsTest, StoreKeepsTheActivatedImageAndNothingElse) {
    Bytes image = BuildFirmwareImage("2.00", Bytes(100, 0x5A));
    // The two steps are sent separately here, not through Activate, so that the store can be
    // checked between them.
    ASSERT_EQ(0, ToSep(WriteBufferCdb(0x0E, 0, static_cast<uint32_t>(image.size())), 2, image));
    EXPECT_TRUE(sep->Firmware().InstalledImage().empty());
    ASSERT_EQ(0, ToSep(WriteBufferCdb(0x0F, 0, 0), 0));
    EXPECT_EQ(image, sep->Firmware().InstalledImage());
}

} // namespace
