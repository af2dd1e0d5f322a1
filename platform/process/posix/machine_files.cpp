/*
 * Opens files by path only when they are regular, and otherwise says what stands there, judging by
 * the file mode both for a bare path and for an opened descriptor.
 */
#include "platform/process/machine_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Empty for a regular file, so callers use an empty result as the test itself.
std::string Describe(mode_t mode) {
    const char* kind = S_ISREG(mode)    ? nullptr
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISLNK(mode)  ? "a symbolic link"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something";
    return kind == nullptr ? std::string() : std::string("is ") + kind + ", not a regular file";
}

} // namespace

std::string MachineFileProblem(const std::string& path) {
    struct stat status {};
    // lstat rather than stat: a link is described itself, not its target.
    if (::lstat(path.c_str(), &status) != 0) {
        return std::string(); // nothing there (or nothing to say before opening it)
    }
    return Describe(status.st_mode);
}

// On -1 with `error` 0 the open worked but the file is not regular, and `cause` alone tells why.
int OpenMachineFile(const std::string& path, int flags, int& error, std::string& cause, mode_t mode) {
    error = 0;
    cause.clear();
    int descriptor = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (descriptor < 0) {
        error = errno;
        // A link (ELOOP under O_NOFOLLOW), a folder opened for writing
        // (EISDIR), a socket (ENXIO): name what stands there.
        cause = MachineFileProblem(path);
        return -1;
    }
    struct stat status {};
    // Asked of the descriptor, so the file judged is the one opened, even if the path is replaced
    // meanwhile.
    if (::fstat(descriptor, &status) != 0) {
        error = errno;
        ::close(descriptor);
        return -1;
    }
    cause = Describe(status.st_mode);
    if (!cause.empty()) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace Platform
