/*
 * Answers the storage control requests of a simulated machine's disks and volumes from plain
 * fields, and lists its device nodes. OsDevices::Find turns a path into a disk or volume, and that
 * object's Control picks the work by request code. A typical answer checks for a refusal, then the
 * buffer size, then fills a zeroed little-endian reply that Deliver copies out. Pass-through
 * instead hands the request to a temporary adapter port in front of the disk's SCSI target. Fields
 * are read afresh on each request, so a change to a disk shows in its next reply.
 */
#include "platform/sim/os_devices/os_devices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/devices/devio.h"
#include "platform/sim/adapters/adapter.h"
#include "platform/os/wide_text.h"
#include "platform/sim/machine.h"
#include "platform/sim/wire.h"

namespace Platform {
namespace Sim {

namespace {

constexpr uint32_t kPropertyDevice = 0;
constexpr uint32_t kPropertyDeviceId = 2;
constexpr uint32_t kPropertyMiniport = 5;
constexpr uint32_t kPropertyAlignment = 6;
constexpr uint32_t kQueryStandard = 0;
constexpr uint32_t kQueryExists = 1;
constexpr size_t kQuerySize = 8; // property id and query type; the rest is not read

constexpr size_t kLayoutHeader = 48;
constexpr size_t kLayoutEntry = 144;

// Low half first: 0x0000000100000002 becomes 02 00 00 00 01 00 00 00.
void PutLE64(uint8_t* p, uint64_t v) {
    PutLE32(p, static_cast<uint32_t>(v));
    PutLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Copies a reply into the caller's buffer, cut to its size.
DWORD Deliver(const Bytes& reply, uint8_t* out, DWORD outSize, DWORD* bytesReturned) {
    // A cut reply still counts as success, so requests that must fail on a short buffer check
    // outSize before they call this.
    size_t count = std::min<size_t>(reply.size(), outSize);
    // Skips the copy when nothing fits, since out may then be null.
    if (count > 0) {
        std::memcpy(out, reply.data(), count);
    }
    *bytesReturned = static_cast<DWORD>(count);
    return ERROR_SUCCESS;
}

// Always four upper-case digits, so 0x5B gives "005B"; a 16-bit value plus the NUL fits the
// buffer.
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value);
    return text;
}

} // namespace

// Returns copies, so a tree already handed out does not follow later changes to the machine.
// Adapter nodes leave parentId empty, which places them below the root; the root must therefore
// stay at index 0.
std::vector<DeviceNode> BuildDeviceTree(const Machine& machine) {
    std::vector<DeviceNode> nodes;
    DeviceNode root;
    root.instanceId = "HTREE\\ROOT\\0";
    nodes.push_back(root);
    const std::vector<DeviceNode>& added = machine.Os().AddedNodes();
    for (const auto& adapter : machine.Adapters()) {
        const AdapterInfo& info = adapter->info;
        // Clearing an adapter's instance id takes its node out of the tree while the adapter stays
        // in the machine.
        if (info.instanceId.empty()) {
            continue;
        }
        // An added node wins over the adapter's own and takes nothing from it: whoever adds it
        // must fill in the storage port interface too, or the node has none.
        bool replaced = std::any_of(added.begin(), added.end(), [&](const DeviceNode& node) {
            return EqualNoCase(node.instanceId, info.instanceId);
        });
        if (replaced) {
            continue;
        }
        DeviceNode node;
        node.instanceId = info.instanceId;
        // A given hardware id stands alone; otherwise two are made, the more specific first.
        if (!info.hardwareId.empty()) {
            node.hardwareIds.push_back(info.hardwareId);
        } else {
            // Vendor 1000, device 0097, subsystem vendor 1000 and subsystem device 3020 give
            // PCI\VEN_1000&DEV_0097&SUBSYS_30201000&REV_01.
            node.hardwareIds.push_back("PCI\\VEN_" + Hex4(info.vendorId) + "&DEV_" +
                                       Hex4(info.deviceId) + "&SUBSYS_" +
                                       Hex4(info.subsystemDeviceId) + Hex4(info.subsystemVendorId) +
                                       "&REV_01");
            node.hardwareIds.push_back("PCI\\VEN_" + Hex4(info.vendorId) + "&DEV_" +
                                       Hex4(info.deviceId));
        }
        node.service = info.service;
        node.driverVersion = info.driverVersion;
        node.description = info.description;
        node.location = info.location;
        // 0 stands for no UI number, so an adapter cannot report a number of 0.
        node.hasUiNumber = info.uiNumber != 0;
        node.uiNumber = info.uiNumber;
        node.storagePortInterface = adapter->Path();
        nodes.push_back(node);
    }
    nodes.insert(nodes.end(), added.begin(), added.end());
    return nodes;
}

// Leaves error untouched when the request is not refused. What counts is the entry in the map, not
// its value: a refusal stored with error 0 makes the request succeed with no bytes returned.
bool RefusableDevice::Refused(OsRequest request, DWORD& error) const {
    auto found = refused_.find(request);
    if (found == refused_.end()) {
        return false;
    }
    error = found->second;
    return true;
}

// ---------------------------------------------------------------- OS disks

OsDisk::OsDisk(const std::string& interfacePath, uint32_t number)
    : interfacePath_(interfacePath), number_(number) {}

DWORD OsDisk::Control(DWORD code, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                      DWORD* bytesReturned, LoggedRequest& log) {
    *bytesReturned = 0;
    // Set before the switch because pass-through gives this same log entry to the port's Control.
    log.kind = RequestKind::Other;
    DWORD error = 0;
    switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        // The refusal comes before the size check, so the chosen error is returned even to a
        // caller with a short buffer.
        if (Refused(OsRequest::DeviceNumber, error)) {
            return error;
        }
        if (outSize < 12) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        // The last four bytes, the partition number, stay 0: the handle is for the whole disk.
        Bytes reply(12, 0);
        PutLE32(&reply[0], FILE_DEVICE_DISK);
        PutLE32(&reply[4], number_);
        return Deliver(reply, out, outSize, bytesReturned);
    }
    case IOCTL_STORAGE_QUERY_PROPERTY:
        return QueryProperty(in, inSize, out, outSize, bytesReturned);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        if (Refused(OsRequest::Geometry, error)) {
            return error;
        }
        if (outSize < 24) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        Bytes reply(24, 0);
        // Taken as set, not worked out from length; a disk whose geometry and size should agree
        // needs both filled in to match.
        PutLE64(&reply[0], cylinders);
        PutLE32(&reply[8], 12); // fixed media
        PutLE32(&reply[12], tracksPerCylinder);
        PutLE32(&reply[16], sectorsPerTrack);
        PutLE32(&reply[20], bytesPerSector);
        return Deliver(reply, out, outSize, bytesReturned);
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        if (Refused(OsRequest::Length, error)) {
            return error;
        }
        if (outSize < 8) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        Bytes reply(8, 0);
        PutLE64(&reply[0], length);
        return Deliver(reply, out, outSize, bytesReturned);
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
        if (Refused(OsRequest::Layout, error)) {
            return error;
        }
        return Layout(out, outSize, bytesReturned);
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        if (Refused(OsRequest::PassThrough, error)) {
            return error;
        }
        return PassThrough(in, inSize, out, outSize, bytesReturned, log);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// Checks run in order: input size, known property, refusal, query type, output size. An exists
// query thus fails for a refused property just as for an absent one, and needs no output buffer.
DWORD OsDisk::QueryProperty(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                            DWORD* bytesReturned) {
    if (in == nullptr || inSize < kQuerySize) {
        return ERROR_INVALID_PARAMETER;
    }
    uint32_t property = GetLE32(in);
    uint32_t query = GetLE32(in + 4);
    // Each property has its own refusal key, so one can be refused while the others still answer.
    OsRequest request;
    switch (property) {
    case kPropertyDevice:
        request = OsRequest::DeviceProperty;
        break;
    case kPropertyDeviceId:
        request = OsRequest::DeviceIdProperty;
        break;
    case kPropertyAlignment:
        request = OsRequest::AlignmentProperty;
        break;
    default:
        return ERROR_NOT_SUPPORTED;
    }
    DWORD error = 0;
    if (Refused(request, error)) {
        return error;
    }
    if (query == kQueryExists) {
        return ERROR_SUCCESS;
    }
    if (query != kQueryStandard) {
        return ERROR_INVALID_PARAMETER;
    }
    // Eight bytes hold the two leading fields, so a caller can probe with a small buffer, read the
    // full size and ask again.
    if (outSize < 8) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    Bytes reply;
    if (property == kPropertyDevice) {
        reply.assign(40, 0);
        reply[8] = 0x00; // direct access
        auto addText = [&reply](size_t offsetField, bool present, const std::string& text) {
            if (!present) {
                return;
            }
            // The offset is the reply's length before the text is added. With vendor "ABC" and a
            // product, the vendor starts at 40, its NUL makes the length 44, and the product
            // starts at 44. A text that is present but empty still gets an offset, pointing at its
            // NUL; an absent one keeps offset 0.
            PutLE32(&reply[offsetField], static_cast<uint32_t>(reply.size()));
            reply.insert(reply.end(), text.begin(), text.end());
            reply.push_back(0);
        };
        addText(12, hasVendor, vendor);
        addText(16, hasProduct, product);
        addText(20, true, revision);
        addText(24, hasSerial, serial);
        PutLE32(&reply[28], busType);
    } else if (property == kPropertyDeviceId) {
        reply.assign(12, 0);
        PutLE32(&reply[8], static_cast<uint32_t>(identifiers.size()));
        for (const StorageIdentifier& id : identifiers) {
            size_t start = reply.size();
            // Rounds up to a multiple of 4 so the next identifier starts aligned: 5 bytes give 16
            // + 5 = 21, rounded to 24, with three zero bytes of padding.
            size_t next = (16 + id.bytes.size() + 3) & ~static_cast<size_t>(3);
            // Growing the reply can move its storage, so addresses into it are taken only after
            // this.
            reply.resize(start + next, 0);
            PutLE32(&reply[start], id.codeSet);
            PutLE32(&reply[start + 4], id.type);
            PutLE16(&reply[start + 8], static_cast<uint16_t>(id.bytes.size()));
            PutLE16(&reply[start + 10], static_cast<uint16_t>(next));
            PutLE32(&reply[start + 12], id.association);
            if (!id.bytes.empty()) {
                std::memcpy(&reply[start + 16], id.bytes.data(), id.bytes.size());
            }
        }
    } else {
        reply.assign(28, 0);
        PutLE32(&reply[16], bytesPerSector);
        PutLE32(&reply[20], physicalSectorSize);
    }
    PutLE32(&reply[0], static_cast<uint32_t>(reply.size())); // version
    // Written last, once the texts or identifiers have been added. It gives the full length even
    // when Deliver cuts the reply.
    PutLE32(&reply[4], static_cast<uint32_t>(reply.size())); // size
    return Deliver(reply, out, outSize, bytesReturned);
}

DWORD OsDisk::Layout(uint8_t* out, DWORD outSize, DWORD* bytesReturned) {
    // A raw disk reports no partitions, even if some are in the list.
    size_t count = layoutStyle == 2 ? 0 : partitions.size();
    // MBR layouts report at least four entries, as the OS does.
    size_t entries = layoutStyle == 0 ? std::max<size_t>(count, 4) : std::max<size_t>(count, 1);
    size_t size = kLayoutHeader + entries * kLayoutEntry;
    // Not cut like a property reply. An MBR disk with two partitions needs 48 + 4 * 144 = 624
    // bytes, and 623 fail.
    if (outSize < size) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    Bytes reply(size, 0);
    PutLE32(&reply[0], layoutStyle);
    // The MBR count includes the unused entries, which stay zeroed; GPT and raw count only the
    // real partitions, though room for one entry is kept even when there are none.
    PutLE32(&reply[4], static_cast<uint32_t>(layoutStyle == 0 ? entries : count));
    for (size_t i = 0; i < count; ++i) {
        const Partition& p = partitions[i];
        uint8_t* e = &reply[kLayoutHeader + i * kLayoutEntry];
        PutLE32(e, layoutStyle);
        PutLE64(e + 8, p.start);
        PutLE64(e + 16, p.length);
        PutLE32(e + 24, p.number);
        if (layoutStyle == 0) {
            e[32] = p.mbrType;
        } else {
            std::memcpy(e + 32, p.gptType.data(), 16);
            std::memcpy(e + 48, p.gptId.data(), 16);
        }
    }
    return Deliver(reply, out, outSize, bytesReturned);
}

DWORD OsDisk::PassThrough(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                          DWORD* bytesReturned, LoggedRequest& log) {
    // Without a target the disk answers as it does for an unknown request code.
    if (!target) {
        return ERROR_INVALID_FUNCTION;
    }
    if (in == nullptr || inSize < kSptdSize) {
        return ERROR_INVALID_PARAMETER;
    }
    // The disk's port driver: its own address, whatever the request names.
    Bytes request(in, in + inSize);
    // Changes only the copy; the size check above must come first, as these bytes lie in the fixed
    // part of the request.
    request[kSptdPathId] = pathId;
    request[kSptdTargetId] = targetId;
    request[kSptdLun] = lun;
    // Lives for this one request and holds only this disk's target, at the address just written,
    // so the request cannot reach another target.
    Adapter port(DriverKind::ScsiPort, interfacePath_);
    port.AddScsiTarget(pathId, targetId, lun, target);
    return port.Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, request.data(), inSize, out, outSize,
                        bytesReturned, log);
}

