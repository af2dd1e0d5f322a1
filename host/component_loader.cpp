/*
 * Opens the component library, binds its five entry points by name, and picks the library path to
 * use by default. A library is held whole or not at all: after a failed Load the handle and the
 * five pointers are null.
 */
#include "host/component_loader.h"

#include "host/library_os.h"
#include "platform/process/library_image.h"

#include <cstdlib>

namespace Host {

namespace {

template <typename Function>
bool Resolve(void* handle, const char* name, Function& function, std::string& error) {
    void* address = LibraryOs::Symbol(handle, name, error);
    if (address == nullptr) {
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
    // The library held before goes first, so a failed Load does not bring it back.
    Unload();
    handle_ = LibraryOs::Open(path, error);
    if (handle_ == nullptr) {
        return false;
    }
    // The chain stops at the first name not found; Unload then clears the pointers already set.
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
        LibraryOs::Close(handle_);
        handle_ = nullptr;
    }
    // Once the library is closed, these addresses may no longer be mapped.
    getInterfaceVersion = nullptr;
    getProperty = nullptr;
    install = nullptr;
    getCurrentVersion = nullptr;
    unInstall = nullptr;
}

std::string DefaultLibraryPath() {
    const char* chosen = std::getenv("VASK_LIBRARY");
    // An empty setting counts as unset.
    if (chosen != nullptr && chosen[0] != '\0') {
        return chosen;
    }
    const std::string program = Platform::LibraryImage::ProgramPath();
    const size_t slash = program.find_last_of("/\\");
    // "/opt/host" gives "/opt", a bare "host" gives ".", and "/host" gives an empty folder, which
    // the "/" added below turns into the root.
    const std::string folder =
        slash == std::string::npos ? std::string(".") : program.substr(0, slash);
    return folder + "/" + LibraryOs::kLibraryFileName;
}

} // namespace Host
