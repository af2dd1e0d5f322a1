// Where the running code lies, in the system's form (dladdr and procfs on
// Linux, the loader's module handles on Windows): for the module entry, the
// program's and the library's paths, and the library kept loaded after a
// flash worker was given up (platform/process/process_objects.h).
#pragma once

#include <string>

namespace Platform {
namespace LibraryImage {

// The load address of the image (program or library) that holds the
// address (its HINSTANCE on Windows); null when none does.
void* LoadAddressOf(const void* addressInside);
// The running program's path, "" when it cannot be told.
std::string ProgramPath();
// The path of the image that holds the address, absolute; the program's
// when the address lies in no library, "" when neither can be told.
std::string PathOf(const void* addressInside);
// Keeps the library that holds the address loaded for the rest of the
// process (an unload then leaves its code, statics and kept objects in
// place), and has `atExit` run as the process exits, before any static of
// the library is destroyed, with the exit status (Linux: on_exit; on Windows
// the system ends the process's other threads before it ends a library, so
// nothing is needed there and `atExit` never runs). False when the exit
// could not be hooked.
bool KeepLoaded(const void* addressInside, void (*atExit)(int status, void* unused));

} // namespace LibraryImage
} // namespace Platform
