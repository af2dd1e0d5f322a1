/*
 * Walks an array's logical drives, asking the controller for each one's status and configuration,
 * and turns the replies into attributes of the array. The walk gathers flags that hold if one
 * drive sets them, and a map of extents keyed by starting block. After it, the map is checked for
 * gaps and summed into the blocks used per physical drive, from which the free space follows. The
 * survey attributes (block size, alignment, total and reserved blocks) and the drive maps must be
 * on the array beforehand.
 */
#include "operations/arrays/array_layout.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "dictionary/received_record.h"
#include "foundation/conversions.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "schema/logical/logical_devices.h"
#include "schema/logical/logical_drive_texts.h"

#include <cstdint>

namespace Operations {

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// One logical drive's extent on each physical drive, kept in the layout map under its starting
// block. The block size is the array's, so it is the same in each entry.
struct _LogicalDriveInfo {
    std::uint64_t blocksPerDrive;
    std::uint64_t blockSize;
};

// Up to the next multiple of step (at least 1); a multiple stays.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step) {
    // With value 1000 and step 512 the rest is 488, so 24 is added and the result is 1024.
    const std::uint64_t rest = value % step;
    return rest == 0 ? value : value + (step - rest);
}

void Write(Schema::Array& array, const char* name, const std::string& text) {
    array.SetAttributeIfNotEmpty(Attribute(name, text), false);
}

// Matches the whole status text. Erase and parity initialisation are not in the list, because
// ReadArrayLayout reports them through its own two flags.
bool IsTransforming(const std::string& status) {
    for (const char* text :
         {ATTR_VALUE_STATUS_INTERIM_RECOVERY, ATTR_VALUE_STATUS_READY_FOR_RECOVERY,
          ATTR_VALUE_STATUS_RECOVERING, ATTR_VALUE_STATUS_EXPANDING,
          ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION, ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION,
          ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING, ATTR_VALUE_STATUS_VOLUME_ENCODE_REQUESTED,
          ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED}) {
        if (status == text) {
            return true;
        }
    }
    return false;
}

// Data-drive count x (total - reserved) blocks, from the survey's attributes.
std::uint64_t UsableBlocks(Schema::Array& array) {
    std::int64_t total = 0;
    Common::ParseDecimalInt64(array.GetAttributeText(ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE),
                              total);
    std::uint32_t reserved = 0;
    Common::ParseDecimalUInt32(array.GetAttributeText(ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE),
                               reserved);
    // This is the figure for one drive; both callers multiply by the data-drive count themselves.
    return static_cast<std::uint64_t>(total) - reserved;
}

} // namespace

