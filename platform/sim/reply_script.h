// Device replies taken from a script of outside bytes instead of the
// simulated devices' own answers: one chunk per control request, in the order
// the machine serves them. Used to hand every sender of the system hostile
// replies (fuzz/targets/device_replies.cpp) and written in the machine
// description as <reply-script> (docs/simulator.md).
//
// The script: its first byte holds flags (bit 0: once the chunks are used
// up, every device answers empty instead of with its own answer), then
// chunks, each a 16-bit little-endian length and that many bytes (a chunk
// cut by the end of the script keeps what is there). A chunk's first byte
// names its form (taken modulo kReplyFormCount), the rest is its body:
//
//   0 own    the device's own answer (an empty chunk too)
//   1 reply  the reply of the device the request reaches is the body:
//            SCSI: status, command status (0xFF: the driver derives it),
//                  sense length n, n sense bytes, then the data
//            ATA:  the 8 returned task-file registers, then the data
//            NVMe: status (16 bits LE), completion dword 0 (32 bits LE), data
//            SMP:  the response frame
//   2 patch  the device's own answer with its data cut or zero-extended to
//            the length of body[0..1] (LE), then body[4..] written at the
//            offset of body[2..3] (LE), growing the data as needed
//   3 raw    after the driver served the request: body[4..] written into the
//            output buffer at the offset of body[0..1] (LE), cut at its end,
//            and body[2..3] (LE) as the bytes returned, at most the buffer's
//            size (the output of adapter and driver queries, CSMI, SIS and
//            property requests included)
//   4 fail   the request fails with ERROR_IO_DEVICE before the driver sees it
//
// A machine can also record the replies its devices give as such a script
// (Machine::RecordReplies): one reply chunk per request that reaches a device,
// an empty chunk for every other and for a reply longer than a chunk holds;
// played back, it gives the same replies (an ATA reply's 48-bit high-order
// registers excepted).
//
// A reply form (1, 2) lands on the outermost device the request reaches; a
// request that reaches none keeps the driver's answer. The transports still
// cut data and sense to what the request can take, as a real driver does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sim/bytes.h"

namespace Platform {
namespace Sim {

struct ScsiReply;
struct AtaReply;
struct NvmeReply;
struct SmpResponse;

enum class ReplyForm : uint8_t { Own = 0, Reply = 1, Patch = 2, Raw = 3, Fail = 4 };
const uint8_t kReplyFormCount = 5;

class ReplyScript {
public:
    ReplyScript() = default;
    explicit ReplyScript(const Bytes& script);

    // The chunk of the next request; false once every chunk was used.
    bool Next(Bytes& chunk);
    // Whether devices answer empty once the chunks are used up.
    bool EmptyAfterEnd() const { return emptyAfterEnd_; }
    // Chunks handed out so far.
    size_t Used() const { return used_; }

private:
    Bytes script_;
    size_t position_ = 0;
    bool emptyAfterEnd_ = false;
    size_t used_ = 0;
};

// The chunk of the request being served on this thread (set by the machine
// around one request; null after it). `empty` asks for an empty answer.
struct ActiveReply {
    ReplyForm form = ReplyForm::Own;
    Bytes body;
    bool empty = false;
    bool taken = false;
    // Recording: the outermost device's reply as a reply chunk (empty when
    // the request reached no device).
    bool record = false;
    Bytes recorded;
};
void SetActiveReply(ActiveReply* reply);

// Held by each device's Execute: the scope of the outermost device gives the
// request's chunk to its reply when it ends (a device answering through
// another, e.g. SCSI translated to ATA, gives it to the outer reply).
class DeviceReplyScope {
public:
    DeviceReplyScope();
    ~DeviceReplyScope();
    DeviceReplyScope(const DeviceReplyScope&) = delete;
    DeviceReplyScope& operator=(const DeviceReplyScope&) = delete;

    void Apply(ScsiReply& reply);
    void Apply(AtaReply& reply);
    void Apply(NvmeReply& reply);
    void Apply(SmpResponse& reply);

private:
    // The chunk when this scope is the outermost and a chunk is waiting.
    ActiveReply* Take();
};

// The raw form after the driver served: writes into `out` (of `outSize`
// bytes) and sets `returned`. Nothing for another form.
void ApplyRawReply(const ActiveReply& reply, uint8_t* out, size_t outSize, uint32_t& returned);

} // namespace Sim
} // namespace Platform
