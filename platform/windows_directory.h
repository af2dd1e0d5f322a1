// The Windows directory: the parent of the system directory the simulated OS
// reports (platform/os/system_info.h), "C:\Windows" by default.
#pragma once

#include "platform/types.h"

namespace Platform {

// The directory's length without the NUL when it fits in `size` characters;
// otherwise the size it needs with the NUL, and nothing written.
unsigned GetWindowsDirectoryA(char* buffer, unsigned size);

} // namespace Platform
