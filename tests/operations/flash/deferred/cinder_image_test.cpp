// The deferred drive-update instruction records and image: golden record
// bytes, the image layout read at literal offsets with its CRCs recomputed by
// zlib, the request texts and flags, and the text dumps.
#include "operations/flash/deferred/cinder.h"
#include "operations/flash/deferred/cinder_instructions.h"

#include "platform/threads/clock.h"
#include "tests/operations/flash/deferred/deferred_image_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DeferredTests;

// A null record becomes an empty vector, so a comparison fails with a message where copying from a
// null pointer would crash.
Bytes Serialized(Cinder::InstructionInterface& instruction) {
    const uint8_t* record = instruction.Serialize();
    return record == nullptr ? Bytes() : Bytes(record, record + instruction.GetSize());
}

// Taking int keeps CDB literals such as 0xA0 free of casts; each value is cut to its low byte.
Bytes Hex(std::initializer_list<int> values) {
    Bytes bytes;
    for (int value : values) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// A builder with the drive texts a test gives.
class TextCinder : public Cinder {
public:
    std::string model, revision, serial, engine;
    // While this is false the version comes from the base class, which lets a test check how the
    // builder derives it from the firmware revision. Setting it makes even an empty version count
    // as given.
    bool ownVersion = false;
    std::string version;
    // Records added after the generic list.
    std::vector<uint16_t> sleeps;

protected:
    std::string GetDeviceModel() override { return model; }
    std::string GetDeviceFirmwareRevision() override { return revision; }
    std::string GetDeviceSerialNumber() override { return serial; }
    std::string GetMinimumEngineVersion() override { return engine; }
    std::string GetComponentVersion() override {
        return ownVersion ? version : Cinder::GetComponentVersion();
    }
    // The base call comes first, so the sleeps follow the generic records in the order given. The
    // dump test relies on this when it expects the control record as the last of four.
    void BuildInstructions(const void* payload, uint32_t size, uint8_t mode, bool flag,
                           uint32_t transferSize) override {
        Cinder::BuildInstructions(payload, size, mode, flag, transferSize);
        for (uint16_t time : sleeps) {
            AddInstruction(new CtrlSleepInstruction(time));
        }
    }
};

// Returns a copy, so the bytes can still be compared after the builder is built again or goes out
// of scope.
Bytes ImageOf(const Cinder& builder) {
    return Bytes(builder.GetImage(), builder.GetImage() + builder.GetImageSize());
}

// The bytes start 3, 10, 17. As 7 is odd, 256 bytes in a row are all different, so data shifted by
// a few bytes does not compare equal.
Bytes Payload(size_t size) {
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return payload;
}

// Pins the layout of control records: the tag at byte 0, the length at byte 23, the command at
// byte 24 and its parameters from byte 25. The length counts the command byte itself, so the sleep
// has 3 and the bus device reset, with no parameters, has 1.
TEST(CinderRecords, ControlRecordsAsGoldenBytes) {
    Cinder::CtrlSleepInstruction sleep(2000);
    Bytes expected(40, 0);
    expected[0] = 0x43;
    expected[23] = 0x03;
    expected[24] = 0x01;
    // The sleep time is stored low byte first: 2000 is 0x07D0, giving D0 and then 07.
    expected[25] = 0xD0;
    expected[26] = 0x07;
    EXPECT_EQ(expected, Serialized(sleep));

    Cinder::CtrlBusDeviceResetInstruction reset;
    Bytes resetRecord(40, 0);
    resetRecord[0] = 0x43;
    resetRecord[23] = 0x01;
    resetRecord[24] = 0x02;
    EXPECT_EQ(resetRecord, Serialized(reset));
}

TEST(CinderRecords, ScsiRecordsCarryTheirFieldsAndCdb) {
    // One row per kind of SCSI record. The fields after the instruction are the values its
    // constructor must have set by itself, since the loop sets only the data offset and length.
    struct Case {
        const char* name;
        std::unique_ptr<Cinder::ScsiInstruction> instruction;
        uint8_t timeout;
        uint16_t flags;
        uint32_t parameterFlags;
        uint16_t repeatCount, repeatDelay;
        Bytes cdb;
    };
    // The segment row shows that CDB numbers run high byte first: offset 98304 is 0x018000 in CDB
    // bytes 3 to 5, and length 1696 is 0x0006A0 in bytes 6 to 8. The record's own repeat delay
    // runs the other way.
    Case cases[] = {
        {"request sense", std::unique_ptr<Cinder::ScsiInstruction>(new Cinder::RequestSenseInstruction()),
         60, 1, 0, 0, 0, Hex({0x03, 0, 0, 0, 0, 0})},
        {"segment", std::unique_ptr<Cinder::ScsiInstruction>(new Cinder::WriteBufferInstruction(7, 98304, 1696)),
         60, 0, 4, 0, 0, Hex({0x3B, 0x07, 0x00, 0x01, 0x80, 0x00, 0x00, 0x06, 0xA0, 0x00})},
        {"activation", std::unique_ptr<Cinder::ScsiInstruction>(new Cinder::WriteBufferInstruction(0x0F, 0, 0)),
         60, 0, 4, 0, 0, Hex({0x3B, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"start stop unit", std::unique_ptr<Cinder::ScsiInstruction>(new Cinder::StartStopUnitInstruction()),
         60, 1, 0, 120, 500, Hex({0x1B, 0, 0, 0, 0x01, 0})},
        {"test unit ready", std::unique_ptr<Cinder::ScsiInstruction>(new Cinder::TestUnitReadyInstruction()),
         60, 1, 0, 120, 500, Hex({0, 0, 0, 0, 0, 0})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All eight bytes of these two numbers differ, so a swapped field or a wrong byte order
        // shows up in the comparison.
        c.instruction->SetDataOffset(0x01020304);
        c.instruction->SetDataLength(0x0A0B0C0D);
        Bytes record = Serialized(*c.instruction);
        ASSERT_EQ(40u, record.size());
        Bytes expected(40, 0);
        expected[0] = 'S';
        expected[1] = c.timeout;
        expected[2] = static_cast<uint8_t>(c.flags);
        Put32(expected, 4, c.parameterFlags);
        Put32(expected, 8, 0x01020304);
        Put32(expected, 12, 0x0A0B0C0D);
        expected[16] = static_cast<uint8_t>(c.repeatCount);
        // Low byte first: a delay of 500 is 0x01F4, so byte 18 holds F4 and byte 19 holds 01.
        expected[18] = static_cast<uint8_t>(c.repeatDelay & 0xFF);
        expected[19] = static_cast<uint8_t>(c.repeatDelay >> 8);
        // The CDB length is 6 or 10 here. The record stays 40 bytes either way, and the bytes
        // after the CDB must be zero.
        expected[23] = static_cast<uint8_t>(c.cdb.size());
        std::copy(c.cdb.begin(), c.cdb.end(), expected.begin() + 24);
        EXPECT_EQ(expected, record);
    }
}

// After Reset an instruction has no record at all: its size is 0 and Serialize returns null, for
// control and SCSI kinds alike. Code that reads a record must therefore allow for null, as
// Serialized does.
TEST(CinderRecords, ResetLeavesOnlyTheTag) {
    std::unique_ptr<Cinder::InstructionInterface> objects[] = {
        std::unique_ptr<Cinder::InstructionInterface>(new Cinder::CtrlSleepInstruction(2000)),
        std::unique_ptr<Cinder::InstructionInterface>(new Cinder::CtrlBusDeviceResetInstruction()),
        std::unique_ptr<Cinder::InstructionInterface>(new Cinder::TestUnitReadyInstruction()),
        std::unique_ptr<Cinder::InstructionInterface>(new Cinder::WriteBufferInstruction(7, 0, 512)),
    };
    for (auto& object : objects) {
        // Read before Reset, because the tag is the one value checked here that has to survive it.
        const uint8_t tag = object->GetTag();
        ASSERT_NE(nullptr, object->Serialize()); // the record buffer exists
        object->Reset();
        EXPECT_EQ(0u, object->GetSize());
        EXPECT_EQ(nullptr, object->Serialize());
        EXPECT_EQ(tag, object->GetTag());
        EXPECT_EQ(0, object->GetTimeout());
        EXPECT_EQ(0, object->GetRepeatCount());
    }
}

// Walks one control record through its command and parameter rules. The steps build on each other,
// so their order matters: each expectation depends on the state the earlier calls left.
TEST(CinderRecords, CommandChangesClearTheParameters) {
    Cinder::CtrlSleepInstruction control(2000); // command 1 with two parameter bytes
    EXPECT_EQ(3, control.GetCommandLength());
    control.SetCommand(1); // the same command: unchanged
    EXPECT_EQ(3, control.GetCommandLength());
    EXPECT_EQ(0xD0, Serialized(control)[25]);
    control.SetCommand(2); // another command: its parameters go
    EXPECT_EQ(1, control.GetCommandLength());
    EXPECT_EQ(2, control.GetCommand());
    Bytes record = Serialized(control);
    // The parameter area is bytes 25 to 39, 15 bytes in all. Comparing the whole of it proves the
    // old sleep time was wiped and not merely left out of the length.
    EXPECT_EQ(Bytes(15, 0), Bytes(record.begin() + 25, record.end()));

    // Seven parameters fill 14 of the 15 bytes; an eighth does not fit.
    for (uint16_t value = 1; value <= 8; ++value) {
        // Adds 0x1101 to 0x1108. The differing low bytes tell which value ended up in which place.
        control.AddParameter16(static_cast<uint16_t>(0x1100 + value));
    }
    // One command byte plus seven parameters of two bytes gives 15; the eighth call leaves the
    // length alone.
    EXPECT_EQ(15, control.GetCommandLength());
    record = Serialized(control);
    // The seventh value, 0x1107, lies at parameter bytes 12 and 13, low byte first.
    EXPECT_EQ(0x07, record[25 + 12]);
    EXPECT_EQ(0x11, record[25 + 13]);
    // The last parameter byte is still zero, so the parameter that did not fit was dropped whole
    // and not written by half.
    EXPECT_EQ(0, record[39]);

    control.ClearParameters();
    EXPECT_EQ(1, control.GetCommandLength());
    // Command 0 stands for no command, and the record then has size 0. Setting a command again
    // brings the record back with a length of 1 and no old parameters.
    control.SetCommand(0);
    EXPECT_EQ(0u, control.GetSize());
    control.SetCommand(1);
    EXPECT_EQ(1, control.GetCommandLength());
}

// Without a payload, mode 7 yields only the request sense, while modes 14 and 13 add an activation
// record. The data offset, size and CRC in the header must all be 0.
TEST(CinderImage, NoPayloadHasNoDataAndValidCrcs) {
    struct Case {
        uint8_t mode;
        bool flag;
        std::vector<std::string> kinds;
        uint32_t activationFlags;
        uint32_t requestFlags;
    } cases[] = {
        {7, false, {"RequestSense"}, 0, 0x04},
        {14, false, {"RequestSense", "Activate"}, 4, 0x04},
        {13, true, {"RequestSense", "Activate"}, 0x64, 0x14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // Either a null address or a size of 0 is enough to mean no payload, so each row is built
        // both ways and must give the same image layout.
        for (bool nullAddress : {true, false}) {
            Bytes keep = Payload(16);
            TextCinder builder;
            // A null address with a size, and an address with size 0.
            builder.Build(Common::shared_ptr<Core::Device>(), nullAddress ? nullptr : keep.data(),
                          nullAddress ? 16 : 0, c.mode, c.flag, 32768);
            Bytes image = ImageOf(builder);
            const uint32_t n = static_cast<uint32_t>(c.kinds.size());
            // The fixed part is 48 bytes of header, 44 of status and 112 of request, together 204.
            // Each instruction then adds 40, so two records make 284.
            ASSERT_EQ(204 + 40 * n, image.size());
            EXPECT_EQ(c.kinds, Kinds(image));
            EXPECT_EQ(0x436C4272u, U32(image, H_SIGNATURE));
            // Checks the raw bytes as well as the number, which fixes the signature as stored low
            // byte first whatever U32 does.
            EXPECT_EQ(Hex({0x72, 0x42, 0x6C, 0x43}), Bytes(image.begin(), image.begin() + 4));
            EXPECT_EQ(48u, U32(image, H_HEADER_SIZE));
            EXPECT_EQ(48u, U32(image, H_STATUS_OFFSET));
            EXPECT_EQ(44u, U32(image, H_STATUS_SIZE));
            EXPECT_EQ(92u, U32(image, H_REQUEST_OFFSET));
            // The request size covers the instruction table too: 152 with one record and 192 with
            // two.
            EXPECT_EQ(112 + 40 * n, U32(image, H_REQUEST_SIZE));
            EXPECT_EQ(0u, U32(image, H_DATA_OFFSET));
            EXPECT_EQ(0u, U32(image, H_DATA_SIZE));
            EXPECT_EQ(0u, U32(image, H_DATA_CRC));
            EXPECT_EQ("", CrcMismatch(image));
            EXPECT_EQ(c.requestFlags, U32(image, R_FLAGS));
            EXPECT_EQ(n, U32(image, R_INSTRUCTION_COUNT));
            // Only the rows with an activation have a second record. Its parameter flags are the
            // four bytes at record offset 4.
            if (n == 2) {
                EXPECT_EQ(c.activationFlags, U32(Record(image, 1), 4));
            }
        }
    }
}

// Modes 7 and 239 cut the payload by the transfer size: 100000 is three times 32768 plus 1696.
// Modes 5 and 10 send it in one record, although it is larger than the transfer size.
TEST(CinderImage, PayloadSegmentsByMode) {
    struct Case {
        uint8_t mode;
        std::vector<uint32_t> lengths;
    } cases[] = {
        {7, {32768, 32768, 32768, 1696}},
        {5, {100000}},
        {10, {100000}},
        {239, {32768, 32768, 32768, 1696}}, // written as given
    };
    const Bytes payload = Payload(100000);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        TextCinder builder;
        builder.Build(Common::shared_ptr<Core::Device>(), payload.data(), 100000, c.mode, false,
                      32768);
        Bytes image = ImageOf(builder);
        // The request sense comes first, so the table has one record more than there are segments,
        // and segment i is record 1 + i.
        const uint32_t n = 1 + static_cast<uint32_t>(c.lengths.size());
        ASSERT_EQ(204 + 40 * n + 100000, image.size());
        EXPECT_EQ(n, U32(image, R_INSTRUCTION_COUNT));
        EXPECT_EQ(112 + 40 * n, U32(image, H_REQUEST_SIZE));
        // The data follows the instruction table directly. With the five records of mode 7 it
        // starts at 204 + 200 = 404.
        EXPECT_EQ(204 + 40 * n, U32(image, H_DATA_OFFSET));
        EXPECT_EQ(100000u, U32(image, H_DATA_SIZE));
        EXPECT_EQ(payload, Bytes(image.begin() + 204 + 40 * n, image.end()));
        EXPECT_EQ("", CrcMismatch(image));
        // Running sum of the lengths so far; for mode 7 the segments start at 0, 32768, 65536 and
        // 98304.
        uint32_t offset = 0;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            Bytes record = Record(image, 1 + i);
            EXPECT_EQ(0x3B, record[24]);
            EXPECT_EQ(c.mode, record[25]);
            // Record bytes 27 to 29 and 30 to 32 are the CDB's three-byte offset and length, high
            // byte first. The record repeats both as its data offset and length at bytes 8 and 12,
            // and the two pairs must agree.
            EXPECT_EQ(offset, uint32_t(record[27] << 16 | record[28] << 8 | record[29]));
            EXPECT_EQ(c.lengths[i], uint32_t(record[30] << 16 | record[31] << 8 | record[32]));
            EXPECT_EQ(offset, U32(record, 8));
            EXPECT_EQ(c.lengths[i], U32(record, 12));
            offset += c.lengths[i];
        }
    }
}

// A transfer size of 0 could not move through the payload, so the builder must leave out both the
// segments and the data. What remains is 204 + 40 = 244 bytes.
TEST(CinderImage, ATransferSizeOfZeroAddsNoSegmentAndNeverLoops) {
    const Bytes payload = Payload(1000);
    TextCinder builder;
    builder.Build(Common::shared_ptr<Core::Device>(), payload.data(), 1000, 7, false, 0);
    Bytes image = ImageOf(builder);
    EXPECT_EQ((std::vector<std::string>{"RequestSense"}), Kinds(image));
    EXPECT_EQ(244u, image.size());
    EXPECT_EQ(0u, U32(image, H_DATA_SIZE));
    EXPECT_EQ("", CrcMismatch(image));
}

TEST(CinderImage, TextFieldsAreBlankFilledAndCut) {
    // The model is split into 8 vendor and 16 product characters. An 8-character model leaves the
    // product all NUL, not blank. The serial number is right-aligned with blanks in 16 characters
    // followed by 4 NULs, yet a long one is cut at the full 20.
    struct Case {
        std::string model, serial, revision;
        std::string vendor, product, serialField, fwRevision, oldRom;
    } cases[] = {
        {"VASKDISK", "AB123", "A1", "VASKDISK", std::string(16, '\0'),
         std::string(11, ' ') + "AB123" + std::string(4, '\0'), "A1  ", std::string("A1\0\0", 4)},
        {"VASKSIM SSD-MODEL-0123456789ABC", "SERIAL-NUMBER-0123456789",
         "HPD4", "VASKSIM ", "SSD-MODEL-012345", "SERIAL-NUMBER-012345", "HPD4", "HPD4"},
        {"", "", "12345", "        ", std::string(16, '\0'),
         std::string(16, ' ') + std::string(4, '\0'), "1234", "1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        TextCinder builder;
        builder.model = c.model;
        builder.serial = c.serial;
        builder.revision = c.revision;
        builder.engine = "0102";
        builder.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 7, false, 32768);
        Bytes image = ImageOf(builder);
        EXPECT_EQ(c.vendor, Text(image, R_VENDOR_ID, 8));
        EXPECT_EQ(c.product, Text(image, R_PRODUCT_ID, 16));
        EXPECT_EQ(c.serialField, Text(image, R_SERIAL_NUMBER, 20));
        EXPECT_EQ(c.fwRevision, Text(image, R_FW_REVISION, 4));
        // No version is given here, so the base class supplies one, and it must match the firmware
        // revision field, including its blanks and its cut.
        EXPECT_EQ(c.fwRevision, Text(image, R_COMPONENT_VERSION, 4));
        EXPECT_EQ(c.fwRevision, Text(image, R_COMPONENT_ROM_VERSION, 4));
        // The status block fills a short revision with NULs where the request block uses blanks:
        // A1 becomes A1 and two NULs here.
        EXPECT_EQ(c.oldRom, Text(image, S_OLD_ROM_VERSION, 4));
        EXPECT_EQ("0102", Text(image, R_MINIMUM_ENGINE, 4));
        EXPECT_EQ("RERURUR 2.70.8.0" + std::string(16, ' '), Text(image, R_COMPONENT_NAME, 32));
        EXPECT_EQ(112u, U32(image, R_FIXED_SIZE));
        EXPECT_EQ(112u, U32(image, R_INSTRUCTION_OFF));
        EXPECT_EQ(40u, U32(image, R_INSTRUCTION_SIZE));
        EXPECT_EQ(44u, U32(image, S_FIXED_SIZE));
        EXPECT_EQ(0u, U32(image, S_GLOBAL_STATUS));
        EXPECT_EQ(1u, U32(image, S_STATUS));
        EXPECT_EQ("", CrcMismatch(image));
    }
}

// Equal texts give 0x04, a revision above the version gives 0x02, and one below it gives nothing;
// the flag argument adds 0x10 to each. Two numbers compare by value, so 10 is above 9, while other
// texts compare by bytes.
TEST(CinderImage, RequestFlagsCompareRevisionAndVersion) {
    struct Case {
        std::string revision, version;
        bool flag;
        uint32_t flags;
    } cases[] = {
        {"", "", false, 0x04},       {"HPD4", "HPD4", true, 0x14},
        {"2.00", "1.50", false, 0x02}, // numbers: 1.5 < 2
        {"1.50", "2.00", false, 0x00}, {"10", "9", false, 0x02},
        {"HPD4", "HPD3", false, 0x02}, // byte-wise
        {"HPD3", "HPD4", true, 0x10},  {"ABC", "AB", false, 0x02}, // a prefix sorts first
        {"9", "10", false, 0x00},      {"0.0", "A", false, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision + " / " + c.version);
        TextCinder builder;
        builder.revision = c.revision;
        // Needed for the row's version to be used at all; otherwise the base class would answer.
        builder.ownVersion = true;
        builder.version = c.version;
        builder.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 7, c.flag, 32768);
        EXPECT_EQ(c.flags, U32(ImageOf(builder), R_FLAGS));
    }
}

// The status block holds the request's date and time (the calendar time of
// the build), so the two builds are stamped with one pinned time: a second
// of the real calendar passing between them would change the status CRC.
TEST(CinderImage, ATableChangeChangesTheRequestCrcAndTheHeaderCrc) {
    Platform::SetCalendarTimeOverride(1478613839);
    // Lifts the pinned time when the test ends, even if the ASSERT below returns early, so that
    // later tests see the real calendar again.
    struct Unpin {
        ~Unpin() { Platform::SetCalendarTimeOverride(0); }
    } unpin;
    TextCinder first, second;
    // The two sleeps differ in a single byte, D0 against D1, so the images have the same size and
    // differ only in the table and the CRCs that depend on it.
    first.sleeps = {2000};
    second.sleeps = {2001};
    first.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 7, false, 32768);
    second.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 7, false, 32768);
    Bytes a = ImageOf(first), b = ImageOf(second);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ("", CrcMismatch(a));
    EXPECT_EQ("", CrcMismatch(b));
    EXPECT_EQ(U32(a, H_STATUS_CRC), U32(b, H_STATUS_CRC));
    EXPECT_NE(U32(a, H_REQUEST_CRC), U32(b, H_REQUEST_CRC));
    // The header stores the request CRC, so a change in the table reaches the header's own CRC as
    // well.
    EXPECT_NE(U32(a, H_CRC), U32(b, H_CRC));
    // A second build starts from scratch.
    first.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 14, false, 32768);
    EXPECT_EQ((std::vector<std::string>{"RequestSense", "Activate", "Sleep 2000"}),
              Kinds(ImageOf(first)));
}

