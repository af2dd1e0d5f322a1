/*
 * Fills a logical drive's attributes from several controller replies and works out its role in a
 * split mirror. The top-down run goes from configuration to status, then to erase progress,
 * surface analysis and boot target, handing each reply to the steps that read it. Later steps also
 * read attributes that earlier ones stored on the drive, so the order matters. The bottom-up run
 * settles the drive's type, for which it also looks at the attributes of the mirror partner.
 */
#include "operations/arrays/read_logical_drive_info.h"

#include "bmic/bmic_command.h"
#include "bmic/drive_array_views.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "core/enumeration/reenumerate_context.h"
#include "operations/arrays/logical_drive_info/reply_fields.h"
#include "operations/arrays/split_mirror_partner.h"
#include "schema/logical/logical_devices.h"
#include "schema/logical/logical_drive_texts.h"
#include "schema/operation_table.h"

namespace {

using namespace Operations::LogicalDriveInfo;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadLogicalDriveInfo;
}

// Bits of bLogicalDriveProperty, tested in PublishLogicalDriveType, where the cache bit wins over
// the backup bit: 0x06 gives a cache drive.
constexpr unsigned kPropertyBackup = 0x02;
constexpr unsigned kPropertyCache = 0x04;

const char* EraseStatusText(unsigned code) {
    switch (code) {
    case 1: return ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE;
    case 3: return ATTR_VALUE_ERASE_STATUS_COMPLETED;
    case 4: return ATTR_VALUE_ERASE_STATUS_FAILED;
    case 5: return ATTR_VALUE_ERASE_STATUS_ABORTED;
    default: return ATTR_VALUE_ERASE_STATUS_ERASING; // 2, and 0, 6, 7
    }
}

// Eight entries match the three-bit mask, so every code has a text; 7 gives the same one as 1.
const char* ErasePatternText(unsigned code) {
    static const char* const patterns[8] = {
        ATTR_VALUE_ERASE_PATTERN_1,           ATTR_VALUE_ERASE_PATTERN_2,
        ATTR_VALUE_ERASE_PATTERN_3,           ATTR_VALUE_ERASE_PATTERN_4,
        ATTR_VALUE_ERASE_RESTRICTED_SANITIZE, ATTR_VALUE_ERASE_UNRESTRICTED_SANITIZE,
        ATTR_VALUE_ERASE_UNMAP,               ATTR_VALUE_ERASE_PATTERN_2};
    return patterns[code & 7];
}

} // namespace

namespace Operations {

ReadLogicalDriveInfo::ReadLogicalDriveInfo() : Core::DeviceOperation(Row().passMask) {}

ReadLogicalDriveInfo::~ReadLogicalDriveInfo() = default;

std::string ReadLogicalDriveInfo::GetName() const {
    return Row().name;
}

int32_t ReadLogicalDriveInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadLogicalDriveInfo::visit(Schema::LogicalDrive& drive) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    Common::shared_ptr<ReenumerateContext> context = GetContext();
    // The type depends on the partner's status and backup timestamp, which the top-down branch
    // rewrites or removes drive by drive, so it is worked out in the other pass. Without a context
    // the full read runs.
    if (context && context->IsBottomUpPhase()) {
        PublishLogicalDriveType(drive);
        PublishBootTarget(drive);
        return result;
    }

    // PublishBootTarget only sets its mark, so the removal here is what clears an old one.
    // Clearing before the first command also keeps stale erase values from outliving a failed
    // read.
    for (const char* name : {ATTR_NAME_STATE, ATTR_NAME_ERASE_STATUS, ATTR_NAME_ERASE_PATTERN,
                             ATTR_NAME_ERASE_PERCENT_COMPLETE, ATTR_NAME_BACKUP_TIMESTAMP,
                             ATTR_NAME_BOOT_TARGET}) {
        Remove(drive, name);
    }
    Platform::WORD number = drive.GetDriveNumber();

    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(number);
    if (!ExecuteAndRecordCommand(config, drive, result) || !result.IsSuccess()) {
        return result;
    }
    PublishConfigurationAttributes(drive, config.GetBuffer());
    PublishGeometryAttributes(drive, config.GetBuffer());
    PublishCacheAttributes(drive, config.GetBuffer());
    PublishFullStripeSize(drive, config.GetBuffer());

    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(number);
    if (!ExecuteAndRecordCommand(status, drive, result) || !result.IsSuccess()) {
        return result;
    }
    PublishStatusAttributes(drive, status.GetBuffer());
    PublishSpareStatus(drive, status.GetBuffer());

    // Relies on PublishStatusAttributes having stored the status from the reply just read.
    if (drive.AttributeEquals(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS)) {
        PublishEraseProgress(drive);
    }

    SenseControllerCommand<SenseSurfaceStatusTrait> surface;
    // The result is not passed in, so a failure here does not turn the visit into a failed one.
    if (SendBmicCommand(surface, drive)) {
        PublishSurfaceAnalysisAttributes(drive, surface.GetBuffer());
    }

