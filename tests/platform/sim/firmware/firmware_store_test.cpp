// The simulated firmware store: WRITE BUFFER segments decoded from the CDB
// bytes, the image format in both forms, and what a refused, partial or
// deferred download leaves running.
#include "platform/sim/firmware/firmware_store.h"

#include "platform/sim/firmware/firmware_changes.h"
#include "platform/sim/firmware/firmware_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Platform::Sim;

Bytes Payload(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    return bytes;
}

// WRITE BUFFER with the fields written at their CDB offsets.
ScsiCommand WriteBufferCommand(uint8_t mode, uint32_t offset, const Bytes& data,
                               uint32_t listLength) {
    ScsiCommand command;
    command.cdb = Bytes(10, 0);
    command.cdb[0] = 0x3B;
    command.cdb[1] = mode;
    command.cdb[3] = static_cast<uint8_t>(offset >> 16);
    command.cdb[4] = static_cast<uint8_t>(offset >> 8);
    command.cdb[5] = static_cast<uint8_t>(offset);
    command.cdb[6] = static_cast<uint8_t>(listLength >> 16);
    command.cdb[7] = static_cast<uint8_t>(listLength >> 8);
    command.cdb[8] = static_cast<uint8_t>(listLength);
    command.direction = data.empty() ? DataDirection::None : DataDirection::Out;
    command.dataOut = data;
    return command;
}

ScsiCommand Segment(uint8_t mode, const Bytes& image, size_t from, size_t size) {
    Bytes part(image.begin() + from, image.begin() + from + size);
    return WriteBufferCommand(mode, static_cast<uint32_t>(from), part, static_cast<uint32_t>(size));
}

uint8_t AscOf(const ScsiReply& reply) {
    return reply.sense.size() > 12 ? reply.sense[12] : 0;
}

TEST(FirmwareImage, RawAndSRecordFormsCheckAlike) {
    Bytes raw = BuildFirmwareImage("4.56", Payload(300));
    ASSERT_EQ(316u, raw.size());
    EXPECT_EQ("VFWI4.56", std::string(raw.begin(), raw.begin() + 8));
    std::string text = BuildSRecordText(raw, 32);
    Bytes textBytes(text.begin(), text.end());
    std::string revision;
    EXPECT_EQ(ImageCheck::Complete, CheckFirmwareImage(raw, revision));
    EXPECT_EQ("4.56", revision);
    revision.clear();
    EXPECT_EQ(ImageCheck::Complete, CheckFirmwareImage(textBytes, revision));
    EXPECT_EQ("4.56", revision);

    Bytes shortRaw(raw.begin(), raw.end() - 1);
    Bytes longRaw = raw;
    longRaw.push_back(0);
    Bytes badSum = raw;
    badSum[100] ^= 1;
    Bytes shortText(textBytes.begin(), textBytes.begin() + textBytes.size() / 2);
    Bytes badRecordSum = textBytes;
    badRecordSum[40] = badRecordSum[40] == '0' ? '1' : '0'; // a data digit of the first S3
    struct Case {
        const char* name;
        Bytes image;
        ImageCheck expected;
    } cases[] = {{"raw cut short", shortRaw, ImageCheck::Incomplete},
                 {"raw too long", longRaw, ImageCheck::Corrupt},
                 {"raw checksum", badSum, ImageCheck::Corrupt},
                 {"text without its end record", shortText, ImageCheck::Incomplete},
                 {"text record checksum", badRecordSum, ImageCheck::Corrupt},
                 {"foreign header", Bytes{'X', 'F', 'W', 'I'}, ImageCheck::Corrupt}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, CheckFirmwareImage(c.image, revision)) << c.name;
    }
}

TEST(FirmwareStore, SegmentsWithOffsetsInstallWhenComplete) {
    FirmwareStore store("1.00");
    Bytes image = BuildFirmwareImage("2.00", Payload(1000));
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(Segment(7, image, 0, 512)).status);
    EXPECT_EQ("1.00", store.Revision());
    EXPECT_EQ(512u, store.PartialSize());
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(Segment(7, image, 512, 504)).status);
    EXPECT_EQ("2.00", store.Revision());
    EXPECT_EQ(0u, store.PartialSize());
    EXPECT_EQ(1u, store.Activations());
}

