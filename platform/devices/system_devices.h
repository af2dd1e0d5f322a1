#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_back_end.h"

namespace Platform {

// The devices of the system this library was built for, reached through its
// kernel on real time: on Linux sysfs and the sg driver. Null, with `why`
// set, where the build has no such back end.
std::shared_ptr<DeviceBackEnd> MakeSystemBackEnd(std::string& why);

// The file a run on the system's devices locks for the whole computer: one
// run at a time touches them, whatever sandbox it names.
const char* SystemComputerLockPath();

// For a run's set-up check: each device of the system's a run would need and
// could not open for lack of rights, a line each naming it and saying why.
std::vector<std::string> SystemDeviceAccessProblems();

} // namespace Platform
