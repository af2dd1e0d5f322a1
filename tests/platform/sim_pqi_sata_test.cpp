// PQI adapters (CSMI SSP pass-through by LUN address), logical drives behind
// the array-controller driver, and SATA drives answering ATA PASS-THROUGH(16)
// with their registers in descriptor or fixed sense.
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/drive/logical_drive.h"
#include "platform/sim/drive/sata_drive.h"
#include "sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

// Sends SCSI and ATA commands to simulated devices inside miniport requests and checks the reply
// bytes at fixed offsets. A test builds a CDB, wraps it in a request addressed by LUN, sends it
// and reads the answer from the same buffer layout. In the SSP replies the driver's return code is
// at 20, the SCSI status at 105, the sense length at 107, sense from 108, the transferred length
// at 364 and data from 368. Devices are shared with the adapter, so a test can set their answers
// before sending and inspect what reached them afterwards.
const LunAddress kControllerLun{};
const LunAddress kSataLun{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01};

// SSP pass-through addressed as the PQI driver takes it: port 0, the LUN as
// destination and as LUN.
Bytes PqiSsp(const LunAddress& lun, const Bytes& cdb, uint32_t flags, size_t dataLength) {
    // Data starts at 368, so a 512-byte transfer makes an 880-byte request. This only reserves the
    // room: a write must put its payload at 368 afterwards.
    Bytes b = MiniportRequest(368 + dataLength, "CSMISAS", 24);
    b[28] = 0;
    b[29] = 0xFF;
    PutBytes(b, 32, Bytes(lun.begin(), lun.end()));
    PutBytes(b, 40, Bytes(lun.begin(), lun.end()));
    b[48] = static_cast<uint8_t>(cdb.size());
    // The CDB may be at most 16 bytes, because 52 + 16 = 68 is where the flags begin.
    PutBytes(b, 52, cdb);
    // The tests pass 1 for a read, 2 for a write and 0 for no data.
    Put32(b, 68, flags);
    Put32(b, 96, static_cast<uint32_t>(dataLength));
    return b;
}

Bytes Rw16(bool write, uint64_t lba, uint32_t blocks) {
    Bytes cdb(16, 0);
    cdb[0] = write ? 0x8A : 0x88;
    for (int i = 0; i < 8; ++i) {
        // Big-endian, high byte first: LBA 0x10000000E fills bytes 2 to 9 with 00 00 00 01 00 00
        // 00 0E.
        cdb[2 + i] = static_cast<uint8_t>(lba >> (56 - 8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        cdb[10 + i] = static_cast<uint8_t>(blocks >> (24 - 8 * i));
    }
    return cdb;
}

// ATA PASS-THROUGH(16) as built from a register request: protocol 4 in, 5
// out, 3 none; CK_COND, BYTE_BLOCK, T_LENGTH in the count field.
Bytes AtaPt16(uint32_t direction, const uint8_t previous[8], const uint8_t current[8]) {
    uint8_t protocol = direction == 0 ? 4 : (direction == 2 || direction == 4) ? 5 : 3;
    // Previous (high) and current (low) registers alternate for features, count and the three LBA
    // bytes; device and command have only a current value. Byte 1 is the protocol shifted left
    // with the extend bit set, so PIO in gives 4 * 2 + 1 = 0x09. 0x2E and 0x26 differ only in
    // T_DIR (0x08), which is set for data from the device.
    return Bytes{0x85,
                 static_cast<uint8_t>(protocol * 2 + 1),
                 static_cast<uint8_t>(direction == 0 ? 0x2E : 0x26),
                 previous[0],
                 current[0],
                 previous[1],
                 current[1],
                 previous[2],
                 current[2],
                 previous[3],
                 current[3],
                 previous[4],
                 current[4],
                 current[5],
                 current[6],
                 0};
}

class SimPqiTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::Pqi, "\\\\.\\Scsi5:");
        controller = std::make_shared<ArrayController>();
        adapter->AddCissTarget(kControllerLun, controller);
        sata = std::make_shared<SataDrive>();
        adapter->AddCissTarget(kSataLun, sata);
        handle = Open("\\\\.\\Scsi5:");
    }

    // Takes the request by value, so the reply overwrites a copy and the caller's bytes stay as
    // built. A successful call only means the request was served: refusals show up in the return
    // code at 20 or the SCSI status, which each test must check itself.
    Bytes Send(Bytes request) {
        EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        return request;
    }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ArrayController> controller;
    std::shared_ptr<SataDrive> sata;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(SimPqiTest, ControllerCommandBySspToLunZero) {
    Bytes identify(512, 0x5D);
    controller->SetIdentifyController(identify);
    // CDB bytes 7 and 8 hold the length, 0x0200 = 512, matching the data length of the request.
    Bytes reply =
        Send(PqiSsp(kControllerLun, Bytes{0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0x00, 0}, 1, 512));
    EXPECT_EQ(0u, Get32(reply, 20));
    EXPECT_EQ(0, reply[105]);
    EXPECT_EQ(512u, Get32(reply, 364));
    EXPECT_EQ(identify, Slice(reply, 368, 512));
    EXPECT_EQ("CISS:0000000000000000", machine->RequestLog().back().target);
}

