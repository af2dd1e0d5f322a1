/*
 * Wraps operating-system calls for the component: locating its own module, querying disks and
 * files, launching programs, testing the system's edition and talking to a device. The free
 * functions share one piece of state, the recorded module handle, which GetModuleDirectory reads
 * and replaces with its own address when unset. IsHealthDriverPresent joins two parts, asking
 * IsTerminalServicesInstalled which device name applies and then opening it through CDeviceHandle.
 * A CDeviceHandle owns a single handle and has to be opened before control codes are sent through
 * it.
 */
#include "component/framework/os_utilities.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "component/framework/cstr.h"
#include "platform/devices/devio.h"
#include "platform/os/files/files.h"
#include "platform/os/processes.h"
#include "platform/os/registry/registry.h"
#include "platform/os/system_info.h"
#include "platform/process/process.h"
#include "platform/threads/thread.h"

namespace Framework {

namespace {
// Read and written without a lock, so it needs to be set before other threads ask for the module
// directory.
const void* moduleHandle = nullptr;
} // namespace

void SetModuleHandle(const void* handle) {
    moduleHandle = handle;
}

const void* GetModuleHandleValue() {
    return moduleHandle;
}

// "C:\drv\a.dll" gives "C:\drv", without the separator, and a name with no separator gives an
// empty folder. The result is 1 even when the buffer is null or the folder had to be cut.
int GetModuleDirectory(char16_t* buffer, std::size_t size) {
    // The library's image: the recorded handle, else this very function.
    const void* inside = moduleHandle != nullptr ? moduleHandle
                                                 : reinterpret_cast<const void*>(&GetModuleDirectory);
    std::u16string name = Platform::WidenText(Platform::GetModuleFileNameOf(inside)).substr(0, 260);
    std::size_t cut = name.find_last_of(u"\\/");
    std::u16string folder = cut == std::u16string::npos ? std::u16string() : name.substr(0, cut);
    // The size test also keeps size - 1 from wrapping around at 0. With size 8, a folder of 10
    // units is cut to 7 plus the terminator.
    if (buffer != nullptr && size > 0) {
        std::size_t count = std::min(folder.size(), size - 1);
        std::copy(folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        buffer[count] = 0;
    }
    return 1;
}

uint64_t GetFreeDiskSpace(const char16_t* directory) {
    std::u16string folder;
    if (directory != nullptr) {
        // GetDiskFreeSpaceExW requires the trailing backslash when the folder is a UNC name.
        folder = std::u16string(directory) + u"\\";
    } else {
        char16_t system[260] = {0};
        Platform::UINT length = Platform::GetSystemDirectoryW(system, 260);
        // For a buffer that is too small the call returns the size it needs, so 260 or more means
        // no usable path was written.
        if (length == 0 || length >= 260) {
            return 0;
        }
        // The first three units of a path such as "C:\Windows\system32" are the drive's root,
        // "C:\".
        folder = std::u16string(system).substr(0, 3);
    }
    Platform::ULARGE_INTEGER available;
    available.QuadPart = 0;
    if (!Platform::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        // The caller cannot tell this 0 from a disk that is really full.
        return 0; // a failed query counts as no free space
    }
    return available.QuadPart;
}

int FileExists(const char16_t* path) {
    if (path == nullptr) {
        return 0;
    }
    // The invalid value covers a missing path as well as one whose attributes cannot be read, so a
    // result of 0 does not prove that the file is absent.
    Platform::DWORD attributes = Platform::GetFileAttributesW(path);
    return attributes != Platform::INVALID_FILE_ATTRIBUTES &&
                   (attributes & Platform::FILE_ATTRIBUTE_DIRECTORY) == 0
               ? 1
               : 0;
}

int RunProcessAndWait(const char16_t* commandLine, const char16_t* workingDirectory,
                      int32_t* exitCode, uint32_t timeout) {
    if (commandLine == nullptr || workingDirectory == nullptr || exitCode == nullptr) {
        return 0;
    }
    char16_t saved[260] = {0};
    Platform::DWORD savedLength = Platform::GetCurrentDirectoryW(260, saved);
    // Length 0 is a failure and 260 or more means the path did not fit. In both cases there is
    // nothing to go back to, and the new directory stays in force.
    bool restore = savedLength > 0 && savedLength < 260;
    // The current directory belongs to the whole process, so other threads see this change until
    // it is restored below.
    Platform::SetCurrentDirectoryW(workingDirectory);

    Platform::STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    Platform::PROCESS_INFORMATION information;
    std::memset(&information, 0, sizeof(information));
    // CreateProcessW may write into the command line, so it gets a modifiable copy. The + 1 takes
    // the terminator along.
    std::vector<char16_t> line(commandLine, commandLine + std::u16string(commandLine).size() + 1);
    // An empty directory is passed on as null, which lets the new program inherit the current one.
    bool hasDirectory = workingDirectory[0] != 0;
    int result = 0;
    if (Platform::CreateProcessW(nullptr, line.data(), nullptr, nullptr, 0,
                                 Platform::CREATE_NEW_CONSOLE | Platform::NORMAL_PRIORITY_CLASS,
                                 nullptr, hasDirectory ? workingDirectory : nullptr, &startup,
                                 &information)) {
        Platform::DWORD code = 0;
        // A timeout of 0 skips the wait and reports -1 at once. The same -1 stands for an expired
        // wait or a failed exit code query, and a program can also return it itself.
        if (timeout != 0 &&
            Platform::WaitForSingleObject(information.hProcess, timeout) == Platform::WAIT_OBJECT_0 &&
            Platform::GetExitCodeProcess(information.hProcess, &code)) {
            *exitCode = static_cast<int32_t>(code);
        } else {
            *exitCode = -1;
        }
        // Closing the handles does not end the program; after an expired wait it keeps running.
        Platform::CloseHandle(information.hProcess);
        Platform::CloseHandle(information.hThread);
        result = 1;
    }
    if (restore) {
        Platform::SetCurrentDirectoryW(saved);
    }
    return result;
}

int IsTerminalServicesInstalled() {
    Platform::OSVERSIONINFOW version;
    std::memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    // The two version functions looked up below exist from Windows 2000, version 5.0, onwards, so
    // older systems are answered here.
    if (!Platform::GetVersionExW(&version) ||
        version.dwPlatformId != Platform::VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5) {
        return 0;
    }
    Platform::HMODULE ntdll = Platform::LoadLibraryA("ntdll.dll");
    Platform::HMODULE kernel = Platform::LoadLibraryA("KERNEL32.DLL");
    // With the lookup done at run time, a missing export gives the answer 0 instead of keeping the
    // library from loading.
    Platform::FARPROC setMask = ntdll ? Platform::GetProcAddress(ntdll, "VerSetConditionMask") : nullptr;
    Platform::FARPROC verify = kernel ? Platform::GetProcAddress(kernel, "VerifyVersionInfoA") : nullptr;
    int result = 0;
    if (setMask != nullptr && verify != nullptr) {
        auto* setMaskCall = reinterpret_cast<Platform::WINAPI_VerSetConditionMask*>(setMask);
        auto* verifyCall = reinterpret_cast<Platform::WINAPI_VerifyVersionInfoA*>(verify);
        Platform::OSVERSIONINFOEXA wanted;
        std::memset(&wanted, 0, sizeof(wanted));
        wanted.dwOSVersionInfoSize = sizeof(wanted);
        wanted.wSuiteMask = Platform::VER_SUITE_TERMINAL;
        // VER_AND asks that the suite bits set in wanted all be present on the system; here that
        // is the terminal bit alone.
        Platform::ULONGLONG mask = setMaskCall(0, Platform::VER_SUITENAME, Platform::VER_AND);
        result = verifyCall(&wanted, Platform::VER_SUITENAME, mask) ? 1 : 0;
    }
    // The function pointers are valid only while their libraries are loaded, so the release has to
    // come after the calls.
    if (ntdll) Platform::FreeLibrary(ntdll);
    if (kernel) Platform::FreeLibrary(kernel);
    return result;
}

int IsProductSuiteInstalled(const char* suiteName) {
    if (suiteName == nullptr) {
        return 0;
    }
    Platform::HKEY key = nullptr;
    if (Platform::RegOpenKeyExA(Platform::HKEY_LOCAL_MACHINE,
                                "System\\CurrentControlSet\\Control\\ProductOptions", 0,
                                Platform::KEY_QUERY_VALUE, &key) != 0) {
        return 0;
    }
    int result = 0;
    Platform::DWORD type = 0;
    Platform::DWORD size = 0;
    // A null data pointer makes this first query return just the size in bytes; the second one
    // fetches the value.
    if (Platform::RegQueryValueExA(key, "ProductSuite", nullptr, &type, nullptr, &size) == 0 &&
        size > 0) {
        // The two spare zeros end the last string and the list even if the stored value lacks its
        // own terminators, so reading a string cannot run past the vector.
        std::vector<char> data(static_cast<std::size_t>(size) + 2, 0); // zeroed, terminated
        if (Platform::RegQueryValueExA(key, "ProductSuite", nullptr, &type,
                                       reinterpret_cast<Platform::BYTE*>(data.data()), &size) == 0) {
            // Strings within the bytes actually returned.
            std::size_t at = 0;
            // The strings lie back to back, each with its terminator, and an empty one closes the
            // list. With "Blade" followed by "Terminal Server", the offset goes 0, 6, 22 and stops
            // there. The comparison is case-sensitive.
            while (at < size && data[at] != 0) {
                std::string one(&data[at]);
                if (one == suiteName) {
                    result = 1;
                    break;
                }
                at += one.size() + 1;
            }
        }
    }
    Platform::RegCloseKey(key);
    return result;
}

// Being able to open the device is the test, so a refusal for another reason, such as denied
// access, also gives 0. With terminal services the "Global" prefix reaches the system-wide device
// name instead of one local to the session.
int IsHealthDriverPresent() {
    CDeviceHandle device;
    const char* name = IsTerminalServicesInstalled() ? "\\\\.\\Global\\Vlmhlth" : "\\\\.\\Vlmhlth";
    int present = device.Open(name);
    device.Close();
    return present;
}

CDeviceHandle::~CDeviceHandle() {
    Close();
}

// A handle still held is closed first, so one object never holds two. After a failed open the
// member contains INVALID_HANDLE_VALUE, which IsValid and Close treat like null.
int CDeviceHandle::Open(const char* deviceName) {
    Close();
    if (deviceName == nullptr) {
        return 0;
    }
    // No overlapped flag is given, so the handle is synchronous, which lets IoControlEx pass a
    // null OVERLAPPED pointer.
    handle_ = Platform::CreateFileA(deviceName, Platform::GENERIC_READ | Platform::GENERIC_WRITE,
                                    Platform::FILE_SHARE_READ | Platform::FILE_SHARE_WRITE, nullptr,
                                    Platform::OPEN_EXISTING, 0, nullptr);
    return IsValid();
}

void CDeviceHandle::Close() {
    if (handle_ != nullptr && handle_ != Platform::INVALID_HANDLE_VALUE) {
        Platform::CloseHandle(handle_);
    }
    // Resetting to null lets Close be called repeatedly, as happens when the destructor follows an
    // explicit call.
    handle_ = nullptr;
}

int CDeviceHandle::IsValid() const {
    return handle_ != Platform::INVALID_HANDLE_VALUE && handle_ != nullptr ? 1 : 0;
}

int CDeviceHandle::IoControl(Platform::DWORD code, void* output, Platform::DWORD outputSize,
                             void* input, Platform::DWORD inputSize) {
    // DeviceIoControl needs somewhere to store the byte count when no OVERLAPPED is given, so
    // callers who don't want it are served by this local.
    Platform::DWORD returned = 0;
    return IoControlEx(code, output, outputSize, input, inputSize, &returned);
}

int CDeviceHandle::IoControlEx(Platform::DWORD code, void* output, Platform::DWORD outputSize,
                               void* input, Platform::DWORD inputSize,
                               Platform::DWORD* bytesReturned) {
    // Locking is an attempt only: the request is sent even if it fails, and the flags make sure
    // that just the buffers locked here are unlocked.
    bool lockedOutput = output != nullptr && Platform::VirtualLock(output, outputSize);
    // One buffer may serve both directions. It is then locked once, over outputSize bytes, because
    // page locks are not counted and a single unlock releases them.
    bool lockedInput = input != nullptr && input != output && Platform::VirtualLock(input, inputSize);
    Platform::BOOL done = Platform::DeviceIoControl(handle_, code, input, inputSize, output,
                                                    outputSize, bytesReturned, nullptr);
    // Fetched before the unlock calls, which could overwrite it, and put back only when the
    // request failed.
    Platform::DWORD error = Platform::GetLastError();
    if (lockedOutput) Platform::VirtualUnlock(output, outputSize);
    if (lockedInput) Platform::VirtualUnlock(input, inputSize);
    if (!done) {
        Platform::SetLastError(error);
    }
    return done ? 1 : 0;
}

} // namespace Framework
