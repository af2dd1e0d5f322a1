// Authentication and carrier versions, wear from the identify record,
// encryption state and WRITE BUFFER modes of a physical drive.
#include "tests/operations/enclosures/drive_info/read_drive_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace ReadDriveTests;

// Both statuses and both versions depend on one controller capability. The test reads once without
// it, then runs the table, changing the two status bytes of the shared record in place before the
// next read.
TEST_F(DriveInfoTest, AuthenticationStatusesAndCarrierVersions) {
    struct Case {
        uint8_t carrier, code;
        const char *carrierStatus, *driveStatus;
    };
    // The drive status follows from both bytes: code 128 gives the not-applicable value with
    // carrier 0 but plain OK with carrier 1. Codes 0 and 1 have failure values of their own, while
    // 2 and 127 share the general failure, so both ends of that range are covered.
    const Case cases[] = {
        {0, 128, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK,
         ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK},
        {1, 128, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK, ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_OK},
        {2, 0, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NO_COMMUNICATION,
         ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT0},
        {3, 1, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL, ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT1},
        {1, 2, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK, ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL},
        {1, 127, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK, ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL},
    };
    // Each version is one raw byte published as decimal text, so 12 becomes "12". The loop leaves
    // these two bytes alone, and the versions must come out the same whatever the statuses are.
    Put8(record, PD_CARRIER_APP, 12);
    Put8(record, PD_CARRIER_BOOT, 3);
    // Without the controller's capability nothing is written.
    ReadDrive();
    // These checks have to run before the capability is set, because the reads in the loop write
    // the same attributes.
    EXPECT_FALSE(DriveHas(ATTR_NAME_CARRIER_AUTHENTICATION_STATUS));
    EXPECT_FALSE(DriveHas(ATTR_NAME_CARRIER_APPLICATION_VERSION));
    Set(ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT, ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE);
    for (const Case& c : cases) {
        // A code is at most 255, so the factor 1000 keeps both numbers readable: carrier 1 with
        // code 127 traces as 1127.
        SCOPED_TRACE(int(c.carrier) * 1000 + c.code);
        Put8(record, PD_CARRIER_AUTH, c.carrier);
        Put8(record, PD_DRIVE_AUTH, c.code);
        ReadDrive();
        EXPECT_EQ(c.carrierStatus, DriveAttr(ATTR_NAME_CARRIER_AUTHENTICATION_STATUS));
        EXPECT_EQ(c.driveStatus, DriveAttr(ATTR_NAME_DRIVE_AUTHENTICATION_STATUS));
        EXPECT_EQ("12", DriveAttr(ATTR_NAME_CARRIER_APPLICATION_VERSION));
        EXPECT_EQ("3", DriveAttr(ATTR_NAME_CARRIER_BOOTLOADER_VERSION));
    }
}

