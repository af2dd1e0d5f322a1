#include "platform/crt/append_file.h"

#include "platform/path_map.h"
#include "platform/process/write_failures.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {
namespace Crt {

bool AppendFile::Open(const std::string& path) {
    Close();
    std::string host = MapWindowsPath(path);
    if (host.empty()) {
        errno = ENOENT;
        return false;
    }
    descriptor_ = ::open(host.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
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
