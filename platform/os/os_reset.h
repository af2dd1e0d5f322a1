// Puts the whole simulated OS back to its defaults (registry, services,
// version resources, files, facts, processes, WMI rows). Tests call it in
// their set-up; the main job runs on the defaults.
#pragma once

namespace Platform {
namespace Os {

void ResetOs();

} // namespace Os
} // namespace Platform