// Wear needs three things: the controller capability, the solid-state bit and the bit that marks
// the wear data valid. The table varies the numbers with all three present, and the reads after it
// take them away in turn.
TEST_F(DriveInfoTest, WearFromTheIdentifyRecord) {
    Set(ATTR_NAME_GASGAUGE_SUPPORTED, ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE);
    struct Case {
        const char* name;
        // Endurance counts hundredths of a percent: 0x1388 is 5000 and reads as 50 %, 0x2AF8 is
        // 11000 and reads as 110 %. Bit 0x8000 is the log-full mark and not part of the number, so
        // 0x8000 means full at 0 %.
        uint16_t extra, hours, endurance;
        const char *utilization, *days, *warning56, *warning, *logFull, *trip;
    };
    const char* none = ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE;
    // The two warnings go by what is left: 97 % used leaves 3 and falls under the 5 percent
    // warning, 98 % leaves exactly 2 and already counts as the 2 percent one.
    const char* five = ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT;
    const char* two = ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT;
    const char* yes56 = ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE;
    const char* no56 = ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE;
    const char* tripNo = ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE;
    const char* fullNo = ATTR_VALUE_EXINFO_LOG_FULL_FALSE;
    // Remaining days are hours * left / used / 24, cut to a whole number. At 50 %, 10000 hours
    // remain, 416.67 days, so 416; at 97 %, 9700 * 3 / 97 is 300 hours, so 12. Above 100 % the
    // days are computed with 100, which leaves 0, while the utilization still shows 110. The flags
    // 0x0420 are solid state plus valid wear data; 0x0620 adds the wear trip, 0x0200.
    const Case cases[] = {
        {"50 %", 0x0420, 10000, 0x1388, "50.000000", "416", no56, none, fullNo, tripNo},
        {"97 %", 0x0420, 9700, 9700, "97.000000", "12", yes56, five, fullNo, tripNo},
        {"98 %", 0x0420, 9800, 9800, "98.000000", "8", yes56, two, fullNo, tripNo},
        {"110 % computes with 100", 0x0420, 100, 0x2AF8, "110.000000", "0", yes56, two, fullNo, tripNo},
        {"log full, 0 %", 0x0420, 100, 0x8000, "0.000000", "", "", "", ATTR_VALUE_EXINFO_LOG_FULL_TRUE, tripNo},
        {"0 hours", 0x0420, 0, 0x1388, "50.000000", "", "", "", fullNo, tripNo},
        {"wear trip", 0x0620, 10000, 0x1388, "50.000000", "", "", "", fullNo,
         ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh drive for each row, so that a value written for the row before cannot pass for
        // one written now.
        AddDrive();
        Put16LE(record, PD_EXTRA_FLAGS, c.extra); // bit 5: solid state
        Put16LE(record, PD_POWER_ON_HOURS, c.hours);
        Put16LE(record, PD_ENDURANCE, c.endurance);
        ReadDrive();
        EXPECT_EQ(ATTR_VALUE_EXINFO_SUPPORTED_TRUE, DriveAttr(ATTR_NAME_EXINFO_SUPPORTED));
        EXPECT_EQ(std::to_string(c.hours), DriveAttr(ATTR_NAME_EXINFO_POWER_ON_HOURS));
        EXPECT_EQ(c.utilization, DriveAttr(ATTR_NAME_EXINFO_SSD_UTILIZATION));
        EXPECT_EQ(c.days, DriveAttr(ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT));
        EXPECT_EQ(c.warning56, DriveAttr(ATTR_NAME_EXINFO_HAS_56DAY_WARNING));
        EXPECT_EQ(c.warning, DriveAttr(ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING));
        EXPECT_EQ(c.logFull, DriveAttr(ATTR_NAME_EXINFO_LOG_FULL));
        EXPECT_EQ(c.trip, DriveAttr(ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT));
    }
    // Invalid wear information: only the supported flag.
    AddDrive();
    // Solid state is set but 0x0400 is not: the drive is of the right kind, yet its wear data does
    // not count.
    Put16LE(record, PD_EXTRA_FLAGS, 0x0020);
    ReadDrive();
    EXPECT_EQ(ATTR_VALUE_EXINFO_SUPPORTED_FALSE, DriveAttr(ATTR_NAME_EXINFO_SUPPORTED));
    EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_SSD_UTILIZATION));
    // A spinning drive, or a controller without the capability: nothing.
    AddDrive();
    // The reverse case: the wear data is marked valid, but bit 5 is clear.
    Put16LE(record, PD_EXTRA_FLAGS, 0x0400);
    ReadDrive();
    EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_SUPPORTED));
    // The same drive is used again, which works because the read before wrote no wear attribute.
    // The record now holds the flags that succeeded in the table, so the controller's value alone
    // must stop the step.
    Set(ATTR_NAME_GASGAUGE_SUPPORTED, "ATTR_VALUE_GASGAUGE_SUPPORTED_FALSE");
    Put16LE(record, PD_EXTRA_FLAGS, 0x0420);
    ReadDrive();
    EXPECT_FALSE(DriveHas(ATTR_NAME_EXINFO_SUPPORTED));
}

