#include "foundation/log.h"

#include "foundation/list.h"
#include "foundation/mutex.h"
#include "foundation/pair.h"
#include "platform/threads/clock.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace Common {

namespace {

typedef Common::pair<int, Common::shared_ptr<Common::OutputStream>> Registration;

// Set when the process-wide state is destroyed at exit, so that a late
// message from another static object's destructor is dropped instead of
// touching a destroyed list. Constant-initialised and trivially destructible.
bool stateGone = false;

struct LogState {
    Common::Synchronization::ProcessMutex mutex;
    Common::list<Registration> registrations;
    // Read without the mutex by the "anything registered?" tests; set under
    // the mutex once the first registration is in the list.
    std::atomic<bool> anyRegistered{false};

    ~LogState() { stateGone = true; }
};

LogState& State() {
    static LogState state;
    return state;
}

bool AnyRegistered() {
    return !stateGone && State().anyRegistered.load();
}

constexpr size_t messageBufferSize = 2048;
constexpr size_t timeBufferSize = 90;
// Width of a full hex-dump row with a three-digit offset: " 000  " and
// sixteen "XX ".
constexpr size_t hexRowWidth = 54;

void WritePiece(Common::OutputStream& stream, const char* bytes, size_t length) {
    uint64_t count = length;
    stream.Write(bytes, &count);
}

void FormatAndWrite(Log& log, int mask, const char* format, va_list arguments) {
    char buffer[messageBufferSize] = {};
    // Bounded: a longer message is cut at the buffer, terminator included.
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    log.Write(mask, buffer, true, true);
}

// Completes one hex-dump row: the hex part padded with blanks to the width of
// a full row with a three-digit offset and cut to it, then the characters.
// With a four-digit offset the cut removes the blank after the last byte, so
// the characters follow the last hex digit directly. Wider offsets (dumps of
// 64 KiB and more) would lose hex digits to the cut, so there the width grows
// to keep the last digit of a full row.
std::string CompleteRow(std::string hex, size_t offsetWidth, const std::string& characters) {
    size_t fullRowWithoutLastBlank = offsetWidth + 16 * 3 - 1;
    size_t width = fullRowWithoutLastBlank > hexRowWidth ? fullRowWithoutLastBlank : hexRowWidth;
    hex.resize(width, ' ');
    return hex + characters;
}

} // namespace

void Log::AddStream(int mask, Common::shared_ptr<Common::OutputStream> stream) {
    if (stateGone) {
        return;
    }
    LogState& state = State();
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> lock(
        state.mutex);
    state.registrations.PushBack(Registration(mask, stream));
    state.anyRegistered = true;
}

bool Log::IsOn() const {
    return AnyRegistered();
}

void Log::Print(const char* format, ...) {
    if (!AnyRegistered()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    FormatAndWrite(*this, 1, format, arguments);
    va_end(arguments);
}

void Log::Printf(int mask, const char* format, ...) {
    if (!AnyRegistered()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    FormatAndWrite(*this, mask, format, arguments);
    va_end(arguments);
}

void Log::Write(int mask, const char* text, bool timeStamp, bool newline) {
    if (!AnyRegistered()) {
        return;
    }
    LogState& state = State();
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> lock(
        state.mutex);

    char stamp[timeBufferSize] = {};
    size_t stampLength = 0;
    if (timeStamp) {
        std::tm local = Platform::LocalTime(Platform::CalendarTime());
        stampLength = std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    }
    const char* body = text != nullptr ? text : "";
    size_t bodyLength = std::strlen(body);

    for (auto position = state.registrations.Begin(); position != state.registrations.End();
         ++position) {
        if ((position->first & mask) == 0 || position->second.get() == nullptr) {
            continue;
        }
        Common::OutputStream& stream = *position->second;
        if (timeStamp) {
            WritePiece(stream, "[", 1);
            WritePiece(stream, stamp, stampLength);
            WritePiece(stream, "] ", 2);
        }
        WritePiece(stream, body, bodyLength);
        if (newline) {
            WritePiece(stream, "\n", 1);
        }
    }
}

void Log::HexDump(int mask, const unsigned char* data, int32_t count) {
    if (!AnyRegistered()) {
        return;
    }
    Write(mask, "      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0123456789ABCDEF", true,
          true);
    Write(mask, "      ----------------------------------------------------------------", true,
          true);
    if (data == nullptr) {
        return;
    }
    std::string hex;
    std::string characters;
    size_t offsetWidth = 0;
    char piece[16];
    for (int32_t offset = 0; offset < count; ++offset) {
        if (offset % 16 == 0) {
            std::snprintf(piece, sizeof(piece), " %03X  ", static_cast<unsigned>(offset));
            hex = piece;
            offsetWidth = hex.size();
            characters.clear();
        }
        unsigned char byte = data[offset];
        std::snprintf(piece, sizeof(piece), "%02X ", static_cast<unsigned>(byte));
        hex += piece;
        characters += (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.';
        if (offset % 16 == 15 || offset == count - 1) {
            Write(mask, CompleteRow(hex, offsetWidth, characters).c_str(), true, true);
        }
    }
}

} // namespace Common
