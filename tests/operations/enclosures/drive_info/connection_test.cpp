// Where a physical drive is connected: exposure to the operating system,
// connector and port modes against the controller's ports, port, box and
// bay, and redundant paths.
#include "foundation/list.h"
#include "foundation/map.h"
#include "tests/operations/enclosures/drive_info/read_drive_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace ReadDriveTests;

// Without mixed-mode support the controller's mode decides and the connector mode is ignored; with
// support the drive's connector mode decides. In HBA mode a drive is exposed unless masked (0x80).
// In RAID mode it needs bit 8 unmasked, or bit 14 where the controller supports that bit. In mixed
// mode the drive's role counts as well.
TEST_F(DriveInfoTest, ExposureFollowsModeMaskExposureBitsAndRole) {
    struct Case {
        const char* name;
        bool mixedSupported;
        const char* controllerMode; // without mixed support
        uint8_t connectorMode;
        uint32_t misc;
        bool bit14Supported;
        uint32_t role;
        bool exposed;
    };
    const char* hba = ATTR_VALUE_CONTROLLER_MODE_HBA;
    const char* raid = ATTR_VALUE_CONTROLLER_MODE_TESSELARRAY;
    // Misc 0x180 is bit 8 plus the mask and hides the drive, but 0x4080 exposes it, since a
    // supported bit 14 overrides the mask. In mixed mode roles 2, 6 and 7 are exposed by
    // themselves, while a data drive (role 0) needs bit 8. Connector mode 7 is not a known mode
    // and exposes nothing, even with both bits set.
    const Case cases[] = {
        {"HBA, not masked", false, hba, 0, 0, false, 0, true},
        {"HBA, masked", false, hba, 0, 0x80, false, 0, false},
        {"RAID, nothing", false, raid, 1, 0, false, 2, false},
        {"RAID, bit 8", false, raid, 1, 0x100, false, 0, true},
        {"RAID, bit 8 masked", false, raid, 1, 0x180, false, 0, false},
        {"RAID, bit 14 honoured", false, raid, 1, 0x4080, true, 0, true},
        {"RAID, bit 14 ignored", false, raid, 1, 0x4000, false, 0, false},
        {"mixed, unassigned", true, hba, 2, 0, false, 2, true},
        {"mixed, unassigned masked", true, hba, 2, 0x80, false, 2, false},
        {"mixed, data drive", true, hba, 2, 0, false, 0, false},
        {"mixed, data drive bit 8", true, hba, 2, 0x100, false, 0, true},
        {"mixed, unsupported for RAID", true, raid, 2, 0, false, 7, true},
        {"mixed, array spare", true, raid, 2, 0, false, 6, true},
        {"mixed support, connector HBA", true, raid, 1, 0, false, 0, true},
        {"connector mode 7", true, hba, 7, 0x4100, true, 2, false},
    };
    // The controller and the record carry over from case to case, so each pass rewrites every
    // input it depends on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, Bool(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, c.mixedSupported));
        Set(ATTR_NAME_CONTROLLER_MODE, c.controllerMode);
        Set(ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT,
            Bool(ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, c.bit14Supported));
        Put8(record, PD_CONNECTOR_MODE, c.connectorMode);
        Put32LE(record, PD_MISC_FLAGS, c.misc);
        AddDrive(c.role);
        ReadDrive();
        EXPECT_EQ(c.exposed ? ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE : ATTR_VALUE_DRIVE_EXPOSED_TO_OS_FALSE,
                  DriveAttr(ATTR_NAME_DRIVE_EXPOSED_TO_OS));
        // This follows the mask bit alone and may differ from the exposure: misc 0x4080 is
        // reported as masked and exposed at once.
        EXPECT_EQ((c.misc & 0x80) ? ATTR_VALUE_MASKED_FROM_HBA_HAS_RIS_TRUE : ATTR_VALUE_MASKED_FROM_HBA_HAS_RIS_FALSE,
                  DriveAttr(ATTR_NAME_MASKED_FROM_HBA_HAS_RIS));
    }
}

