// Volume enumeration: the mounted volumes of the machine and their path
// names: those of the installed device back end (platform/devices/
// device_back_end.h), in the order it lists them; on the simulated machine
// its volumes (platform/sim/os_devices/os_devices.h), on Linux none.
// Volume names read "\\?\Volume{...}\" with the trailing backslash.
#pragma once

#include "platform/os/files/files.h" // ERROR_NO_MORE_FILES
#include "platform/types.h"

namespace Platform {

// The first volume's name into `name` (`length` characters with the NUL);
// INVALID_HANDLE_VALUE with ERROR_NO_MORE_FILES when there is none, or
// ERROR_FILENAME_EXCED_RANGE when the name does not fit.
HANDLE FindFirstVolumeA(char* name, DWORD length);
// The next volume's name; 0 with ERROR_NO_MORE_FILES after the last.
BOOL FindNextVolumeA(HANDLE find, char* name, DWORD length);
BOOL FindVolumeClose(HANDLE find);

constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// The path names of a volume ("C:\", "D:\mount\") as a list of texts each
// with its NUL and a final NUL. `returnLength` receives the characters the
// list needs; when `length` is smaller: 0 with ERROR_MORE_DATA. An unknown
// volume: ERROR_FILE_NOT_FOUND.
BOOL GetVolumePathNamesForVolumeNameA(const char* volumeName, char* names, DWORD length,
                                      DWORD* returnLength);

} // namespace Platform
