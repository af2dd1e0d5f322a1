// The array-controller driver: controller pass-through ("VLMCISS") and its
// CSMI requests, decoded from hand-built bytes.
#include "platform/sim/adapters/array_controller.h"
#include "sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

// The tests both add the adapter and open the handle under this one name, so the handle reaches
// the array driver that SetUp installed.
const char kPath[] = "\\\\.\\Scsi0:";
// All eight bytes are zero: the address at which SetUp puts the controller itself. The request log
// shows it as CISS: and sixteen zeros.
const LunAddress kControllerLun{};
const LunAddress kDiskLun{0x00, 0x00, 0x00, 0x40, 0x02, 0x00, 0x01, 0x00};

// The 10-byte controller command block.
Bytes ControllerBlock(bool write, uint8_t opcode, uint32_t parameter, uint16_t unit,
                      uint16_t transfer) {
    // The unit is split around the rest of the block: its low byte goes in byte 1, its high byte
    // in byte 9. The parameter and the transfer length are big-endian. Unit 0x0105 with transfer
    // 512 gives byte 1 = 05, bytes 7-8 = 02 00 and byte 9 = 01.
    return Bytes{static_cast<uint8_t>(write ? 0x27 : 0x26),
                 static_cast<uint8_t>(unit),
                 static_cast<uint8_t>(parameter >> 24),
                 static_cast<uint8_t>(parameter >> 16),
                 static_cast<uint8_t>(parameter >> 8),
                 static_cast<uint8_t>(parameter),
                 opcode,
                 static_cast<uint8_t>(transfer >> 8),
                 static_cast<uint8_t>(transfer),
                 static_cast<uint8_t>(unit >> 8)};
}

// Each test builds a request with CissRequest or MiniportRequest, sends it in place and reads the
// answer from the same buffer. For the pass-through, the driver's return code is at 20, the SCSI
// status at 76, the command status at 78, the residual at 80, the sense at 92 and the data at 148.
class SimCissTest : public SimFixture {
protected:
    void SetUp() override {
        // The base must run first: it creates the machine that the next line adds the adapter to.
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::ArrayController, kPath);
        controller = std::make_shared<ArrayController>();
        disk = std::make_shared<ScsiDevice>(ScsiIdentity{0x00, "VENDOR", "DISK 300GB", "A1D1"});
        adapter->AddCissTarget(kControllerLun, controller);
        adapter->AddCissTarget(kDiskLun, disk);
        // Opened last, once the adapter answers to the path. Open also records the handle, so the
        // base TearDown closes it before the machine is removed.
        handle = Open(kPath);
    }

    std::shared_ptr<Adapter> adapter;
    // Kept beside the adapter so that tests can script the device's answers and read the commands
    // that reached it.
    std::shared_ptr<ArrayController> controller;
    std::shared_ptr<ScsiDevice> disk;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(SimCissTest, IdentifyControllerDecodesTheCommandBlockAndReturnsTheReply) {
    Bytes identify(512);
    for (size_t i = 0; i < identify.size(); ++i) {
        // 7 is odd, so any 256 bytes in a row all differ and a reply shifted by a few bytes would
        // not compare equal.
        identify[i] = static_cast<uint8_t>(i * 7);
    }
    controller->SetIdentifyController(identify);
    // The parameter, the opcode and both halves of the unit differ from one another, so a field
    // decoded from the wrong byte shows up in the checks on the received command.
    Bytes request =
        CissRequest(kControllerLun, ControllerBlock(false, 0x11, 0x12, 0x0105, 512), 1, 512);
    DWORD returned = 0;
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request, &returned));
    // The count covers the header and fixed part as well as the data: 148 + 512 = 660.
    EXPECT_EQ(request.size(), returned);
    EXPECT_EQ(0u, Get32(request, 20)); // ReturnCode
    EXPECT_EQ(0, request[76]);
    EXPECT_EQ(0, Get16(request, 78));
    EXPECT_EQ(identify, Slice(request, 148, 512));

    ASSERT_EQ(1u, controller->ReceivedControllerCommands().size());
    const ControllerCommand& command = controller->ReceivedControllerCommands()[0];
    EXPECT_FALSE(command.write);
    EXPECT_EQ(0x11, command.opcode);
    EXPECT_EQ(0x12u, command.parameter);
    EXPECT_EQ(0x0105, command.unit);
    EXPECT_EQ(512, command.transferLength);

    LoggedRequest logged = machine->RequestLog().back();
    EXPECT_EQ(RequestKind::CissPassThrough, logged.kind);
    EXPECT_EQ("CISS:0000000000000000", logged.target);
    // The log holds the block as it was sent, with the unit 0x0105 still split between the second
    // and the last byte.
    EXPECT_EQ((Bytes{0x26, 0x05, 0, 0, 0, 0x12, 0x11, 0x02, 0x00, 0x01}), logged.cdb);
    EXPECT_EQ(512u, logged.dataInLength);
}

