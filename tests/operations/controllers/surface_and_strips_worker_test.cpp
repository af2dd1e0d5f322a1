/*
 * Checks three workers that turn raw status and identify bytes into controller attributes: surface
 * analysis, the MNP delay and the minimum strip sizes. ReadSurface and ReadMnp build a status
 * block from plain numbers and run the worker on the fixture's controller. Several checks depend
 * on attributes from earlier reads, since a worker may remove, keep or replace them.
 */
#include "info_worker_fixture.h"
#include "operations/controllers/info/controller_info_workers.h"

#include <gtest/gtest.h>

namespace {

using namespace InfoWorkerTests;

class SurfaceTest : public InfoWorkerFixture {
protected:
    // The delay goes in low byte first at 100 and the fixed length as four bytes, low first, at
    // 1430. The two scan counts sit at 1446 and 1447, the last bytes that a length of 1448 covers.
    void ReadSurface(uint16_t delay, uint32_t fixedLength, uint8_t maximum, uint8_t current) {
        Common::copy_ptr<Dictionary::SURFACE_STATUS> surface;
        unsigned char* b = surface.Bytes();
        b[100] = static_cast<uint8_t>(delay);
        b[101] = static_cast<uint8_t>(delay >> 8);
        for (int i = 0; i < 4; ++i) {
            b[1430 + i] = static_cast<uint8_t>(fixedLength >> (8 * i));
        }
        b[1446] = maximum;
        b[1447] = current;
        Operations::ControllerInfo::ReadSurfaceAnalysis(Controller(), Identify(), surface);
    }
    void ReadMnp(uint16_t delay) {
        Common::copy_ptr<Dictionary::MNP_STATUS> mnp;
        mnp.Bytes()[4] = static_cast<uint8_t>(delay);
        mnp.Bytes()[5] = static_cast<uint8_t>(delay >> 8);
        Operations::ControllerInfo::ReadMNPDelay(Controller(), Identify(), mnp);
    }
};

// The same delay is reported twice: 15 gives "1" in the short attribute and "15" in the extended
// one. A delay of 1 is the aggressive mode; 0 is not.
TEST_F(SurfaceTest, DelayModeAndParallelScan) {
    const struct {
        uint16_t delay;
        const char* shortDelay;
        const char* aggressive;
    } delays[] = {{1, "0", "TRUE"}, {15, "1", "FALSE"}, {0, "0", "FALSE"}};
    for (const auto& d : delays) {
        ReadSurface(d.delay, 0, 0, 0);
        EXPECT_EQ(Text(ATTR_NAME_SURFACE_ANALYSIS_DELAY), d.shortDelay);
        EXPECT_EQ(Text(ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED), std::to_string(d.delay));
        EXPECT_EQ(Text(ATTR_NAME_SURFACE_ANALYSIS_MODE_AGGRESSIVE),
                  std::string("ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_") + d.aggressive);
    }
    // Parallel scan needs both a length of at least 1448 and a maximum above 1. The supported row
    // is last because the counts are checked after the loop.
    const struct {
        uint32_t length;
        uint8_t maximum, current;
        bool parallel;
    } scans[] = {{1447, 4, 2, false}, {1448, 1, 1, false}, {1448, 2, 1, true}};
    for (const auto& s : scans) {
        ReadSurface(5, s.length, s.maximum, s.current);
        EXPECT_EQ(Text(ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED),
                  Operations::ControllerInfo::BooleanValueText(ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED, s.parallel));
        // An unsupported scan leaves the maximum absent instead of setting it to 0 or 1.
        EXPECT_EQ(Has(ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT), s.parallel);
    }
    EXPECT_EQ(Text(ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT), "1");
    EXPECT_EQ(Text(ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT), "2");

    // Bit 11: the four removed, nothing set; the others kept.
    Put32(184, 1u << 11);
    ReadSurface(30, 1448, 2, 1);
    for (const char* name : {ATTR_NAME_SURFACE_ANALYSIS_DELAY, ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED,
                             ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT,
                             ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT}) {
        EXPECT_FALSE(Has(name)) << name;
    }
    // This is the 5 from the scan rows: the delay of 30 just passed in was not stored.
    EXPECT_EQ(Text(ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED), "5");
}

TEST_F(SurfaceTest, MnpDelayNeedsVodSupport) {
    // A value left from earlier must be removed when VOD support is missing, not merely left
    // unchanged.
    Set(ATTR_NAME_MNP_DELAY, "9");
    ReadMnp(30);
    EXPECT_FALSE(Has(ATTR_NAME_MNP_DELAY));

    Set(ATTR_NAME_VOD_SUPPORTED, ATTR_VALUE_VOD_SUPPORTED_TRUE);
    ReadMnp(30);
    EXPECT_EQ(Text(ATTR_NAME_MNP_DELAY), "60"); // no logical drives
    // With these identify fields the controller counts as having logical drives, and the delay of
    // 30 comes through unchanged instead of as 60.
    Put8(0, 255);
    Put16(154, 2);
    ReadMnp(30);
    EXPECT_EQ(Text(ATTR_NAME_MNP_DELAY), "30");
}

TEST_F(SurfaceTest, MinimumStripSizesNeedSupport) {
    Put16(385, 64);
    Put16(387, 32);
    Operations::ControllerInfo::ReadMinimumStripSizes(Controller(), Identify());
    // The identify data already holds both sizes; without the support attribute they are not
    // published.
    EXPECT_FALSE(Has(ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE));
    Set(ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED, ATTR_VALUE_MIN_STRIP_SIZE_SUPPORTED_TRUE);
    Operations::ControllerInfo::ReadMinimumStripSizes(Controller(), Identify());
    EXPECT_EQ(Text(ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE), "64");
    EXPECT_EQ(Text(ATTR_NAME_MIN_PARITY_STRIP_SIZE), "32");
}

} // namespace
