// Internal to platform/os: the key under which the simulated OS keeps facts
// about one file (version resources, scripted attributes).
#pragma once

#include <string>

namespace Platform {
namespace Os {

// One text per file whatever the spelling: letter case folded, "/" and "\\"
// alike, a run of separators counted as one.
std::string FileKey(const std::string& path);

} // namespace Os
} // namespace Platform
