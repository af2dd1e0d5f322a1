// OS disks below an adapter, their facts and partitions, and the mounted
// volumes on each partition.
//
// The volume map (OS disk number to start sector of a volume extent, in
// 512-byte units, to that volume's path names joined by ",") is process-wide
// and unguarded; ListStorageVolumes empties it, AttachVolumePathNames fills it.
#pragma once

#include "foundation/list.h"
#include "foundation/map.h"
#include "platform/types.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

struct PartitionRecord {
    std::string style;         // "MBR", "GPT" or "UNKNOWN"
    std::string partitionId;   // GPT: the unique GUID's 16 bytes as 32 hex digits
    std::string partitionType; // GPT: the type GUID's 16 bytes as 32 hex digits
    std::uint32_t number = 0;
    std::uint64_t startSector = 0; // 512-byte units
    std::uint64_t sectorCount = 0; // 512-byte units
    std::string volumePathNames;   // joined by ","
};

// The partition records of one disk node.
class PartitionRecordList : public Common::list<PartitionRecord> {
public:
    PartitionRecordList() = default;
    // Runs ReadPartitionRecords for the disk node.
    explicit PartitionRecordList(const std::string& diskNodeAddress);

    iterator Begin() { return Common::list<PartitionRecord>::Begin(); }
    iterator End() { return Common::list<PartitionRecord>::End(); }
    std::size_t Count() const { return Size(); }
};

struct DiskFacts {
    std::uint16_t validFlags = 0; // 0x0001 block count ... 0x0100 LUN
    std::uint64_t blockCount = 0;
    std::uint64_t blockSize = 0;
    std::uint64_t physicalBlockSize = 0;
    std::uint64_t cylinders = 0;
    std::uint64_t tracksPerCylinder = 0;
    std::uint64_t sectorsPerTrack = 0;
    std::uint8_t pathId = 0;
    std::uint8_t targetId = 0;
    std::uint8_t lun = 0;
};

constexpr std::uint16_t DISK_FACT_BLOCK_COUNT = 0x0001;
constexpr std::uint16_t DISK_FACT_BLOCK_SIZE = 0x0002;
constexpr std::uint16_t DISK_FACT_PHYSICAL_BLOCK_SIZE = 0x0004;
constexpr std::uint16_t DISK_FACT_CYLINDERS = 0x0008;
constexpr std::uint16_t DISK_FACT_TRACKS = 0x0010;
constexpr std::uint16_t DISK_FACT_SECTORS = 0x0020;
constexpr std::uint16_t DISK_FACT_PATH_ID = 0x0040;
constexpr std::uint16_t DISK_FACT_TARGET_ID = 0x0080;
constexpr std::uint16_t DISK_FACT_LUN = 0x0100;

// Empties the list and the volume map, then appends one node address per OS
// disk below the adapter (children of "IDECHANNEL" nodes included); returns
// how many were appended.
std::uint32_t ListStorageVolumes(const std::string& adapterNodeAddress,
                                 Common::list<std::string>& volumes);

// Appends the node address of the OS disk a child device node stands for;
// false when it is not a disk or cannot be read.
bool ReadStorageVolumeNode(const std::string& instanceId, Common::list<std::string>& volumes);

// The disk-interface path whose device instance id equals the id (without
// case).
bool FindDiskInterfacePath(const std::string& instanceId, std::string& path);

// Always true; the valid flags tell what was read.
bool ReadDiskFacts(const std::string& diskNodeAddress, DiskFacts& facts);

// Appends the disk's partition records and returns how many.
std::uint32_t ReadPartitionRecords(const std::string& diskNodeAddress,
                                   Common::list<PartitionRecord>& records);

// Sets the volume path names of the records of the OS disk.
void AttachVolumePathNames(std::uint32_t diskNumber, Common::list<PartitionRecord>& records);

std::string FormatUnsignedLong(std::uint32_t value);

// The process-wide volume map.
Common::map<unsigned int, Common::map<unsigned long long, std::string>>& VolumeMap();

} // namespace SysMod
} // namespace Interface
