// The send forms shared by the command templates, written once over a view of
// the command's buffer.
//
//   probing      ask the learned size; when none: record the default, execute
//                (the probe), take the reply's total length at the trait's
//                offset when the probe succeeded and the field is not 0, record
//                it; then grow the buffer and execute again when it is smaller
//                than the size, else return the probe's result (or execute
//                when no probe was made)
//   learned size ask the learned size (record the default when none), grow
//                the buffer to it, execute
//   logical drive as probing, but the probe is made only when the controller
//                has more than 32 logical or 128 physical drives (and the
//                trait has a total-length field), and the command always
//                executes after it
//
// A learned size comes from the controller as 32 bits while the command block
// carries 16: sizes are capped at 65,535. Buffers only grow.
#pragma once

#include "foundation/copy_ptr.h"
#include "platform/types.h"

#include <cstdint>

class BmicCommand;
class BMICDevice;

namespace BmicSend {

constexpr Platform::DWORD MAX_TRANSFER_SIZE = 0xFFFF;

enum class SendForm { Probing, LearnedSize, LogicalDrive, Set, NoData };

// The command's buffer as the send forms see it.
class BufferView {
public:
    virtual ~BufferView() = default;
    virtual unsigned char* Bytes() = 0;
    virtual std::uint64_t Size() = 0;
    // Replaces the buffer with a zero-filled byte array of the size.
    virtual void Replace(Platform::DWORD size) = 0;
};

template <class T> class CopyPtrView : public BufferView {
public:
    explicit CopyPtrView(Common::copy_ptr<T>& buffer) : buffer_(buffer) {}
    unsigned char* Bytes() override { return buffer_.Bytes(); }
    std::uint64_t Size() override { return buffer_.ByteSize(); }
    void Replace(Platform::DWORD size) override { buffer_ = Common::copy_ptr<T>(size); }

private:
    Common::copy_ptr<T>& buffer_;
};

// What the command puts in the request before the form runs: opcode,
// direction, parameter, byte-1 and byte-9 values. The data pointer is cleared
// and the length set to 0.
struct RequestFields {
    Platform::BYTE opcode;
    Platform::DWORD direction;
    Platform::DWORD parameter;
    Platform::BYTE byte1;
    Platform::BYTE byte9;
    bool setsByte1; // false: byte 1 keeps what the command put there
};

void PrepareRequest(BmicCommand& command, const RequestFields& fields);

// Runs the form for the direction: 5 executes without data, 2 executes with
// the buffer, 0 runs the sense form. totalLengthOffset 0: the structure has
// no total-length field (never probed).
bool SendWithForm(BmicCommand& command, BMICDevice& device, BufferView& buffer,
                  Platform::DWORD direction, SendForm form, Platform::DWORD defaultSize,
                  Platform::DWORD totalLengthOffset, Platform::DWORD transferOverride);

} // namespace BmicSend
