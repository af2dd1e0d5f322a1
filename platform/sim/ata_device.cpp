#include "platform/sim/ata_device.h"

namespace Platform {
namespace Sim {

AtaDevice::AtaDevice() : identify_(512, 0) {}

void AtaDevice::ScriptError(uint8_t error, int times, int command) {
    if (times != 0) {
        faults_.push_back(Fault{command, times, error});
    }
}

AtaReply AtaDevice::Execute(const AtaCommand& command) {
    received_.push_back(command);
    AtaReply reply;
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->command != -1 && it->command != command.Command()) {
            continue;
        }
        reply.registers[0] = it->error;
        reply.registers[6] = ATA_STATUS_DRDY | ATA_STATUS_ERR;
        if (it->remaining > 0 && --it->remaining == 0) {
            faults_.erase(it);
        }
        return reply;
    }
    auto scripted = replies_.find(command.Command());
    if (scripted != replies_.end()) {
        return scripted->second;
    }
    if (command.Command() == ATA_IDENTIFY_DEVICE) {
        reply.data = identify_;
        reply.data.resize(512, 0);
        return reply;
    }
    reply.registers[0] = ATA_ERROR_ABRT;
    reply.registers[6] = ATA_STATUS_DRDY | ATA_STATUS_ERR;
    return reply;
}

void AtaDevice::Describe(std::ostream& out) const {
    out << " ata identify=" << ToHex(identify_) << "\n";
    for (const auto& entry : replies_) {
        out << "  reply command=" << static_cast<int>(entry.first)
            << " registers=" << ToHex(entry.second.registers, 8)
            << " data=" << ToHex(entry.second.data) << "\n";
    }
}

} // namespace Sim
} // namespace Platform
