#include "host/library_os.h"

#include "platform/windows/wide_path.h"

#include <windows.h>

namespace Host {
namespace LibraryOs {

const char kLibraryFileName[] = "vaskflash.dll";

void* Open(const std::string& path, std::string& error) {
    // The library's own dependencies from its folder first, then the
    // system's: never the current folder (a run folder holds no program).
    HMODULE library =
        ::LoadLibraryExW(Platform::WindowsText::Wide(path).c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system without the search flags: the full path alone.
        library = ::LoadLibraryExW(Platform::WindowsText::Wide(path).c_str(), nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (library == nullptr) {
        error = path + ": cannot open the library (error " + std::to_string(::GetLastError()) + ")";
    }
    return library;
}

void* Symbol(void* library, const char* name, std::string& error) {
    void* address = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
    if (address == nullptr) {
        error = std::string("export ") + name + " not found (error " +
                std::to_string(::GetLastError()) + ")";
    }
    return address;
}

void Close(void* library) {
    ::FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace LibraryOs
} // namespace Host
