/*
 * Holds the maintenance structure as raw bytes and serves it to the sense and set commands.
 * Construction sizes the buffer, Store overlays received bytes on it, and Answer writes the
 * controller's own fields into a copy, so stored bytes at those offsets never show in a reply.
 * MaintenanceFields and Settings carry the same state between a description and the object.
 */
#include "platform/sim/controller/maintenance.h"
#include "platform/sim/request_log.h"
#include "platform/sim/description/struct_fields.h"

#include "platform/sim/sense.h"
#include "platform/sim/wire.h"

#include <algorithm>

namespace Platform {
namespace Sim {

const StructFields<MaintenanceSettings>& MaintenanceFields() {
    typedef MaintenanceSettings M;
    static const StructFields<M> fields =
        StructFields<M>(FieldReading::Plain)
            .Number("drives", &M::drives)
            .Required()
            .Always()
            .HexData("data", &M::data)
            .Always()
            .Flag("zero-extended-offset", &M::zeroExtendedOffset)
            // Given (even as 0), the extended flags are placed there.
            .Custom("extended-offset",
                    [](const M& value, const M*, XmlElement& element, const char* attribute) {
                        // An offset of 0 is left out when writing, in step with Settings, which
                        // sets placed only for a nonzero offset.
                        if (value.extendedOffset != 0) {
                            element.Number(attribute, value.extendedOffset);
                        }
                    },
                    [](const std::string& text, M& value, std::string& error, const char* attribute) {
                        unsigned long long offset = 0;
                        // Empty text skips the parser and counts as 0, yet still marks the flags
                        // as placed.
                        if (!text.empty() && !ParsePlainNumber(text, 0xFFFF, offset)) {
                            error = "bad number '" + text + "' in '" + attribute + "'";
                            return false;
                        }
                        value.placed = true;
                        value.extendedOffset = static_cast<uint16_t>(offset);
                        return true;
                    })
            .Number("reply-length", &M::replyLength, 0xFFFF);
    return fields;
}

MaintenanceSettings MaintenanceOperation::Settings() const {
    MaintenanceSettings settings;
    settings.drives = maxDrives_;
    settings.data = structure;
    settings.zeroExtendedOffset = zeroExtendedOffset;
    settings.placed = extendedOffset_ != 0;
    settings.extendedOffset = extendedOffset_;
    settings.replyLength = replyLength;
    return settings;
}

namespace {

constexpr size_t kExtendedOffsetField = 264, kMaximumField = 266, kTotalField = 268,
                 kFixedField = 272;

} // namespace

MaintenanceOperation::MaintenanceOperation(uint16_t maxDrives) : maxDrives_(maxDrives) {
    structure = Bytes(kMaintenanceFixedLength, 0);
    // With 200 drives the flags start at 512 and the buffer grows to 712 bytes; with 128 it stays
    // at 512 and the offset at 0.
    if (maxDrives > 128) {
        PlaceExtendedFlags(static_cast<uint16_t>(kMaintenanceFixedLength));
    }
}

void MaintenanceOperation::PlaceExtendedFlags(uint16_t offset) {
    extendedOffset_ = offset;
    // The buffer only grows: 100 flags placed at 300 end at 400, so the fixed 512 bytes stay.
    if (structure.size() < static_cast<size_t>(offset) + maxDrives_) {
        structure.resize(static_cast<size_t>(offset) + maxDrives_, 0);
    }
}

Bytes MaintenanceOperation::Answer() const {
    Bytes answer = structure;
    const uint32_t total = static_cast<uint32_t>(
        replyLength != 0 ? std::min(replyLength, answer.size()) : answer.size());
    // The fields go in before the cut, because a short replyLength, say 100, would leave these
    // offsets outside the buffer. The structure must hold at least 276 bytes here.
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
    // The log keeps the whole data sent, including a tail the structure has no room for; a refused
    // set is not logged.
    KeepRecent(writes_, Bytes(command.dataOut));
    // The shorter side limits the copy: 512 bytes sent to a 712-byte structure leave the last 200
    // as they were.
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
