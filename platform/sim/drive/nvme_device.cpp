/*
 * Answers NVMe admin commands from tables set up beforehand. Execute wraps Answer in a reply scope
 * that may change the result; Answer logs the command, then tries scripted faults, replies set by
 * opcode, and finally the built-in Identify and Get Log Page, in that order. An opcode none of
 * them handles completes with an invalid-opcode status.
 */
#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/request_log.h"

#include "platform/sim/reply_script.h"

#include <algorithm>

namespace Platform {
namespace Sim {

uint32_t NvmeCommand::Dword(int n) const {
    return GetLE32(&sqe[4 * n]);
}

NvmeDevice::NvmeDevice() : identifyController_(4096, 0) {}

void NvmeDevice::ScriptStatus(uint16_t status, int times, int opcode) {
    faults_.Add(opcode, times, status);
}

NvmeReply NvmeDevice::Execute(const NvmeCommand& command) {
    DeviceReplyScope scope;
    NvmeReply reply = Answer(command);
    scope.Apply(reply);
    return reply;
}

NvmeReply NvmeDevice::Answer(const NvmeCommand& command) {
    // Logged before any fault is taken, so commands that fail also show in Received.
    KeepRecent(received_, NvmeCommand(command));
    NvmeReply reply;
    int opcode = command.Opcode();
    if (std::optional<uint16_t> status = faults_.Take(opcode)) {
        reply.status = *status;
        return reply;
    }
    auto scripted = replies_.find(command.Opcode());
    // Looked up before the built-in commands, so a reply set for Identify or Get Log Page replaces
    // the built-in answer.
    if (scripted != replies_.end()) {
        return scripted->second;
    }
    if (opcode == NVME_ADMIN_IDENTIFY) {
        uint8_t cns = static_cast<uint8_t>(command.Dword(10) & 0xFF);
        if (cns == 1) {
            reply.data = identifyController_;
        } else if (cns == 0 && namespaces_.count(command.Dword(1))) {
            reply.data = namespaces_[command.Dword(1)];
        } else {
            reply.status = NVME_STATUS_INVALID_FIELD;
            return reply;
        }
        // Longer identify data is cut to 4,096 bytes as well as shorter data padded.
        reply.data.resize(4096, 0);
        return reply;
    }
    if (opcode == NVME_ADMIN_GET_LOG_PAGE) {
        // The low half of NUMD is in dword 10 bits 16-31, the high half in dword 11 bits 0-15.
        // Dword 10 = 0x007F0002 with dword 11 = 0 asks for log 2 and 127 + 1 = 128 dwords, or 512
        // bytes.
        uint32_t dword10 = command.Dword(10);
        uint8_t logId = static_cast<uint8_t>(dword10 & 0xFF);
        // NUMD is 0-based and 32 bits wide: the count itself needs 64.
        uint64_t dwords =
            static_cast<uint64_t>((dword10 >> 16) | ((command.Dword(11) & 0xFFFF) << 16)) + 1;
        auto page = logPages_.find(logId);
        if (page == logPages_.end()) {
            reply.status = NVME_STATUS_INVALID_LOG_PAGE;
            return reply;
        }
        // Never more than the host can take: a huge NUMD must not allocate.
        size_t length = static_cast<size_t>(std::min<uint64_t>(dwords * 4, command.dataInLength));
        reply.data = page->second;
        reply.data.resize(length, 0);
        return reply;
    }
    reply.status = NVME_STATUS_INVALID_OPCODE;
    return reply;
}

void NvmeDevice::Describe(std::ostream& out) const {
    out << " nvme identify-controller=" << ToHex(identifyController_) << "\n";
    for (const auto& ns : namespaces_) {
        out << "  namespace " << ns.first << " " << ToHex(ns.second) << "\n";
    }
    // The uint8_t keys are cast to int here and below, or the stream would print them as
    // characters.
    for (const auto& page : logPages_) {
        out << "  log " << static_cast<int>(page.first) << " " << ToHex(page.second) << "\n";
    }
    for (const auto& entry : replies_) {
        out << "  reply opcode=" << static_cast<int>(entry.first)
            << " status=" << entry.second.status << " dword0=" << entry.second.dword0
            << " data=" << ToHex(entry.second.data) << "\n";
    }
}

} // namespace Sim
} // namespace Platform
