#include "platform/devices/devio.h"

#include <memory>
#include <string>

#include "platform/os/processes.h"
#include "platform/devices/device_back_end.h"

namespace Platform {

namespace {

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
    DWORD error = ERROR_SUCCESS;
    DeviceHandleObject* device = InstalledBackEnd()->Open(text, access, error);
    if (device == nullptr) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return MakeHandle(device);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inSize,
                     void* outBuffer, DWORD outSize, DWORD* bytesReturned, void* overlapped) {
    HandleObject* object = LookupHandle(device);
    DeviceHandleObject* handle = dynamic_cast<DeviceHandleObject*>(object);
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
    DWORD error = handle->Control(ioControlCode, inBuffer, inSize, outBuffer, outSize, bytesReturned);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return 1;
}

} // namespace Platform
