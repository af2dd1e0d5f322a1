// Status, encryption, progress and spare attributes of the logical-drive
// read, from the status reply (0x12), and the rebuild marks of physical
// drives.
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/drive_array_views.h"
#include "bmic/drive_map.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "operations/arrays/logical_drive_info/reply_fields.h"
#include "operations/arrays/progress_percent.h"
#include "operations/arrays/read_logical_drive_info.h"
#include "schema/logical/logical_devices.h"
#include "schema/logical/logical_drive_texts.h"
#include "sysmod/identification/capability_flags.h"

#include <cstring>

namespace {

using namespace Operations::LogicalDriveInfo;
typedef Common::pair<std::string, Core::AttributeValue> Criterion;

// The caller passes three bits, so codes 0 and 5 to 7 can arrive as well; they fall to the default
// and read as NO_OP.
const char* VolatileStatusText(unsigned code) {
    switch (code) {
    case 1: return ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_BACKUP_IN_PROGRESS;
    case 2: return ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_BACKUP_AND_SET_IN_PROGRESS;
    case 3: return ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_RESTORE_IN_PROGRESS;
    case 4: return ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_DELETE_IN_PROGRESS;
    default: return ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_NO_OP;
    }
}

// Looks the switch up by name, so its position in the capability table does not matter; a table
// without that name counts as off.
bool ExperimentalOn() {
    const Interface::SysMod::CapabilityMaskSwitch* switches =
        Interface::SysMod::CapabilityMaskSwitches();
    for (std::size_t i = 0; i < Interface::SysMod::CAPABILITY_MASK_SWITCH_COUNT; ++i) {
        if (std::strcmp(switches[i].name, ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL) == 0) {
            return Interface::SysMod::IsCapabilityMaskSwitchOn(switches[i]);
        }
    }
    return false;
}

// The physical drive of that number below the controller; empty when none.
Common::shared_ptr<Core::Device> PhysicalDrive(const Common::shared_ptr<Core::Device>& controller,
                                               std::uint64_t number) {
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Criterion(ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_PHYSICAL_DRIVE)));
    finder.AddAttribute(Criterion(ATTR_NAME_DEVICE_NUMBER,
                                  Core::AttributeValue(Common::FormatUnsignedDecimal(number))));
    return finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
}

// The percentage of done blocks, as "%f" text; nothing for a total of 0 (the
// division has no finite result).
std::uint64_t Parsed(const Core::Device& drive, const char* name) {
    // The totals come from attributes already on the drive, not from the reply, so whatever
    // publishes them has to run first. With a total of 0, ProgressPercent gives no percentage.
    std::int64_t value = 0;
    Common::ParseDecimalInt64(drive.GetAttributeText(name), value);
    return static_cast<std::uint64_t>(value);
}

} // namespace

