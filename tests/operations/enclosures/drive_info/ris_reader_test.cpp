// The reserved information sector reader against a simulated drive at its
// controller address: the area written at its literal offsets at a chosen
// block, the checks in order, the chunking and READ(10)/READ(16) choice, the
// cap on the area's size and reads that fail.
#include "operations/enclosures/drive_info/ris_reader.h"

#include "tests/operations/enclosures/drive_info/service_fixture.h"

#include <zlib.h>

namespace {

using namespace DriveServiceTests;

// Builds a reserved information area in memory with Area, stores it on the simulated disk with
// PlaceArea, and checks what PhysicalDriveRISReader makes of it. An AreaSpec holds the header
// values, and its defaults describe an area the reader accepts, so a test changes just the value
// it studies. PlaceArea also writes the area's address and size into the identify record, so it
// has to run before the reader is built. The disk's command log keeps growing within a test, so
// counts are taken relative to an earlier one or over the whole test.
struct AreaSpec {
    uint8_t index = 3;
    std::string signature = "ZELN_RIS";
    uint16_t range = 9;
    uint32_t length = 32;
    bool goodCrc = true;
    uint32_t crc = 0; // used when goodCrc is false
    std::string serial = "CTRLSERIAL000042";
    uint8_t box = 2, bay = 7;
};

// With goodCrc set, spec.length must lie between 8 and `bytes`: the CRC runs from byte 8 to
// spec.length, so a smaller length would wrap around and a larger one would read past the buffer.
// Tests that need such a length clear goodCrc and give the CRC themselves.
Bytes Area(const AreaSpec& spec, size_t bytes) {
    Bytes area(bytes, 0);
    area[0] = spec.index;
    PutText(area, 8, spec.signature);
    Put16BE(area, 16, spec.range);
    Put32BE(area, 24, spec.length);
    // The serial number ends at byte 4208, so an area of 8 blocks (4096 bytes) has none, while one
    // of 9 blocks does.
    if (area.size() >= 4192 + 16) {
        PutText(area, 4192, spec.serial.substr(0, 16));
    }
    // The box and bay records are 28 bytes apart and picked by the drive index: index 3 gives
    // 16437 + 84 = 16521, the byte the first test names.
    size_t record = 16437 + 28 * static_cast<size_t>(spec.index);
    if (record + 1 < area.size()) {
        area[record] = spec.box;
        area[record + 1] = spec.bay;
    }
    uint32_t crc = spec.crc;
    if (spec.goodCrc) {
        // The CRC starts after its own field at bytes 4-7, so storing it does not change the bytes
        // it covers. The default length of 32 covers 24 bytes: signature, range and length.
        crc = static_cast<uint32_t>(crc32(0L, area.data() + 8, spec.length - 8));
    }
    Put32BE(area, 4, crc);
    return area;
}

class RisReader : public ServiceDriveTree {
public:
    // The area of `blocks` blocks at `lba`, declared in the identify record.
    void PlaceArea(const Bytes& area, uint64_t lba, uint32_t blocks) {
        Put64LE(record, 130, lba);
        Put32LE(record, 138, blocks);
        // The first call in a test creates the drive; later calls keep the same disk, with its
        // command log, and only commit the changed record.
        if (!disk) {
            AddDrive();
        } else {
            Commit();
        }
        // Large enough that blocks above 0xFFFFFFFF exist, which the READ(16) tests need.
        disk->blockCount = 0x200000000ull;
        disk->StoreBlocks(lba, area);
    }

