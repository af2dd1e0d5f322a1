#include "tests/platform/os/registry_calls.h"

namespace RegistryCompare {

// A POSIX system has no registry of its own.
std::unique_ptr<RegistryCalls> MakeSystemRegistryCalls() {
    return nullptr;
}

} // namespace RegistryCompare
