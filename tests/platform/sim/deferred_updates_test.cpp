// The simulated controller's deferred drive updates: images built here at
// literal offsets with zlib CRCs, sent in 32,768-byte segments, checked,
// queued, and run against a simulated disk at a restart.
#include "platform/sim/controller/deferred_updates.h"

#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/firmware/firmware_image.h"
#include "tests/platform/sim/sim_test_support.h"

#include <zlib.h>

using namespace Platform::Sim;
using SimTest::Get32;
using SimTest::Put16;
using SimTest::Put32;
using SimTest::PutBytes;

namespace {

typedef std::vector<uint8_t> Bytes;

// With size 0 zlib gets Z_NULL and returns its initial value, so the CRC of an empty payload is 0.
uint32_t Crc(const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), size == 0 ? Z_NULL : bytes, static_cast<uInt>(size)));
}

// A 40-byte record with the CDB length at 23 and the CDB from 24, which leaves room for at most 16
// CDB bytes. The data offset counts from the start of the payload, not of the image. A nonzero
// repeat count lets the command be sent again until it succeeds.
Bytes ScsiRecord(const Bytes& cdb, uint32_t dataOffset, uint32_t dataLength,
                 uint16_t repeatCount = 0) {
    Bytes record(40, 0);
    record[0] = 'S';
    record[1] = 60;
    Put32(record, 8, dataOffset);
    Put32(record, 12, dataLength);
    Put16(record, 16, repeatCount);
    record[23] = static_cast<uint8_t>(cdb.size());
    PutBytes(record, 24, cdb);
    return record;
}

// Has the same 40-byte frame as a SCSI record, but the tag 'C' marks a command for the controller
// itself: three bytes from 24, the command number 1 and then the 16-bit time.
Bytes SleepRecord(uint16_t time) {
    Bytes record(40, 0);
    record[0] = 'C';
    record[23] = 3;
    record[24] = 1;
    Put16(record, 25, time);
    return record;
}

// Offset and length are 24-bit big-endian fields: 32768 goes out as 00 80 00 and 70000 as 01 11
// 70.
Bytes WriteBufferCdb(uint8_t mode, uint32_t offset, uint32_t length) {
    return Bytes{0x3B, mode, 0, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
                 uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0};
}

// An image: header, status, request, the records and the payload; the CRCs
// computed here.
Bytes MakeImage(const std::vector<Bytes>& records, const Bytes& payload) {
    // Header at 0-47, status at 48-91, the fixed part of the request at 92-203, then 40 bytes per
    // record and the payload. With two records the request is 112 + 80 = 192 bytes long and the
    // payload starts at 284. Each record must be exactly 40 bytes, or it would spill into its
    // neighbour.
    const uint32_t n = static_cast<uint32_t>(records.size());
    Bytes image(204 + 40 * n + payload.size(), 0);
    Put32(image, 0, 0x436C4272);
    Put32(image, 4, 48);
    Put32(image, 12, 48);
    Put32(image, 16, 44);
    Put32(image, 24, 92);
    Put32(image, 28, 112 + 40 * n);
    Put32(image, 36, payload.empty() ? 0 : 204 + 40 * n);
    Put32(image, 40, static_cast<uint32_t>(payload.size()));
    Put32(image, 48, 44);
    Put32(image, 56, 1);
    Put32(image, 92, 112);
    PutBytes(image, 100, Bytes{'R', 'E', 'R', 'U'});
    Put32(image, 192, 112);
    Put32(image, 196, n);
    Put32(image, 200, 40);
    for (uint32_t i = 0; i < n; ++i) {
        PutBytes(image, 204 + 40 * i, records[i]);
    }
    PutBytes(image, 204 + 40 * n, payload);
    // The CRCs come after every other field and the payload are in place. The header CRC must be
    // last: it covers bytes 12-47, which hold the other three CRCs at 20, 32 and 44.
    Put32(image, 20, Crc(&image[48], 44));
    Put32(image, 32, Crc(&image[92], 112 + 40 * n));
    Put32(image, 44, Crc(payload.empty() ? nullptr : &image[204 + 40 * n], payload.size()));
    Put32(image, 8, Crc(&image[12], 36));
    return image;
}

