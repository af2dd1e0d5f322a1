/*
 * Checks which power and survival attributes ReadPowerModes sets and which commands it sends.
 * Support comes either from feature record 9/1 or from one identify byte; if a power mode is
 * supported, the worker reads board power with 0xED and then the modes with 0xEE, and either can
 * fail without undoing the other. Replies have to be scripted before the worker is called, and the
 * table tests script them again for each case on the same device.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/controllers/info/controller_info_workers.h"
#include "operations/controllers/info/power_mode_text.h"
#include "tests/operations/controllers/info/worker_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace WorkerTests;
using Operations::ControllerInfo::FeaturePages;
using Operations::ControllerInfo::IdentifyReply;
using Operations::ControllerInfo::PowerModeText;
using Operations::ControllerInfo::ReadPowerModes;

// GET POWER MODE: operational 0, configured 4, warnings 8, thresholds 12.
Bytes PowerMode(uint32_t operational, uint32_t configured, uint32_t warnings,
                uint32_t thresholds = 0) {
    // Thresholds default to 0, whose clear bit 1 leaves survival as the support flags have it.
    Bytes reply(17, 0);
    Platform::Sim::PutReply32(reply, 0, operational);
    Platform::Sim::PutReply32(reply, 4, configured);
    Platform::Sim::PutReply32(reply, 8, warnings);
    Platform::Sim::PutReply32(reply, 12, thresholds);
    return reply;
}

Bytes BoardPower(uint32_t watts) {
    Bytes reply(4, 0);
    Platform::Sim::PutReply32(reply, 0, watts);
    return reply;
}

// An identify reply whose pbFeaturesSupported byte 10 (offset 128) is given.
IdentifyReply IdentifyWithPowerByte(uint8_t value) {
    Bytes identify(1024, 0);
    identify[128] = value;
    return Buffer<Dictionary::IDENTIFY_CONTROLLER>(identify);
}

// The first data byte carries the power mode flags and the second the survival flags.
FeaturePages PowerRecord(const Bytes& data) {
    return Buffer<Dictionary::SENSE_FEATURE>(FeatureList(9, 1, data));
}

class PowerModesTest : public WorkerFixture {
protected:
    // The 0xEE reply is bound to parameter 1, the one the worker sends; 0xED goes out with
    // parameter 0.
    void AnswerBoth(const Bytes& board, const Bytes& mode) {
        Reply(0xED, board);
        Reply(0xEE, mode, 1);
    }
};

TEST_F(PowerModesTest, ModeTextsWarningsAndBoardPower) {
    // Warnings 0x31 sets bits 0, 4 and 5: a reboot is required and both reasons are given.
    // Operational code 4 reads as performant.
    AnswerBoth(BoardPower(0xFFFFFFFFu), PowerMode(4, 3, 0x31));
    ReadPowerModes(Controller(), IdentifyReply(), PowerRecord({0x07, 0x00}), true);

    EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_SUPPORTED), ATTR_VALUE_POWER_MODE_SUPPORTED_TRUE);
    EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_PERFORMANT_SUPPORTED),
              ATTR_VALUE_POWER_MODE_PERFORMANT_SUPPORTED_TRUE);
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_POWER_MODE_LOW_AUTOMATED_SUPPORTED));
    EXPECT_EQ(Text(ATTR_NAME_POWER_CONSUMPTION), "0"); // 0xFFFFFFFF reads as 0
    EXPECT_FALSE(Has(ATTR_NAME_POWER_MODE_CONFIGURED)); // code 3 has no text
    EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_OPERATIONAL), ATTR_VALUE_POWER_MODE_PERFORMANT);
    EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_WARNING_REBOOT),
              ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_POWER_SAVINGS); // bit 4 beats bit 5
    EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_WARNING_TEMPERATURE),
              ATTR_VALUE_POWER_MODE_WARNING_TEMPERATURE_FALSE);
    EXPECT_EQ(Text(ATTR_NAME_SURVIVAL_MODE_SUPPORTED), ATTR_VALUE_SURVIVAL_MODE_SUPPORTED_FALSE);
    EXPECT_FALSE(Has(ATTR_NAME_SURVIVAL_MODE_ENABLED));

    const std::vector<std::pair<uint8_t, uint32_t>> sent = {{0xED, 0}, {0xEE, 1}};
    EXPECT_EQ(Commands(), sent);
}

TEST_F(PowerModesTest, RebootWarningTable) {
    // Bit 0 decides whether a reboot is needed at all, so 0x30 gives NOT_REQUIRED although both
    // reason bits are set. With bit 0 set, bit 5 alone names performance, and no reason bit gives
    // NO_REASON.
    const struct {
        uint32_t map;
        const char* reboot;
    } cases[] = {
        {0x30, ATTR_VALUE_POWER_MODE_WARNING_REBOOT_NOT_REQUIRED}, // bit 0 clear
        {0x21, ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_PERFORMANCE},
        {0x01, ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_NO_REASON},
    };
    for (const auto& c : cases) {
        // Or-ing in 0x0E raises bits 1 to 3 as well, which must leave the reboot text alone. For
        // 0x21 the map sent is 0x2F.
        AnswerBoth(BoardPower(25), PowerMode(1, 2, c.map | 0x0E));
        ReadPowerModes(Controller(), IdentifyWithPowerByte(0x01), FeaturePages(), false);
        EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_WARNING_REBOOT), c.reboot) << c.map;
        EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_WARNING_CHANGED_DRIVE),
                  ATTR_VALUE_POWER_MODE_WARNING_CHANGED_DRIVE_TRUE);
        EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_CONFIGURED), ATTR_VALUE_POWER_MODE_LOW_AUTOMATED);
        EXPECT_EQ(Text(ATTR_NAME_POWER_CONSUMPTION), "25");
    }
}

TEST_F(PowerModesTest, IdentifyPathSurvivalIsNotChangedByThePowerModeReply) {
    AnswerBoth(BoardPower(10), PowerMode(1, 1, 0, 0)); // thresholds bit 1 clear
    // On this path survival is settled without the thresholds: their clear bit 1 must not turn
    // enabled back to FALSE.
    ReadPowerModes(Controller(), IdentifyWithPowerByte(0x02), FeaturePages(), false);
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_POWER_MODE_LOW_SUPPORTED));
    EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_PERFORMANT_SUPPORTED),
              ATTR_VALUE_POWER_MODE_PERFORMANT_SUPPORTED_FALSE);
    EXPECT_EQ(Text(ATTR_NAME_SURVIVAL_MODE_SUPPORTED), ATTR_VALUE_SURVIVAL_MODE_SUPPORTED_TRUE);
    EXPECT_EQ(Text(ATTR_NAME_SURVIVAL_MODE_ENABLED), ATTR_VALUE_SURVIVAL_MODE_ENABLED_TRUE);
    EXPECT_EQ(Text(ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE),
              ATTR_VALUE_SURVIVAL_MODE_CONFIGURABLE_FALSE);
}

TEST_F(PowerModesTest, SurvivalFlagsOfTheFeatureRecord) {
    // Bit 2 separates 0x07 from 0x03: it marks survival enabled and takes configurable away.
    // Thresholds bit 1 switches enabled on afterwards and leaves configurable as the flags set it,
    // hence true for both in the third row.
    const struct {
        uint8_t flags;
        uint32_t thresholds;
        bool enabled, configurable;
    } cases[] = {
        {0x07, 0x02, true, false},  // enabled, so not configurable
        {0x03, 0x00, false, true},  // configurable, not enabled...
        {0x03, 0x02, true, true},   // ...until the thresholds' bit 1 says so
    };
    for (const auto& c : cases) {
        AnswerBoth(BoardPower(1), PowerMode(4, 4, 0, c.thresholds));
        ReadPowerModes(Controller(), IdentifyReply(), PowerRecord({0x01, c.flags}), true);
        EXPECT_EQ(Text(ATTR_NAME_SURVIVAL_MODE_SUPPORTED), ATTR_VALUE_SURVIVAL_MODE_SUPPORTED_TRUE);
        EXPECT_EQ(device->IsAttributeTrue(ATTR_NAME_SURVIVAL_MODE_ENABLED), c.enabled)
            << int(c.flags) << " " << c.thresholds;
        EXPECT_EQ(device->IsAttributeTrue(ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE), c.configurable)
            << int(c.flags);
    }
}

TEST_F(PowerModesTest, SurvivalWithoutPowerModesSendsNothing) {
    // 0xF8 has bits 0 to 2 clear, so there is no power mode to read and neither 0xED nor 0xEE is
    // sent. The survival attributes are set all the same.
    ReadPowerModes(Controller(), IdentifyWithPowerByte(0xF8), FeaturePages(), false);
    EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_SUPPORTED), ATTR_VALUE_POWER_MODE_SUPPORTED_FALSE);
    EXPECT_FALSE(Has(ATTR_NAME_POWER_MODE_LOW_SUPPORTED));
    EXPECT_EQ(Text(ATTR_NAME_SURVIVAL_MODE_SUPPORTED), ATTR_VALUE_SURVIVAL_MODE_SUPPORTED_TRUE);
    EXPECT_TRUE(Has(ATTR_NAME_SURVIVAL_MODE_ENABLED));
    EXPECT_TRUE(Has(ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE));
    EXPECT_TRUE(Commands().empty());
}

TEST_F(PowerModesTest, FailedBoardPowerStillSendsThePowerModeRead) {
    Refuse(0xED);
    Reply(0xEE, PowerMode(2, 1, 0x04), 1);
    ReadPowerModes(Controller(), IdentifyWithPowerByte(0x06), FeaturePages(), false);
    EXPECT_FALSE(Has(ATTR_NAME_POWER_CONSUMPTION));
    EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_CONFIGURED), ATTR_VALUE_POWER_MODE_LOW);
    EXPECT_EQ(Text(ATTR_NAME_POWER_MODE_WARNING_CHANGED_MODE),
              ATTR_VALUE_POWER_MODE_WARNING_CHANGED_MODE_TRUE);
    // A refused command still counts in the log, hence two.
    EXPECT_EQ(Commands().size(), 2u);
    // The controller's own state is untouched by the worker's failure.
    EXPECT_FALSE(Has(ATTR_NAME_STATUS));
}

TEST_F(PowerModesTest, FailedPowerModeReadSetsNoModeOrWarning) {
    Reply(0xED, BoardPower(7));
    Refuse(0xEE);
    // Survival flags 0x03 leave enabled FALSE, and with 0xEE refused there are no thresholds to
    // raise it. The board power read before it keeps its result.
    ReadPowerModes(Controller(), IdentifyReply(), PowerRecord({0x01, 0x03}), true);
    EXPECT_EQ(Text(ATTR_NAME_POWER_CONSUMPTION), "7");
    EXPECT_FALSE(Has(ATTR_NAME_POWER_MODE_OPERATIONAL));
    EXPECT_FALSE(Has(ATTR_NAME_POWER_MODE_WARNING_REBOOT));
    EXPECT_EQ(Text(ATTR_NAME_SURVIVAL_MODE_ENABLED), ATTR_VALUE_SURVIVAL_MODE_ENABLED_FALSE);
}

TEST(PowerModeTextTest, CodeTable) {
    EXPECT_EQ(PowerModeText(0), ATTR_VALUE_POWER_MODE_INVALID);
    EXPECT_EQ(PowerModeText(1), ATTR_VALUE_POWER_MODE_LOW);
    EXPECT_EQ(PowerModeText(2), ATTR_VALUE_POWER_MODE_LOW_AUTOMATED);
    EXPECT_EQ(PowerModeText(4), ATTR_VALUE_POWER_MODE_PERFORMANT);
    // Code 0 has a text of its own, while unknown codes give none. 0x104 checks that the whole
    // value is compared: its low byte is 4 and would otherwise read as performant.
    for (uint32_t code : {3u, 5u, 0x104u, 0xFFFFFFFFu}) {
        EXPECT_EQ(PowerModeText(code), "") << code;
    }
}

} // namespace
