/*
 * Turns one logical-drive status reply into progress figures. The filter decides from the drive's
 * attributes whether a run makes sense. visit then clears the old figures, sends the status
 * command, stores the status text on the drive and branches on that stored text. Block totals come
 * from attributes that must already be on the drive, while the blocks left come from the reply.
 */
#include "operations/arrays/read_expand_rebuild_info.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/drive_map.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "dictionary/received_record.h"
#include "operations/arrays/progress_percent.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "schema/logical/logical_devices.h"
#include "schema/logical/logical_drive_texts.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadExpandRebuildInfo;
}

// visit removes and rewrites the blocks-left attributes tested here, so what one run leaves on the
// drive decides whether the filter accepts it next time.
class ReadExpandRebuildInfoFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        // The null test comes first, so an empty device is turned down without being dereferenced.
        const bool applies = device && device->HasAttribute(ATTR_NAME_STATUS) &&
                             device->HasAttribute(ATTR_NAME_BLOCKS_PER_DRIVE) &&
                             device->HasAttribute(ATTR_NAME_USEABLE_BLOCKS) &&
                             (device->HasAttribute(ATTR_NAME_BLOCKS_LEFT_TO_EXPAND) ||
                              device->HasAttribute(ATTR_NAME_BLOCKS_LEFT_TO_REBUILD));
        if (!applies) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        }
        return verdict;
    }
};

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Writes the value on the drive and into the result.
void PublishProgress(Core::Device& drive, Core::OperationReturn& result,
                     const Attribute& attribute) {
    drive.SetAttributeIfNotEmpty(attribute, false);
    result.SetAttributeIfNotEmpty(attribute, false);
}

// The parse outcome is ignored: text that leaves value at 0 yields a total of 0 blocks, for which
// ProgressPercent returns false and no percentage is written.
std::uint64_t ParseBlocks(const Core::Device& drive, const std::string& name) {
    std::int64_t value = 0;
    Common::ParseDecimalInt64(drive.GetAttributeText(name), value);
    return static_cast<std::uint64_t>(value);
}

// (total - left) x 100 / total; false over 0 blocks.
} // namespace

namespace Operations {

ReadExpandRebuildInfo::ReadExpandRebuildInfo() : Core::DeviceOperation(Row().passMask) {}

ReadExpandRebuildInfo::~ReadExpandRebuildInfo() = default;

std::string ReadExpandRebuildInfo::GetName() const {
    return Row().name;
}

int32_t ReadExpandRebuildInfo::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> ReadExpandRebuildInfo::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new ReadExpandRebuildInfoFilter());
}

Core::OperationReturn ReadExpandRebuildInfo::visit(Schema::LogicalDrive& drive) {
    // Removal comes before the command, so after a failed read the drive shows no progress rather
    // than figures from an earlier run.
    for (const char* name : {ATTR_NAME_BLOCKS_LEFT_TO_EXPAND, ATTR_NAME_BLOCKS_LEFT_TO_REBUILD,
                             ATTR_NAME_EXPAND_PERCENT_COMPLETE, ATTR_NAME_REBUILD_PERCENT_COMPLETE,
                             ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE}) {
        drive.RemoveAttribute(name);
    }
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(drive.GetDriveNumber());
    status.SetBypassCache(true);
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    if (!ExecuteAndRecordCommand(status, drive, result)) {
        return result;
    }
    drive.SetAttributeIfNotEmpty(
        Attribute(ATTR_NAME_STATUS, LogicalDriveStatusText(status.GetBuffer())), false);

    namespace F = Dictionary::Fields::LOGICAL_DRIVE_STATUS;
    Dictionary::ReceivedRecord<Dictionary::LOGICAL_DRIVE_STATUS> reply(
        status.GetBuffer().Bytes(), static_cast<std::size_t>(status.GetBuffer().ByteSize()));
    std::uint64_t left = reply.ValueOr(F::dwBlocksLeftToRecover, std::uint32_t(0));
    const std::uint64_t bigLeft = reply.ValueOr(F::qwBigBlocksLeftToRecover, std::uint64_t(0));
    // All ones in the 32-bit field stands for a count that does not fit, such as 5,000,000,000
    // blocks, and the 64-bit field then supplies it. A 64-bit value of 0 is not used, and left
    // keeps 4,294,967,295.
    if (left == 0xFFFFFFFFull && bigLeft != 0) {
        left = bigLeft;
    }

    // The branches go by the text stored on the drive, so the status must be written before this
    // line.
    const std::string text = drive.GetAttributeText(ATTR_NAME_STATUS);
    double percent = 0.0;
    if (text == ATTR_VALUE_STATUS_RECOVERING) {
        const bool known =
            ProgressPercent(ParseBlocks(drive, ATTR_NAME_BLOCKS_PER_DRIVE), left, percent);
        // Built from the same reply as left, so the drive count and the block count describe one
        // moment.
        ReplacementDriveMap rebuilding(drive, status.GetBuffer());
        const std::uint64_t n = rebuilding.CountSetBits();
        std::uint16_t ft = 0;
        Common::ParseDecimalUInt16(drive.GetAttributeText(ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE),
                                   ft);
        // The test n <= ft keeps the unsigned ft - n from wrapping round, and ft != 0 guards both
        // divisions.
        if (known && ft != 0 && n <= ft) {
            // Each fault-tolerance drive is worth 100 / ft: those not being rebuilt count in full,
            // and the running rebuild adds percent / ft. With ft 2, n 1 and percent 40 this is 50
            // + 20 = 70; with n 2 it is 0 + 20 = 20.
            const double tolerance =
                static_cast<double>(ft - n) * (100.0 / ft) + percent / static_cast<double>(ft);
            PublishProgress(
                drive, result,
                Attribute(ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE, tolerance));
        }
        if (known) {
            PublishProgress(drive, result, Attribute(ATTR_NAME_REBUILD_PERCENT_COMPLETE, percent));
        }
        PublishProgress(
            drive, result,
            Attribute(ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, Common::FormatUnsignedDecimal(left)));
    } else if (text == ATTR_VALUE_STATUS_READY_FOR_RECOVERY) {
        PublishProgress(drive, result, Attribute(ATTR_NAME_REBUILD_PERCENT_COMPLETE, 0.0));
    } else if (text == ATTR_VALUE_STATUS_EXPANDING ||
               text == ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING ||
               text == ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION) {
        // Re-keying and migration share the expand attributes, so only the status tells which of
        // the three a percentage belongs to.
        if (ProgressPercent(ParseBlocks(drive, ATTR_NAME_USEABLE_BLOCKS), left, percent)) {
            PublishProgress(drive, result, Attribute(ATTR_NAME_EXPAND_PERCENT_COMPLETE, percent));
        }
        PublishProgress(
            drive, result,
            Attribute(ATTR_NAME_BLOCKS_LEFT_TO_EXPAND, Common::FormatUnsignedDecimal(left)));
    } else if (text == ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION) {
        PublishProgress(drive, result, Attribute(ATTR_NAME_EXPAND_PERCENT_COMPLETE, 0.0));
    }
    return result;
}

} // namespace Operations