TEST(CinderImage, RequestDateAndTimeAreTheLocalCalendarTime) {
    const int64_t pinned = 1478613839;
    Platform::SetCalendarTimeOverride(pinned);
    TextCinder builder;
    builder.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 7, false, 32768);
    // The override is only needed during Build, which stamps the time. It is lifted before any
    // check, and LocalTime below is given the pinned value directly.
    Platform::SetCalendarTimeOverride(0);
    const std::tm local = Platform::LocalTime(pinned);
    Bytes image = ImageOf(builder);
    // The year takes the upper 16 bits, then month and day take a byte each. tm_year counts from
    // 1900 and tm_mon from 0, hence the additions.
    EXPECT_EQ(uint32_t((local.tm_year + 1900) << 16 | (local.tm_mon + 1) << 8 | local.tm_mday),
              U32(image, S_REQUEST_DATE));
    EXPECT_EQ(uint32_t(local.tm_hour << 16 | local.tm_min << 8 | local.tm_sec),
              U32(image, S_REQUEST_TIME));
    // A literal check that does not use the formula above: 0x07E0 is 2016, and the pinned time is
    // far enough from a year's end to hold in every time zone.
    EXPECT_EQ(0x07E0u, U32(image, S_REQUEST_DATE) >> 16);
}

// Each row prints its bytes from right to left, with the lowest offset next to the offset column,
// while the text column reads from left to right. A short row is therefore padded on the left in
// the hex part and on the right in the text.
TEST(CinderDump, ReversedHexDumpOf44Bytes) {
    Bytes bytes;
    for (int i = 0; i < 16; ++i) {
        bytes.push_back(static_cast<uint8_t>('A' + i));
    }
    for (int i = 0; i < 16; ++i) {
        bytes.push_back(static_cast<uint8_t>(i));
    }
    for (char c : std::string("0123456789")) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    // The last row tests the text column: 0x7F is shown as a dot, while 0x20, the next byte, is
    // shown as itself.
    bytes.push_back(0x7F);
    bytes.push_back(0x20);
    const std::string expected =
        "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |    | 0123456789ABCDEF\n"
        "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | -- | ----------------\n"
        "50 4F 4E 4D 4C 4B 4A 49 48 47 46 45 44 43 42 41 | 00 | ABCDEFGHIJKLMNOP\n"
        "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00 | 10 | ................\n"
        "            20 7F 39 38 37 36 35 34 33 32 31 30 | 20 | 0123456789.     \n";
    // The 44 bytes make two full rows and one of 12, whose four missing bytes leave 12 blanks on
    // the left. Offsets up to 20 need two digits, which sets the width of the middle column.
    EXPECT_EQ(expected, FormatReversedHexDump(bytes.data(), bytes.size()));
    EXPECT_EQ("", FormatReversedHexDump(nullptr, 4));
    EXPECT_EQ("", FormatReversedHexDump(bytes.data(), 0));
    // One row: the offset takes one digit.
    EXPECT_EQ("0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |   | 0123456789ABCDEF\n"
              "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | - | ----------------\n" +
                  std::string(42, ' ') + "42 41 | 0 | AB" + std::string(14, ' ') + "\n",
              FormatReversedHexDump(bytes.data(), 2));
}

