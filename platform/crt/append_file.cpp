/*
 * Appends to a host file found through the Windows path mapping. Both ways of opening go through
 * OpenMapped, which first closes the file held, and Append sends the bytes through the disk-room
 * check. The host path is kept beside the descriptor so that a failed write can be reported under
 * its name.
 */
#include "platform/crt/append_file.h"

#include "platform/host_files.h"

#include "platform/path_map.h"
#include "platform/process/machine_files.h"
#include "platform/process/write_failures.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {
namespace Crt {

bool AppendFile::Open(const std::string& path) {
    return OpenMapped(path, false);
}

bool AppendFile::OpenRegular(const std::string& path) {
    return OpenMapped(path, true);
}

bool AppendFile::OpenMapped(const std::string& path, bool regularOnly) {
    Close();
    std::string host = MapWindowsPath(path);
    if (host.empty()) {
        // No system call has run yet, so errno is set here to keep the promise that a failed open
        // explains itself.
        errno = ENOENT;
        return false;
    }
    const int flags = O_RDWR | O_CREAT | O_APPEND;
    descriptor_ = regularOnly ? OpenLogDescriptor(host, flags, 0666)
                              : ::open(host.c_str(), flags | HostFiles::kNoInherit | HostFiles::kBinary, 0666);
    if (descriptor_ >= 0) {
        host_ = host;
    }
    return descriptor_ >= 0;
}

bool AppendFile::Append(const char* bytes, std::size_t size) {
    if (descriptor_ < 0) {
        errno = EBADF;
        return false;
    }
    if (!WriteWithinRoom(descriptor_, bytes, size)) {
        NoteWriteFailure(host_, errno);
        return false;
    }
    return true;
}

void AppendFile::Close() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    descriptor_ = -1;
    host_.clear();
}

} // namespace Crt
} // namespace Platform