TEST_F(SimCissTest, TransferLengthOfTheBlockBoundsTheReplyAndTheDataAreaCutsIt) {
    // The controller sends what the block's transfer length allows; the
    // driver stops at the data area and reports the overrun.
    controller->SetIdentifyController(Bytes(100, 0xAB));
    // Three sizes compete: the controller has 100 bytes, the block allows 128 and the data area
    // takes 64. The 100 bytes pass the block's limit but not the area, hence the overrun.
    Bytes request = CissRequest(kControllerLun, ControllerBlock(false, 0x11, 0, 0, 128), 1, 64);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(COMMAND_STATUS_DATA_OVERRUN, Get16(request, 78));
    EXPECT_EQ(Bytes(64, 0xAB), Slice(request, 148, 64));

    EXPECT_EQ(0u, Get32(request, 80)); // no residual

    // An underrun carries its residual count right after the command status.
    request = CissRequest(kControllerLun, ControllerBlock(false, 0x11, 0, 0, 128), 1, 128);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(COMMAND_STATUS_DATA_UNDERRUN, Get16(request, 78));
    // The area is 128 bytes and the reply 100, so 28 are missing.
    EXPECT_EQ(28u, Get32(request, 80));
    // The untouched tail starts at 148 + 100 = 248 and still holds the zeros the request was built
    // with.
    EXPECT_EQ(Bytes(28, 0), Slice(request, 248, 28));

    // A transfer-size override below the data area: only that much comes back.
    request = CissRequest(kControllerLun, ControllerBlock(false, 0x11, 0, 0, 64), 1, 512);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(COMMAND_STATUS_DATA_UNDERRUN, Get16(request, 78));
    // The block now cuts the 100-byte reply to 64 without an overrun, and the residual is counted
    // against the data area: 512 - 64 = 448.
    EXPECT_EQ(448u, Get32(request, 80));
    EXPECT_EQ(Bytes(64, 0xAB), Slice(request, 148, 64));
    EXPECT_EQ(Bytes(448, 0), Slice(request, 212, 448));
    // The log counts the bytes delivered, not the size of the area offered.
    EXPECT_EQ(64u, machine->RequestLog().back().dataInLength);
}

