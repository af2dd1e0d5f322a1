/*
 * Feeds hand-built cache status replies to the backup power worker and checks the nine attributes
 * it publishes. The worker looks at a support attribute on the device first: with it true the
 * values are decoded from the reply, otherwise values from an earlier read are taken away. Tests
 * therefore set support before reading, and no command reaches the controller because the reply is
 * passed in.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/controllers/info/controller_info_workers.h"
#include "tests/operations/controllers/info/worker_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace WorkerTests;
using Operations::ControllerInfo::ReadBackupPowerStatus;
typedef Common::copy_ptr<Dictionary::CACHE_CONFIG_STATUS> CacheReply;

// Used to check both presence and removal, so an attribute missing from this list would escape the
// removal test.
const char* const kNine[] = {
    ATTR_NAME_BACKUP_POWER_STATUS,        ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS,
    ATTR_NAME_LAST_BACKUP_TIME,           ATTR_NAME_LAST_RESTORE_TIME,
    ATTR_NAME_QUILL_BACKUP_VERSION_MAJOR, ATTR_NAME_QUILL_BACKUP_VERSION_MINOR,
    ATTR_NAME_BACKUP_HARDWARE_ERROR,      ATTR_NAME_QUILL_BACKUP_PRESERVATION_ENABLE,
    ATTR_NAME_QUILL_BACKUP_PRESERVATION_SET,
};

// The cache status with the backup fields at their offsets.
Bytes CacheStatus(uint8_t status, uint16_t backups, uint32_t backupTime, uint32_t restoreTime,
                  uint8_t major, uint8_t minor, uint16_t error, uint8_t flags) {
    // The fields fill bytes 232 to 247 without padding, which puts the 16-bit and 32-bit values at
    // odd offsets. The rest of the 512 bytes stays zero.
    Bytes reply(512, 0);
    reply[232] = status;
    Platform::Sim::PutReply16(reply, 233, backups);
    Platform::Sim::PutReply32(reply, 235, backupTime);
    Platform::Sim::PutReply32(reply, 239, restoreTime);
    reply[243] = major;
    reply[244] = minor;
    Platform::Sim::PutReply16(reply, 245, error);
    reply[247] = flags;
    return reply;
}

class BackupPowerTest : public WorkerFixture {
protected:
    void Supported() {
        Set(ATTR_NAME_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED,
            "ATTR_VALUE_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED_TRUE");
    }
};

TEST_F(BackupPowerTest, PublishesTheNineValuesInTheirOwnForms) {
    Supported();
    // The numbers are picked to expose a wrong width or sign: 513 has two non-zero bytes,
    // 4294967295 would turn negative as a signed value, and 70000 does not fit in 16 bits.
    ReadBackupPowerStatus(Controller(), Buffer<Dictionary::CACHE_CONFIG_STATUS>(
                                            CacheStatus(3, 513, 4294967295u, 70000, 2, 11, 0, 0x02)));
    EXPECT_EQ(Text(ATTR_NAME_BACKUP_POWER_STATUS), ATTR_VALUE_BACKUP_POWER_STATUS_CHARGED);
    EXPECT_EQ(Text(ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS), "513");
    EXPECT_EQ(Text(ATTR_NAME_LAST_BACKUP_TIME), "4294967295");
    EXPECT_EQ(Text(ATTR_NAME_LAST_RESTORE_TIME), "70000");
    EXPECT_EQ(Text(ATTR_NAME_QUILL_BACKUP_VERSION_MAJOR), "2");
    EXPECT_EQ(Text(ATTR_NAME_QUILL_BACKUP_VERSION_MINOR), "11");
    EXPECT_EQ(Text(ATTR_NAME_BACKUP_HARDWARE_ERROR), ATTR_VALUE_BACKUP_HARDWARE_ERROR_NO_ERROR);
    // Flags with only bit 1: preservation not enabled, but set.
    EXPECT_EQ(Text(ATTR_NAME_QUILL_BACKUP_PRESERVATION_ENABLE),
              ATTR_VALUE_QUILL_BACKUP_PRESERVATION_ENABLE_FALSE);
    EXPECT_EQ(Text(ATTR_NAME_QUILL_BACKUP_PRESERVATION_SET),
              ATTR_VALUE_QUILL_BACKUP_PRESERVATION_SET_TRUE);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(BackupPowerTest, UnknownStatusCodeIsPublishedAsEmptyText) {
    Supported();
    ReadBackupPowerStatus(Controller(), Buffer<Dictionary::CACHE_CONFIG_STATUS>(
                                            CacheStatus(9, 0, 0, 0, 0, 0, 0, 0)));
    // Presence is asserted first, so that an attribute with empty text is not confused with one
    // that was never published.
    ASSERT_TRUE(Has(ATTR_NAME_BACKUP_POWER_STATUS));
    EXPECT_EQ(Text(ATTR_NAME_BACKUP_POWER_STATUS), "");
}

TEST_F(BackupPowerTest, HardwareErrorIsTheLowestBitOfTheLowByte) {
    Supported();
    // The lowest set bit of the low byte picks the text: 0x0012 has bits 1 and 4, and bit 1 wins.
    // When the low byte is zero but the word is not, as in 0x0200, the text is the unknown error;
    // bit 9 is ignored once bit 7 is set, as in 0x0280.
    const struct {
        uint16_t error;
        const char* text;
    } cases[] = {
        {0x0012, ATTR_VALUE_BACKUP_HARDWARE_ERROR_REGION_ERROR},    // bits 1 and 4
        {0x0200, ATTR_VALUE_BACKUP_HARDWARE_ERROR_UNKNOWN_ERROR},   // bit 9 only
        {0x0280, ATTR_VALUE_BACKUP_HARDWARE_ERROR_NAND_ERASE_ERROR}, // bits 7 and 9
        {0x0001, ATTR_VALUE_BACKUP_HARDWARE_ERROR_NOT_RESPONDING},
    };
    for (const auto& c : cases) {
        ReadBackupPowerStatus(Controller(), Buffer<Dictionary::CACHE_CONFIG_STATUS>(
                                                CacheStatus(0, 0, 0, 0, 0, 0, c.error, 0)));
        EXPECT_EQ(Text(ATTR_NAME_BACKUP_HARDWARE_ERROR), c.text) << std::hex << c.error;
    }
}

TEST_F(BackupPowerTest, WithoutSupportAnEarlierReadsValuesAreRemoved) {
    CacheReply cache = Buffer<Dictionary::CACHE_CONFIG_STATUS>(
        CacheStatus(3, 1, 2, 3, 4, 5, 0, 3));
    // A support attribute that is missing must act like one that is false. Each pass turns support
    // on and reads again, so there are nine values to remove.
    for (bool absent : {false, true}) {
        Supported();
        ReadBackupPowerStatus(Controller(), cache);
        for (const char* name : kNine) {
            ASSERT_TRUE(Has(name)) << name;
        }
        if (absent) {
            device->RemoveAttribute(ATTR_NAME_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED);
        } else {
            Set(ATTR_NAME_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED,
                "ATTR_VALUE_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED_FALSE");
        }
        // The reply is the same full one as before, so the removal can only come from the support
        // attribute.
        ReadBackupPowerStatus(Controller(), cache);
        for (const char* name : kNine) {
            EXPECT_FALSE(Has(name)) << name << (absent ? " (support absent)" : " (support false)");
        }
    }
}

} // namespace
