// A logical drive of an array controller: a small in-memory disk of 512-byte
// blocks. Blocks never written read as zeros; only written blocks take
// memory, so a drive may be far larger than 2^32 blocks.
//
// As a SCSI target (CISS LUN address {n, n >> 8, 0, 0x40, 0, 0, 0, 0}) it
// answers READ(10), WRITE(10), READ(16) and WRITE(16) besides the commands
// of ScsiDevice; its controller reaches it by number through the controller
// logical-drive commands (array_controller.h).
#pragma once

#include <cstdint>
#include <map>

#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

constexpr uint32_t kLogicalBlockSize = 512;

// A <logical-drive> of an array controller (docs/simulator.md): its number,
// size in blocks and volume identifier (16 bytes; written as the reply it
// makes, not as itself).
struct LogicalDriveSettings {
    uint16_t number = 0;
    uint64_t blocks = 0;
    Bytes volumeIdentifier;
};
template <class T> class StructFields;
const StructFields<LogicalDriveSettings>& LogicalDriveFields();

class LogicalDrive : public ScsiDevice {
public:
    explicit LogicalDrive(uint64_t blockCount);

    uint64_t BlockCount() const { return blockCount_; }

    // Block transfers; a range outside the drive gives false and moves nothing.
    bool Read(uint64_t lba, uint32_t blocks, Bytes& data) const;
    bool Write(uint64_t lba, uint32_t blocks, const uint8_t* data);

    // The reply to a block read or write whose CDB gave `lba` and `blocks`,
    // checked against the host's buffer: ILLEGAL REQUEST, LBA OUT OF RANGE
    // (21h) for a range outside the drive, INVALID FIELD IN CDB (24h) when
    // the buffer does not hold the blocks or the direction does not fit.
    ScsiReply Transfer(bool write, uint64_t lba, uint32_t blocks, const ScsiCommand& command);

    // INQUIRY of the device-identification page (83h) answers an NAA
    // designator (type 3, binary) of these 16 bytes and a 4-byte
    // vendor-specific one.
    void SetVolumeIdentifier(const Bytes& naa);

    void Describe(std::ostream& out) const override;

protected:
    ScsiReply Respond(const ScsiCommand& command) override;

private:
    uint64_t blockCount_;
    std::map<uint64_t, Bytes> blocks_;
};

} // namespace Sim
} // namespace Platform