// A payload of 100 cut by 64 gives segments of 64 and 36. With the request sense before them and
// the sleep after them there are four records, at 204, 244, 284 and 324. The dump ends with the
// last record and does not print the payload.
TEST(CinderDump, ImageDumpNamesEachRecord) {
    const Bytes payload = Payload(100);
    TextCinder builder;
    builder.sleeps = {2000};
    builder.Build(Common::shared_ptr<Core::Device>(), payload.data(), 100, 7, false, 64);
    Bytes image = ImageOf(builder);
    const std::string text = builder.ToText();
    const std::string expected =
        "Cinder Header:\n" + FormatReversedHexDump(&image[0], 48) + "\nCinder Status:\n" +
        FormatReversedHexDump(&image[48], 44) + "\nCinder Request:\n" +
        FormatReversedHexDump(&image[92], 112) + "\nCinder Instructions:\n" +
        "SCSI Instruction (1/4):\n" + FormatReversedHexDump(&image[204], 40) +
        "SCSI Instruction (2/4):\n" + FormatReversedHexDump(&image[244], 40) +
        "SCSI Instruction (3/4):\n" + FormatReversedHexDump(&image[284], 40) +
        "CTRL Instruction (4/4):\n" + FormatReversedHexDump(&image[324], 40);
    EXPECT_EQ(expected, text);
}