TEST(FirmwareStore, RefusedSegmentsDropThePartialImage) {
    Bytes image = BuildFirmwareImage("2.00", Payload(1000));
    struct Case {
        const char* name;
        ScsiCommand second;
        uint8_t asc;
    } cases[] = {
        {"gap", Segment(7, image, 600, 100), 0x2C},
        {"overlap", Segment(7, image, 400, 100), 0x2C},
        {"length mismatch",
         WriteBufferCommand(7, 512, Bytes(image.begin() + 512, image.begin() + 612), 99), 0x24},
        {"unknown mode", Segment(2, image, 512, 100), 0x24},
    };
    for (const Case& c : cases) {
        FirmwareStore store("1.00");
        ASSERT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(Segment(7, image, 0, 512)).status);
        ScsiReply reply = store.WriteBuffer(c.second);
        EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, reply.status) << c.name;
        EXPECT_EQ(SENSE_KEY_ILLEGAL_REQUEST, reply.sense[2] & 0x0F) << c.name;
        EXPECT_EQ(c.asc, AscOf(reply)) << c.name;
        EXPECT_EQ(0u, store.PartialSize()) << c.name;
        // The rest of the image no longer completes anything.
        store.WriteBuffer(Segment(7, image, 512, image.size() - 512));
        EXPECT_EQ("1.00", store.Revision()) << c.name;
    }
}

TEST(FirmwareStore, WholeImageModesDeferralAndActivation) {
    Bytes image = BuildFirmwareImage("3.00", Payload(64));
    Bytes corrupt = image;
    corrupt[20] ^= 0xFF;
    FirmwareStore store("1.00");
    EXPECT_EQ(0x26, AscOf(store.WriteBuffer(WriteBufferCommand(5, 0, corrupt, 80))));
    EXPECT_EQ(0x24, AscOf(store.WriteBuffer(WriteBufferCommand(4, 16, image, 80))));
    EXPECT_EQ(0x2C, AscOf(store.WriteBuffer(WriteBufferCommand(0x0F, 0, Bytes(), 0))));
    EXPECT_EQ("1.00", store.Revision());

    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(Segment(0x0E, image, 0, image.size())).status);
    EXPECT_EQ("1.00", store.Revision());
    EXPECT_EQ("3.00", store.DeferredRevision());
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(WriteBufferCommand(0x0F, 0, Bytes(), 0)).status);
    EXPECT_EQ("3.00", store.Revision());

    Bytes next = BuildFirmwareImage("3.01", Payload(64));
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(WriteBufferCommand(4, 0, next, 80)).status);
    EXPECT_EQ("3.01", store.Revision());
}

// A segment that completes an image failing its checks is refused (CHECK
// CONDITION, the revision stays); activating while a download is still
// incomplete fails and drops it, even with a complete image deferred before.
TEST(FirmwareStore, ABadCompletedImageIsRefusedAndAnIncompleteOneNotActivated) {
    Bytes image = BuildFirmwareImage("3.00", Payload(1000));
    Bytes badSum = image;
    badSum[12] ^= 0x01; // the payload sum in the header
    for (uint8_t mode : {uint8_t(7), uint8_t(0x0E)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FirmwareStore store("1.00");
        EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(Segment(mode, badSum, 0, 512)).status);
        EXPECT_EQ(0x26, AscOf(store.WriteBuffer(Segment(mode, badSum, 512, badSum.size() - 512))));
        EXPECT_EQ("1.00", store.Revision());
        EXPECT_EQ("", store.DeferredRevision());
        EXPECT_EQ(0u, store.PartialSize());
    }

    FirmwareStore store("1.00");
    Bytes earlier = BuildFirmwareImage("2.00", Payload(64));
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(Segment(0x0E, earlier, 0, earlier.size())).status);
    EXPECT_EQ("2.00", store.DeferredRevision());
    // Half of a newer image, then the activation.
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(Segment(0x0E, image, 0, image.size() / 2)).status);
    EXPECT_EQ(0x2C, AscOf(store.WriteBuffer(WriteBufferCommand(0x0F, 0, Bytes(), 0))));
    EXPECT_EQ("1.00", store.Revision());
    EXPECT_EQ(0u, store.PartialSize());
    // A cut image in mode 7 never completes: GOOD, and the revision stays.
    FirmwareStore atOnce("1.00");
    EXPECT_EQ(SCSI_STATUS_GOOD, atOnce.WriteBuffer(Segment(7, image, 0, image.size() / 2)).status);
    EXPECT_EQ("1.00", atOnce.Revision());
}

