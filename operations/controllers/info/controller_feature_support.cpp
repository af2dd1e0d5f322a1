// The feature-support pass: fourteen readers in a fixed order, and the
// erase, connectivity, I/O, recording, miscellaneous and requery readers.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/pair.h"
#include "operations/controllers/info/controller_info_readers.h"
#include "operations/controllers/info/controller_info_workers.h"
#include "schema/array_controller.h"
#include "sysmod/identification/capability_flags.h"

#include <cstdint>
#include <string>

namespace Operations {
namespace ControllerInfo {

namespace {
namespace I = Dictionary::Fields::IDENTIFY_CONTROLLER;
using L = LegacyFlags;

// The rebuild and initialization features of page 4, published in this order
// when the controller is in array mode.
const FeatureBit REBUILD_FEATURES[] = {
    {ATTR_NAME_MODIFY_REBUILD_MODE_SUPPORTED, 4, 1, 0, 3, L::Extra, 10},
    {ATTR_NAME_IS_ROLLBACK_SUPPORTED, 4, 1, 0, 6, L::EvenMore, 22},
    {ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED, 4, 1, 0, 1, L::EvenMore, 16},
    {ATTR_NAME_ENHANCED_RPI_SUPPORTED, 4, 1, 0, 1, L::EvenMore, 23},
    {ATTR_NAME_RAPID_REBUILD_SUPPORTED, 4, 1, 0, 5, L::EvenMore, 29},
};
// This row stays out of REBUILD_FEATURES because it is published in every mode, before
// ReadEraseAndRebuildSupport leaves a controller that is not in array mode.
const FeatureBit SENSOR_FEATURE[] = {{ATTR_NAME_BMIC_SENSOR_SUPPORTED, 4, 1, 1, 1, L::Extra, 17}};

// The first three rows name the same page bit, byte 0 bit 0, so on a controller with feature pages
// they have one common value; a legacy controller has a separate bit for each. The last row has no
// legacy flag and reads false there.
const FeatureBit CONNECTIVITY_FEATURES[] = {
    {ATTR_NAME_DUAL_DOMAIN_SUPPORTED, 5, 1, 0, 0, L::FeaturesSupported, 14},
    {ATTR_NAME_DUAL_DOMAIN_ENABLED, 5, 1, 0, 0, L::FeaturesSupported, 15},
    {ATTR_NAME_MULTI_PATH_SUPPORTED, 5, 1, 0, 0, L::YetMore, 17},
    {ATTR_NAME_ZONING_ENABLED, 5, 1, 0, 1, L::YetMore, 19},
    {ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED, 5, 1, 0, 3, L::Extra, 15},
    {ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED, 5, 1, 0, 4, L::Extra, 4},
    {ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED, 5, 1, 1, 0, L::Extra, 25},
    {ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED, 5, 1, 1, 1, L::None, 0},
};
// Picks the row by position, so a row inserted above it must move the index too.
// ReadConnectivityFeatures uses this reference to decide whether the rate bytes are read at all.
const FeatureBit& RATE_LIMIT_FEATURE = CONNECTIVITY_FEATURES[7];

const FeatureBit SCHEDULER_FEATURE[] = {
    {ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED, 8, 1, 0, 0, L::EvenMore, 30}};
const FeatureBit SMR_FEATURE[] = {{ATTR_NAME_SMR_VIRTUALIZATION_SUPPORTED, 0x0B, 1, 0, 0, L::None, 0}};

// Held apart from MISC_FEATURES because it is published in array mode only, while those rows are
// published in every mode.
const FeatureBit INCONSISTENCY_FEATURE[] = {
    {ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL, 0x0C, 1, 0, 4, L::EvenMore, 4}};
// The last three rows sit in data byte 3, so they need a record length of at least 4. A record of
// length 2 still answers the two cache rows in byte 1 but leaves these three false.
const FeatureBit MISC_FEATURES[] = {
    {ATTR_NAME_DIAGNOSTIC_MODE_ENABLED, 0x0C, 1, 0, 0, L::ControllerFlags, 1},
    {ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED, 0x0C, 1, 1, 6, L::Extra, 20},
    {ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED, 0x0C, 1, 1, 7, L::Extra, 21},
    {ATTR_NAME_CLEAR_NVRAM_SUPPORTED, 0x0C, 1, 3, 0, L::None, 0},
    {ATTR_NAME_FAMILY_ID_SUPPORTED, 0x0C, 1, 3, 1, L::None, 0},
    {ATTR_NAME_MISSING_DRIVE_COUNT_SUPPORTED, 0x0C, 1, 3, 2, L::None, 0},
};

// Codes 1 to 7 and those above 12 have no text and give an empty string: code 10 gives the 6G
// text, code 5 gives nothing. Code 0 is a real answer, "not set", and is also what the caller
// holds when the record does not cover the byte.
std::string RateDefaultText(Platform::BYTE code) {
    switch (code) {
    case 0: return ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_NOT_SET;
    case 8: return ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_1G;
    case 9: return ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_3G;
    case 10: return ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_6G;
    case 11: return ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_12G;
    case 12: return ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_24G;
    default: return std::string();
    }
}
} // namespace

// Each reader gets the same replies and adds its own attributes. Some also read attributes back:
// the OEM id decides a value in ReadEraseAndRebuildSupport, and the name, firmware family and
// firmware version decide one in ReadRequeryCommandSupport, so these must be set by the time those
// readers run.
void ReadFeatureSupport(Schema::ArrayController& controller, const IdentifyReply& identify,
                        const FeaturePages& pages, bool pagesSupported) {
    ReadSplitCacheSupport(controller, identify, pages, pagesSupported);
    ReadSSDCachingInfo(controller, identify, pages, pagesSupported);
    ReadSoftwareRaidFlag(controller, identify, pages, pagesSupported);
    ReadRaidFeatureFlags(controller, identify, pages, pagesSupported);
    ReadNoBatteryWriteCacheSupport(controller, identify, pages, pagesSupported);
    ReadConnectivityFeatures(controller, identify, pages, pagesSupported);
    ReadIoFeatures(controller, identify, pages, pagesSupported);
    ReadPowerModes(controller, identify, pages, pagesSupported);
    ReadSmrSupport(controller, identify, pages, pagesSupported);
    ReadDriveFeatureFlags(controller, identify, pages, pagesSupported);
    ReadEraseAndRebuildSupport(controller, identify, pages, pagesSupported);
    ReadMiscFeatureFlags(controller, identify, pages, pagesSupported);
    ReadRequeryCommandSupport(controller, identify, pages, pagesSupported);
    ReadI2CAndMCTPSupport(controller, identify, pages, pagesSupported);
}

// Works in two steps: it first reduces page 4 or the legacy flags to three local values, then
// publishes them if the controller is in array mode. The erase and sanitize details of sub-page 2
// and the sensor row are published on the way, whatever the mode.
void ReadEraseAndRebuildSupport(Schema::ArrayController& controller,
                                const IdentifyReply& identify, const FeaturePages& pages,
                                bool pagesSupported) {
    bool sanitizeCapability = Interface::SysMod::GetSanitizeSupportCapability() != 0;
    bool corvisk = controller.AttributeEquals(ATTR_NAME_CONTROLLER_OEM_ID,
                                              ATTR_VALUE_CONTROLLER_OEM_ID_CORVISK);
    // Sanitize and the RPI of every RAID level take a second condition, and
    // the legacy logical-drive erase bit is inverted: these stay apart from
    // the rows.
    bool sanitize, driveErase, allRaidRpi;
    if (pagesSupported) {
        FeatureRecord record(pages, 4, 1);
        FeatureRecord erase(pages, 4, 2);
        bool flags1Sanitize = record.Usable() && record.Bit(0, 2);
        // Found is tested rather than Usable, so an empty record still publishes the combined
        // sanitize attribute. Each group of three then needs its own data byte: a length of 1 sets
        // the drive erase attributes and leaves the three SANITIZE_ON ones untouched, not false.
        if (erase.Found()) {
            PublishBoolean(controller, ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED,
                           flags1Sanitize && sanitizeCapability);
            if (erase.Length() != 0) {
                PublishBoolean(controller, ATTR_NAME_DRIVE_ERASE_ON_RAID, erase.Bit(0, 0));
                PublishBoolean(controller, ATTR_NAME_DRIVE_ERASE_ON_HBA, erase.Bit(0, 1));
                PublishBoolean(controller, ATTR_NAME_DRIVE_ERASE_ON_MIXED, erase.Bit(0, 2));
            }
            if (erase.Length() > 1) {
                PublishBoolean(controller, ATTR_NAME_SANITIZE_ON_RAID, erase.Bit(1, 0));
                PublishBoolean(controller, ATTR_NAME_SANITIZE_ON_HBA, erase.Bit(1, 1));
                PublishBoolean(controller, ATTR_NAME_SANITIZE_ON_MIXED, erase.Bit(1, 2));
            }
        }
        sanitize = flags1Sanitize;
        driveErase = record.Bit(0, 4);
        allRaidRpi = record.Bit(0, 1);
    } else {
        // ExtraFlags gives 0 both for an absent field and for one with no bit set. Bits 11 and 18
        // rightly read false either way, but bit 6 means support when clear, so an absent field
        // would turn into a yes without the presence test below.
        std::uint32_t extra = ExtraFlags(identify);
        sanitize = BitOf(extra, 11);
        // An inverted bit counts only where the field is present.
        driveErase = ExtraControllerFlagsPresent(identify) && !BitOf(extra, 6);
        allRaidRpi = BitOf(extra, 18);
    }
    PublishFeatureBits(controller, identify, pages, pagesSupported, SENSOR_FEATURE);
    if (!controller.IsArrayModeActive()) {
        return;
    }
    // Where the sub-page 2 record was found this sets the same value again. Without that record,
    // and on a legacy controller, this is the function's one place that sets it, so outside array
    // mode the attribute is left alone.
    PublishBoolean(controller, ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED, sanitize && sanitizeCapability);
    PublishBoolean(controller, ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED, driveErase);
    PublishFeatureBits(controller, identify, pages, pagesSupported, REBUILD_FEATURES);
    // The flag alone is not enough: with any other OEM id the attribute is still published, as
    // false.
    PublishBoolean(controller, ATTR_NAME_ALL_RAID_RPI_SUPPORTED, allRaidRpi && corvisk);
}

void ReadConnectivityFeatures(Schema::ArrayController& controller, const IdentifyReply& identify,
                              const FeaturePages& pages, bool pagesSupported) {
    PublishFeatureBits(controller, identify, pages, pagesSupported, CONNECTIVITY_FEATURES);
    // The row has no legacy flag, so this is false without feature pages and the page record below
    // is opened only when pages are supported. Neither rate attribute is set when the feature is
    // off.
    if (FeatureBitValue(RATE_LIMIT_FEATURE, identify, pages, pagesSupported)) {
        // The rate bytes count only where the record covers them.
        FeatureRecord record(pages, 5, 1);
        Platform::BYTE rateDefault = 0;
        Platform::BYTE rateBitmap = 0;
        // DataByte leaves its output alone when the length falls short, so the zeros above stand.
        // With a length of 3 the default is read from byte 2 and the bitmap stays 0.
        record.DataByte(2, rateDefault);
        record.DataByte(3, rateBitmap);
        // An unlisted code is published as an empty text, since this helper does not skip empty
        // values.
        PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT,
                             RateDefaultText(rateDefault));
        controller.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_BITMAP,
            Core::AttributeValue(static_cast<unsigned int>(rateBitmap))));
    }
}

