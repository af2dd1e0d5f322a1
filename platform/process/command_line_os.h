// The process's own command line as the system keeps it
// (platform/process/command_line.h): on Linux its arguments (procfs)
// quoted back into one line, on Windows the line itself.
#pragma once

#include <string>

namespace Platform {

std::u16string OwnCommandLine();

} // namespace Platform
