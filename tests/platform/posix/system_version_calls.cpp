#include "tests/platform/os/version_calls.h"

namespace VersionCompare {

// A POSIX system has no Win32 version calls of its own.
std::unique_ptr<VersionCalls> MakeSystemVersionCalls() {
    return nullptr;
}

} // namespace VersionCompare
