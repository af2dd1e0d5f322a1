// The NVRAM devices on a simulated array controller's I2C bus, reached by
// the NVRAM pass-through, opcode 0x46, addressed by the I2C id in block byte
// 2; block bytes 4, 5 and 9 are 0:
//   write (0x27, block byte 3 = 1): the data sent (at most 256 bytes) is
//     stored from the NVRAM's first byte on;
//   read (0x26, block byte 3 = 0): the NVRAM's 256 bytes, cut to the
//     transfer length as every sense.
// Each NVRAM holds 256 bytes, zero at first. An id without an NVRAM, another
// byte 3, more than 256 bytes or a transfer length unlike the data: CHECK
// CONDITION, ILLEGAL REQUEST, INVALID FIELD IN CDB (24h). An NVRAM scripted
// with ScriptMismatch keeps its first byte inverted at its next write, so a
// read-back differs from what was written. Other failures are scripted on
// the controller (ScriptControllerReply with opcode 0x46).
//
// Which buses report an NVRAM (bays in their bus-parameters records, opcode
// 0x65) is the box records' business (enclosure_boxes.h).
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Platform {
namespace Sim {

constexpr uint8_t CONTROLLER_NVRAM_PASS_THROUGH = 0x46;
constexpr size_t kNvramSize = 256;

class ControllerNvram : public ControllerPart {
public:
    // Answers both directions of 0x46 with an NVRAM at each of the ids.
    static std::shared_ptr<ControllerNvram> Attach(ArrayController& controller,
                                                   const std::vector<uint8_t>& ids = {4, 5, 8});

    // The content of the NVRAM (empty when there is none at the id).
    Bytes Content(uint8_t id) const;
    void SetContent(uint8_t id, const Bytes& content);
    // The next write to the id keeps its first byte inverted.
    void ScriptMismatch(uint8_t id) { mismatches_[id] = true; }
    int Writes(uint8_t id) const;

    ScsiReply Write(const ControllerCommand& command);
    ScsiReply Read(const ControllerCommand& command) const;

    // <nvram ids="..."> with <content id length> of each NVRAM not all zero.
    void Write(std::vector<XmlElement>& elements) const override;

private:
    struct Device {
        Bytes content = Bytes(kNvramSize, 0);
        int writes = 0;
    };
    const Device* Addressed(const ControllerCommand& command, uint8_t selector) const;

    std::map<uint8_t, Device> devices_;
    std::map<uint8_t, bool> mismatches_;
};

} // namespace Sim
} // namespace Platform
