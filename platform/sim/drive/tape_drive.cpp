/*
 * Simulates a tape drive by putting a firmware store in front of the generic ScsiDevice. Respond
 * gives scripted replies first, sends accepted WRITE BUFFER modes to the store and leaves the rest
 * to ScsiDevice. Standard INQUIRY is patched afterwards with the store's running revision.
 */
#include "platform/sim/drive/tape_drive.h"

#include <algorithm>

namespace Platform {
namespace Sim {

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr size_t kInquiryRevision = 32;

bool IsStandardInquiry(const Bytes& cdb) {
    return cdb.size() == 6 && cdb[0] == kInquiry && (cdb[1] & 0x01) == 0 && cdb[2] == 0;
}

} // namespace

void ShowInquiryRevision(ScsiReply& reply, const std::string& revision) {
    if (reply.status != SCSI_STATUS_GOOD) {
        return;
    }
    std::string shown = revision;
    shown.resize(4, ' ');
    // Stops at the end of the reply: one cut to 34 bytes gets two characters and does not grow.
    for (size_t i = 0; i < shown.size() && kInquiryRevision + i < reply.data.size(); ++i) {
        reply.data[kInquiryRevision + i] = static_cast<uint8_t>(shown[i]);
    }
}

TapeDrive::TapeDrive(ScsiIdentity identity) : firmware_(identity.revision) {
    identity.peripheralType = 0x01;
    SetIdentity(identity);
}

ScsiReply TapeDrive::Respond(const ScsiCommand& command) {
    ScsiReply reply;
    if (TableReply(command, reply)) {
        return reply;
    }
    const Bytes& cdb = command.cdb;
    if (cdb[0] == kWriteBuffer) {
        // A CDB without byte 1 counts as mode 0, which is not in the list, and so is refused.
        const uint8_t mode = cdb.size() > 1 ? (cdb[1] & 0x1F) : 0;
        const uint8_t modes[] = {0x04, 0x05, 0x06, 0x07, 0x0E, 0x0F};
        if (std::find(std::begin(modes), std::end(modes), mode) == std::end(modes)) {
            firmware_.DropPartial();
            return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
        }
        return firmware_.WriteBuffer(command);
    }
    // The base answers from the identity, whose revision is the starting one; hence the patch
    // below.
    reply = ScsiDevice::Respond(command);
    if (IsStandardInquiry(cdb)) {
        ShowInquiryRevision(reply, firmware_.Revision());
    }
    return reply;
}

void TapeDrive::Describe(std::ostream& out) const {
    out << " tape-drive firmware='" << firmware_.Revision() << "'";
    DescribeTable(out);
}

} // namespace Sim
} // namespace Platform
