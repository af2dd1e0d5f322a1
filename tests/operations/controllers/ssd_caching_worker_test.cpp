/*
 * Checks how the SSD caching attributes are read from identify data or a feature page record, and
 * from a sense reply that carries memory figures and algorithm records. The fixture attaches a
 * reply table to the simulated controller and prepares that reply, but it is answered only after
 * AnswerRamInfo; until then the sense for it fails. Read runs the worker on the current
 * controller, either on the identify path or with a list made by Record. Attributes persist
 * between reads, so tests call NewController where they need to prove that one is absent.
 */
#include "info_worker_fixture.h"
#include "operations/controllers/info/controller_info_workers.h"
#include "sysmod/identification/capability_flags.h"

#include <gtest/gtest.h>

namespace {

using namespace InfoWorkerTests;
using Platform::Sim::SenseReplyTable;

// Indexed by record number, so a loop can check which algorithm records were taken.
const char* const ALGO_TYPES[] = {ATTR_NAME_SSD_CACHING_ALGO0_TYPE, ATTR_NAME_SSD_CACHING_ALGO1_TYPE,
                                  ATTR_NAME_SSD_CACHING_ALGO2_TYPE, ATTR_NAME_SSD_CACHING_ALGO3_TYPE};

class SsdCachingTest : public InfoWorkerFixture {
protected:
    void SetUp() override {
        InfoWorkerFixture::SetUp();
        // This switch is not part of the fixture; TearDown sets it again because one test turns it
        // off.
        Interface::SysMod::SetTesselCacheSupportCapability(true);
        table = SenseReplyTable::Attach(*controller, 0xC1);
        // The cache status (unit 0, parameter 0) always answers.
        table->Set(Bytes(512, 0), 0, 0);
        ramInfo = Bytes(512, 0);
        Platform::Sim::PutReply32(ramInfo, 3, 1000);  // used
        Platform::Sim::PutReply32(ramInfo, 7, 50000); // available
        // Five records are written although there are attributes for four, so the longest valid
        // length also shows that the fifth is not taken.
        for (int k = 0; k < 5; ++k) {
            // Records are 7 bytes long and start at byte 11, so they lie at 11, 18, 25, 32 and 39.
            const size_t at = 11 + 7 * k;
            ramInfo[at] = static_cast<uint8_t>(10 + k); // type
            ramInfo[at + 1] = 64;
            // Values above 255 show that both bytes of the field are read.
            Platform::Sim::PutReply16(ramInfo, at + 2, static_cast<uint16_t>(300 + k));
            ramInfo[at + 4] = 2;
            ramInfo[at + 5] = 30;
            ramInfo[at + 6] = 40;
        }
    }
    void TearDown() override {
        Interface::SysMod::SetTesselCacheSupportCapability(true);
        InfoWorkerFixture::TearDown();
    }
    // Writes the valid length into the first two bytes and registers the reply under parameter
    // 0x30000. Calling it again replaces the length for the next read.
    void AnswerRamInfo(uint16_t validLength) {
        Platform::Sim::PutReply16(ramInfo, 0, validLength);
        table->Set(ramInfo, 1, 0x30000);
    }
    void Read(bool featurePages, const Operations::ControllerInfo::FeaturePages& pages = Operations::ControllerInfo::FeaturePages()) {
        Operations::ControllerInfo::ReadSSDCachingInfo(Controller(), Identify(), pages, featurePages);
    }
    // A list with the page 1 / sub-page 2 record of that length: supported,
    // every level, version 3, limits 1-4 KB.
    Operations::ControllerInfo::FeaturePages Record(uint16_t length, size_t filler = 0) {
        SchemaTests::FeaturePages pages(512);
        if (filler != 0) {
            // The filler pushes the wanted record towards the end of the 512-byte list.
            pages.AddRecord(9, 9, static_cast<uint16_t>(filler));
        }
        size_t at = pages.AddRecord(1, 2, length);
        auto put8 = [&](size_t off, uint8_t v) {
            // Bytes past the end of the list are dropped, so a record may claim more than the list
            // holds.
            if (at + off < 512) SchemaTests::Put8(pages.buffer, at + off, v);
        };
        put8(4, 0x20 | 0x1E);
        put8(6, 3);
        for (uint8_t i = 0; i < 4; ++i) {
            // The limits 1 to 4 go to offsets 7, 11, 15 and 19. Offset 19 is the last byte of a
            // record of length 16 with its 4-byte header, so length 15 cuts the last limit off.
            put8(7 + 4 * i, static_cast<uint8_t>(i + 1));
        }
        return pages.buffer;
    }

    std::shared_ptr<SenseReplyTable> table;
    Bytes ramInfo;
};

TEST_F(SsdCachingTest, NothingOutsideArrayModeOrWithoutTheCapability) {
    Put8(124, 0x1F);
    Put8(125, 2);
    AnswerRamInfo(37);
    ArrayModeOff();
    Read(false);
    // A count of 1 means that the worker added nothing; below, without the capability, it adds
    // just the support attribute, set to false.
    EXPECT_EQ(AttributeCount(), 1u);
    EXPECT_TRUE(SentCommands().empty());

    NewController(64, 128);
    Interface::SysMod::SetTesselCacheSupportCapability(false);
    Read(false);
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_SUPPORTED), "ATTR_VALUE_SSD_CACHING_SUPPORTED_FALSE");
    EXPECT_EQ(AttributeCount(), 2u);
    EXPECT_TRUE(SentCommands().empty());
}

