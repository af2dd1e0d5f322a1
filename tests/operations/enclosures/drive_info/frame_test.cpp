// The physical drive information read as a whole: the identify outcome, the
// size and identity rows, temperatures, the boot target and the
// minimum-good-firmware rule.
#include "operations/enclosures/drive_info/drive_identity.h"
#include "sysmod/identification/capability_flags.h"
#include "tests/operations/enclosures/drive_info/read_drive_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ReadDriveTests;
using Platform::Sim::Bytes;

// The switch is looked up by name, and a name that is not in the table changes nothing and reports
// nothing. The setting is held outside the test fixture, so a test that turns it on must turn it
// off again.
void SetReadControllerInfoSwitch(bool on) {
    const Interface::SysMod::CapabilityMaskSwitch* switches = Interface::SysMod::CapabilityMaskSwitches();
    for (size_t i = 0; i < Interface::SysMod::CAPABILITY_MASK_SWITCH_COUNT; ++i) {
        if (std::strcmp(switches[i].name, ATTR_NAME_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO) == 0) {
            Interface::SysMod::SetCapabilityMaskSwitch(switches[i], on);
        }
    }
}

// A good read comes first to fill the attributes, then two failing replies are read on the same
// drive. This separates the rows that outlive a failed identify from those that are cleared before
// it.
TEST_F(DriveInfoTest, AFailedIdentifyKeepsEarlierAttributesSetsTheFailureStatusAndSucceeds) {
    PutText(record, PD_MODEL, "MODEL-A");
    Put8(record, PD_CURRENT_TEMP, 40);
    // This is an assertion because the checks after the failures only mean something if the first
    // read has filled the model, block count and temperature.
    ASSERT_TRUE(ReadDrive().IsSuccess());
    EXPECT_EQ(ATTR_VALUE_STATUS_OK, DriveAttr(ATTR_NAME_STATUS));
    EXPECT_EQ("40", DriveAttr(ATTR_NAME_CURRENT_TEMPERATURE));

    struct Case {
        Platform::Sim::ScsiReply reply;
        const char* status;
    };
    // The change goes into a copy, so the shared record keeps its own last-failure byte.
    Bytes psa = record;
    Put8(psa, PD_LAST_FAILURE, 55);
    // Sense key 4 is a hardware error. The reply fails but still carries an identify record, and
    // the last-failure byte in that record turns the plain failed status into the PSA one.
    Platform::Sim::ScsiReply withData = Platform::Sim::CheckCondition(0x04, 0x44, 0x00);
    withData.data = psa;
    const Case cases[] = {
        {Platform::Sim::CheckCondition(0x05, 0x24, 0x00), ATTR_VALUE_STATUS_FAILED},
        {withData, ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA},
    };
    for (const Case& c : cases) {
        sim->ScriptControllerReply(c.reply, 1, 0x15);
        Operations::ReadPhysicalDriveInfo operation;
        // The failure is reported through the status attribute and not through the return value,
        // so a caller that tests only IsSuccess does not see it.
        EXPECT_TRUE(operation.visit(*drive).IsSuccess());
        EXPECT_EQ(c.status, DriveAttr(ATTR_NAME_STATUS));
        // Step-17 attributes of the earlier visit stay; the cleared ones go.
        EXPECT_EQ("1000", DriveAttr(ATTR_NAME_TOTAL_BLOCKS));
        EXPECT_EQ("MODEL-A", DriveAttr(ATTR_NAME_DRIVE_MODEL));
        // The second reply's data still holds the temperature 40, yet the row must be absent: a
        // record that arrives with a failed reply does not feed the temperature rows.
        EXPECT_FALSE(DriveHas(ATTR_NAME_CURRENT_TEMPERATURE));
    }
}

