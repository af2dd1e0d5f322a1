// The driver-update function of the simulated OS ("newdev.dll", reached
// through LoadLibraryW / GetProcAddress) and the process error mode. Tests
// script the answer per hardware id and read the calls back; taking the
// module or its export away is Os::RemoveModule / RemoveModuleExport.
#pragma once

#include <string>
#include <vector>

#include "platform/os/setupapi.h"
#include "platform/types.h"

namespace Platform {

constexpr DWORD INSTALLFLAG_FORCE = 0x01;
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;

typedef BOOL(WINAPI_UpdateDriverForPlugAndPlayDevicesW)(HWND, const WCHAR*, const WCHAR*, DWORD,
                                                         BOOL*);
BOOL UpdateDriverForPlugAndPlayDevicesW(HWND owner, const WCHAR* hardwareId,
                                        const WCHAR* fullInfPath, DWORD installFlags,
                                        BOOL* rebootRequired);

// The previous mode.
UINT SetErrorMode(UINT mode);

namespace Os {

struct DriverUpdateScript {
    BOOL result = 1;
    DWORD error = 0; // last error when it fails
    BOOL reboot = 0;
};
// How the update answers for one hardware id (exact text); others succeed.
void ScriptDriverUpdate(const std::u16string& hardwareId, const DriverUpdateScript& script);

struct DriverUpdateCall {
    std::u16string hardwareId;
    std::u16string infPath;
    DWORD flags;
    UINT errorMode; // the process error mode during the call
};
std::vector<DriverUpdateCall> DriverUpdateCalls();
// Error modes in force while a module was being loaded, in order.
std::vector<UINT> ModuleLoadErrorModes();
void RecordModuleLoadErrorMode();
UINT CurrentErrorMode();

void ResetNewdev();

} // namespace Os
} // namespace Platform
