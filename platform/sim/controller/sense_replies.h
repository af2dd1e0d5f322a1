// Replies of the simulated array controller's sense commands, built by tests
// field by field at explicit byte offsets of the controller structures.
//
// A SenseReplyTable answers one sense opcode of one controller from replies
// keyed by the command's unit (block byte 1 | byte 9 << 8) and parameter
// (block bytes 2-5): an exact key first, then a reply for the unit with any
// parameter, then one for the parameter with any unit, then one for any;
// without a reply the controller answers ILLEGAL REQUEST, INVALID FIELD IN
// CDB (24h). A reply may be longer than the transfer the host asks for; the
// controller moves at most the block's transfer length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"

namespace Platform {
namespace Sim {

constexpr int kAnyUnit = -1;
constexpr int64_t kAnyParameter = -1;

class SenseReplyTable : public ControllerPart {
public:
    // A table answering the sense opcode on the controller (replaces an
    // earlier handler of that opcode).
    static std::shared_ptr<SenseReplyTable> Attach(ArrayController& controller, uint8_t opcode);

    void Set(const Bytes& data, int unit = kAnyUnit, int64_t parameter = kAnyParameter);
    // Drops the reply of exactly that key.
    void Remove(int unit = kAnyUnit, int64_t parameter = kAnyParameter);
    ScsiReply Answer(const ControllerCommand& command) const;

    // The replies by (unit, parameter).
    const std::map<std::pair<int, int64_t>, Bytes>& Replies() const { return replies_; }
    // <sense-reply opcode unit parameter length> with the reply's bytes.
    void Write(std::vector<XmlElement>& elements) const override;

private:
    uint8_t opcode_ = 0;
    std::map<std::pair<int, int64_t>, Bytes> replies_;
};

// Little-endian fields of a reply; the reply grows (zero-filled) to hold them.
void PutReply16(Bytes& reply, size_t offset, uint16_t value);
void PutReply32(Bytes& reply, size_t offset, uint32_t value);
// Sets bit `bit` of the drive map at the offset (bit n: byte n / 8, mask
// 1 << (n % 8)); the reply grows to hold it.
void SetReplyBit(Bytes& reply, size_t mapOffset, unsigned bit);

// IDENTIFY CONTROLLER (opcode 0x11) offsets.
constexpr size_t kIdentifyMaxLogicalDrives = 152;  // u16
constexpr size_t kIdentifyMaxPhysicalDrives = 156; // u16
constexpr size_t kIdentifyTotalLength = 196;       // u32
constexpr size_t kIdentifyDrivePresentMap = 18;    // legacy u32
constexpr size_t kIdentifyExternalDriveMap = 22;
constexpr size_t kIdentifyNonDiskMap = 31;
constexpr size_t kIdentifyBigDrivePresentMap = 54; // 16 bytes
constexpr size_t kIdentifyBigExternalDriveMap = 70;
constexpr size_t kIdentifyBigNonDiskMap = 86;
constexpr size_t kIdentifyExtendedDrivePresentOffset = 162; // u16 positions
constexpr size_t kIdentifyExtendedExternalOffset = 164;
constexpr size_t kIdentifyExtendedNonDiskOffset = 166;

// Total-length fields of the other probing structures.
constexpr size_t kLogicalDriveConfigTotalLength = 256;
constexpr size_t kLogicalDriveStatusTotalLength = 1020;
constexpr size_t kCacheConfigStatusTotalLength = 16;

// A 1,024-byte identify reply with the drive maxima and total length (0:
// the field left zero).
Bytes IdentifyControllerReply(uint16_t maxLogicalDrives, uint16_t maxPhysicalDrives,
                              uint32_t totalLength = 0);

} // namespace Sim
} // namespace Platform
