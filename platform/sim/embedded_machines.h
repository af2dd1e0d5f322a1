// Machine descriptions carried inside the library, written at build time from
// platform/sim/machines/ (platform/embed_file.cmake).
#pragma once

#include <cstddef>

namespace Platform {
namespace Sim {

// platform/sim/machines/default.xml: the bytes, then a closing zero.
extern const char kEmbeddedDefaultMachine[];
extern const std::size_t kEmbeddedDefaultMachineSize;

} // namespace Sim
} // namespace Platform
