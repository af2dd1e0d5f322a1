/*
 * Finds the disks below a storage adapter, describes each one as a node address string, and reads
 * a disk's geometry, capacity and partitions together with the mount paths of the volumes on them.
 * ListStorageVolumes walks the adapter's device-tree children and ReadStorageVolumeNode turns each
 * usable one into an address; ReadDiskFacts and ReadPartitionRecords take such an address and open
 * the disk again. Device replies are decoded at fixed byte offsets, so the received length is
 * checked before fields are used. Mount paths go through the process-wide VolumeMap: a lookup for
 * a disk missing from it scans the volumes, and ListStorageVolumes empties it. No lock is taken
 * around that map here.
 */
#include "sysmod/discovery/storage_volumes.h"

#include "foundation/conversions.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/devio.h"
#include "platform/devices/handle.h"
#include "platform/devices/volumes.h"
#include "platform/process/process_objects.h"
#include "sysmod/discovery/os_probes.h"
#include "sysmod/discovery/storage_adapters.h"
#include "sysmod/node_address.h"
#include "sysmod/passthrough.h"
#include "sysmod/scsi_status.h"
#include "sysmod/senders.h"

#include <cstring>
#include <functional>
#include <vector>

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WCHAR;

namespace {

constexpr DWORD PROPERTY_DEVICE = 0;
constexpr DWORD PROPERTY_DEVICE_ID = 2;
constexpr DWORD PROPERTY_ALIGNMENT = 6;
// Passed as the reply size for the device and device-id properties; it also bounds the product and
// serial offsets accepted from the device descriptor.
constexpr DWORD PROPERTY_REPLY_SIZE = 8192;
// The layout header plus four entries: 48 + 4 * 144 = 624. Each growth step of 576 adds room for
// four more entries, so keep all three numbers in step with LAYOUT_HEADER and LAYOUT_ENTRY.
constexpr DWORD LAYOUT_INITIAL_SIZE = 624;
constexpr DWORD LAYOUT_GROWTH = 576;
// A drive layout never needs more than this (a GPT disk holds at most 128
// entries as the OS creates them; this allows far more).
constexpr DWORD LAYOUT_MAX_SIZE = 48 + 144 * 4096;
constexpr size_t LAYOUT_HEADER = 48;
constexpr size_t LAYOUT_ENTRY = 144;
// Caps the extent count a volume may report before it is used to size a buffer; at the cap the
// buffer is 8 + 24 * 4096 = 98312 bytes.
constexpr DWORD EXTENTS_MAX = 4096;

// The reserved partition type, as its 16 bytes are stored.
const BYTE RESERVED_PARTITION_TYPE[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                          0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

// Assembles the value byte by byte, so the pointer needs no alignment. The bytes 70 02 00 00 (hex)
// give 0x270, which is 624. The caller must make sure that four bytes are there.
std::uint32_t LE32(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t LE64(const BYTE* p) {
    return static_cast<std::uint64_t>(LE32(p)) | (static_cast<std::uint64_t>(LE32(p + 4)) << 32);
}

std::uint16_t LE16(const BYTE* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A standard IOCTL_STORAGE_QUERY_PROPERTY of the property; the bytes the
// reply holds, or false.
bool QueryProperty(const NodeHandle& node, DWORD property, std::vector<BYTE>& reply,
                   DWORD replySize, DWORD& received) {
    // The property id goes into the lowest byte only, which is enough for the ids used here (0, 2
    // and 6). The zeros that follow select the standard query.
    BYTE query[12] = {};
    query[0] = static_cast<BYTE>(property);
    // The buffer always gets its full size, zero-filled, even when the query then fails; only the
    // first received bytes are an answer.
    reply.assign(replySize, 0);
    received = 0;
    DWORD status = 0;
    return DeviceIoControlWithRetry(node.handle, Platform::IOCTL_STORAGE_QUERY_PROPERTY, query,
                                    sizeof(query), reply.data(), replySize, &received, status,
                                    DEVICE_IO_ATTEMPTS) &&
           received <= replySize;
}

// The text at an offset of the reply, up to its NUL, within the reply.
std::string ReplyText(const std::vector<BYTE>& reply, DWORD received, std::uint32_t offset) {
    // Offset 0 means the device supplied no such text. Rejecting offsets at or past the end also
    // keeps the subtraction below from wrapping.
    if (offset == 0 || offset >= received) {
        return std::string();
    }
    return Common::BoundedTextToString(reply.data() + offset, received - offset);
}

// The identifier from the device-id property (NAA, else SCSI name or EUI-64).
std::string IdentifierFromProperty(const std::vector<BYTE>& reply, DWORD received) {
    // The identifier count is at byte 8 and the first identifier at byte 12, so a shorter reply
    // has nothing to read.
    if (received < 12) {
        return std::string();
    }
    std::uint32_t count = LE32(reply.data() + 8);
    // Runs the visitor over each identifier until it returns false, the count is used up or the
    // next 16-byte identifier header would not fit in the reply. It is a lambda so that the two
    // passes below share the same bounds checks.
    auto walk = [&](auto visit) {
        size_t offset = 12;
        for (std::uint32_t i = 0; i < count && offset + 16 <= received; ++i) {
            const BYTE* id = reply.data() + offset;
            std::uint32_t type = LE32(id + 4);
            std::uint16_t size = LE16(id + 8);
            std::uint16_t next = LE16(id + 10);
            std::uint32_t association = LE32(id + 12);
            // Cannot wrap, because the loop condition already ensured that offset + 16 is within
            // the reply.
            size_t available = received - offset - 16;
            if (size > available) {
                // The cast loses nothing: this branch runs only when available is smaller than a
                // 16-bit size. A cut-off identifier is still visited, with its shortened length.
                size = static_cast<std::uint16_t>(available);
            }
            if (!visit(type, id + 16, size, association)) {
                return;
            }
            // A next offset of 0 marks the last identifier; without this check the loop would
            // visit the same one again until the count ran out.
            if (next == 0) {
                return;
            }
            offset += next;
        }
    };
    std::string result;
    walk([&](std::uint32_t type, const BYTE* bytes, std::uint16_t size, std::uint32_t association) {
        // Takes 8-byte or 16-byte NAA identifiers only. One with association 1 ends the walk at
        // once; without such a one, each match replaces the one before and the last is kept.
        if (type == 3 && (size == 8 || size == 16)) {
            result = Common::BytesToHexString(bytes, size);
            if (association == 1) {
                return false;
            }
        }
        return true;
    });
    if (!result.empty()) {
        return result;
    }
    // Second choice, tried only when no NAA identifier was found. Whichever of type 8 (kept as
    // text) or type 2 (turned into hex) comes first in the reply is used.
    walk([&](std::uint32_t type, const BYTE* bytes, std::uint16_t size, std::uint32_t) {
        if (type == 8) {
            result = Common::BoundedTextToString(bytes, size);
            return false;
        }
        if (type == 2) {
            result = Common::BytesToHexString(bytes, size);
            return false;
        }
        return true;
    });
    return result;
}

// The NAA designator of the logical unit from VPD page 0x83.
std::string IdentifierFromVPD(const NodeAddressFields& disk) {
    // Builds a separate address that carries over only the instance id and device path, so the
    // other fields already filled for the disk do not go into the request.
    NodeAddressFields fields;
    fields[NODE_FIELD_INSTANCE_ID] = disk[NODE_FIELD_INSTANCE_ID];
    fields[NODE_FIELD_DEVICE_PATH] = disk[NODE_FIELD_DEVICE_PATH];
    fields[NODE_FIELD_PROTOCOL_NUMBER] = "5";
    fields[NODE_FIELD_DEVICE_TYPE] = "STORAGE_VOLUME";
    std::vector<BYTE> page(1024, 0);
    // Bytes 3 and 4 hold the allocation length, most significant first: 0x0400 is 1024, the size
    // of the page buffer. Change both together.
    const BYTE cdb[6] = {0x12, 0x01, 0x83, 0x04, 0x00, 0x00};
    BYTE sense[32] = {};
    TransportRequest request;
    request.direction = DIRECTION_IN;
    request.timeout = 10;
    request.cdb = cdb;
    request.cdbLength = 6;
    request.data = page.data();
    request.dataLength = static_cast<DWORD>(page.size());
    request.sense = sense;
    request.senseLength = sizeof(sense);
    if (!SendSCSIRequest(JoinNodeAddress(fields), request)) {
        return std::string();
    }
    // The request's data length after the call is taken as the number of bytes returned, but never
    // more than the buffer holds.
    size_t returned = request.dataLength < page.size() ? request.dataLength : page.size();
    if (returned < 4) {
        return std::string();
    }
    size_t pageLength = (static_cast<size_t>(page[2]) << 8) | page[3];
    if (pageLength >= returned - 4) {
        return std::string();
    }
    size_t end = 4 + pageLength;
    // Each designator is a 4-byte header plus its own length, so a 16-byte one at offset 4 puts
    // the next at 24. One that would run past the page end stops the search.
    for (size_t offset = 4; offset + 4 <= end;) {
        const BYTE* descriptor = page.data() + offset;
        size_t length = descriptor[3];
        if (offset + 4 + length > end) {
            break;
        }
        // Compares the whole byte, so besides type NAA the association bits must be zero, which
        // means the logical unit. NAA names of a target port are passed over.
        if (descriptor[1] == 3) {
            return Common::BytesToHexString(descriptor + 4, length);
        }
        offset += length + 4;
    }
    return std::string();
}

// Several bus types share one text: 3 and 11 both give "ATA", 1 and 10 both give "SCSI". A type
// without a case, such as 7, gives "OTHER".
std::string BusTypeText(std::uint32_t busType) {
    switch (busType) {
    case 3:
    case 11:
        return "ATA";
    case 1:
    case 10:
        return "SCSI";
    case 8:
        return "RAID";
    case 17:
        return "NVME";
    default:
        return "OTHER";
    }
}

// Visits the direct children only; a caller that wants a deeper level calls it again from the
// visitor. The sibling is looked up from the child just visited, so the visitor must leave that
// node in the tree.
void WalkChildren(Platform::DEVINST parent, const std::function<void(Platform::DEVINST)>& visit) {
    Platform::DEVINST child = 0;
    if (Platform::CM_Get_Child(&child, parent, 0) != Platform::CR_SUCCESS) {
        return;
    }
    for (;;) {
        visit(child);
        Platform::DEVINST sibling = 0;
        if (Platform::CM_Get_Sibling(&sibling, child, 0) != Platform::CR_SUCCESS) {
            return;
        }
        child = sibling;
    }
}

} // namespace

// Disk number to extent start to mount paths, where the start is counted in 512-byte sectors.
// Filled by RecordVolumeExtents and read by AttachVolumePathNames.
Common::map<unsigned int, Common::map<unsigned long long, std::string>>& VolumeMap() {
    static auto* map = Platform::MakeProcessObject<
        Common::map<unsigned int, Common::map<unsigned long long, std::string>>>();
    return *map;
}

std::uint32_t ListStorageVolumes(const std::string& adapterNodeAddress,
                                 Common::list<std::string>& volumes) {
    volumes.Clear();
    // Drops the mount paths collected earlier, so the next partition read scans the volumes
    // afresh. This happens even if the adapter is then not found.
    VolumeMap().Clear();
    NodeAddressFields fields;
    SplitNodeAddress(adapterNodeAddress, fields);
    std::u16string id = Platform::WidenText(fields[NODE_FIELD_INSTANCE_ID]);
    if (id.size() > 512) {
        id.resize(512);
    }
    Platform::DEVINST adapter = 0;
    if (Platform::CM_Locate_DevNodeW(&adapter, id.c_str(), Platform::CM_LOCATE_DEVNODE_NORMAL) !=
        Platform::CR_SUCCESS) {
        return 0;
    }
    std::uint32_t count = 0;
    // Used for the nodes below an IDE channel. The count goes up only when ReadStorageVolumeNode
    // has appended an address, so it matches what this call added to the list.
    auto read = [&](Platform::DEVINST node) {
        std::string childId;
        if (Discovery::ReadDeviceId(node, childId) && ReadStorageVolumeNode(childId, volumes)) {
            ++count;
        }
    };
    WalkChildren(adapter, [&](Platform::DEVINST child) {
        std::string childId;
        if (!Discovery::ReadDeviceId(child, childId)) {
            return;
        }
        // An IDE channel is a node between the adapter and its disks, so the disks are one level
        // further down.
        if (childId.find("IDECHANNEL") != std::string::npos) {
            WalkChildren(child, read);
        } else if (ReadStorageVolumeNode(childId, volumes)) {
            ++count;
        }
    });
    return count;
}

// Asks for all disk interfaces and compares each one's instance id with the wanted id, ignoring
// case. The path is written only on success.
bool FindDiskInterfacePath(const std::string& instanceId, std::string& path) {
    Platform::ULONG length = 0;
    if (Platform::CM_Get_Device_Interface_List_SizeW(&length, &Platform::GUID_DEVINTERFACE_DISK,
                                                     nullptr, 0) != Platform::CR_SUCCESS ||
        length == 0) {
        return false;
    }
    std::vector<WCHAR> list(length, 0);
    if (Platform::CM_Get_Device_Interface_ListW(&Platform::GUID_DEVINTERFACE_DISK, nullptr,
                                                list.data(), length, 0) != Platform::CR_SUCCESS) {
        return false;
    }
    // The list is a run of NUL-terminated texts closed by an empty one. Forcing the last element
    // to zero guarantees that each text handed on below is terminated inside the buffer.
    list.back() = 0;
    std::string wanted = Common::ToUpperString(instanceId);
    for (size_t i = 0; i < list.size() && list[i] != 0;) {
        size_t end = i;
        while (end < list.size() && list[end] != 0) {
            ++end;
        }
        std::string id = Discovery::ReadInterfaceInstanceId(&list[i]);
        if (!id.empty() && Common::ToUpperString(id) == wanted) {
            path = Discovery::WideToUtf8(&list[i]);
            return true;
        }
        i = end + 1;
    }
    return false;
}

// Appends one address and returns true, or appends nothing and returns false. A node without a
// disk interface, one that cannot be opened and one that gives no device number or device
// descriptor are all left out.
bool ReadStorageVolumeNode(const std::string& instanceId, Common::list<std::string>& volumes) {
    std::string path;
    if (!FindDiskInterfacePath(instanceId, path)) {
        return false;
    }
    NodeAddressFields fields;
    fields[NODE_FIELD_INSTANCE_ID] = instanceId;
    fields[NODE_FIELD_DEVICE_PATH] = path;
    fields[NODE_FIELD_IN_USE] = "UNKNOWN";
    fields[NODE_FIELD_PROTOCOL_NUMBER] = "5";
    NodeHandle node = OpenNode(fields, false);
    if (!IsNodeOpen(node)) {
        return false;
    }
    BYTE number[12] = {};
    DWORD received = 0;
    DWORD status = 0;
    if (!DeviceIoControlWithRetry(node.handle, Platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr,
                                  0, number, sizeof(number), &received, status,
                                  DEVICE_IO_ATTEMPTS) ||
        received < 8) {
        CloseNode(node);
        return false;
    }
    // The number names the drive path too: device number 3 gives PhysicalDrive3.
    // ReadPartitionRecords later uses the same field to find the disk in VolumeMap.
    std::uint32_t deviceNumber = LE32(number + 4);
    fields[NODE_FIELD_DEVICE_NUMBER] = FormatUnsignedLong(deviceNumber);
    fields[NODE_FIELD_PHYSICAL_DRIVE_PATH] = "\\\\.\\PhysicalDrive" + FormatUnsignedLong(deviceNumber);

    std::vector<BYTE> reply;
    // The VPD request is sent only when the property query itself fails. A query that succeeds
    // without a usable identifier leaves the field empty.
    if (QueryProperty(node, PROPERTY_DEVICE_ID, reply, PROPERTY_REPLY_SIZE, received)) {
        fields[NODE_FIELD_UNIQUE_IDENTIFIER] = IdentifierFromProperty(reply, received);
    } else {
        fields[NODE_FIELD_UNIQUE_IDENTIFIER] = IdentifierFromVPD(fields);
    }

    if (!QueryProperty(node, PROPERTY_DEVICE, reply, PROPERTY_REPLY_SIZE, received) ||
        received < 32) {
        CloseNode(node);
        return false;
    }
    fields[NODE_FIELD_TRANSPORT_KIND] = BusTypeText(LE32(reply.data() + 28));
    std::uint32_t vendorOffset = LE32(reply.data() + 12);
    std::uint32_t productOffset = LE32(reply.data() + 16);
    std::uint32_t serialOffset = LE32(reply.data() + 24);
    // Model and serial number are set together or not at all: if either offset is missing or out
    // of range, both stay unset and the disk is still listed.
    if (productOffset >= 1 && productOffset < PROPERTY_REPLY_SIZE && serialOffset >= 1 &&
        serialOffset < PROPERTY_REPLY_SIZE) {
        std::string vendor = Common::TrimString(ReplyText(reply, received, vendorOffset));
        std::string product = Common::TrimString(ReplyText(reply, received, productOffset));
        std::string serial = ReplyText(reply, received, serialOffset);
        std::string model = vendor;
        // Pads the vendor to the 8 characters of the SCSI vendor field, so a vendor "ATA" is
        // followed by five blanks before the product text.
        if (vendor.size() < 8) {
            model.append(8 - vendor.size(), ' ');
        }
        fields[NODE_FIELD_MODEL] = Common::TrimString(model + product);
        fields[NODE_FIELD_SERIAL_NUMBER] = Common::TrimString(serial);
    }
    volumes.PushBack(JoinNodeAddress(fields));
    CloseNode(node);
    return true;
}

// Returns true even when the disk cannot be opened; validFlags tells the caller which facts were
// read, and stays 0 in that case. Later steps refine the results of earlier ones, so their order
// matters.
bool ReadDiskFacts(const std::string& diskNodeAddress, DiskFacts& facts) {
    facts.validFlags = 0;
    NodeAddressFields fields;
    SplitNodeAddress(diskNodeAddress, fields);
    NodeHandle node = OpenNode(fields, false);
    if (!IsNodeOpen(node)) {
        return true;
    }
    DWORD received = 0;
    DWORD status = 0;
    BYTE geometry[24] = {};
    if (DeviceIoControlWithRetry(node.handle, Platform::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                 geometry, sizeof(geometry), &received, status,
                                 DEVICE_IO_ATTEMPTS) &&
        received >= sizeof(geometry)) {
        facts.blockSize = LE32(geometry + 20);
        facts.cylinders = LE64(geometry);
        facts.tracksPerCylinder = LE32(geometry + 12);
        facts.sectorsPerTrack = LE32(geometry + 16);
        facts.validFlags |= 0x003A;
    }
    BYTE length[8] = {};
    if (DeviceIoControlWithRetry(node.handle, Platform::IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0,
                                 length, sizeof(length), &received, status, DEVICE_IO_ATTEMPTS) &&
        received >= sizeof(length)) {
        // Keeps the division below from dividing by zero. The assumed 512 gets no valid flag of
        // its own. A disk of 1000204886016 bytes then has 1953525168 blocks.
        if (facts.blockSize == 0) {
            facts.blockSize = 512;
        }
        facts.blockCount = LE64(length) / facts.blockSize;
        facts.validFlags |= DISK_FACT_BLOCK_COUNT;
    }
    // Starts with the physical block equal to the logical one; the two queries below may replace
    // it with a better value.
    if ((facts.validFlags & DISK_FACT_BLOCK_SIZE) != 0) {
        facts.physicalBlockSize = facts.blockSize;
        facts.validFlags |= DISK_FACT_PHYSICAL_BLOCK_SIZE;
    }
    std::vector<BYTE> alignment;
    if (QueryProperty(node, PROPERTY_ALIGNMENT, alignment, 28, received) && received >= 24) {
        std::uint32_t physical = LE32(alignment.data() + 20);
        // Accepts only a larger power of two, such as 4096 over 512 (4096 & 4095 is 0). Other
        // answers leave the value unchanged.
        if (facts.physicalBlockSize != 0 && physical > facts.physicalBlockSize && physical >= 2 &&
            (physical & (physical - 1)) == 0) {
            facts.physicalBlockSize = physical;
        }
    }
    // READ CAPACITY (16) by SCSI pass-through direct: the 56-byte header and
    // a 32-byte sense area.
    BYTE capacity[32] = {};
    // Header bytes 0 to 55 and sense bytes 56 to 87 make up the 88. The offsets, with the data
    // pointer at 24 and the CDB at 36, follow the 64-bit form of the structure.
    BYTE request[88] = {};
    request[0] = 56;             // Length
    request[6] = 16;             // CdbLength
    request[7] = 32;             // SenseInfoLength
    request[8] = 1;              // DataIn
    request[12] = 32;            // DataTransferLength
    request[16] = 1;             // TimeOutValue
    BYTE* data = capacity;
    std::memcpy(request + 24, &data, sizeof(data)); // DataBuffer
    request[32] = 56;            // SenseInfoOffset
    request[36] = 0x9E;
    request[37] = 0x10;
    // The low byte of the CDB's allocation length: 0x20 is 32, the size of the capacity buffer and
    // of the transfer length set above.
    request[36 + 13] = 0x20;
    // The same buffer is input and output, so the SCSI status, the transferred length and the
    // device address are read from it afterwards. At least 14 bytes must have arrived because byte
    // 13 is used below.
    if (DeviceIoControlWithRetry(node.handle, Platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, request,
                                 sizeof(request), request, sizeof(request), &received, status,
                                 DEVICE_IO_ATTEMPTS) &&
        request[2] == 0 && LE32(request + 12) >= 14) {
        std::uint64_t lastBlock = 0;
        for (int i = 0; i < 8; ++i) {
            lastBlock = (lastBlock << 8) | capacity[i];
        }
        // The device reports the address of its last block, most significant byte first, so the
        // count is one more. It replaces the count worked out from the disk length.
        facts.blockCount = lastBlock + 1;
        unsigned exponent = capacity[13] & 0x0F;
        // The exponent gives the logical blocks per physical block as a power of two: 512 with
        // exponent 3 gives 4096. Exponent 0 keeps the value found so far.
        if (exponent != 0) {
            std::uint64_t blockLength = (static_cast<std::uint64_t>(capacity[8]) << 24) |
                                        (static_cast<std::uint64_t>(capacity[9]) << 16) |
                                        (static_cast<std::uint64_t>(capacity[10]) << 8) |
                                        capacity[11];
            facts.physicalBlockSize = blockLength << exponent;
        }
        facts.pathId = request[3];
        facts.targetId = request[4];
        facts.lun = request[5];
        facts.validFlags |= 0x01C1;
    }
    CloseNode(node);
    return true;
}

// Appends to the list without clearing it and returns how many records this call added. Mount
// paths are attached at the end, even when the disk could not be opened.
std::uint32_t ReadPartitionRecords(const std::string& diskNodeAddress,
                                   Common::list<PartitionRecord>& records) {
    NodeAddressFields fields;
    SplitNodeAddress(diskNodeAddress, fields);
    NodeHandle node = OpenNode(fields, true);
    std::uint32_t count = 0;
    if (IsNodeOpen(node)) {
        DWORD size = LAYOUT_INITIAL_SIZE;
        std::vector<BYTE> layout;
        DWORD received = 0;
        bool read = false;
        // The buffer grows only while the system reports it as too small; any other error ends the
        // attempt with no partitions read. The size limit makes the loop finite.
        while (size <= LAYOUT_MAX_SIZE) {
            layout.assign(size, 0);
            DWORD status = 0;
            if (DeviceIoControlWithRetry(node.handle, Platform::IOCTL_DISK_GET_DRIVE_LAYOUT_EX,
                                         nullptr, 0, layout.data(), size, &received, status,
                                         DEVICE_IO_ATTEMPTS)) {
                read = true;
                break;
            }
            if (status != Platform::ERROR_INSUFFICIENT_BUFFER) {
                break;
            }
            size += LAYOUT_GROWTH;
        }
        if (read && received >= LAYOUT_HEADER) {
            std::uint32_t style = LE32(layout.data());
            std::uint32_t entries = LE32(layout.data() + 4);
            // Style 2 is a disk without a partition table, so its entries are not looked at.
            if (style != 2) {
                for (std::uint32_t i = 0; i < entries; ++i) {
                    size_t offset = LAYOUT_HEADER + LAYOUT_ENTRY * i;
                    // The entry count comes from the reply, so each entry must also lie wholly
                    // within the bytes received.
                    if (offset + LAYOUT_ENTRY > received) {
                        break;
                    }
                    const BYTE* entry = layout.data() + offset;
                    PartitionRecord record;
                    record.style = style == 0 ? "MBR" : style == 1 ? "GPT" : "UNKNOWN";
                    if (style == 1) {
                        if (std::memcmp(entry + 32, RESERVED_PARTITION_TYPE, 16) == 0) {
                            continue;
                        }
                        record.partitionId = Common::BytesToHexString(entry + 48, 16);
                        record.partitionType = Common::BytesToHexString(entry + 32, 16);
                    }
                    record.number = LE32(entry + 24);
                    std::uint64_t start = LE64(entry + 8);
                    std::uint64_t length = LE64(entry + 16);
                    // Always in 512-byte units, whatever the disk's block size: a start of 1048576
                    // bytes is sector 2048. RecordVolumeExtents divides by the same 512, and the
                    // matching works only while both agree.
                    record.startSector = start / 512;
                    record.sectorCount = length / 512;
                    // Table slots of zero length are unused and are not reported.
                    if (length > 0) {
                        records.PushBack(record);
                        ++count;
                    }
                }
            }
        }
        CloseNode(node);
    }
    AttachVolumePathNames(static_cast<std::uint32_t>(Common::ParseSignedInt(fields[NODE_FIELD_DEVICE_NUMBER])),
                          records);
    return count;
}

namespace {

// The mount paths of a volume joined by commas; empty both for a volume mounted nowhere and when
// the query fails.
std::string VolumePathNames(const char* volumeName) {
    DWORD size = 1024;
    std::vector<char> names(size, 0);
    DWORD needed = 0;
    if (!Platform::GetVolumePathNamesForVolumeNameA(volumeName, names.data(), size, &needed)) {
        // Retries once with the size the system asked for, but only if that is really larger than
        // the first buffer and at most 1 MiB.
        if (Platform::GetLastError() != Platform::ERROR_MORE_DATA || needed <= size ||
            needed > 1024 * 1024) {
            return std::string();
        }
        size = needed;
        names.assign(size, 0);
        if (!Platform::GetVolumePathNamesForVolumeNameA(volumeName, names.data(), size, &needed)) {
            return std::string();
        }
    }
    names.back() = 0;
    std::string joined;
    for (size_t i = 0; i < names.size() && names[i] != 0;) {
        std::string name(&names[i]);
        if (!joined.empty()) {
            joined += ",";
        }
        joined += name;
        i += name.size() + 1;
    }
    return joined;
}

// Enters the volume's mount paths in VolumeMap once for each disk extent, so a volume spanning
// several disks is found from each of them. An empty path text is entered as well, which still
// marks the disk as known.
void RecordVolumeExtents(const std::string& volumeName, const std::string& pathNames) {
    std::string path = volumeName;
    // With the trailing backslash the name means the root directory of the volume; without it, the
    // volume device, which is what the extents query needs.
    if (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    NodeHandle volume = OpenNodePath(path, false);
    if (!IsNodeOpen(volume)) {
        return;
    }
    // Room for the 8-byte header and one 24-byte extent, enough for a volume that lies in one
    // piece.
    std::vector<BYTE> reply(32, 0);
    DWORD received = 0;
    DWORD status = 0;
    bool read = DeviceIoControlWithRetry(volume.handle, Platform::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
                                         nullptr, 0, reply.data(), static_cast<DWORD>(reply.size()),
                                         &received, status, DEVICE_IO_ATTEMPTS);
    // The count is filled in even when the extents do not fit, so it sizes the second try: 3
    // extents need 8 + 24 * 3 = 80 bytes.
    if (!read && status == Platform::ERROR_MORE_DATA) {
        DWORD extents = LE32(reply.data());
        if (extents > 0 && extents <= EXTENTS_MAX) {
            reply.assign(8 + 24 * static_cast<size_t>(extents), 0);
            read = DeviceIoControlWithRetry(volume.handle,
                                            Platform::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr,
                                            0, reply.data(), static_cast<DWORD>(reply.size()),
                                            &received, status, DEVICE_IO_ATTEMPTS);
        }
    }
    if (read && received >= 8) {
        DWORD extents = LE32(reply.data());
        for (DWORD i = 0; i < extents && 8 + 24 * static_cast<size_t>(i) + 24 <= received; ++i) {
            const BYTE* extent = reply.data() + 8 + 24 * i;
            VolumeMap()[LE32(extent)].Insert(LE64(extent + 8) / 512, pathNames);
        }
    }
    CloseNode(volume);
}

} // namespace

void AttachVolumePathNames(std::uint32_t diskNumber, Common::list<PartitionRecord>& records) {
    // One scan records the volumes of all disks, so further disks found in the map need no scan. A
    // disk on which no volume lies stays absent and causes a new scan on each call.
    if (VolumeMap().FindReadOnly(diskNumber) == VolumeMap().End()) {
        char name[1024] = {};
        Platform::HANDLE find = Platform::FindFirstVolumeA(name, sizeof(name));
        if (find != Platform::INVALID_HANDLE_VALUE) {
            do {
                name[sizeof(name) - 1] = 0;
                RecordVolumeExtents(name, VolumePathNames(name));
            } while (Platform::FindNextVolumeA(find, name, sizeof(name)));
            Platform::FindVolumeClose(find);
        }
    }
    auto disk = VolumeMap().FindReadOnly(diskNumber);
    if (disk == VolumeMap().End()) {
        return;
    }
    for (PartitionRecord& record : records) {
        for (const auto& entry : disk->second) {
            // A volume belongs to the partition in which its extent starts, with the end excluded:
            // start 2048 and count 204800 cover sectors 2048 to 206847. The first match is taken,
            // and records without one keep their path names as they were.
            if (entry.first >= record.startSector &&
                entry.first < record.startSector + record.sectorCount) {
                record.volumePathNames = entry.second;
                break;
            }
        }
    }
}

std::string FormatUnsignedLong(std::uint32_t value) {
    return Common::NumberToString<unsigned int>(value);
}

// The object is itself the list being filled. The returned count is dropped, so an unreadable disk
// simply leaves the list empty.
PartitionRecordList::PartitionRecordList(const std::string& diskNodeAddress) {
    ReadPartitionRecords(diskNodeAddress, *this);
}

} // namespace SysMod
} // namespace Interface