TEST_F(SimPqiTest, DestinationOtherThanTheLunOrUnknownLunFindsNoDevice) {
    // The LUN at 40 stays valid, so the refusal rests on the changed destination alone.
    Bytes request = PqiSsp(kSataLun, InquiryCdb(36), 1, 36);
    request[32] = 0x50; // a SAS address, not the LUN
    Bytes reply = Send(request);
    EXPECT_EQ(1u, Get32(reply, 20));
    EXPECT_EQ(3, reply[100]);

    LunAddress absent{0, 0, 0, 0, 0, 0, 0x09, 0x01};
    // Here both address fields agree, and the lookup fails because no target was added at this
    // LUN.
    reply = Send(PqiSsp(absent, InquiryCdb(36), 1, 36));
    EXPECT_EQ(1u, Get32(reply, 20));
    EXPECT_TRUE(sata->Received().empty());

    // Other CSMISAS codes are not the PQI driver's; "CSMIALL" information is.
    Bytes smp = MiniportRequest(2092, "CSMISAS", 23);
    reply = Send(smp);
    // An unsupported control code gives 2, distinct from the 1 returned when no device is found.
    EXPECT_EQ(2u, Get32(reply, 20));
    Bytes info = MiniportRequest(204, "CSMIALL", 1);
    reply = Send(info);
    EXPECT_EQ(0u, Get32(reply, 20));
}

TEST_F(SimPqiTest, LogicalDriveThroughTheControllerCommandAtAHighLba) {
    // The drive has more than 2^32 blocks, so its last addresses do not fit in 32 bits.
    controller->AddLogicalDrive(5, std::make_shared<LogicalDrive>(0x180000000ull));
    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i ^ 0xA5);
    }
    // Byte 1 selects logical drive 5, and bytes 7 and 8 ask for 8 blocks: 8 * 512 = 4096 bytes.
    // The read below repeats the same address bytes, so it must return what this stored.
    const Bytes writeCdb{0x27, 0x05, 0, 0, 0, 0x10, 0x30, 0x00, 0x08, 0x00, 0, 0, 0, 0x01, 0, 0};
    Bytes request = PqiSsp(kControllerLun, writeCdb, 2, 4096);
    PutBytes(request, 368, data);
    Bytes reply = Send(request);
    EXPECT_EQ(0, reply[105]);

    const Bytes readCdb{0x26, 0x05, 0, 0, 0, 0x10, 0x20, 0x00, 0x08, 0x00, 0, 0, 0, 0x01, 0, 0};
    reply = Send(PqiSsp(kControllerLun, readCdb, 1, 4096));
    EXPECT_EQ(0, reply[105]);
    EXPECT_EQ(4096u, Get32(reply, 364));
    EXPECT_EQ(data, Slice(reply, 368, 4096));
}