TEST_F(SimCissTest, AControllerReportShorterThanTheDataAreaIsAnUnderrunWithItsResidual) {
    // Two physical devices: a list of 8 + 48 bytes.
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x05, 0x01}, 1);
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 0x06, 0x01}, 1);
    // The residual is the data area less the bytes delivered: 1024 - 56 = 968, and 56 - 32 = 24.
    // The listed length is 48 even when only the 8-byte header fits, which is how a caller learns
    // the size to ask for. With nothing delivered it reads as the buffer's own zeros.
    struct Case {
        const char* name;
        uint16_t allocation, dataArea;
        size_t cutTo; // a scripted short reply; SIZE_MAX: none
        uint16_t commandStatus;
        uint32_t residual, listed;
    } cases[] = {
        {"the sizing request: the header fills the area", 8, 8, SIZE_MAX, 0, 0, 48},
        {"the whole list fills the area", 56, 56, SIZE_MAX, 0, 0, 48},
        {"an area larger than the list", 1024, 1024, SIZE_MAX, COMMAND_STATUS_DATA_UNDERRUN, 968, 48},
        {"a reply cut to nothing", 56, 56, 0, COMMAND_STATUS_DATA_UNDERRUN, 56, 0},
        {"a reply cut within the list", 56, 56, 32, COMMAND_STATUS_DATA_UNDERRUN, 24, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SIZE_MAX stands for no script because 0 is a real case, the empty reply.
        if (c.cutTo != SIZE_MAX) {
            controller->ScriptShortReply(c.cutTo, 1, 0xC3);
        }
        // The allocation length is big-endian in bytes 8-9 of this 12-byte CDB: 1024 becomes 04
        // 00.
        Bytes cdb{0xC3, 0x02, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c.allocation >> 8),
                  static_cast<uint8_t>(c.allocation), 0, 0};
        Bytes request = CissRequest(kControllerLun, cdb, 1, c.dataArea);
        ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        EXPECT_EQ(0, request[76]); // GOOD
        EXPECT_EQ(c.commandStatus, Get16(request, 78));
        EXPECT_EQ(c.residual, Get32(request, 80));
        // The reply's first four bytes are a big-endian length, unlike the driver's own
        // little-endian fields that Get32 reads.
        uint32_t listed = (request[148] << 24) | (request[149] << 16) | (request[150] << 8) |
                          request[151];
        EXPECT_EQ(c.listed, listed);
        EXPECT_EQ(c.dataArea - c.residual, machine->RequestLog().back().dataInLength);
    }
}

TEST_F(SimCissTest, CommandBlockDirectionMustMatchTheTransfer) {
    // A sense (0x26) needs a data-in transfer; 0x27 any other.
    Bytes request = CissRequest(kControllerLun, ControllerBlock(false, 0x11, 0, 0, 4), 2, 4);
    // The call itself succeeds; the refusal comes back as status 2, CHECK CONDITION, with sense
    // key 05h and code 24h, illegal request and invalid field in the CDB.
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(2, request[76]);
    EXPECT_EQ(0x05, request[92 + 2]);
    EXPECT_EQ(0x24, request[92 + 12]);

    // The reverse case: a 0x27 block sent with the data-in direction is refused too.
    request = CissRequest(kControllerLun, ControllerBlock(true, 0x95, 0, 0, 4), 1, 4);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(2, request[76]);
}

TEST_F(SimCissTest, WriteCommandsReachTheHandlerWithTheirData) {
    Bytes seen;
    // The handler is chosen by the write flag and the opcode together. It holds a reference to the
    // local above, so no such command may be sent once the test body has ended.
    controller->SetHandler(true, 0x95, [&seen](const ControllerCommand& command) {
        seen = command.dataOut;
        return ScsiReply();
    });
    Bytes request = CissRequest(kControllerLun, ControllerBlock(true, 0x95, 0, 0, 4), 2, 4);
    // CissRequest leaves the data area zeroed, so the payload has to be put in before the request
    // is sent.
    PutBytes(request, 148, Bytes{1, 2, 3, 4});
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ((Bytes{1, 2, 3, 4}), seen);
    EXPECT_EQ(0, Get16(request, 78));
    EXPECT_EQ((Bytes{1, 2, 3, 4}), machine->RequestLog().back().dataOut);
}

TEST_F(SimCissTest, NoDataRequestOfEightBytesLeavesTheDataAlone) {
    // Direction 5 without data travels with an 8-byte data area: 156 bytes, Length 128.
    Bytes request = CissRequest(kDiskLun, Bytes{0, 0, 0, 0, 0, 0}, 4, 8);
    ASSERT_EQ(156u, request.size());
    EXPECT_EQ(128u, Get32(request, 24));
    // A non-zero pattern, so that a driver clearing the area would be noticed as well as one
    // writing a reply into it.
    PutBytes(request, 148, Bytes(8, 0x5A));
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0, Get16(request, 78));
    EXPECT_EQ(Bytes(8, 0x5A), Slice(request, 148, 8));
    ASSERT_EQ(1u, disk->Received().size());
    EXPECT_EQ(DataDirection::None, disk->Received()[0].direction);
}

