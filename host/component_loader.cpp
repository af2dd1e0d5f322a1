#include "host/component_loader.h"

#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace Host {

namespace {

template <typename Function>
bool Resolve(void* handle, const char* name, Function& function, std::string& error) {
    dlerror();
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        const char* text = dlerror();
        error = std::string("export ") + name + " not found" + (text != nullptr ? std::string(": ") + text : "");
        return false;
    }
    function = reinterpret_cast<Function>(address);
    return true;
}

} // namespace

ComponentLibrary::~ComponentLibrary() {
    Unload();
}

bool ComponentLibrary::Load(const std::string& path, std::string& error) {
    Unload();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : ("cannot load " + path);
        return false;
    }
    if (!Resolve(handle_, "GetInterfaceVersion", getInterfaceVersion, error) ||
        !Resolve(handle_, "GetProperty", getProperty, error) ||
        !Resolve(handle_, "Install", install, error) ||
        !Resolve(handle_, "GetCurrentVersion", getCurrentVersion, error) ||
        !Resolve(handle_, "UnInstall", unInstall, error)) {
        Unload();
        return false;
    }
    return true;
}

void ComponentLibrary::Unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    getInterfaceVersion = nullptr;
    getProperty = nullptr;
    install = nullptr;
    getCurrentVersion = nullptr;
    unInstall = nullptr;
}

std::string DefaultLibraryPath() {
    const char* chosen = std::getenv("VASK_LIBRARY");
    if (chosen != nullptr && chosen[0] != '\0') {
        return chosen;
    }
    char self[PATH_MAX] = {0};
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string program = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
    size_t slash = program.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : program.substr(0, slash);
    return folder + "/libvaskflash.so";
}

} // namespace Host
