#include "sysmod/capability_flags.h"

namespace Interface {
namespace SysMod {

namespace {
// Constant-initialised, so it is 0 before any code of the library runs.
std::uint8_t genericControllerFlag = 0;
} // namespace

std::uint8_t GetGenericControllerFlag() {
    return genericControllerFlag;
}

void SetGenericControllerFlag(bool on) {
    genericControllerFlag = on ? 1 : 0;
}

} // namespace SysMod
} // namespace Interface