void ReadArrayLayout(Schema::Array& array, bool drivesOk, bool& erasing, bool& initialising,
                     Core::OperationReturn& result) {
    // Some of these are written further down only when true, and none is written if the walk
    // fails, so values from an earlier read must go first or they would linger.
    for (const char* name : {ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE, ATTR_NAME_IS_ARRAY_TRANSFORMING,
                             ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE, ATTR_NAME_ARRAY_HAS_GAPS}) {
        array.RemoveAttribute(name);
    }
    // Blocks count as 512 bytes when the attribute is absent or reads 0; the value is a divisor
    // below.
    std::uint16_t blockSize = 512;
    if (array.HasAttribute(ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE)) {
        Common::ParseDecimalUInt16(array.GetAttributeText(ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE),
                                   blockSize);
        if (blockSize == 0) {
            blockSize = 512;
        }
    }
    array.RemoveAttribute(ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES);
    std::int64_t alignmentBytes = 0;
    Common::ParseDecimalInt64(array.GetAttributeText(ATTR_NAME_ALIGNMENT_SIZE), alignmentBytes);
    const std::int64_t quotient = alignmentBytes / blockSize;
    // An alignment of 262144 bytes over 512-byte blocks gives 512 blocks; 512 bytes over 4096-byte
    // blocks gives 0, which is raised to 1.
    const std::uint64_t alignmentBlocks = quotient < 1 ? 1 : static_cast<std::uint64_t>(quotient);

    Common::shared_ptr<Core::Device> self = array.GetSharedThis();
    // The multi-path attribute is read from the first array controller found at or below the
    // owning controller. Without an owner multiPath stays false, and no multi-domain status is
    // written.
    Common::shared_ptr<Core::Device> owner = self ? FindOwningController(self) : self;
    bool multiPath = false;
    if (owner) {
        Core::DeviceFinder finder(owner);
        finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
        Common::shared_ptr<Core::Device> controller =
            finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
        multiPath = controller && controller->AttributeEquals(ATTR_NAME_MULTI_PATH_SUPPORTED,
                                                              ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    }

    LogicalDriveMap& logicalDrives = array.GetLogicalDriveMap();
    const std::uint64_t dataDriveCount = array.GetDataDriveMap().CountSetBits();
    // An array without logical drives is wholly free: 4 data drives with 1000 usable blocks each
    // give 4000. No command is sent, and without the survey's total nothing is written.
    if (logicalDrives.CountSetBits() == 0) {
        if (array.HasAttribute(ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE)) {
            Write(array, ATTR_NAME_NEXT_DATA_OFFSET, "0");
            Write(array, ATTR_NAME_FREE_BLOCKS,
                  Common::FormatUnsignedDecimal(dataDriveCount * UsableBlocks(array)));
        }
        return;
    }

    array.RemoveAttribute(ATTR_NAME_SPARE_REBUILD_MODE);
    Common::map<unsigned long long, _LogicalDriveInfo, Common::less<unsigned long long>> layout;
    bool transforming = false, faultTolerant = false, pathFailure = false, unaligned = false,
         roaming = false;
    std::uint64_t smallestAligned = 0, lastOffset = 0, lastBlocks = 0;
    unsigned lastNumber = 0;
    // A failure recorded in the result ends the walk here, since the continue after a failed
    // command comes back to this condition.
    for (std::uint64_t i = 0; i < logicalDrives.BitCount() && result.IsSuccess(); ++i) {
        if (!logicalDrives.IsBitSet(i)) {
            continue;
        }
        const Platform::WORD number = static_cast<Platform::WORD>(i);
        SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(number);
        if (!ExecuteAndRecordCommand(status, array, result)) {
            continue;
        }
        const std::string text = LogicalDriveStatusText(status.GetBuffer());
        // One drive falls into at most one of these classes, but the flags add up over the walk,
        // so an array can be transforming and erasing at once.
        if (IsTransforming(text)) {
            transforming = true;
        } else if (text == ATTR_VALUE_STATUS_ERASE_IN_PROGRESS) {
            erasing = true;
        } else if (text == ATTR_VALUE_STATUS_RPI_IN_PROGRESS ||
                   text == ATTR_VALUE_STATUS_RPI_QUEUED) {
            initialising = true;
        }
        Dictionary::ReceivedRecord<Dictionary::LOGICAL_DRIVE_STATUS> statusReply(
            status.GetBuffer().Bytes(), static_cast<std::size_t>(status.GetBuffer().ByteSize()));
        // The fallback of 0 reads as no flag set, so a missing field does not count as a path
        // failure.
        const std::uint8_t cabling = statusReply.ValueOr(
            Dictionary::Fields::LOGICAL_DRIVE_STATUS::bRedundantCablingFlags, std::uint8_t(0));
        if (multiPath && (cabling & 0x02) != 0) {
            pathFailure = true;
        }

        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(number);
        if (!ExecuteAndRecordCommand(config, array, result)) {
            continue;
        }
        namespace F = Dictionary::Fields::LOGICAL_DRIVE_CONFIG;
        Dictionary::ReceivedRecord<Dictionary::LOGICAL_DRIVE_CONFIG> configReply(
            config.GetBuffer().Bytes(), static_cast<std::size_t>(config.GetBuffer().ByteSize()));
        if (configReply.ValueOr(F::wFaultToleranceMode, std::uint16_t(0)) != 0) {
            faultTolerant = true;
        }
        std::uint64_t offset = 0, blocks = 0;
        Schema::LogicalDrive::ReadBlockCounts(self, config.GetBuffer(), offset, blocks);
        // When the alignment is no larger than a block, any block boundary will do and the test is
        // skipped. With 512 alignment blocks, offset 1024 passes and offset 1000 leaves 488, so it
        // is unaligned.
        if (blockSize < alignmentBytes && offset != 0 && offset % alignmentBlocks != 0) {
            unaligned = true;
        }
        if (offset != 0) {
            // The lowest set bit of the offset gives the largest power of two dividing it. Offset
            // 2048 has bit 11 as its lowest, so with 512-byte blocks the candidate is 1048576
            // bytes. The smallest candidate of the walk is kept; an offset with none of bits 0 to
            // 20 set adds no candidate, and 0 means none was found.
            for (unsigned k = 0; k <= 20; ++k) {
                if ((offset >> k) & 1u) {
                    const std::uint64_t candidate = static_cast<std::uint64_t>(blockSize) << k;
                    if (smallestAligned == 0 || candidate < smallestAligned) {
                        smallestAligned = candidate;
                    }
                    break;
                }
            }
        }
        _LogicalDriveInfo info = {blocks, blockSize};
        // The starting block is the key, so two drives reporting the same offset share one entry
        // and the later one's size stays.
        layout[offset] = info;
        // The comparison includes equality so that a drive at offset 0 is taken although
        // lastOffset starts at 0; on a tie the higher drive number wins.
        if (offset >= lastOffset) {
            lastOffset = offset;
            lastBlocks = blocks;
            lastNumber = static_cast<unsigned>(i);
        }
        if (configReply.ValueOr(F::bMoreUnitFlags, std::uint8_t(0)) & 0x01) {
            roaming = true;
        }
    }
    // This status and the spare rebuild mode are written before the result is checked, so after a
    // failed command they reflect the drives read up to then.
    if (multiPath) {
        Write(array, ATTR_NAME_MULTI_DOMAIN_STATUS,
              pathFailure ? ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                          : ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
    }
    Write(array, ATTR_NAME_SPARE_REBUILD_MODE,
          roaming ? ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING
                  : ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED);
    if (!result.IsSuccess()) {
        return;
    }

    bool gap = false;
    // Extents must follow one another from block 0. Drives at 0 (1000 blocks) and 1000 leave no
    // gap; a second one at 1200 does, and so does a first drive that starts above 0.
    std::uint64_t expected = 0;
    for (auto it = layout.Begin(); it != layout.End(); ++it) {
        if (it->first != expected) {
            gap = true;
            Write(array, ATTR_NAME_ARRAY_HAS_GAPS, ATTR_VALUE_ARRAY_HAS_GAPS_TRUE);
            break;
        }
        expected = it->first + it->second.blocksPerDrive;
    }
    std::uint64_t used = 0;
    if (gap) {
        // With a gap, everything up to the end of the last drive counts as used, so the holes are
        // not reported as free space.
        used = lastOffset + lastBlocks;
    } else {
        used = layout.Begin() != layout.End() ? layout.Begin()->first : 0;
        for (auto it = layout.Begin(); it != layout.End(); ++it) {
            const std::uint64_t size = it->second.blockSize;
            const bool wholeMultiple = alignmentBytes > 0 &&
                                       size > static_cast<std::uint64_t>(alignmentBytes) &&
                                       size % static_cast<std::uint64_t>(alignmentBytes) == 0;
            // Each extent is placed at the next aligned block. With 512 alignment blocks, sizes
            // 1000 and 500 run 0 to 1000, then 1024 to 1524, and the final rounding gives 1536.
            used = RoundUp(used, wholeMultiple ? 1 : alignmentBlocks) + it->second.blocksPerDrive;
        }
    }
    used = RoundUp(used, alignmentBlocks);

    if (faultTolerant) {
        Write(array, ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE, ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE);
    }
    if (transforming) {
        Write(array, ATTR_NAME_IS_ARRAY_TRANSFORMING, ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE);
    }
    Write(array, ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE,
          Common::FormatUnsignedDecimal(lastNumber));
    Write(array, ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES,
          unaligned ? ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE
                    : ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE);
    Write(array, ATTR_NAME_NEXT_DATA_OFFSET,
          Common::FormatUnsignedDecimal(RoundUp(lastOffset + lastBlocks, alignmentBlocks)));
    Write(array, ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE,
          Common::FormatUnsignedDecimal(smallestAligned));
    std::uint64_t freeBlocks = 0;
    if (drivesOk) {
        const std::uint64_t usable = UsableBlocks(array);
        // The comparison keeps the unsigned subtraction from wrapping when the array is full. With
        // 4 data drives, 10000 usable and 1536 used blocks, 4 x 8464 = 33856 are free; if drivesOk
        // is false the answer is 0.
        freeBlocks = used < usable ? dataDriveCount * (usable - used) : 0;
    }
    Write(array, ATTR_NAME_FREE_BLOCKS, Common::FormatUnsignedDecimal(freeBlocks));
}

} // namespace Operations