// All ones in the 32-bit field means that the count does not fit there. The 64-bit count then
// replaces it, but only if the controller declares support for large drives; otherwise 0xFFFFFFFF
// is published as the ordinary number 4294967295.
TEST_F(DriveInfoTest, TotalBlocksTakeTheBigCountOnlyForAllOnesOnALargeDriveController) {
    struct Case {
        bool large;
        uint32_t total;
        uint64_t big;
        const char* expected;
    };
    const Case cases[] = {
        {true, 0xFFFFFFFFu, 0x123456789ull, "4886718345"},
        {false, 0xFFFFFFFFu, 0x123456789ull, "4294967295"},
        {true, 0xFFFFFFFEu, 0x123456789ull, "4294967294"},
    };
    for (const Case& c : cases) {
        Set(ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
            c.large ? ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE
                    : ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_FALSE);
        Put32LE(record, PD_TOTAL_BLOCKS, c.total);
        // The big count is filled in every case, so the choice depends on the controller flag and
        // the 32-bit value alone. The value 0x123456789 is 4886718345 in decimal.
        Put64LE(record, PD_BIG_TOTAL, c.big);
        ReadDrive();
        EXPECT_EQ(c.expected, DriveAttr(ATTR_NAME_TOTAL_BLOCKS)) << c.large << " " << c.total;
    }
}