    // Keeps READ(10) and READ(16) in the order received, so other commands sent to the drive do
    // not upset the counts.
    std::vector<Platform::Sim::ScsiCommand> Reads() const {
        std::vector<Platform::Sim::ScsiCommand> reads;
        for (const auto& command : disk->Received()) {
            if (command.cdb[0] == 0x28 || command.cdb[0] == 0x88) {
                reads.push_back(command);
            }
        }
        return reads;
    }
};

TEST_F(RisReader, ValidAreaGivesTheCreatingControllerFields) {
    PlaceArea(Area(AreaSpec(), 48 * 512), 1000, 48);
    PhysicalDriveRISReader reader(*drive);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ("CTRLSERIAL000042", reader.GetCreatingControllerSerialNumber());
    EXPECT_EQ(3, reader.GetCreatingControllerDriveIndex());
    EXPECT_EQ(2, reader.GetCreatingControllerDriveBox());  // byte 16521
    EXPECT_EQ(7, reader.GetCreatingControllerDriveBay());  // byte 16522
}

TEST_F(RisReader, ChecksInOrder) {
    struct Case {
        const char* what;
        AreaSpec spec;
        bool valid;
    };
    // Accepted ranges run from 9 to 259, and the cases sit on both sides of each limit. Area
    // computes a matching CRC for the range and signature cases, so the changed value is the sole
    // reason for a refusal.
    std::vector<Case> cases;
    cases.push_back({"W 9", AreaSpec(), true});
    AreaSpec spec;
    spec.range = 259;
    cases.push_back({"W 259", spec, true});
    spec.range = 8;
    cases.push_back({"W 8", spec, false});
    spec.range = 260;
    cases.push_back({"W 260", spec, false});
    spec = AreaSpec();
    // A length of 8 leaves no bytes to cover, and the CRC-32 of nothing is 0, so a stored 0
    // matches and a stored 1 does not.
    spec.length = 8;
    spec.goodCrc = false;
    spec.crc = 0;
    cases.push_back({"L 8, stored CRC 0", spec, true});
    spec.crc = 1;
    cases.push_back({"L 8, stored CRC 1", spec, false});
    spec = AreaSpec();
    spec.length = 7;
    spec.goodCrc = false;
    cases.push_back({"L 7", spec, false});
    spec = AreaSpec();
    spec.signature = "ZELN_RIT";
    cases.push_back({"one letter", spec, false});
    spec.signature = "zeln_ris";
    cases.push_back({"letter case", spec, false});
    spec = AreaSpec();
    spec.goodCrc = false;
    spec.crc = 0x12345678;
    cases.push_back({"wrong CRC", spec, false});
    spec = AreaSpec();
    // 4097 against the 4096 bytes of 8 blocks. The CRC is left at 0, as computing it here would
    // run past the buffer.
    spec.length = 8 * 512 + 1; // the CRC span reaches past the bytes read
    spec.goodCrc = false;
    cases.push_back({"L past the area", spec, false});
    for (const Case& c : cases) {
        PlaceArea(Area(c.spec, 8 * 512), 64, 8);
        PhysicalDriveRISReader reader(*drive);
        EXPECT_EQ(c.valid, reader.IsValid()) << c.what;
    }
}

TEST_F(RisReader, ChunksByTheAreaSize) {
    struct Case {
        uint32_t blocks;
        size_t reads;
        uint16_t blocksPerRead;
    };
    // Sizes divisible by 8 are read 8 blocks at a time, others block by block: 16 blocks make 2
    // reads, 9 blocks make 9.
    const Case cases[] = {{16, 2, 8}, {9, 9, 1}, {8, 1, 8}, {0, 0, 0}};
    for (const Case& c : cases) {
        PlaceArea(Area(AreaSpec(), 512), 200, c.blocks);
        // Taken after PlaceArea, because Reads needs the disk that the first PlaceArea creates.
        size_t before = Reads().size();
        PhysicalDriveRISReader reader(*drive);
        std::vector<Platform::Sim::ScsiCommand> reads = Reads();
        ASSERT_EQ(c.reads, reads.size() - before) << c.blocks << " blocks";
        for (size_t i = before; i < reads.size(); ++i) {
            const Bytes& cdb = reads[i].cdb;
            EXPECT_EQ(0x28, cdb[0]);
            // For 16 blocks the reads start at 200 and 208. READ(10) holds its address in bytes
            // 2-5 and its block count in bytes 7-8, both big-endian.
            EXPECT_EQ(200u + (i - before) * c.blocksPerRead,
                      (uint32_t(cdb[2]) << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5]);
            EXPECT_EQ(c.blocksPerRead, (cdb[7] << 8) | cdb[8]);
        }
        // A one-block area cannot hold more than the header, but is read;
        // an empty one is not valid.
        EXPECT_EQ(c.blocks != 0, reader.IsValid()) << c.blocks << " blocks";
    }
}

TEST_F(RisReader, Read16OnlyAboveThirtyTwoBits) {
    PlaceArea(Area(AreaSpec(), 512), 0xFFFFFFFFull, 1);
    {
        PhysicalDriveRISReader reader(*drive);
        EXPECT_TRUE(reader.IsValid());
    }
    std::vector<Platform::Sim::ScsiCommand> reads = Reads();
    ASSERT_EQ(1u, reads.size());
    // Copied, since `reads` is filled again below.
    const Bytes first = reads[0].cdb;
    EXPECT_EQ(0x28, first[0]);
    EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes(first.begin() + 2, first.begin() + 6));

    PlaceArea(Area(AreaSpec(), 512), 0x100000000ull, 1);
    {
        PhysicalDriveRISReader reader(*drive);
        EXPECT_TRUE(reader.IsValid());
    }
    reads = Reads();
    // The log still holds the first reader's command, so the READ(16) is entry 1.
    ASSERT_EQ(2u, reads.size());
    const Bytes cdb = reads[1].cdb;
    ASSERT_EQ(16u, cdb.size());
    EXPECT_EQ(0x88, cdb[0]);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 0, 0}), Bytes(cdb.begin() + 2, cdb.begin() + 10));
    EXPECT_EQ(Bytes({0, 0, 0, 1}), Bytes(cdb.begin() + 10, cdb.begin() + 14));
}

