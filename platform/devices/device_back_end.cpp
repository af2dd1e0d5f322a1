/*
 * Keeps the process's back end in one mutex-guarded slot, with a lazily built simulated one behind
 * it, and checks access rights for control codes.
 */
#include "platform/devices/device_back_end.h"

#include <mutex>

#include "platform/devices/devio.h"
#include "platform/process/process_objects.h"
#include "platform/sim/os_devices/sim_back_end.h"

namespace Platform {

namespace {

struct Installed {
    std::mutex lock;
    std::shared_ptr<DeviceBackEnd> backEnd; // null: the simulated machine
};

Installed& TheInstalled() {
    static Installed* installed = MakeProcessObject<Installed>();
    return *installed;
}

std::shared_ptr<DeviceBackEnd> SimulatedBackEnd() {
    static std::shared_ptr<DeviceBackEnd>* backEnd =
        MakeProcessObject<std::shared_ptr<DeviceBackEnd>>(Sim::MakeSimBackEnd());
    return *backEnd;
}

} // namespace

std::shared_ptr<DeviceBackEnd> InstalledBackEnd() {
    {
        std::lock_guard<std::mutex> guard(TheInstalled().lock);
        if (TheInstalled().backEnd) {
            return TheInstalled().backEnd;
        }
    }
    return SimulatedBackEnd();
}

void InstallBackEnd(std::shared_ptr<DeviceBackEnd> backEnd) {
    std::lock_guard<std::mutex> guard(TheInstalled().lock);
    // Dropping the last reference destroys the old back end under this lock, so its destructor
    // must not call InstalledBackEnd.
    TheInstalled().backEnd = std::move(backEnd);
}

bool AccessAllows(DWORD access, DWORD code) {
    // Bits 14 and 15 hold the access field of CTL_CODE: 0x0004D008 gives 3, read and write;
    // 0x0004100C gives 0, which any handle passes.
    DWORD required = (code >> 14) & 3;
    bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    return (!(required & FILE_READ_ACCESS) || read) && (!(required & FILE_WRITE_ACCESS) || write);
}

} // namespace Platform
