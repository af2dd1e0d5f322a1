/*
 * Checks how I2C and MCTP support is worked out and how the two 0x80 reads depend on it. A test
 * scripts replies and attributes first, then calls a worker, then compares attributes and the
 * command log. ReadI2CAndMCTPSupport turns feature record 0x0E/3 into six true or false
 * attributes, or sends an I2C probe for certain controller names when it has no record.
 * ReadI2CAndMCTPInfo goes by those attributes once they exist, so the order of the two calls
 * changes what is sent.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/controllers/info/controller_info_workers.h"
#include "tests/operations/controllers/info/worker_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace WorkerTests;
using Operations::ControllerInfo::FeaturePages;
using Operations::ControllerInfo::IdentifyReply;
using Operations::ControllerInfo::ReadI2CAndMCTPInfo;
using Operations::ControllerInfo::ReadI2CAndMCTPSupport;

// Both reads use opcode 0x80 and differ only in this command parameter, so scripted replies and
// logged commands have to be told apart by it.
constexpr uint32_t kI2C = 0x10000;
constexpr uint32_t kMCTP = 0x20000;

// The six support attributes, in their setting order.
const char* const kSupport[] = {
    ATTR_NAME_CONTROLLER_I2C_SET_SUPPORTED,  ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED,
    ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED, ATTR_NAME_CONTROLLER_MCTP_SET_SUPPORTED,
    ATTR_NAME_CONTROLLER_I2C_ENABLED,        ATTR_NAME_CONTROLLER_MCTP_ENABLED,
};

// The length of data becomes the record's wPageLength, which is how the tests make records that
// stop before a field.
FeaturePages OutOfBandRecord(const Bytes& data) {
    return Buffer<Dictionary::SENSE_FEATURE>(FeatureList(0x0E, 3, data));
}

// The low three bits of configuration are the clock code and bit 3 is clock stretching: 0x0B is
// code 3 with stretching, read as 400 kHz and enabled.
Bytes I2CInfo(uint8_t address, uint8_t configuration) {
    Bytes reply(256, 0);
    reply[0] = address;
    reply[1] = configuration;
    return reply;
}

Bytes MCTPInfo(uint8_t eid, uint8_t bus, uint8_t device, uint8_t function) {
    Bytes reply(256, 0);
    reply[0] = eid;
    reply[1] = bus;
    reply[2] = device;
    reply[3] = function;
    return reply;
}

class I2CAndMCTPTest : public WorkerFixture {
protected:
    // Follows the order of kSupport. An attribute that is neither true nor false fails the test
    // here, since an unset one would otherwise pass for false in the returned flags.
    std::vector<bool> Support() const {
        std::vector<bool> flags;
        for (const char* name : kSupport) {
            EXPECT_TRUE(device->IsAttributeTrue(name) || device->IsAttributeFalse(name)) << name;
            flags.push_back(device->IsAttributeTrue(name));
        }
        return flags;
    }
    void ProbeModel() { Set(ATTR_NAME_CONTROLLER_NAME, ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8); }
};

TEST_F(I2CAndMCTPTest, FeatureRecordGivesTheFlagsWithoutProbing) {
    ProbeModel(); // the record's I2C get bit would make the probe needless anyway
    // Subcommand byte 0x0E is 1110 in binary: the clear bit 0 gives I2C set FALSE, and the three
    // set bits give the next three flags. The 0x03 after it turns on both enabled flags.
    ReadI2CAndMCTPSupport(Controller(), IdentifyReply(), OutOfBandRecord({0x80, 0x0E, 0x03}), true);
    EXPECT_EQ(Support(), (std::vector<bool>{false, true, true, true, true, true}));
    EXPECT_TRUE(Commands().empty());
}

TEST_F(I2CAndMCTPTest, ShortRecordsReadOnlyTheBytesTheyCover) {
    // wPageLength 1: the subcommand byte is not covered.
    ReadI2CAndMCTPSupport(Controller(), IdentifyReply(), OutOfBandRecord({0x80}), true);
    EXPECT_EQ(Support(), std::vector<bool>(6, false));
    // wPageLength 2: the subcommands count; the enabled byte after them is
    // the next record's, not this one's.
    Bytes list = FeatureList(0x0E, 3, {0x80, 0x0F});
    list[10] = 0x03; // where bInterfacesEnabled would be
    ReadI2CAndMCTPSupport(Controller(), IdentifyReply(), Buffer<Dictionary::SENSE_FEATURE>(list), true);
    EXPECT_EQ(Support(), (std::vector<bool>{true, true, true, true, false, false}));
}

TEST_F(I2CAndMCTPTest, ProbeOfTheModelRule) {
    const struct {
        const char* name;
        bool probeAnswers;
        bool expectProbe;
        bool i2c;
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_NAME_BRAKK_A16, true, true, true},
        {ATTR_VALUE_CONTROLLER_NAME_DRENSOL, true, true, true},
        {ATTR_VALUE_CONTROLLER_NAME_HOLMVAR, false, true, false}, // probe fails
        {ATTR_VALUE_CONTROLLER_NAME_RENVOL_8_HBA, true, false, false}, // outside the rule
    };
    for (const auto& c : cases) {
        Set(ATTR_NAME_CONTROLLER_NAME, c.name);
        // Refusing first cancels the reply of the round before; without it the HOLMVAR case would
        // still be answered by the DRENSOL reply.
        Refuse(0x80);
        if (c.probeAnswers) {
            Reply(0x80, I2CInfo(0x20, 0x02), kI2C);
        }
        size_t before = Commands().size();
        ReadI2CAndMCTPSupport(Controller(), IdentifyReply(), FeaturePages(), true);
        // A successful probe proves I2C alone: set, get and enabled turn true and the MCTP flags
        // stay false.
        EXPECT_EQ(Support(), (std::vector<bool>{c.i2c, c.i2c, false, false, c.i2c, false})) << c.name;
        EXPECT_EQ(Commands().size() - before, c.expectProbe ? 1u : 0u) << c.name;
    }
}

TEST_F(I2CAndMCTPTest, FirstReadThenSecondReadOfTheSameController) {
    ProbeModel();
    Reply(0x80, I2CInfo(0x40, 0x0B), kI2C);
    Reply(0x80, MCTPInfo(9, 0x81, 3, 1), kMCTP);

    // First read: no support attributes yet; the model rule reads I2C only.
    ReadI2CAndMCTPInfo(Controller());
    const std::vector<std::pair<uint8_t, uint32_t>> i2cOnly = {{0x80, kI2C}};
    EXPECT_EQ(Commands(), i2cOnly);
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED), ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_400KHZ);
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_I2C_ADDRESS), "64");
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_I2C_CLOCK_STRETCHING),
              ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_ENABLED);
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_MCTP_EID));

    // The feature step of that read publishes support; the next read uses it.
    ReadI2CAndMCTPSupport(Controller(), IdentifyReply(), OutOfBandRecord({0x80, 0x0E, 0x03}), true);
    ReadI2CAndMCTPInfo(Controller());
    // The log still holds the first read's command, so the second read accounts for the last two
    // entries: I2C, then MCTP.
    const std::vector<std::pair<uint8_t, uint32_t>> both = {{0x80, kI2C}, {0x80, kI2C}, {0x80, kMCTP}};
    EXPECT_EQ(Commands(), both);
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_MCTP_EID), "9");
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_MCTP_BUS), "129");
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_MCTP_DEVICE), "3");
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_MCTP_FUNCTION), "1");
}

TEST_F(I2CAndMCTPTest, ClockCodesFiveToSevenSetNoSpeed) {
    ProbeModel();
    Set(ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED, ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_10KHZ);
    // 0x06 is clock code 6 with bit 3 clear, so the reader has no speed to publish but still sets
    // stretching to disabled.
    Reply(0x80, I2CInfo(0x10, 0x06), kI2C);
    ReadI2CAndMCTPInfo(Controller());
    // The earlier value stays; stretching is off.
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED), ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_10KHZ);
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_I2C_CLOCK_STRETCHING),
              ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_DISABLED);
}

TEST_F(I2CAndMCTPTest, FailedI2CReadStopsTheMCTPRead) {
    // Both reads are supported now, but no I2C reply is scripted, so the first one fails.
    ReadI2CAndMCTPSupport(Controller(), IdentifyReply(), OutOfBandRecord({0x80, 0x0E, 0x03}), true);
    Reply(0x80, MCTPInfo(1, 2, 3, 4), kMCTP); // would answer, but is never asked
    ReadI2CAndMCTPInfo(Controller());
    const std::vector<std::pair<uint8_t, uint32_t>> sent = {{0x80, kI2C}};
    EXPECT_EQ(Commands(), sent);
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_MCTP_EID));
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_I2C_ADDRESS));
    EXPECT_FALSE(Has(ATTR_NAME_STATUS));
}

} // namespace
