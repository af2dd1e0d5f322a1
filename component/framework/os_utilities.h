// Small OS services of the component framework: the library's module handle
// and directory, free disk space, file existence, starting a program and
// waiting for it, system-edition tests and a handle to the health driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace Framework {

// The library's module handle: an address inside the library's image, stored
// once by the entry point. Null until set.
void SetModuleHandle(const void* handle);
const void* GetModuleHandleValue();

// The library's own file name (not the host program's) cut before its last
// "\\" or "/", copied with at most size - 1 units and a terminator; 1.
int GetModuleDirectory(char16_t* buffer, std::size_t size);

// Free bytes available to the caller in the folder (or the root of the system
// drive for null); 0 when the query fails.
uint64_t GetFreeDiskSpace(const char16_t* directory);

// 1 when the path's attributes can be read and it is not a directory.
int FileExists(const char16_t* path);

// Starts the command line in `workingDirectory` and waits up to `timeout` ms
// (0: does not wait) for its exit code; -1 when it did not end. 0 when an
// argument is null or the program does not start, else 1.
int RunProcessAndWait(const char16_t* commandLine, const char16_t* workingDirectory,
                      int32_t* exitCode, uint32_t timeout);

int IsTerminalServicesInstalled();
// 1 when "ProductSuite" lists exactly this suite name.
int IsProductSuiteInstalled(const char* suiteName);
int IsHealthDriverPresent();

// One OS device handle, closed at destruction.
class CDeviceHandle {
public:
    CDeviceHandle() = default;
    ~CDeviceHandle();
    CDeviceHandle(const CDeviceHandle&) = delete;
    CDeviceHandle& operator=(const CDeviceHandle&) = delete;

    // Opens an existing device for reading and writing, shared both ways.
    int Open(const char* deviceName);
    void Close();
    int IsValid() const;
    Platform::HANDLE GetHandle() const { return handle_; }
    // Sends a control code synchronously with the buffers' pages locked;
    // the OS's last error stays set on failure.
    int IoControl(Platform::DWORD code, void* output, Platform::DWORD outputSize, void* input,
                  Platform::DWORD inputSize);
    int IoControlEx(Platform::DWORD code, void* output, Platform::DWORD outputSize, void* input,
                    Platform::DWORD inputSize, Platform::DWORD* bytesReturned);

private:
    Platform::HANDLE handle_ = nullptr;
};

} // namespace Framework