// Commands go straight to the controller's Execute, with no adapter or device handle between. A
// test uploads an image in segments, queues it by setting its status, and reads it back through
// the update object or the sense command.
class DeferredUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_shared<ArrayController>();
        updates = DeferredUpdates::Attach(*controller);
    }

    // The drive number is split over bytes 2 and 9, so 0x0105 becomes 05 and 01; the transfer
    // length is big-endian in bytes 7-8.
    static Bytes Block(bool write, uint8_t opcode, uint16_t drive, uint8_t byte3, uint8_t byte4,
                       uint16_t transfer) {
        return Bytes{uint8_t(write ? 0x27 : 0x26), 0, uint8_t(drive), byte3, byte4, 0, opcode,
                     uint8_t(transfer >> 8), uint8_t(transfer), uint8_t(drive >> 8)};
    }

    // Segment numbers start at 1. The length is cut to 16 bits, so the data must stay below 65,536
    // bytes; a full segment is 0x8000.
    ScsiReply Send(uint16_t drive, uint8_t count, uint8_t number, const Bytes& data) {
        ScsiCommand command;
        command.cdb = Block(true, 0x36, drive, count, number, static_cast<uint16_t>(data.size()));
        command.direction = DataDirection::Out;
        command.dataOut = data;
        return controller->Execute(command);
    }

    // Sends the image padded to whole segments; the last reply.
    ScsiReply SendImage(uint16_t drive, const Bytes& image, int count = -1) {
        // Rounds up: an image of 70,284 bytes gives 103,051 / 32,768 = 3 segments. A negative
        // count means as many as the image needs.
        const size_t segments = (image.size() + 32767) / 32768;
        const uint8_t n = static_cast<uint8_t>(count < 0 ? segments : count);
        ScsiReply reply;
        for (size_t s = 0; s < n; ++s) {
            // The last segment is filled up with zeros, because short ones are refused. The
            // controller has to find the real end from the image's own lengths, and the tests
            // compare the held image without this padding.
            Bytes segment(32768, 0);
            for (size_t i = 0; i < 32768 && s * 32768 + i < image.size(); ++i) {
                segment[i] = image[s * 32768 + i];
            }
            reply = Send(drive, n, static_cast<uint8_t>(s + 1), segment);
            // Stopping here keeps the refusal as the returned reply; a later segment would
            // overwrite it.
            if (reply.status != SCSI_STATUS_GOOD) {
                break;
            }
        }
        return reply;
    }

    ScsiReply SetStatus(uint16_t drive, uint32_t value) {
        ScsiCommand command;
        command.cdb = Block(true, 0x37, drive, 0, 0, 4);
        command.direction = DataDirection::Out;
        command.dataOut = Bytes(4, 0);
        Put32(command.dataOut, 0, value);
        return controller->Execute(command);
    }

    // Reads 156 bytes, the 44 of the status and the 112 of the request's fixed part, without the
    // records. Inside the fixture this name hides the type Sense, so the type has to be written
    // with its namespace.
    Bytes Sense(uint16_t drive) {
        ScsiCommand command;
        command.cdb = Block(false, 0x27, drive, 0, 0, 156);
        command.direction = DataDirection::In;
        command.dataInLength = 156;
        return controller->Execute(command).data;
    }

    // Byte 12 is the additional sense code in fixed-format sense data. Shorter data gives 0, which
    // matches none of the codes expected here.
    static uint8_t Asc(const ScsiReply& reply) {
        return reply.sense.size() > 12 ? reply.sense[12] : 0;
    }

    std::shared_ptr<ArrayController> controller;
    std::shared_ptr<DeferredUpdates> updates;
};

