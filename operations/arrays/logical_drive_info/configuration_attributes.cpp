// Configuration, geometry and full-stripe attributes of the logical-drive
// read, from the configuration reply (0x50) and the identify reply (0x10).
#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "operations/arrays/logical_drive_info/reply_fields.h"
#include "operations/arrays/read_logical_drive_info.h"
#include "schema/logical/logical_devices.h"
#include "schema/logical/logical_drive_texts.h"
#include "sysmod/commands/scsi_commands.h"

#include <cstdio>

namespace {

using namespace Operations::LogicalDriveInfo;
typedef Operations::ReadLogicalDriveInfo::ConfigReply ConfigReply;

// The factor is a code and not a stripe count: 4 reads as every 16 stripes, and 1 or 16 reads as
// unknown.
const char* ParityShiftText(unsigned factor) {
    switch (factor) {
    case 0: return ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE;
    case 4: return ATTR_VALUE_PARITY_SHIFT_EVERY_16_STRIPES;
    case 0x40: return ATTR_VALUE_PARITY_SHIFT_NEVER;
    default: return ATTR_VALUE_PARITY_SHIFT_UNKNOWN;
    }
}

const char* ParityDistributionText(unsigned mode) {
    static const char* const texts[4] = {ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_ASYMMETRIC,
                                         ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_ASYMMETRIC,
                                         ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_SYMMETRIC,
                                         ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_SYMMETRIC};
    // The mask keeps the index within the four texts whatever the controller sends; mode 6, for
    // example, reads as entry 2, left symmetric.
    return texts[mode & 3];
}

bool IsPrintable(unsigned char c) {
    // The range is spelled out so that the result does not depend on the C locale, and bytes of
    // 0x80 and above count as unprintable.
    return c >= 0x20 && c <= 0x7E;
}

// The label from its last byte to its first: while no printable byte has been
// met and the label ends in 0, zero and unprintable bytes are dropped; any
// other zero or unprintable byte reads as a space.
std::string CleanVolumeLabel(const unsigned char* label, std::size_t length) {
    std::string reversed;
    // Dropping can only start on a label that ends in 0. The bytes 'A', 0, 'B', 0, 0 lose the two
    // trailing zeros, keep B, turn the inner 0 into a space and give "A B". The bytes 'A', 0x01 do
    // not end in 0 and give "A" with a space after it.
    bool dropping = length != 0 && label[length - 1] == 0;
    // The test decrements i after comparing it, so the body sees length - 1 down to 0 and an empty
    // label never enters the loop.
    for (std::size_t i = length; i-- > 0;) {
        unsigned char c = label[i];
        if (IsPrintable(c)) {
            dropping = false;
            reversed.push_back(static_cast<char>(c));
        } else if (!dropping) {
            reversed.push_back(' ');
        }
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

// year-month-day hour:minute from bits 20-31, 16-19, 11-15, 6-10 and 0-5.
std::string BackupTimestampText(std::uint32_t stamp) {
    char text[48];
    // The fields are printed as stored, without a range check. 0x7E437A9E splits into 2020, 3, 15,
    // 10 and 30 and gives "2020-03-15 10:30". The widest possible text has 16 characters, well
    // within the buffer.
    std::snprintf(text, sizeof(text), "%u-%02u-%02u %02u:%02u", stamp >> 20, (stamp >> 16) & 0xF,
                  (stamp >> 11) & 0x1F, (stamp >> 6) & 0x1F, stamp & 0x3F);
    return text;
}

} // namespace

namespace Operations {

// Publishes the RAID level, stripe size and parity group count that PublishFullStripeSize reads
// back from the drive's attributes, so this must run before that method. Attributes that only some
// configurations have are mostly removed before the test that may set them again.
void ReadLogicalDriveInfo::PublishConfigurationAttributes(Schema::LogicalDrive& drive,
                                                          const ConfigReply& config) {
    std::uint32_t signature = static_cast<std::uint32_t>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, dwSignature));
    std::uint32_t other =
        static_cast<std::uint32_t>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, dwOtherVolumeSignature));
    unsigned biosFlags = static_cast<unsigned>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bBIOSDisableFlag));
    unsigned distribution =
        static_cast<unsigned>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bDataDistributionMode));
    std::uint16_t drivesConsumed = static_cast<std::uint16_t>(
        VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, wDrivesConsumedForFaultTolerance));

    Set(drive, ATTR_NAME_SIGNATURE, Core::AttributeValue(Common::NumberToString(signature)));
    Set(drive, ATTR_NAME_SIGNATURE_OTHER, Core::AttributeValue(Common::NumberToString(other)));
    Set(drive, ATTR_NAME_IS_VOLUME_HIDDEN,
        Core::AttributeValue((biosFlags & 0x02) != 0 ? ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE
                                                     : ATTR_VALUE_IS_VOLUME_HIDDEN_FALSE));
    Set(drive, ATTR_NAME_DRIVE_MIX,
        Core::AttributeValue(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bDriveTypeMixFlag) == 1
                                 ? ATTR_VALUE_DRIVE_MIX_TRUE
                                 : ATTR_VALUE_DRIVE_MIX_FALSE));
    // Only the low byte of the fault tolerance mode is passed on. The level text also depends on
    // the distribution mode and on the drives consumed, so the mode alone does not settle it.
    std::string raid = RaidLevelText(
        static_cast<std::uint8_t>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, wFaultToleranceMode) & 0xFF),
        static_cast<std::uint8_t>(distribution), drivesConsumed);
    Set(drive, ATTR_NAME_RAID, Core::AttributeValue(raid));

    Remove(drive, ATTR_NAME_PARITY_GROUP_COUNT);
    // Only distribution mode 7 has a group count. As it was removed just above, a drive that no
    // longer uses that mode does not keep an old count.
    if (distribution == 7) {
        Set(drive, ATTR_NAME_PARITY_GROUP_COUNT,
            Core::AttributeValue(static_cast<std::uint8_t>(
                VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bNumberOfParityGroups))));
    }
    Set(drive, ATTR_NAME_STRIPE_SIZE,
        Core::AttributeValue(Common::NumberToString(static_cast<std::uint32_t>(
            VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, wDistributionBlocks)))));
    std::uint64_t dataOffset = 0, blocksPerDrive = 0;
    // The call fills both values, but only the data offset is used here; PublishGeometryAttributes
    // makes the same call for the blocks per drive.
    drive.ReadBlockCounts(config, dataOffset, blocksPerDrive);
    Set(drive, ATTR_NAME_DATA_OFFSET, Core::AttributeValue(Common::FormatUnsignedDecimal(dataOffset)));
    Set(drive, ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE,
        Core::AttributeValue(Common::NumberToString(static_cast<std::uint32_t>(drivesConsumed))));

    Remove(drive, ATTR_NAME_PARITY_SHIFT);
    Remove(drive, ATTR_NAME_PARITY_DISTRIBUTION);
    // The comparison uses the text that RaidLevelText returned, so the four levels left out must
    // match its wording exactly.
    if (raid != ATTR_VALUE_RAID_0 && raid != ATTR_VALUE_RAID_1 && raid != ATTR_VALUE_RAID_10 &&
        raid != ATTR_VALUE_RAID_1E) {
        Set(drive, ATTR_NAME_PARITY_SHIFT,
            Core::AttributeValue(ParityShiftText(static_cast<unsigned>(
                VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bParityShiftFactor)))));
        Set(drive, ATTR_NAME_PARITY_DISTRIBUTION,
            Core::AttributeValue(ParityDistributionText(static_cast<unsigned>(
                VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bParityDistributionMode)))));
    }
    // The bit has a negative sense: 0x01 set means that boot support is disabled. Bit 0x02 of the
    // same byte gave the hidden flag above.
    Set(drive, ATTR_NAME_BOOT_SUPPORT,
        Core::AttributeValue((biosFlags & 0x01) != 0 ? ATTR_VALUE_BOOT_SUPPORT_DISABLED
                                                     : ATTR_VALUE_BOOT_SUPPORT_ENABLED));
    if ((VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bConfigurationFlags) & 0x01) != 0) {
        drive.AppendState(ATTR_VALUE_STATE_POTENTIAL_STRIPE_SIZE_LOCK_UP);
    }

    // Name and unique identifier.
    Remove(drive, ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER);
    SenseLogicalDriveCommand<IdentifyLogicalDriveTrait> identify(drive.GetDriveNumber());
    if (SendBmicCommand(identify, drive)) {
        const Common::copy_ptr<Dictionary::IDENTIFY_LOGICAL_DRIVE>& reply = identify.GetBuffer();
        // The buffer takes its size from the reply's field, so the copy below fills it exactly,
        // even if the field's length changes.
        unsigned char label[sizeof(Dictionary::IDENTIFY_LOGICAL_DRIVE::sVolumeLabel)];
        CopyField(reply, offsetof(Dictionary::IDENTIFY_LOGICAL_DRIVE, sVolumeLabel), sizeof(label),
                  label);
        Set(drive, ATTR_NAME_LOGICAL_DRIVE_NAME,
            Core::AttributeValue(CleanVolumeLabel(label, sizeof(label))));
        unsigned char page83[sizeof(Dictionary::IDENTIFY_LOGICAL_DRIVE::bPage83Identifier)];
        CopyField(reply, offsetof(Dictionary::IDENTIFY_LOGICAL_DRIVE, bPage83Identifier),
                  sizeof(page83), page83);
        // An identifier of nothing but zero bytes counts as absent. It is not published, which
        // leaves the way open for the SCSI inquiry below.
        bool any = false;
        for (unsigned char byte : page83) {
            any = any || byte != 0;
        }
        if (any) {
            Set(drive, ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER,
                Core::AttributeValue(Common::BytesToHexString(page83, sizeof(page83), "")));
        }
    }
    // Testing the attribute covers both a failed identify command and an all-zero identifier. It
    // works only because the attribute was removed before the identify command; an old value would
    // otherwise suppress the inquiry.
    if (!drive.HasAttribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER)) {
        unsigned char identifier[32] = {};
        Interface::SysMod::VolumeIdentification inquiry(identifier);
        if (Interface::SysMod::ScsiCommand::Send(inquiry, drive)) {
            // Only the first 16 of the 32 bytes are published.
            Set(drive, ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER,
                Core::AttributeValue(Common::BytesToHexString(identifier, 16, "")));
        }
    }

    std::uint32_t stamp =
        static_cast<std::uint32_t>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, dwBackupTimestamp));
    // A stamp of 0 is left out, as it would read "0-00-00 00:00".
    if (stamp != 0) {
        Set(drive, ATTR_NAME_BACKUP_TIMESTAMP, Core::AttributeValue(BackupTimestampText(stamp)));
    }
    Set(drive, ATTR_NAME_SPARE_REBUILD_MODE,
        Core::AttributeValue((VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bMoreUnitFlags) & 0x01) != 0
                                 ? ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING
                                 : ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED));

    // Mixing warning: the nearest array above; none without one.
    Remove(drive, ATTR_NAME_ENCRYPTION_VORNIX_MIXING_WARNING);
    Core::DeviceFinder arrays(drive.GetSharedThis());
    arrays.AddAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_ARRAY)));
    Common::shared_ptr<Core::Device> array = arrays.FindFirst(Core::DeviceFinder::SEARCH_UP);
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(drive.GetSharedThis());
    // The warning needs all three conditions: an array in accelerated I/O path mode, encryption on
    // for this drive, and a controller that states it does not support the mix. If one of them
    // does not hold, the attribute stays removed.
    if (Equals(array, ATTR_NAME_ACCELERATION_MODE, ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH) &&
        drive.AttributeEquals(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION,
                              ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON) &&
        Equals(controller, ATTR_NAME_ENCRYPTION_VORNIX_MIXING_SUPPORTED,
               ATTR_VALUE_ENCRYPTION_VORNIX_MIXING_SUPPORTED_FALSE)) {
        Set(drive, ATTR_NAME_ENCRYPTION_VORNIX_MIXING_WARNING,
            Core::AttributeValue(ATTR_VALUE_ENCRYPTION_VORNIX_MIXING_WARNING_TRUE));
    }
}

