// The device half of the OS: what CreateFileA and DeviceIoControl
// (platform/devices/devio.h), the Configuration Manager (cfgmgr.h) and the
// volume enumeration (volumes.h) reach. One back end serves the process,
// chosen once when the library loads (platform/process/load_settings.h):
// the simulated machine (platform/sim/os_devices/sim_back_end.h), the
// default, or the Linux kernel's SCSI stack (platform/linux/back_end.h).
// Everything else of the OS (registry, services, files under the sandbox)
// is the same whichever serves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_node.h"
#include "platform/devices/handle.h"
#include "platform/types.h"

namespace Platform {


// An open device of a back end: DeviceIoControl hands it every request,
// after the checks common to all devices (a valid handle, no overlapped
// I/O). Answers ERROR_SUCCESS or the OS error.
class DeviceHandleObject : public HandleObject {
public:
    virtual DWORD Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                          DWORD* bytesReturned) = 0;
};

class DeviceBackEnd {
public:
    virtual ~DeviceBackEnd() = default;

    // The device of `path` opened for `access`: a new handle object, or null
    // with the OS error in `error` (ERROR_FILE_NOT_FOUND for a path no device
    // answers to).
    virtual DeviceHandleObject* Open(const std::string& path, DWORD access, DWORD& error) = 0;

    // The device tree, node 0 the root (empty: no devices at all; null: the
    // devices could not be listed and none were before, which the
    // Configuration Manager answers as a failure of its interface lists).
    // The same object while nothing it is made from changed, so the caller
    // can keep what it made of it. Called only under the Configuration Manager's
    // lock, one call at a time.
    virtual std::shared_ptr<const DeviceTree> CurrentDeviceTree() = 0;

    // The names of the mounted volumes, in order, and a volume's path names
    // (false: no such volume; compared without case).
    virtual std::vector<std::string> VolumeNames() = 0;
    virtual bool VolumePathNames(const std::string& volume, std::vector<std::string>& paths) = 0;
};

// The back end that serves the process: the installed one, else the
// simulated machine.
std::shared_ptr<DeviceBackEnd> InstalledBackEnd();

// Installs the back end (null: the simulated machine again). Handles opened
// on the one before keep it alive.
void InstallBackEnd(std::shared_ptr<DeviceBackEnd> backEnd);

// Whether a handle opened for `access` (GENERIC_READ, GENERIC_WRITE,
// GENERIC_ALL) may send the control code: the code's access bits ask for
// read, write or both.
bool AccessAllows(DWORD access, DWORD code);

} // namespace Platform