TEST(FirmwareStore, SRecordTextMayStartAfterTheLineBreaksTheHostSkipped) {
    Bytes raw = BuildFirmwareImage("2.50", Payload(200));
    std::string text = "\r\n" + BuildSRecordText(raw, 32);
    Bytes bytes(text.begin(), text.end());
    FirmwareStore store("1.00");
    size_t half = 2 + 20 + 80 * 3; // the header record and three data records
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(Segment(7, bytes, 2, half - 2)).status);
    EXPECT_EQ(SCSI_STATUS_GOOD,
              store.WriteBuffer(Segment(7, bytes, half, bytes.size() - half)).status);
    EXPECT_EQ("2.50", store.Revision());
}

TEST(FirmwareStore, ADownloadStaysInTheBufferItStartedIn) {
    Bytes image = BuildFirmwareImage("4.00", Payload(500));
    auto withId = [](ScsiCommand command, uint8_t id) {
        command.cdb[2] = id;
        return command;
    };
    FirmwareStore store("1.00");
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(withId(Segment(7, image, 0, 256), 5)).status);
    EXPECT_EQ(5, store.LastBufferId());
    // Continued in another buffer: a sequence error that drops the partial image.
    EXPECT_EQ(0x2C, AscOf(store.WriteBuffer(withId(Segment(7, image, 256, 260), 0))));
    EXPECT_EQ(0u, store.PartialSize());
    // Begun again, each segment in buffer 5.
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(withId(Segment(7, image, 0, 256), 5)).status);
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(withId(Segment(7, image, 256, 260), 5)).status);
    EXPECT_EQ("4.00", store.Revision());

    // A device that has only buffers 0 and 2 refuses others; activation
    // ignores the buffer id.
    store.AcceptBufferIds({0, 2});
    Bytes next = BuildFirmwareImage("4.01", Payload(40));
    EXPECT_EQ(0x24, AscOf(store.WriteBuffer(withId(Segment(0x0E, next, 0, next.size()), 5))));
    EXPECT_EQ(SCSI_STATUS_GOOD,
              store.WriteBuffer(withId(Segment(0x0E, next, 0, next.size()), 2)).status);
    EXPECT_EQ(SCSI_STATUS_GOOD,
              store.WriteBuffer(withId(WriteBufferCommand(0x0F, 0, Bytes(), 0), 9)).status);
    EXPECT_EQ("4.01", store.Revision());
}

TEST(FirmwareStore, SegmentingAnSRecordTextNeverChangesItsOutcome) {
    // The text ends "S7...\r\n"; its line ends may travel in their own
    // segments after the end record has completed the image.
    Bytes raw = BuildFirmwareImage("2.70", Payload(100));
    std::string text = BuildSRecordText(raw, 32) + "\r\n";
    Bytes bytes(text.begin(), text.end());
    const size_t n = bytes.size();
    struct Case {
        const char* name;
        uint8_t mode;
        std::vector<size_t> cuts; // segment boundaries inside the text
    } cases[] = {
        {"one piece", 7, {}},
        {"last segment a lone line feed", 7, {n - 1}},
        {"trailing line ends one by one", 7, {n - 4, n - 3, n - 2, n - 1}},
        {"end record cut in two", 7, {n - 8, n - 2}},
        {"deferred, line feed after", 0x0E, {n - 1}},
    };
    for (const Case& c : cases) {
        FirmwareStore store("1.00");
        size_t from = 0;
        std::vector<size_t> ends = c.cuts;
        ends.push_back(n);
        for (size_t end : ends) {
            ScsiReply reply = store.WriteBuffer(Segment(c.mode, bytes, from, end - from));
            EXPECT_EQ(SCSI_STATUS_GOOD, reply.status) << c.name << " at " << from;
            from = end;
        }
        if (c.mode == 0x0E) {
            EXPECT_EQ("2.70", store.DeferredRevision()) << c.name;
            EXPECT_EQ(SCSI_STATUS_GOOD,
                      store.WriteBuffer(WriteBufferCommand(0x0F, 0, Bytes(), 0)).status);
        }
        EXPECT_EQ("2.70", store.Revision()) << c.name;
        EXPECT_EQ(bytes, store.InstalledImage()) << c.name;
        EXPECT_EQ(1u, store.Activations()) << c.name;
    }

    // Only line ends continue a completed text: anything else after it, or
    // line ends at another offset, continue no download.
    FirmwareStore store("1.00");
    ASSERT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(Segment(7, bytes, 0, n - 2)).status);
    EXPECT_EQ(0x2C, AscOf(store.WriteBuffer(WriteBufferCommand(7, static_cast<uint32_t>(n), Bytes{'\n'}, 1))));
    EXPECT_EQ(0x2C, AscOf(store.WriteBuffer(WriteBufferCommand(7, static_cast<uint32_t>(n - 2), Bytes{'x'}, 1))));
    EXPECT_EQ("2.70", store.Revision());
}

