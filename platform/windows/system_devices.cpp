#include "platform/devices/system_devices.h"

#include "platform/win32/back_end.h"
#include "platform/win32/storage_calls.h"

#include <cstdlib>
#include <string>

namespace Platform {

// The Windows storage stack; the Linux kernel's devices are not here.
std::string PlatformNotHereText(DevicePlatform chosen) {
    return chosen == DevicePlatform::Linux ? "the linux platform is not on Windows (sim or windows)" : "";
}

std::shared_ptr<DeviceBackEnd> MakeSystemBackEnd(DevicePlatform chosen, std::string& why) {
    if (chosen != DevicePlatform::Windows) {
        why = PlatformNotHereText(chosen);
        return nullptr;
    }
    return Win32::MakeWindowsBackEnd(Win32::MakeSystemStorageCalls());
}

// One run at a time on the computer's devices, whatever sandbox it names:
// the lock lies in the folder for all users' program data.
const char* SystemComputerLockPath() {
    static const std::string path = [] {
        const char* data = std::getenv("ProgramData");
        return std::string(data != nullptr && data[0] != '\0' ? data : "C:\\ProgramData") + "\\vaskflash.lock";
    }();
    return path.c_str();
}

std::vector<std::string> SystemDeviceAccessProblems() {
    const std::shared_ptr<Win32::StorageCalls> calls = Win32::MakeSystemStorageCalls();
    return calls ? Win32::StorageAccessProblems(*calls) : std::vector<std::string>();
}

} // namespace Platform