// Error attributes exist only while their bit is set on an encrypted drive, whereas the two
// volatile-key attributes are written as true or false in either state. The last part shows that
// the cleanup belongs to the step and does not happen without it.
TEST_F(DriveInfoTest, EncryptionErrorsAreWrittenOnlyTrueAndOnlyForEncryptedDrives) {
    Set(ATTR_NAME_ENCRYPTION_ENABLED, ATTR_VALUE_ENCRYPTION_ENABLED_TRUE);
    const char* const errorNames[] = {
        ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY, ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING,
        ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK, ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND,
        ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_KVRT_CONNECTION_ISSUE};
    struct Case {
        uint8_t errors;
        uint32_t misc;
        uint16_t keyFlags;
        // Same order as errorNames; the check loop pairs the two by index.
        bool set[5];
        const char* encrypted;
        const char* keyName; // "" : not written
    };
    // In the error byte 0x14 stands for the first two names and 0xE0 for the other three; 0x0B
    // holds the remaining bits, which must produce nothing. Bit 0x02 of the misc flags marks the
    // drive as encrypted. Without it, the third row drops both the errors and the key name
    // although the error bits are set.
    const Case cases[] = {
        {0x14, 0x02, 0x08, {true, true, false, false, false}, ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_TRUE, "KEY-1"},
        {0xE0, 0x02, 0x10, {false, false, true, true, true}, ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_TRUE, "KEY-1"},
        {0x14, 0x00, 0x18, {false, false, false, false, false}, ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_FALSE, ""},
        {0x0B, 0x02, 0x00, {false, false, false, false, false}, ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_TRUE, "KEY-1"},
    };
    // The surrounding blanks are part of the test: the name must be published trimmed, as "KEY-1".
    PutText(record, PD_KEY_NAME, "  KEY-1  ");
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.errors));
        AddDrive();
        // Stale error attributes and a stale NVRAM-key flag are removed.
        for (const char* name : errorNames) {
            // Without a value placed here, a missing attribute could not show whether the read
            // removed it or never touched it.
            SetDrive(name, "stale");
        }
        SetDrive(ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_NVRAM_KEY, "stale");
        Put8(record, PD_ENCRYPTION_FLAGS, c.errors);
        Put32LE(record, PD_MISC_FLAGS, c.misc);
        Put16LE(record, PD_DRIVE_ENCRYPTION, c.keyFlags);
        ReadDrive();
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(c.set[i] ? Bool(errorNames[i], true) : "", DriveAttr(errorNames[i])) << errorNames[i];
        }
        EXPECT_FALSE(DriveHas(ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_NVRAM_KEY));
        EXPECT_EQ(c.encrypted, DriveAttr(ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE));
        EXPECT_EQ(c.keyName, DriveAttr(ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME));
        // Bit 0x08 is the volatile key and 0x10 its backup. The third row sets both on an
        // unencrypted drive and still expects them to be published.
        EXPECT_EQ(Bool(ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE, (c.keyFlags & 0x08) != 0),
                  DriveAttr(ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE));
        EXPECT_EQ(Bool(ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP, (c.keyFlags & 0x10) != 0),
                  DriveAttr(ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP));
    }
    // Without controller encryption the step does not run: nothing removed.
    Set(ATTR_NAME_ENCRYPTION_ENABLED, "ATTR_VALUE_ENCRYPTION_ENABLED_FALSE");
    // The new drive carries no encryption attributes from the table, so the one set next is sure
    // to be the test's own.
    AddDrive();
    SetDrive(ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND, "stale");
    ReadDrive();
    EXPECT_EQ("stale", DriveAttr(ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND));
    EXPECT_FALSE(DriveHas(ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE));
}

// A mode attribute is present when its bit is set and gone when it is clear; it is never written
// as false. The rows share one drive and therefore depend on their order.
TEST_F(DriveInfoTest, WriteBufferModesAreSetOrRemovedOnEveryVisit) {
    const char* const names[] = {
        ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D, ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_E,
        ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7, ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5};
    struct Case {
        uint32_t misc;
        bool set[4];
    };
    // Bits 0x04, 0x08, 0x10 and 0x20 are laid out so that 0x24 selects the outer two names and
    // 0x18 the inner two. Going from 0x24 to 0x18 removes two modes and brings back two in a
    // single read, and the last row clears what is left.
    const Case cases[] = {
        {0x3C, {true, true, true, true}},
        {0x24, {true, false, false, true}},
        {0x18, {false, true, true, false}},
        {0x00, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.misc);
        Put32LE(record, PD_MISC_FLAGS, c.misc);
        ReadDrive(); // the same drive: earlier modes must go
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(c.set[i] ? Bool(names[i], true) : "", DriveAttr(names[i])) << names[i];
        }
    }
}

} // namespace
