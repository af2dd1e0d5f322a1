/*
 * Runs the software RAID, RAID and drive feature-flag workers on hand-built replies and checks the
 * attribute text they leave on the device. A boolean picks the source: false reads the identify
 * reply, true reads the feature-page list. Identify bytes and attributes carry over from one read
 * to the next inside a test, so several cases change one field and read again. The last test
 * follows the flags on into the levels that the RAID capability offers.
 */
#include "info_worker_fixture.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "operations/controllers/capability/raid_capability.h"
#include "operations/controllers/info/controller_info_workers.h"

#include <gtest/gtest.h>

namespace {

using namespace InfoWorkerTests;

class FeatureFlagsTest : public InfoWorkerFixture {
protected:
    void ReadRaid(bool featurePages, const Operations::ControllerInfo::FeaturePages& pages = Operations::ControllerInfo::FeaturePages()) {
        // The software RAID flag is read before the other RAID flags, and from the same reply,
        // because the split-mirror results below change with it.
        Operations::ControllerInfo::ReadSoftwareRaidFlag(Controller(), Identify(), pages, featurePages);
        Operations::ControllerInfo::ReadRaidFeatureFlags(Controller(), Identify(), pages, featurePages);
    }
    void ReadDrive(bool featurePages, const Operations::ControllerInfo::FeaturePages& pages = Operations::ControllerInfo::FeaturePages()) {
        Operations::ControllerInfo::ReadDriveFeatureFlags(Controller(), Identify(), pages, featurePages);
    }
};

TEST_F(FeatureFlagsTest, WvtWindowOnTheIdentifyPath) {
    // The codes sit on both sides of each edge: 0xC0 to 0xC9 count as supported, while 0xBF and
    // 0xCA, one step outside, do not. An off-by-one at either end fails exactly one case.
    const struct {
        uint8_t code;
        const char* value;
    } cases[] = {{0xBF, "FALSE"}, {0xC0, "TRUE"}, {0xC9, "TRUE"}, {0xCA, "FALSE"}};
    for (const auto& c : cases) {
        Put8(117, c.code);
        ReadRaid(false);
        EXPECT_EQ(Text(ATTR_NAME_IS_WVT_SUPPORTED), std::string("ATTR_VALUE_IS_WVT_SUPPORTED_") + c.value)
            << int(c.code);
    }
    // Parity RAID: dwYetMoreControllerFlags bit 0 clear.
    EXPECT_EQ(Text(ATTR_NAME_PARITY_RAID_SUPPORTED), "ATTR_VALUE_PARITY_RAID_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_4K_RAID_SUPPORTED), "ATTR_VALUE_4K_RAID_SUPPORTED_FALSE");
}

TEST_F(FeatureFlagsTest, SplitMirrorOnlyOnHardwareRaid) {
    Put8(118, 0x40); // byte 0 bit 6
    Put8(122, 0x40); // byte 4 bit 6
    ReadRaid(false);
    EXPECT_EQ(Text(ATTR_NAME_IS_SOFTWARE_RAID), "ATTR_VALUE_IS_SOFTWARE_RAID_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_SPLIT_MIRROR_SUPPORTED), "ATTR_VALUE_SPLIT_MIRROR_SUPPORTED_TRUE");
    // The bits at 118 and 122 stay set from the first read, so the change from TRUE to FALSE comes
    // from bit 26 at 184 alone.
    Put32(184, 1u << 26); // software RAID
    ReadRaid(false);
    EXPECT_EQ(Text(ATTR_NAME_IS_SOFTWARE_RAID), "ATTR_VALUE_IS_SOFTWARE_RAID_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_SPLIT_MIRROR_SUPPORTED), "ATTR_VALUE_SPLIT_MIRROR_SUPPORTED_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED), "ATTR_VALUE_ONLINE_SPLIT_MIRROR_SUPPORTED_FALSE");
}

TEST_F(FeatureFlagsTest, RecordFieldsNeedTheirLength) {
    SchemaTests::FeaturePages pages(64);
    // The record has a 4-byte header, so its data starts at +4, and a length of 4 covers +4 to +7.
    // The value at +8 lies inside the 64-byte buffer but outside the record, and must be treated
    // as absent.
    size_t at = pages.AddRecord(2, 1, 4);
    SchemaTests::Put8(pages.buffer, at + 4, 0x02 | 0x10); // clear config, reorder
    SchemaTests::Put8(pages.buffer, at + 5, 0x40);        // minimum strip sizes
    SchemaTests::Put8(pages.buffer, at + 6, 0x01);        // roaming spares
    SchemaTests::Put32(pages.buffer, at + 8, 0xFFFFFFFF); // past wPageLength 4
    ReadRaid(true, pages.buffer);
    EXPECT_EQ(Text(ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND),
              "ATTR_VALUE_FIRMWARE_SUPPORTS_REORDER_COMMAND_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED), "ATTR_VALUE_MIN_STRIP_SIZE_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_ROAMING_SPARES_SUPPORTED), "ATTR_VALUE_ROAMING_SPARES_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED),
              "ATTR_VALUE_CLEAR_CONTROLLER_CONFIG_SUPPORTED_TRUE");
    // With every bit at +8 set, these four would read true if the record length were ignored. They
    // must still be published, as false, and not left out.
    for (const char* name : {ATTR_NAME_IS_WVT_SUPPORTED, ATTR_NAME_RAID_50_SUPPORTED, ATTR_NAME_RAID_60_SUPPORTED,
                             ATTR_NAME_NWAY_MIRRORING_SUPPORTED}) {
        EXPECT_EQ(Text(name), Operations::ControllerInfo::BooleanValueText(name, false)) << name;
    }
    // No software-RAID record: false.
    EXPECT_EQ(Text(ATTR_NAME_IS_SOFTWARE_RAID), "ATTR_VALUE_IS_SOFTWARE_RAID_FALSE");
}

TEST_F(FeatureFlagsTest, OutsideArrayModeOnlyTheClearConfigurationFlag) {
    ArrayModeOff();
    Put32(286, 1u << 3);
    ReadRaid(false);
    // The exact count catches any further RAID flag that gets published while array mode is off,
    // without naming each one.
    EXPECT_EQ(AttributeCount(), 3u); // type, software RAID, clear config
    EXPECT_EQ(Text(ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED),
              "ATTR_VALUE_CLEAR_CONTROLLER_CONFIG_SUPPORTED_TRUE");
    EXPECT_TRUE(Has(ATTR_NAME_IS_SOFTWARE_RAID));
}

TEST_F(FeatureFlagsTest, DriveFlagsAndTheOemRule) {
    // Feature pages without the page-6 record: only the bit-14 flag.
    Set(ATTR_NAME_NCQ_SUPPORTED, "kept");
    SchemaTests::FeaturePages empty(64);
    ReadDrive(true, empty.buffer);
    // The three are the type, the NCQ text set above and the bit-14 flag. "kept" is no value the
    // worker would write, so finding it again shows that NCQ was left untouched.
    EXPECT_EQ(AttributeCount(), 3u);
    EXPECT_EQ(Text(ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT),
              "ATTR_VALUE_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_NCQ_SUPPORTED), "kept");

    SchemaTests::FeaturePages pages(64);
    // Three data bytes cover +4 to +6, so the authentication byte is the last one that counts.
    size_t at = pages.AddRecord(6, 1, 3);
    SchemaTests::Put8(pages.buffer, at + 4, 0x0B); // NCQ, gas gauge, over 2 TiB
    SchemaTests::Put8(pages.buffer, at + 5, 0x05); // HBA LED, bit 14
    SchemaTests::Put8(pages.buffer, at + 6, 0x01); // authentication
    ReadDrive(true, pages.buffer);
    // The authentication bit is set in the record, yet the result is false because no matching OEM
    // id is on the controller. The same pages give true once the id is set below.
    EXPECT_EQ(Text(ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT),
              "ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED),
              "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT),
              "ATTR_VALUE_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT_TRUE");
    Set(ATTR_NAME_CONTROLLER_OEM_ID, ATTR_VALUE_CONTROLLER_OEM_ID_QZN);
    ReadDrive(true, pages.buffer);
    EXPECT_EQ(Text(ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT),
              "ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE");

    // Identify path: the even-more flags count only when valid.
    Put32(184, 1u << 20 | 1u << 9);
    // The word at 268 counts only if the fixed length is greater than 268, so here its bits 12 and
    // 14 are ignored. Gas gauge was true after the feature-page reads and must now be overwritten
    // with false.
    Put32(240, 268);
    Put32(268, 1u << 12 | 1u << 14);
    ReadDrive(false);
    EXPECT_EQ(Text(ATTR_NAME_NCQ_SUPPORTED), "ATTR_VALUE_NCQ_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_GASGAUGE_SUPPORTED), "ATTR_VALUE_GASGAUGE_SUPPORTED_FALSE");
    // One more byte of length is enough: 269 > 268 admits the whole word, although it ends at 271.
    Put32(240, 269);
    ReadDrive(false);
    EXPECT_EQ(Text(ATTR_NAME_GASGAUGE_SUPPORTED), "ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT),
              "ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE");
    // Bit 14 is set in the word at 268 but clear in the word at 184, and the flag stays false, so
    // the two must not be mixed up.
    EXPECT_EQ(Text(ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT),
              "ATTR_VALUE_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT_FALSE");
}

// The RAID 50 and 60 flags published here are what the capability offers.
TEST_F(FeatureFlagsTest, RaidFiftyAndSixtyReachTheCapability) {
    Common::shared_ptr<Core::Device> root = (new Schema::ModRoot())->GetSharedThis();
    Core::DevicePublisher::Publish(*root, device);
    Put8(119, 0x04 | 0x10); // byte 1: RAID 50, RAID 60
    Put8(117, 0xC0);
    // The controller's own capability flags and the published attributes are filled by separate
    // calls, so both are run on the same identify reply before the capability is built.
    Controller().ReadRaidCapabilityFlags(Identify(), Operations::ControllerInfo::FeaturePages(), false);
    ReadRaid(false);
    Common::shared_ptr<Core::Capability> capability = Operations::CreateRaidCapability(device);
    std::vector<std::string> levels;
    Core::Capability& raidClass = **capability->InstancesBegin();
    for (auto it = raidClass.InstancesBegin(); it != raidClass.InstancesEnd(); ++it) {
        levels.push_back((*it)->GetAttributeText(ATTR_NAME_RAID));
    }
    // Comparing whole vectors fixes the order as well as the content: a missing, extra or moved
    // level fails.
    EXPECT_EQ(levels, (std::vector<std::string>{ATTR_VALUE_RAID_0, ATTR_VALUE_RAID_1, ATTR_VALUE_RAID_10,
                                                ATTR_VALUE_RAID_5, ATTR_VALUE_RAID_6, ATTR_VALUE_RAID_50,
                                                ATTR_VALUE_RAID_60}));
}

} // namespace