// ----------------------------------------------------------------- volumes

OsVolume::OsVolume(const std::string& name) : name_(name) {}

DWORD OsVolume::Control(DWORD code, const uint8_t* /*in*/, DWORD /*inSize*/, uint8_t* out,
                        DWORD outSize, DWORD* bytesReturned, LoggedRequest& log) {
    *bytesReturned = 0;
    log.kind = RequestKind::Other;
    if (code != IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS) {
        return ERROR_INVALID_FUNCTION;
    }
    DWORD error = 0;
    if (Refused(OsRequest::Extents, error)) {
        return error;
    }
    if (outSize < 8) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // Keeps room for one extent even when there are none, so the reply is then 32 bytes with a
    // count of 0.
    size_t size = 8 + 24 * std::max<size_t>(extents.size(), 1);
    Bytes reply(size, 0);
    PutLE32(&reply[0], static_cast<uint32_t>(extents.size()));
    for (size_t i = 0; i < extents.size(); ++i) {
        uint8_t* e = &reply[8 + 24 * i];
        PutLE32(e, extents[i].disk);
        PutLE64(e + 8, extents[i].start);
        PutLE64(e + 16, extents[i].length);
    }
    // Measures the real extents, not the padded size: two need 56 bytes, so a 32-byte buffer gets
    // only the count, while a volume without extents succeeds with 8 bytes.
    if (outSize < 8 + 24 * extents.size()) {
        // Only the count: the caller grows its buffer.
        std::memcpy(out, reply.data(), 8);
        *bytesReturned = 8;
        return ERROR_MORE_DATA;
    }
    return Deliver(reply, out, outSize, bytesReturned);
}

