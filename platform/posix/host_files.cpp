#include "platform/host_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace HostFiles {

const int kNoInherit = O_CLOEXEC;
const int kBinary = 0;
const bool kNamesIgnoreCase = false;

bool IsHostPath(const std::string& path, const std::string& /*sandboxRoot*/) {
    return !path.empty() && path[0] == '/';
}

std::string ResolvedPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path absolute = fs::u8path(path);
    if (absolute.is_relative()) {
        absolute = fs::current_path(error) / absolute;
    }
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) {
        resolved = absolute.lexically_normal();
    }
    return resolved.generic_u8string();
}

bool EntryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool RegularFileSize(const std::string& path, unsigned long long& size) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    size = static_cast<unsigned long long>(info.st_size);
    return true;
}

bool MakeFolder(const std::string& path, int mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool Privileged() {
    return ::geteuid() == 0;
}

bool PutInPlace(const std::string& from, const std::string& to, bool& exchanged) {
    // Exchanging the two names puts the new text in place as a rename over
    // the file would, in one step, without the write-out some file systems
    // (ext4) force on a rename that replaces a file. Where the file does not
    // exist yet, or the file system cannot exchange, a plain rename (which
    // refuses to put a file over a folder).
    exchanged = IsRegularFile(to) &&
                ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0;
    return exchanged || std::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool LocalTime(std::time_t time, std::tm& local) {
    return ::localtime_r(&time, &local) != nullptr;
}

} // namespace HostFiles
} // namespace Platform