TEST(FirmwareStore, EmptyDownloadsAreCheckedWithoutTouchingTheirData) {
    std::string revision;
    EXPECT_EQ(ImageCheck::Incomplete, CheckFirmwareImage(Bytes(), revision));
    FirmwareStore store("1.00");
    // With offsets an empty segment completes nothing; as a whole image it is
    // a corrupt one.
    EXPECT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(WriteBufferCommand(7, 0, Bytes(), 0)).status);
    EXPECT_EQ(0x26, AscOf(store.WriteBuffer(WriteBufferCommand(5, 0, Bytes(), 0))));
    EXPECT_EQ("1.00", store.Revision());
}

} // namespace

namespace {

// A keeper that refuses every change while it is set, as a machine whose
// state file cannot be written.
struct RefusingKeeper {
    RefusingKeeper() { SetFirmwareKeeper(&refuse); }
    ~RefusingKeeper() { SetFirmwareKeeper(nullptr); }
    std::function<bool()> refuse = [] { return false; };
};

} // namespace

// An image the machine cannot keep is undone on every road that changes the
// store (installed at once, taken for later, activated): the command is
// answered HARDWARE ERROR 0Ch (write error) and the store holds what it held.
TEST(FirmwareStore, AChangeThatCannotBeKeptIsUndoneWithAWriteError) {
    const Bytes image = BuildFirmwareImage("2.00", Payload(1000));
    const Bytes none;
    struct Row {
        const char* name;
        std::vector<ScsiCommand> before; // sent with the change kept
        ScsiCommand refused;
    };
    const std::vector<Row> rows = {
        {"whole image (mode 5)", {}, WriteBufferCommand(5, 0, image, static_cast<uint32_t>(image.size()))},
        {"last segment (mode 7)", {Segment(7, image, 0, 512)}, Segment(7, image, 512, image.size() - 512)},
        {"deferred (mode 0Eh)", {Segment(0x0E, image, 0, 512)}, Segment(0x0E, image, 512, image.size() - 512)},
        {"activation (mode 0Fh)", {Segment(0x0E, image, 0, image.size())}, WriteBufferCommand(0x0F, 0, none, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareStore store("1.00");
        for (const ScsiCommand& command : row.before) {
            ASSERT_EQ(SCSI_STATUS_GOOD, store.WriteBuffer(command).status);
        }
        const std::string deferred = store.DeferredRevision();
        ScsiReply reply;
        {
            RefusingKeeper keeper;
            reply = store.WriteBuffer(row.refused);
        }
        EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, reply.status);
        ASSERT_GT(reply.sense.size(), 2u);
        EXPECT_EQ(SENSE_KEY_HARDWARE_ERROR, reply.sense[2] & 0x0F);
        EXPECT_EQ(0x0C, AscOf(reply));
        EXPECT_EQ("1.00", store.Revision());
        EXPECT_EQ(deferred, store.DeferredRevision());
        EXPECT_EQ(0u, store.Activations());
        EXPECT_TRUE(store.InstalledImage().empty());
    }
}
