// The calls the Windows storage back end (platform/win32/back_end.h) makes
// of the system, in plain types: what SetupAPI and the Configuration
// Manager list, CreateFileW, DeviceIoControl and CloseHandle on what they
// listed, and the volume enumeration. The real form is Windows's
// (platform/windows/storage_calls.cpp); the tests give a fake one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_node.h"

namespace Platform {
namespace Win32 {

// A device node the listing met: a SCSI adapter (it has a storage-port
// interface), a disk (a disk interface), or a node above one of them; its
// parent's id empty for a child of the root.
struct ListedNode : DeviceNode {
    bool hasDiskNumber = false; // the disk's number, "\\.\PhysicalDriveN"
    uint32_t diskNumber = 0;
};

struct Listing {
    uint32_t error = 0; // 0, or the system's error: the listing failed
    std::vector<ListedNode> nodes; // each parent before its children
};

class StorageCalls {
public:
    virtual ~StorageCalls() = default;

    // The present storage adapters and disks and the nodes above them.
    virtual Listing ListStorage() = 0;

    // CreateFileW of the path for reading, or reading and writing, shared
    // for both: 0 and the handle's number, or the system's error.
    virtual uint32_t Open(const std::string& path, bool write, uint64_t& handle) = 0;

    // DeviceIoControl on an open handle, the buffers as the caller gave
    // them: 0 or the system's error, with the count of bytes it returned.
    virtual uint32_t Control(uint64_t handle, uint32_t code, void* in, uint32_t inSize, void* out,
                             uint32_t outSize, uint32_t& returned) = 0;

    virtual void Close(uint64_t handle) = 0;

    // The volumes' names ("\\?\Volume{...}\"), and one volume's paths.
    virtual std::vector<std::string> VolumeNames() = 0;
    virtual bool VolumePathNames(const std::string& volume, std::vector<std::string>& paths) = 0;
};

// The system's own calls: null where the build has none (not Windows).
std::shared_ptr<StorageCalls> MakeSystemStorageCalls();

} // namespace Win32
} // namespace Platform
