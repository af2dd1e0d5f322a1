#include "platform/sim/controller/maintenance.h"
#include "platform/sim/request_log.h"

#include "platform/sim/sense.h"
#include "platform/sim/wire.h"

#include <algorithm>

namespace Platform {
namespace Sim {

namespace {

constexpr size_t kExtendedOffsetField = 264, kMaximumField = 266, kTotalField = 268,
                 kFixedField = 272;

} // namespace

MaintenanceOperation::MaintenanceOperation(uint16_t maxDrives) : maxDrives_(maxDrives) {
    structure = Bytes(kMaintenanceFixedLength, 0);
    if (maxDrives > 128) {
        PlaceExtendedFlags(static_cast<uint16_t>(kMaintenanceFixedLength));
    }
}

void MaintenanceOperation::PlaceExtendedFlags(uint16_t offset) {
    extendedOffset_ = offset;
    if (structure.size() < static_cast<size_t>(offset) + maxDrives_) {
        structure.resize(static_cast<size_t>(offset) + maxDrives_, 0);
    }
}

Bytes MaintenanceOperation::Answer() const {
    Bytes answer = structure;
    const uint32_t total = static_cast<uint32_t>(
        replyLength != 0 ? std::min(replyLength, answer.size()) : answer.size());
    PutLE16(&answer[kExtendedOffsetField], zeroExtendedOffset ? 0 : ExtendedOffset());
    PutLE16(&answer[kMaximumField], maxDrives_);
    PutLE32(&answer[kTotalField], total);
    PutLE32(&answer[kFixedField], static_cast<uint32_t>(kMaintenanceFixedLength));
    answer.resize(total);
    return answer;
}

ScsiReply MaintenanceOperation::Sense(const ControllerCommand& command) const {
    if (command.parameter != 0) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    ScsiReply reply;
    reply.data = Answer();
    return reply;
}

ScsiReply MaintenanceOperation::Store(const ControllerCommand& command) {
    if (command.parameter != 0 || command.dataOut.size() < kMaintenanceFixedLength) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    KeepRecent(writes_, Bytes(command.dataOut));
    std::copy(command.dataOut.begin(),
              command.dataOut.begin() + std::min(command.dataOut.size(), structure.size()),
              structure.begin());
    return ScsiReply();
}

void MaintenanceOperation::Describe(std::ostream& out) const {
    out << "  maintenance drives=" << maxDrives_ << " extended-offset=" << extendedOffset_
        << " zero-extended-offset=" << zeroExtendedOffset
        << " reply-length=" << replyLength << " data=" << ToHex(structure) << "\n";
}

} // namespace Sim
} // namespace Platform