// --------------------------------------------------------------- the view

std::shared_ptr<OsDisk> OsDevices::AddDisk(const std::string& interfacePath, uint32_t number) {
    // Duplicates are not checked. The caller shares the returned disk and fills in its fields
    // afterwards.
    disks_.push_back(std::make_shared<OsDisk>(interfacePath, number));
    return disks_.back();
}

std::shared_ptr<OsVolume> OsDevices::AddVolume(const std::string& name) {
    volumes_.push_back(std::make_shared<OsVolume>(name));
    return volumes_.back();
}

// Disks are tried before volumes, each in the order added, so the first match wins when paths or
// numbers repeat.
std::shared_ptr<DeviceDriver> OsDevices::Find(const std::string& path) const {
    for (const auto& disk : disks_) {
        if (EqualNoCase(disk->InterfacePath(), path) ||
            EqualNoCase("\\\\.\\PhysicalDrive" + std::to_string(disk->Number()), path)) {
            return disk;
        }
    }
    for (const auto& volume : volumes_) {
        std::string name = volume->Name();
        // The backslash is dropped from the stored name, not from the path, so the path must come
        // without it.
        if (!name.empty() && name.back() == '\\') {
            name.pop_back();
        }
        if (EqualNoCase(name, path)) {
            return volume;
        }
    }
    return nullptr;
}

DWORD AnswerAdapterPropertyQuery(bool hasMiniport, const uint8_t* in, DWORD inSize,
                                 DWORD* bytesReturned) {
    *bytesReturned = 0;
    if (in == nullptr || inSize < kQuerySize) {
        return ERROR_INVALID_PARAMETER;
    }
    uint32_t property = GetLE32(in);
    uint32_t query = GetLE32(in + 4);
    // The error code is the whole answer: no bytes are returned, and a standard query of the same
    // property is not supported even with a miniport.
    if (property == kPropertyMiniport && query == kQueryExists && hasMiniport) {
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_SUPPORTED;
}

} // namespace Sim
} // namespace Platform
