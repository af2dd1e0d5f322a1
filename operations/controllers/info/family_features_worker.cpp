/*
 * Fields of one identify reply become attributes on the ArrayController through a chain of
 * file-local publishers that ReadFirmwareFamilyFeatures calls in turn. The publishers share no
 * state of their own: each takes the controller and a typed view of the same reply, and leaves its
 * results as attributes. The controller is also an input, because its firmware family text and
 * array-mode state decide which publishers run and what they write, so both must be settled before
 * they are read. Several fields that are zero, out of range or past the reply's stated length are
 * skipped or replaced by a fallback.
 */
#include "operations/controllers/info/controller_info_workers.h"
#include "operations/controllers/info/worker_support.h"

#include "bmic/drive_map.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "operations/controllers/info/encryption_worker.h"
#include "schema/array_controller.h"

#include <cstdint>
#include <string>

namespace Operations {
namespace ControllerInfo {

namespace {

namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
typedef ReplyFields<Dictionary::IDENTIFY_CONTROLLER> Identify;

std::string Decimal(std::uint64_t value) {
    return Common::FormatUnsignedDecimal(value);
}

// The cast fixes the attribute's stored type as unsigned short, so 16-bit limits keep one type
// whichever field or fallback they come from.
Core::AttributeValue U16(Platform::WORD value) {
    return Core::AttributeValue(static_cast<unsigned short>(value));
}

// The drives of the present map joined with the external map, each map in
// the layout the controller's drive maximum selects and kept inside the
// reply.
Platform::WORD PhysicalDriveCount(Schema::ArrayController& controller, const IdentifyReply& identify) {
    DrivePresentMap present(controller, identify);
    ExternalDriveMap external(controller, identify);
    // The two maps can differ in length, so the join stops at the end of the shorter one: lengths
    // of 16 and 48 bytes give 128 bits to visit. Bits of the present map beyond that point still
    // count; bits of the external map beyond it do not.
    const std::uint64_t shorter = present.GetByteLength() < external.GetByteLength()
                                      ? present.GetByteLength()
                                      : external.GetByteLength();
    for (std::uint64_t bit = 0; bit < shorter * 8; ++bit) {
        // Merging into the present map before counting makes a drive listed in both maps count
        // once: present bits 0, 1 and 4 with external bits 1 and 6 give 4 drives, not 5.
        if (external.IsBitSet(bit)) {
            present.SetBit(bit);
        }
    }
    return static_cast<Platform::WORD>(present.CountSetBits());
}

// Needs the raw reply besides its typed view, because the logical and physical drive counts are
// worked out from the whole reply while the other values are single fields. The caller runs it in
// array mode only.
void PublishLimits(Schema::ArrayController& controller, const IdentifyReply& identify,
                   const Identify& reply, bool zmrMode) {
    PublishBoolean(controller, ATTR_NAME_CONTROLLER_ZMR_MODE, zmrMode);
    const std::uint32_t safeStripe = reply.Get(F::dwMaximumSafeFullStripeSizeMB);
    // Zero leaves the attribute unpublished. Other values are widened to 64 bits before scaling,
    // since 2097152 * 2048 is already 4294967296, just past the 32-bit range; a field of 256 gives
    // 524288.
    if (safeStripe != 0) {
        SetValue(controller, ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE,
                 Unsigned64Value(static_cast<std::uint64_t>(safeStripe) * 2048u));
    }
    SetValue(controller, ATTR_NAME_RAID_01_STRIPE_SIZE, U16(reply.Get(F::wMaximumRAID01StripeSize)));
    SetValue(controller, ATTR_NAME_RAID_45_STRIPE_SIZE, U16(reply.Get(F::wMaximumRAID45StripeSize)));
    SetValue(controller, ATTR_NAME_RAID_6_STRIPE_SIZE, U16(reply.Get(F::wMaximumRAID6StripeSize)));
    // Either field being nonzero is enough, so which cables or how many are concerned is not kept.
    PublishBoolean(controller, ATTR_NAME_HAS_SWAPPED_CABLE_FLAGS,
             reply.Get(F::bSwappedCableFlags) != 0 || reply.Get(F::bMoreSwappedCableFlags) != 0);
    // The field is widened before the multiplication; the largest 16-bit value gives 65535 * 2048
    // = 134215680, which fits an unsigned int.
    SetValue(controller, ATTR_NAME_CONTROLLER_MEMORY_SIZE,
             Core::AttributeValue(static_cast<unsigned int>(reply.Get(F::wTotalAvailableMemorySize)) * 2048u));
    PublishIfNotEmpty(controller, ATTR_NAME_LOGICAL_DRIVE_COUNT,
                  Decimal(ConfiguredLogicalDriveCount(identify)));
    PublishIfNotEmpty(controller, ATTR_NAME_PHYSICAL_DRIVE_COUNT,
                  Decimal(PhysicalDriveCount(controller, identify)));
}

// The bits of feature bytes 2 and 3 are published for three families only; other families get no
// value for those attributes from here. The hot-plug flag at the end is written for every family.
void PublishFamilyFeatures(Schema::ArrayController& controller, const Identify& reply,
                           const std::string& family) {
    const Platform::BYTE byte2 = reply.ByteOf(F::pbFeaturesSupported, 2);
    const Platform::BYTE byte3 = reply.ByteOf(F::pbFeaturesSupported, 3);
    if (family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_CARVELLO ||
        family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO ||
        family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA) {
        PublishBoolean(controller, ATTR_NAME_FIRMWARE_SUPPORTS_CARVELLO_HOTPLUG, BitOf(byte2, 0));
        PublishBoolean(controller, ATTR_NAME_FIRMWARE_ENABLES_CARVELLO_HOTPLUG, BitOf(byte2, 1));
        PublishBoolean(controller, ATTR_NAME_QUARVO_BASE_SUPPORT, BitOf(byte2, 3));
        // Bit 3 guards just the option ROM revision and build; the flags after this block are
        // published whatever its value. A byte2 of 0x18 has bits 3 and 4 set, so the option ROM
        // texts are offered, the accelerator is reported installed and its functional flag is
        // false.
        if (BitOf(byte2, 3)) {
            PublishIfNotEmpty(controller, ATTR_NAME_QUARVO_OPTION_ROM_FW_REVISION,
                          reply.Text(F::sOptionRomFWRev));
            PublishIfNotEmpty(controller, ATTR_NAME_QUARVO_OPTION_ROM_FW_BUILD,
                          Decimal(reply.Get(F::wOptionRomFWBuild)));
        }
        PublishBoolean(controller, ATTR_NAME_QUARVO_ACCEL_PCI_INSTALLED, BitOf(byte2, 4));
        PublishBoolean(controller, ATTR_NAME_QUARVO_ACCEL_PCI_FUNCTIONAL, BitOf(byte2, 5));
        PublishBoolean(controller, ATTR_NAME_QUARVO_I2C_FUNCTIONAL, BitOf(byte2, 6));
        PublishBoolean(controller, ATTR_NAME_QUARVO_SAS_SUPPORTED, BitOf(byte2, 7));
        PublishBoolean(controller, ATTR_NAME_QUARVO_SAS_ENABLED, BitOf(byte3, 0));
        PublishBoolean(controller, ATTR_NAME_QUARVO_CACHE_SUPPORTED, BitOf(byte3, 1));
        PublishBoolean(controller, ATTR_NAME_QUARVO_CACHE_INSTALLED, BitOf(byte3, 2));
    }
    // For the Carvello family the answer is the enable bit (bit 1), not the support bit (bit 0),
    // so byte2 = 0x01 yields false. Every other family text, even an empty one, yields true.
    PublishBoolean(controller, ATTR_NAME_HOTPLUG_SUPPORTED,
             family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_CARVELLO ? BitOf(byte2, 1) : true);
}

void PublishPciExpress(Schema::ArrayController& controller, const Identify& reply,
                       const std::string& family) {
    // Leaves both link attributes untouched for other families, so a reader must accept their
    // absence.
    if (family != ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO &&
        family != ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT &&
        family != ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL) {
        return;
    }
    static const char* const generations[] = {ATTR_VALUE_PCIE_GEN_GEN1, ATTR_VALUE_PCIE_GEN_GEN2,
                                              ATTR_VALUE_PCIE_GEN_GEN3};
    const Platform::BYTE generation = reply.Get(F::bPCIEGeneration);
    // The range check protects the table index below: generations 1 to 3 map to entries 0 to 2.
    // Returning here also means a width is not published without a known generation.
    if (generation < 1 || generation > 3) {
        return;
    }
    SetValue(controller, ATTR_NAME_PCIE_GEN, generations[generation - 1]);
    const Platform::BYTE width = reply.Get(F::bPCIEWidth);
    // A zero width is treated as no value, and the generation then stands alone.
    if (width != 0) {
        SetValue(controller, ATTR_NAME_PCIE_WIDTH, Core::AttributeValue(static_cast<unsigned char>(width)));
    }
}

void PublishPathsAndDriveLimits(Schema::ArrayController& controller, const Identify& reply) {
    const std::uint32_t flags = reply.Get(F::dwYetMoreControllerFlags);
    // Each row pairs a bit number of the flag word with its attribute. The NCQ attribute is also
    // published by ReadDriveFeatureFlags, which takes the same bit 9 when feature pages are not
    // supported, so a change to this row concerns both places.
    static const BitFlag rows[] = {
        {6, ATTR_NAME_REDUNDANT_PATHS_TO_SOME_DRIVES},
        {8, ATTR_NAME_REDUNDANT_PATHS_TO_ALL_DRIVES},
        {5, ATTR_NAME_MINIMUM_MEMORY_RAID},
        {9, ATTR_NAME_NCQ_SUPPORTED},
        {10, ATTR_NAME_ALTERNATE_DKV_CACHE_ALGORITHM},
        {11, ATTR_NAME_ALTERNATE_DKV_SURFACE_DELAY_ALGORITHM},
        {12, ATTR_NAME_ALTERNATE_DKV_PREFERRED_PATH_ALGORITHM},
        {17, ATTR_NAME_MULTI_PATH_SUPPORTED},
    };
    SetBitFlags(controller, flags, rows);
    const Platform::BYTE romStatus = reply.Get(F::bActiveROMStatus);
    // Bit 4 has inverted sense: set means no recovery ROM. The active image is published only when
    // the bit is clear, and bit 0 then selects it: 0x01 gives support with image B, 0x00 support
    // with image A, and 0x10 no support and no image.
    PublishBoolean(controller, ATTR_NAME_RECOVERY_ROM_SUPPORTED, !BitOf(romStatus, 4));
    if (!BitOf(romStatus, 4)) {
        SetValue(controller, ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE,
                 BitOf(romStatus, 0) ? ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_B
                                   : ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_A);
    }
    // Zero in the reply means the firmware gives no limit of its own, so the controller's general
    // drive maximum stands in. The logical volume limit below falls back in the same way.
    const Platform::WORD perArray = reply.Get(F::wMaximumPhysicalDrivesPerLogicalUnit);
    SetValue(controller, ATTR_NAME_MAX_DRIVES_PER_ARRAY,
             U16(perArray != 0 ? perArray : controller.GetMaxPhysicalDrives()));
    const Platform::WORD volumes = reply.Get(F::wMaximumLogicalDevicesSupported);
    SetValue(controller, ATTR_NAME_MAX_LOGICAL_VOLUMES,
             U16(volumes != 0 ? volumes : controller.GetMaxLogicalDrives()));
    // A byte cannot hold 256, so zero is read as 256; values 1 to 255 are published as they are.
    const Platform::BYTE perBus = reply.Get(F::bDrivesPerBus);
    PublishIfNotEmpty(controller, ATTR_NAME_DRIVES_PER_PORT, Decimal(perBus == 0 ? 256u : perBus));
}

void PublishIdentityTexts(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const Identify& reply) {
    // The lengths tested in this function tell whether the reply reaches far enough to hold a
    // field. The vendor and product texts depend on the total length, the later texts on the fixed
    // length, so the two must not be swapped.
    if (reply.Get(F::dwTotalStructureLength) > 208) {
        PublishIfNotEmpty(controller, ATTR_NAME_CONTROLLER_VENDOR_ID, reply.Text(F::sVendorID));
        PublishIfNotEmpty(controller, ATTR_NAME_CONTROLLER_PRODUCT_ID, reply.Text(F::sProductID));
    }
    const Platform::WORD build = reply.Get(F::wFirmwareBuildNumber);
    if (build != 0) {
        PublishIfNotEmpty(controller, ATTR_NAME_FIRMWARE_BUILD, Decimal(build));
    }
    // A single capital letter is accepted as the revision; a zero byte, a digit or a lower-case
    // letter gives the unknown value instead, so the attribute gets a text either way.
    const char revision = reply.Get(F::cMarketingRevision);
    PublishIfNotEmpty(controller, ATTR_NAME_HARDWARE_REVISION,
                  revision >= 'A' && revision <= 'Z' ? std::string(1, revision)
                                                     : std::string(ATTR_VALUE_HARDWARE_REVISION_UNKNOWN));
    PublishIfNotEmpty(controller, ATTR_NAME_INACTIVE_FIRMWARE_REVISION, reply.Text(F::sROMInactiveRev));

    const std::uint32_t fixedLength = reply.Get(F::dwFixedStructureLength);
    if (fixedLength != 0 && fixedLength > 293) {
        PublishIfNotEmpty(controller, ATTR_NAME_FIRMWARE_PART_NUMBER,
                      Common::TrimString(reply.Text(F::sPartNumber)));
    }
    // The tag is declared outside its length check and read before the compile stamp, because the
    // stamp appends it. With a fixed length of 300 it stays empty: the part number and the bare
    // stamp are offered, but no tag.
    std::string tag;
    if (fixedLength > 325) {
        tag = Common::TrimString(reply.Text(F::sFWTag));
        PublishIfNotEmpty(controller, ATTR_NAME_FIRMWARE_TAG, tag);
    }
    if (fixedLength > 244) {
        std::string stamp = Common::TrimString(reply.Text(F::sFirmwareCompileTimeStamp));
        // Both texts must be non-empty, which avoids a stamp with a trailing space or one made of
        // the tag alone.
        if (!stamp.empty() && !tag.empty()) {
            stamp += " " + tag;
        }
        PublishIfNotEmpty(controller, ATTR_NAME_FIRMWARE_COMPILE_STAMP, stamp);
    }
    const bool evenMore = EvenMoreControllerFlagsPresent(identify);
    const std::uint32_t evenMoreFlags = reply.Get(F::dwEvenMoreControllerFlags);
    if (evenMore) {
        static const char* const checksum[] = {
            ATTR_VALUE_NVRAM_CHECKSUM_STATUS_OK, ATTR_VALUE_NVRAM_CHECKSUM_STATUS_NO_BOARD_ID,
            ATTR_VALUE_NVRAM_CHECKSUM_STATUS_USING_BACKUP, ATTR_VALUE_NVRAM_CHECKSUM_STATUS_FAILED};
        // The mask keeps the index within the four entries. Flags of 0x82 give index 2, the backup
        // status, and also have bit 7 set, which makes the next attribute true.
        PublishIfNotEmpty(controller, ATTR_NAME_NVRAM_CHECKSUM_STATUS, checksum[evenMoreFlags & 3u]);
    }
    // Unlike the checksum status, this flag is published even when the flag word is absent, and is
    // then false.
    PublishBoolean(controller, ATTR_NAME_IS_PUKA_SUPPORTED, evenMore && BitOf(evenMoreFlags, 7));
    SetValue(controller, ATTR_NAME_CPLD_REVISION,
             Core::AttributeValue(static_cast<unsigned char>(reply.Get(F::bCPLDRevision))));
    SetValue(controller, ATTR_NAME_CPU_REVISION,
             Core::AttributeValue(static_cast<unsigned char>(reply.Get(F::bCPURev))));
    // Compared as four characters, not as a number. Any other text leaves the version attribute
    // unset.
    const std::string ddff = reply.TextAt(F::sDDFFVersion.offset, 4);
    if (ddff == "0101" || ddff == "0201") {
        SetValue(controller, ATTR_NAME_DDFF_VERSION, ATTR_VALUE_DDFF_VERSION_SAS_ONLY);
    } else if (ddff == "0102" || ddff == "0202") {
        SetValue(controller, ATTR_NAME_DDFF_VERSION, ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA);
    }
}

} // namespace

// The family text and the array-mode state are read after the RAID capability step and once each,
// so both array-mode blocks act on the same answer.
void ReadFirmwareFamilyFeatures(Schema::ArrayController& controller, const IdentifyReply& identify,
                                const FeaturePages& featurePages, bool featurePagesSupported) {
    controller.ReadRaidCapabilityFlags(identify, featurePages, featurePagesSupported);
    Identify reply(identify);
    const std::uint32_t flags = reply.Get(F::dwYetMoreControllerFlags);
    // All three conditions must hold: flag bit 5, ROM status bit 5 and a daughterboard type of
    // zero. Flag bit 5 alone is also published as the minimum-memory RAID attribute, so it does
    // not suffice to report this mode.
    const bool zmrMode = BitOf(flags, 5) && BitOf(reply.Get(F::bActiveROMStatus), 5) &&
                         reply.Get(F::bDaughterboardType) == 0;
    // Read back from an attribute, so the step that sets the firmware family has to run earlier;
    // otherwise no family-specific branch matches.
    const std::string family = controller.GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
    const bool arrayMode = controller.IsArrayModeActive();

    if (arrayMode) {
        PublishLimits(controller, identify, reply, zmrMode);
        PublishFamilyFeatures(controller, reply, family);
    }
    ReadEncryptionStatus(controller, identify, featurePages, featurePagesSupported);
    PublishPciExpress(controller, reply, family);
    PublishBoolean(controller, ATTR_NAME_BOOT_VOLUME_SUPPORTED, BitOf(flags, 28));
    if (arrayMode) {
        PublishPathsAndDriveLimits(controller, reply);
    }
    PublishIdentityTexts(controller, identify, reply);
}

} // namespace ControllerInfo
} // namespace Operations
