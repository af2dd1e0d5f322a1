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

} // namespace