// Outside array mode neither attribute is touched. In the bypass expression && binds tighter than
// ?:, so the path capability is asked for only on a legacy controller; with feature pages, bit 1
// of byte 0 decides alone.
void ReadIoFeatures(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const FeaturePages& pages, bool pagesSupported) {
    if (!controller.IsArrayModeActive()) {
        return;
    }
    // The legacy bypass bit counts only with the path capability.
    bool bypass = pagesSupported ? FeatureRecord(pages, 8, 1).Bit(0, 1)
                                 : BitOf(EvenMoreFlags(identify), 17) &&
                                       Interface::SysMod::GetTesselPathSupportCapability() != 0;
    PublishFeatureBits(controller, identify, pages, pagesSupported, SCHEDULER_FEATURE);
    PublishBoolean(controller, ATTR_NAME_IO_BYPASS_SUPPORTED, bypass);
}

// The one row has no legacy flag, so a controller without feature pages gets an explicit false
// rather than no attribute.
void ReadSmrSupport(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const FeaturePages& pages, bool pagesSupported) {
    PublishFeatureBits(controller, identify, pages, pagesSupported, SMR_FEATURE);
}

// Three conditions apply here: signed firmware needs feature pages, the inconsistency row needs
// array mode, and the remaining rows are published for every controller.
void ReadMiscFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& pages, bool pagesSupported) {
    // Only a controller with feature pages says it needs signed firmware; a
    // legacy one says nothing of it.
    if (pagesSupported) {
        PublishBoolean(controller, ATTR_NAME_SIGNED_FIRMWARE_REQUIRED,
                       FeatureRecord(pages, 0x0C, 1).Bit(1, 5));
    }
    if (controller.IsArrayModeActive()) {
        PublishFeatureBits(controller, identify, pages, pagesSupported, INCONSISTENCY_FEATURE);
    }
    PublishFeatureBits(controller, identify, pages, pagesSupported, MISC_FEATURES);
}

