/*
 * Finds the running program's path through procfs and opens files by host path, without the
 * Windows mapping.
 */
#include "platform/process.h"

#include <climits>
#include <unistd.h>

namespace Platform {

std::string GetModuleFileNameA() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the text is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return std::string();
    }
    return std::string(path, static_cast<size_t>(length));
}

FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

} // namespace Platform
