/*
 * Hands hand-built subsystem replies to ReadSubsystemInformation and checks which attributes it
 * leaves on the controller device. Each test writes its values at literal byte offsets of a zeroed
 * 2048-byte block, passes the block to the worker through Read, then asserts on the presence or
 * text of attributes. The device lives for a whole test and attributes outlast a Read, so the
 * table-driven loops remove the ones they check before every case. Firmware family and driver name
 * steer the worker and must be set before Read. The cache status is not in the block: the worker
 * asks the simulated controller for it with opcode 0xC1.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/controllers/info/controller_info_workers.h"
#include "tests/operations/controllers/info/worker_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace WorkerTests;
using Operations::ControllerInfo::ReadSubsystemInformation;
using Operations::ControllerInfo::SubsystemReply;

// Writes no terminator, so a shorter text ends at the zeros already in the block. Offset plus text
// length must stay within the reply.
void PutText(Bytes& reply, size_t offset, const std::string& text) {
    std::copy(text.begin(), text.end(), reply.begin() + offset);
}

// The subsystem block with the counts and the three temperatures.
Bytes Subsystem(uint8_t internalPorts = 0, uint8_t externalPorts = 0, uint8_t controllerTemp = 0,
                uint8_t cacheTemp = 0, uint8_t supercapTemp = 0) {
    Bytes reply(2048, 0);
    reply[492] = internalPorts;
    reply[493] = externalPorts;
    reply[1220] = controllerTemp;
    reply[1221] = cacheTemp;
    reply[1222] = supercapTemp;
    return reply;
}

// Only byte 256 differs from zero, so the backup type alone decides how the worker treats this
// reply.
Bytes CacheStatusWithBackupType(uint8_t type) {
    Bytes reply(512, 0);
    reply[256] = type;
    return reply;
}

class SubsystemTest : public WorkerFixture {
protected:
    // Calls the worker directly on a copy of the bytes. The block itself is not fetched from the
    // simulated controller, so Commands() shows just what the worker sends on its own.
    void Read(const Bytes& bytes) {
        ReadSubsystemInformation(Controller(), Buffer<Dictionary::SUBSYSTEM_PARAMETERS>(bytes));
    }
    void Family(const char* family) { Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family); }
};

TEST_F(SubsystemTest, PortWwnUnlessAllZero) {
    Bytes reply = Subsystem();
    Read(reply);
    EXPECT_FALSE(Has(ATTR_NAME_WWN_PORT));
    const uint8_t wwn[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    // Eight raw bytes become sixteen upper-case hex digits in the same order, 0x12 first.
    std::copy(wwn, wwn + 8, reply.begin() + 36);
    Read(reply);
    EXPECT_EQ(Text(ATTR_NAME_WWN_PORT), "123456789ABCDEF0");
    Read(Subsystem()); // a later zero WWN keeps it
    EXPECT_EQ(Text(ATTR_NAME_WWN_PORT), "123456789ABCDEF0");
}

TEST_F(SubsystemTest, HostSerialNumberIsKeptWholeWhenItHoldsAnything) {
    const struct {
        std::string serial; // 32 bytes at offset 4
        bool set;
    } cases[] = {
        {std::string(32, ' '), false},
        {std::string(31, ' ') + "Q", false}, // only the 32nd character
        {std::string("ABC") + std::string(29, '\0'), true},
        {std::string(" X") + std::string(30, ' '), true},
    };
    for (const auto& c : cases) {
        // Without this, a value set by an earlier case would still be there and a case expecting
        // none would fail.
        device->RemoveAttribute(ATTR_NAME_HOST_SERIAL_NUMBER);
        Bytes reply = Subsystem();
        PutText(reply, 4, c.serial);
        Read(reply);
        ASSERT_EQ(Has(ATTR_NAME_HOST_SERIAL_NUMBER), c.set);
        if (c.set) {
            // The comparison covers embedded NULs too: "ABC" must come back with its 29 NULs, and
            // " X" with its leading and trailing spaces.
            EXPECT_EQ(Text(ATTR_NAME_HOST_SERIAL_NUMBER), c.serial); // all 32 characters
        }
    }
}

TEST_F(SubsystemTest, ControllerAndCacheSerialNumbers) {
    // The old values tell a field that is left alone apart from one that is overwritten with empty
    // text.
    Set(ATTR_NAME_CONTROLLER_SERIAL_NUMBER, "EARLIER");
    Set(ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER, "EARLIER");
    Read(Subsystem()); // both fields all NUL
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_SERIAL_NUMBER), "EARLIER"); // empty is not set
    ASSERT_TRUE(Has(ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER));
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER), ""); // set even empty

    Bytes reply = Subsystem();
    // The field spans bytes 44 to 75 and the cache serial starts at 76, so no NUL separates the
    // two. A read that ran on to a terminator would append the cache text.
    PutText(reply, 44, std::string(32, 'C')); // fills the field: ends at its width
    PutText(reply, 76, "  CACHE9  ");
    Read(reply);
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_SERIAL_NUMBER), std::string(32, 'C'));
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER), "CACHE9");
}

TEST_F(SubsystemTest, QuarvoRevisionsAreSetEvenEmpty) {
    Bytes reply = Subsystem();
    PutText(reply, 1224, "1.02");
    Read(reply);
    EXPECT_FALSE(Has(ATTR_NAME_QUARVO_HBA_FIRMWARE_REV)); // other families: none
    Family(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO);
    Read(reply);
    EXPECT_EQ(Text(ATTR_NAME_QUARVO_HBA_FIRMWARE_REV), "1.02");
    // The option ROM bytes were left zero, so the attribute has to exist with empty text rather
    // than be missing.
    ASSERT_TRUE(Has(ATTR_NAME_QUARVO_HBA_MODE_OPTION_ROM_REV));
    EXPECT_EQ(Text(ATTR_NAME_QUARVO_HBA_MODE_OPTION_ROM_REV), "");
}

TEST_F(SubsystemTest, DriverVersionOnlyForThePqiDriverSpellings) {
    Bytes reply = Subsystem();
    PutText(reply, 1712, "7.1.0.5");
    const struct {
        const char* driver;
        bool set;
    } cases[] = {{"velpqi", true}, {"VELPQI", true}, {"VelPqi", false}, {"velpqi2", false}};
    // Just the all-lower and all-upper spellings match; mixed case and a longer name with the same
    // start do not.
    for (const auto& c : cases) {
        device->RemoveAttribute(ATTR_NAME_DRIVER_VERSION);
        Set(ATTR_NAME_DRIVER_NAME, c.driver);
        Read(reply);
        EXPECT_EQ(Has(ATTR_NAME_DRIVER_VERSION), c.set) << c.driver;
    }
    // The last case left the attribute absent, so the driver name is put back before the text is
    // checked.
    Set(ATTR_NAME_DRIVER_NAME, "velpqi");
    Read(reply);
    EXPECT_EQ(Text(ATTR_NAME_DRIVER_VERSION), "7.1.0.5");
}

TEST_F(SubsystemTest, PortTotalIsTakenAsAByte) {
    // 200 + 100 = 300, which leaves 300 - 256 = 44 in a byte, while the two separate counts keep
    // their full values.
    Read(Subsystem(200, 100));
    EXPECT_EQ(Text(ATTR_NAME_PORTS_INTERNAL), "200");
    EXPECT_EQ(Text(ATTR_NAME_PORTS_EXTERNAL), "100");
    EXPECT_EQ(Text(ATTR_NAME_PORTS), "44");
}

TEST_F(SubsystemTest, TemperaturesByFamily) {
    const struct {
        const char* family;
        bool controller, cache, supercap;
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, true, false, false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO, true, false, false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, true, true, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, true, true, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, false, false, false},
    };
    for (const auto& c : cases) {
        for (const char* name : {ATTR_NAME_CONTROLLER_TEMPERATURE, ATTR_NAME_CACHE_MODULE_TEMPERATURE,
                                 ATTR_NAME_SUPERCAP_TEMPERATURE}) {
            device->RemoveAttribute(name);
        }
        Family(c.family);
        // All three readings are nonzero, so a missing attribute can be put down to the family
        // alone.
        Read(Subsystem(0, 0, 45, 40, 30));
        EXPECT_EQ(Has(ATTR_NAME_CONTROLLER_TEMPERATURE), c.controller) << c.family;
        EXPECT_EQ(Has(ATTR_NAME_CACHE_MODULE_TEMPERATURE), c.cache) << c.family;
        EXPECT_EQ(Has(ATTR_NAME_SUPERCAP_TEMPERATURE), c.supercap) << c.family;
    }
    EXPECT_TRUE(Commands().empty()); // none of these families asks the cache status
    Family(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX);
    Read(Subsystem(0, 0, 45, 40, 30));
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_TEMPERATURE), "45");
    EXPECT_EQ(Text(ATTR_NAME_CACHE_MODULE_TEMPERATURE), "40");
    EXPECT_EQ(Text(ATTR_NAME_SUPERCAP_TEMPERATURE), "30");
}

TEST_F(SubsystemTest, SupercapacitorTemperatureNeedsBackupPowerTypeOne) {
    const struct {
        const char* family;
        int backupType; // -1: the cache status fails
        bool set;
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, 2, false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, 1, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, -1, false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, 1, true},
    };
    for (const auto& c : cases) {
        device->RemoveAttribute(ATTR_NAME_SUPERCAP_TEMPERATURE);
        Family(c.family);
        // The fresh table drops the reply of the previous case. With -1 nothing is added to it and
        // the command fails.
        Refuse(0xC1);
        if (c.backupType >= 0) {
            Reply(0xC1, CacheStatusWithBackupType(static_cast<uint8_t>(c.backupType)), 0);
        }
        size_t before = Commands().size();
        Read(Subsystem(0, 0, 45, 40, 30));
        EXPECT_EQ(Has(ATTR_NAME_SUPERCAP_TEMPERATURE), c.set) << c.family << " " << c.backupType;
        // One command is expected in every case, so a failed cache status is not retried.
        ASSERT_EQ(Commands().size(), before + 1);
        EXPECT_EQ(Commands().back(), std::make_pair(uint8_t(0xC1), uint32_t(0)));
        // A cache status failure costs just the supercapacitor temperature and does not mark the
        // controller's status.
        EXPECT_FALSE(Has(ATTR_NAME_STATUS));
    }
    // No supercapacitor temperature: no command.
    size_t before = Commands().size();
    // The family and the type 1 reply of the last case still stand; the zero in byte 1222 is what
    // keeps the command from being sent.
    Read(Subsystem(0, 0, 45, 40, 0));
    EXPECT_EQ(Commands().size(), before);
}

} // namespace
