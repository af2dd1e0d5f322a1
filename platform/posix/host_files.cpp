#include "platform/host_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace HostFiles {

const int kNoInherit = O_CLOEXEC;
const int kBinary = 0;

bool EntryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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