TEST_F(SimPqiTest, AtaIdentifyAnswersWithTheReturnDescriptor) {
    Bytes identify(512);
    for (size_t i = 0; i < identify.size(); ++i) {
        identify[i] = static_cast<uint8_t>(i);
    }
    sata->Ata().SetIdentify(identify);
    const uint8_t previous[8] = {};
    const uint8_t current[8] = {0, 1, 0, 0, 0, 0, 0xEC, 0};
    Bytes cdb = AtaPt16(0, previous, current);
    ASSERT_EQ((Bytes{0x85, 0x09, 0x2E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}), cdb);
    Bytes reply = Send(PqiSsp(kSataLun, cdb, 1, 512));
    EXPECT_EQ(2, reply[105]); // the requested check condition
    // Data present 2 means the response carries sense data. The check condition is no failure
    // here: CK_COND asked for the registers, and the identify data still arrives.
    EXPECT_EQ(2, reply[104]);
    EXPECT_EQ(identify, Slice(reply, 368, 512));
    Bytes sense = Slice(reply, 108, 22);
    // 8 header bytes plus one 14-byte descriptor, which is itself 2 bytes of type and length
    // followed by 0x0C = 12 bytes.
    EXPECT_EQ(22, reply[107]);
    EXPECT_EQ(0x72, sense[0]);
    EXPECT_EQ(0x01, sense[1]); // recovered error
    EXPECT_EQ(0x00, sense[2]);
    EXPECT_EQ(0x1D, sense[3]);
    EXPECT_EQ(14, sense[7]);
    EXPECT_EQ(0x09, sense[8]);
    EXPECT_EQ(0x0C, sense[9]);
    EXPECT_EQ(0x40, sense[21]); // status: ready, no error
    ASSERT_EQ(1u, sata->Ata().Received().size());
    EXPECT_EQ(0xEC, sata->Ata().Received()[0].Command());
}

// The registers a command leaves, in both sense formats.
struct RegisterCase {
    const char* name;
    SenseFormat format;
    // Makes the drive answer with the abort bit in the error register and the error bit in status
    // (0x50 becomes 0x51).
    bool fails;
};

TEST_F(SimPqiTest, ReturnedRegistersInDescriptorAndFixedSense) {
    const RegisterCase cases[] = {
        {"descriptor", SenseFormat::Descriptor, false},
        {"fixed", SenseFormat::Fixed, false},
        {"descriptor, error", SenseFormat::Descriptor, true},
        {"fixed, error", SenseFormat::Fixed, true},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        sata->SetSenseFormat(c.format);
        AtaReply answer;
        // error, count, LBA low, mid, high, device, status
        const uint8_t registers[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xE0, 0x50, 0};
        std::copy(registers, registers + 8, answer.registers);
        if (c.fails) {
            answer.registers[0] = 0x04;
            answer.registers[6] = 0x51;
        }
        sata->Ata().SetReply(0xB0, answer);
        // The high bytes are distinct and non-zero because the answer sets only low bytes: the 01
        // to 04 expected in the descriptor are these values coming back.
        const uint8_t previous[8] = {0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0};
        const uint8_t current[8] = {0xDA, 0, 0x4F, 0xC2, 0, 0xA0, 0xB0, 0};
        Bytes reply = Send(PqiSsp(kSataLun, AtaPt16(3, previous, current), 0, 0));
        ASSERT_EQ(2, reply[105]);
        Bytes sense = Slice(reply, 108, 22);
        // Aborted command when the drive reports an error, otherwise recovered error, which merely
        // carries the registers.
        uint8_t key = c.fails ? 0x0B : 0x01;
        if (c.format == SenseFormat::Descriptor) {
            EXPECT_EQ(22, reply[107]);
            EXPECT_EQ(0x72, sense[0]);
            EXPECT_EQ(key, sense[1]);
            // error, count 15:8, 7:0, LBA 31:24, 7:0, 39:32, 15:8, 47:40, 23:16, device, status
            EXPECT_EQ((Bytes{answer.registers[0], 0x01, 0x11, 0x02, 0x22, 0x03, 0x33, 0x04, 0x44,
                             0xE0, answer.registers[6]}),
                      Slice(sense, 11, 11));
            EXPECT_EQ(0x01, sense[10]); // extend
        } else {
            EXPECT_EQ(18, reply[107]);
            EXPECT_EQ(0x70, sense[0]);
            EXPECT_EQ(key, sense[2]);
            // Fixed sense has no room for the high register bytes. Bytes 3 to 6 carry error,
            // status, device and the low count, and byte 8 only flags that the high parts are
            // non-zero.
            EXPECT_EQ((Bytes{answer.registers[0], answer.registers[6], 0xE0, 0x11}),
                      Slice(sense, 3, 4));
            EXPECT_EQ(10, sense[7]);
            EXPECT_EQ(0xE0, sense[8]); // extend, count upper, LBA upper non-zero
            EXPECT_EQ((Bytes{0x22, 0x33, 0x44}), Slice(sense, 9, 3));
            EXPECT_EQ((Bytes{0x00, 0x1D}), Slice(sense, 12, 2));
        }
    }
}

