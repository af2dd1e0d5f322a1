#include "platform/process/library_image.h"

#include "platform/windows/wide_path.h"

#include <windows.h>

namespace Platform {
namespace LibraryImage {

namespace {

HMODULE ModuleOf(const void* addressInside) {
    HMODULE module = nullptr;
    if (addressInside == nullptr ||
        !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(addressInside), &module)) {
        return nullptr;
    }
    return module;
}

std::string PathOfModule(HMODULE module) {
    wchar_t path[32768];
    const DWORD length = ::GetModuleFileNameW(module, path, sizeof(path) / sizeof(path[0]));
    if (length == 0 || length >= sizeof(path) / sizeof(path[0])) {
        return std::string();
    }
    return WindowsText::Narrow(path, static_cast<int>(length));
}

} // namespace

void* LoadAddressOf(const void* addressInside) {
    return ModuleOf(addressInside);
}

std::string ProgramPath() {
    return PathOfModule(nullptr);
}

std::string PathOf(const void* addressInside) {
    const HMODULE module = ModuleOf(addressInside);
    return module != nullptr ? PathOfModule(module) : ProgramPath();
}

bool KeepLoaded(const void* addressInside, void (*/*atExit*/)(int status, void* unused)) {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         static_cast<LPCWSTR>(addressInside), &module);
    return true;
}

} // namespace LibraryImage
} // namespace Platform
