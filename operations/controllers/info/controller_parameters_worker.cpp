// The controller parameter block: port modes and the controller mode they
// give, POST prompt time-out, drive write cache, boot volumes, priorities and
// the policy switches whose support other workers publish first.
#include "operations/controllers/info/controller_info_workers.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "operations/controllers/info/worker_fields.h"
#include "operations/controllers/info/worker_support.h"
#include "schema/array_controller.h"
#include "schema/controller_value_texts.h"

#include <cstddef>

namespace Operations {
namespace ControllerInfo {

namespace {

namespace P = Dictionary::Fields::CONTROLLER_PARAMETERS;
namespace S = Dictionary::Fields::SUBSYSTEM_PARAMETERS;

// The port lists are read by byte offset: the mode of record i lies at list offset + i * 32 + 9,
// so record 2 has its mode at byte 73 of its list.
constexpr std::size_t kPortRecordSize = 32;
constexpr std::size_t kPortRecordsPerList = 8;
constexpr std::size_t kConnectionModeOffset = 9;
// Serves twice: as the start value of first, meaning that no mode has been seen yet, and as a
// port's own value, which takes no part in the comparison.
constexpr Platform::BYTE kNoPortMode = 0xFF;
constexpr Platform::BYTE kRaidPage = 2;
constexpr Platform::BYTE kRaidSubPage = 1;
// bFlags bit 3 and bFlagsForSpares (data byte 2) bit 2 of the RAID page.
const FeatureBit RAID1_WRITE_BUFFERING = {ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING,
                                          kRaidPage, kRaidSubPage, 0, 3, LegacyFlags::EvenMore, 5};
const FeatureBit PREDICTIVE_SPARE_REBUILD = {ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED,
                                             kRaidPage, kRaidSubPage, 2, 2, LegacyFlags::EvenMore, 15};

// The connector walk over the internal, then the external records. A list
// holds eight records whatever count the controller reports, so at most
// eight of each are examined.
class PortModeWalk {
public:
    explicit PortModeWalk(const SubsystemReply& subsystem_) : subsystem(subsystem_) {}

    // Both lists feed the same members, so external ports are compared with the first internal
    // mode. A mismatch among the internal ports also keeps the external list from being read. The
    // counters are not reset, so walk an object once.
    void Walk() {
        WalkList(S::additionalInternalPortInfo.offset,
                 FieldOf(subsystem, S::bInternalPortCount));
        WalkList(S::additionalExternalPortInfo.offset,
                 FieldOf(subsystem, S::bExternalPortCount));
    }

    // Stays true when no port was examined or when the ports report only 0xFF.
    bool AllMatch() const { return match; }

    // Names a single mode only if it is the sole kind counted. Two kinds, a port of mode 2, or no
    // counted port at all give the mixed text.
    std::string ControllerMode() const {
        bool raid = counts[0] != 0, hba = counts[1] != 0, mixed = counts[2] != 0;
        if (raid && !hba && !mixed) {
            return ATTR_VALUE_CONTROLLER_MODE_TESSELARRAY;
        }
        if (hba && !raid && !mixed) {
            return ATTR_VALUE_CONTROLLER_MODE_HBA;
        }
        return ATTR_VALUE_CONTROLLER_MODE_MIXED;
    }

private:
    // Caps the count at the list's capacity, so a reported 12 reads 8 records and does not run
    // into the bytes after the list.
    void WalkList(std::size_t listOffset, Platform::BYTE count) {
        std::size_t records = count < kPortRecordsPerList ? count : kPortRecordsPerList;
        for (std::size_t i = 0; i < records && match; ++i) {
            Take(ModeAt(listOffset + i * kPortRecordSize + kConnectionModeOffset));
        }
    }

    // An offset beyond the received bytes reads as 0, which Take then counts as mode 0.
    Platform::BYTE ModeAt(std::size_t offset) const {
        return offset < subsystem.ByteSize() ? subsystem.Bytes()[offset] : 0;
    }

