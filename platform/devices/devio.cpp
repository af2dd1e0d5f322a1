#include "platform/devices/devio.h"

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
                 std::string path, DWORD access)
        : machine(std::move(machine)), device(std::move(device)), path(std::move(path)),
          access(access) {}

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
    // One text of the path serves the checks below and the handle.
    std::string text(path);
    if (Os::IsPlainDevice(text)) {
        return MakeHandle(new PlainDeviceHandle);
    }
    std::shared_ptr<Sim::Machine> machine = Sim::InstalledMachine();
    if (!machine) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<Sim::DeviceDriver> device;
    DWORD error = machine->Open(text, access, device);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return MakeHandle(
        new DeviceHandle(std::move(machine), std::move(device), std::move(text), access));
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inSize,
                     void* outBuffer, DWORD outSize, DWORD* bytesReturned, void* overlapped) {
    HandleObject* object = LookupHandle(device);
    DeviceHandle* handle = dynamic_cast<DeviceHandle*>(object);
    if (handle == nullptr && dynamic_cast<PlainDeviceHandle*>(object) != nullptr) {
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
