// Drives and tapes behind the simulated array controller: downloads into
// their firmware stores through the controller's pass-through show in
// INQUIRY and in the identify record (offset 92), carriers take images
// through the flash pass-through (block byte 3 = 1, version at 1864),
// backplane controllers by box (byte 3 = 2), and the NVRAM pass-through
// (0x46) stores and answers 256 bytes per I2C id.
#include "platform/sim/controller/controller_nvram.h"
#include "platform/sim/controller/flash_pass_through.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/drive/controller_drives.h"
#include "platform/sim/firmware/firmware_image.h"
#include "tests/platform/sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

const char kPath[] = "\\\\.\\Scsi0:";
const LunAddress kControllerLun{};
constexpr uint32_t kNone = 0, kIn = 1, kOut = 2;

Bytes WriteBufferCdb(uint8_t mode, uint8_t id, uint32_t offset, uint32_t length) {
    return Bytes{0x3B, mode, id,
                 static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
                 static_cast<uint8_t>(offset), static_cast<uint8_t>(length >> 16),
                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0};
}

std::string Text(const Bytes& bytes, size_t offset, size_t length) {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + length);
}

// Requests through the controller's pass-through.
class CissTest : public SimFixture {
protected:
    // The command status of a CDB sent to the LUN; `reply` gets the data in.
    uint16_t Send(const LunAddress& lun, const Bytes& cdb, uint32_t direction, const Bytes& data,
                  size_t inLength = 0, Bytes* reply = nullptr) {
        size_t length = direction == kIn ? inLength : data.size();
        Bytes request = CissRequest(lun, cdb, direction, length);
        PutBytes(request, 148, data);
        EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        if (reply != nullptr) {
            *reply = Slice(request, 148, length);
        }
        return Get16(request, 78);
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
};

class ControllerDrivesTest : public CissTest {
protected:
    void SetUp() override {
        CissTest::SetUp();
        adapter = machine->AddAdapter(DriverKind::ArrayController, kPath);
        controller = std::make_shared<ArrayController>();
        adapter->AddCissTarget(kControllerLun, controller);
        drives = std::make_shared<ControllerDrives>(*adapter, *controller);
        DriveRecordSpec spec;
        spec.model = "SIM SAS DISK";
        spec.firmware = "IGNORED";
        disk = drives->AddDisk(300, ScsiIdentity{0, "VASKSIM", "SAS DISK", "A100"},
                               DriveRecord(spec), 3);
        sata = drives->AddSata(5, ScsiIdentity{0, "ATA", "SATA DISK", "S100"}, DriveRecord(spec));
        tape = drives->AddTape(7, ScsiIdentity{1, "VASKSIM", "TAPE", "T100"}, DriveRecord(spec));
        router = FlashPassThrough::Attach(*controller);
        router->SetCarriers(drives);
        nvram = ControllerNvram::Attach(*controller);
        handle = Open(kPath);
    }

