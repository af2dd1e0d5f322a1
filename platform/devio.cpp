#include "platform/devio.h"

#include <memory>
#include <string>

#include "platform/os/processes.h"
#include "platform/sim/machine.h"

namespace Platform {

namespace {

// An open device of the simulated machine. It keeps the machine alive, so a
// handle stays usable (and logs into its machine) after another is installed.
class DeviceHandle : public HandleObject {
public:
    DeviceHandle(std::shared_ptr<Sim::Machine> machine, std::shared_ptr<Sim::DeviceDriver> device,
                 const std::string& path, DWORD access)
        : machine(std::move(machine)), device(std::move(device)), path(path), access(access) {}

    std::shared_ptr<Sim::Machine> machine;
    std::shared_ptr<Sim::DeviceDriver> device;
    std::string path;
    DWORD access;
};

// A plain named device of the simulated OS (a driver outside the storage
// stack); it serves no control request.
class PlainDeviceHandle : public HandleObject {};

} // namespace

HANDLE CreateFileA(const char* path, DWORD access, DWORD /*shareMode*/, void* /*security*/,
                   DWORD disposition, DWORD /*flags*/, HANDLE /*templateFile*/) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER); // devices are opened, never created
        return INVALID_HANDLE_VALUE;
    }
    if (Os::IsPlainDevice(path)) {
        return MakeHandle(new PlainDeviceHandle);
    }
    std::shared_ptr<Sim::Machine> machine = Sim::InstalledMachine();
    if (!machine) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<Sim::DeviceDriver> device;
    DWORD error = machine->Open(path, access, device);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return MakeHandle(new DeviceHandle(machine, device, path, access));
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inSize,
                     void* outBuffer, DWORD outSize, DWORD* bytesReturned, void* overlapped) {
    DeviceHandle* handle = dynamic_cast<DeviceHandle*>(LookupHandle(device));
    if (handle == nullptr && dynamic_cast<PlainDeviceHandle*>(LookupHandle(device)) != nullptr) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (overlapped != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return handle->machine->Control(*handle->device, handle->path, handle->access, ioControlCode,
                                    inBuffer, inSize, outBuffer, outSize, bytesReturned);
}

} // namespace Platform
