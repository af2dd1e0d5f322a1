// An NVMe device answering admin commands given through its driver's
// pass-through: Identify (opcode 0x06) and Get Log Page (opcode 0x02), plus
// scripted replies for other opcodes.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "platform/sim/bytes.h"
#include "platform/sim/fault_countdown.h"

namespace Platform {
namespace Sim {

constexpr uint8_t NVME_ADMIN_GET_LOG_PAGE = 0x02;
constexpr uint8_t NVME_ADMIN_IDENTIFY = 0x06;

// Completion status: status code type in bits 8-10, status code in bits 0-7.
constexpr uint16_t NVME_STATUS_SUCCESS = 0x000;
constexpr uint16_t NVME_STATUS_INVALID_OPCODE = 0x001;
constexpr uint16_t NVME_STATUS_INVALID_FIELD = 0x002;
constexpr uint16_t NVME_STATUS_INVALID_LOG_PAGE = 0x109;

struct NvmeCommand {
    uint8_t sqe[64] = {}; // the submission-queue entry (dword n at byte 4n)
    uint32_t queueId = 0;
    Bytes dataOut;
    size_t dataInLength = 0;

    uint8_t Opcode() const { return sqe[0]; }
    uint32_t Dword(int n) const;
};

struct NvmeReply {
    uint16_t status = NVME_STATUS_SUCCESS;
    uint32_t dword0 = 0;
    Bytes data;
};

class NvmeDevice {
public:
    NvmeDevice();

    // Identify data: controller (CNS 1, 4,096 bytes; shorter data is padded
    // with zeros) and namespaces (CNS 0 with the namespace id).
    void SetIdentifyController(const Bytes& data) { identifyController_ = data; }
    void SetIdentifyNamespace(uint32_t nsid, const Bytes& data) { namespaces_[nsid] = data; }
    // Log page contents; a read returns (NUMD + 1) * 4 bytes, padded with zeros.
    void SetLogPage(uint8_t logId, const Bytes& data) { logPages_[logId] = data; }
    // The reply to another opcode.
    void SetReply(uint8_t opcode, const NvmeReply& reply) { replies_[opcode] = reply; }
    // The next `times` commands with the opcode (-1: any) complete with the status.
    void ScriptStatus(uint16_t status, int times = 1, int opcode = -1);

    NvmeReply Execute(const NvmeCommand& command);
    // Commands received, in order: the last kDefaultLogEntries at least
    // (request_log.h).
    const std::vector<NvmeCommand>& Received() const { return received_; }

    void Describe(std::ostream& out) const;

    const Bytes& IdentifyController() const { return identifyController_; }
    const std::map<uint32_t, Bytes>& Namespaces() const { return namespaces_; }
    const std::map<uint8_t, Bytes>& LogPages() const { return logPages_; }
    bool HasReplies() const { return !replies_.empty(); }

private:
    // The device's own answer (Execute lets a reply script replace it).
    NvmeReply Answer(const NvmeCommand& command);
    Bytes identifyController_;
    std::map<uint32_t, Bytes> namespaces_;
    std::map<uint8_t, Bytes> logPages_;
    std::map<uint8_t, NvmeReply> replies_;
    FaultCountdown<uint16_t> faults_; // the completion status, by opcode
    std::vector<NvmeCommand> received_;
};

} // namespace Sim
} // namespace Platform
