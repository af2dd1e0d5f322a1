// The array controller's per-logical-drive replies, written at the literal
// byte offsets of the structures:
//
//   0x50 / 0x55 logical-drive configuration (current / original), 1,024-byte
//     fixed part: assigned-drive count 10 (u16), more-unit flags 26,
//     configuration flags 57, data-drive map 98 and spare map 114 (16 bytes
//     each), extended-map positions 250 / 252 (u16), total length 256 (u32),
//     fixed length 264 (u32),
//     and for the layout: fault-tolerance mode 12 (u16), data offset 66 and
//     blocks per drive 78 (u32; all ones sends them to the u64 fields at 234
//     and 242)
//   0x12 logical-drive status, 1,536-byte fixed part: unit status 0, blocks
//     left to recover 421 (u32), unit flags 538, failed-drive map 539,
//     replacement map 811, active-spare map 827 (16 bytes each),
//     spare-to-replace bytes 843 (one per drive, 128), big blocks left 988
//     (u64), extended positions 1004 / 1006 / 1008 / 1012 (u16; failed,
//     replacement, active-spare map, spare-to-replace words), total length
//     1020 (u32), redundant cabling flags 1027, fixed length 1044 (u32)
//   0x10 identify and the information fields of 0x50 and 0x12: see
//     logical_drive_info_replies.h; a layout or progress field set here
//     (not 0) is written over the information field at the same offset.
//   0x5D mirror pairs: one u16 per physical drive from 0 (256 entries), total
//     length 516 (u32)
//
// A controller with more than 128 physical drives carries its maps as
// extended maps of (maximum + 7) / 8 bytes after the fixed part, the total
// length covering them; the 16-byte maps stay zero.
//
// LogicalDriveReplies answers the five opcodes per unit (the logical-drive
// number) through SenseReplyTables; a unit without a reply, or one failed
// with Fail, answers ILLEGAL REQUEST 24h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"
#include "platform/sim/controller/drives/logical_drive_info_replies.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/description/struct_fields.h"

namespace Platform {
namespace Sim {

constexpr uint8_t CONTROLLER_SENSE_LOGICAL_DRIVE_STATUS = 0x12;
constexpr uint8_t CONTROLLER_SENSE_LOGICAL_DRIVE_CONFIG = 0x50;
constexpr uint8_t CONTROLLER_SENSE_ORIGINAL_CONFIG = 0x55;
constexpr uint8_t CONTROLLER_SENSE_MIRROR_PAIRS = 0x5D;

// IDENTIFY CONTROLLER: configured logical drives (byte 0; 255 sends the
// count to the extended field) and the extended count (u16 at 154).
constexpr size_t kIdentifyConfiguredLogicalDrives = 0;
constexpr size_t kIdentifyExtendedLogicalUnitCount = 154;

// One logical drive as the controller describes it.
struct LogicalDriveSpec {
    uint16_t maxPhysicalDrives = 128; // above 128: extended maps
    std::vector<unsigned> dataDrives;
    std::vector<unsigned> originalDataDrives; // the 0x55 reply's data drives
    std::vector<unsigned> spareDrives;
    std::vector<unsigned> activeSpares;
    std::vector<unsigned> failedDrives;
    int assignedDrives = -1; // -1: the number of data drives
    uint8_t moreUnitFlags = 0;      // bit 0 roaming spares, bit 3 I/O bypass
    uint8_t configurationFlags = 0; // bit 1 original configuration present
    uint8_t unitStatus = 0;
    uint8_t unitFlags = 0;
    // The layout and progress fields.
    uint16_t faultToleranceMode = 0;
    uint64_t dataOffset = 0;     // 0xFFFFFFFF or more: the 64-bit field too
    uint64_t blocksPerDrive = 0; // likewise
    uint32_t blocksLeftToRecover = 0;
    uint64_t bigBlocksLeftToRecover = 0;
    std::vector<unsigned> replacementDrives;
    std::vector<std::pair<unsigned, uint16_t>> spareToReplace; // (spare, data drive)
    uint8_t redundantCablingFlags = 0;
    // The fields of the logical-drive information read (0x50, 0x12, 0x10).
    LogicalDriveInfoSpec info;
};

// The attributes of <logical-drive-config> (docs/simulator.md), read in
// this order: the drive's own (all but `unit`, `pairs` and `fail`), then its
// information fields.
const StructFields<LogicalDriveSpec>& LogicalDriveSpecFields();
const StructFields<LogicalDriveInfoSpec>& LogicalDriveInfoFields();

Bytes LogicalDriveConfigReply(const LogicalDriveSpec& spec, bool original = false);
Bytes LogicalDriveStatusReply(const LogicalDriveSpec& spec);
// Entries (drive, pairing value); other entries 0.
Bytes MirrorPairReply(const std::vector<std::pair<unsigned, uint16_t>>& entries);

// An identify reply with the configured count at byte 0 and, when given,
// the extended count at 154.
Bytes IdentifyWithLogicalDriveCount(uint8_t configured, uint16_t extended = 0);

class LogicalDriveReplies {
public:
    // Answers 0x50, 0x55, 0x12, 0x10 and 0x5D on the controller.
    static std::shared_ptr<LogicalDriveReplies> Attach(ArrayController& controller);

    // The configuration, original configuration, status and identify of the
    // unit.
    void Set(uint16_t unit, const LogicalDriveSpec& spec);
    void SetPairs(uint16_t unit, const std::vector<std::pair<unsigned, uint16_t>>& entries);
    // The unit's replies of that opcode fail from now on.
    void Fail(uint16_t unit, uint8_t opcode);

private:
    std::map<uint8_t, std::shared_ptr<SenseReplyTable>> tables_;
};

} // namespace Sim
} // namespace Platform
