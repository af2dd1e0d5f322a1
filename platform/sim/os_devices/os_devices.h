// The operating system's view of the simulated machine: the device nodes of
// the Configuration Manager, the OS disks and the mounted volumes.
//
// Device tree (BuildDeviceTree): node 0 is the root; then one node per adapter
// of the machine whose AdapterInfo has an instance id (hardware id
// "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssSSSS&REV_01" with the subsystem device id
// first, service, driver version, description, location, UI number when not
// 0, and a storage-port interface whose path is the adapter's path), unless
// an added node has the same instance id; then the added nodes in order. A
// node's parent is the node of its parentId (the root when empty or unknown).
//
// OS disks answer, on the handle of their disk-interface path or of
// "\\.\PhysicalDrive<n>":
//   IOCTL_STORAGE_GET_DEVICE_NUMBER      12 bytes: type 7, number, partition 0
//   IOCTL_STORAGE_QUERY_PROPERTY         query type 0 (standard) or 1 (exists)
//     property 0 device descriptor: version 40 at 0, size at 4, device type
//       at 8, vendor/product/revision/serial offsets at 12/16/20/24 (0: none),
//       bus type at 28, the texts from 40 with their NULs
//     property 2 device identifiers: count at 8, identifiers from 12, each
//       code set 0, type 4, size 8 (16-bit), next offset 10 (16-bit, 16 +
//       size rounded up to 4), association 12, bytes from 16
//     property 6 access alignment (28 bytes): logical sector at 16,
//       physical sector at 20
//     a reply is cut to the output buffer, which must hold 8 bytes
//   IOCTL_DISK_GET_DRIVE_GEOMETRY        24 bytes: cylinders (64-bit), media
//                                        type 12, tracks 8+4, sectors 16,
//                                        bytes per sector 20
//   IOCTL_DISK_GET_LENGTH_INFO           8 bytes
//   IOCTL_DISK_GET_DRIVE_LAYOUT_EX       48-byte header (style at 0, count at
//     4, MBR signature / GPT disk id at 8) and 144-byte entries from 48
//     (style 0, start 8, length 16, number 24, MBR type 32 / GPT type GUID
//     32, GPT id 48, GPT attributes 64, name 72); ERROR_INSUFFICIENT_BUFFER
//     when the entries do not fit
//   IOCTL_SCSI_PASS_THROUGH_DIRECT       to the disk's SCSI target, with the
//     disk's own path id, target id and LUN written back into the request
// Each request can be refused (`Refuse`); `FailOpen` refuses the opens.
//
// Volumes answer IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS on the handle of their
// name without the trailing backslash: count at 0, extents of 24 bytes from
// 8 (disk number 0, start 8, length 16); ERROR_MORE_DATA with the count when
// only the count fits. Their path names are listed by
// GetVolumePathNamesForVolumeNameA (platform/devices/volumes.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_back_end.h"
#include "platform/sim/bytes.h"
#include "platform/sim/os_devices/device_driver.h"
#include "platform/sim/scsi_target.h"
#include "platform/types.h"

namespace Platform {
namespace Sim {

class Machine;

// The node fields are the device back end's (platform/devices/device_back_end.h).
using DeviceNode = Platform::DeviceNode;

// The whole tree; node 0 is the root ("HTREE\ROOT\0").
std::vector<DeviceNode> BuildDeviceTree(const Machine& machine);

// Requests an OS disk or volume can be made to refuse.
enum class OsRequest {
    DeviceNumber,
    DeviceProperty,
    DeviceIdProperty,
    AlignmentProperty,
    Geometry,
    Length,
    Layout,
    PassThrough,
    Extents,
};

struct StorageIdentifier {
    uint32_t codeSet = 1; // 1 binary, 2 ASCII
    uint32_t type = 3;    // 2 EUI-64, 3 NAA, 8 SCSI name
    uint32_t association = 0;
    Bytes bytes;
};

struct Partition {
    uint64_t start = 0;  // bytes
    uint64_t length = 0; // bytes
    uint32_t number = 0;
    uint8_t mbrType = 0x07;
    std::array<uint8_t, 16> gptType{};
    std::array<uint8_t, 16> gptId{};
};

// A disk or volume whose requests and opens a test can refuse.
class RefusableDevice : public DeviceDriver {
public:
    void Refuse(OsRequest request, DWORD error = ERROR_INVALID_FUNCTION) { refused_[request] = error; }
    void FailOpen(DWORD error) { openError_ = error; }
    DWORD Open(DWORD /*access*/) override { return openError_; }

protected:
    // Whether the request is refused, and with which error.
    bool Refused(OsRequest request, DWORD& error) const;

private:
    std::map<OsRequest, DWORD> refused_;
    DWORD openError_ = 0;
};

class OsDisk : public RefusableDevice {
public:
    OsDisk(const std::string& interfacePath, uint32_t number);

