// Files as the component framework sees them: attributes, size and
// last-write time, pattern listings, the current directory, free space.
// Every path goes through the platform's one Windows-path mapping.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD ERROR_NO_MORE_FILES = 18;

// The error of a path that names nothing: ERROR_FILE_NOT_FOUND when its
// folder exists, ERROR_PATH_NOT_FOUND when the folder does not either (as
// the system answers). `hostPath` is the mapped path.
DWORD MissingPathError(const std::string& hostPath);

DWORD GetFileAttributesA(const char* path);
DWORD GetFileAttributesW(const WCHAR* path);

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };
struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
// Attributes, times (UTC file times) and size of an existing file.
BOOL GetFileAttributesExW(const WCHAR* path, GET_FILEEX_INFO_LEVELS level, void* information);

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[260];
    WCHAR cAlternateFileName[14];
};

// Lists the entries of a folder whose names match the pattern's last part
// ("*" and "?" wildcards, letter case ignored), in the order of their
// case-folded names. "." and ".." are not listed.
HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer);
BOOL SetCurrentDirectoryW(const WCHAR* path);

// UTC file time <-> local file time (the simulated OS's time-zone offset).
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* system);

// Free space of the volume holding a folder. Fails when the folder does not
// exist or the test scripted a failure.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    uint64_t QuadPart;
};
BOOL GetDiskFreeSpaceExW(const WCHAR* directory, ULARGE_INTEGER* freeToCaller,
                         ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree);

namespace Os {

// Pins a file's last-write time (UTC, 100 ns units since 1601) instead of the
// host file's own.
void SetFileLastWriteTime(const std::string& path, uint64_t fileTime);
// Free space answered for every folder; `fail` makes the query fail
// (ERROR_NOT_READY).
void SetFreeDiskSpace(uint64_t bytes, bool fail = false);
// Forgets pinned times and puts back the free-space default (100 GiB).
void ResetFiles();

// File time of a calendar time (seconds since 1970 UTC).
uint64_t FileTimeFromCalendar(int64_t seconds);

} // namespace Os
} // namespace Platform
