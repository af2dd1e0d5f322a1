// The Windows storage stack as the device back end (platform/devices/
// device_back_end.h), chosen by VASK_PLATFORM=windows on a Windows build
// (platform/process/load_settings.h). It reaches the system through
// StorageCalls (platform/win32/storage_calls.h) only.
//
// Device tree: the root "HTREE\ROOT\0", then the nodes the listing gave, in
// its order, each with the properties SetupAPI and the Configuration
// Manager read (a parent the listing did not give makes its child a child
// of the root; a second node of one instance id is left out). The tree is
// kept while the listing is the same. A listing that fails keeps the tree
// made before (none yet: no tree, a failure of the interface lists) and
// says so on standard error, once per error: a failure is no absent device,
// and the next call lists again.
//
// Opening: only what the listing named is opened, compared without case:
// a storage-port or disk interface's path, "\\.\PhysicalDriveN" of a
// listed disk's number (once open, the disk must answer that number as a
// disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, else the handle is closed and the
// open fails with ERROR_DEVICE_NOT_CONNECTED and a line), and a listed
// volume's device path ("\\?\Volume{...}" or "\\.\X:" of its drive). Any
// other path: ERROR_FILE_NOT_FOUND, nothing opened. The system's error of
// a listed path's open is handed back as it is (ERROR_ACCESS_DENIED for
// lack of rights), with a line naming the path the first time.
//
// Requests: the handle's access is checked against the code's as on the
// simulated machine, then DeviceIoControl gets the caller's buffers
// unchanged, and its error is handed back; a count of returned bytes past
// the output's size is never handed on (ERROR_IO_DEVICE, a line).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_back_end.h"
#include "platform/win32/storage_calls.h"

namespace Platform {
namespace Win32 {

std::shared_ptr<DeviceBackEnd> MakeWindowsBackEnd(std::shared_ptr<StorageCalls> calls);

// For a run's set-up check: each listed storage-port interface that cannot
// be opened for reading and writing for lack of rights, a line each naming
// it, its description and what is needed. Keeps nothing open.
std::vector<std::string> StorageAccessProblems(StorageCalls& calls);

} // namespace Win32
} // namespace Platform