TEST_F(SimCissTest, InquiryToADiskByLunAddress) {
    Bytes request = CissRequest(kDiskLun, InquiryCdb(36), 1, 36);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0, request[76]);
    EXPECT_EQ(0, Get16(request, 78));
    // The names start at byte 8 of the INQUIRY data, 148 + 8 = 156, padded with blanks to 8, 16
    // and 4 characters. Those 28 characters end at 184, the end of the 36-byte reply.
    EXPECT_EQ(std::string("VENDOR  DISK 300GB      A1D1"),
              std::string(request.begin() + 156, request.begin() + 184));
    EXPECT_EQ("CISS:0000004002000100", machine->RequestLog().back().target);
}

TEST_F(SimCissTest, UnknownLunGivesCommandStatusInvalid) {
    LunAddress absent{0, 0, 0, 0x40, 0x09, 0, 0, 0};
    Bytes request = CissRequest(absent, InquiryCdb(36), 1, 36);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    // The driver did its part, so the return code stays 0; only the command status tells that no
    // device has this address.
    EXPECT_EQ(0u, Get32(request, 20));
    EXPECT_EQ(COMMAND_STATUS_INVALID, Get16(request, 78));
}

// Fixed sense carries the key in byte 2 and the codes in bytes 12-13, descriptor sense in byte 1
// and bytes 2-3. The expected bytes therefore differ in layout and in length, 18 against 8.
struct SenseCase {
    SenseFormat format;
    uint8_t key, asc, ascq;
    Bytes expected; // sense bytes at offset 92
};

TEST_F(SimCissTest, CheckConditionInFixedAndDescriptorSense) {
    const SenseCase cases[] = {
        {SenseFormat::Fixed, 0x05, 0x24, 0x00,
         Bytes{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0}},
        {SenseFormat::Descriptor, 0x03, 0x11, 0x02, Bytes{0x72, 0x03, 0x11, 0x02, 0, 0, 0, 0}},
        {SenseFormat::Fixed, 0x0B, 0x47, 0x03,
         Bytes{0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x47, 0x03, 0, 0, 0, 0}},
    };
    for (const SenseCase& c : cases) {
        // Set for a single INQUIRY (0x12), so each round scripts its own and nothing is left over
        // for the request after the loop.
        disk->ScriptCheckCondition(Sense{c.format, c.key, c.asc, c.ascq}, 1, 0x12);
        Bytes request = CissRequest(kDiskLun, InquiryCdb(36), 1, 36);
        ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        EXPECT_EQ(2, request[76]);
        EXPECT_EQ(COMMAND_STATUS_TARGET_STATUS, Get16(request, 78));
        EXPECT_EQ(c.expected, Slice(request, 92, c.expected.size()));
        EXPECT_EQ(Bytes(36, 0), Slice(request, 148, 36)); // no data with CHECK CONDITION
        // The whole vectors are compared, so the logged sense must also have exactly the length of
        // its format.
        EXPECT_EQ(c.expected, machine->RequestLog().back().sense);
    }
    // The script is used up: the next INQUIRY succeeds.
    Bytes request = CissRequest(kDiskLun, InquiryCdb(36), 1, 36);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0, request[76]);
}

TEST_F(SimCissTest, UnitAttentionNTimesComesBeforeOtherScripts) {
    // Scripted before the unit attentions on purpose: the outcome shows that precedence, not the
    // order of scripting, decides which comes first.
    controller->ScriptCommandStatus(COMMAND_STATUS_INVALID, 1, 0x11);
    controller->ScriptUnitAttention(2);
    std::vector<std::pair<uint8_t, uint16_t>> outcomes;
    for (int i = 0; i < 4; ++i) {
        Bytes request =
            CissRequest(kControllerLun, ControllerBlock(false, 0x11, 0, 0, 512), 1, 512);
        ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        outcomes.emplace_back(request[76], Get16(request, 78));
        if (i < 2) {
            // Key 06h is unit attention and code 29h a power-on or reset, at their fixed-format
            // places.
            EXPECT_EQ(0x06, request[92 + 2]);
            EXPECT_EQ(0x29, request[92 + 12]);
        }
    }
    // Two attentions, then the scripted command status, which was held back and not lost, then a
    // plain success once both scripts are used up.
    EXPECT_EQ((std::vector<std::pair<uint8_t, uint16_t>>{
                  {2, 1}, {2, 1}, {0, COMMAND_STATUS_INVALID}, {0, 0}}),
              outcomes);
}

