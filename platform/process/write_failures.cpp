/*
 * Keeps two process-wide records: how many bytes may still be written, and which files have had a
 * failed write reported. WriteWithinRoom draws on the first and fails with ENOSPC once a set room
 * is used up. A noted failure goes through the second, where a temporary path is swapped for its
 * final one and a path already told is dropped until the notes are reset. The message goes to the
 * pipe whose write end an environment variable names, or else to standard error; ReadWriteFailures
 * splits the pipe's lines back into path and cause.
 */
#include "platform/process/write_failures.h"

#include "platform/process/channel.h"
#include "platform/process/environment.h"

#include "platform/process/process_objects.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <unistd.h>

namespace Platform {

namespace {

struct Room {
    std::mutex lock;
    bool limited = false;
    uint64_t left = 0;
};

Room& TheRoom() {
    static Room* room = MakeProcessObject<Room>();
    return *room;
}

struct Notes {
    std::mutex lock;
    // Absolute final paths already reported; a path goes in before its message is sent.
    std::set<std::string> told;
    std::map<std::string, std::string> standIns; // temporary host path -> final
};

Notes& TheNotes() {
    static Notes* notes = MakeProcessObject<Notes>();
    return *notes;
}

} // namespace

int ChannelNamedBy(const char* variable) {
    const char* named = std::getenv(variable);
    if (named == nullptr || named[0] == '\0') {
        return -1;
    }
    char* end = nullptr;
    // strtol reports overflow only through errno, so errno is cleared first; "7x" stops at the x
    // and is refused by the *end test.
    errno = 0;
    const long descriptor = std::strtol(named, &end, 10);
    if (errno != 0 || *end != '\0' || descriptor < 0 || descriptor > 65535) {
        return -1;
    }
    return Channel::IsWriteEnd(static_cast<int>(descriptor)) ? static_cast<int>(descriptor) : -1;
}

void SetDiskRoom(uint64_t bytes) {
    Room& room = TheRoom();
    std::lock_guard<std::mutex> guard(room.lock);
    room.limited = true;
    room.left = bytes;
}

void ClearDiskRoom() {
    Room& room = TheRoom();
    std::lock_guard<std::mutex> guard(room.lock);
    room.limited = false;
    room.left = 0;
}

// Room is taken before the bytes are written, so threads writing at once cannot together overrun
// it. With 100 bytes left, a request for 250 gets 100 and leaves 0; without a limit the full size
// is granted.
std::size_t TakeDiskRoom(std::size_t size) {
    Room& room = TheRoom();
    std::lock_guard<std::mutex> guard(room.lock);
    if (!room.limited) {
        return size;
    }
    const std::size_t taken = room.left < size ? static_cast<std::size_t>(room.left) : size;
    room.left -= taken;
    return taken;
}

void GiveBackDiskRoom(std::size_t size) {
    Room& room = TheRoom();
    std::lock_guard<std::mutex> guard(room.lock);
    if (room.limited) {
        room.left += size;
    }
}

// Writes all the bytes, or returns false with part of them possibly written already. Each pass
// reserves room, writes at most that much and returns what was not used: with 100 reserved and 60
// written, 40 go back and the next pass starts 60 bytes on. An interrupted write gives back its
// whole share and tries again.
bool WriteWithinRoom(int descriptor, const char* bytes, std::size_t size) {
    while (size > 0) {
        const std::size_t allowed = TakeDiskRoom(size);
        if (allowed == 0) {
            errno = ENOSPC;
            return false;
        }
        const ssize_t written = ::write(descriptor, bytes, allowed);
        // Giving room back may change errno, which the EINTR test and the caller still need.
        const int error = errno;
        GiveBackDiskRoom(allowed - (written > 0 ? static_cast<std::size_t>(written) : 0));
        errno = error;
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string WriteErrorText(int error) {
    std::string text = std::strerror(error);
    uint64_t limit = 0;
    if (error == EFBIG && FileSizeLimit(limit)) {
        text += ": the file-size limit (ulimit -f) is " + std::to_string(limit) + " bytes";
    }
    return text;
}

std::string AbsoluteHostPath(const std::string& hostPath) {
    // ("X:" starts an absolute path on Windows.)
    if (hostPath.empty() || hostPath[0] == '/' || (hostPath.size() > 1 && hostPath[1] == ':')) {
        return hostPath;
    }
    const std::string folder = Channel::CurrentFolder();
    return folder.empty() ? hostPath : folder + "/" + hostPath;
}

void NoteStandIn(const std::string& temporaryHostPath, const std::string& finalHostPath) {
    Notes& notes = TheNotes();
    std::lock_guard<std::mutex> guard(notes.lock);
    notes.standIns[temporaryHostPath] = finalHostPath;
}

void NoteWriteFailure(const std::string& hostPath, int error) {
    const int saved = errno;
    NoteWriteFailureCause(hostPath, WriteErrorText(error));
    errno = saved;
}

void NoteWriteFailureCause(const std::string& hostPath, const std::string& cause) {
    const int saved = errno;
    Notes& notes = TheNotes();
    std::string path = hostPath;
    {
        std::lock_guard<std::mutex> guard(notes.lock);
        auto standIn = notes.standIns.find(hostPath);
        if (standIn != notes.standIns.end()) {
            path = standIn->second;
        }
        path = AbsoluteHostPath(path);
        if (!notes.told.insert(path).second) {
            errno = saved;
            return;
        }
    }
    // Sent after the lock is released, so a slow write to the channel holds up no other thread's
    // note.
    TellWriteFailure(path, cause);
    errno = saved;
}

void TellWriteFailure(const std::string& name, const std::string& text) {
    const int saved = errno;
    const int channel = ChannelNamedBy(kWriteFailuresVariable);
    if (channel >= 0) {
        const std::string line = name + "\t" + text + "\n";
        Channel::WriteSome(channel, line.data(), line.size());
    } else {
        std::fprintf(stderr, "vaskflash: %s could not be written in full: %s\n", name.c_str(),
                     text.c_str());
    }
    errno = saved;
}

void ResetWriteFailureNotes() {
    Notes& notes = TheNotes();
    std::lock_guard<std::mutex> guard(notes.lock);
    notes.told.clear();
    notes.standIns.clear();
}

int OpenWriteFailureChannel(std::string& error) {
    return OpenChannel(kWriteFailuresVariable, "write-failure channel", error);
}

// On success both ends stay open: the caller gets the read end, and the variable carries the write
// end's number for ChannelNamedBy to find. If the variable cannot be set, both ends are closed
// again.
int OpenChannel(const char* variable, const char* what, std::string& error) {
    int ends[2];
    std::string cause;
    if (!Channel::MakePipe(ends, cause)) {
        error = std::string("cannot make the ") + what + ": " + cause;
        return -1;
    }
    if (!SetEnvironmentText(variable, std::to_string(ends[1]))) {
        error = std::string("cannot set up the ") + what + ": " + std::strerror(errno);
        Channel::Close(ends[0]);
        Channel::Close(ends[1]);
        return -1;
    }
    return ends[0];
}

std::vector<WriteFailure> ReadWriteFailures(int readEnd) {
    // Each note is one short line and each path is told once: a few pages
    // hold every note of a run; more is not read.
    constexpr std::size_t kMostRead = 1 << 20;
    std::string received;
    char buffer[4096];
    while (readEnd >= 0 && received.size() < kMostRead) {
        const long count = Channel::ReadSome(readEnd, buffer, sizeof(buffer));
        if (count <= 0) {
            break; // nothing waiting (EAGAIN), or the channel closed
        }
        received.append(buffer, static_cast<std::size_t>(count));
    }
    std::vector<WriteFailure> failures;
    std::size_t start = 0;
    std::size_t end;
    // Only lines ended by a newline count; an unfinished tail is dropped.
    while ((end = received.find('\n', start)) != std::string::npos) {
        const std::string line = received.substr(start, end - start);
        start = end + 1;
        // The error text holds no tab; a path might.
        const std::size_t tab = line.rfind('\t');
        if (tab != std::string::npos && tab > 0) {
            failures.push_back(WriteFailure{line.substr(0, tab), line.substr(tab + 1)});
        }
    }
    return failures;
}

} // namespace Platform