    PublishBootTarget(drive);
    return result;
}

void ReadLogicalDriveInfo::PublishEraseProgress(Schema::LogicalDrive& drive) {
    SenseControllerCommand<SenseDriveEraseProgressTrait> erase(0, 0, 0);
    if (!SendBmicCommand(erase, drive)) {
        return;
    }
    LogicalDriveEraseStateView words(drive, erase.GetBuffer());
    std::uint32_t word = 0;
    if (!words.GetElement(drive.GetDriveNumber(), word)) {
        return; // no entry for this drive in the reply
    }
    // Bits 0-2 hold the status, 5-7 the pattern and 8-14 the percentage. A word of 0x3222 gives
    // code 2 (erasing), pattern index 1 and 50 percent.
    unsigned code = word & 0x7;
    Set(drive, ATTR_NAME_ERASE_STATUS, Core::AttributeValue(EraseStatusText(code)));
    // Codes 0, 6 and 7 also show the erasing text but get no pattern or percentage.
    if (code == 1 || code == 2) {
        Set(drive, ATTR_NAME_ERASE_PATTERN, Core::AttributeValue(ErasePatternText((word >> 5) & 0x7)));
        Set(drive, ATTR_NAME_ERASE_PERCENT_COMPLETE,
            Core::AttributeValue(static_cast<std::uint8_t>((word >> 8) & 0x7F)));
    }
}

void ReadLogicalDriveInfo::PublishBootTarget(Schema::LogicalDrive& drive) {
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(drive.GetSharedThis());
    // The primary attribute gates both comparisons below; without it the secondary volume is not
    // looked at.
    if (!Has(controller, ATTR_NAME_BOOT_VOLUME_PRIMARY)) {
        return;
    }
    // A drive without an identifier is no boot target, even when the
    // controller names no secondary volume.
    std::string identifier = drive.GetAttributeText(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER);
    if (identifier.empty()) {
        return;
    }
    if (identifier == Text(controller, ATTR_NAME_BOOT_VOLUME_PRIMARY) ||
        identifier == Text(controller, ATTR_NAME_BOOT_VOLUME_SECONDARY)) {
        Set(drive, ATTR_NAME_BOOT_TARGET, Core::AttributeValue(ATTR_VALUE_BOOT_TARGET_TRUE));
    }
}

void ReadLogicalDriveInfo::PublishLogicalDriveType(Schema::LogicalDrive& drive) {
    Remove(drive, ATTR_NAME_LOGICAL_DRIVE_TYPE);
    const char* type = ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA;

    Core::OperationReturn discarded(ATTR_VALUE_STATUS_SUCCESS);
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(drive.GetDriveNumber());
    ExecuteAndRecordCommand(config, drive, discarded); // a failure reads as zeros
    // With a zeroed reply neither bit is set, so after a failed read the drive can still become a
    // primary, but not a cache drive or a backup.
    unsigned property =
        static_cast<unsigned>(VASK_REPLY(config.GetBuffer(), LOGICAL_DRIVE_CONFIG, bLogicalDriveProperty));

    if ((property & kPropertyCache) != 0) {
        type = ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE;
    } else if (drive.HasAttribute(ATTR_NAME_SIGNATURE) &&
               drive.HasAttribute(ATTR_NAME_SIGNATURE_OTHER)) {
        bool backup = (property & kPropertyBackup) != 0;
        Common::shared_ptr<Core::Device> self = drive.GetSharedThis();
        Common::shared_ptr<Core::Device> partner = FindSplitMirrorPartner(self);
        // A matching signature alone is not enough: IsSplitMirrorPartner has the final say. The
        // null test keeps an empty partner from being dereferenced.
        bool accepted =
            partner && IsSplitMirrorPartner(drive, FindOwningArrayController(self), *partner);
        if (!accepted) {
            // A backup drive that has both signatures but no accepted partner is an orphan;
            // without the backup bit the drive stays plain data.
            if (backup) {
                type = ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
            }
        } else {
            bool hidden = partner->AttributeEquals(ATTR_NAME_IS_VOLUME_HIDDEN,
                                                   ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE);
            bool stamped = partner->HasAttribute(ATTR_NAME_BACKUP_TIMESTAMP);
            if (backup) {
                bool failed = partner->AttributeEquals(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILED);
                // A backup counts as intact only while its partner is visible, unstamped and not
                // failed; a single miss makes it an orphan.
                type = (!hidden && !stamped && !failed)
                           ? ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP
                           : ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
            } else if (hidden && stamped) {
                // A primary is recognised by its partner being both hidden and stamped. With just
                // one of the two the drive stays data.
                type = ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY;
            }
        }
    }
    Set(drive, ATTR_NAME_LOGICAL_DRIVE_TYPE, Core::AttributeValue(type));
}

} // namespace Operations
