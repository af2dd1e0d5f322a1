/*
 * Gives the shared device layer its Linux answers by handing each question on to the Linux back
 * end or the machine lock.
 */
#include "platform/devices/system_devices.h"

#include "platform/linux/back_end.h"
#include "platform/process/machine_lock.h"

namespace Platform {

std::string PlatformNotHereText(DevicePlatform chosen) {
    return chosen == DevicePlatform::Windows ? "the windows platform is not on Linux (sim or linux)" : "";
}

std::shared_ptr<DeviceBackEnd> MakeSystemBackEnd(DevicePlatform chosen, std::string& why) {
    // The null pointer is the sign of failure, not the text: `why` comes out empty for a refused
    // choice other than Windows.
    if (chosen != DevicePlatform::Linux) {
        why = PlatformNotHereText(chosen);
        return nullptr;
    }
    return Linux::MakeLinuxBackEnd();
}

const char* SystemComputerLockPath() {
    return kComputerLockPath;
}

std::vector<std::string> SystemDeviceAccessProblems() {
    return Linux::EnclosureNodeAccessProblems();
}

} // namespace Platform
