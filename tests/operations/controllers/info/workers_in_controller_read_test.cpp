// The workers for backup power, I2C/MCTP, parameters, power modes and the
// subsystem block as the controller information read runs them.
#include "controller_info_fixture.h"

#include "platform/sim/sense.h"

namespace {

using namespace InfoTests;
using Platform::Sim::PutReply16;
using Platform::Sim::PutReply32;

// Runs the workers through the full controller read instead of one by one. A test makes the
// controller, calls ReplyAll for a set of good replies, may then script a single failure, and
// calls Read last.
class WorkersInReadTest : public ControllerInfoFixture {
protected:
    // A BROVANT controller offering feature pages, mixed mode supported.
    void ReplyAll() {
        Bytes identify = ExtendedIdentify(300);
        // Two configured drives, matched by the 0x50 replies for units 0 and 1 further down.
        identify[ID_CONFIGURED_LDS] = 2;
        PutReply32(identify, ID_EVEN_MORE, 0x80000000u);
        PutReply32(identify, ID_EXTRA, 0x1020u); // mixed mode (bit 12)
        Reply(0x11, identify);
        Reply(0x61,
              FeatureList({{4, 1, {0x01}},
                           {1, 1, {0x14}}, // cache operations, backup status supported
                           {0x0E, 3, {0x80, 0x0E, 0x03}},
                           {9, 1, {0x05, 0x01}},
                           {2, 1, {0x08, 0, 0x04}}}),
              Platform::Sim::kAnyUnit, 0xFFFF0000LL);
        Bytes expansion(512, 0);
        PutReply32(expansion, 4, 4096);
        Reply(0x59, expansion);
        Bytes parameters(512, 0);
        // Comes back as the POST prompt timeout of "15".
        parameters[120] = 15;
        Reply(0x64, parameters);
        for (int unit = 0; unit < 2; ++unit) {
            Bytes config(1024, 0);
            PutReply16(config, 10, 3);
            Reply(0x50, config, unit);
        }
        Bytes subsystem(2048, 0);
        const uint8_t wwn[] = {0x50, 0x01, 0x43, 0x80, 0x12, 0x34, 0x56, 0x78};
        std::copy(wwn, wwn + 8, subsystem.begin() + 36);
        // Two internal ports and one external add up to the "3" expected for the total.
        subsystem[492] = 2;
        subsystem[493] = 1;
        subsystem[708 + 9] = 1;
        subsystem[740 + 9] = 1;
        subsystem[964 + 9] = 1;
        subsystem[1220] = 40;
        subsystem[1221] = 35;
        // A nonzero reading makes the subsystem worker ask for the cache status, which has to
        // report backup type 1 before the temperature is published.
        subsystem[1222] = 30;
        Reply(0x66, subsystem);
        Bytes cache(512, 0);
        cache[210] = 1;  // board present
        cache[232] = 3;  // charged
        cache[256] = 1;  // backup power type 1
        // This one reply serves both the subsystem worker, which needs the backup type, and the
        // backup power step, which reports the charge.
        Reply(0xC1, cache, Platform::Sim::kAnyUnit, 0);
        Reply(0x70, Bytes(8192, 0));
        Reply(0x72, Bytes(512, 0));
        Bytes i2c(256, 0);
        // 0x40 is 64 in decimal, the I2C address expected after the second read.
        i2c[0] = 0x40;
        i2c[1] = 0x0B;
        Reply(0x80, i2c, Platform::Sim::kAnyUnit, 0x10000);
        // Shares opcode 0x80 with the I2C reply and is told apart by its parameter. The 9 is
        // expected back as the MCTP EID and the 3 as the function.
        Reply(0x80, Bytes{9, 1, 2, 3}, Platform::Sim::kAnyUnit, 0x20000);
        Bytes power(4, 0);
        PutReply32(power, 0, 150);
        Reply(0xED, power);
        Bytes mode(17, 0);
        PutReply32(mode, 0, 4);
        PutReply32(mode, 4, 1);
        Reply(0xEE, mode, Platform::Sim::kAnyUnit, 1);
    }
};

// Checks values from every step in one pass, so a changed step order shows up here. I2C and MCTP
// details depend on support that the same read publishes too late for them, so they need a second
// read.
TEST_F(WorkersInReadTest, TopDownReadsRunEveryWorkerAndTheSecondReadsI2CAndMCTP) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    ReplyAll();
    EXPECT_TRUE(Read().IsSuccess());

    EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
    // Subsystem block.
    EXPECT_EQ(Attr(ATTR_NAME_WWN_PORT), "5001438012345678");
    EXPECT_EQ(Attr(ATTR_NAME_PORTS), "3");
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_TEMPERATURE), "40");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_MODULE_TEMPERATURE), "35");
    EXPECT_EQ(Attr(ATTR_NAME_SUPERCAP_TEMPERATURE), "30");
    // Backup power.
    EXPECT_EQ(Attr(ATTR_NAME_BACKUP_POWER_STATUS), ATTR_VALUE_BACKUP_POWER_STATUS_CHARGED);
    // Parameters: every connector in HBA mode replaces the identify's mode.
    EXPECT_EQ(Attr(ATTR_NAME_ALL_PORTS_MATCH), ATTR_VALUE_ALL_PORTS_MATCH_TRUE);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_MODE), ATTR_VALUE_CONTROLLER_MODE_HBA);
    EXPECT_EQ(Attr(ATTR_NAME_POST_PROMPT_TIMEOUT), "15");
    EXPECT_TRUE(controller->IsAttributeTrue(ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING));
    // Power modes.
    EXPECT_EQ(Attr(ATTR_NAME_POWER_CONSUMPTION), "150");
    EXPECT_EQ(Attr(ATTR_NAME_POWER_MODE_OPERATIONAL), ATTR_VALUE_POWER_MODE_PERFORMANT);
    EXPECT_EQ(Attr(ATTR_NAME_POWER_MODE_CONFIGURED), ATTR_VALUE_POWER_MODE_LOW);
    EXPECT_EQ(Attr(ATTR_NAME_SURVIVAL_MODE_SUPPORTED), ATTR_VALUE_SURVIVAL_MODE_SUPPORTED_TRUE);
    // I2C and MCTP: support published, but the information step ran before it.
    EXPECT_TRUE(controller->IsAttributeTrue(ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED));
    // The 0x80 replies are already in place, so the values are absent because of the step order
    // and not because a command failed.
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED));
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_MCTP_EID));

    // The same object read again sees the support of the first read.
    EXPECT_TRUE(Read().IsSuccess());
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED), ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_400KHZ);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_I2C_ADDRESS), "64");
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_MCTP_EID), "9");
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_MCTP_FUNCTION), "3");
    EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
}

TEST_F(WorkersInReadTest, FailedWorkerCacheSenseLeavesTheReadAndTheFramesSenseAlone) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    ReplyAll();
    // The first cache sense of the read is the subsystem worker's own.
    sim->ScriptControllerReply(Platform::Sim::CheckCondition(5, 0x24, 0), 1, 0xC1);
    Core::OperationReturn result = Read();

    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
    // The controller temperature needs no cache status, so it survives the failure that suppresses
    // the supercapacitor one.
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_TEMPERATURE), "40");
    EXPECT_FALSE(Has(ATTR_NAME_SUPERCAP_TEMPERATURE));
    // Proves that the later cache sense was sent afresh and succeeded, since the first returned no
    // data.
    EXPECT_EQ(Attr(ATTR_NAME_BACKUP_POWER_STATUS), ATTR_VALUE_BACKUP_POWER_STATUS_CHARGED);
    int cacheSenses = 0;
    for (const auto& command : sim->ReceivedControllerCommands()) {
        cacheSenses += command.opcode == 0xC1 && command.parameter == 0;
    }
    // One is the subsystem worker's failed command, the other the read's own. A retry would raise
    // the count, and sharing one result would lower it.
    EXPECT_EQ(cacheSenses, 2);
}

TEST_F(WorkersInReadTest, FailedBoardPowerAloneLeavesThePowerModeRead) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    ReplyAll();
    // Fails just the board power command 0xED; the power mode comes from 0xEE, whose reply stays
    // good.
    sim->ScriptControllerReply(Platform::Sim::CheckCondition(5, 0x24, 0), 1, 0xED);
    Core::OperationReturn result = Read();
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_FALSE(Has(ATTR_NAME_POWER_CONSUMPTION));
    EXPECT_EQ(Attr(ATTR_NAME_POWER_MODE_OPERATIONAL), ATTR_VALUE_POWER_MODE_PERFORMANT);
    // The missing consumption value is the sole trace of the failure: the read succeeds and the
    // status stays OK.
    EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
}

} // namespace
