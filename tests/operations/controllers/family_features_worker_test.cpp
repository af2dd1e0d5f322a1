#include "info_worker_fixture.h"
#include "operations/controllers/info/controller_info_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace InfoWorkerTests;

class FamilyFeaturesTest : public InfoWorkerFixture {
protected:
    void Read(const char* family = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OTHER") {
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family);
        Operations::ControllerInfo::ReadFirmwareFamilyFeatures(Controller(), Identify(), Operations::ControllerInfo::FeaturePages(),
                                               false);
    }
};

// One field written at its offset, the attribute it gives (absent: "").
struct FieldCase {
    const char* name;
    std::function<void(Bytes&)> write;
    const char* attribute;
    const char* expected;
};

// Literal-offset writers of the table below.
struct Writer {
    Bytes& b;
    void Put8(size_t at, uint8_t v) { b[at] = v; }
    void Put16(size_t at, uint16_t v) { Platform::Sim::PutReply16(b, at, v); }
    void Put32(size_t at, uint32_t v) { Platform::Sim::PutReply32(b, at, v); }
    void PutText(size_t at, const std::string& text) { std::copy(text.begin(), text.end(), b.begin() + at); }
};

typedef FamilyFeaturesTest FamilyFeaturesFields;

TEST_F(FamilyFeaturesFields, FieldsToAttributes) {
    const FieldCase cases[] = {
        {"255 configured: the extended count", [](Bytes& b) { Writer t{b}; t.Put8(0, 255); t.Put16(154, 300); },
         ATTR_NAME_LOGICAL_DRIVE_COUNT, "300"},
        {"12 configured", [](Bytes& b) { Writer t{b}; t.Put8(0, 12); t.Put16(154, 300); }, ATTR_NAME_LOGICAL_DRIVE_COUNT, "12"},
        {"drives per bus 0", [](Bytes&) {}, ATTR_NAME_DRIVES_PER_PORT, "256"},
        {"drives per bus 8", [](Bytes& b) { Writer t{b}; t.Put8(53, 8); }, ATTR_NAME_DRIVES_PER_PORT, "8"},
        {"safe stripe 0", [](Bytes&) {}, ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE, ""},
        {"safe stripe 4 MB", [](Bytes& b) { Writer t{b}; t.Put32(192, 4); }, ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE, "8192"},
        {"memory 2048", [](Bytes& b) { Writer t{b}; t.Put16(143, 2048); }, ATTR_NAME_CONTROLLER_MEMORY_SIZE, "4194304"},
        {"stripe sizes", [](Bytes& b) { Writer t{b}; t.Put16(228, 1024); }, ATTR_NAME_RAID_01_STRIPE_SIZE, "1024"},
        {"per-array maximum 0: the controller's", [](Bytes&) {}, ATTR_NAME_MAX_DRIVES_PER_ARRAY, "128"},
        {"volumes 0: the controller's", [](Bytes&) {}, ATTR_NAME_MAX_LOGICAL_VOLUMES, "64"},
        {"swapped cables", [](Bytes& b) { Writer t{b}; t.Put8(114, 1); }, ATTR_NAME_HAS_SWAPPED_CABLE_FLAGS,
         "ATTR_VALUE_HAS_SWAPPED_CABLE_FLAGS_TRUE"},
        {"recovery ROM bit 4 set", [](Bytes& b) { Writer t{b}; t.Put8(133, 0x10); }, ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE, ""},
        {"recovery ROM image B", [](Bytes& b) { Writer t{b}; t.Put8(133, 0x01); }, ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE,
         ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_B},
        {"ZMR", [](Bytes& b) { Writer t{b}; t.Put32(184, 1u << 5); t.Put8(133, 0x20); }, ATTR_NAME_CONTROLLER_ZMR_MODE,
         "ATTR_VALUE_CONTROLLER_ZMR_MODE_TRUE"},
        {"ZMR with a daughterboard", [](Bytes& b) { Writer t{b}; t.Put32(184, 1u << 5); t.Put8(133, 0x20); t.Put8(113, 1); },
         ATTR_NAME_CONTROLLER_ZMR_MODE, "ATTR_VALUE_CONTROLLER_ZMR_MODE_FALSE"},
        {"total length 208", [](Bytes& b) { Writer t{b}; t.Put32(196, 208); t.PutText(200, "VENDOR"); },
         ATTR_NAME_CONTROLLER_VENDOR_ID, ""},
        {"total length 209", [](Bytes& b) { Writer t{b}; t.Put32(196, 209); t.PutText(200, "VENDORXYZ"); },
         ATTR_NAME_CONTROLLER_VENDOR_ID, "VENDORXY"},
        {"build 0", [](Bytes&) {}, ATTR_NAME_FIRMWARE_BUILD, ""},
        {"build 77", [](Bytes& b) { Writer t{b}; t.Put16(190, 77); }, ATTR_NAME_FIRMWARE_BUILD, "77"},
        {"revision B", [](Bytes& b) { Writer t{b}; t.Put8(40, 'B'); }, ATTR_NAME_HARDWARE_REVISION, "B"},
        {"revision b", [](Bytes& b) { Writer t{b}; t.Put8(40, 'b'); }, ATTR_NAME_HARDWARE_REVISION,
         ATTR_VALUE_HARDWARE_REVISION_UNKNOWN},
        {"revision 7", [](Bytes& b) { Writer t{b}; t.Put8(40, '7'); }, ATTR_NAME_HARDWARE_REVISION,
         ATTR_VALUE_HARDWARE_REVISION_UNKNOWN},
        {"inactive ROM", [](Bytes& b) { Writer t{b}; t.PutText(129, "1.5"); }, ATTR_NAME_INACTIVE_FIRMWARE_REVISION, "1.5"},
        {"part number", [](Bytes& b) { Writer t{b}; t.Put32(240, 294); t.PutText(293, "  PN-1  "); },
         ATTR_NAME_FIRMWARE_PART_NUMBER, "PN-1"},
        {"stamp and tag", [](Bytes& b) { Writer t{b}; t.Put32(240, 400); t.PutText(244, "2016-01-01   "); t.PutText(325, "RC1"); },
         ATTR_NAME_FIRMWARE_COMPILE_STAMP, "2016-01-01 RC1"},
        {"stamp without tag", [](Bytes& b) { Writer t{b}; t.Put32(240, 400); t.PutText(244, "2016-01-01   "); },
         ATTR_NAME_FIRMWARE_COMPILE_STAMP, "2016-01-01"},
        {"tag without stamp", [](Bytes& b) { Writer t{b}; t.Put32(240, 400); t.PutText(325, " RC1 "); },
         ATTR_NAME_FIRMWARE_TAG, "RC1"},
        {"no stamp for an empty stamp", [](Bytes& b) { Writer t{b}; t.Put32(240, 400); t.PutText(325, "RC1"); },
         ATTR_NAME_FIRMWARE_COMPILE_STAMP, ""},
        {"fixed length 268: no checksum", [](Bytes& b) { Writer t{b}; t.Put32(184, 1u << 20); t.Put32(240, 268); t.Put32(268, 0x83); },
         ATTR_NAME_NVRAM_CHECKSUM_STATUS, ""},
        {"fixed length 268: no puka", [](Bytes& b) { Writer t{b}; t.Put32(184, 1u << 20); t.Put32(240, 268); t.Put32(268, 0x83); },
         ATTR_NAME_IS_PUKA_SUPPORTED, "ATTR_VALUE_IS_PUKA_SUPPORTED_FALSE"},
        {"fixed length 269: checksum", [](Bytes& b) { Writer t{b}; t.Put32(184, 1u << 20); t.Put32(240, 269); t.Put32(268, 0x82); },
         ATTR_NAME_NVRAM_CHECKSUM_STATUS, ATTR_VALUE_NVRAM_CHECKSUM_STATUS_USING_BACKUP},
        {"fixed length 269: puka", [](Bytes& b) { Writer t{b}; t.Put32(184, 1u << 20); t.Put32(240, 269); t.Put32(268, 0x82); },
         ATTR_NAME_IS_PUKA_SUPPORTED, "ATTR_VALUE_IS_PUKA_SUPPORTED_TRUE"},
        {"DDFF 0103", [](Bytes& b) { Writer t{b}; t.PutText(148, "0103"); }, ATTR_NAME_DDFF_VERSION, ""},
        {"DDFF 0202", [](Bytes& b) { Writer t{b}; t.PutText(148, "0202"); }, ATTR_NAME_DDFF_VERSION,
         ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA},
        {"DDFF 0101", [](Bytes& b) { Writer t{b}; t.PutText(148, "0101"); }, ATTR_NAME_DDFF_VERSION, ATTR_VALUE_DDFF_VERSION_SAS_ONLY},
        {"boot volume", [](Bytes& b) { Writer t{b}; t.Put32(184, 1u << 28); }, ATTR_NAME_BOOT_VOLUME_SUPPORTED,
         "ATTR_VALUE_BOOT_VOLUME_SUPPORTED_TRUE"},
        {"CPU revision", [](Bytes& b) { Writer t{b}; t.Put8(36, 9); }, ATTR_NAME_CPU_REVISION, "9"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.write(identifyBytes);
        Read();
        EXPECT_EQ(Has(c.attribute), *c.expected != 0);
        EXPECT_EQ(Text(c.attribute), c.expected);
    }
}

TEST_F(FamilyFeaturesTest, DriveCountJoinsBothMapsInsideTheReply) {
    // Up to 128 drives: the 16-byte maps at 54 and 70.
    Platform::Sim::SetReplyBit(identifyBytes, 54, 0);
    Platform::Sim::SetReplyBit(identifyBytes, 54, 127);
    Platform::Sim::SetReplyBit(identifyBytes, 70, 127); // in both: once
    Platform::Sim::SetReplyBit(identifyBytes, 70, 5);   // external only
    Read();
    EXPECT_EQ(Text(ATTR_NAME_PHYSICAL_DRIVE_COUNT), "3");

    // 256 drives: the extended maps at the offsets held at 162 and 164; the
    // 16-byte maps are not read.
    NewController(64, 256);
    Put16(162, 600);
    Put16(164, 640);
    Platform::Sim::SetReplyBit(identifyBytes, 600, 200);
    Platform::Sim::SetReplyBit(identifyBytes, 640, 200);
    Platform::Sim::SetReplyBit(identifyBytes, 640, 255);
    Read();
    EXPECT_EQ(Text(ATTR_NAME_PHYSICAL_DRIVE_COUNT), "2");

    // An extended map running past the reply is not read.
    Put16(162, 1010);
    Put16(164, 1000);
    Read();
    EXPECT_EQ(Text(ATTR_NAME_PHYSICAL_DRIVE_COUNT), "0");
}

TEST_F(FamilyFeaturesTest, ArrayModeOffSkipsTheArrayTablesOnly) {
    Put32(184, 1u << 20 | 1u << 28);
    Put32(240, 300);
    Put8(292, 1);
    Put8(126, 0x01); // encryption supported: the encryption read still runs
    Put32(196, 300);
    PutText(200, "VEND");
    Read(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_CARVELLO);
    EXPECT_FALSE(Controller().IsArrayModeActive());
    for (const char* absent : {ATTR_NAME_RAID_01_STRIPE_SIZE, ATTR_NAME_LOGICAL_DRIVE_COUNT,
                               ATTR_NAME_HOTPLUG_SUPPORTED, ATTR_NAME_QUARVO_BASE_SUPPORT,
                               ATTR_NAME_MULTI_PATH_SUPPORTED, ATTR_NAME_DRIVES_PER_PORT}) {
        EXPECT_FALSE(Has(absent)) << absent;
    }
    EXPECT_EQ(Text(ATTR_NAME_ENCRYPTION_SUPPORTED), "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_BOOT_VOLUME_SUPPORTED), "ATTR_VALUE_BOOT_VOLUME_SUPPORTED_TRUE");
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_VENDOR_ID), "VEND");
}

