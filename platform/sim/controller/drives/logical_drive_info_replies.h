// What a logical drive's replies carry for the logical-drive information
// read, written at the literal byte offsets of the structures.
//
//   0x50 configuration: signature 0 (u32), data distribution mode 6, fault
//     tolerance mode 12 (u16), drives for fault tolerance 14 (u16), big block
//     count 16 (u64), block size 24 (u16), parity groups 29, cylinders 30
//     (u16), heads 32, sectors per track 44, stripe blocks 50 (u16), other
//     signature 58 (u32), data offset 66 (u32), parity distribution 71,
//     parity shift 72, BIOS flags 73, blocks on volume 74 (u32), blocks per
//     drive 78 (u32), property 87, backup time stamp 89 (u32), drive mix
//     131, extended data offset 234 (u64), extended blocks per drive 242
//     (u64), cache bits 268, other unit 271 (u16), caching algorithm 273,
//     write policy 274, cache line blocks 275 (u32)
//   0x12 status: missing drives 5 (u16), blocks left 421 (u32), replacement
//     map 811 (16 bytes; extended at the u16 position at 1006), spare status
//     498, media exchanged 535, expand failure 537, drive rebuilding 987, big
//     blocks left 988 (u64), extended drive rebuilding 1002 (u16), rebuild
//     percentages at the u16 position at 1016 (controllers with more than
//     128 physical drives), encryption flags 1026, cabling flags 1027,
//     additional encryption flags 1051
//   0x10 identify: volume label 30 (64 bytes), page-83 identifier 102 (16)
//
// Controller-wide replies, built here for a SenseReplyTable:
//   0xE5 erase state: logical-drive words at the u32 position at 4, maximum
//     logical drives 10, total length 12, fixed length 16
//   0x70 surface status: pass time 270, pass count 398, reassigned 590 (32
//     u32 each), status bytes 1230 (32), current volume 1390 (u16),
//     initialisation percentage 1392, extended positions 1394 / 1398 / 1402
//     / 1410 / 1442 (u32), total length 1422, maximum logical drives 1426,
//     fixed length 1430
//   0xC1 unit 0 cache status: disabled map 0 (u32), disable flag 8, extended
//     map position 9 (u16), total length 16, maximum logical drives 20, fixed
//     length 24; unit 1, parameter selector << 16 | drive: statistics (1)
//     cache state 3, dirty lines 4 (u32), starting dirty lines 108 (u32);
//     settings (0) requested write policy 13, write policy reason 14
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/bytes.h"

namespace Platform {
namespace Sim {

constexpr uint8_t CONTROLLER_IDENTIFY_LOGICAL_DRIVE = 0x10;
constexpr uint8_t CONTROLLER_SENSE_SURFACE_STATUS = 0x70;
constexpr uint8_t CONTROLLER_SENSE_CACHE_CONFIG = 0xC1;
constexpr uint8_t CONTROLLER_SENSE_ERASE_PROGRESS = 0xE5;

struct LogicalDriveInfoSpec {
    // Configuration.
    uint32_t signature = 0;
    uint32_t otherSignature = 0;
    uint8_t faultTolerance = 0; // 0 RAID 0, 2 mirrored, 3 parity, 5 double parity
    uint8_t distributionMode = 0;
    uint16_t drivesForFaultTolerance = 0;
    uint64_t bigBlocks = 0;
    uint16_t blockSize = 512;
    uint8_t parityGroups = 0;
    uint16_t cylinders = 0;
    uint8_t heads = 0;
    uint8_t sectors = 0;
    uint16_t stripeBlocks = 0;
    uint32_t dataOffset = 0;
    uint8_t parityDistribution = 0;
    uint8_t parityShift = 0;
    uint8_t biosFlags = 0;
    uint32_t blocksOnVolume = 0;
    uint32_t blocksPerDrive = 0;
    uint8_t property = 0;
    uint32_t backupTimestamp = 0;
    uint8_t driveMix = 0;
    uint64_t extendedDataOffset = 0;
    uint64_t extendedBlocksPerDrive = 0;
    uint8_t cacheBits = 0;
    uint16_t cacheOtherUnit = 0;
    uint8_t cachingAlgorithm = 0;
    uint8_t writePolicy = 0;
    uint32_t cacheLineBlocks = 0;
    // Status.
    uint16_t missingDrives = 0;
    uint32_t blocksLeft = 0;
    uint64_t bigBlocksLeft = 0;
    std::vector<unsigned> replacementDrives;
    uint8_t spareStatus = 0;
    uint8_t mediaExchanged = 0;
    uint8_t expandFailure = 0;
    uint8_t driveRebuilding = 0;
    uint16_t extendedDriveRebuilding = 0;
    std::vector<std::pair<unsigned, uint8_t>> rebuildPercentages; // (drive, percent)
    uint8_t encryptionFlags = 0;
    uint8_t cablingFlags = 0;
    uint8_t additionalEncryptionFlags = 0;
    // Identify.
    Bytes label;  // up to 64 bytes
    Bytes page83; // up to 16 bytes
};

// Writes the fields into a configuration or status reply built for a
// controller of that many physical drives (extended parts are appended and
// the total length at `totalLengthOffset` grows with them).
void PutConfigurationInfo(Bytes& reply, const LogicalDriveInfoSpec& info);
void PutStatusInfo(Bytes& reply, const LogicalDriveInfoSpec& info, uint16_t maxPhysicalDrives,
                   size_t totalLengthOffset);
Bytes IdentifyLogicalDriveReply(const LogicalDriveInfoSpec& info);

// Controller-wide replies. Word or percentage entries are (drive, value).
Bytes EraseStateReply(uint16_t maxLogicalDrives, uint32_t fixedLength,
                      const std::vector<std::pair<unsigned, uint16_t>>& words);
struct SurfaceEntry {
    unsigned drive;
    uint16_t status;
    uint32_t passTime, passCount, reassigned;
    uint8_t percent; // extended percentage
};
// fixedLength above 1394 puts the status words and counters in extended
// arrays of maxLogicalDrives entries (each past its own boundary), else in
// the 32-entry legacy arrays; above 1442 the percentages too.
Bytes SurfaceStatusReply(uint16_t maxLogicalDrives, uint32_t fixedLength,
                         const std::vector<SurfaceEntry>& entries, uint16_t currentVolume = 0,
                         uint8_t currentPercent = 0);
// fixedLength 9 or less: the 32-bit map; more: an extended map of
// (maxLogicalDrives + 7) / 8 bytes.
Bytes CacheConfigStatusReply(uint16_t maxLogicalDrives, uint32_t fixedLength,
                             const std::vector<unsigned>& disabled, uint8_t disableFlag);
Bytes LuCacheStatisticsReply(uint8_t state, uint32_t dirty, uint32_t startingDirty);
Bytes LuCacheSettingsReply(uint8_t requestedPolicy, uint8_t policyReason);

} // namespace Sim
} // namespace Platform