TEST_F(SsdCachingTest, IdentifyPathLevelsNeedVersionTwo) {
    AnswerRamInfo(16);
    Put8(124, 0x1F);
    Put8(125, 1);
    Read(false);
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_SUPPORTED), "ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_VERSION), "1");
    // Byte 124 has the level bits set, but at version 1 they are not taken over.
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_RAID1_RAID10_ENABLED), "ATTR_VALUE_SSD_CACHING_RAID1_RAID10_ENABLED_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_RAID5_WRITEBACK_ENABLED),
              "ATTR_VALUE_SSD_CACHING_RAID5_WRITEBACK_ENABLED_FALSE");
    EXPECT_FALSE(Has(ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB));
    // The sense: opcode 0xC1, block byte 1 = 1, parameter 0x30000.
    auto sent = SentCommands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().block[1], 1);
    EXPECT_EQ(SentParameters(0xC1).back(), 0x30000u);

    Put8(125, 2);
    // At version 2 the bits count: 0x04 turns on RAID 5/50, while RAID 6/60 stays off because its
    // bit is clear.
    Put8(124, 0x01 | 0x04);
    Read(false);
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_RAID5_RAID50_ENABLED), "ATTR_VALUE_SSD_CACHING_RAID5_RAID50_ENABLED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_RAID6_RAID60_ENABLED), "ATTR_VALUE_SSD_CACHING_RAID6_RAID60_ENABLED_FALSE");

    // Unsupported later: only the support flag changes.
    Put8(124, 0);
    Read(false);
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_SUPPORTED), "ATTR_VALUE_SSD_CACHING_SUPPORTED_FALSE");
    // The version from the earlier read remains, so it has a current meaning only while the
    // support attribute is true.
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_VERSION), "2");
}

TEST_F(SsdCachingTest, RecordLengthsAndTheLimitsInsideTheList) {
    AnswerRamInfo(0);
    Read(true, Record(15));
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_VERSION), "3");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_RAID5_WRITEBACK_ENABLED),
              "ATTR_VALUE_SSD_CACHING_RAID5_WRITEBACK_ENABLED_TRUE");
    // Version and levels are read at length 15, but the limits are taken only when the record is
    // long enough for all of them.
    EXPECT_FALSE(Has(ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB));

    Read(true, Record(16));
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB), "1");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_MIN_STRIPE_SIZE_KB), "4");

    // A record at the end of the list: wPageLength 16 names limits past the
    // 512 bytes; they stay absent (the earlier ones stay as they were).
    NewController(64, 128);
    // From 496 a record of 4 + 16 bytes would end at 516, four bytes past the list. Support is
    // still read because its byte lies inside.
    Read(true, Record(16, 488)); // header at 496
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_SUPPORTED), "ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE");
    EXPECT_FALSE(Has(ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB));

    // Length 2: supported without the version.
    NewController(64, 128);
    Read(true, Record(2));
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_VERSION), "0");
    // No record, or length 0: not supported.
    Read(true, Record(0));
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_SUPPORTED), "ATTR_VALUE_SSD_CACHING_SUPPORTED_FALSE");
}

// The valid length does not count its own two bytes. Record 0 ends after byte 17, which is 18
// bytes, so it needs 16, and each further record needs 7 more: 23, 30, 37.
TEST_F(SsdCachingTest, AlgorithmRecordsFollowTheValidLength) {
    Put8(124, 0x01);
    const struct {
        uint16_t valid;
        int records;
    } cases[] = {{2, 0}, {9, 0}, {15, 0}, {16, 1}, {22, 1}, {23, 2}, {30, 3}, {36, 3}, {37, 4}, {500, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valid);
        // A fresh controller has no attributes from the previous row, while the identify data set
        // before the loop still applies.
        NewController(64, 128);
        AnswerRamInfo(c.valid);
        Read(false);
        // The memory figures are set even at a valid length of 2; only the algorithm records
        // depend on it.
        EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_MEMORY_AVAILABLE), "50000");
        EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_MEMORY_USED), "1000");
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(Has(ALGO_TYPES[k]), k < c.records) << k;
        }
    }
    // The last row took record 3, whose type is 10 + 3 = 13 and whose header size is 300 + 3 =
    // 303.
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_ALGO3_TYPE), "13");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_ALGO3_FIXED_HEADER_SIZE), "303");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_ALGO0_BYTES_PER_CACHE_LINE), "64");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_ALGO2_MAXDATAVOL_BITS), "40");
}

TEST_F(SsdCachingTest, AFailedRamSenseStillSetsTheLimits) {
    // 0xC1 answers parameter 0 only: 0x30000 fails.
    Read(true, Record(16));
    EXPECT_FALSE(Has(ATTR_NAME_SSD_CACHING_MEMORY_AVAILABLE));
    EXPECT_FALSE(Has(ATTR_NAME_SSD_CACHING_ALGO0_TYPE));
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB), "3");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB), "2");
    EXPECT_EQ(Text(ATTR_NAME_SSD_CACHING_RAID1_RAID10_ENABLED), "ATTR_VALUE_SSD_CACHING_RAID1_RAID10_ENABLED_TRUE");
}

} // namespace
