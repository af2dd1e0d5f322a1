#include "platform/crt/file_stream.h"

#include "platform/path_map.h"
#include "platform/process/process_objects.h"
#include "platform/process/write_failures.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <sys/types.h>

namespace Platform {
namespace Crt {
namespace {

struct Hook {
    bool shortRead = false;
    std::size_t readLimit = 0; // bytes left before the short read strikes
    int readError = 0;
    bool sizeQueryFails = false;
    int sizeError = 0;
    bool shortWrite = false;
    std::size_t writeLimit = 0; // bytes left before the short write strikes
    int writeError = 0;
};

struct Hooks {
    std::mutex lock;
    std::map<std::string, Hook> byPath;      // scripted, by mapped path
    std::map<std::FILE*, Hook> byStream;     // taken over by each open stream
    std::map<std::FILE*, std::string> paths; // each open stream's host path
};

Hooks& State() {
    // Kept until the library is unloaded: streams of static objects are
    // closed after the statics of this file would be gone.
    static Hooks* hooks = MakeProcessObject<Hooks>();
    return *hooks;
}

} // namespace

std::FILE* FileOpen(const std::string& path, const char* mode) {
    std::FILE* file = OpenMappedFile(path, mode);
    if (file == nullptr) {
        return nullptr;
    }
    const std::string host = MapWindowsPath(path);
    Hooks& hooks = State();
    std::lock_guard<std::mutex> guard(hooks.lock);
    auto found = hooks.byPath.find(host);
    if (found != hooks.byPath.end()) {
        hooks.byStream[file] = found->second;
    }
    hooks.paths[file] = host;
    return file;
}

void RememberStreamPath(std::FILE* file, const std::string& hostPath) {
    Hooks& hooks = State();
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.paths[file] = hostPath;
}

int FileSeek(std::FILE* file, long offset, int origin) {
    return std::fseek(file, offset, origin);
}

namespace {

// Whether the stream's size queries are scripted to fail; errno is then set.
bool SizeQueryFails(std::FILE* file) {
    Hooks& hooks = State();
    std::lock_guard<std::mutex> guard(hooks.lock);
    auto found = hooks.byStream.find(file);
    if (found != hooks.byStream.end() && found->second.sizeQueryFails) {
        errno = found->second.sizeError;
        return true;
    }
    return false;
}

} // namespace

bool FileSize(std::FILE* file, uint64_t& size) {
    size = 0;
    if (SizeQueryFails(file)) {
        return false;
    }
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0) {
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

int32_t FileTell32(std::FILE* file) {
    if (SizeQueryFails(file)) {
        return -1;
    }
    // The position in full (Windows' ftell gives a 32-bit long, which wraps
    // past 4 GiB): one that does not fit the answer is refused, never cut.
    const off_t position = ::ftello(file);
    if (position < 0) {
        return -1;
    }
    if (position > static_cast<off_t>(std::numeric_limits<int32_t>::max())) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int32_t>(position);
}

namespace {

// Runs `transfer` (fread or fwrite with a count) within what the stream's
// scripted limit allows, setting errno when the limit cuts it short.
template <class Transfer>
std::size_t LimitedTransfer(std::FILE* file, std::size_t size, std::size_t count,
                            bool Hook::*limited, std::size_t Hook::*limit, int Hook::*error,
                            Transfer transfer) {
    Hooks& hooks = State();
    std::unique_lock<std::mutex> guard(hooks.lock);
    auto found = hooks.byStream.find(file);
    if (size == 0 || found == hooks.byStream.end() || !(found->second.*limited)) {
        guard.unlock();
        return transfer(count);
    }
    Hook& hook = found->second;
    std::size_t allowed = (hook.*limit) / size;
    std::size_t done = transfer(allowed < count ? allowed : count);
    hook.*limit -= done * size;
    if (done < count) {
        errno = hook.*error;
    }
    return done;
}

} // namespace

std::size_t FileRead(void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
    return LimitedTransfer(file, size, count, &Hook::shortRead, &Hook::readLimit, &Hook::readError,
                           [&](std::size_t n) { return std::fread(buffer, size, n, file); });
}

namespace {

// Tells that the stream's file lost a write (platform/process/write_failures.h).
void NoteStreamFailure(std::FILE* file, int error) {
    std::string path;
    {
        Hooks& hooks = State();
        std::lock_guard<std::mutex> guard(hooks.lock);
        auto found = hooks.paths.find(file);
        if (found == hooks.paths.end()) {
            return; // not opened here: its path is not known
        }
        path = found->second;
    }
    NoteWriteFailure(path, error);
}

} // namespace

std::size_t FileWrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
    if (size == 0 || count == 0) {
        return std::fwrite(buffer, size, count, file);
    }
    const std::size_t done =
        LimitedTransfer(file, size, count, &Hook::shortWrite, &Hook::writeLimit, &Hook::writeError,
                        [&](std::size_t n) {
                            // Whole elements within the disk's room.
                            const std::size_t room = TakeDiskRoom(n * size);
                            const std::size_t fit = room / size;
                            const std::size_t written = std::fwrite(buffer, size, fit, file);
                            const int error = errno;
                            GiveBackDiskRoom(room - written * size);
                            errno = written < fit ? error : ENOSPC;
                            return written;
                        });
    if (done < count) {
        NoteStreamFailure(file, errno);
    }
    return done;
}

int FileFlush(std::FILE* file) {
    const int flushed = std::fflush(file);
    if (flushed != 0) {
        NoteStreamFailure(file, errno);
    }
    return flushed;
}

int FileClose(std::FILE* file) {
    {
        Hooks& hooks = State();
        std::lock_guard<std::mutex> guard(hooks.lock);
        hooks.byStream.erase(file);
    }
    // What the stream still held is written out now.
    const int closed = std::fclose(file);
    const int error = errno;
    if (closed != 0) {
        NoteStreamFailure(file, error);
    }
    {
        Hooks& hooks = State();
        std::lock_guard<std::mutex> guard(hooks.lock);
        hooks.paths.erase(file);
    }
    return closed;
}

void ScriptShortRead(const std::string& path, std::size_t bytes, int error) {
    Hooks& hooks = State();
    std::lock_guard<std::mutex> guard(hooks.lock);
    Hook& hook = hooks.byPath[MapWindowsPath(path)];
    hook.shortRead = true;
    hook.readLimit = bytes;
    hook.readError = error;
}

void ScriptShortWrite(const std::string& path, std::size_t bytes, int error) {
    Hooks& hooks = State();
    std::lock_guard<std::mutex> guard(hooks.lock);
    Hook& hook = hooks.byPath[MapWindowsPath(path)];
    hook.shortWrite = true;
    hook.writeLimit = bytes;
    hook.writeError = error;
}

void ScriptSizeQueryFailure(const std::string& path, int error) {
    Hooks& hooks = State();
    std::lock_guard<std::mutex> guard(hooks.lock);
    Hook& hook = hooks.byPath[MapWindowsPath(path)];
    hook.sizeQueryFails = true;
    hook.sizeError = error;
}

void ResetFileHooks() {
    Hooks& hooks = State();
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.byPath.clear();
    hooks.byStream.clear();
}

} // namespace Crt
} // namespace Platform
