// SetupAPI of the simulated OS: INF files (our own reader, the syntax is in
// docs/component_framework.md), their registry and service directives, setup
// classes, device information sets over the present devices, the class
// installer for a root-enumerated device and the class-driver list.
//
// Present devices: the machine's adapters (the Configuration Manager's
// storage-port nodes) in the SCSI-adapter class, plus the devices tests add
// to any class. Installed devices live under
// "SYSTEM\\CurrentControlSet\\Enum\\<instance id>" in the simulated registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/os/registry/registry.h"
#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

typedef void* HINF;
typedef void* HDEVINFO;
typedef void* HWND;
typedef unsigned int UINT;
typedef int32_t INT;

constexpr DWORD INF_STYLE_WIN4 = 0x02;

constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_DUPLICATE_SERVICE_NAME = 1078;
constexpr DWORD ERROR_NOT_FOUND = 1168;
// SetupAPI's own errors.
constexpr DWORD ERROR_LINE_NOT_FOUND = 0xE0000102;
constexpr DWORD ERROR_SECTION_NOT_FOUND = 0xE0000101;
constexpr DWORD ERROR_WRONG_INF_STYLE = 0xE0000100;
constexpr DWORD ERROR_INVALID_CLASS = 0xE0000209;
constexpr DWORD ERROR_DEVINST_ALREADY_EXISTS = 0xE0000207;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr DWORD ERROR_NO_DRIVER_SELECTED = 0xE0000203;
constexpr DWORD ERROR_DUPLICATE_FOUND = 0xE0000202;

struct INFCONTEXT {
    void* Inf;
    void* CurrentInf;
    UINT Section;
    UINT Line;
};

// Reading an INF.
HINF SetupOpenInfFileW(const WCHAR* fileName, const WCHAR* infClass, DWORD style, UINT* errorLine);
void SetupCloseInfFile(HINF inf);
// A null key finds the section's first line.
BOOL SetupFindFirstLineW(HINF inf, const WCHAR* section, const WCHAR* key, INFCONTEXT* context);
BOOL SetupFindNextLine(const INFCONTEXT* in, INFCONTEXT* out);
BOOL SetupFindNextMatchLineW(const INFCONTEXT* in, const WCHAR* key, INFCONTEXT* out);
// Field 0 is the line's key (empty for a line without one). `required`
// receives the size with the terminator; a buffer too small gives
// ERROR_INSUFFICIENT_BUFFER.
BOOL SetupGetStringFieldW(const INFCONTEXT* context, DWORD index, WCHAR* buffer, DWORD size,
                          DWORD* required);
// A field that is a whole decimal or "0x" hexadecimal number.
BOOL SetupGetIntField(const INFCONTEXT* context, DWORD index, INT* value);
DWORD SetupGetFieldCount(const INFCONTEXT* context);
// Lines of a section; -1 when there is no such section.
int32_t SetupGetLineCountW(HINF inf, const WCHAR* section);

// Section names of a file read as a profile file: each name with its
// terminator and one more; cut to fit, then size - 2 is answered.
DWORD GetPrivateProfileSectionNamesW(WCHAR* buffer, DWORD size, const WCHAR* fileName);

// Flags of SetupInstallFromInfSectionW.
constexpr UINT SPINST_LOGCONFIG = 0x01;
constexpr UINT SPINST_INIFILES = 0x02;
constexpr UINT SPINST_REGISTRY = 0x04;
constexpr UINT SPINST_INI2REG = 0x08;
constexpr UINT SPINST_FILES = 0x10;
constexpr UINT SPINST_PROFILEITEMS = 0x100;

// The registry directives (AddReg, DelReg) of the section when
// SPINST_REGISTRY is given; HKR lines go below `relativeKeyRoot`. The other
// directives are accepted and change nothing here.
BOOL SetupInstallFromInfSectionW(HWND owner, HINF inf, const WCHAR* section, UINT flags,
                                 HKEY relativeKeyRoot, const WCHAR* sourceRootPath,
                                 UINT copyFlags, void* messageHandler, void* context,
                                 HDEVINFO deviceInfoSet, void* deviceInfoData);
// AddService and DelService lines into the simulated service manager.
BOOL SetupInstallServicesFromInfSectionW(HINF inf, const WCHAR* section, DWORD flags);

// File-queue notifications and answers.
constexpr UINT SPFILENOTIFY_DELETEERROR = 0x07;
constexpr UINT SPFILENOTIFY_COPYERROR = 0x0D;
constexpr UINT SPFILENOTIFY_NEEDMEDIA = 0x0E;
constexpr UINT SPFILENOTIFY_FILEOPDELAYED = 0x14;
constexpr UINT FILEOP_DOIT = 1;
constexpr UINT FILEOP_SKIP = 2;

struct FILEPATHS_W {
    const WCHAR* Target;
    const WCHAR* Source;
    UINT Win32Error;
    DWORD Flags;
};