    // The first real mode becomes the yardstick for the rest. The sequence 0xFF, 1, 0xFF, 1
    // matches and leaves counts[1] at 2; the sequence 0, 1 clears match.
    void Take(Platform::BYTE mode) {
        if (first == kNoPortMode) {
            first = mode;
        } else if (mode != kNoPortMode && mode != first) {
            match = false;
        }
        // The bound keeps 0xFF and other large codes from indexing past the three counters. The
        // port that breaks the match is counted too, so for 0 followed by 1 ControllerMode sees
        // both kinds and answers mixed, although the walk stops there.
        if (mode < 3) {
            ++counts[mode];
        }
    }

    // Held by reference, so the reply must outlive the walk.
    const SubsystemReply& subsystem;
    bool match = true;
    Platform::BYTE first = kNoPortMode;
    unsigned counts[3] = {0, 0, 0};
};

// A code that is not listed gives an empty string, which is why the caller passes the result to
// PublishIfNotEmpty and not to SetValue.
std::string QueueDepthText(Platform::WORD code) {
    switch (code) {
    case 2:
        return ATTR_VALUE_QUEUE_DEPTH_2;
    case 4:
        return ATTR_VALUE_QUEUE_DEPTH_4;
    case 8:
        return ATTR_VALUE_QUEUE_DEPTH_8;
    case 16:
        return ATTR_VALUE_QUEUE_DEPTH_16;
    case 32:
        return ATTR_VALUE_QUEUE_DEPTH_32;
    case 0xFFFF:
        return ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC;
    default:
        return std::string();
    }
}

// Unlike the queue depth, an unlisted code, 0 included, still gives a text: the default setting.
std::string LatencySettingText(Platform::WORD code) {
    switch (code) {
    case 1:
        return ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_LOW_250;
    case 2:
        return ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_MIDDLE_100;
    case 3:
        return ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_MIDDLE_50;
    case 4:
        return ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_AGGRESSIVE_30;
    case 5:
        return ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_AGGRESSIVE_10;
    default:
        return ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_DEFAULT;
    }
}

// Reads 16 bytes through the bounds-aware helper, so a reply too short for the field gives the hex
// text of zeros and not an empty value.
std::string BootLunText(const ParametersReply& parameters, std::size_t offset) {
    Platform::BYTE lun[16] = {}; // zeros when the reply does not cover it
    Dictionary::ReadReceivedBytes(parameters.Bytes(), static_cast<std::size_t>(parameters.ByteSize()),
                                  offset, sizeof(lun), lun);
    return Common::BytesToHexString(lun, sizeof(lun));
}

// RAID 1 write buffering and predictive spare rebuild, with the settings.
void ReadWriteBufferingAndSpareRebuild(Schema::ArrayController& controller,
                                       const IdentifyReply& identify,
                                       const ParametersReply& parameters,
                                       const FeaturePages& pages, bool pagesSupported) {
    using namespace Workers;
    const bool evenMorePresent = EvenMoreControllerFlagsPresent(identify);
    const Platform::DWORD evenMore = EvenMoreFlags(identify);
    // Each setting shows only where its feature is supported.
    const bool writeBuffering = FeatureBitValue(RAID1_WRITE_BUFFERING, identify, pages, pagesSupported);
    const bool predictiveSpare =
        FeatureBitValue(PREDICTIVE_SPARE_REBUILD, identify, pages, pagesSupported);
    // The flag bit counts only when the identify reply has the field at all.
    bool configuring = evenMorePresent && (evenMore & (1u << 6)) != 0;

    Platform::BYTE configFlags = FieldOf(parameters, P::bControllerConfigurationFlags);
    Platform::BYTE driveFlags = FieldOf(parameters, P::bDriveConfigurationFlags);
    PublishBoolean(controller, RAID1_WRITE_BUFFERING.attribute, writeBuffering);
    PublishBoolean(controller, ATTR_NAME_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING,
                 configuring);
    // The caller removed this attribute beforehand, so on a controller without the feature it
    // stays absent and does not read as false.
    if (writeBuffering) {
        PublishBoolean(controller, ATTR_NAME_RAID1_WRITE_BUFFERING, (configFlags & 0x40) != 0);
    }
    PublishBoolean(controller, PREDICTIVE_SPARE_REBUILD.attribute, predictiveSpare);
    // Depends on neither feature and is published in each case. It shares its byte with the spare
    // rebuild setting: drive flags of 0xC0 turn both on, 0x40 only this one.
    PublishEnabled(controller, ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS,
                       (driveFlags & 0x40) != 0);
    if (predictiveSpare) {
        PublishEnabled(controller, ATTR_NAME_PREDICTIVE_SPARE_REBUILD, (driveFlags & 0x80) != 0);
    }
}

} // namespace

// Works in two parts around the array-mode test: port modes, prompt time-out, write cache and boot
// volumes come first for controllers in either state, the policy settings follow only in array
// mode. Many steps test support attributes already on the controller, so the steps that publish
// those must have run before.
void ReadControllerParameters(Schema::ArrayController& controller, const IdentifyReply& identify,
                              const ParametersReply& parameters, const SubsystemReply& subsystem,
                              const std::string& /*text*/, const FeaturePages& pages,
                              bool pagesSupported) {
    using namespace Workers;
    // A count of 0 overrides several stored bits below: write cache off, elevator sort on, queue
    // depth automatic, and both VOD policies off.
    const Platform::WORD logicalDrives = ConfiguredLogicalDriveCount(identify);
    // Either expansion memory or the powerless transformation flag is enough. The result gates the
    // expand priority and, at the end, the rebuild mode.
    const bool expansion = controller.GetExpansionMemorySize() != 0 ||
                           controller.GetPowerlessTransformationFlag() == 1;
    const Platform::BYTE configFlags = FieldOf(parameters, P::bControllerConfigurationFlags);

    // ReadControllerModes publishes this support flag together with a blanket mixed text. The port
    // walk replaces that text with the mode the ports really show, so it has to run afterwards.
    if (controller.IsAttributeTrue(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED)) {
        PortModeWalk walk(subsystem);
        walk.Walk();
        PublishBoolean(controller, ATTR_NAME_ALL_PORTS_MATCH, walk.AllMatch());
        SetValue(controller, ATTR_NAME_CONTROLLER_MODE, walk.ControllerMode());
    }

    SetValue(controller, ATTR_NAME_POST_PROMPT_TIMEOUT,
             Common::FormatByteDecimal(FieldOf(parameters, P::bPOSTPromptTimeout)));

    // When bit 14 is set, the write cache attribute is not published at all, which differs from
    // publishing it as disabled.
    if ((FieldOf(identify, Dictionary::Fields::IDENTIFY_CONTROLLER::dwYetMoreControllerFlags) &
         (1u << 14)) == 0) {
        bool writeCache =
            logicalDrives != 0 && (FieldOf(parameters, P::bDriveConfigurationFlags) & 0x01) != 0;
        PublishEnabled(controller, ATTR_NAME_DRIVE_WRITE_CACHE, writeCache);
    }

    if (controller.AttributeEquals(ATTR_NAME_BOOT_VOLUME_SUPPORTED,
                                   ATTR_VALUE_BOOT_VOLUME_SUPPORTED_TRUE)) {
        SetValue(controller, ATTR_NAME_BOOT_VOLUME_PRIMARY,
                 BootLunText(parameters, P::sPrimaryBootLUN.offset));
        SetValue(controller, ATTR_NAME_BOOT_VOLUME_SECONDARY,
                 BootLunText(parameters, P::sSecondaryBootLUN.offset));
    }

    // These removals stand before the array-mode test so that a controller that has left array
    // mode does not keep values from an earlier read.
    controller.RemoveAttribute(ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION);
    controller.RemoveAttribute(ATTR_NAME_RAID1_WRITE_BUFFERING);
    controller.RemoveAttribute(ATTR_NAME_FIRMWARE_REQUEST_COALESCING);

    if (!controller.IsArrayModeActive()) {
        return;
    }

    if (expansion) {
        SetValue(controller, ATTR_NAME_EXPAND_PRIORITY,
                 ExpandPriorityText(logicalDrives, FieldOf(parameters, P::bExpandPriority)));
    }
    bool rapid = controller.AttributeEquals(ATTR_NAME_RAPID_REBUILD_SUPPORTED,
                                            ATTR_VALUE_RAPID_REBUILD_SUPPORTED_TRUE);
    SetValue(controller, ATTR_NAME_REBUILD_PRIORITY,
             RebuildPriorityText(rapid, logicalDrives, FieldOf(parameters, P::bRebuildPriority)));
    // The stored state is inverted: a nonzero byte means that sorting is off.
    bool elevatorOff = logicalDrives != 0 && FieldOf(parameters, P::bElevatorState) != 0;
    SetValue(controller, ATTR_NAME_ELEVATOR_SORT,
             elevatorOff ? ATTR_VALUE_ELEVATOR_SORT_DISABLED : ATTR_VALUE_ELEVATOR_SORT_ENABLED);

    if (controller.AttributeEquals(ATTR_NAME_VOD_SUPPORTED, ATTR_VALUE_VOD_SUPPORTED_TRUE)) {
        PublishIfNotEmpty(controller, ATTR_NAME_QUEUE_DEPTH,
                           logicalDrives == 0
                               ? std::string(ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC)
                               : QueueDepthText(FieldOf(parameters, P::wQueueDepth)));
        PublishEnabled(controller, ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION,
                           logicalDrives != 0 && (configFlags & 0x08) != 0);
        PublishEnabled(controller, ATTR_NAME_INCONSISTENCY_REPAIR_POLICY,
                           logicalDrives != 0 && (configFlags & 0x04) != 0);
    }

    if (controller.IsAttributeTrue(
            ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL)) {
        PublishBoolean(controller, ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION,
                     (configFlags & 0x10) != 0);
    }
    // Bit 7 is a disable bit, while bit 4 above is an enable bit. Flags of 0x90 therefore give
    // notification true and coalescing false.
    PublishBoolean(controller, ATTR_NAME_FIRMWARE_REQUEST_COALESCING, (configFlags & 0x80) == 0);

    ReadWriteBufferingAndSpareRebuild(controller, identify, parameters, pages, pagesSupported);

    if (controller.IsAttributeTrue(ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED)) {
        PublishBoolean(controller, ATTR_NAME_RIGHT_PHYS_ENABLED,
                     (FieldOf(parameters, P::dwMoreNVRAMFlags) & (1u << 5)) != 0);
    }
    if (controller.IsAttributeTrue(ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED)) {
        SetValue(controller, ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SETTING,
                 LatencySettingText(FieldOf(parameters, P::wElevatorLatencySetting)));
    }
    if (controller.IsAttributeTrue(ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED)) {
        SetValue(controller, ATTR_NAME_DCACHE_ERROR_HANDLING_VALUE,
                 Core::AttributeValue(FieldOf(parameters, P::bDcacheErrorHandling)));
    }
    if (controller.IsAttributeTrue(ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED)) {
        SetValue(controller, ATTR_NAME_ICACHE_ERROR_HANDLING_VALUE,
                 Core::AttributeValue(FieldOf(parameters, P::bIcacheErrorHandling)));
    }
    // The manual bit counts only when the block reports a length above 196. At 196 or less the
    // mode is automatic, whatever that flag field holds.
    if (expansion) {
        bool manual = FieldOf(parameters, P::dwTotalStructureLength) > 196 &&
                      (FieldOf(parameters, P::dwMoreConfigFlags) & 0x04) != 0;
        SetValue(controller, ATTR_NAME_CURRENT_REBUILD_MODE,
                 manual ? ATTR_VALUE_CURRENT_REBUILD_MODE_MANUAL
                        : ATTR_VALUE_CURRENT_REBUILD_MODE_AUTOMATIC);
    }
}

} // namespace ControllerInfo
} // namespace Operations
