#include "platform/temporary_file.h"

#include "platform/host_files.h"
#include "platform/path_map.h"
#include "platform/process/write_failures.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {
namespace {

// Names taken by a killed earlier process of the same id are passed over;
// after this many taken names in a row the folder is not usable.
constexpr int kAttempts = 64;

std::atomic<unsigned long> counter{0};

// The folder part of a path, with its last separator ("" for a bare name;
// "X:" for a name relative to a drive).
std::string FolderOf(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) {
        return path.substr(0, separator + 1);
    }
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        return path.substr(0, 2);
    }
    return std::string();
}

} // namespace

std::string NextTemporaryName(const std::string& stem) {
    return stem + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(++counter) +
           ".tmp";
}

bool CreateUnderOwnName(const std::string& stem,
                        const std::function<bool(const std::string&)>& create, std::string& made) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = NextTemporaryName(stem);
        if (create(candidate)) {
            made = candidate;
            return true;
        }
        // Windows refuses a name a folder holds as a denied access, not as
        // one that exists.
        if (errno != EEXIST && !HostFiles::EntryExists(MapWindowsPath(candidate))) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

FILE* CreateTemporaryFileBeside(const std::string& path, std::string& temporaryPath) {
    FILE* file = nullptr;
    // Created here or not at all (O_EXCL), never an existing file opened.
    CreateUnderOwnName(
        FolderOf(path) + "vask-",
        [&file](const std::string& candidate) {
            const std::string host = MapWindowsPath(candidate);
            const int descriptor = host.empty()
                                       ? -1
                                       : ::open(host.c_str(),
                                                O_WRONLY | O_CREAT | O_EXCL |
                                                    HostFiles::kNoInherit | HostFiles::kBinary,
                                                0666);
            if (descriptor < 0) {
                errno = host.empty() ? ENOENT : errno;
                return false;
            }
            file = ::fdopen(descriptor, "wb");
            if (file == nullptr) {
                const int error = errno;
                ::close(descriptor);
                ::unlink(host.c_str());
                errno = error;
            }
            return file != nullptr;
        },
        temporaryPath);
    if (file != nullptr) {
        // A write the temporary file loses is the file's.
        NoteStandIn(MapWindowsPath(temporaryPath), MapWindowsPath(path));
    }
    return file;
}

} // namespace Platform
