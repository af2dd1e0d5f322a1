/*
 * Answers one sense opcode from stored replies, and builds such replies field by field. Attach
 * ties a table to the controller as both handler and part; Set and Remove change what later
 * commands get, and Answer falls back from the exact key to the wildcards.
 */
#include "platform/sim/controller/sense_replies.h"

#include "platform/sim/description/xml_element.h"

#include "platform/sim/sense.h"

namespace Platform {
namespace Sim {

std::shared_ptr<SenseReplyTable> SenseReplyTable::Attach(ArrayController& controller,
                                                         uint8_t opcode) {
    std::shared_ptr<SenseReplyTable> table = std::make_shared<SenseReplyTable>();
    table->opcode_ = opcode;
    // The handler holds a shared pointer, so the table lives as long as the handler even if the
    // caller drops the returned one.
    controller.SetHandler(false, opcode, [table](const ControllerCommand& command) {
        return table->Answer(command);
    });
    controller.AddPart(SensePartKey(opcode), table);
    return table;
}

void SenseReplyTable::Write(std::vector<XmlElement>& elements) const {
    for (const auto& entry : replies_) {
        XmlElement reply("sense-reply");
        reply.Hex("opcode", opcode_);
        // A wildcard is written as a missing attribute, so -1 never reaches the unsigned cast.
        if (entry.first.first != kAnyUnit) {
            reply.Number("unit", static_cast<uint64_t>(entry.first.first));
        }
        if (entry.first.second != kAnyParameter) {
            reply.Number("parameter", static_cast<uint64_t>(entry.first.second));
        }
        reply.SparseBytes(entry.second);
        elements.push_back(reply);
    }
}

void SenseReplyTable::Set(const Bytes& data, int unit, int64_t parameter) {
    replies_[std::make_pair(unit, parameter)] = data;
}

void SenseReplyTable::Remove(int unit, int64_t parameter) {
    replies_.erase(std::make_pair(unit, parameter));
}

ScsiReply SenseReplyTable::Answer(const ControllerCommand& command) const {
    // Order decides between overlapping replies: for unit 3, parameter 0, a reply for (3, any)
    // wins over one for (any, 0).
    const std::pair<int, int64_t> keys[] = {
        {command.unit, command.parameter},
        {command.unit, kAnyParameter},
        {kAnyUnit, command.parameter},
        {kAnyUnit, kAnyParameter},
    };
    for (const auto& key : keys) {
        auto found = replies_.find(key);
        if (found != replies_.end()) {
            ScsiReply reply;
            reply.data = found->second;
            return reply;
        }
    }
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
}

namespace {

void Fit(Bytes& reply, size_t end) {
    if (reply.size() < end) {
        reply.resize(end, 0);
    }
}

} // namespace

void PutReply16(Bytes& reply, size_t offset, uint16_t value) {
    // Growing comes first, because a resize may move the buffer and the offset must exist before
    // its address is taken.
    Fit(reply, offset + 2);
    PutLE16(&reply[offset], value);
}

void PutReply32(Bytes& reply, size_t offset, uint32_t value) {
    Fit(reply, offset + 4);
    PutLE32(&reply[offset], value);
}

// Bit 10 of a map at 18 grows the reply to 20 bytes and sets mask 0x04 in byte 19; other bits
// stay.
void SetReplyBit(Bytes& reply, size_t mapOffset, unsigned bit) {
    Fit(reply, mapOffset + bit / 8 + 1);
    reply[mapOffset + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

Bytes IdentifyControllerReply(uint16_t maxLogicalDrives, uint16_t maxPhysicalDrives,
                              uint32_t totalLength) {
    Bytes reply(1024, 0);
    PutReply16(reply, kIdentifyMaxLogicalDrives, maxLogicalDrives);
    PutReply16(reply, kIdentifyMaxPhysicalDrives, maxPhysicalDrives);
    PutReply32(reply, kIdentifyTotalLength, totalLength);
    return reply;
}

} // namespace Sim
} // namespace Platform