    const std::string& InterfacePath() const { return interfacePath_; }
    uint32_t Number() const { return number_; }

    // Device descriptor.
    uint32_t busType = 1; // 1 SCSI, 3 ATA, 7 USB, 8 RAID, 10 SAS, 11 SATA, 17 NVMe
    std::string vendor, product, revision, serial;
    bool hasVendor = true, hasProduct = true, hasSerial = true;
    // Identifiers of the device-id property.
    std::vector<StorageIdentifier> identifiers;
    // Geometry and size.
    uint32_t bytesPerSector = 512;
    uint64_t cylinders = 0;
    uint32_t tracksPerCylinder = 255;
    uint32_t sectorsPerTrack = 63;
    uint64_t length = 0;
    uint32_t physicalSectorSize = 512; // access alignment
    // Layout: 0 MBR, 1 GPT, 2 raw.
    uint32_t layoutStyle = 2;
    std::vector<Partition> partitions;
    // The SCSI target behind the disk and its address.
    std::shared_ptr<ScsiTarget> target;
    uint8_t pathId = 0, targetId = 0, lun = 0;

    DWORD Control(DWORD code, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                  DWORD* bytesReturned, LoggedRequest& log) override;

private:
    DWORD QueryProperty(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                        DWORD* bytesReturned);
    DWORD Layout(uint8_t* out, DWORD outSize, DWORD* bytesReturned);
    DWORD PassThrough(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                      DWORD* bytesReturned, LoggedRequest& log);

    std::string interfacePath_;
    uint32_t number_;
};

struct DiskExtent {
    uint32_t disk = 0;
    uint64_t start = 0;  // bytes
    uint64_t length = 0; // bytes
};

class OsVolume : public RefusableDevice {
public:
    explicit OsVolume(const std::string& name);

    // "\\?\Volume{...}\" with the trailing backslash.
    const std::string& Name() const { return name_; }
    std::vector<std::string> pathNames; // "C:\", "D:\mnt\data\"
    std::vector<DiskExtent> extents;

    DWORD Control(DWORD code, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                  DWORD* bytesReturned, LoggedRequest& log) override;

private:
    std::string name_;
};

class OsDevices {
public:
    // A device node beside those of the adapters (see BuildDeviceTree).
    void AddNode(const DeviceNode& node) { nodes_.push_back(node); }
    const std::vector<DeviceNode>& AddedNodes() const { return nodes_; }

    // An OS disk reached through its disk-interface path; give it a device
    // node with the same diskInterface to list it below an adapter.
    std::shared_ptr<OsDisk> AddDisk(const std::string& interfacePath, uint32_t number);
    std::shared_ptr<OsVolume> AddVolume(const std::string& name);
    const std::vector<std::shared_ptr<OsDisk>>& Disks() const { return disks_; }
    const std::vector<std::shared_ptr<OsVolume>>& Volumes() const { return volumes_; }

    // The disk or volume a path opens, or null.
    std::shared_ptr<DeviceDriver> Find(const std::string& path) const;

private:
    std::vector<DeviceNode> nodes_;
    std::vector<std::shared_ptr<OsDisk>> disks_;
    std::vector<std::shared_ptr<OsVolume>> volumes_;
};

// The answer of an adapter to IOCTL_STORAGE_QUERY_PROPERTY: only the exists
// query of the miniport property (5), true when `hasMiniport`.
DWORD AnswerAdapterPropertyQuery(bool hasMiniport, const uint8_t* in, DWORD inSize,
                                 DWORD* bytesReturned);

} // namespace Sim
} // namespace Platform
