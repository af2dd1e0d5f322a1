// The host's side of the component boundary: loads a component library with
// dlopen and resolves its five exports by name.
#pragma once

#include <cstdint>
#include <string>

namespace Host {

typedef int (*TextCallback)(const char16_t* format, ...);

typedef int32_t (*GetInterfaceVersionFunction)(int32_t* version);
typedef int32_t (*GetPropertyFunction)(int32_t type, void* record, int32_t length,
                                       const char16_t* language);
typedef int32_t (*InstallFunction)(int32_t first, TextCallback callback, char16_t* buffer,
                                   int32_t second, const char16_t* language);
typedef int32_t (*GetCurrentVersionFunction)(char16_t* buffer, int32_t length);
typedef int32_t (*UnInstallFunction)();

class ComponentLibrary {
public:
    ComponentLibrary() = default;
    ~ComponentLibrary();
    ComponentLibrary(const ComponentLibrary&) = delete;
    ComponentLibrary& operator=(const ComponentLibrary&) = delete;

    // Loads the library (running its entry point) and resolves the five
    // exports; false with `error` set when either fails.
    bool Load(const std::string& path, std::string& error);
    // Unloads it (running its entry point's detach); nothing when not loaded.
    void Unload();
    // Forgets the handle: the library stays loaded until the process exits,
    // when the loader unloads it (running its detach) after every object of
    // the library was released by its own static destruction.
    void LeaveLoadedUntilExit() { handle_ = nullptr; }

    GetInterfaceVersionFunction getInterfaceVersion = nullptr;
    GetPropertyFunction getProperty = nullptr;
    InstallFunction install = nullptr;
    GetCurrentVersionFunction getCurrentVersion = nullptr;
    UnInstallFunction unInstall = nullptr;

private:
    void* handle_ = nullptr;
};

// The library beside the running program: "<program folder>/libvaskflash.so",
// unless VASK_LIBRARY names another.
std::string DefaultLibraryPath();

// The install-status record of property 5: a status and a wide text.
constexpr int32_t kInstallStatusUnits = 2052;

} // namespace Host
