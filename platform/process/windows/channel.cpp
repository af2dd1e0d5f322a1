// The channels on Windows: anonymous pipes made by the C runtime (so both
// the program and the library, which share the system's C runtime, name
// them by descriptor), switched to no-wait mode, so a write to a full pipe
// fails at once rather than blocking; the reader peeks and waits on its
// wake a slice at a time.
#include "platform/process/channel.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>

namespace Platform {
namespace Channel {

namespace {

HANDLE HandleOf(int descriptor) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

constexpr DWORD kPipeBytes = 64 * 1024;
// The longest single sleep or wait below, and so about how late new data in a pipe may be noticed.
constexpr int kPeekSliceMilliseconds = 10;

} // namespace

bool MakePipe(int ends[2], std::string& error) {
    if (::_pipe(ends, kPipeBytes, _O_BINARY | _O_NOINHERIT) != 0) {
        error = std::strerror(errno);
        return false;
    }
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    // Only the write end becomes no-wait. The read end still blocks, which is why ReadSome peeks
    // before it reads; IsWriteEnd tells the two ends apart by this same mode.
    if (!::SetNamedPipeHandleState(HandleOf(ends[1]), &mode, nullptr, nullptr)) {
        error =
            "the pipe cannot be set not to wait (error " + std::to_string(::GetLastError()) + ")";
        ::_close(ends[0]);
        ::_close(ends[1]);
        return false;
    }
    return true;
}

// True for a pipe handle in no-wait mode, the mark MakePipe leaves on its write end; a read end
// from MakePipe fails the last test.
bool IsWriteEnd(int descriptor) {
    const HANDLE handle = HandleOf(descriptor);
    DWORD state = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_PIPE &&
           ::GetNamedPipeHandleStateW(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) &&
           (state & PIPE_NOWAIT) != 0;
}

// Returns the bytes written, which may be fewer than `size`, or -1 with errno set: EPIPE once the
// reader is gone, EAGAIN when the pipe is full, EIO otherwise.
long WriteSome(int descriptor, const void* bytes, std::size_t size) {
    DWORD written = 0;
    if (!::WriteFile(HandleOf(descriptor), bytes, static_cast<DWORD>(size), &written, nullptr)) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? EPIPE : EIO;
        return -1;
    }
    // A full no-wait pipe makes WriteFile succeed with nothing written, so zero bytes has to be
    // turned into an error here; a write of size 0 still returns 0.
    if (written == 0 && size != 0) {
        errno = EAGAIN; // no room, in no-wait mode
        return -1;
    }
    return static_cast<long>(written);
}

// Returns 0 only for a closed write end (or a `size` of 0); an empty pipe that is still open gives
// -1 with EAGAIN.
long ReadSome(int descriptor, void* bytes, std::size_t size) {
    const HANDLE handle = HandleOf(descriptor);
    DWORD waiting = 0;
    if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr)) {
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : (errno = EIO, -1);
    }
    if (waiting == 0) {
        errno = EAGAIN;
        return -1;
    }
    DWORD read = 0;
    // Asks for no more than the peek found, so the read does not block: with 100 bytes waiting and
    // a size of 4096 it asks for 100.
    if (!::ReadFile(handle, bytes, static_cast<DWORD>(size < waiting ? size : waiting), &read,
                    nullptr)) {
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : (errno = EIO, -1);
    }
    return static_cast<long>(read);
}

// Sleeps one slice at most and promises no room: 50 becomes 10, 3 stays 3. The caller has to try
// its write again.
void WaitForRoom(int /*descriptor*/, int milliseconds) {
    ::Sleep(static_cast<DWORD>(milliseconds < kPeekSliceMilliseconds ? milliseconds
                                                                     : kPeekSliceMilliseconds));
}

void Close(int descriptor) {
    if (descriptor >= 0) {
        ::_close(descriptor);
    }
}

bool MakeWake(Wake& wake, std::string& error) {
    // Manual-reset and initially unsignalled: once Signal sets it, a wait does not clear it, so
    // later waits on the same wake see it too.
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        error = "cannot make an event (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    wake.handle = reinterpret_cast<intptr_t>(event);
    return true;
}

void Signal(const Wake& wake) {
    ::SetEvent(reinterpret_cast<HANDLE>(wake.handle));
}

// -1 stands for no wake, so a second call does nothing and WaitReadable falls back to plain
// sleeps.
void CloseWake(Wake& wake) {
    if (wake.handle != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(wake.handle));
        wake.handle = -1;
    }
}

// The pipe is looked at before the wake, so waiting data is reported even when the wake is already
// set. A negative `milliseconds` waits without limit; 0 peeks once and returns.
Ready WaitReadable(int descriptor, const Wake& wake, int milliseconds) {
    const HANDLE handle = HandleOf(descriptor);
    const HANDLE event = reinterpret_cast<HANDLE>(wake.handle);
    int waited = 0;
    for (;;) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr)) {
            // A closed write end counts as readable, so that the caller goes on to ReadSome and
            // gets its 0.
            return ::GetLastError() == ERROR_BROKEN_PIPE ? Ready::Readable : Ready::Failed;
        }
        if (waiting != 0) {
            return Ready::Readable;
        }
        if (milliseconds >= 0 && waited >= milliseconds) {
            return Ready::TimedOut;
        }
        if (wake.handle == -1) {
            ::Sleep(kPeekSliceMilliseconds); // no wake: the pipe alone
        } else if (::WaitForSingleObject(event, kPeekSliceMilliseconds) == WAIT_OBJECT_0) {
            return Ready::Woken;
        }
        // Counts whole slices, not measured time: a limit of 25 is passed after three slices, at
        // 30.
        waited += kPeekSliceMilliseconds;
    }
}

// Empty when the folder cannot be read or its path does not fit the buffer.
std::string CurrentFolder() {
    char folder[4096];
    return ::_getcwd(folder, sizeof(folder)) != nullptr ? std::string(folder) : std::string();
}

} // namespace Channel
} // namespace Platform