TEST_F(SimPqiTest, PassThroughThatDoesNotFitTheTransferIsRefused) {
    const uint8_t previous[8] = {};
    const uint8_t identifyRegs[8] = {0, 1, 0, 0, 0, 0, 0xEC, 0};
    struct Case {
        const char* name;
        Bytes cdb;
        uint32_t flags;
        size_t length;
    };
    // Each case starts from a valid IDENTIFY and spoils one thing, so the refusal can be traced to
    // that field.
    Bytes noLength = AtaPt16(0, previous, identifyRegs);
    noLength[2] = 0x2C; // T_LENGTH 0 with a data-in protocol
    Bytes wrongDirection = AtaPt16(0, previous, identifyRegs);
    wrongDirection[2] = 0x26; // T_DIR out with PIO data-in
    Bytes twoBlocks = AtaPt16(0, previous, identifyRegs);
    // Byte 6 is the low count: 2 * 512 = 1024 bytes against a 512-byte buffer.
    twoBlocks[6] = 2;
    Bytes badProtocol = AtaPt16(0, previous, identifyRegs);
    badProtocol[1] = 0x1F;
    const Case cases[] = {
        {"no transfer length", noLength, 1, 512},
        {"T_DIR against the protocol", wrongDirection, 1, 512},
        {"count beyond the buffer", twoBlocks, 1, 512},
        {"data-in protocol with a write transfer", AtaPt16(0, previous, identifyRegs), 2, 512},
        {"unknown protocol", badProtocol, 1, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reply = Send(PqiSsp(kSataLun, c.cdb, c.flags, c.length));
        EXPECT_EQ(2, reply[105]);
        // Refusals come in fixed format although this drive, with its format left unset, returns
        // registers in descriptor format. Key 0x05 with code 0x24 is an illegal request with an
        // invalid field in the CDB.
        EXPECT_EQ(0x70, reply[108]);
        EXPECT_EQ(0x05, reply[108 + 2]);
        EXPECT_EQ(0x24, reply[108 + 12]);
    }
    // The checks run before the ATA command is issued, so a refused CDB leaves no trace in the ATA
    // device.
    EXPECT_TRUE(sata->Ata().Received().empty());
}

TEST_F(SimFixture, LogicalDriveByLunOverTheControllerPassThroughWithRw16) {
    auto adapter = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
    auto drive = std::make_shared<LogicalDrive>(0x100000010ull);
    adapter->AddCissTarget(LogicalDriveLun(258), drive);
    // The drive number is stored low byte first: 258 = 0x0102 gives 02 01, with 0x40 in byte 3.
    ASSERT_EQ((LunAddress{0x02, 0x01, 0x00, 0x40, 0, 0, 0, 0}), LogicalDriveLun(258));
    HANDLE handle = Open("\\\\.\\Scsi0:");
    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(255 - i % 251);
    }
    const uint64_t lba = 0x10000000Eull; // the last two blocks
    Bytes request = CissRequest(LogicalDriveLun(258), Rw16(true, lba, 2), 2, 1024);
    // This pass-through keeps its data at 148, for both the write payload and the read reply.
    PutBytes(request, 148, data);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0, request[76]);
    EXPECT_EQ(0, Get16(request, 78));

    request = CissRequest(LogicalDriveLun(258), Rw16(false, lba, 2), 1, 1024);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0, Get16(request, 78));
    EXPECT_EQ(data, Slice(request, 148, 1024));

    // READ(10) reaches only the first 2^32 blocks; one block past the end fails.
    Bytes read10{0x28, 0, 0, 0, 0, 0x0E, 0, 0, 1, 0};
    request = CissRequest(LogicalDriveLun(258), read10, 1, 512);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    // Block 0x0E is the low 32 bits of the address written above. Zeros here prove that the write
    // did not lose its upper half and land at the start of the drive.
    EXPECT_EQ(Bytes(512, 0), Slice(request, 148, 512));
    // Two blocks from 0x10000000F end at 0x100000011, one beyond the drive's 0x100000010 blocks,
    // although the first block is valid.
    request = CissRequest(LogicalDriveLun(258), Rw16(false, lba + 1, 2), 1, 1024);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(2, request[76]);
    // Sense starts at 92 in this layout; code 0x21 is a logical block address out of range.
    EXPECT_EQ(0x21, request[92 + 12]);
}

} // namespace
