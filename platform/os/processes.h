// Process start on the simulated OS: nothing runs; each start is recorded and
// the process ends with a scripted exit code after a virtual duration.
// Also the page locks device-control callers take around their buffers, and
// plain named devices (a driver reached only by its device name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

struct STARTUPINFOW {
    DWORD cb;
    WCHAR* lpReserved;
    WCHAR* lpDesktop;
    WCHAR* lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD STILL_ACTIVE = 259;

// Starts the command line (its first word names the program). Both handles
// are waitable (WaitForSingleObject) and closed with CloseHandle.
BOOL CreateProcessW(const WCHAR* application, WCHAR* commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, const WCHAR* currentDirectory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* information);
// STILL_ACTIVE until the process's virtual duration has passed.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// Page locks: always granted on this platform (nothing is paged).
BOOL VirtualLock(void* address, std::size_t size);
BOOL VirtualUnlock(void* address, std::size_t size);

namespace Os {

struct ProcessScript {
    DWORD exitCode = 0;
    uint64_t durationMilliseconds = 0;
    bool failsToStart = false; // CreateProcessW fails with ERROR_FILE_NOT_FOUND
};

struct StartedProcess {
    std::u16string commandLine;
    std::u16string currentDirectory;
    DWORD creationFlags = 0;
    BOOL inheritHandles = 0;
};

// How a program (first word of the command line, any case, quotes removed)
// behaves; others exit 0 at once.
void ScriptProcess(const std::u16string& program, const ProcessScript& script);
std::vector<StartedProcess> StartedProcesses();

// Device names that CreateFileA opens as plain devices ("\\\\.\\Name", any
// case). Their control requests answer ERROR_INVALID_FUNCTION.
void AddPlainDevice(const std::string& path);
bool IsPlainDevice(const std::string& path);

void ResetProcesses();

} // namespace Os
} // namespace Platform
