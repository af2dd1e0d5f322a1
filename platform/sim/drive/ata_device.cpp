/*
 * Simulates how an ATA device answers task-file commands. Execute has Answer produce the device's
 * reply and then lets the reply scope alter it, so logging, fault countdowns and state changes
 * happen whatever the scope does. Answer tries its sources in a fixed order: a scripted fault, a
 * reply set for the command byte, then the built-in handlers; a command that none of them covers
 * is aborted. Replies start out as successful, with only DRDY set, so the handlers touch the
 * registers just for errors or returned values.
 */
#include "platform/sim/drive/ata_device.h"
#include "platform/sim/request_log.h"

#include "platform/sim/reply_script.h"

namespace Platform {
namespace Sim {

AtaDevice::AtaDevice() : identify_(512, 0) {}

void AtaDevice::ScriptError(uint8_t error, int times, int command) {
    faults_.Add(command, times, error);
}

AtaReply AtaDevice::Execute(const AtaCommand& command) {
    DeviceReplyScope scope;
    AtaReply reply = Answer(command);
    scope.Apply(reply);
    return reply;
}

AtaReply AtaDevice::Answer(const AtaCommand& command) {
    KeepRecent(received_, AtaCommand(command));
    AtaReply reply;
    // A fault wins over a set reply, and the command it hits never reaches a handler, so it
    // changes no firmware or sanitize state.
    if (std::optional<uint8_t> error = faults_.Take(command.Command())) {
        reply.registers[0] = *error;
        reply.registers[6] = ATA_STATUS_DRDY | ATA_STATUS_ERR;
        return reply;
    }
    auto scripted = replies_.find(command.Command());
    if (scripted != replies_.end()) {
        return scripted->second;
    }
    if (command.Command() == ATA_IDENTIFY_DEVICE) {
        reply.data = identify_;
        // SetIdentify keeps data of whatever length it was given; the full 512 bytes are needed
        // here before bytes 46 to 53 are overwritten.
        reply.data.resize(512, 0);
        if (firmware_.Activations() > 0) {
            // Words 23-26, two characters a word, the first in the high byte.
            std::string revision = firmware_.Revision();
            revision.resize(8, ' ');
            for (size_t i = 0; i < 8; ++i) {
                // ATA words are low byte first, so i ^ 1 swaps each pair: for "AB", 'A' goes to
                // byte 47 and 'B' to byte 46.
                reply.data[46 + (i ^ 1)] = static_cast<uint8_t>(revision[i]);
            }
        }
        return reply;
    }
    if (command.Command() == ATA_DOWNLOAD_MICROCODE) {
        return DownloadMicrocode(command);
    }
    if (command.Command() == ATA_READ_LOG_EXT) {
        return ReadLogExt(command);
    }
    if (command.Command() == ATA_SANITIZE_DEVICE) {
        return SanitizeStatus(command);
    }
    reply.registers[0] = ATA_ERROR_ABRT;
    reply.registers[6] = ATA_STATUS_DRDY | ATA_STATUS_ERR;
    return reply;
}

namespace {

AtaReply Aborted() {
    AtaReply reply;
    reply.registers[0] = ATA_ERROR_ABRT;
    reply.registers[6] = ATA_STATUS_DRDY | ATA_STATUS_ERR;
    return reply;
}

} // namespace

// Every stored page is exactly 512 bytes, padded or cut, which is what lets ReadLogExt return
// count * 512 bytes by joining pages.
void AtaDevice::SetLogPage(uint8_t address, uint16_t page, const Bytes& data) {
    Bytes bytes = data;
    bytes.resize(512, 0);
    logPages_[std::make_pair(address, page)] = bytes;
}

AtaReply AtaDevice::ReadLogExt(const AtaCommand& command) {
    size_t count = (static_cast<size_t>(command.previous[1]) << 8) | command.current[1];
    uint8_t address = command.current[2];
    uint16_t page = static_cast<uint16_t>((command.previous[3] << 8) | command.current[3]);
    // The whole transfer must fit the caller's buffer: 2 pages need a dataInLength of at least
    // 1024. A count of zero is refused.
    if (!command.dataIn || count == 0 || count * 512 > command.dataInLength) {
        return Aborted();
    }
    AtaReply reply;
    for (size_t i = 0; i < count; ++i) {
        auto found = logPages_.find(std::make_pair(address, static_cast<uint16_t>(page + i)));
        // One page that is not set aborts the whole read; pages gathered so far are dropped.
        if (found == logPages_.end()) {
            return Aborted();
        }
        reply.data.insert(reply.data.end(), found->second.begin(), found->second.end());
    }
    return reply;
}

AtaReply AtaDevice::SanitizeStatus(const AtaCommand& command) {
    uint16_t feature = static_cast<uint16_t>((command.previous[0] << 8) | command.current[0]);
    if (feature != 0x0000 || command.dataIn || command.dataOut) {
        return Aborted();
    }
    bool clearFailure = (command.current[1] & 0x01) != 0;
    AtaReply reply;
    // Set on the refusal below as well, so the high-order bytes come from the reply and not from
    // the command.
    reply.returnsPrevious = true;
    if (sanitizeState_ == SanitizeState::Failed) {
        if (!clearFailure) {
            AtaReply failed = Aborted();
            failed.returnsPrevious = true;
            return failed;
        }
        // Clearing falls through to the normal answer, which then reports neither completed nor in
        // progress. Completed and in-progress states are not changed by a query.
        sanitizeState_ = SanitizeState::Idle;
    }
    if (sanitizeState_ == SanitizeState::Completed) {
        reply.previous[1] = 0x80;
    } else if (sanitizeState_ == SanitizeState::InProgress) {
        reply.previous[1] = 0x40;
        // Low byte first: progress 0x8001 gives 0x01 here and 0x80 in the next register.
        reply.registers[2] = static_cast<uint8_t>(sanitizeProgress_);
        reply.registers[3] = static_cast<uint8_t>(sanitizeProgress_ >> 8);
        reply.previous[4] = 0x40;
    }
    return reply;
}

AtaReply AtaDevice::DownloadMicrocode(const AtaCommand& command) {
    uint8_t subcommand = command.current[0];
    size_t blocks = (static_cast<size_t>(command.current[2]) << 8) | command.current[1];
    // Counted in 512-byte blocks: 0x01 in current[4] and 0x00 in current[3] is block 256, byte
    // 131072.
    uint32_t offset =
        ((static_cast<uint32_t>(command.current[4]) << 8) | command.current[3]) * 512u;
    Bytes data = command.dataOutBytes;
    // Starting from a refusal means that a length mismatch or an unknown subcommand aborts without
    // further code. Activation (0x0F) passes the length test only with no data and a block count
    // of 0.
    FirmwareStore::Outcome outcome = FirmwareStore::Outcome::InvalidFieldInCdb;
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
    if (outcome != FirmwareStore::Outcome::Good) {
        firmware_.DropPartial();
        reply.registers[0] = ATA_ERROR_ABRT;
        reply.registers[6] = ATA_STATUS_DRDY | ATA_STATUS_ERR;
    }
    return reply;
}

// Byte-sized keys are cast to int because a stream would print them as characters. Received
// commands, pending faults and firmware are not printed.
void AtaDevice::Describe(std::ostream& out) const {
    out << " ata identify=" << ToHex(identify_) << "\n";
    for (const auto& entry : replies_) {
        out << "  reply command=" << static_cast<int>(entry.first)
            << " registers=" << ToHex(entry.second.registers, 8)
            << " data=" << ToHex(entry.second.data) << "\n";
    }
    for (const auto& page : logPages_) {
        out << "  log address=" << static_cast<int>(page.first.first) << " page=" << page.first.second
            << " data=" << ToHex(page.second) << "\n";
    }
    if (sanitizeState_ != SanitizeState::Idle || sanitizeProgress_ != 0) {
        out << "  sanitize state=" << static_cast<int>(sanitizeState_)
            << " progress=" << sanitizeProgress_ << "\n";
    }
}

} // namespace Sim
} // namespace Platform
