/*
 * Simulates an ATA device's answers to commands. Execute records the command and takes the first
 * source that matches: a scripted error, a scripted reply, then the built-in IDENTIFY DEVICE and
 * DOWNLOAD MICROCODE; anything else is aborted. Downloads feed firmware_, and after an activation
 * IDENTIFY DEVICE takes its revision from that same store.
 */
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
        // A negative count never reaches 0, so such a fault keeps answering.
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
        // Guarantees that bytes 46 to 53, written below, exist whatever the size of identify_.
        reply.data.resize(512, 0);
        if (firmware_.Activations() > 0) {
            // Words 23-26, two characters a word, the first in the high byte.
            std::string revision = firmware_.Revision();
            revision.resize(8, ' ');
            for (size_t i = 0; i < 8; ++i) {
                // i ^ 1 swaps each pair: character 0 goes to byte 47, character 1 to byte 46.
                reply.data[46 + (i ^ 1)] = static_cast<uint8_t>(revision[i]);
            }
        }
        return reply;
    }
    if (command.Command() == ATA_DOWNLOAD_MICROCODE) {
        return DownloadMicrocode(command);
    }
    reply.registers[0] = ATA_ERROR_ABRT;
    reply.registers[6] = ATA_STATUS_DRDY | ATA_STATUS_ERR;
    return reply;
}

AtaReply AtaDevice::DownloadMicrocode(const AtaCommand& command) {
    uint8_t subcommand = command.current[0];
    size_t blocks = (static_cast<size_t>(command.current[2]) << 8) | command.current[1];
    // Counted in 512-byte blocks: 0x10 in current[3] and 0x01 in current[4] give block 272, byte
    // offset 139264.
    uint32_t offset = ((static_cast<uint32_t>(command.current[4]) << 8) | command.current[3]) * 512u;
    Bytes data = command.dataOutBytes;
    FirmwareStore::Outcome outcome = FirmwareStore::Outcome::InvalidFieldInCdb;
    // On a mismatch outcome keeps its initial error and the command is aborted. This covers
    // activation too: subcommand 0x0F with a block count of 0 must carry no data.
    if (data.size() == blocks * 512) {
        switch (subcommand) {
        case 0x03:
            outcome = firmware_.Receive(offset, data, true, false);
            break;
        case 0x07:
            outcome = firmware_.Receive(offset, data, false, false);
            break;
        case 0x0E:
            outcome = firmware_.Receive(offset, data, true, true);
            break;
        case 0x0F:
            outcome = firmware_.Activate();
            break;
        default:
            break;
        }
    }
    AtaReply reply;
    // Any failure, an unknown subcommand included, also calls DropPartial on the store.
    if (outcome != FirmwareStore::Outcome::Good) {
        firmware_.DropPartial();
        reply.registers[0] = ATA_ERROR_ABRT;
        reply.registers[6] = ATA_STATUS_DRDY | ATA_STATUS_ERR;
    }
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
