/*
 * Splits a byte script into chunks and lays the chunk of the current request over the reply a
 * simulated device gives, or writes that reply down as a chunk. The chunk is reached through a
 * thread-local pointer that is set around one request. Scopes count their nesting in a second
 * thread-local, so that Take gives the chunk to the outermost device alone. Each Apply then calls
 * Record when recording, or lets Replace change the reply, with the byte layout of its own reply
 * type. ApplyRawReply works apart from the scopes, on the output buffer.
 */
#include "platform/sim/reply_script.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/drive/ata_device.h"
#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/scsi_target.h"
#include "platform/thread_local.h"

namespace Platform {
namespace Sim {

namespace {

// Requests are served on the caller's thread with the machine's lock held.
VASK_THREAD_LOCAL ActiveReply* active = nullptr;
VASK_THREAD_LOCAL int depth = 0;

// The body's byte at `index`, 0 past its end.
uint8_t At(const Bytes& body, size_t index) {
    return index < body.size() ? body[index] : 0;
}

uint16_t Le16At(const Bytes& body, size_t index) {
    return static_cast<uint16_t>(At(body, index) | (At(body, index + 1) << 8));
}

Bytes Tail(const Bytes& body, size_t from) {
    return from < body.size() ? Bytes(body.begin() + static_cast<std::ptrdiff_t>(from), body.end())
                              : Bytes();
}

// The patch form over a device's own data.
void Patch(const Bytes& body, Bytes& data) {
    // An offset past the new length leaves a gap of zeros. Body 04 00 06 00 AA BB makes the data 4
    // bytes long, then grows it to 8: bytes 4 and 5 are zero, AA and BB stand at 6 and 7.
    data.resize(Le16At(body, 0), 0);
    size_t offset = Le16At(body, 2);
    Bytes bytes = Tail(body, 4);
    // With nothing to write, the offset must not grow the data past the length just set.
    if (bytes.empty()) {
        return;
    }
    if (data.size() < offset + bytes.size()) {
        data.resize(offset + bytes.size(), 0);
    }
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
}

} // namespace

ReplyScript::ReplyScript(const Bytes& script) : script_(script) {
    if (!script_.empty()) {
        emptyAfterEnd_ = (script_[0] & 1) != 0;
        position_ = 1;
    }
}

bool ReplyScript::Next(Bytes& chunk) {
    if (position_ >= script_.size()) {
        return false;
    }
    // A lone last byte counts as the low half of a length; the clamps below then give an empty
    // chunk, which still counts as used.
    size_t length = script_[position_];
    if (position_ + 1 < script_.size()) {
        length |= static_cast<size_t>(script_[position_ + 1]) << 8;
    }
    // Clamped before the subtraction, which would wrap if the position passed the end. A length of
    // 16 with 3 bytes left gives a 3-byte chunk.
    position_ = std::min(position_ + 2, script_.size());
    length = std::min(length, script_.size() - position_);
    chunk.assign(script_.begin() + static_cast<std::ptrdiff_t>(position_),
                 script_.begin() + static_cast<std::ptrdiff_t>(position_ + length));
    position_ += length;
    ++used_;
    return true;
}

void SetActiveReply(ActiveReply* reply) {
    active = reply;
}

DeviceReplyScope::DeviceReplyScope() {
    ++depth;
}

DeviceReplyScope::~DeviceReplyScope() {
    --depth;
}

ActiveReply* DeviceReplyScope::Take() {
    // A device called from inside another sees depth 2 and gets null, so the chunk is left for the
    // outer reply.
    if (depth != 1 || active == nullptr || active->taken) {
        return nullptr;
    }
    if (active->record) {
        return active; // Record() writes the reply down and marks it taken
    }
    // The empty request wins over the form. Own, Raw and Fail change no device reply and stay
    // untaken.
    if (!active->empty && active->form != ReplyForm::Reply && active->form != ReplyForm::Patch) {
        return nullptr;
    }
    active->taken = true;
    return active;
}

namespace {

// The chunk over one device's reply: empty, the own reply patched, or a
// fresh reply that `fill` makes from the body.
// The reply chunk that gives `head` and then `data` back.
void Record(ActiveReply& chunk, const Bytes& head, const Bytes& data) {
    chunk.taken = true;
    chunk.recorded.assign(1, static_cast<uint8_t>(ReplyForm::Reply));
    chunk.recorded.insert(chunk.recorded.end(), head.begin(), head.end());
    chunk.recorded.insert(chunk.recorded.end(), data.begin(), data.end());
}

// When recording, the device's reply passes through unchanged. A patch touches only the data
// member, so a status, sense or registers stay the device's own.
template <typename Reply, typename Fill>
void Replace(ActiveReply* chunk, Reply& reply, Bytes Reply::*data, Fill fill) {
    if (chunk == nullptr || chunk->record) {
        return;
    }
    if (chunk->empty) {
        reply = Reply();
    } else if (chunk->form == ReplyForm::Patch) {
        Patch(chunk->body, reply.*data);
    } else {
        reply = Reply();
        fill(chunk->body, reply);
    }
}

} // namespace

void DeviceReplyScope::Apply(ScsiReply& reply) {
    ActiveReply* chunk = Take();
    if (chunk != nullptr && chunk->record) {
        // A negative command status is stored as 0xFF, which the reader below turns back into -1.
        // The sense length has one byte, so longer sense is cut to 255.
        Bytes head{reply.status, static_cast<uint8_t>(reply.commandStatus < 0 ? 0xFF : reply.commandStatus),
                   static_cast<uint8_t>(std::min<size_t>(reply.sense.size(), 0xFF))};
        head.insert(head.end(), reply.sense.begin(), reply.sense.begin() + head[2]);
        Record(*chunk, head, reply.data);
    }
    Replace(chunk, reply, &ScsiReply::data, [](const Bytes& body, ScsiReply& fresh) {
        fresh.status = At(body, 0);
        fresh.commandStatus = At(body, 1) == 0xFF ? -1 : At(body, 1);
        // Limits the stated length to the bytes after the 3-byte header, so the copy stays inside
        // them: a 5-byte body that claims 18 gives 2 sense bytes and no data.
        size_t senseLength = std::min<size_t>(At(body, 2), body.size() > 3 ? body.size() - 3 : 0);
        Bytes rest = Tail(body, 3);
        fresh.sense.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(senseLength));
        fresh.data = Tail(body, 3 + senseLength);
    });
}

void DeviceReplyScope::Apply(AtaReply& reply) {
    ActiveReply* chunk = Take();
    if (chunk != nullptr && chunk->record) {
        Record(*chunk, Bytes(reply.registers, reply.registers + 8), reply.data);
    }
    Replace(chunk, reply, &AtaReply::data, [](const Bytes& body, AtaReply& fresh) {
        for (size_t i = 0; i < 8; ++i) {
            fresh.registers[i] = At(body, i);
        }
        fresh.data = Tail(body, 8);
    });
}

void DeviceReplyScope::Apply(NvmeReply& reply) {
    ActiveReply* chunk = Take();
    if (chunk != nullptr && chunk->record) {
        Bytes head(6);
        PutLE16(&head[0], reply.status);
        PutLE32(&head[2], reply.dword0);
        Record(*chunk, head, reply.data);
    }
    Replace(chunk, reply, &NvmeReply::data, [](const Bytes& body, NvmeReply& fresh) {
        fresh.status = Le16At(body, 0);
        fresh.dword0 = static_cast<uint32_t>(Le16At(body, 2)) | (static_cast<uint32_t>(Le16At(body, 4)) << 16);
        fresh.data = Tail(body, 6);
    });
}

void DeviceReplyScope::Apply(SmpResponse& reply) {
    ActiveReply* chunk = Take();
    if (chunk != nullptr && chunk->record) {
        Record(*chunk, Bytes(), reply.frame);
    }
    Replace(chunk, reply, &SmpResponse::frame, [](const Bytes& body, SmpResponse& fresh) { fresh.frame = body; });
}

void ApplyRawReply(const ActiveReply& reply, uint8_t* out, size_t outSize, uint32_t& returned) {
    if (reply.empty || reply.form != ReplyForm::Raw) {
        return;
    }
    size_t offset = Le16At(reply.body, 0);
    Bytes bytes = Tail(reply.body, 4);
    for (size_t i = 0; i < bytes.size() && offset + i < outSize; ++i) {
        out[offset + i] = bytes[i];
    }
    // Taken from the body, not from the bytes written: a claim of 512 over a 64-byte buffer
    // returns 64.
    returned = static_cast<uint32_t>(std::min<size_t>(Le16At(reply.body, 2), outSize));
}

} // namespace Sim
} // namespace Platform