void ReadLogicalDriveInfo::PublishGeometryAttributes(Schema::LogicalDrive& drive,
                                                     const ConfigReply& config) {
    // The geometry table is nested in the configuration reply, so each field's offset is the
    // table's start plus the field's offset inside the table. The last argument of Field is the
    // field's width in bytes: 1 for heads and sectors, 2 for cylinders.
    const std::size_t table = offsetof(Dictionary::LOGICAL_DRIVE_CONFIG, logicalDriveParamTable);
    Set(drive, ATTR_NAME_HEADS,
        Core::AttributeValue(Common::NumberToString(static_cast<std::uint32_t>(
            Field(config, table + offsetof(Dictionary::DRIVE_PARAM_TABLE, bMaxHeads), 1)))));
    Set(drive, ATTR_NAME_SECTORS,
        Core::AttributeValue(Common::NumberToString(static_cast<std::uint32_t>(
            Field(config, table + offsetof(Dictionary::DRIVE_PARAM_TABLE, bSectorsPerTrack), 1)))));
    Set(drive, ATTR_NAME_CYLINDERS,
        Core::AttributeValue(Common::NumberToString(static_cast<std::uint32_t>(
            Field(config, table + offsetof(Dictionary::DRIVE_PARAM_TABLE, wMaxCylinders), 2)))));

    std::uint64_t dataOffset = 0, blocksPerDrive = 0;
    drive.ReadBlockCounts(config, dataOffset, blocksPerDrive);
    // Holding the drive count in 64 bits makes the product below a 64-bit one: 8 drives of
    // 1,000,000,000 blocks give 8,000,000,000, which 32 bits could not hold.
    std::uint64_t assigned = VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, wAssignedDrives);
    Set(drive, ATTR_NAME_TOTAL_BLOCKS,
        Core::AttributeValue(Common::FormatUnsignedDecimal(assigned * blocksPerDrive)));
    Set(drive, ATTR_NAME_BLOCKS_PER_DRIVE,
        Core::AttributeValue(Common::FormatUnsignedDecimal(blocksPerDrive)));
    std::uint64_t usable = VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, dwBlocksOnVolume);
    // All ones in the 32-bit count means that the real count is in the 64-bit field. 0xFFFFFFFE is
    // still taken as it is.
    if (usable == 0xFFFFFFFFu) {
        usable = VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, qwBigBlocksInLogicalDrive);
    }
    Set(drive, ATTR_NAME_USEABLE_BLOCKS, Core::AttributeValue(Common::FormatUnsignedDecimal(usable)));
    std::uint32_t blockSize = static_cast<std::uint32_t>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, wBlockSize));
    // A reply without a block size is taken to mean 512 bytes; the alignment size published below
    // gets the same value.
    if (blockSize == 0) {
        blockSize = 512;
    }
    Set(drive, ATTR_NAME_BLOCK_SIZE, Core::AttributeValue(Common::NumberToString(blockSize)));
    if ((VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bLogicalDriveProperty) & 0x01) != 0) {
        Set(drive, ATTR_NAME_IS_BIG_LOGICAL_DRIVE,
            Core::AttributeValue(ATTR_VALUE_IS_BIG_LOGICAL_DRIVE_TRUE));
    }
    Set(drive, ATTR_NAME_ALIGNMENT_SIZE, Core::AttributeValue(Common::NumberToString(blockSize)));
}