// The first read fills every row from non-zero fields. The second uses zeroed or changed fields on
// the same drive, which shows the rows that are kept and those that are rewritten.
TEST_F(DriveInfoTest, SizeIdentityAndCapabilityRows) {
    Put32LE(record, PD_RESERVED_BLOCKS, 64);
    // The field is a power of two: 3 means 2^3 = 8 logical blocks in a physical one, so the native
    // size is 512 * 8 = 4096.
    Put8(record, PD_BLOCKS_PER_PHYSICAL, 3);
    // Spaces at the start, inside and at the end must come through unchanged. Trimming belongs to
    // the minimum-firmware comparison and not to these rows.
    PutText(record, PD_MODEL, "VENDOR  MODEL X  ");
    PutText(record, PD_SERIAL, " SN1 ");
    PutText(record, PD_FIRMWARE, "AB12    ");
    Put8(record, PD_STAMPED, 1);
    Put16LE(record, PD_PHY_COUNT, 2);
    // The bytes 0x50 to 0x57 all differ, so the expected text also fixes the byte order: first
    // byte first, two hexadecimal digits each.
    for (int i = 0; i < 8; ++i) {
        record[PD_WWID + i] = static_cast<uint8_t>(0x50 + i);
    }
    record[PD_WWID + 8] = 0xEE; // past the eight bytes used
    // Setting only the last of the 16 bytes proves that the full length is used: thirty zeros come
    // before AB.
    record[PD_UNIQUE_ID + 15] = 0xAB;
    Put16LE(record, PD_EXTRA_FLAGS, 0x0040);
    ReadDrive();
    EXPECT_EQ("1000", DriveAttr(ATTR_NAME_TOTAL_BLOCKS));
    EXPECT_EQ("64", DriveAttr(ATTR_NAME_RIS_BLOCKS));
    EXPECT_EQ("512", DriveAttr(ATTR_NAME_BLOCK_SIZE));
    EXPECT_EQ("4096", DriveAttr(ATTR_NAME_NATIVE_BLOCK_SIZE));
    EXPECT_EQ("VENDOR  MODEL X  ", DriveAttr(ATTR_NAME_DRIVE_MODEL));
    EXPECT_EQ(" SN1 ", DriveAttr(ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ("AB12    ", DriveAttr(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("5051525354555657", DriveAttr(ATTR_NAME_WWID));
    EXPECT_EQ("000000000000000000000000000000AB", DriveAttr(ATTR_NAME_DRIVE_UNIQUE_ID));
    EXPECT_EQ(ATTR_VALUE_STAMPED_YES, DriveAttr(ATTR_NAME_STAMPED));
    EXPECT_EQ("2", DriveAttr(ATTR_NAME_PHY_COUNT));
    EXPECT_EQ(ATTR_VALUE_UNSUPPORTED_CONFIG_MEMBER_TRUE, DriveAttr(ATTR_NAME_UNSUPPORTED_CONFIG_MEMBER));
    EXPECT_EQ(ATTR_VALUE_INTERFACE_SAS, DriveAttr(ATTR_NAME_INTERFACE));
    EXPECT_EQ(ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_FALSE, DriveAttr(ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE));
    EXPECT_FALSE(DriveHas(ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION));
    EXPECT_FALSE(DriveHas(ATTR_NAME_NCQ_CAPABLE)); // SAS
    EXPECT_FALSE(DriveHas(ATTR_NAME_RPI_CAPABLE)); // no controller support

    // All-zero WWID and unique id leave the earlier texts; 0 blocks per
    // physical block give the block size itself.
    Bytes zeros(20, 0);
    std::memcpy(record.data() + PD_WWID, zeros.data(), 20);
    std::memcpy(record.data() + PD_UNIQUE_ID, zeros.data(), 16);
    Put8(record, PD_BLOCKS_PER_PHYSICAL, 0);
    Put8(record, PD_STAMPED, 0);
    // The RPI row needs controller support to be written at all. The first read had none and left
    // the row out.
    Set(ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED, ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE);
    // The whole word is replaced, so 0x4000 sets the RPI bit and at the same time clears 0x0040,
    // which turns the unsupported-member row to FALSE.
    Put16LE(record, PD_EXTRA_FLAGS, 0x4000);
    ReadDrive();
    EXPECT_EQ("5051525354555657", DriveAttr(ATTR_NAME_WWID));
    EXPECT_EQ("000000000000000000000000000000AB", DriveAttr(ATTR_NAME_DRIVE_UNIQUE_ID));
    EXPECT_EQ("512", DriveAttr(ATTR_NAME_NATIVE_BLOCK_SIZE));
    EXPECT_EQ(ATTR_VALUE_STAMPED_NO, DriveAttr(ATTR_NAME_STAMPED));
    EXPECT_EQ(ATTR_VALUE_RPI_CAPABLE_TRUE, DriveAttr(ATTR_NAME_RPI_CAPABLE));
    EXPECT_EQ(ATTR_VALUE_UNSUPPORTED_CONFIG_MEMBER_FALSE, DriveAttr(ATTR_NAME_UNSUPPORTED_CONFIG_MEMBER));
}

// Speeds are rounded to the nearest hundred, with halves going up: 7150 gives 7200 and 7149 gives
// 7100. Values 0 and 1 are not speeds, 1 being the SCSI code for a medium that does not rotate,
// and type 3 has no speed row even at 7200. For type 1, flag 0x40 means NCQ capable and 0x80
// enabled; the enabled row is written only for a capable drive.
TEST_F(DriveInfoTest, RotationalSpeedAndNcqByDeviceType) {
    struct Case {
        uint32_t rpm;
        uint8_t type;
        uint8_t flags;
        const char* speed; // nullptr: not written
        const char* ncqCapable;
        const char* ncqEnabled;
    };
    const Case cases[] = {
        {7150, 2, 0, "7200", nullptr, nullptr},
        {7149, 2, 0, "7100", nullptr, nullptr},
        {15000, 0, 0, "15000", nullptr, nullptr},
        {1, 2, 0, nullptr, nullptr, nullptr},
        {0, 2, 0, nullptr, nullptr, nullptr},
        {7200, 3, 0, nullptr, nullptr, nullptr},
        {5400, 1, 0xC0, "5400", ATTR_VALUE_NCQ_CAPABLE_TRUE, ATTR_VALUE_NCQ_ENABLED_TRUE},
        {5400, 1, 0x40, "5400", ATTR_VALUE_NCQ_CAPABLE_TRUE, ATTR_VALUE_NCQ_ENABLED_FALSE},
        {5400, 1, 0x80, "5400", ATTR_VALUE_NCQ_CAPABLE_FALSE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rpm);
        AddDrive(); // fresh attributes
        Put32LE(record, PD_RPM, c.rpm);
        Put8(record, PD_TYPE, c.type);
        Put8(record, PD_EVEN_MORE_FLAGS, c.flags);
        ReadDrive();
        // Presence is checked separately because an absent attribute also reads as an empty text,
        // so the comparison below could not tell the two apart.
        EXPECT_EQ(c.speed != nullptr, DriveHas(ATTR_NAME_ROTATIONAL_SPEED));
        EXPECT_EQ(c.speed ? c.speed : "", DriveAttr(ATTR_NAME_ROTATIONAL_SPEED));
        EXPECT_EQ(c.ncqCapable ? c.ncqCapable : "", DriveAttr(ATTR_NAME_NCQ_CAPABLE));
        EXPECT_EQ(c.ncqEnabled ? c.ncqEnabled : "", DriveAttr(ATTR_NAME_NCQ_ENABLED));
    }
}

// Zero means no reading in all three fields, while 0xFF is dropped for the current temperature
// only. The all-zero case follows one that wrote 255 twice, so it also shows that old temperatures
// are removed at each read.
TEST_F(DriveInfoTest, TemperaturesSkipZeroAndTheCurrentOneSkipsAllOnes) {
    struct Case {
        uint8_t current, threshold, maximum;
        const char *currentText, *thresholdText, *maximumText; // "" : absent
    };
    const Case cases[] = {
        {0xFF, 0xFF, 0xFF, "", "255", "255"},
        {0, 0, 0, "", "", ""},
        {38, 60, 45, "38", "60", "45"},
    };
    for (const Case& c : cases) {
        Put8(record, PD_CURRENT_TEMP, c.current);
        Put8(record, PD_TEMP_THRESHOLD, c.threshold);
        Put8(record, PD_MAX_TEMP, c.maximum);
        ReadDrive();
        EXPECT_EQ(c.currentText, DriveAttr(ATTR_NAME_CURRENT_TEMPERATURE));
        EXPECT_EQ(c.thresholdText, DriveAttr(ATTR_NAME_TEMPERATURE_THRESHOLD));
        EXPECT_EQ(c.maximumText, DriveAttr(ATTR_NAME_MAXIMUM_TEMPERATURE));
    }
}

// The drive's unique id, written as 32 hexadecimal digits, is compared with the controller's
// primary and secondary boot volumes. The false cases come after true ones on the same drive, so
// they also check that the attribute is removed.
TEST_F(DriveInfoTest, BootTargetIsOnlyEverTrueAndGoesWhenTheDriveStopsBeingBootVolume) {
    record[PD_UNIQUE_ID] = 0x11;
    // The cases keep pointers into this string, so it has to outlive them and stay unchanged.
    const std::string id = "11000000000000000000000000000000";
    struct Case {
        const char* primary; // nullptr: absent
        const char* secondary;
        bool target;
    };
    const Case cases[] = {
        {id.c_str(), nullptr, true},
        {"OTHER", id.c_str(), true},
        {"OTHER", nullptr, false},
        {nullptr, id.c_str(), false}, // without a primary nothing is compared
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        // Both attributes are removed first, so a null pointer in a case really means absent and
        // not left over from the case before.
        controller->RemoveAttribute(ATTR_NAME_BOOT_VOLUME_PRIMARY);
        controller->RemoveAttribute(ATTR_NAME_BOOT_VOLUME_SECONDARY);
        if (c.primary) {
            Set(ATTR_NAME_BOOT_VOLUME_PRIMARY, c.primary);
        }
        if (c.secondary) {
            Set(ATTR_NAME_BOOT_VOLUME_SECONDARY, c.secondary);
        }
        ReadDrive();
        // A drive that is not the target has no attribute at all, so the expected text is empty
        // and not a FALSE value.
        EXPECT_EQ(c.target ? ATTR_VALUE_BOOT_TARGET_TRUE : "", DriveAttr(ATTR_NAME_BOOT_TARGET))
            << (c.primary ? c.primary : "-");
    }
}

// The function is tried directly first, then once through a drive read. Both texts are trimmed and
// compared as bytes: for 9 against 10 the first characters decide, 0x39 is above 0x31, and no
// update is required.
TEST_F(DriveInfoTest, MinimumGoodFirmwareComparesTrimmedTextsByteWise) {
    using Operations::DriveInfo::MinimumGoodFirmware;
    // The special model and its revisions are taken from the code's own table, so the cases follow
    // it if it changes. An old revision of that model requires the update although no minimum is
    // reported; the good revision, or an old one on another model, gives nothing.
    const auto& special = Operations::DriveInfo::MinimumFirmwareSpecialCase();
    struct Case {
        std::string model, firmware, minimum;
        bool update;
        std::string written;
    };
    const Case cases[] = {
        {"M", "HP0", "HP01", true, "HP01"},   // a proper prefix is less
        {"M", "HP10", "HP09", false, "HP09"}, // byte-wise, not numeric
        {"M", "9", "10", false, "10"},
        {"M", " HP01 ", "HP01  ", false, "HP01"},
        {"M", "hp01", "HP01", false, "HP01"}, // lower case sorts above
        {"M", "HP01", "", false, ""},
        {std::string("  ") + special.model + "  ", special.oldRevisions[1], "", true, special.goodRevision},
        {special.model, special.goodRevision, "", false, ""},
        {"OTHER", special.oldRevisions[0], "", false, ""},
    };
    for (const Case& c : cases) {
        auto verdict = MinimumGoodFirmware(c.model, c.firmware, c.minimum);
        EXPECT_EQ(c.update, verdict.requiresUpdate) << c.model << "/" << c.firmware << "/" << c.minimum;
        EXPECT_EQ(c.written, verdict.minimum) << c.model << "/" << c.firmware << "/" << c.minimum;
    }
    // Through the read: the fields cut at NUL, the minimum written.
    PutText(record, PD_FIRMWARE, "HP0");
    // The leading space is there to be trimmed: the row must read HP01. HP0 is a proper prefix of
    // it and so requires the update.
    PutText(record, PD_MIN_GOOD_FIRMWARE, " HP01");
    ReadDrive();
    EXPECT_EQ("HP01", DriveAttr(ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION));
    EXPECT_EQ(ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_TRUE, DriveAttr(ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE));
}

TEST_F(DriveInfoTest, ReservedInformationSectorOnlyWithItsCapabilitySwitch) {
    ReadDrive();
    EXPECT_FALSE(DriveHas(ATTR_NAME_RIS_VALID));
    SetReadControllerInfoSwitch(true);
    ReadDrive(); // no reserved area on this drive
    // The switch goes back off before the checks, so tests that run later find it off whatever the
    // results are here.
    SetReadControllerInfoSwitch(false);
    // With the switch on and no reserved area, the validity row is written as FALSE. The creating
    // controller's serial number stays absent, as there is no sector to take it from.
    EXPECT_EQ(ATTR_VALUE_RIS_VALID_FALSE, DriveAttr(ATTR_NAME_RIS_VALID));
    EXPECT_FALSE(DriveHas(ATTR_NAME_CREATING_CONTROLLER_SERIAL_NUMBER));
}

TEST_F(DriveInfoTest, ADriveWithoutControllersReadsEveryControllerAttributeAsAbsent) {
    // Not published: no parent, so no controller of either kind and no
    // transport to send through.
    Schema::PhysicalDrive alone("pd", 7, 2);
    Operations::ReadPhysicalDriveInfo operation;
    // With nothing to send through, the outcome is that of a failed identify: the visit succeeds
    // and the status says FAILED. Sanitize support and exposure to the OS fall back to FALSE,
    // while the multi-domain and port mode rows are left out.
    EXPECT_TRUE(operation.visit(alone).IsSuccess());
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILED, alone.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_FALSE, alone.GetAttributeText(ATTR_NAME_SANITIZE_ERASE_SUPPORTED));
    EXPECT_FALSE(alone.HasAttribute(ATTR_NAME_MULTI_DOMAIN_PATHS));
    EXPECT_FALSE(alone.HasAttribute(ATTR_NAME_PORT_MODE));
    EXPECT_EQ(ATTR_VALUE_DRIVE_EXPOSED_TO_OS_FALSE, alone.GetAttributeText(ATTR_NAME_DRIVE_EXPOSED_TO_OS));
}

} // namespace