// The identify reply is unnamed because it is not used: without feature pages the answer comes
// from attributes already set on the controller. Whichever way it is reached, one value is
// published at the end.
void ReadRequeryCommandSupport(Schema::ArrayController& controller, const IdentifyReply&,
                               const FeaturePages& pages, bool pagesSupported) {
    bool supported = false;
    if (pagesSupported) {
        FeatureRecord record(pages, 0x0E, 2);
        supported = record.Length() > 1 && record.Bit(1, 0);
    } else {
        // A match anywhere in the name is enough and settles the answer before family and version
        // are looked at. If neither name matches and either of those attributes is missing, the
        // answer stays false.
        std::string name = controller.GetAttributeText(ATTR_NAME_CONTROLLER_NAME);
        if (name.find("ATTR_VALUE_CONTROLLER_NAME_BRAKK_") != std::string::npos ||
            name.find(ATTR_VALUE_CONTROLLER_NAME_DRENSOL) != std::string::npos) {
            supported = true;
        } else if (controller.HasAttribute(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY) &&
                   controller.HasAttribute(ATTR_NAME_FIRMWARE_VERSION)) {
            std::string family = controller.GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
            // The version is parsed only once the family matches. The limit is inclusive: "4.50"
            // parses to 4.5 and passes, "4.10" parses to 4.1 and fails, and a text with no leading
            // number gives 0 and fails.
            supported = family.find(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT) != std::string::npos &&
                        ParseSingleVersion(controller.GetAttributeText(ATTR_NAME_FIRMWARE_VERSION)) >= 4.5f;
        }
    }
    PublishBoolean(controller, ATTR_NAME_REQUERY_COMMAND_SUPPORTED, supported);
}

} // namespace ControllerInfo
} // namespace Operations
