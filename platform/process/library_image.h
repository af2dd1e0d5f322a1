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
// place), and makes the process's exit end beside threads that still hold
// the library's objects: `beforeEnd` runs once as the process exits, while
// its other threads still run and before any static of the library is
// destroyed, and the process then ends with its exit status, destroying
// nothing more (Linux: on_exit and _exit; Windows: the C runtime's exit
// table, then the library's detach, which reads the status the system gave
// the process's other threads and terminates the process with it). False
// when the exit could not be hooked.
bool KeepLoaded(const void* addressInside, void (*beforeEnd)());

// The library's detach as the process ends (Windows: the other threads
// are ended by then): once the library was kept, the process ends here,
// before the library's statics are destroyed. The POSIX form returns (its
// exit was hooked earlier, on_exit).
void ProcessDetaching();

} // namespace LibraryImage
} // namespace Platform
