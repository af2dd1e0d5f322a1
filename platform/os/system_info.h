// Facts about the simulated OS: version, processor, edition, system
// directory, environment, language, loadable system modules, date and time
// formats. Tests change them through Platform::Os; the defaults describe a
// 64-bit server at version 6.1 service pack 1.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/files/files.h"
#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

typedef unsigned int UINT;
typedef uint64_t ULONGLONG;

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;
constexpr WORD VER_SUITE_ENTERPRISE = 0x0002;
constexpr WORD VER_SUITE_TERMINAL = 0x0010;
constexpr WORD VER_SUITE_DATACENTER = 0x0080;
constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr int SM_SERVERR2 = 89;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW size");
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFOEXW size");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "OSVERSIONINFOEXA size");

// Fills the version; dwOSVersionInfoSize must be that of one of the records.
BOOL GetVersionExW(OSVERSIONINFOW* information);

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    uintptr_t dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
// The process's view (x86 for a 32-bit process on a 64-bit system, as set).
void GetSystemInfo(SYSTEM_INFO* information);
// The machine's own processor architecture.
void GetNativeSystemInfo(SYSTEM_INFO* information);
BOOL GetProductInfo(DWORD major, DWORD minor, DWORD servicePackMajor, DWORD servicePackMinor,
                    DWORD* productType);
int GetSystemMetrics(int index);

// Length written without the terminator, or the size needed (with it) when
// the buffer is too small.
UINT GetSystemDirectoryW(WCHAR* buffer, UINT size);
UINT GetSystemDirectoryA(char* buffer, UINT size);

// Length without the terminator; the size needed (with it) when too small;
// 0 (ERROR_ENVVAR_NOT_FOUND) for an unknown name. Names ignore case.
DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size);
// Replaces each "%NAME%" of a known variable; units written with the
// terminator, or the size needed when the buffer is too small.
DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* destination, DWORD size);
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

// System modules by file name ("kernel32.dll", any folder, any case).
struct HINSTANCE__;
typedef HINSTANCE__* HMODULE;
typedef void (*FARPROC)();
HMODULE LoadLibraryW(const WCHAR* name);
HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// Exports of the modules, as GetProcAddress answers them.
typedef void(WINAPI_GetNativeSystemInfo)(SYSTEM_INFO*);
typedef BOOL(WINAPI_GetProductInfo)(DWORD, DWORD, DWORD, DWORD, DWORD*);
typedef ULONGLONG(WINAPI_VerSetConditionMask)(ULONGLONG, DWORD, BYTE);
typedef BOOL(WINAPI_VerifyVersionInfoA)(OSVERSIONINFOEXA*, DWORD, ULONGLONG);

constexpr DWORD VER_MINORVERSION = 0x01;
constexpr DWORD VER_MAJORVERSION = 0x02;
constexpr DWORD VER_BUILDNUMBER = 0x04;
constexpr DWORD VER_PLATFORMID = 0x08;
constexpr DWORD VER_SERVICEPACKMINOR = 0x10;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x20;
constexpr DWORD VER_SUITENAME = 0x40;
constexpr DWORD VER_PRODUCT_TYPE = 0x80;
constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;
constexpr BYTE VER_AND = 6;
constexpr BYTE VER_OR = 7;
constexpr DWORD ERROR_OLD_WIN_VERSION = 1150;

ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition);
// 1 when the system meets every condition of typeMask; else 0 with
// ERROR_OLD_WIN_VERSION.
BOOL VerifyVersionInfoA(OSVERSIONINFOEXA* information, DWORD typeMask, ULONGLONG conditions);

// Locale texts.
typedef DWORD LCID;
typedef DWORD LCTYPE;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;
constexpr DWORD TIME_NOSECONDS = 0x02;
constexpr DWORD DATE_SHORTDATE = 0x01;
// Units written with the terminator; 0 (ERROR_INSUFFICIENT_BUFFER) when it
// does not fit; with size 0 the size needed.
int GetLocaleInfoW(LCID locale, LCTYPE type, WCHAR* buffer, int size);
// Fixed formats of the simulated locale: short date "M/d/yyyy"; time "h:mm tt"
// without seconds, "h:mm:ss tt" with.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, const WCHAR* format,
                   WCHAR* buffer, int size);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, const WCHAR* format,
                   WCHAR* buffer, int size);

namespace Os {

struct SystemFacts {
    DWORD majorVersion = 6;
    DWORD minorVersion = 1;
    DWORD buildNumber = 7601;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    std::u16string servicePackText = u"Service Pack 1";
    WORD servicePackMajor = 1;
    WORD servicePackMinor = 0;
    WORD suiteMask = VER_SUITE_ENTERPRISE | VER_SUITE_TERMINAL;
    BYTE productType = VER_NT_SERVER;
    WORD nativeArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    WORD processArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    DWORD productInfoType = 10; // enterprise server
    int serverR2 = 0;           // SM_SERVERR2
    std::u16string systemDirectory = u"C:\\Windows\\system32";
    std::vector<std::pair<std::string, std::u16string>> environment = {
        {"SystemRoot", u"C:\\Windows"},
        {"windir", u"C:\\Windows"},
        {"SystemDrive", u"C:"},
        {"ALLUSERSPROFILE", u"C:\\ProgramData"},
        {"ProgramFiles", u"C:\\Program Files"},
    };
    std::u16string languageName = u"English"; // LOCALE_SENGLANGUAGE
    int timeZoneBiasMinutes = 0;              // UTC = local + bias
};

SystemFacts GetSystemFacts();
void SetSystemFacts(const SystemFacts& facts);
// Sets (or adds) one environment variable.
void SetEnvironmentValue(const std::string& name, const std::u16string& value);

// Makes a module unloadable, or takes one export away from it.
void RemoveModule(const std::string& module);
void RemoveModuleExport(const std::string& module, const std::string& exportName);

// Defaults back, every module with every export.
void ResetSystemFacts();

} // namespace Os
} // namespace Platform