TEST_F(DeferredUpdatesTest, AGoodImageIsHeldSensedAndQueued) {
    Bytes payload(70000, 0x5A);
    Bytes image = MakeImage({ScsiRecord({0x03, 0, 0, 0, 0, 0}, 0, 0),
                             ScsiRecord(WriteBufferCdb(7, 0, 70000), 0, 70000)},
                            payload);
    // Before any image: the default status.
    Bytes idle = Sense(0x0105);
    ASSERT_EQ(156u, idle.size());
    // Even without an image the answer has its two parts in place, each starting with its own
    // length: 44 at 0 and 112 at 44.
    EXPECT_EQ(44u, Get32(idle, 0));
    EXPECT_EQ(112u, Get32(idle, 44));
    EXPECT_EQ(0x2C, Asc(SetStatus(0x0105, 2))); // nothing to queue

    ASSERT_EQ(SCSI_STATUS_GOOD, SendImage(0x0105, image).status);
    EXPECT_EQ(image, updates->Image(0x0105));
    EXPECT_TRUE(updates->Image(0x0005).empty()); // the high byte counts
    EXPECT_EQ(Bytes(image.begin() + 48, image.begin() + 204), Sense(0x0105));
    EXPECT_FALSE(updates->Queued(0x0105));
    // A refused value leaves the held image alone, so the valid value 2 still queues it two lines
    // below.
    EXPECT_EQ(0x26, Asc(SetStatus(0x0105, 3)));
    EXPECT_FALSE(updates->Queued(0x0105));
    EXPECT_EQ(SCSI_STATUS_GOOD, SetStatus(0x0105, 2).status);
    EXPECT_TRUE(updates->Queued(0x0105));
}

TEST_F(DeferredUpdatesTest, BadImagesAndSegmentOrdersAreRefusedAndDropped) {
    const Bytes payload(40000, 0x11);
    // 204 + 40 + 40,000 = 40,244 bytes, so this image takes exactly two segments.
    const Bytes good = MakeImage({ScsiRecord(WriteBufferCdb(7, 0, 40000), 0, 40000)}, payload);
    // Damage in the image's content is answered with 26h, invalid field in the parameter list; a
    // wrong count, number or length in the command block with 24h, invalid field in the CDB. Zero
    // can stand for no damage because the signature case alters byte 1 instead.
    struct Case {
        const char* name;
        size_t corruptAt; // 0: none
        std::vector<std::pair<uint8_t, uint8_t>> segments; // (count, number); empty: as needed
        uint8_t asc;
    } cases[] = {
        {"signature", 1, {}, 0x26},
        {"status CRC", 60, {}, 0x26},
        {"request CRC", 204 + 30, {}, 0x26},
        {"data CRC", 204 + 40 + 100, {}, 0x26},
        {"header CRC", 36, {}, 0x26},
        {"one segment too many", 0, {{3, 1}, {3, 2}, {3, 3}}, 0x26},
        {"gap", 0, {{2, 2}}, 0x24},
        {"repeat", 0, {{2, 1}, {2, 1}}, 0x24},
        {"changed count", 0, {{2, 1}, {3, 2}}, 0x24},
        {"number past the count", 0, {{1, 2}}, 0x24},
    };
    // All cases use drive 7 in turn, so each one also relies on the previous refusal having
    // dropped everything collected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = good;
        if (c.corruptAt != 0) {
            // One flipped bit is enough, as a CRC-32 detects any single-bit change. Byte 1 lies
            // outside all the CRCs, so only the signature check can catch it.
            image[c.corruptAt] ^= 0x01;
        }
        ScsiReply reply;
        if (c.segments.empty()) {
            reply = SendImage(7, image);
        } else {
            for (const auto& segment : c.segments) {
                Bytes data(32768, 0);
                // Segment 2 carries the image's last 7,476 bytes; segment 3 would start at 65,536,
                // past the end, and stays all zeros.
                for (size_t i = 0; i < 32768 && (segment.second - 1) * 32768u + i < image.size(); ++i) {
                    data[i] = image[(segment.second - 1) * 32768 + i];
                }
                // Unlike SendImage this sends the whole list, and only the reply to the last
                // segment is checked.
                reply = Send(7, segment.first, segment.second, data);
            }
        }
        EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, reply.status);
        EXPECT_EQ(c.asc, Asc(reply));
        EXPECT_TRUE(updates->Image(7).empty());
        EXPECT_EQ(0u, updates->CollectedSegments(7));
    }
    // A short segment.
    EXPECT_EQ(0x24, Asc(Send(7, 2, 1, Bytes(512, 0))));
    // After all that, the good image goes through.
    EXPECT_EQ(SCSI_STATUS_GOOD, SendImage(7, good).status);
    EXPECT_EQ(good, updates->Image(7));
}