TEST(CinderDump, StatusRepliesAndCutBuffers) {
    const Bytes payload = Payload(100);
    TextCinder builder;
    // Segments of 40, 40 and 20 bytes and the request sense make up the four records.
    builder.Build(Common::shared_ptr<Core::Device>(), payload.data(), 100, 7, false, 40);
    Bytes image = ImageOf(builder); // 4 records

    // A 156-byte status reply: no header, no instructions.
    Bytes reply(image.begin() + 48, image.begin() + 204);
    // Given the status and request blocks alone, 44 + 112 bytes, the formatter prints N/A for the
    // header and no instruction section, and does not report the reply as truncated.
    const std::string replyText = FormatDeferredUpdateText(reply.data(), reply.size());
    EXPECT_EQ("Cinder Header:\nN/A\n\nCinder Status:\n" + FormatReversedHexDump(&reply[0], 44) +
                  "\nCinder Request:\n" + FormatReversedHexDump(&reply[44], 112),
              replyText);

    struct Case {
        size_t length;
        std::string ending;
        size_t records;
    } cases[] = {
        {204 + 40 * 2 + 10, "<TRUNCATED>", 2}, // ends inside the third record
        {204 + 40, "<TRUNCATED>", 1},          // the table names 4 records, holds 1
        {120, "<TRUNCATED>", 0},               // ends inside the request block
        {30, "<TRUNCATED>", 0},                // ends inside the header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The copy holds only the bytes that arrived, so the formatter cannot quietly read the
        // rest of the full image behind the cut.
        Bytes cut(image.begin(), image.begin() + c.length); // exactly the bytes received
        const std::string text = FormatDeferredUpdateText(cut.data(), cut.size());
        // Stops the test on a text shorter than the ending, since the unsigned subtraction below
        // would wrap around.
        ASSERT_GE(text.size(), c.ending.size());
        EXPECT_EQ(c.ending, text.substr(text.size() - c.ending.size()));
        size_t records = 0;
        // Counts the record titles. The section heading reads Instructions with a colon, so it
        // does not match the search text.
        for (size_t at = text.find("Instruction ("); at != std::string::npos;
             at = text.find("Instruction (", at + 1)) {
            ++records;
        }
        EXPECT_EQ(c.records, records);
    }
    // A short status reply: what arrived of the status block, then the mark.
    Bytes shortReply(reply.begin(), reply.begin() + 20);
    EXPECT_EQ("Cinder Header:\nN/A\n\nCinder Status:\n" + FormatReversedHexDump(&shortReply[0], 20) +
                  "<TRUNCATED>",
              FormatDeferredUpdateText(shortReply.data(), shortReply.size()));
    // A record size of 0 with a huge count ends at the buffer.
    Bytes odd = image;
    // With a size of 0 the position would not advance from record to record, and the count alone
    // would allow about four billion rounds. The first record also gets a tag that is neither S
    // nor C. The test asks that the call returns with the section heading printed.
    Put32(odd, R_INSTRUCTION_SIZE, 0);
    Put32(odd, R_INSTRUCTION_COUNT, 0xFFFFFFFF);
    odd[204] = 'X';
    EXPECT_NE(std::string::npos, FormatDeferredUpdateText(odd.data(), odd.size()).find("Cinder Instructions:\n"));
}

} // namespace