// The drive's connector mode is compared with the modes of the ports its phys lead to. The port
// mode attribute comes from the drive's own record, while the drive type can be set by the port,
// current or pending.
TEST_F(DriveInfoTest, ConnectorPhysAreComparedWithThePortsBehindThem) {
    Set(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    // Ports 3 (RAID mode, pending HBA), 4 (HBA mode) and 5 (mixed).
    AddPorts({3, 4, 5}, {0, 1, 2}, {1, 1, 0});
    struct Case {
        const char* name;
        uint8_t mode;
        uint8_t phys[4];
        const char* portMode;
        const char* match;
        const char* dual;
        const char* driveType;
    };
    const char* matchTrue = ATTR_VALUE_DRIVE_PORTS_MATCH_TRUE;
    const char* matchFalse = ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE;
    const char* dualTrue = ATTR_VALUE_DRIVE_CONNECTOR_DUAL_DOMAIN_TRUE;
    const char* dualFalse = ATTR_VALUE_DRIVE_CONNECTOR_DUAL_DOMAIN_FALSE;
    // A value of 0xFF marks an unused slot. Two used slots make the connector dual domain, even if
    // both name port 5 or if one, like phy 9, has no port. Phy 4 leads to an HBA port while the
    // drive says RAID, so the ports do not match and the drive type follows the port. With no phys
    // there is nothing to contradict the drive, and that counts as a match.
    const Case cases[] = {
        {"no phys", 0, {0xFF, 0xFF, 0xFF, 0xFF}, ATTR_VALUE_PORT_MODE_TESSELARRAY, matchTrue, dualFalse,
         ATTR_VALUE_DRIVE_TYPE_UNASSIGNED},
        {"RAID port, pending HBA", 0, {3, 0xFF, 0xFF, 0xFF}, ATTR_VALUE_PORT_MODE_TESSELARRAY, matchTrue, dualFalse,
         ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING},
        {"HBA port, RAID drive", 0, {4, 0xFF, 0xFF, 0xFF}, ATTR_VALUE_PORT_MODE_TESSELARRAY, matchFalse, dualFalse,
         ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
        {"same port twice", 2, {5, 5, 0xFF, 0xFF}, ATTR_VALUE_PORT_MODE_MIXED, matchTrue, dualTrue,
         ATTR_VALUE_DRIVE_TYPE_UNASSIGNED},
        {"a phy without a port counts", 2, {0xFF, 5, 0xFF, 9}, ATTR_VALUE_PORT_MODE_MIXED, matchTrue, dualTrue,
         ATTR_VALUE_DRIVE_TYPE_UNASSIGNED},
        {"mode 7", 7, {5, 0xFF, 0xFF, 0xFF}, ATTR_VALUE_PORT_MODE_UNKNOWN, matchFalse, dualFalse,
         ATTR_VALUE_DRIVE_TYPE_UNASSIGNED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddDrive(2);
        Put8(record, PD_CONNECTOR_MODE, c.mode);
        // All four slots are written, because the record still holds the phys of the case before.
        for (int k = 0; k < 4; ++k) {
            Put8(record, PD_CONNECTOR_INFO + k, c.phys[k]);
        }
        ReadDrive();
        EXPECT_EQ(c.portMode, DriveAttr(ATTR_NAME_PORT_MODE));
        EXPECT_EQ(c.match, DriveAttr(ATTR_NAME_DRIVE_PORTS_MATCH));
        EXPECT_EQ(c.dual, DriveAttr(ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN));
        EXPECT_EQ(c.driveType, DriveAttr(ATTR_NAME_DRIVE_TYPE));
        // The raw byte is reported as a number, so an unused slot reads "255".
        EXPECT_EQ(std::to_string(c.phys[0]), DriveAttr(ATTR_NAME_DRIVE_CONNECTOR_PHY0));
        EXPECT_EQ(std::to_string(c.phys[3]), DriveAttr(ATTR_NAME_DRIVE_CONNECTOR_PHY3));
    }
    // Without mixed-mode support nothing of this is written.
    Set(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, Bool(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, false));
    // Another drive is added before the read, so the absence checks are not made on the drive that
    // received these attributes in the last case.
    AddDrive(2);
    ReadDrive();
    EXPECT_FALSE(DriveHas(ATTR_NAME_PORT_MODE));
    EXPECT_FALSE(DriveHas(ATTR_NAME_DRIVE_PORTS_MATCH));
}

// The port name is looked for in three places: the long box name, the long name of the active
// path, and the two-character physical port. The first that is supported and not blank wins. Box
// and bay are plain numbers, with 0xFF meaning unknown and 0 a valid value.
TEST_F(DriveInfoTest, PortBoxAndBayFallBackToThePhysicalPort) {
    struct Case {
        const char* name;
        bool longBox, longNames;
        std::string longBoxName, longName;
        uint8_t active;
        std::string physicalPort;
        uint8_t box, bay;
        const char *port, *boxText, *bayText;
    };
    const Case cases[] = {
        {"long box name", true, true, " CN1 ", "LONG-A", 0, "1I", 2, 3, "CN1", "2", "3"},
        {"long box name blank", true, false, "        ", "", 0, "1I", 0, 0, "1I", "0", "0"},
        {"long name of the active path", false, true, "", "LONG-A", 1, "1I", 0xFF, 0xFF, "LONG-B",
         ATTR_VALUE_BOX_UNKNOWN, ATTR_VALUE_BAY_UNKNOWN},
        {"active path 9 names no long entry", false, true, "", "LONG-A", 9, "2E", 1, 1, "2E", "1", "1"},
        {"unknown port", false, false, "", "", 0, "??", 1, 1, ATTR_VALUE_PORT_UNKNOWN, "1", "1"},
        {"long name ??", false, true, "", "??", 0, "3I", 1, 1, ATTR_VALUE_PORT_UNKNOWN, "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED, Bool(ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED, c.longBox));
        Set(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED, Bool(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED, c.longNames));
        // Starts from a zeroed record so that no name from the previous case is left behind. This
        // also clears the device flags and block size, which is why they are written again here.
        record = Bytes(2560, 0);
        Put8(record, PD_DEVICE_FLAGS, 1);
        Put16LE(record, PD_BLOCK_SIZE, 512);
        PutText(record, PD_LONG_BOX_NAME, c.longBoxName);
        PutText(record, PD_LONG_NAMES, c.longName);
        // Long names are 8 bytes apart, so this is the entry of path 1 and offset 56 is that of
        // path 7. With the last entry filled, an active path of 9 that was cut down to 7 would
        // show "LONG-H" instead of "2E".
        PutText(record, PD_LONG_NAMES + 8, "LONG-B");
        PutText(record, PD_LONG_NAMES + 56, "LONG-H");
        Put8(record, PD_ACTIVE_PATH, c.active);
        PutText(record, PD_PORT, c.physicalPort);
        Put8(record, PD_BOX, c.box);
        Put8(record, PD_BAY, c.bay);
        AddDrive();
        ReadDrive();
        EXPECT_EQ(c.port, DriveAttr(ATTR_NAME_PORT));
        EXPECT_EQ(c.boxText, DriveAttr(ATTR_NAME_BOX));
        EXPECT_EQ(c.bayText, DriveAttr(ATTR_NAME_BAY));
    }
}

// The path list joins both maps: present 0x05 and failed 0x02 give paths 0, 1 and 2. The numbered
// path attributes, in contrast, are written for present paths, so path 1 appears in the list but
// has no attribute of its own.
TEST_F(DriveInfoTest, RedundantPathsListPresentAndFailedPaths) {
    Set(ATTR_NAME_MULTI_PATH_SUPPORTED, ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    Put8(record, PD_PATH_PRESENT, 0x05);
    Put8(record, PD_PATH_FAILED, 0x02);
    Put8(record, PD_ACTIVE_PATH, 2);
    // Port names are packed two characters per path, so offset 4 below is the name of path 2. The
    // explicit length there keeps the NUL in the string; a plain "3" would not carry it.
    PutText(record, PD_PATH_PORTS, "1I2I3I");
    PutText(record, PD_PATH_PORTS + 4, std::string("3\0", 2)); // cut at the NUL
    // Boxes are stored one byte per path, whereas the bay below is a single value shared by the
    // three entries.
    record[PD_PATH_BOXES] = 1;
    record[PD_PATH_BOXES + 1] = 2;
    record[PD_PATH_BOXES + 2] = 3;
    Put8(record, PD_BAY, 7);
    ReadDrive();
    Core::AttributeValue value = drive->GetAttribute(ATTR_NAME_MULTI_DOMAIN_PATHS);
    Common::list<Core::AttributeValue> paths = value.Get<Common::list<Core::AttributeValue>>();
    // The loop indexes the expected array with the position in the list, so a longer list must
    // stop the test here.
    ASSERT_EQ(3u, paths.Size());
    struct Path {
        const char *port, *box, *status, *active;
    };
    const Path expected[] = {
        {"1I", "1", ATTR_VALUE_MULTI_DOMAIN_STATUS_OK, ATTR_VALUE_IS_PATH_ACTIVE_FALSE},
        {"2I", "2", ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE, ATTR_VALUE_IS_PATH_ACTIVE_FALSE},
        {"3", "3", ATTR_VALUE_MULTI_DOMAIN_STATUS_OK, ATTR_VALUE_IS_PATH_ACTIVE_TRUE},
    };
    size_t i = 0;
    for (auto it = paths.Begin(); it != paths.End(); ++it, ++i) {
        SCOPED_TRACE(i);
        // A copy, so looking up keys cannot alter the value held by the drive.
        auto map = it->Get<Common::map<std::string, Core::AttributeValue>>();
        EXPECT_EQ(expected[i].port, map[ATTR_NAME_PORT].ToString());
        EXPECT_EQ(expected[i].box, map[ATTR_NAME_BOX].ToString());
        EXPECT_EQ("7", map[ATTR_NAME_BAY].ToString());
        EXPECT_EQ(expected[i].status, map[ATTR_NAME_MULTI_DOMAIN_STATUS].ToString());
        EXPECT_EQ(expected[i].active, map[ATTR_NAME_IS_PATH_ACTIVE].ToString());
        // The two status values are held as constant texts.
        EXPECT_TRUE(map[ATTR_NAME_IS_PATH_ACTIVE].GetAny().Holds<const char*>());
    }
    // The total counts the failed path too, and the active path is given as a path number.
    EXPECT_EQ("3", DriveAttr(ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS));
    EXPECT_EQ("2", DriveAttr(ATTR_NAME_MULTI_DOMAIN_PATH_ACTIVE_PATH));
    EXPECT_EQ("1I:1:7", DriveAttr(ATTR_NAME_MULTI_DOMAIN_PATH_0));
    EXPECT_FALSE(DriveHas(ATTR_NAME_MULTI_DOMAIN_PATH_1)); // failed, not present
    EXPECT_EQ("3:3:7", DriveAttr(ATTR_NAME_MULTI_DOMAIN_PATH_2));
    EXPECT_EQ(ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE, DriveAttr(ATTR_NAME_MULTI_DOMAIN_STATUS));

    // Without multi-path support only the multi-domain status is written.
    Set(ATTR_NAME_MULTI_PATH_SUPPORTED, Bool(ATTR_NAME_MULTI_PATH_SUPPORTED, false));
    // The present map still holds 0x05, so clearing the failed map is what turns the status from
    // path failure to OK.
    Put8(record, PD_PATH_FAILED, 0);
    AddDrive();
    ReadDrive();
    EXPECT_FALSE(DriveHas(ATTR_NAME_MULTI_DOMAIN_PATHS));
    EXPECT_FALSE(DriveHas(ATTR_NAME_MULTI_DOMAIN_PATH_0));
    EXPECT_EQ(ATTR_VALUE_MULTI_DOMAIN_STATUS_OK, DriveAttr(ATTR_NAME_MULTI_DOMAIN_STATUS));
}

// Path list and total come from both maps, but the multi-domain status needs a present path.
// Failed 0x01 alone therefore gives a total of 1 and no status.
TEST_F(DriveInfoTest, AnEmptyPathListIsWrittenAndNoPresentMapWritesNoStatus) {
    Set(ATTR_NAME_MULTI_PATH_SUPPORTED, ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    Put8(record, PD_PATH_FAILED, 0x01); // failed without a present map
    Put8(record, PD_ACTIVE_PATH, 0);
    ReadDrive();
    EXPECT_TRUE(DriveHas(ATTR_NAME_MULTI_DOMAIN_PATHS));
    EXPECT_EQ("1", DriveAttr(ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS));
    EXPECT_FALSE(DriveHas(ATTR_NAME_MULTI_DOMAIN_STATUS));
    Put8(record, PD_PATH_FAILED, 0);
    // The same drive is read again, so the total must be overwritten from "1" to "0". The list
    // attribute stays, now without entries, instead of being left out.
    ReadDrive();
    EXPECT_TRUE(DriveHas(ATTR_NAME_MULTI_DOMAIN_PATHS));
    EXPECT_EQ("0", DriveAttr(ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS));
}

} // namespace