TEST_F(DeferredUpdatesTest, AFailedSegmentAnswersItsReply) {
    const Bytes good = MakeImage({ScsiRecord(WriteBufferCdb(7, 0, 40000), 0, 40000)},
                                 Bytes(40000, 0x22));
    // The image needs two segments, so the failure hits the last one. Code 44h differs from the
    // controller's own 24h and 26h, which shows that the scripted reply came through.
    updates->FailSegment(2, CheckCondition(0x04, 0x44, 0x00));
    ScsiReply reply = SendImage(3, good);
    EXPECT_EQ(0x44, Asc(reply));
    EXPECT_TRUE(updates->Image(3).empty());
}

TEST_F(DeferredUpdatesTest, ARestartRunsTheQueuedImageAgainstTheDrive) {
    ScsiIdentity identity;
    identity.vendor = "VASKSIM";
    identity.product = "DISK";
    identity.revision = "1.00";
    auto disk = std::make_shared<ScsiDisk>(identity);
    updates->AttachDrive(9, disk);
    Bytes firmware = BuildFirmwareImage("2.00", Bytes(50000, 0x33));
    const uint32_t size = static_cast<uint32_t>(firmware.size());
    // Six records, numbered from 0 in the steps below: REQUEST SENSE, the firmware in two chunks
    // split at 32,768, a sleep, START STOP UNIT with the start bit, and TEST UNIT READY. The last
    // two may be repeated.
    Bytes image = MakeImage(
        {ScsiRecord({0x03, 0, 0, 0, 0, 0}, 0, 0),
         ScsiRecord(WriteBufferCdb(7, 0, 32768), 0, 32768),
         ScsiRecord(WriteBufferCdb(7, 32768, size - 32768), 32768, size - 32768),
         SleepRecord(2000), ScsiRecord({0x1B, 0, 0, 0, 1, 0}, 0, 0, 120),
         ScsiRecord({0x00, 0, 0, 0, 0, 0}, 0, 0, 120)},
        firmware);
    ASSERT_EQ(SCSI_STATUS_GOOD, SendImage(9, image).status);
    // A restart skips an image that is held but not queued, and keeps it: setting the status still
    // succeeds afterwards.
    EXPECT_TRUE(updates->Restart().empty()); // not queued yet
    ASSERT_EQ(SCSI_STATUS_GOOD, SetStatus(9, 2).status);
    // The drive is becoming ready: TEST UNIT READY is repeated until GOOD.
    disk->ScriptCheckCondition(Platform::Sim::Sense{SenseFormat::Fixed, SENSE_KEY_NOT_READY, 0x04, 0x01}, 2, 0x00);
    std::vector<DeferredStep> steps = updates->Restart();
    // Must stop the test on a mismatch, since the steps are indexed up to 5 below.
    ASSERT_EQ(6u, steps.size());
    EXPECT_EQ('C', steps[3].tag);
    EXPECT_EQ(1, steps[3].command);
    EXPECT_EQ(32768u, steps[1].dataOut);
    // Two scripted NOT READY answers and then GOOD make three attempts, well within the repeat
    // count of 120. The step's status is that of the last attempt, so the loop below finds GOOD
    // here too.
    EXPECT_EQ(3u, steps[5].attempts);
    for (const DeferredStep& step : steps) {
        EXPECT_EQ(SCSI_STATUS_GOOD, step.status);
    }
    EXPECT_EQ("2.00", disk->Firmware().Revision());
    EXPECT_EQ(1u, disk->startStopUnits);
    EXPECT_FALSE(updates->Queued(9));
    EXPECT_TRUE(updates->Restart().empty()); // runs once
}

} // namespace