TEST_F(SimCissTest, DriverReturnCodeScriptedPerRequestKind) {
    adapter->SetReturnCode(RequestKind::CissPassThrough, 5, 1);
    Bytes request = CissRequest(kDiskLun, InquiryCdb(36), 1, 36);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(5u, Get32(request, 20));
    // A scripted return code ends the request in the driver, so the disk sees no command.
    EXPECT_TRUE(disk->Received().empty());
    EXPECT_EQ(5u, machine->RequestLog().back().returnCode);
}

TEST_F(SimCissTest, MalformedRequestsAreRefused) {
    struct Case {
        const char* name;
        // Each row takes a valid request and spoils one field, so a refusal can only come from
        // that field. The lambdas capture nothing and so convert to a plain function pointer.
        void (*mend)(Bytes&);
        bool callSucceeds;
        // Read according to callSucceeds: the last error when the call fails, otherwise the return
        // code at offset 20.
        DWORD errorOrReturnCode;
    };
    // The first four rows fail the call; the others reach the driver, which answers with a return
    // code. The request has 184 bytes, so a Length of 157 plus the 28-byte header ends one byte
    // past it, while 28 + 100 = 128 falls short of the 148-byte fixed part. The CDB field holds 16
    // bytes, from 40 up to the direction at 56, so 17 is the first length too long.
    const Case cases[] = {
        {"header length", [](Bytes& b) { Put32(b, 0, 24); }, false, ERROR_INVALID_PARAMETER},
        {"Length beyond buffer",
         [](Bytes& b) { Put32(b, 24, static_cast<uint32_t>(b.size() - 27)); }, false,
         ERROR_INVALID_PARAMETER},
        {"unknown signature", [](Bytes& b) { b[10] = 'X'; }, false, ERROR_INVALID_PARAMETER},
        {"signature not NUL padded", [](Bytes& b) { b[11] = 'Z'; }, false, ERROR_INVALID_PARAMETER},
        {"control code", [](Bytes& b) { Put32(b, 16, 7); }, true, 2},
        {"CDB length 0", [](Bytes& b) { b[38] = 0; }, true, 3},
        {"CDB length 17", [](Bytes& b) { b[38] = 17; }, true, 3},
        {"direction 3", [](Bytes& b) { Put32(b, 56, 3); }, true, 3},
        {"Length shorter than the fixed part", [](Bytes& b) { Put32(b, 24, 100); }, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = CissRequest(kDiskLun, InquiryCdb(36), 1, 36);
        c.mend(request);
        // Cleared so that an error left by an earlier row cannot pass for this one's.
        SetLastError(0);
        bool ok = SendInPlace(handle, IOCTL_SCSI_MINIPORT, request);
        EXPECT_EQ(c.callSucceeds, ok);
        EXPECT_EQ(c.errorOrReturnCode, ok ? Get32(request, 20) : GetLastError());
    }
    EXPECT_TRUE(disk->Received().empty());
}

TEST_F(SimCissTest, ReplyNeverGoesPastTheLengthTheHeaderStates) {
    // A 256-byte buffer whose header covers 148 + 16 bytes: the reply stays inside.
    controller->SetIdentifyController(Bytes(512, 0xEE));
    Bytes request = CissRequest(kControllerLun, ControllerBlock(false, 0x11, 0, 0, 512), 1, 108);
    // The header now covers 28 + 136 = 164 bytes of the 256, leaving 16 for data although the
    // block and the controller both offer 512.
    Put32(request, 24, 120 + 16);
    DWORD returned = 0;
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request, &returned));
    EXPECT_EQ(164u, returned);
    EXPECT_EQ(Bytes(16, 0xEE), Slice(request, 148, 16));
    // The 92 bytes from 164 to the end of the buffer lie outside the stated length and must keep
    // their zeros.
    EXPECT_EQ(Bytes(92, 0), Slice(request, 164, 92));
}

