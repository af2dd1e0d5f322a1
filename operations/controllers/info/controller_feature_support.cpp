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

void ReadEraseAndRebuildSupport(Schema::ArrayController& controller,
                                const IdentifyReply& identify, const FeaturePages& pages,
                                bool pagesSupported) {
    bool sanitizeCapability = Interface::SysMod::GetSanitizeSupportCapability() != 0;
    bool corvisk = controller.AttributeEquals(ATTR_NAME_CONTROLLER_OEM_ID,
                                              ATTR_VALUE_CONTROLLER_OEM_ID_CORVISK);
    bool sensor, sanitize, driveErase, modifyRebuild, rollback, rapidParity, enhancedRpi,
        rapidRebuild, allRaidRpi;
    if (pagesSupported) {
        FeatureRecord record(pages, 4, 1);
        FeatureRecord erase(pages, 4, 2);
        bool flags1Sanitize = record.Usable() && record.Bit(0, 2);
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
        sensor = record.Bit(1, 1);
        sanitize = flags1Sanitize;
        driveErase = record.Bit(0, 4);
        modifyRebuild = record.Bit(0, 3);
        rollback = record.Bit(0, 6);
        rapidParity = record.Bit(0, 1);
        enhancedRpi = record.Bit(0, 1);
        rapidRebuild = record.Bit(0, 5);
        allRaidRpi = record.Bit(0, 1);
    } else {
        std::uint32_t extra = ExtraFlags(identify);
        std::uint32_t evenMore = EvenMoreFlags(identify);
        bool extraPresent = ExtraControllerFlagsPresent(identify);
        sensor = BitOf(extra, 17);
        sanitize = BitOf(extra, 11);
        // An inverted bit counts only where the field is present.
        driveErase = extraPresent && !BitOf(extra, 6);
        modifyRebuild = BitOf(extra, 10);
        rollback = BitOf(evenMore, 22);
        rapidParity = BitOf(evenMore, 16);
        enhancedRpi = BitOf(evenMore, 23);
        rapidRebuild = BitOf(evenMore, 29);
        allRaidRpi = BitOf(extra, 18);
    }
    PublishBoolean(controller, ATTR_NAME_BMIC_SENSOR_SUPPORTED, sensor);
    if (!controller.IsArrayModeActive()) {
        return;
    }
    PublishBoolean(controller, ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED, sanitize && sanitizeCapability);
    PublishBoolean(controller, ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED, driveErase);
    PublishBoolean(controller, ATTR_NAME_MODIFY_REBUILD_MODE_SUPPORTED, modifyRebuild);
    PublishBoolean(controller, ATTR_NAME_IS_ROLLBACK_SUPPORTED, rollback);
    PublishBoolean(controller, ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED, rapidParity);
    PublishBoolean(controller, ATTR_NAME_ENHANCED_RPI_SUPPORTED, enhancedRpi);
    PublishBoolean(controller, ATTR_NAME_RAPID_REBUILD_SUPPORTED, rapidRebuild);
    PublishBoolean(controller, ATTR_NAME_ALL_RAID_RPI_SUPPORTED, allRaidRpi && corvisk);
}

void ReadConnectivityFeatures(Schema::ArrayController& controller, const IdentifyReply& identify,
                              const FeaturePages& pages, bool pagesSupported) {
    bool dualSupported, dualEnabled, multiPath, zoning, longConnector, rightPhys, longBox,
        rateLimit;
    Platform::BYTE rateDefault = 0;
    Platform::BYTE rateBitmap = 0;
    if (pagesSupported) {
        FeatureRecord record(pages, 5, 1);
        dualSupported = dualEnabled = multiPath = record.Bit(0, 0);
        zoning = record.Bit(0, 1);
        longConnector = record.Bit(0, 3);
        rightPhys = record.Bit(0, 4);
        longBox = record.Bit(1, 0);
        rateLimit = record.Bit(1, 1);
        // The rate bytes count only where the record covers them.
        record.DataByte(2, rateDefault);
        record.DataByte(3, rateBitmap);
    } else {
        Platform::BYTE features1 = IdentifyByte(identify, I::pbFeaturesSupported.offset + 1);
        std::uint32_t yetMore = FieldOf(identify, I::dwYetMoreControllerFlags);
        std::uint32_t extra = ExtraFlags(identify);
        dualSupported = BitOf(features1, 6);
        dualEnabled = BitOf(features1, 7);
        multiPath = BitOf(yetMore, 17);
        zoning = BitOf(yetMore, 19);
        longConnector = BitOf(extra, 15);
        rightPhys = BitOf(extra, 4);
        longBox = BitOf(extra, 25);
        rateLimit = false;
    }
    PublishBoolean(controller, ATTR_NAME_DUAL_DOMAIN_SUPPORTED, dualSupported);
    PublishBoolean(controller, ATTR_NAME_DUAL_DOMAIN_ENABLED, dualEnabled);
    PublishBoolean(controller, ATTR_NAME_MULTI_PATH_SUPPORTED, multiPath);
    PublishBoolean(controller, ATTR_NAME_ZONING_ENABLED, zoning);
    PublishBoolean(controller, ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED, longConnector);
    PublishBoolean(controller, ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED, rightPhys);
    PublishBoolean(controller, ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED, longBox);
    PublishBoolean(controller, ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED, rateLimit);
    if (rateLimit) {
        PublishTextAttribute(controller, ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT,
                             RateDefaultText(rateDefault));
        controller.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_BITMAP,
            Core::AttributeValue(static_cast<unsigned int>(rateBitmap))));
    }
}

