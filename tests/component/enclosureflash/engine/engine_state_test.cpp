/*
 * Checks the engine's process-wide state at two moments: before a run has touched it, and just
 * after BeginEngineCall opens one. The first test only reads; the second dirties counts, options
 * and texts, makes the call, then reads them back. Both work on the same globals, so the first
 * holds only while no other test's writes are left in them.
 */
#include "component/enclosureflash/engine/engine_state.h"

#include "tests/component/enclosureflash/engine_fixture.h"

#include <gtest/gtest.h>

namespace {

class EngineStateTest : public EngineTest::EngineFixture {};

TEST_F(EngineStateTest, ValuesAtLoad) {
    EXPECT_EQ(gblFlashing, 1);
    EXPECT_EQ(gblFlashTimeout, 900);
    EXPECT_STREQ(gblFirmwareType.c_str(), "DKV");
    EXPECT_TRUE(gblDiscoveryPath.empty());
    EXPECT_TRUE(gblRomVersion.empty());
    for (int32_t value : {gblForceFlashing, gblAllowDowngrade, gblAllowReflash, gblForcedError,
                          gblFound, gblUpgrades, gblDowngrades, gblRefresh, gblFlashed,
                          gblSomeSucceeded, gblSomeFailed}) {
        EXPECT_EQ(value, 0);
    }
    for (uint8_t flag : {gblDiscovery, gblDiscoveryWritten, gblSkipBackplaneCheck, gblZoneCheck,
                         gblPukaSupport, gblFlashInterrupt}) {
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(Log().silent, 0);
    EXPECT_EQ(Log().verbose, 0);
    EXPECT_TRUE(Log().logPath.empty());
    EXPECT_TRUE(Log().reportPath.empty());
}

// Each call's run starts its counts afresh and keeps the options and texts
// earlier calls set.
TEST_F(EngineStateTest, ACallStartsItsCountsAtTheirValuesAtLoadAndKeepsTheOptions) {
    // Seven is simply not 0, so a count the call failed to reset would still show it.
    for (int32_t* count : {&gblFound, &gblUpgrades, &gblDowngrades, &gblRefresh, &gblFlashed,
                           &gblSomeSucceeded, &gblSomeFailed}) {
        *count = 7;
    }
    // Only this flag must return to 0. gblFlashing is moved off its load value 1 so that a call
    // restoring every global would be caught.
    gblFlashInterrupt = 1;
    gblFlashing = 0;
    gblDiscovery = 1;
    gblForceFlashing = 1;
    gblFlashTimeout = 5;
    gblFirmwareType.Set("XYZ");
    gblRomVersion.Set("2.00");
    BeginEngineCall();
    for (int32_t value : {gblFound, gblUpgrades, gblDowngrades, gblRefresh, gblFlashed,
                          gblSomeSucceeded, gblSomeFailed}) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_EQ(gblFlashInterrupt, 0);
    EXPECT_EQ(gblFlashing, 0);
    EXPECT_EQ(gblDiscovery, 1);
    EXPECT_EQ(gblForceFlashing, 1);
    EXPECT_EQ(gblFlashTimeout, 5);
    EXPECT_STREQ(gblFirmwareType.c_str(), "XYZ");
    EXPECT_STREQ(gblRomVersion.c_str(), "2.00");
}

} // namespace
