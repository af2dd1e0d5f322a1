// Internal to platform/os: the key under which the simulated OS keeps facts
// about one file (version resources, scripted attributes).
#pragma once

#include <string>

namespace Platform {
namespace Os {

// One text per file whatever the spelling: the host path the platform's
// path mapping gives, letter case folded.
std::string FileKey(const std::string& path);

} // namespace Os
} // namespace Platform
