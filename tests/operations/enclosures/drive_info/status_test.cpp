// A physical drive's status rules, its support class, the drive types that
// keep it out of RAID and its sanitize support as published by the read.
#include "tests/operations/enclosures/drive_info/read_drive_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace ReadDriveTests;

// Rows that meet two conditions at once fix the order of the rules. The wear trip beats both the
// support class and the transient mark, a blocking support class beats the transient mark, and
// that mark beats the predictive-failure bits of moreFlags.
TEST_F(DriveInfoTest, StatusRulesTakeTheFirstThatApplies) {
    struct Case {
        const char* name;
        uint8_t deviceFlags, moreFlags;
        uint16_t extra;
        // Classes 1, 5, 8 and 9 make the status not supported. Classes 6 and 7 leave the status to
        // the other rules and change the drive type instead, which is why "K 7 not configured"
        // ends as failed.
        uint8_t support;
        bool transient;
        uint32_t blocks;
        uint8_t failure;
        const char* status;
        const char* dkv; // "" : not written
        const char* driveType;
    };
    const char* data = ATTR_VALUE_DRIVE_TYPE_DATA;
    const char* unsupported = ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID;
    // Either of the two low device flags counts as configured. The wear trip 0x0200 needs the
    // valid bit 0x0400 beside it, so 0x0600 trips and 0x0200 alone stays OK. In moreFlags, 0x05 is
    // still OK, and adding 0x02 (0x07) or 0x08 (0x0D) turns it into a predictive failure. Failure
    // code 55 refines the failed status of a drive that is not configured.
    const Case cases[] = {
        {"ok", 0x01, 0, 0, 0, false, 1000, 0, ATTR_VALUE_STATUS_OK, "", data},
        {"no size", 0x01, 0, 0, 0, false, 0, 0, ATTR_VALUE_STATUS_SIZE_NOT_VALID, "", data},
        {"D bit 1", 0x02, 0, 0, 0, false, 1000, 0, ATTR_VALUE_STATUS_OK, "", data},
        {"not configured", 0x00, 0, 0, 0, false, 1000, 0, ATTR_VALUE_STATUS_FAILED, "", data},
        {"not configured psa", 0x00, 0, 0, 0, false, 1000, 55, ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA, "", data},
        {"wear trip and flag", 0x01, 0, 0x0600, 1, false, 1000, 0, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE, "", data},
        {"wear trip alone", 0x01, 0, 0x0200, 0, false, 1000, 0, ATTR_VALUE_STATUS_OK, "", data},
        {"M 0x05", 0x01, 0x05, 0, 0, false, 1000, 0, ATTR_VALUE_STATUS_OK, "", data},
        {"M 0x07", 0x01, 0x07, 0, 0, false, 1000, 0, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE, "", data},
        {"M 0x0D", 0x01, 0x0D, 0, 0, false, 1000, 0, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE, "", data},
        {"K 1", 0x01, 0x07, 0, 1, false, 1000, 0, ATTR_VALUE_STATUS_NOT_SUPPORTED,
         ATTR_VALUE_DKV_SUPPORT_SINGLE_PORTED_DRIVE_NOT_SUPPORTED, data},
        {"K 5", 0x01, 0, 0, 5, true, 1000, 0, ATTR_VALUE_STATUS_NOT_SUPPORTED,
         ATTR_VALUE_DKV_SUPPORT_UNSUPPORTED_CONFIGURATION_DATA_ON_DRIVE, data},
        {"K 8", 0x01, 0, 0, 8, false, 1000, 0, ATTR_VALUE_STATUS_NOT_SUPPORTED, ATTR_VALUE_DKV_SUPPORT_UNKNOWN, data},
        {"K 9", 0x01, 0, 0, 9, false, 1000, 0, ATTR_VALUE_STATUS_NOT_SUPPORTED, ATTR_VALUE_DKV_SUPPORT_UNKNOWN, data},
        {"K 6", 0x01, 0, 0, 6, false, 1000, 0, ATTR_VALUE_STATUS_OK, ATTR_VALUE_DKV_SUPPORT_UNSUPPORTED_BLOCK_SIZE,
         unsupported},
        {"K 7 not configured", 0x00, 0, 0, 7, false, 1000, 0, ATTR_VALUE_STATUS_FAILED,
         ATTR_VALUE_DKV_SUPPORT_UNSUPPORTED_SMR_DRIVE, unsupported},
        {"transient", 0x01, 0x07, 0, 0, true, 1000, 0, ATTR_VALUE_STATUS_TRANSIENT_DATA_DRIVE, "", data},
        {"transient K 6", 0x01, 0, 0, 6, true, 1000, 0, ATTR_VALUE_STATUS_TRANSIENT_DATA_DRIVE,
         ATTR_VALUE_DKV_SUPPORT_UNSUPPORTED_BLOCK_SIZE, unsupported},
        {"transient wear", 0x01, 0, 0x0600, 0, true, 1000, 0, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE, "", data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddDrive(0); // a data drive, fresh attributes
        if (c.transient) {
            // The transient mark comes from an attribute and not from the record. It has to follow
            // AddDrive, which starts the row with fresh attributes.
            SetDrive(ATTR_NAME_TRANSIENT_DATA_DRIVE, ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE);
        }
        // The record is shared by the rows, so each one writes all six fields, zeros included; a
        // field left out would keep the value of an earlier row.
        Put8(record, PD_DEVICE_FLAGS, c.deviceFlags);
        Put8(record, PD_MORE_FLAGS, c.moreFlags);
        Put16LE(record, PD_EXTRA_FLAGS, c.extra);
        Put8(record, PD_DKV, c.support);
        Put32LE(record, PD_TOTAL_BLOCKS, c.blocks);
        Put8(record, PD_LAST_FAILURE, c.failure);
        // The read itself succeeds in every row: a bad drive status is a result, not a failed
        // operation.
        EXPECT_TRUE(ReadDrive().IsSuccess());
        EXPECT_EQ(c.status, DriveAttr(ATTR_NAME_STATUS));
        EXPECT_EQ(c.dkv, DriveAttr(ATTR_NAME_DKV_SUPPORT));
        EXPECT_EQ(c.driveType, DriveAttr(ATTR_NAME_DRIVE_TYPE));
    }
}

// Both reads use the same drive, without AddDrive in between, since a fresh drive could not show
// that the old class is removed.
TEST_F(DriveInfoTest, SupportClassIsClearedAtEachVisit) {
    Put8(record, PD_DKV, 3);
    ReadDrive();
    EXPECT_EQ(ATTR_VALUE_DKV_SUPPORT_SMALLER_CAPACITY_DRIVE_NOT_SUPPORTED, DriveAttr(ATTR_NAME_DKV_SUPPORT));
    Put8(record, PD_DKV, 0);
    ReadDrive();
    EXPECT_FALSE(DriveHas(ATTR_NAME_DKV_SUPPORT));
    // The status has to recover along with the class and not stay at a value from the first read.
    EXPECT_EQ(ATTR_VALUE_STATUS_OK, DriveAttr(ATTR_NAME_STATUS));
}

// This rule marks a drive for its block size or its misc flags, but gives way to the device flags
// and the support class. It is checked on a drive that would otherwise be unassigned.
TEST_F(DriveInfoTest, LastDriveTypeRuleMarksOtherBlockSizesAndShingledDrives) {
    struct Case {
        uint8_t deviceFlags;
        uint16_t blockSize;
        uint32_t misc;
        uint8_t support;
        bool unsupported;
    };
    // Each of the bits 0x0800, 0x1000 and 0x2000 is enough at 512 bytes, and so is a block size of
    // 4096 without them. The last two rows keep 4096 and still expect no mark: one has device flag
    // 0x02 in place of 0x01, the other support class 1.
    const Case cases[] = {
        {0x01, 4096, 0, 0, true},    {0x01, 512, 0x0800, 0, true}, {0x01, 512, 0x1000, 0, true},
        {0x01, 512, 0x2000, 0, true}, {0x01, 512, 0, 0, false},    {0x02, 4096, 0, 0, false},
        {0x01, 4096, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockSize);
        SCOPED_TRACE(c.misc);
        AddDrive(2);
        Put8(record, PD_DEVICE_FLAGS, c.deviceFlags);
        Put16LE(record, PD_BLOCK_SIZE, c.blockSize);
        Put32LE(record, PD_MISC_FLAGS, c.misc);
        Put8(record, PD_DKV, c.support);
        ReadDrive();
        EXPECT_EQ(c.unsupported ? ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID : ATTR_VALUE_DRIVE_TYPE_UNASSIGNED,
                  DriveAttr(ATTR_NAME_DRIVE_TYPE));
    }
}

TEST_F(DriveInfoTest, ADriveThatCannotSanitizeGetsOnlyTheSupportedFalse) {
    // A controller without sanitize support and of no direct-access family.
    AddDrive();
    // Both values are planted before the read because their fates differ: the method has to
    // survive it and the time has to go.
    SetDrive(ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED, ATTR_VALUE_SANITIZE_METHOD_OVERWRITE_SUPPORTED_TRUE);
    SetDrive(ATTR_NAME_SANITIZE_ESTIMATED_TIME, "30");
    ReadDrive();
    EXPECT_EQ(ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_FALSE, DriveAttr(ATTR_NAME_SANITIZE_ERASE_SUPPORTED));
    // The methods keep their earlier values; the times were cleared.
    EXPECT_EQ(ATTR_VALUE_SANITIZE_METHOD_OVERWRITE_SUPPORTED_TRUE,
              DriveAttr(ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED));
    EXPECT_FALSE(DriveHas(ATTR_NAME_SANITIZE_ESTIMATED_TIME));
    EXPECT_FALSE(DriveHas(ATTR_NAME_SANITIZE_ERASE_RUNNING));
    // Only the identify was sent to the controller, and no drive command.
    ASSERT_EQ(std::vector<int>{0x15}, Opcodes());
}

} // namespace