    uint16_t ToDrive(uint16_t number, const Bytes& cdb, uint32_t direction,
                     const Bytes& data = Bytes()) {
        return Send(ControllerDrives::DriveLun(number), cdb, direction, data);
    }
    std::string InquiryRevision(uint16_t number) {
        Bytes reply;
        EXPECT_EQ(0, Send(ControllerDrives::DriveLun(number), InquiryCdb(36), kIn, Bytes(), 36,
                          &reply));
        return Text(reply, 32, 4);
    }
    // A controller command block: opcode, bytes 2-5, length, byte 9.
    static Bytes Block(bool sense, uint8_t opcode, Bytes parameter, uint16_t length,
                       uint8_t byte9) {
        Bytes block{static_cast<uint8_t>(sense ? 0x26 : 0x27), 0, parameter[0], parameter[1],
                    parameter[2], parameter[3], opcode, static_cast<uint8_t>(length >> 8),
                    static_cast<uint8_t>(length), byte9};
        return block;
    }
    Bytes Identify(uint16_t number) {
        Bytes reply;
        Bytes block = Block(true, 0x15, {static_cast<uint8_t>(number), 0, 0, 0}, 2560,
                            static_cast<uint8_t>(number >> 8));
        EXPECT_EQ(0, Send(kControllerLun, block, kIn, Bytes(), 2560, &reply));
        return reply;
    }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ArrayController> controller;
    std::shared_ptr<ControllerDrives> drives;
    std::shared_ptr<ScsiDisk> disk;
    std::shared_ptr<SataDrive> sata;
    std::shared_ptr<TapeDrive> tape;
    std::shared_ptr<FlashPassThrough> router;
    std::shared_ptr<ControllerNvram> nvram;
};

TEST_F(ControllerDrivesTest, AWriteBufferDownloadShowsInInquiryAndTheIdentifyRecord) {
    EXPECT_EQ("A100", Text(Identify(300), 92, 4));
    EXPECT_EQ(3, Identify(300)[1864]);
    Bytes image = BuildFirmwareImage("A200", Bytes(70000 - 16, 0x3C));
    const uint32_t chunks[][2] = {{0, 32768}, {32768, 32768}, {65536, 4464}};
    for (const auto& chunk : chunks) {
        Bytes data(image.begin() + chunk[0], image.begin() + chunk[0] + chunk[1]);
        ASSERT_EQ(0, ToDrive(300, WriteBufferCdb(0x07, 0, chunk[0], chunk[1]), kOut, data));
    }
    EXPECT_EQ("A200", InquiryRevision(300));
    EXPECT_EQ("A200    ", Text(Identify(300), 92, 8));
    EXPECT_EQ("SIM SAS DISK", Text(Identify(300), 12, 12));

    // The drive's own command handling is the entry point: a deferred image
    // activated by a later mode 0Fh.
    Bytes next = BuildFirmwareImage("A300", Bytes(100, 1));
    ScsiCommand download{WriteBufferCdb(0x0E, 0, 0, static_cast<uint32_t>(next.size())),
                         DataDirection::Out, next, 0};
    EXPECT_EQ(SCSI_STATUS_GOOD, drives->DriveAt(300)->Execute(download).status);
    EXPECT_EQ("A200", drives->Revision(300));
    ScsiCommand activate{WriteBufferCdb(0x0F, 0, 0, 0), DataDirection::None, Bytes(), 0};
    EXPECT_EQ(SCSI_STATUS_GOOD, drives->DriveAt(300)->Execute(activate).status);
    EXPECT_EQ("A300", Text(Identify(300), 92, 4));
}

TEST_F(ControllerDrivesTest, SataDownloadMicrocodeAndTapeBufferIds) {
    // ATA PASS-THROUGH(16) DOWNLOAD MICROCODE subcommand 7: 2 blocks.
    Bytes image = BuildFirmwareImage("S200", Bytes(1024 - 16, 9));
    Bytes ata{0x85, 0x0A, 0x06, 0, 0x07, 0, 0x02, 0, 0x00, 0, 0, 0, 0, 0, 0x92, 0};
    ASSERT_EQ(0, ToDrive(5, ata, kOut, image));
    EXPECT_EQ("S200", InquiryRevision(5));
    EXPECT_EQ("S200", Text(Identify(5), 92, 4));

    // The tape has buffer 2 only; mode 1 is no tape mode.
    tape->Firmware().AcceptBufferIds({2});
    Bytes tapeImage = BuildFirmwareImage("T200", Bytes(200, 4));
    const uint32_t size = static_cast<uint32_t>(tapeImage.size());
    EXPECT_NE(0, ToDrive(7, WriteBufferCdb(0x04, 0, 0, size), kOut, tapeImage));
    EXPECT_NE(0, ToDrive(7, WriteBufferCdb(0x01, 2, 0, size), kOut, tapeImage));
    EXPECT_EQ("T100", InquiryRevision(7));
    EXPECT_EQ(0, ToDrive(7, WriteBufferCdb(0x04, 2, 0, size), kOut, tapeImage));
    EXPECT_EQ("T200", InquiryRevision(7));
    EXPECT_EQ("T200", Text(Identify(7), 92, 4));
}

TEST_F(ControllerDrivesTest, FlashPassThroughRoutesByBlockByteThree) {
    router->AddBackplane(3, 4);
    Bytes image = BuildFirmwareImage("0012", Bytes(500, 2));
    const uint16_t length = static_cast<uint16_t>(image.size());
    // Carrier of drive 300: byte 2 = 0x2C, byte 3 = 1, byte 9 = 0x01.
    EXPECT_EQ(0, Send(kControllerLun, Block(false, 0x6C, {0x2C, 0x01, 0, 0}, length, 0x01), kOut,
                      image));
    EXPECT_EQ(12, drives->CarrierVersion(300));
    EXPECT_EQ(12, Identify(300)[1864]);
    EXPECT_EQ(image, drives->CarrierImage(300));
    // Backplane of box 3.
    EXPECT_EQ(0, Send(kControllerLun, Block(false, 0x6C, {0x03, 0x02, 0, 0}, length, 0), kOut,
                      image));
    EXPECT_EQ(12, router->BackplaneVersion(3));
    // Refused: another selector, no cache module, a drive without carrier, a
    // length unlike the data, a corrupt image.
    Bytes corrupt = image;
    corrupt[40] ^= 0xFF;
    struct Refusal {
        Bytes parameter;
        uint16_t length;
        uint8_t byte9;
        const Bytes* data;
    } refusals[] = {
        {{0x03, 0x03, 0, 0}, length, 0, &image},
        {{0x00, 0x00, 0, 0}, length, 0, &image},
        {{0x2D, 0x01, 0, 0}, length, 0x01, &image},
        {{0x03, 0x02, 0, 0}, static_cast<uint16_t>(length + 2), 0, &image},
        {{0x03, 0x02, 0, 0}, length, 0, &corrupt},
    };
    for (const Refusal& refusal : refusals) {
        EXPECT_NE(0, Send(kControllerLun,
                          Block(false, 0x6C, refusal.parameter, refusal.length, refusal.byte9),
                          kOut, *refusal.data));
    }
    EXPECT_EQ(1, router->BackplaneFlashes(3));
    EXPECT_EQ(1, drives->CarrierFlashes(300));
}

TEST_F(ControllerDrivesTest, NvramStoresWritesAndAnswersReads) {
    Bytes data(100, 0);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    EXPECT_EQ(0, Send(kControllerLun, Block(false, 0x46, {0x05, 0x01, 0, 0}, 100, 0), kOut, data));
    Bytes reply;
    EXPECT_EQ(0, Send(kControllerLun, Block(true, 0x46, {0x05, 0x00, 0, 0}, 256, 0), kIn, Bytes(),
                      256, &reply));
    EXPECT_EQ(data, Slice(reply, 0, 100));
    EXPECT_EQ(Bytes(156, 0), Slice(reply, 100, 156));

    nvram->ScriptMismatch(5);
    EXPECT_EQ(0, Send(kControllerLun, Block(false, 0x46, {0x05, 0x01, 0, 0}, 100, 0), kOut, data));
    EXPECT_EQ(0xFE, nvram->Content(5)[0]);
    // No NVRAM at id 6; a read with byte 3 = 1; more than 256 bytes.
    EXPECT_NE(0, Send(kControllerLun, Block(false, 0x46, {0x06, 0x01, 0, 0}, 100, 0), kOut, data));
    EXPECT_NE(0, Send(kControllerLun, Block(true, 0x46, {0x05, 0x01, 0, 0}, 256, 0), kIn, Bytes(),
                      256));
    EXPECT_NE(0, Send(kControllerLun, Block(false, 0x46, {0x04, 0x01, 0, 0}, 260, 0), kOut,
                      Bytes(260, 1)));
    EXPECT_EQ(0, nvram->Writes(4));
}

// The default machine alone (its parts dropped) keeps box 2's backplane
// controller and the NVRAMs answering; a flashed backplane shows its new
// version at byte 1190 of the box's bus-parameters record.
class DefaultMachineFlashTest : public CissTest {
protected:
    void SetUp() override {
        CissTest::SetUp();
        Platform::Sim::UninstallMachine();
        machine = BuildDefaultMachine().machine;
        Platform::Sim::InstallMachine(machine);
        handle = Open("\\\\.\\Scsi0:");
    }
    uint16_t ToController(const Bytes& block, uint32_t direction, const Bytes& data,
                          size_t inLength = 0, Bytes* reply = nullptr) {
        return Send(kControllerLun, block, direction, data, inLength, reply);
    }
};

TEST_F(DefaultMachineFlashTest, BoxTwoBackplaneAndNvramsAnswer) {
    Bytes box;
    const Bytes sense65{0x26, 0, 0x00, 0x00, 0x00, 0x02, 0x65, 0x06, 0x00, 0};
    ASSERT_EQ(0, ToController(sense65, kIn, Bytes(), 1536, &box));
    EXPECT_EQ(4, box[1190]);
    Bytes image = BuildFirmwareImage("0007", Bytes(300, 9));
    const uint16_t length = static_cast<uint16_t>(image.size());
    Bytes flash{0x27, 0, 0x02, 0x02, 0, 0, 0x6C, static_cast<uint8_t>(length >> 8),
                static_cast<uint8_t>(length), 0};
    ASSERT_EQ(0, ToController(flash, kOut, image));
    ASSERT_EQ(0, ToController(sense65, kIn, Bytes(), 1536, &box));
    EXPECT_EQ(7, box[1190]);

    Bytes data(16, 0xA5);
    ASSERT_EQ(0, ToController(Bytes{0x27, 0, 0x08, 0x01, 0, 0, 0x46, 0, 16, 0}, kOut, data));
    Bytes reply;
    ASSERT_EQ(0, ToController(Bytes{0x26, 0, 0x08, 0x00, 0, 0, 0x46, 0x01, 0x00, 0}, kIn, Bytes(),
                              256, &reply));
    EXPECT_EQ(data, Slice(reply, 0, 16));
}

// The default machine's logical drives answer at the volume LUNs the
// controller reports: INQUIRY of page 83h gives an NAA designator (code set
// 1, type 3, 16 bytes) at bytes 4-23 that matches the reported identifier,
// then a 4-byte vendor-specific one.
TEST_F(DefaultMachineFlashTest, LogicalDrivesAnswerTheirIdentificationPage) {
    for (uint16_t number : {0, 1}) {
        SCOPED_TRACE(number);
        Bytes page;
        ASSERT_EQ(2, Send(LogicalDriveLun(number), Bytes{0x12, 0x01, 0x83, 0x00, 0x9D, 0x00}, kIn,
                          Bytes(), 157, &page)); // underrun: the page is shorter
        EXPECT_EQ(0x83, page[1]);
        EXPECT_EQ(0, page[2]);
        EXPECT_EQ(28, page[3]);
        EXPECT_EQ((Bytes{0x01, 0x03, 0x00, 0x10}), Slice(page, 4, 4));
        EXPECT_EQ((Bytes{0x60, 0x0E, 0x7A, 0x00, 0x56, 0x4B, 0x4C, 0x44, 0, 0, 0, 0, 0, 0, 0,
                         static_cast<uint8_t>(number)}),
                  Slice(page, 8, 16));
        EXPECT_EQ(0x00, page[25] & 0x0F);
        EXPECT_EQ(4, page[27]);
    }
}

} // namespace
