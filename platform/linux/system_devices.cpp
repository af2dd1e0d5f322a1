#include "platform/devices/system_devices.h"

#include "platform/linux/back_end.h"
#include "platform/process/machine_lock.h"

namespace Platform {

std::shared_ptr<DeviceBackEnd> MakeSystemBackEnd(std::string&) {
    return Linux::MakeLinuxBackEnd();
}

const char* SystemComputerLockPath() {
    return kComputerLockPath;
}

std::vector<std::string> SystemDeviceAccessProblems() {
    return Linux::EnclosureNodeAccessProblems();
}

} // namespace Platform
