/*
 * Moves bytes through a non-blocking pipe and lets a wait for them be cut short. A writer that
 * finds the pipe full can pause in WaitForRoom and try WriteSome again; a reader waits in
 * WaitReadable, then calls ReadSome. A Wake is an eventfd polled beside the pipe, and since
 * WaitReadable does not read it, it stays signalled once signalled.
 */
#include "platform/process/channel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace Channel {

bool MakePipe(int ends[2], std::string& error) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0 || ::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    return true;
}

bool IsWriteEnd(int descriptor) {
    // A closed descriptor gives -1, which has all bits set, so the sign is tested before the
    // flags.
    const int flags = ::fcntl(descriptor, F_GETFL);
    struct stat status {};
    return flags >= 0 && (flags & O_NONBLOCK) != 0 && (flags & O_ACCMODE) != O_RDONLY &&
           ::fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode);
}

long WriteSome(int descriptor, const void* bytes, std::size_t size) {
    for (;;) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(written);
    }
}

long ReadSome(int descriptor, void* bytes, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(descriptor, bytes, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Callers need to test EAGAIN alone, even where the two values differ.
        if (count < 0 && errno == EWOULDBLOCK) {
            errno = EAGAIN;
        }
        return static_cast<long>(count);
    }
}

void WaitForRoom(int descriptor, int milliseconds) {
    pollfd room{descriptor, POLLOUT, 0};
    ::poll(&room, 1, milliseconds); // woken early or interrupted: the caller tries again
}

void Close(int descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

bool MakeWake(Wake& wake, std::string& error) {
    const int event = ::eventfd(0, EFD_CLOEXEC);
    if (event < 0) {
        error = std::strerror(errno);
        return false;
    }
    wake.handle = event;
    return true;
}

void Signal(const Wake& wake) {
    // An eventfd takes eight-byte writes and adds them to its counter.
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(static_cast<int>(wake.handle), &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
}

void CloseWake(Wake& wake) {
    if (wake.handle >= 0) {
        ::close(static_cast<int>(wake.handle));
        // A second CloseWake then does nothing instead of closing a reused descriptor number.
        wake.handle = -1;
    }
}

Ready WaitReadable(int descriptor, const Wake& wake, int milliseconds) {
    pollfd watched[2] = {{descriptor, POLLIN, 0}, {static_cast<int>(wake.handle), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, milliseconds);
        if (ready < 0 && errno == EINTR) {
            // The retry starts with the full `milliseconds` again, so signals can lengthen the
            // wait.
            continue;
        }
        if (ready < 0) {
            return Ready::Failed;
        }
        if (ready == 0) {
            return Ready::TimedOut;
        }
        // The wake wins when both are ready. A hangup or error on the pipe counts as Readable, so
        // the next read reports it.
        return watched[1].revents != 0 ? Ready::Woken : Ready::Readable;
    }
}

std::string CurrentFolder() {
    char folder[4096];
    return ::getcwd(folder, sizeof(folder)) != nullptr ? std::string(folder) : std::string();
}

} // namespace Channel
} // namespace Platform
