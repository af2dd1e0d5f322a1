#include "platform/crt/file_stream.h"

#include "platform/path_map.h"

#include <cerrno>
#include <limits>
#include <map>
#include <mutex>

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
    std::map<std::string, Hook> byPath;     // scripted, by mapped path
    std::map<std::FILE*, Hook> byStream;    // taken over by each open stream
};

Hooks& State() {
    static Hooks hooks;
    return hooks;
}

} // namespace

std::FILE* FileOpen(const std::string& path, const char* mode) {
    std::FILE* file = OpenMappedFile(path, mode);
    if (file == nullptr) {
        return nullptr;
    }
    Hooks& hooks = State();
    std::lock_guard<std::mutex> guard(hooks.lock);
    auto found = hooks.byPath.find(MapWindowsPath(path));
    if (found != hooks.byPath.end()) {
        hooks.byStream[file] = found->second;
    }
    return file;
}

int FileSeek(std::FILE* file, long offset, int origin) {
    return std::fseek(file, offset, origin);
}

int32_t FileTell32(std::FILE* file) {
    {
        Hooks& hooks = State();
        std::lock_guard<std::mutex> guard(hooks.lock);
        auto found = hooks.byStream.find(file);
        if (found != hooks.byStream.end() && found->second.sizeQueryFails) {
            errno = found->second.sizeError;
            return -1;
        }
    }
    long position = std::ftell(file);
    if (position < 0) {
        return -1;
    }
    if (position > static_cast<long>(std::numeric_limits<int32_t>::max())) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int32_t>(position);
}

std::size_t FileRead(void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
    Hooks& hooks = State();
    std::unique_lock<std::mutex> guard(hooks.lock);
    auto found = hooks.byStream.find(file);
    if (size == 0 || found == hooks.byStream.end() || !found->second.shortRead) {
        guard.unlock();
        return std::fread(buffer, size, count, file);
    }
    Hook& hook = found->second;
    std::size_t allowed = hook.readLimit / size;
    std::size_t got = std::fread(buffer, size, allowed < count ? allowed : count, file);
    hook.readLimit -= got * size;
    if (got < count) {
        errno = hook.readError;
    }
    return got;
}

std::size_t FileWrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
    Hooks& hooks = State();
    std::unique_lock<std::mutex> guard(hooks.lock);
    auto found = hooks.byStream.find(file);
    if (size == 0 || found == hooks.byStream.end() || !found->second.shortWrite) {
        guard.unlock();
        return std::fwrite(buffer, size, count, file);
    }
    Hook& hook = found->second;
    std::size_t allowed = hook.writeLimit / size;
    std::size_t put = std::fwrite(buffer, size, allowed < count ? allowed : count, file);
    hook.writeLimit -= put * size;
    if (put < count) {
        errno = hook.writeError;
    }
    return put;
}

int FileClose(std::FILE* file) {
    {
        Hooks& hooks = State();
        std::lock_guard<std::mutex> guard(hooks.lock);
        hooks.byStream.erase(file);
    }
    return std::fclose(file);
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
