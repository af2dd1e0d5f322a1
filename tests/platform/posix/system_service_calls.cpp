#include "tests/platform/os/service_calls.h"

namespace ServiceCompare {

// A POSIX system has no Win32 service calls of its own.
std::unique_ptr<ServiceCalls> MakeSystemServiceCalls() {
    return nullptr;
}

} // namespace ServiceCompare
