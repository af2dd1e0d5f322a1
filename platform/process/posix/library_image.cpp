#include "platform/process/library_image.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace Platform {
namespace LibraryImage {

void* LoadAddressOf(const void* addressInside) {
    Dl_info info{};
    if (addressInside != nullptr && dladdr(addressInside, &info) != 0) {
        return info.dli_fbase;
    }
    return nullptr;
}

std::string ProgramPath() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return std::string();
    }
    return std::string(path, static_cast<size_t>(length));
}

std::string PathOf(const void* addressInside) {
    Dl_info info;
    if (addressInside == nullptr || ::dladdr(addressInside, &info) == 0 || info.dli_fname == nullptr) {
        return ProgramPath();
    }
    std::string name(info.dli_fname);
    if (name.empty() || name[0] != '/') {
        char resolved[PATH_MAX];
        if (::realpath(name.c_str(), resolved) != nullptr) {
            return std::string(resolved);
        }
        return ProgramPath(); // the program, named as it was started
    }
    return name;
}

namespace {

std::atomic<void (*)()> beforeEndHook{nullptr};

// Registered after every static the library had made, so run before any of
// them is destroyed.
void EndAtExit(int status, void* /*unused*/) {
    if (void (*beforeEnd)() = beforeEndHook.exchange(nullptr)) {
        beforeEnd();
    }
    ::_exit(status);
}

} // namespace

bool KeepLoaded(const void* addressInside, void (*beforeEnd)()) {
    // Linked into a program, there is nothing to mark.
    Dl_info info{};
    if (dladdr(addressInside, &info) != 0 && info.dli_fname != nullptr) {
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    beforeEndHook.store(beforeEnd);
    return ::on_exit(&EndAtExit, nullptr) == 0;
}

void ProcessDetaching() {}

} // namespace LibraryImage
} // namespace Platform
