// Deferred drive updates held by a simulated array controller, one per drive
// number (command block byte 2 low, byte 9 high):
//
//   0x26 opcode 0x27, data in: the 156-byte status of the drive's update:
//     the status block (44 bytes) and the request block (112 bytes) of the
//     image held for the drive, or a default (only their size fields set).
//   0x27 opcode 0x36, data out: one segment of an image. Byte 3 is the
//     segment count N, byte 4 the number n, 1 to N, byte 5 zero; every
//     segment carries exactly 32,768 bytes. Segments come in order from 1; a
//     gap, a repeat, a changed count or a wrong size answers ILLEGAL REQUEST,
//     INVALID FIELD IN CDB (24h) and drops what was collected. With segment
//     N the whole image is checked: signature 0x436C4272, the header, status
//     and request sizes and offsets, the instruction table against its count,
//     the data offset and size, every SCSI record's data inside the data, the
//     image inside the N segments (past its last segment boundary), and the
//     four CRC-32s (status, request with the table, data, header bytes
//     12-47). A bad image answers INVALID FIELD IN PARAMETER LIST (26h) and
//     is dropped; a good one is held for the drive (replacing an earlier one).
//   0x27 opcode 0x37, data out, 4 bytes: the value 2 queues the held image for
//     the next restart; another value answers 26h, and no held image
//     COMMAND SEQUENCE ERROR (2Ch).
//
// Restart runs every queued image against the drive attached for its number:
// its records in order, SCSI records as commands to the drive (a record with
// data sends its part of the payload), retried up to their repeat count
// while the drive answers anything but GOOD; a record that still fails ends
// that image. Control records (Sleep, BusDeviceReset) are logged only.
//
// Every command is logged by the controller and can be failed there by opcode
// (ScriptControllerReply, ScriptCommandStatus); a segment can also be failed
// by its number.
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"
#include "platform/sim/fault_countdown.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
namespace Sim {

constexpr uint8_t CONTROLLER_SENSE_DEFERRED_UPDATE = 0x27;
constexpr uint8_t CONTROLLER_WRITE_DEFERRED_UPDATE = 0x36;
constexpr uint8_t CONTROLLER_SET_DEFERRED_UPDATE_STATUS = 0x37;
constexpr size_t kDeferredSegmentSize = 32768;
constexpr size_t kDeferredStatusSize = 156;

// One record run at a restart.
struct DeferredStep {
    uint16_t drive = 0;
    char tag = 0;       // 'S' or 'C'
    Bytes cdb;          // SCSI records
    size_t dataOut = 0; // payload bytes sent
    uint8_t command = 0; // control records: 1 Sleep, 2 BusDeviceReset
    uint8_t status = 0;  // the drive's last SCSI status
    unsigned attempts = 0;
};

class DeferredUpdates {
public:
    static std::shared_ptr<DeferredUpdates> Attach(ArrayController& controller);

    // The drive that a restart updates for the number.
    void AttachDrive(uint16_t number, std::shared_ptr<ScsiTarget> drive);

    // The next segment command for segment n answers the reply instead
    // (`times` such commands).
    void FailSegment(uint16_t segment, const ScsiReply& reply, int times = 1);

    // The last complete, valid image taken for the drive (empty when none),
    // with its padding cut off.
    Bytes Image(uint16_t drive) const;
    bool Queued(uint16_t drive) const;
    // Segments collected for the drive's image in progress.
    size_t CollectedSegments(uint16_t drive) const;

    // Runs the queued images and empties the queue; the records run, in
    // order.
    std::vector<DeferredStep> Restart();

    // Checks an image as the controller does; "" when good, else what is
    // wrong.
    static std::string CheckImage(const Bytes& received, size_t& imageLength);

private:
    DeferredUpdates() = default;
    ScsiReply Sense(const ControllerCommand& command) const;
    ScsiReply Segment(const ControllerCommand& command);
    ScsiReply SetStatus(const ControllerCommand& command);

    struct Collection {
        uint8_t count = 0;
        uint8_t next = 1;
        Bytes bytes;
    };
    struct Held {
        Bytes image;
        bool queued = false;
    };

    std::map<uint16_t, Collection> collecting_;
    std::map<uint16_t, Held> held_;
    std::map<uint16_t, std::weak_ptr<ScsiTarget>> drives_;
    FaultCountdown<ScsiReply, uint16_t> faults_; // by segment number
};

} // namespace Sim
} // namespace Platform
