// Process-level queries and C stdio files.
#pragma once

#include <cstdio>
#include <string>

namespace Platform {

// Full path of the running program's image ("/path/to/host").
std::string GetModuleFileNameA();

// Full path of the loaded image (program or shared library) that holds
// `addressInside`; the program's path for null.
std::string GetModuleFileNameOf(const void* addressInside);

// Opens a log for writing, at its end (`append`) or emptied: only a regular
// file or nothing (then made) at the path (platform/process/machine_files.h):
// never through a symbolic link, never waiting on a FIFO, and emptied only
// once it is known to be a regular file. Anything else is not written: null,
// and the path is told as a file that lost a write
// (platform/process/write_failures.h). Null with nothing told when the
// system refused the open (no folder, no permission).
FILE* OpenLogFile(const std::string& path, bool append);

} // namespace Platform