// Computes the stripe size times the number of drives that carry data in one stripe. The level,
// stripe size and group count come from the drive's attributes and not from the reply, so
// PublishConfigurationAttributes must have set them first.
void ReadLogicalDriveInfo::PublishFullStripeSize(Schema::LogicalDrive& drive,
                                                 const ConfigReply& config) {
    Remove(drive, ATTR_NAME_STRIPE_SIZE_FULL_VOLUME);
    if ((VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bLogicalDriveProperty) & 0x04) != 0) {
        return; // a cache logical drive
    }
    std::uint64_t full = 0;
    // Without a RAID attribute the size stays 0, and that 0 is still published.
    if (drive.HasAttribute(ATTR_NAME_RAID)) {
        std::string raid = drive.GetAttributeText(ATTR_NAME_RAID);
        bool grouped = raid == ATTR_VALUE_RAID_50 || raid == ATTR_VALUE_RAID_60;
        std::uint64_t g = grouped && drive.HasAttribute(ATTR_NAME_PARITY_GROUP_COUNT)
                              ? static_cast<std::uint64_t>(
                                    Common::ParseInt64(drive.GetAttributeText(ATTR_NAME_PARITY_GROUP_COUNT)))
                              : 0;
        std::uint64_t m = static_cast<std::uint64_t>(
            Common::ParseInt64(drive.GetAttributeText(ATTR_NAME_STRIPE_SIZE)));
        std::uint64_t t = 0;
        // The local shared pointer keeps the parent alive while its map is counted. Only the
        // direct parent is looked at; if it is not an array, t stays 0 and so does the result.
        Common::shared_ptr<Core::Device> parent = drive.GetParent();
        if (Schema::Array* array = dynamic_cast<Schema::Array*>(parent.get())) {
            t = array->GetDataDriveMap().CountSetBits();
        }
        // Counts that would go below zero, or a group count of 0, give no
        // stripe rather than a wrapped one.
        auto less = [](std::uint64_t a, std::uint64_t b) { return a >= b ? a - b : 0; };
        if (raid == ATTR_VALUE_RAID_1 || raid == ATTR_VALUE_RAID_10) {
            // Half of the drives hold copies: 8 drives with a stripe size of 256 give 256 * 4 =
            // 1024.
            full = m * (t / 2);
        } else if (raid == ATTR_VALUE_RAID_5) {
            full = m * less(t, 1);
        } else if (raid == ATTR_VALUE_RAID_6) {
            full = m * less(t, 2);
        } else if (raid == ATTR_VALUE_RAID_50) {
            // Each group gives up one drive to parity, and the result counts the data drives of a
            // single group. With t = 12, g = 2 and m = 256 that is (12 - 2) / 2 = 5 drives, so
            // 1280.
            full = g == 0 ? 0 : m * (less(t, g) / g);
        } else if (raid == ATTR_VALUE_RAID_60) {
            // Two parity drives per group: the same 12 drives in 2 groups leave (12 - 4) / 2 = 4,
            // so 1024.
            full = g == 0 ? 0 : m * (less(t, 2 * g) / g);
        } else if (raid == ATTR_VALUE_RAID_1ADM || raid == ATTR_VALUE_RAID_10ADM) {
            // Each block is held three times, so a third of the drives counts: 6 drives give 2.
            full = m * (t / 3);
        } else {
            // RAID 0 ends up here, and so does every level not named above; all data drives count.
            full = m * t;
        }
    }
    Remove(drive, ATTR_NAME_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM);
    // The cast fixes the type held by the attribute as unsigned long long, whichever type
    // std::uint64_t stands for on the platform.
    Set(drive, ATTR_NAME_STRIPE_SIZE_FULL_VOLUME, Core::AttributeValue(Common::Any(static_cast<unsigned long long>(full))));

    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(drive.GetSharedThis());
    if (Has(controller, ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE)) {
        std::uint64_t cache = static_cast<std::uint64_t>(
            Common::ParseInt64(Text(controller, ATTR_NAME_TRANSFORMATION_CACHE_SIZE)));
        // A cache size of 0 gives no verdict, as otherwise every nonzero stripe would be marked
        // too large. A stripe exactly as large as the cache still fits.
        if (cache != 0) {
            Set(drive, ATTR_NAME_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM,
                Core::AttributeValue(full > cache ? ATTR_VALUE_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM_TRUE
                                                  : ATTR_VALUE_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM_FALSE));
        }
    }
}

} // namespace Operations