void ReadIoFeatures(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const FeaturePages& pages, bool pagesSupported) {
    if (!controller.IsArrayModeActive()) {
        return;
    }
    bool scheduler, bypass;
    if (pagesSupported) {
        FeatureRecord record(pages, 8, 1);
        scheduler = record.Bit(0, 0);
        bypass = record.Bit(0, 1);
    } else {
        std::uint32_t evenMore = EvenMoreFlags(identify);
        scheduler = BitOf(evenMore, 30);
        bypass = BitOf(evenMore, 17) && Interface::SysMod::GetTesselPathSupportCapability() != 0;
    }
    PublishBoolean(controller, ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED, scheduler);
    PublishBoolean(controller, ATTR_NAME_IO_BYPASS_SUPPORTED, bypass);
}

void ReadSmrSupport(Schema::ArrayController& controller, const IdentifyReply&,
                    const FeaturePages& pages, bool pagesSupported) {
    bool supported = pagesSupported && FeatureRecord(pages, 0x0B, 1).Bit(0, 0);
    PublishBoolean(controller, ATTR_NAME_SMR_VIRTUALIZATION_SUPPORTED, supported);
}

void ReadMiscFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& pages, bool pagesSupported) {
    bool inconsistency, diagnostic, dcache, icache, clearNvram, familyId, missingDrives;
    if (pagesSupported) {
        FeatureRecord record(pages, 0x0C, 1);
        PublishBoolean(controller, ATTR_NAME_SIGNED_FIRMWARE_REQUIRED, record.Bit(1, 5));
        inconsistency = record.Bit(0, 4);
        diagnostic = record.Bit(0, 0);
        dcache = record.Bit(1, 6);
        icache = record.Bit(1, 7);
        clearNvram = record.Bit(3, 0);
        familyId = record.Bit(3, 1);
        missingDrives = record.Bit(3, 2);
    } else {
        std::uint32_t extra = ExtraFlags(identify);
        inconsistency = BitOf(EvenMoreFlags(identify), 4);
        diagnostic = BitOf(FieldOf(identify, I::bControllerFlags), 1);
        dcache = BitOf(extra, 20);
        icache = BitOf(extra, 21);
        clearNvram = familyId = missingDrives = false;
    }
    if (controller.IsArrayModeActive()) {
        PublishBoolean(controller, ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL,
                       inconsistency);
    }
    PublishBoolean(controller, ATTR_NAME_DIAGNOSTIC_MODE_ENABLED, diagnostic);
    PublishBoolean(controller, ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED, dcache);
    PublishBoolean(controller, ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED, icache);
    PublishBoolean(controller, ATTR_NAME_CLEAR_NVRAM_SUPPORTED, clearNvram);
    PublishBoolean(controller, ATTR_NAME_FAMILY_ID_SUPPORTED, familyId);
    PublishBoolean(controller, ATTR_NAME_MISSING_DRIVE_COUNT_SUPPORTED, missingDrives);
}

void ReadRequeryCommandSupport(Schema::ArrayController& controller, const IdentifyReply&,
                               const FeaturePages& pages, bool pagesSupported) {
    bool supported = false;
    if (pagesSupported) {
        FeatureRecord record(pages, 0x0E, 2);
        supported = record.Length() > 1 && record.Bit(1, 0);
    } else {
        std::string name = controller.GetAttributeText(ATTR_NAME_CONTROLLER_NAME);
        if (name.find("ATTR_VALUE_CONTROLLER_NAME_BRAKK_") != std::string::npos ||
            name.find(ATTR_VALUE_CONTROLLER_NAME_DRENSOL) != std::string::npos) {
            supported = true;
        } else if (controller.HasAttribute(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY) &&
                   controller.HasAttribute(ATTR_NAME_FIRMWARE_VERSION)) {
            std::string family = controller.GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
            supported = family.find(ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT) != std::string::npos &&
                        ParseSingleVersion(controller.GetAttributeText(ATTR_NAME_FIRMWARE_VERSION)) >= 4.5f;
        }
    }
    PublishBoolean(controller, ATTR_NAME_REQUERY_COMMAND_SUPPORTED, supported);
}

} // namespace ControllerInfo
} // namespace Operations
