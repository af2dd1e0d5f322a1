// The simulated machine as the device back end (platform/devices/
// device_back_end.h): devices, device tree and volumes are those of the
// installed machine (platform/sim/machine.h, InstallMachine); without one,
// every open fails with ERROR_FILE_NOT_FOUND and the tree and the volume
// list are empty.
#pragma once

#include <memory>

#include "platform/devices/device_back_end.h"

namespace Platform {
namespace Sim {

std::shared_ptr<DeviceBackEnd> MakeSimBackEnd();

} // namespace Sim
} // namespace Platform
