#include "platform/process/process.h"

#include "platform/crt/file_stream.h"
#include "platform/process/machine_files.h"

#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

std::string GetModuleFileNameA() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return std::string();
    }
    return std::string(path, static_cast<size_t>(length));
}

std::string GetModuleFileNameOf(const void* addressInside) {
    Dl_info info;
    if (addressInside == nullptr || ::dladdr(addressInside, &info) == 0 ||
        info.dli_fname == nullptr) {
        return GetModuleFileNameA();
    }
    std::string name(info.dli_fname);
    if (name.empty() || name[0] != '/') {
        char resolved[PATH_MAX];
        if (::realpath(name.c_str(), resolved) != nullptr) {
            return std::string(resolved);
        }
        return GetModuleFileNameA(); // the program, named as it was started
    }
    return name;
}

FILE* OpenLogFile(const std::string& path, bool append) {
    const int descriptor = OpenLogDescriptor(path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    FILE* file = nullptr;
    if ((append || ::ftruncate(descriptor, 0) == 0) &&
        (file = ::fdopen(descriptor, append ? "ab" : "wb")) != nullptr) {
        Crt::RememberStreamPath(file, path); // a lost write is told under it
        return file;
    }
    const int failed = errno;
    ::close(descriptor);
    errno = failed;
    return nullptr;
}

} // namespace Platform
