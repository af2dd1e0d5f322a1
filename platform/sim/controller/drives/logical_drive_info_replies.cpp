/*
 * Builds reply buffers for logical drive queries at fixed byte offsets. Several replies have two
 * layouts: small arrays inside the fixed part, or arrays appended at the end with their offsets
 * stored in the fixed part. maxPhysicalDrives or fixedLength picks between them. Append returns an
 * index, which stays valid when the buffer grows, and the total length is written last, when
 * nothing more is appended.
 */
#include "platform/sim/controller/drives/logical_drive_info_replies.h"

#include "platform/sim/controller/sense_replies.h"

#include <algorithm>

namespace Platform {
namespace Sim {

namespace {

// Grows the reply with zeros when the offset lies past its end, so a short buffer is extended
// rather than overrun.
void Put8(Bytes& reply, size_t offset, uint8_t value) {
    if (reply.size() < offset + 1) {
        reply.resize(offset + 1, 0);
    }
    reply[offset] = value;
}

// Low half first: 0x0000000100000002 puts 2 at offset and 1 at offset + 4.
void Put64(Bytes& reply, size_t offset, uint64_t value) {
    PutReply32(reply, offset, static_cast<uint32_t>(value));
    PutReply32(reply, offset + 4, static_cast<uint32_t>(value >> 32));
}

void PutBytes(Bytes& reply, size_t offset, const Bytes& bytes, size_t limit) {
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        Put8(reply, offset + i, bytes[i]);
    }
}

// Appends `length` zero bytes and answers where they start.
size_t Append(Bytes& reply, size_t length) {
    size_t at = reply.size();
    reply.resize(at + length, 0);
    return at;
}

} // namespace

void PutConfigurationInfo(Bytes& reply, const LogicalDriveInfoSpec& info) {
    PutReply32(reply, 0, info.signature);
    Put8(reply, 6, info.distributionMode);
    PutReply16(reply, 12, info.faultTolerance);
    PutReply16(reply, 14, info.drivesForFaultTolerance);
    Put64(reply, 16, info.bigBlocks);
    PutReply16(reply, 24, info.blockSize);
    Put8(reply, 29, info.parityGroups);
    PutReply16(reply, 30, info.cylinders);
    Put8(reply, 32, info.heads);
    Put8(reply, 44, info.sectors);
    PutReply16(reply, 50, info.stripeBlocks);
    PutReply32(reply, 58, info.otherSignature);
    PutReply32(reply, 66, info.dataOffset);
    Put8(reply, 71, info.parityDistribution);
    Put8(reply, 72, info.parityShift);
    Put8(reply, 73, info.biosFlags);
    PutReply32(reply, 74, info.blocksOnVolume);
    PutReply32(reply, 78, info.blocksPerDrive);
    Put8(reply, 87, info.property);
    PutReply32(reply, 89, info.backupTimestamp);
    Put8(reply, 131, info.driveMix);
    Put64(reply, 234, info.extendedDataOffset);
    Put64(reply, 242, info.extendedBlocksPerDrive);
    Put8(reply, 268, info.cacheBits);
    PutReply16(reply, 271, info.cacheOtherUnit);
    Put8(reply, 273, info.cachingAlgorithm);
    Put8(reply, 274, info.writePolicy);
    PutReply32(reply, 275, info.cacheLineBlocks);
}

// Call this after anything else that appends to the reply: its last step stores reply.size() at
// totalLengthOffset, and a later append would make that length wrong.
void PutStatusInfo(Bytes& reply, const LogicalDriveInfoSpec& info, uint16_t maxPhysicalDrives,
                   size_t totalLengthOffset) {
    PutReply16(reply, 5, info.missingDrives);
    PutReply32(reply, 421, info.blocksLeft);
    Put8(reply, 498, info.spareStatus);
    Put8(reply, 535, info.mediaExchanged);
    Put8(reply, 537, info.expandFailure);
    Put8(reply, 987, info.driveRebuilding);
    Put64(reply, 988, info.bigBlocksLeft);
    PutReply16(reply, 1002, info.extendedDriveRebuilding);
    Put8(reply, 1026, info.encryptionFlags);
    Put8(reply, 1027, info.cablingFlags);
    Put8(reply, 1051, info.additionalEncryptionFlags);
    // Up to 128 drives, the replacement bits have a fixed place at 811. Drive numbers out of range
    // are skipped, which keeps their bits out of other fields.
    if (maxPhysicalDrives <= 128) {
        for (unsigned drive : info.replacementDrives) {
            if (drive < 128) {
                SetReplyBit(reply, 811, drive);
            }
        }
    } else {
        // The replacement map only when this read sets one: the layout's own
        // (logical_drive_replies.h) stays otherwise.
        if (!info.replacementDrives.empty()) {
            // One bit per drive, rounded up to whole bytes: 130 drives take 17.
            size_t map = Append(reply, (static_cast<size_t>(maxPhysicalDrives) + 7) / 8);
            PutReply16(reply, 1006, static_cast<uint16_t>(map));
            for (unsigned drive : info.replacementDrives) {
                if (drive < maxPhysicalDrives) {
                    SetReplyBit(reply, map, drive);
                }
            }
        }
        // One byte per drive, appended even when no percentage is given, so a drive that is not
        // listed reads 0.
        size_t percentages = Append(reply, maxPhysicalDrives);
        PutReply16(reply, 1016, static_cast<uint16_t>(percentages));
        for (const auto& entry : info.rebuildPercentages) {
            if (entry.first < maxPhysicalDrives) {
                reply[percentages + entry.first] = entry.second;
            }
        }
    }
    PutReply32(reply, totalLengthOffset, static_cast<uint32_t>(reply.size()));
}

Bytes IdentifyLogicalDriveReply(const LogicalDriveInfoSpec& info) {
    Bytes reply(512, 0);
    PutBytes(reply, 30, info.label, 64);
    PutBytes(reply, 102, info.page83, 16);
    return reply;
}

Bytes EraseStateReply(uint16_t maxLogicalDrives, uint32_t fixedLength,
                      const std::vector<std::pair<unsigned, uint16_t>>& words) {
    Bytes reply(512, 0);
    PutReply16(reply, 10, maxLogicalDrives);
    PutReply32(reply, 16, fixedLength);
    // The table starts right after the 512 fixed bytes. With 64 drives it takes 128 bytes, so
    // drive 3 has its word at 518 and the total is 640.
    size_t at = Append(reply, static_cast<size_t>(maxLogicalDrives) * 2);
    PutReply32(reply, 4, static_cast<uint32_t>(at));
    for (const auto& entry : words) {
        if (entry.first < maxLogicalDrives) {
            PutReply16(reply, at + 2 * entry.first, entry.second);
        }
    }
    PutReply32(reply, 12, static_cast<uint32_t>(reply.size()));
    return reply;
}

Bytes SurfaceStatusReply(uint16_t maxLogicalDrives, uint32_t fixedLength,
                         const std::vector<SurfaceEntry>& entries, uint16_t currentVolume,
                         uint8_t currentPercent) {
    Bytes reply(8192, 0);
    PutReply16(reply, 1390, currentVolume);
    Put8(reply, 1392, currentPercent);
    PutReply16(reply, 1426, maxLogicalDrives);
    PutReply32(reply, 1430, fixedLength);
    // (offset field, legacy array, element width, the status array or not)
    struct Array {
        size_t field, legacy, width;
        int which;
    };
    const Array arrays[] = {{1394, 1230, 2, 0}, {1398, 270, 4, 1}, {1402, 398, 4, 2}, {1410, 590, 4, 3}};
    for (const Array& array : arrays) {
        // Each array is judged by whether its offset field starts inside the fixed part. A
        // fixedLength of 1400 appends the arrays of 1394 and 1398, while those of 1402 and 1410
        // stay at 398 and 590.
        bool extended = fixedLength > array.field;
        size_t at = array.legacy;
        if (extended) {
            at = Append(reply, static_cast<size_t>(maxLogicalDrives) * array.width);
            PutReply32(reply, array.field, static_cast<uint32_t>(at));
        }
        for (const SurfaceEntry& entry : entries) {
            // The fixed arrays take 32 drives; without this limit, drive 32 of the array at 270
            // would land at 398, the start of the next one.
            if (entry.drive >= (extended ? maxLogicalDrives : 32u)) {
                continue;
            }
            uint32_t value = array.which == 0   ? entry.status
                             : array.which == 1 ? entry.passTime
                             : array.which == 2 ? entry.passCount
                                                : entry.reassigned;
            // The fixed status array has one byte per drive although its row says width 2, so the
            // status is cut to its low byte there.
            if (array.which == 0 && !extended) {
                reply[at + entry.drive] = static_cast<uint8_t>(value);
            } else if (array.width == 2) {
                PutReply16(reply, at + 2 * entry.drive, static_cast<uint16_t>(value));
            } else {
                PutReply32(reply, at + 4 * entry.drive, value);
            }
        }
    }
    // Percentages have no fixed place, so a fixedLength of 1442 or less leaves them out. With 64
    // drives this array starts at 8192 + 128 + 3 * 256 = 9088.
    if (fixedLength > 1442) {
        size_t at = Append(reply, maxLogicalDrives);
        PutReply32(reply, 1442, static_cast<uint32_t>(at));
        for (const SurfaceEntry& entry : entries) {
            if (entry.drive < maxLogicalDrives) {
                reply[at + entry.drive] = entry.percent;
            }
        }
    }
    PutReply32(reply, 1422, static_cast<uint32_t>(reply.size()));
    return reply;
}

Bytes CacheConfigStatusReply(uint16_t maxLogicalDrives, uint32_t fixedLength,
                             const std::vector<unsigned>& disabled, uint8_t disableFlag) {
    Bytes reply(512, 0);
    Put8(reply, 8, disableFlag);
    PutReply16(reply, 20, maxLogicalDrives);
    PutReply32(reply, 24, fixedLength);
    // The map's offset field is at byte 9, so a fixed part of 9 bytes or less can't contain it;
    // the map then stays at byte 0 with 32 drives.
    if (fixedLength <= 9) {
        for (unsigned drive : disabled) {
            if (drive < 32) {
                SetReplyBit(reply, 0, drive);
            }
        }
    } else {
        size_t at = Append(reply, (static_cast<size_t>(maxLogicalDrives) + 7) / 8);
        PutReply16(reply, 9, static_cast<uint16_t>(at));
        for (unsigned drive : disabled) {
            if (drive < maxLogicalDrives) {
                SetReplyBit(reply, at, drive);
            }
        }
    }
    PutReply32(reply, 16, static_cast<uint32_t>(reply.size()));
    return reply;
}

// This reply has a single layout: nothing is appended and no length is stored, so its size stays
// 512.
Bytes LuCacheStatisticsReply(uint8_t state, uint32_t dirty, uint32_t startingDirty) {
    Bytes reply(512, 0);
    reply[3] = state;
    PutReply32(reply, 4, dirty);
    PutReply32(reply, 108, startingDirty);
    return reply;
}

Bytes LuCacheSettingsReply(uint8_t requestedPolicy, uint8_t policyReason) {
    Bytes reply(512, 0);
    reply[13] = requestedPolicy;
    reply[14] = policyReason;
    return reply;
}

} // namespace Sim
} // namespace Platform
