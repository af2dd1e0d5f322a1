// The array controller as a target of its driver's controller pass-through.
//
// Controller commands arrive as a 10-byte command block in the CDB:
//   byte 0     0x26 (sense: data from the controller) or 0x27 (write/no data)
//   byte 1     unit number, low byte
//   bytes 2-5  parameter, most significant byte first
//   byte 6     opcode
//   bytes 7-8  transfer length, most significant byte first
//   byte 9     unit number, high byte
// The controller answers them through a table of handlers keyed by direction
// and opcode; any other CDB is a SCSI command to the controller itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

constexpr uint8_t CONTROLLER_SENSE = 0x26;
constexpr uint8_t CONTROLLER_WRITE = 0x27;
constexpr uint8_t CONTROLLER_IDENTIFY_CONTROLLER = 0x11;

// Command status values of the controller pass-through.
constexpr uint16_t COMMAND_STATUS_SUCCESS = 0;
constexpr uint16_t COMMAND_STATUS_TARGET_STATUS = 1; // see the SCSI status and sense
constexpr uint16_t COMMAND_STATUS_DATA_UNDERRUN = 2;
constexpr uint16_t COMMAND_STATUS_DATA_OVERRUN = 3;
constexpr uint16_t COMMAND_STATUS_INVALID = 4;

struct ControllerCommand {
    bool write = false; // byte 0 was 0x27
    uint8_t opcode = 0;
    uint16_t unit = 0;
    uint32_t parameter = 0;
    uint16_t transferLength = 0;
    Bytes dataOut;
    size_t dataInLength = 0;
};

// Decodes the 10-byte command block; false when the CDB is no controller command.
bool DecodeControllerCommand(const ScsiCommand& command, ControllerCommand& out);

// A handler's answer: data for a sense, the SCSI status and sense, and the
// command status (-1: derived by the driver).
typedef std::function<ScsiReply(const ControllerCommand&)> ControllerCommandHandler;

class ArrayController : public ScsiDevice {
public:
    ArrayController();

    // Handler of one command; replaces an earlier one.
    void SetHandler(bool write, uint8_t opcode, ControllerCommandHandler handler);
    // A sense command answering fixed data (kept for the description).
    void SetSenseData(uint8_t opcode, const Bytes& data);
    // The IDENTIFY CONTROLLER reply (opcode 0x11).
    void SetIdentifyController(const Bytes& data) {
        SetSenseData(CONTROLLER_IDENTIFY_CONTROLLER, data);
    }

    // The next `times` controller commands with the opcode (kAnyOpcode: any)
    // complete with the command status and no data.
    void ScriptCommandStatus(uint16_t status, int times = 1, int opcode = kAnyOpcode);

    // Controller commands received, in order.
    const std::vector<ControllerCommand>& ReceivedControllerCommands() const { return commands_; }

    void Describe(std::ostream& out) const override;

protected:
    ScsiReply Respond(const ScsiCommand& command) override;

private:
    struct StatusFault {
        int opcode;
        int remaining;
        uint16_t status;
    };
    std::map<std::pair<bool, uint8_t>, ControllerCommandHandler> handlers_;
    std::map<uint8_t, Bytes> senseData_;
    std::vector<StatusFault> statusFaults_;
    std::vector<ControllerCommand> commands_;
};

} // namespace Sim
} // namespace Platform