namespace Operations {

// Works from one status reply plus attributes set earlier on the drive and its controller. The
// status text is decided once and then selects which progress attributes are written; step 7 may
// replace the published status, but not the text the progress branches have used.
void ReadLogicalDriveInfo::PublishStatusAttributes(Schema::LogicalDrive& drive,
                                                   const StatusReply& status) {
    Common::shared_ptr<Core::Device> parent = drive.GetParent();
    Common::shared_ptr<Core::Device> controller =
        FindOwningArrayController(parent ? parent : drive.GetSharedThis());

    // 1. Status.
    std::string statusText = LogicalDriveStatusText(status);
    Set(drive, ATTR_NAME_STATUS, Core::AttributeValue(statusText));

    // 2. Encryption: never removed, so the flags keep their values while they
    // are not read.
    if (Equals(controller, ATTR_NAME_ENCRYPTION_ENABLED, ATTR_VALUE_ENCRYPTION_ENABLED_TRUE)) {
        unsigned flags = static_cast<unsigned>(VASK_REPLY(status, LOGICAL_DRIVE_STATUS, bEncryptionFlags));
        Set(drive, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION,
            Core::AttributeValue((flags & 0x01) != 0 ? ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON
                                                     : ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF));
        // The cache bit (0x04) is taken from the configuration, which needs a command of its own.
        // Its outcome goes to a local result, so a failure does not reach the caller; the drive
        // then counts as no cache drive and the detailed flags are still written.
        Core::OperationReturn discarded(ATTR_VALUE_STATUS_SUCCESS);
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(drive.GetDriveNumber());
        ExecuteAndRecordCommand(config, drive, discarded); // a failure reads as zeros
        bool cacheDrive =
            (VASK_REPLY(config.GetBuffer(), LOGICAL_DRIVE_CONFIG, bLogicalDriveProperty) & 0x04) != 0;
        if ((flags & 0x01) != 0 && !cacheDrive) {
            SetFlag(drive, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT, (flags & 0x02) != 0);
            SetFlag(drive, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT, (flags & 0x04) != 0);
            SetFlag(drive, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING, (flags & 0x08) != 0);
            SetFlag(drive, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING, (flags & 0x10) != 0);
            SetFlag(drive, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING, (flags & 0x20) != 0);
            // The reply states its own structure length, and the additional flags are used only
            // from 1052 on. A shorter structure leaves the key attributes untouched instead of
            // writing FALSE from a field that reads 0.
            if (VASK_REPLY(status, LOGICAL_DRIVE_STATUS, dwFixedStructureLength) >= 1052) {
                unsigned more = static_cast<unsigned>(
                    VASK_REPLY(status, LOGICAL_DRIVE_STATUS, bAdditionalEncryptionFlags));
                SetFlag(drive, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE, (more & 0x01) != 0);
                SetFlag(drive, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP,
                        (more & 0x02) != 0);
                // Bits 2 to 4 hold the code: more = 0x0D shifted right by two is 3, which gives
                // RESTORE_IN_PROGRESS, while its bit 0 makes VOLATILE TRUE and its clear bit 1
                // makes BACKUP FALSE.
                Set(drive, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS,
                    Core::AttributeValue(VolatileStatusText((more >> 2) & 0x7)));
            }
        }
    }

    // 3. Multi-domain path.
    if (Equals(controller, ATTR_NAME_MULTI_PATH_SUPPORTED, ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE)) {
        Set(drive, ATTR_NAME_MULTI_DOMAIN_STATUS,
            Core::AttributeValue((VASK_REPLY(status, LOGICAL_DRIVE_STATUS, bRedundantCablingFlags) & 0x02) != 0
                                     ? ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                     : ATTR_VALUE_MULTI_DOMAIN_STATUS_OK));
    }

    // 4 and 5. Progress.
    for (const char* name :
         {ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, ATTR_NAME_BLOCKS_LEFT_TO_EXPAND,
          ATTR_NAME_REBUILD_PERCENT_COMPLETE, ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE,
          ATTR_NAME_EXPAND_PERCENT_COMPLETE, ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED}) {
        // Each status below writes only its own progress attributes, so the set is cleared first;
        // otherwise a rebuild percentage would remain on a drive that has moved on to expanding.
        Remove(drive, name);
    }
    std::uint64_t left = VASK_REPLY(status, LOGICAL_DRIVE_STATUS, dwBlocksLeftToRecover);
    std::uint64_t bigLeft = VASK_REPLY(status, LOGICAL_DRIVE_STATUS, qwBigBlocksLeftToRecover);
    // A 32-bit counter at its maximum gives way to the 64-bit one. If that reads 0, as on a reply
    // too short to hold it, the 32-bit value stays.
    if (left == 0xFFFFFFFFu && bigLeft != 0) {
        left = bigLeft;
    }
    std::uint64_t perDrive = Parsed(drive, ATTR_NAME_BLOCKS_PER_DRIVE);
    std::uint64_t usable = Parsed(drive, ATTR_NAME_USEABLE_BLOCKS);
    Core::AttributeValue leftText(Common::FormatUnsignedDecimal(left));
    double percent = 0;
    if (statusText == ATTR_VALUE_STATUS_RECOVERING) {
        Common::shared_ptr<Core::Device> owner = FindOwningController(drive.GetSharedThis());
        ReplacementDriveMap replacements(drive, status);
        std::uint64_t replacing = replacements.CountSetBits();
        unsigned big = static_cast<unsigned>(VASK_REPLY(status, LOGICAL_DRIVE_STATUS, bBigDriveRebuilding));
        std::uint16_t extended =
            static_cast<std::uint16_t>(VASK_REPLY(status, LOGICAL_DRIVE_STATUS, wExtendedDriveRebuilding));
        // A byte of 255 is not a drive number but refers to the 16-bit field: big 12 gives drive
        // 12, big 255 with extended 300 gives drive 300.
        std::uint16_t rebuilding = big != 255 ? static_cast<std::uint16_t>(big) : extended;
        if (owner) {
            // With both fields at their maximum no single drive is named, so the per-drive
            // percentages tell which ones are rebuilding: 1 to 99 counts as running, 0 and 100 do
            // not.
            if (big == 255 && extended == 0xFFFF) {
                DriveRebuildPercentView percentages(drive, status);
                for (std::uint64_t i = 0; i < percentages.ElementCount(); ++i) {
                    std::uint32_t value = 0;
                    if (percentages.GetElement(i, value) && value >= 1 && value <= 99) {
                        MarkRebuildingDrives(owner, static_cast<std::uint16_t>(i), replacements);
                    }
                }
            }
            // After the scan above, rebuilding is 0xFFFF, so this call names no drive and only
            // puts OK replacement drives on wait. That still matters when the scan found no
            // running rebuild.
            MarkRebuildingDrives(owner, rebuilding, replacements);
        }
        Set(drive, ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, leftText);
        // A rebuild is measured against the blocks of one drive, an expansion further down against
        // the usable blocks: 1000 per drive with 250 left gives 75 percent.
        if (ProgressPercent(perDrive, left, percent)) {
            Set(drive, ATTR_NAME_REBUILD_PERCENT_COMPLETE,
                Core::AttributeValue(Common::NumberToString(percent)));
            std::uint16_t tolerance = 0;
            Common::ParseDecimalUInt16(drive.GetAttributeText(ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE),
                                       tolerance);
            // Tolerance must not be 0 because it divides, and replacing must not exceed it because
            // the unsigned subtraction would wrap.
            if (tolerance != 0 && replacing <= tolerance) {
                // Each drive stands for an equal share of the tolerance: those not being replaced
                // count in full and the running rebuild adds its part. With tolerance 2, one drive
                // replacing and percent 50, this is 50 + 25 = 75.
                double restored = (100.0 / tolerance) * static_cast<double>(tolerance - replacing) +
                                  percent / tolerance;
                Set(drive, ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE,
                    Core::AttributeValue(Common::NumberToString(restored)));
            }
        }
    } else if (statusText == ATTR_VALUE_STATUS_READY_FOR_RECOVERY) {
        // The percentage is a fixed 0 here and the totals are not consulted, so a drive whose
        // total is 0 still gets one.
        Set(drive, ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, leftText);
        Set(drive, ATTR_NAME_REBUILD_PERCENT_COMPLETE, Core::AttributeValue(Common::NumberToString(0.0)));
    } else if (statusText == ATTR_VALUE_STATUS_EXPANDING ||
               statusText == ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING ||
               statusText == ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION) {
        Set(drive, ATTR_NAME_BLOCKS_LEFT_TO_EXPAND, leftText);
        if (ProgressPercent(usable, left, percent)) {
            Set(drive, ATTR_NAME_EXPAND_PERCENT_COMPLETE,
                Core::AttributeValue(Common::NumberToString(percent)));
        }
    } else if (statusText == ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION) {
        Set(drive, ATTR_NAME_BLOCKS_LEFT_TO_EXPAND, leftText);
        Set(drive, ATTR_NAME_EXPAND_PERCENT_COMPLETE, Core::AttributeValue(Common::NumberToString(0.0)));
    } else if (statusText == ATTR_VALUE_STATUS_RPI_IN_PROGRESS) {
        if (ProgressPercent(perDrive, left, percent)) {
            Set(drive, ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED, Core::AttributeValue(percent));
        }
    }

    // 6. Media exchange and expansion failure.
    Remove(drive, ATTR_NAME_MEDIA_EXCHANGE_READY);
    Remove(drive, ATTR_NAME_EXPAND_FAILURE);
    if (VASK_REPLY(status, LOGICAL_DRIVE_STATUS, bMediaExchanged) != 0) {
        Set(drive, ATTR_NAME_MEDIA_EXCHANGE_READY, Core::AttributeValue(ATTR_VALUE_MEDIA_EXCHANGE_READY_TRUE));
    }
    if (VASK_REPLY(status, LOGICAL_DRIVE_STATUS, bExpandFailure) != 0) {
        Set(drive, ATTR_NAME_EXPAND_FAILURE, Core::AttributeValue(ATTR_VALUE_EXPAND_FAILURE_TRUE));
    }

    // 7. A cache association on a controller without SSD caching.
    if (!Equals(controller, ATTR_NAME_SSD_CACHING_SUPPORTED, ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE) &&
        !drive.AttributeEquals(ATTR_NAME_CACHING_ASSOCIATION, ATTR_VALUE_CACHING_ASSOCIATION_NONE)) {
        // Replaces the status written in step 1. An empty controller also counts as one without
        // SSD caching, because Equals answers false for it.
        Set(drive, ATTR_NAME_STATUS, Core::AttributeValue(ATTR_VALUE_STATUS_UNSUPPORTED_ON_THIS_CONTROLLER));
    }

    // 8. Missing drives.
    if (controller && controller->IsAttributeTrue(ATTR_NAME_MISSING_DRIVE_COUNT_SUPPORTED)) {
        Set(drive, ATTR_NAME_MISSING_DRIVE_COUNT,
            Core::AttributeValue(static_cast<std::uint16_t>(
                VASK_REPLY(status, LOGICAL_DRIVE_STATUS, wMissingDriveCount))));
    }
}

// Marks one drive as rebuilding and the other replacement drives as waiting. One status reply can
// lead to several calls, so a later call must not undo earlier marks: a waiting drive can still
// become rebuilding, but not the reverse.
void ReadLogicalDriveInfo::MarkRebuildingDrives(Common::shared_ptr<Core::Device> controller,
                                                std::uint16_t drive, const DriveMap& replacements) {
    if (!controller) {
        return;
    }
    // 0xFFFF stands for no particular drive. A named drive is marked whatever its current status,
    // which is what lets a waiting one move on to rebuilding.
    if (drive != 0xFFFF) {
        if (Common::shared_ptr<Core::Device> found = PhysicalDrive(controller, drive)) {
            Set(*found, ATTR_NAME_STATUS, Core::AttributeValue(ATTR_VALUE_STATUS_REBUILDING));
        }
    }
    for (std::uint64_t bit = 0; bit < replacements.BitCount(); ++bit) {
        if (!replacements.IsBitSet(bit) || bit == drive) {
            continue;
        }
        Common::shared_ptr<Core::Device> found = PhysicalDrive(controller, bit);
        // Only a drive whose status is OK goes on wait, so a failed or already rebuilding one
        // keeps its status.
        if (found && found->AttributeEquals(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK)) {
            Set(*found, ATTR_NAME_STATUS, Core::AttributeValue(ATTR_VALUE_STATUS_REBUILD_WAIT));
        }
    }
}

// One status byte feeds two independent groups: bits 0 to 5 need the experimental switch, bits 6
// and 7 need predictive spare rebuild enabled on the controller. Nothing is removed here, so a
// group whose condition is off keeps any earlier values.
void ReadLogicalDriveInfo::PublishSpareStatus(Schema::LogicalDrive& drive,
                                              const StatusReply& status) {
    Common::shared_ptr<Core::Device> parent = drive.GetParent();
    Common::shared_ptr<Core::Device> controller =
        FindOwningController(parent ? parent : drive.GetSharedThis());
    unsigned spare = static_cast<unsigned>(VASK_REPLY(status, LOGICAL_DRIVE_STATUS, bSpareStatus));
    if (ExperimentalOn()) {
        // Bits 0 to 5, in this order.
        static const char* const flags[6] = {
            ATTR_NAME_VOLUME_SPARE_STATUS_DESIGNATED, ATTR_NAME_VOLUME_SPARE_STATUS_REBUILDING,
            ATTR_NAME_VOLUME_SPARE_STATUS_SPARE_REBUILT, ATTR_NAME_VOLUME_SPARE_STATUS_ONLINE_SPARE_FAILED,
            ATTR_NAME_VOLUME_SPARE_STATUS_ACTIVATED,
            ATTR_NAME_VOLUME_SPARE_STATUS_AVAILABLE_FOR_ACTIVATION};
        // The table index is the bit number, so the order of the names must not change. spare =
        // 0x05 sets DESIGNATED and SPARE_REBUILT to TRUE and the other four to FALSE.
        for (unsigned bit = 0; bit < 6; ++bit) {
            SetFlag(drive, flags[bit], (spare & (1u << bit)) != 0);
        }
    }
    if (Equals(controller, ATTR_NAME_PREDICTIVE_SPARE_REBUILD, ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED)) {
        SetFlag(drive, ATTR_NAME_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_ACTIVE, (spare & 0x40) != 0);
        SetFlag(drive, ATTR_NAME_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_COMPLETE, (spare & 0x80) != 0);
    }
}

} // namespace Operations
