// The host's loading of the component library, in the system's form (dlopen
// on Linux, LoadLibraryW on Windows): host/posix/library_os.cpp,
// host/windows/library_os.cpp.
#pragma once

#include <string>

namespace Host {
namespace LibraryOs {

// The library's file name beside the program: "libvaskflash.so",
// "vaskflash.dll".
extern const char kLibraryFileName[];
// Loads the library; null with `error` set.
void* Open(const std::string& path, std::string& error);
// The export of that name; null with `error` set.
void* Symbol(void* library, const char* name, std::string& error);
void Close(void* library);

} // namespace LibraryOs
} // namespace Host
