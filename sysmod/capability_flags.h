// Process-wide capability-mask flags that the OS layer reads. The write
// operation that sets the capability mask switches them; everything in this
// layer only reads them.
#pragma once

#include <cstdint>

namespace Interface {
namespace SysMod {

// GENERIC_CONTROLLER: while on, a controller that no identification source
// knows is named ATTR_VALUE_CONTROLLER_NAME_GENERIC instead of the empty name.
// A byte, 0 (off) when the library is loaded.
std::uint8_t GetGenericControllerFlag();
void SetGenericControllerFlag(bool on);
inline bool IsGenericControllerFlagOn() {
    return GetGenericControllerFlag() != 0;
}

} // namespace SysMod
} // namespace Interface