// Setup classes.
BOOL SetupDiClassGuidsFromNameW(const WCHAR* className, GUID* list, DWORD size, DWORD* required);

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    uintptr_t Reserved;
};
static_assert(sizeof(SP_DEVINFO_DATA) == 32, "SP_DEVINFO_DATA size");

typedef UINT (*PSP_FILE_CALLBACK_W)(void* context, UINT notification, uintptr_t param1,
                                    uintptr_t param2);

struct SP_DEVINSTALL_PARAMS_W {
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    PSP_FILE_CALLBACK_W InstallMsgHandler;
    void* InstallMsgHandlerContext;
    void* FileQueue;
    uintptr_t ClassInstallReserved;
    DWORD Reserved;
    WCHAR DriverPath[260];
};

struct SP_DRVINFO_DATA_W {
    DWORD cbSize;
    DWORD DriverType;
    uintptr_t Reserved;
    WCHAR Description[256];
    WCHAR MfgName[256];
    WCHAR ProviderName[256];
};

constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_ALLCLASSES = 0x04;
constexpr DWORD DICD_GENERATE_ID = 0x01;
constexpr DWORD DICD_INHERIT_CLASSDRVS = 0x02;
constexpr DWORD SPRDI_FIND_DUPS = 0x01;
constexpr DWORD SPDIT_CLASSDRIVER = 0x01;
constexpr DWORD DI_NEEDRESTART = 0x80;
constexpr DWORD DI_NEEDREBOOT = 0x100;
constexpr DWORD DI_NOFILECOPY = 0x01000000;
constexpr DWORD DI_DONOTCALLCONFIGMG = 0x00020000;
constexpr DWORD DI_ENUMSINGLEINF = 0x00010000;
constexpr UINT DIF_INSTALLDEVICE = 0x02;
constexpr DWORD SPDRP_HARDWAREID = 0x01;

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND parent);
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, HWND parent,
                              DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
// SPDRP_HARDWAREID: the id list (texts each with its terminator and one more).
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* type, BYTE* buffer, DWORD size, DWORD* required);
// With DICD_GENERATE_ID the name becomes "ROOT\\<NAME>\\<4 digits>" (the first
// free number); otherwise it is the instance id itself.
BOOL SetupDiCreateDeviceInfoW(HDEVINFO set, const WCHAR* name, const GUID* classGuid,
                              const WCHAR* description, HWND parent, DWORD flags,
                              SP_DEVINFO_DATA* data);
BOOL SetupDiRegisterDeviceInfo(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD flags,
                               void* compare, void* compareContext, SP_DEVINFO_DATA* duplicate);
BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                    SP_DEVINSTALL_PARAMS_W* params);
BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                    const SP_DEVINSTALL_PARAMS_W* params);
// Class drivers of the INF in the install parameters' driver path.
BOOL SetupDiBuildDriverInfoList(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD driverType);
BOOL SetupDiEnumDriverInfoW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD driverType, DWORD index,
                            SP_DRVINFO_DATA_W* driver);
BOOL SetupDiSetSelectedDriverW(HDEVINFO set, SP_DEVINFO_DATA* data, SP_DRVINFO_DATA_W* driver);
// DIF_INSTALLDEVICE: the registered device with a selected driver is
// installed (its Enum key gets "ClassGUID" and "Driver").
BOOL SetupDiCallClassInstaller(UINT function, HDEVINFO set, SP_DEVINFO_DATA* data);
// An installed (registry) or present device by instance id, case ignored.
BOOL SetupDiOpenDeviceInfoW(HDEVINFO set, const WCHAR* instanceId, HWND parent, DWORD flags,
                            SP_DEVINFO_DATA* data);
BOOL SetupDiRemoveDevice(HDEVINFO set, SP_DEVINFO_DATA* data);

namespace Os {

// A present device of a setup class with its hardware ids (first id first).
void AddPresentDevice(const GUID& classGuid, const std::u16string& instanceId,
                      const std::vector<std::u16string>& hardwareIds);
// A setup class name beyond the built-in ones (names compare without case).
void AddSetupClass(const std::u16string& name, const GUID& guid);

struct ClassInstallerScript {
    bool fails = false;
    DWORD error = 0;       // last error when it fails
    DWORD addFlags = 0;    // DI_NEEDREBOOT / DI_NEEDRESTART after an install
    int classDrivers = 1;  // drivers the class-driver list holds
    DWORD listEndError = ERROR_NO_MORE_ITEMS; // error past the last driver
};
void ScriptClassInstaller(const ClassInstallerScript& script);

struct ClassInstallerCall {
    UINT function;
    std::u16string instanceId;
    std::u16string driverPath;
    DWORD flags;
    int selectedDriver; // index in the class-driver list, -1 for none
};
std::vector<ClassInstallerCall> ClassInstallerCalls();

// Instance ids removed through SetupDiRemoveDevice.
std::vector<std::u16string> RemovedDevices();

void ResetSetup();

} // namespace Os
} // namespace Platform
