/*
 * Answers controller commands carried in a SCSI CDB and leaves any other CDB to ScsiDevice.
 * Respond decodes and records the command, then lets the first matching status fault answer before
 * the handler table is tried. SetSenseData installs a handler that returns fixed bytes and keeps a
 * copy for Describe, so both setters have to keep the two maps in step.
 */
#include "platform/sim/array_controller.h"

namespace Platform {
namespace Sim {

bool DecodeControllerCommand(const ScsiCommand& command, ControllerCommand& out) {
    const Bytes& cdb = command.cdb;
    if (cdb.size() < 10 || (cdb[0] != CONTROLLER_SENSE && cdb[0] != CONTROLLER_WRITE)) {
        return false;
    }
    out.write = cdb[0] == CONTROLLER_WRITE;
    // The halves of the unit number are not adjacent: 0x34 in byte 1 and 0x12 in byte 9 give
    // 0x1234.
    out.unit = static_cast<uint16_t>(cdb[1] | (cdb[9] << 8));
    out.parameter = GetBE32(&cdb[2]);
    out.opcode = cdb[6];
    out.transferLength = GetBE16(&cdb[7]);
    out.dataOut = command.dataOut;
    out.dataInLength = command.dataInLength;
    return true;
}

ArrayController::ArrayController() {
    ScsiIdentity identity;
    identity.peripheralType = 0x0C; // storage array controller
    SetIdentity(identity);
    SetIdentifyController(Bytes(512, 0));
}

void ArrayController::SetHandler(bool write, uint8_t opcode, ControllerCommandHandler handler) {
    handlers_[std::make_pair(write, opcode)] = std::move(handler);
    // A custom sense handler replaces the fixed data, so Describe must stop listing the old bytes.
    if (!write) {
        senseData_.erase(opcode);
    }
}

void ArrayController::SetSenseData(uint8_t opcode, const Bytes& data) {
    handlers_[std::make_pair(false, opcode)] = [data](const ControllerCommand&) {
        ScsiReply reply;
        reply.data = data;
        return reply;
    };
    senseData_[opcode] = data;
}

void ArrayController::ScriptCommandStatus(uint16_t status, int times, int opcode) {
    if (times != 0) {
        statusFaults_.push_back(StatusFault{opcode, times, status});
    }
}

ScsiReply ArrayController::Respond(const ScsiCommand& command) {
    ControllerCommand controllerCommand;
    if (!DecodeControllerCommand(command, controllerCommand)) {
        return ScsiDevice::Respond(command);
    }
    commands_.push_back(controllerCommand);
    for (auto it = statusFaults_.begin(); it != statusFaults_.end(); ++it) {
        if (it->opcode != kAnyOpcode && it->opcode != controllerCommand.opcode) {
            continue;
        }
        ScsiReply reply;
        reply.commandStatus = it->status;
        // A negative count is never used up, so that fault stays for good. erase invalidates it,
        // which is why the reply is filled first and the loop is left right after.
        if (it->remaining > 0 && --it->remaining == 0) {
            statusFaults_.erase(it);
        }
        return reply;
    }
    auto handler =
        handlers_.find(std::make_pair(controllerCommand.write, controllerCommand.opcode));
    if (handler == handlers_.end()) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x20, 0x00);
    }
    return handler->second(controllerCommand);
}

void ArrayController::Describe(std::ostream& out) const {
    out << " array-controller";
    DescribeTable(out);
    for (const auto& entry : senseData_) {
        out << "  sense opcode=" << static_cast<int>(entry.first) << " data=" << ToHex(entry.second)
            << "\n";
    }
}

} // namespace Sim
} // namespace Platform
