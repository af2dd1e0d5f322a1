#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_back_end.h"
#include "platform/process/load_settings.h"

namespace Platform {

// The devices of the system this library was built for, reached through its
// kernel on real time: on Linux sysfs and the sg driver, on Windows its
// storage stack (platform/win32/back_end.h). Null, with `why` set, for the
// other system's platform, which the build has no back end of.
std::shared_ptr<DeviceBackEnd> MakeSystemBackEnd(DevicePlatform chosen, std::string& why);

// Why a platform is not on this build ("the windows platform is not on
// Linux (sim or linux)"); empty for the simulated machine and this
// system's own.
std::string PlatformNotHereText(DevicePlatform chosen);

// The file a run on the system's devices locks for the whole computer: one
// run at a time touches them, whatever sandbox it names.
const char* SystemComputerLockPath();

// For a run's set-up check: each device of the system's a run would need and
// could not open for lack of rights, a line each naming it and saying why.
std::vector<std::string> SystemDeviceAccessProblems();

} // namespace Platform
