/*
 * Makes a folder refuse new entries for the object's lifetime, by the inode's immutable flag or
 * else by its mode, and undoes in the destructor whichever one took.
 */
#include "tests/host/unwritable_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HostTest {

UnwritableFolder::UnwritableFolder(const std::filesystem::path& path) : path_(path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor >= 0) {
        int flags = 0;
        if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        cause_ = std::strerror(errno);
        ::close(descriptor);
    }
    // Root passes over permission bits, so mode 0555 would not stop it; for root only the flag
    // counts.
    if (!immutable_ && ::geteuid() != 0) {
        modeChanged_ = ::chmod(path.c_str(), 0555) == 0;
    }
}

UnwritableFolder::~UnwritableFolder() {
    if (immutable_) {
        int descriptor = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // The flags are read afresh so that only the immutable bit is cleared; while set, it keeps
        // even root from deleting the folder.
        if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
        }
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    if (modeChanged_) {
        ::chmod(path_.c_str(), 0700);
    }
}

} // namespace HostTest