TEST_F(SimCissTest, CsmiDriverInformationInBothForms) {
    adapter->csmi.driverName = "arcdrv.sys";
    adapter->csmi.driverDescription = "Array driver";
    const uint16_t version[4] = {62, 12, 0, 64};
    std::copy(version, version + 4, adapter->csmi.driverVersion);

    Bytes vendor = MiniportRequest(204, "VLMCSMI", 1);
    // MiniportRequest states 204 - 28 = 176; the vendor form wants 172 for the same buffer, so the
    // Length is replaced.
    Put32(vendor, 24, 172);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, vendor));
    EXPECT_EQ(0u, Get32(vendor, 20));
    EXPECT_EQ("arcdrv.sys", std::string(reinterpret_cast<const char*>(&vendor[28])));
    // The name's field takes 81 bytes, so the description starts at 28 + 81 = 109. Both are read
    // up to their NUL.
    EXPECT_EQ("Array driver", std::string(reinterpret_cast<const char*>(&vendor[109])));
    EXPECT_EQ(62, Get16(vendor, 190));
    EXPECT_EQ(12, Get16(vendor, 192));
    EXPECT_EQ(0, Get16(vendor, 194));
    EXPECT_EQ(64, Get16(vendor, 196));

    Bytes standard = MiniportRequest(204, "CSMIALL", 1);
    ASSERT_EQ(176u, Get32(standard, 24));
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, standard));
    EXPECT_EQ(0u, Get32(standard, 20));
    EXPECT_EQ(64, Get16(standard, 196));

    // Each form with the other's Length is refused by the driver.
    Bytes wrong = MiniportRequest(204, "VLMCSMI", 1);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, wrong));
    EXPECT_EQ(3u, Get32(wrong, 20));
    // The name's first byte is still zero: the refused request was not filled in.
    EXPECT_EQ(0, wrong[28]);
}

TEST_F(SimCissTest, CsmiControllerConfigurationAndStatus) {
    CsmiInfo& csmi = adapter->csmi;
    csmi.slotNumber = 3;
    csmi.pciBus = 0x05;
    csmi.pciDevice = 0x00;
    csmi.pciFunction = 0x01;
    csmi.segmentValid = true;
    csmi.pciSegment = 0x0002;
    csmi.serialNumber = "SN0123456789AB";
    csmi.status = 2;
    csmi.failureCode = 0x1234;

    Bytes config = MiniportRequest(196, "VLMCSMI", 2);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, config));
    EXPECT_EQ(0u, Get32(config, 20));
    // Offsets are written as 28 plus the place in the body, the 28 being the header.
    EXPECT_EQ(3, Get16(config, 28 + 16));
    EXPECT_EQ((Bytes{0x05, 0x00, 0x01}), Slice(config, 28 + 20, 3));
    // The flag tells whether the segment number after it counts.
    EXPECT_EQ(1, Get16(config, 28 + 24));
    EXPECT_EQ(2, Get16(config, 28 + 26));
    EXPECT_EQ("SN0123456789AB", std::string(reinterpret_cast<const char*>(&config[28 + 52])));

    Bytes status = MiniportRequest(64, "VLMCSMI", 3);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, status));
    EXPECT_EQ(2u, Get32(status, 28));
    // The failure code 0x1234 is little-endian in the reply, low byte first.
    EXPECT_EQ((Bytes{0x34, 0x12}), Slice(status, 36, 2));

    // The array driver does not serve the SAS class.
    Bytes ssp = MiniportRequest(368, "CSMISAS", 24);
    // An unserved signature fails the call itself, as an unknown one does, instead of setting a
    // return code.
    EXPECT_FALSE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, ssp));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

} // namespace