TEST_F(FamilyFeaturesTest, FamilyFeaturesAndHotPlugByFamily) {
    Put8(120, 0x08 | 0x80); // byte 2: Quarvo base, SAS supported; bit 1 clear
    PutText(276, "2.10");
    Put16(280, 17);
    Read(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_CARVELLO);
    EXPECT_EQ(Text(ATTR_NAME_HOTPLUG_SUPPORTED), "ATTR_VALUE_HOTPLUG_SUPPORTED_FALSE");
    EXPECT_EQ(Text(ATTR_NAME_QUARVO_OPTION_ROM_FW_REVISION), "2.10");
    EXPECT_EQ(Text(ATTR_NAME_QUARVO_OPTION_ROM_FW_BUILD), "17");
    EXPECT_EQ(Text(ATTR_NAME_QUARVO_SAS_SUPPORTED), "ATTR_VALUE_QUARVO_SAS_SUPPORTED_TRUE");

    device->ClearAttributes();
    Read(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA);
    EXPECT_EQ(Text(ATTR_NAME_HOTPLUG_SUPPORTED), "ATTR_VALUE_HOTPLUG_SUPPORTED_TRUE");
    EXPECT_TRUE(Has(ATTR_NAME_QUARVO_CACHE_INSTALLED));

    device->ClearAttributes();
    Read(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO);
    EXPECT_EQ(Text(ATTR_NAME_HOTPLUG_SUPPORTED), "ATTR_VALUE_HOTPLUG_SUPPORTED_TRUE");
    EXPECT_FALSE(Has(ATTR_NAME_QUARVO_BASE_SUPPORT));
    EXPECT_FALSE(Has(ATTR_NAME_FIRMWARE_SUPPORTS_CARVELLO_HOTPLUG));
}

TEST_F(FamilyFeaturesTest, PciExpressLinkOfThreeFamilies) {
    const struct {
        const char* family;
        uint8_t generation, width;
        const char* gen;
        const char* widthText;
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, 0, 8, "", ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, 4, 8, "", ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, 3, 0, ATTR_VALUE_PCIE_GEN_GEN3, ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, 2, 8, ATTR_VALUE_PCIE_GEN_GEN2, "8"},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO, 2, 8, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.generation));
        device->ClearAttributes();
        Put8(290, c.generation);
        Put8(291, c.width);
        Read(c.family);
        EXPECT_EQ(Text(ATTR_NAME_PCIE_GEN), c.gen);
        EXPECT_EQ(Has(ATTR_NAME_PCIE_WIDTH), *c.widthText != 0);
        EXPECT_EQ(Text(ATTR_NAME_PCIE_WIDTH), c.widthText);
    }
}

} // namespace
