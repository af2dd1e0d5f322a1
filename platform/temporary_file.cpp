#include "platform/temporary_file.h"

#include "platform/path_map.h"
#include "platform/process/write_failures.h"

#include <atomic>
#include <cctype>
#include <cerrno>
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
    return stem + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(++counter) + ".tmp";
}

bool CreateUnderOwnName(const std::string& stem, const std::function<bool(const std::string&)>& create,
                        std::string& made) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = NextTemporaryName(stem);
        if (create(candidate)) {
            made = candidate;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

FILE* CreateTemporaryFileBeside(const std::string& path, std::string& temporaryPath) {
    FILE* file = nullptr;
    // "x": created here or not at all, never an existing file opened.
    CreateUnderOwnName(
        FolderOf(path) + "vask-",
        [&file](const std::string& candidate) { return (file = OpenMappedFile(candidate, "wx")) != nullptr; },
        temporaryPath);
    if (file != nullptr) {
        // A write the temporary file loses is the file's.
        NoteStandIn(MapWindowsPath(temporaryPath), MapWindowsPath(path));
    }
    return file;
}

} // namespace Platform