TEST_F(RisReader, AreaCrossingThirtyTwoBitsSwitchesToRead16) {
    // Nine single blocks from 0xFFFFFFFC: the fifth starts above 32 bits.
    PlaceArea(Area(AreaSpec(), 9 * 512), 0xFFFFFFFCull, 9);
    PhysicalDriveRISReader reader(*drive);
    EXPECT_TRUE(reader.IsValid());
    std::vector<Platform::Sim::ScsiCommand> reads = Reads();
    ASSERT_EQ(9u, reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        // 0xFFFFFFFC plus 4 is 0x100000000, so the choice of command follows the start of each
        // read, not the start of the area.
        EXPECT_EQ(i < 4 ? 0x28 : 0x88, reads[i].cdb[0]) << i;
    }
}

TEST_F(RisReader, OversizedAreaIsNeitherReadNorValid) {
    // 0x00800000 blocks of 512 bytes are exactly 2^32 bytes, a size that becomes 0 in 32 bits, so
    // the limit has to hold on the block count.
    const uint32_t sizes[] = {PhysicalDriveRISReader::MAX_AREA_BLOCKS + 8, 0x00800000u, 0xFFFFFFFFu};
    for (uint32_t blocks : sizes) {
        PlaceArea(Area(AreaSpec(), 512), 64, blocks);
        PhysicalDriveRISReader reader(*drive);
        EXPECT_FALSE(reader.IsValid()) << blocks;
        EXPECT_EQ("", reader.GetCreatingControllerSerialNumber());
        EXPECT_EQ(0, reader.GetCreatingControllerDriveBox());
    }
    EXPECT_TRUE(Reads().empty());
    // The cap itself is read.
    PlaceArea(Area(AreaSpec(), 512), 64, PhysicalDriveRISReader::MAX_AREA_BLOCKS);
    PhysicalDriveRISReader reader(*drive);
    EXPECT_TRUE(reader.IsValid());
}

TEST_F(RisReader, ReadFailingMidAreaStopsAndLeavesTheRestUnread) {
    AreaSpec spec;
    spec.length = 48 * 512; // the CRC covers the whole area
    PlaceArea(Area(spec, 48 * 512), 100, 48);
    // Lets two READ(10) commands through and fails the next one once, with a medium error. The 48
    // blocks go in chunks of 8, so the failure falls on blocks 16 to 23 of the area.
    disk->ScriptCheckConditionAfter(2, Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 3, 0x11, 0x00}, 1, 0x28);
    PhysicalDriveRISReader reader(*drive);
    EXPECT_FALSE(reader.IsValid());
    EXPECT_EQ(2u, Reads().size()); // the failed third chunk is not logged as received
    // The same area read whole is valid.
    PhysicalDriveRISReader again(*drive);
    EXPECT_TRUE(again.IsValid());
}

TEST_F(RisReader, GettersBeyondTheBytesReadGiveEmptyAndZero) {
    AreaSpec spec;
    // Only the index, at byte 0, lies within the 4096 bytes read. The serial starts at 4192, and
    // the record of index 200 would be at 16437 + 5600 = 22037.
    spec.index = 200;
    PlaceArea(Area(spec, 8 * 512), 100, 8);
    PhysicalDriveRISReader reader(*drive);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(200, reader.GetCreatingControllerDriveIndex());
    EXPECT_EQ("", reader.GetCreatingControllerSerialNumber());
    EXPECT_EQ(0, reader.GetCreatingControllerDriveBox());
    EXPECT_EQ(0, reader.GetCreatingControllerDriveBay());
}

TEST_F(RisReader, SerialWithoutNulAndStartingWithNul) {
    AreaSpec spec;
    PlaceArea(Area(spec, 16 * 512), 100, 16);
    Bytes area = Area(spec, 16 * 512);
    // The CRC covers only the first 32 bytes, so the serial can change without a new one.
    PutText(area, 4192, "ABCDEFGHIJKLMNOPQRS"); // runs past the 16-byte field
    disk->StoreBlocks(100, area);
    {
        PhysicalDriveRISReader reader(*drive);
        EXPECT_EQ("ABCDEFGHIJKLMNOP", reader.GetCreatingControllerSerialNumber());
    }
    area[4192] = 0;
    disk->StoreBlocks(100, area);
    PhysicalDriveRISReader reader(*drive);
    EXPECT_EQ("", reader.GetCreatingControllerSerialNumber());
}

TEST_F(RisReader, FailedIdentifyGivesAnEmptyArea) {
    PlaceArea(Area(AreaSpec(), 512), 64, 1);
    // The area is still on the disk, but without the identify record the reader does not learn its
    // address or size, so no read is sent.
    records->Remove(DRIVE_NUMBER);
    PhysicalDriveRISReader reader(*drive);
    EXPECT_FALSE(reader.IsValid());
    EXPECT_TRUE(Reads().empty());
}

} // namespace
