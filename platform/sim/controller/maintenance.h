// The maintenance state of a simulated array controller (MAINTENANCE_OPERATION,
// little-endian): what the controller's drive LEDs are doing.
//
//   0    u32  duration (tenths of a second, plus one)
//   4    u32  elapsed
//   8    u8[256] one flag byte per drive (bit 0: blink), controllers of at
//             most 128 drives
//   264  u16  offset of the extended flags (0 when there are none)
//   266  u16  maximum number of physical drives
//   268  u32  total length
//   272  u32  fixed length (512)
//   276  reserved
// Above 128 drives the extended flags (one byte per drive) follow the fixed
// 512 bytes: offset 512, total length 512 + drives. PlaceExtendedFlags puts
// them elsewhere, also for a controller of at most 128 drives.
//
// Opcode 0x17 (sense, parameter 0) answers the structure; 0x16 (set,
// parameter 0, at least the fixed 512 bytes) stores what it carries over it.
// The controller owns 264 to 275 and writes them into every answer. A
// parameter other than 0, or a set shorter than the fixed part: ILLEGAL
// REQUEST 24h. Other failures are scripted on the controller
// (ScriptControllerReply with opcode 0x16 or 0x17).
//
// Faults: `zeroExtendedOffset` answers 0 at 264 although the extended flags
// are there; `replyLength` (not 0) cuts the answer, and the total length it
// reports, to that many bytes.
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace Platform {
namespace Sim {

constexpr uint8_t CONTROLLER_SET_MAINTENANCE = 0x16;
constexpr uint8_t CONTROLLER_SENSE_MAINTENANCE = 0x17;
constexpr size_t kMaintenanceFixedLength = 512;

// What a <maintenance> element sets (docs/simulator.md): the drives (the
// maximum), the structure's first bytes (the controller's own fields are
// written over them), where the extended flags lie (given: placed there)
// and the two faults.
struct MaintenanceSettings {
    uint16_t drives = 0;
    Bytes data;
    bool zeroExtendedOffset = false;
    bool placed = false;
    uint16_t extendedOffset = 0;
    size_t replyLength = 0;
};
template <class T> class StructFields;
const StructFields<MaintenanceSettings>& MaintenanceFields();

class MaintenanceOperation {
public:
    explicit MaintenanceOperation(uint16_t maxDrives);

    uint16_t MaxDrives() const { return maxDrives_; }
    // Where the extended flags lie in the structure (0: none).
    uint16_t ExtendedOffset() const { return extendedOffset_; }
    // Extended flags (one byte per drive) at the offset; the structure grows
    // to hold them.
    void PlaceExtendedFlags(uint16_t offset);

    // The structure as stored (tests write and read it at its offsets).
    Bytes structure;
    bool zeroExtendedOffset = false;
    size_t replyLength = 0;

    // The settings a description would give it.
    MaintenanceSettings Settings() const;

    // The data of the sets received, in order: the last kDefaultLogEntries
    // at least (request_log.h).
    const std::vector<Bytes>& Writes() const { return writes_; }

    // The 0x17 answer.
    Bytes Answer() const;
    ScsiReply Sense(const ControllerCommand& command) const;
    ScsiReply Store(const ControllerCommand& command);

    void Describe(std::ostream& out) const;

private:
    uint16_t maxDrives_;
    uint16_t extendedOffset_ = 0;
    std::vector<Bytes> writes_;
};

} // namespace Sim
} // namespace Platform
