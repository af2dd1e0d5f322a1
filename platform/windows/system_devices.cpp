#include "platform/devices/system_devices.h"

namespace Platform {

// The Linux kernel's devices are not on Windows; the Win32 storage stack is
// not reached yet, so only the simulated machine runs here.
std::shared_ptr<DeviceBackEnd> MakeSystemBackEnd(std::string& why) {
    why = "the linux platform is not on Windows (only sim)";
    return nullptr;
}

const char* SystemComputerLockPath() {
    return nullptr;
}

std::vector<std::string> SystemDeviceAccessProblems() {
    return {};
}

} // namespace Platform
