/*
 * Finds the disks below a host bus adapter or a storage enclosure, queries them and publishes
 * those that answer well enough as children of the visited device. The adapter visit splits on the
 * adapter type: a CSMI adapter is walked through its controller device map, other adapters through
 * the volume list of their node. The chosen disks go to a SCSI, ATA or NVMe reader, which fills in
 * the drive's attributes and returns whether to publish it. The NVMe reader ends in the SCSI
 * reader, which supplies the capacity. The CSMI branch relies on enclosures already being children
 * of the adapter, because their drives are left to the enclosure visit.
 */
#include "operations/enclosures/discover_non_tessel_array_physical_drive.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "foundation/set.h"
#include "operations/enclosures/drive_info/location_and_capacity.h"
#include "operations/enclosures/drives/drive_placement.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/host_bus_adapter.h"
#include "schema/operation_table.h"
#include "sysmod/cache/cached_queries.h"
#include "sysmod/commands/ata_commands.h"
#include "sysmod/commands/nvme_commands.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/discovery/adapter_devices.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/node_address.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

namespace Node = Interface::SysMod;
using Operations::DrivePlacement::SetText;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverNonTesselArrayPhysicalDrive;
}

constexpr Platform::DWORD kTimeoutSeconds = 15;
// These select the per-kind lists of the ControllerDeviceMap in the adapter visit.
constexpr unsigned short kDriveKind = 0, kExpanderKind = 5, kSepKind = 6;

// Text of at most `width` bytes up to the first NUL.
std::string FieldText(const Platform::BYTE* bytes, std::size_t width) {
    return Common::BoundedTextToString(bytes, width);
}

// The SCSI commands in ReadScsiDrive pass through here before they are sent, so the answers come
// from the disk and not from a cache, and a silent disk holds up the discovery for a bounded time
// per command.
template <class Command> void Prepare(Command& command) {
    command.SetBypassCache(true);
    command.SetTimeout(kTimeoutSeconds);
}

// SCSI replies carry the high byte first: 0x1C 0x20 gives 0x1C20, which is 7200.
std::uint16_t BigEndian16(const Platform::BYTE* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Interface, protocol and media type are set together so that the three cannot disagree about one
// drive.
void SetInterface(Core::Device& drive, const char* interface, const char* protocol,
                  const char* media) {
    SetText(drive, ATTR_NAME_INTERFACE, interface);
    SetText(drive, ATTR_NAME_PROTOCOL, protocol);
    SetText(drive, ATTR_NAME_MEDIA_TYPE, media);
}

// The attachment key of a CSMI node: port in hex and SAS address, of the
// node itself (field 21) or of what it is attached to (field 24).
std::string OwnKey(const std::string& node) {
    return Common::ByteToHexString(Node::GetCsmiPortNumberOfSecondField(node)) +
           Node::GetProtocolAddressText(node);
}
std::string AttachedKey(const std::string& node) {
    return Common::ByteToHexString(Node::GetCsmiPortNumber(node)) + Node::GetCsmiSasAddress(node);
}

// A drive's identity when the disk gives none of its own.
void TakeIdentity(Schema::NonTesselArrayPhysicalDrive& drive, const std::string& text) {
    drive.SetIdentityText(
        text.empty() ? Operations::DiscoverNonTesselArrayPhysicalDrive::NodeIdentity(
                           static_cast<Node::ConcreteSCSIDevice&>(drive).GetNodeAddress())
                     : text);
}

} // namespace

namespace Operations {

DiscoverNonTesselArrayPhysicalDrive::DiscoverNonTesselArrayPhysicalDrive()
    : Core::DeviceOperation(Row().passMask) {}

DiscoverNonTesselArrayPhysicalDrive::~DiscoverNonTesselArrayPhysicalDrive() = default;

std::string DiscoverNonTesselArrayPhysicalDrive::GetName() const {
    return Row().name;
}

int32_t DiscoverNonTesselArrayPhysicalDrive::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverNonTesselArrayPhysicalDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new DiscoverNonTesselArrayPhysicalDriveFilter());
}

// The device is not examined. Whether a disk is usable shows only later, when the readers query
// it.
Core::FilterReturn DiscoverNonTesselArrayPhysicalDriveFilter::apply(Common::shared_ptr<Core::Device>) {
    return Core::FilterReturn();
}

std::string DiscoverNonTesselArrayPhysicalDrive::NodeIdentity(const std::string& nodeAddress) {
    Node::NodeAddressFields fields;
    Node::SplitNodeAddress(nodeAddress, fields);
    if (!fields[Node::NODE_FIELD_PROTOCOL_ADDRESS].empty()) {
        return fields[Node::NODE_FIELD_PROTOCOL_ADDRESS];
    }
    // This can be empty too. The drive then still has no identity text, and ReadScsiDrive tries
    // again once the capacity is known.
    return fields[Node::NODE_FIELD_PHYSICAL_DRIVE_PATH];
}

// Only a CSMI adapter needs the topology walk, since its drives may belong to an enclosure. For
// the others the volume list is enough, and the NVMe adapter type is passed on so that its disks
// are read as NVMe.
Core::OperationReturn DiscoverNonTesselArrayPhysicalDrive::visit(Schema::HostBusAdapter& adapter) {
    auto* scsi = dynamic_cast<Node::ConcreteSCSIDevice*>(&adapter);
    // An adapter that is not a SCSI device yields an empty node address, which is handed on as it
    // is.
    const std::string adapterNode = scsi != nullptr ? scsi->GetNodeAddress() : std::string();
    if (!adapter.AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA)) {
        return DiscoverAdapterDisks(
            adapter, adapterNode,
            adapter.AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_NVME));
    }
    Node::ControllerDeviceMap map(adapterNode);
    // The drives of an expander with a processor are its storage enclosure's.
    // So are, maybe, those of an expander whose phys the walk could not all
    // read: the phy not read may hold its processor, which the enclosure
    // discovery's own walk listed with the drives. They are left to the
    // enclosure, never published twice (the failed read has marked the
    // adapter's discovery incomplete). And so are the drives an enclosure
    // found in this pass lists, also when this walk finds no processor
    // beside them (one that left between the two walks).
    Common::set<std::string> expanders, enclosures, enclosureDrives;
    for (auto child = adapter.ChildrenBegin(); child != adapter.ChildrenEnd(); ++child) {
        auto* enclosure = dynamic_cast<Schema::StorageEnclosure*>(child->get());
        // An enclosure that is no longer present must not hold back drives, because its list may
        // be out of date and nobody else would publish them.
        if (enclosure == nullptr || !(*child)->IsPresent()) {
            continue;
        }
        const Common::list<std::string> listed = enclosure->GetDeviceAddresses();
        for (auto it = listed.Begin(); it != listed.End(); ++it) {
            enclosureDrives.Insert(OwnKey(*it));
        }
    }
    // Expanders have to be collected before the processors are walked, because the next loop looks
    // its keys up in this set. The key joins port and SAS address, so equal addresses on different
    // ports stay apart.
    if (map.CountOfKind(kExpanderKind) != 0) {
        for (auto it = map.BeginOfKind(kExpanderKind); it != map.EndOfKind(kExpanderKind); ++it) {
            expanders.Insert(OwnKey(*it));
            if (Node::IsExpanderListingIncomplete(*it)) {
                enclosures.Insert(OwnKey(*it));
            }
        }
    }
    if (map.CountOfKind(kSepKind) != 0) {
        for (auto it = map.BeginOfKind(kSepKind); it != map.EndOfKind(kSepKind); ++it) {
            // A processor marks an enclosure only when it hangs on an expander of this map. For an
            // expander with address A on port 1, OwnKey gives "01" followed by A, and AttachedKey
            // of its processor gives the same text. A processor attached to something else marks
            // nothing, so drives beside it are still published here.
            const std::string key = AttachedKey(*it);
            if (expanders.Find(key) != expanders.End()) {
                enclosures.Insert(key);
            }
        }
    }
    if (map.CountOfKind(kDriveKind) != 0) {
        for (auto it = map.BeginOfKind(kDriveKind); it != map.EndOfKind(kDriveKind); ++it) {
            const std::string node = *it;
            // Two independent tests: the first drops a drive by what it is attached to, the second
            // by its own address in an enclosure's list. Either one is enough to leave it to the
            // enclosure.
            if (enclosures.Find(AttachedKey(node)) != enclosures.End() ||
                enclosureDrives.Find(OwnKey(node)) != enclosureDrives.End()) {
                continue;
            }
            auto* drive = new Schema::NonTesselArrayPhysicalDrive(node, node);
            // The shared pointer owns the drive from here on, so a drive that is not published is
            // released at the end of the iteration.
            Common::shared_ptr<Core::Device> shared(drive);
            if (ReadScsiDrive(*drive, false, false)) {
                Core::DevicePublisher::Publish(adapter, shared);
            }
        }
    }
    return Core::OperationReturn();
}

// Counterpart of the CSMI branch above: it reads the same address list that the adapter visit uses
// to skip drives. Changing which addresses one side takes means changing the other, or drives
// appear twice or not at all.
Core::OperationReturn DiscoverNonTesselArrayPhysicalDrive::visit(Schema::StorageEnclosure& enclosure) {
    const Common::list<std::string> nodes = enclosure.GetDeviceAddresses();
    for (auto it = nodes.Begin(); it != nodes.End(); ++it) {
        auto* drive = new Schema::NonTesselArrayPhysicalDrive(*it, *it);
        Common::shared_ptr<Core::Device> shared(drive);
        if (ReadScsiDrive(*drive, false, false)) {
            Core::DevicePublisher::Publish(enclosure, shared);
        }
    }
    return Core::OperationReturn();
}

Core::OperationReturn DiscoverNonTesselArrayPhysicalDrive::DiscoverAdapterDisks(
    Core::Device& adapter, const std::string& adapterNodeAddress, bool nvme) {
    const Common::list<std::string> disks = Node::GetVolumeList(adapterNodeAddress);
    for (auto it = disks.Begin(); it != disks.End(); ++it) {
        DiscoverAdapterDisk(adapter, *it, nvme, adapterNodeAddress);
    }
    return Core::OperationReturn();
}

// Chooses the reader by transport kind. A disk whose kind matches none of the known texts is
// dropped without being queried, unless the adapter is an NVMe one.
void DiscoverNonTesselArrayPhysicalDrive::DiscoverAdapterDisk(Core::Device& adapter,
                                                              const std::string& diskNodeAddress,
                                                              bool nvme,
                                                              const std::string& adapterNodeAddress) {
    Node::NodeAddressFields fields;
    Node::SplitNodeAddress(diskNodeAddress, fields);
    const std::string& kind = fields[Node::NODE_FIELD_TRANSPORT_KIND];
    const bool scsi = kind == "SCSI";
    const bool ata = kind == "SCSIPT" || kind == "ATA";
    // NVMe wins over the other kinds: on an NVMe adapter a disk listed as "SCSI" is still read as
    // NVMe, and a disk of kind "NVME" is read so below any adapter.
    nvme = nvme || kind == "NVME";
    auto* drive = new Schema::NonTesselArrayPhysicalDrive(diskNodeAddress, adapterNodeAddress);
    Common::shared_ptr<Core::Device> shared(drive);
    bool publish = false;
    if (nvme) {
        publish = ReadNvmeDrive(*drive);
    } else if (scsi) {
        publish = ReadScsiDrive(*drive, false, false);
    } else if (ata) {
        publish = ReadAtaDrive(*drive);
    }
    if (publish) {
        Core::DevicePublisher::Publish(adapter, shared);
    }
}

// Works in two stages. The inquiry stage finds identity, model and media type and can be skipped
// when the caller already has them; the capacity stage runs in either case. A drive is worth
// publishing if it gave a world-wide id or answered the capacity command, so one failed stage does
// not lose it.
bool DiscoverNonTesselArrayPhysicalDrive::ReadScsiDrive(Schema::NonTesselArrayPhysicalDrive& drive,
                                                        bool nvme, bool skipIdentity) {
    Node::SCSIDevice& transport = drive;
    bool result = false;
    if (!skipIdentity) {
        std::vector<Platform::BYTE> inquiry(96, 0);
        Node::SCSIIdentify identify(inquiry.data(), static_cast<Platform::DWORD>(inquiry.size()));
        Prepare(identify);
        // The whole first byte is compared, so both the qualifier and the device type must be
        // zero: a connected direct-access device. Anything else gets no identity here and depends
        // on the capacity stage.
        if (Node::ScsiCommand::Send(identify, transport) && inquiry[0] == 0x00) {
            // Vendor (8 bytes) and product (16 bytes) are adjacent in the inquiry data and are
            // taken as one model text.
            const std::string model = Common::TrimString(FieldText(&inquiry[8], 24));
            const std::string firmware = Common::TrimString(FieldText(&inquiry[32], 4));
            std::string wwid, serial;
            bool has80 = false, has83 = false, has89 = false, hasB1 = false;
            std::vector<Platform::BYTE> pages(96, 0);
            // Page 0x00 lists the pages the disk supports. The optional pages below are requested
            // only if listed; when this command fails, all four flags stay false.
            Node::SCSIReadVPDPage pageList(pages.data(), static_cast<Platform::DWORD>(pages.size()), 0x00);
            Prepare(pageList);
            if (Node::ScsiCommand::Send(pageList, transport)) {
                // The disk reports the length itself, so it is capped at the 96 byte buffer less
                // its 4 byte header. A claim of 200 becomes 92, and the last byte read is
                // pages[95].
                const unsigned count = std::min<unsigned>(BigEndian16(&pages[2]), 92);
                for (unsigned i = 0; i < count; ++i) {
                    const Platform::BYTE code = pages[4 + i];
                    has80 = has80 || code == 0x80;
                    has83 = has83 || code == 0x83;
                    // Page 0x89 carries ATA information, so its presence tells a SATA disk behind
                    // a SCSI translation from a SAS disk.
                    has89 = has89 || code == 0x89;
                    hasB1 = hasB1 || code == 0xB1;
                }
            }
            if (has83) {
                Node::VPDPage83 identification;
                Prepare(identification);
                if (Node::ScsiCommand::Send(identification, transport)) {
                    // Binary NAA designators (code set 1, type 3) are preferred. Up to two are
                    // taken and the later overwrites the earlier, so with two in the page the
                    // second becomes the id. Changing this limit changes the identity of existing
                    // drives.
                    int taken = 0;
                    for (auto it = identification.Begin(); it != identification.End() && taken < 2; ++it) {
                        if (it->codeSet == 1 && it->designatorType == 3) {
                            wwid = Common::BytesToHexString(
                                reinterpret_cast<const unsigned char*>(it->bytes.data()),
                                it->bytes.size(), "");
                            ++taken;
                        }
                    }
                    // Runs only when no NAA designator was found. The first match in page order
                    // wins, either a SCSI name string (type 8, kept as text) or an EUI-64 (type 2,
                    // turned into hex).
                    for (auto it = identification.Begin(); taken == 0 && it != identification.End(); ++it) {
                        if ((it->codeSet == 2 || it->codeSet == 3) && it->designatorType == 8) {
                            wwid = FieldText(reinterpret_cast<const Platform::BYTE*>(it->bytes.data()),
                                             it->bytes.size());
                            break;
                        }
                        if (it->codeSet == 1 && it->designatorType == 2) {
                            wwid = Common::BytesToHexString(
                                reinterpret_cast<const unsigned char*>(it->bytes.data()),
                                it->bytes.size(), "");
                            break;
                        }
                    }
                }
            }
            if (has80) {
                std::vector<Platform::BYTE> page(255, 0);
                Node::VPDPage80 serialPage(page.data());
                Prepare(serialPage);
                if (Node::ScsiCommand::Send(serialPage, transport)) {
                    // The length byte may claim up to 255; the page holds 251.
                    const std::size_t length = std::min<std::size_t>(page[3], page.size() - 4);
                    serial = Common::TrimString(FieldText(&page[4], length));
                }
            }
            // A value of 1 means a non-rotating medium. Zero, the value left when nothing could be
            // read, counts as a hard disk below.
            unsigned rotation = 0;
            // The choice depends on whether page 0xB1 is listed, not on whether reading it works:
            // if the read fails, the mode page is not tried.
            if (hasB1) {
                std::vector<Platform::BYTE> page(64, 0);
                Node::SCSIReadVPDPage characteristics(page.data(), 64, 0xB1);
                Prepare(characteristics);
                if (Node::ScsiCommand::Send(characteristics, transport)) {
                    rotation = BigEndian16(&page[4]);
                }
            } else {
                std::vector<Platform::BYTE> page(32, 0);
                Node::SCSIModeSense geometry(page.data(), 32, 0x04, 0);
                Prepare(geometry);
                // The low six bits are the page code; the upper two are flags and are masked off.
                // The check also proves that the page starts at byte 8, without which the rate at
                // byte 28 (byte 20 of the page) would be some other field.
                if (Node::ScsiCommand::Send(geometry, transport) && (page[8] & 0x3F) == 0x04) {
                    rotation = BigEndian16(&page[28]);
                }
            }
            // A world-wide id alone makes the drive publishable, even if the capacity command
            // fails later.
            if (!wwid.empty()) {
                // With nvme set, this stage runs only after Identify Controller failed. The serial
                // is then joined to the id with a colon, which leaves a trailing colon if there is
                // no serial.
                drive.SetIdentityText(nvme ? wwid + ":" + serial : wwid);
                SetText(drive, ATTR_NAME_WWID, wwid);
                result = true;
                if (nvme) {
                    SetInterface(drive, ATTR_VALUE_INTERFACE_NVME, ATTR_VALUE_PROTOCOL_NVME,
                                 ATTR_VALUE_MEDIA_TYPE_SSD);
                } else if (rotation == 1) {
                    SetInterface(drive, has89 ? ATTR_VALUE_INTERFACE_SATA_SSD : ATTR_VALUE_INTERFACE_SAS_SSD,
                                 has89 ? ATTR_VALUE_PROTOCOL_SATA : ATTR_VALUE_PROTOCOL_SAS,
                                 ATTR_VALUE_MEDIA_TYPE_SSD);
                } else {
                    SetInterface(drive, has89 ? ATTR_VALUE_INTERFACE_SATA : ATTR_VALUE_INTERFACE_SAS,
                                 has89 ? ATTR_VALUE_PROTOCOL_SATA : ATTR_VALUE_PROTOCOL_SAS,
                                 ATTR_VALUE_MEDIA_TYPE_HDD);
                }
                SetText(drive, ATTR_NAME_DRIVE_MODEL, model);
                SetText(drive, ATTR_NAME_SERIAL_NUMBER, serial);
                SetText(drive, ATTR_NAME_FIRMWARE_REVISION, firmware);
            } else if (drive.GetIdentityText().empty()) {
                TakeIdentity(drive, serial);
            }
        }
    }
    std::uint64_t blocks = 0;
    Platform::BYTE capacity[8] = {};
    Node::SCSIReadCapacity10 readCapacity(0, capacity);
    Prepare(readCapacity);
    if (Node::ScsiCommand::Send(readCapacity, transport)) {
        // An answer to this command is enough to publish, even if the longer command below then
        // fails and leaves the block count at 0.
        result = true;
        std::uint32_t lastLba = 0, blockLength = 0;
        std::memcpy(&lastLba, capacity, 4);
        std::memcpy(&blockLength, capacity + 4, 4);
        // All ones means that the last block number does not fit in 32 bits, so the 16 byte
        // command is needed for the real one.
        if (lastLba == 0xFFFFFFFFu) {
            Platform::BYTE wide[32] = {};
            Node::SCSIReadCapacity16 readWide(0, wide);
            Prepare(readWide);
            if (Node::ScsiCommand::Send(readWide, transport)) {
                std::uint64_t last = 0;
                std::uint32_t length = 0;
                std::memcpy(&last, wide, 8);
                std::memcpy(&length, wide + 8, 4);
                blocks = last + 1;
                if (length > 512) {
                    blocks = (blocks * length) >> 9;
                }
            }
        } else {
            blocks = static_cast<std::uint64_t>(lastLba) + 1;
            // The reply names the last block, hence the 1 added above, and larger blocks are
            // converted to units of 512 bytes. With 4096 byte blocks and last block 244190645,
            // 244190646 * 4096 >> 9 gives 1953525168.
            if (blockLength > 512) {
                blocks = (blocks * blockLength) >> 9;
            }
        }
        // Covers a drive whose inquiry stage failed or set no identity. An identity found earlier
        // is kept.
        if (drive.GetIdentityText().empty()) {
            TakeIdentity(drive, std::string());
        }
    }
    SetText(drive, ATTR_NAME_TOTAL_BLOCKS, Common::FormatUnsignedDecimal(blocks));
    // GetMarketingBlocks is given the drive and not the count, so keep this after the line that
    // stores the total.
    SetText(drive, ATTR_NAME_MARKETING_BLOCKS, GetMarketingBlocks(drive));
    return result;
}

// One identify command supplies everything. If it fails the disk is not published, as there is no
// SCSI attempt after it.
bool DiscoverNonTesselArrayPhysicalDrive::ReadAtaDrive(Schema::NonTesselArrayPhysicalDrive& drive) {
    Node::ATAIdentify identify;
    if (!Node::ATACommand::Send(identify, drive)) {
        return false;
    }
    const Platform::BYTE* data = identify.Data();
    std::string wwid;
    // Eight bytes at two hex digits each make the 16 characters that the comparison below expects.
    for (int i = 216; i < 224; ++i) {
        wwid += Common::ByteToHexString(data[i]);
    }
    const std::string serial = Common::TrimString(FieldText(data + 20, 20));
    // Sixteen zeros mean that the disk reports no world-wide name. Taken as an identity, they
    // would be shared by all such disks, so the serial or the node address is used instead.
    if (wwid != "0000000000000000") {
        drive.SetIdentityText(wwid);
        SetText(drive, ATTR_NAME_WWID, wwid);
    } else {
        TakeIdentity(drive, serial);
    }
    // Word 217 of the identify data, low byte first. As in ReadScsiDrive, 1 means solid state and
    // other values count as a hard disk.
    const std::uint16_t rotation = static_cast<std::uint16_t>(data[434] | data[435] << 8);
    if (rotation == 1) {
        SetInterface(drive, ATTR_VALUE_INTERFACE_SATA_SSD, ATTR_VALUE_PROTOCOL_SATA, ATTR_VALUE_MEDIA_TYPE_SSD);
    } else {
        SetInterface(drive, ATTR_VALUE_INTERFACE_SATA, ATTR_VALUE_PROTOCOL_SATA, ATTR_VALUE_MEDIA_TYPE_HDD);
    }
    std::uint64_t sectors = 0;
    // The count is stored low byte first, so the loop starts at the highest byte. The bytes B0 6D
    // 70 74 followed by four zeros give 0x74706DB0, or 1953525168 sectors.
    for (int i = 7; i >= 0; --i) {
        sectors = sectors << 8 | data[200 + i];
    }
    SetText(drive, ATTR_NAME_TOTAL_BLOCKS, Common::FormatUnsignedDecimal(sectors));
    SetText(drive, ATTR_NAME_DRIVE_MODEL, Common::TrimString(FieldText(data + 54, 40)));
    SetText(drive, ATTR_NAME_SERIAL_NUMBER, serial);
    std::string firmware = Common::TrimRight(FieldText(data + 46, 8));
    // A revision that fills all eight characters is cut to its last four, so "ABCD1234" becomes
    // "1234". Shorter ones are kept whole.
    if (firmware.size() == 8) {
        firmware = firmware.substr(4);
    }
    SetText(drive, ATTR_NAME_FIRMWARE_REVISION, firmware);
    return true;
}

// Identify Controller gives identity and names, then ReadScsiDrive adds the capacity and decides
// about publishing.
bool DiscoverNonTesselArrayPhysicalDrive::ReadNvmeDrive(Schema::NonTesselArrayPhysicalDrive& drive) {
    Node::NVMEIdentifyController identify;
    const bool identified = Node::NVMECommand::Send(identify, drive);
    if (identified) {
        const Platform::BYTE* data = identify.Data();
        SetInterface(drive, ATTR_VALUE_INTERFACE_NVME, ATTR_VALUE_PROTOCOL_NVME, ATTR_VALUE_MEDIA_TYPE_SSD);
        const std::string serial = Common::TrimString(FieldText(data + 4, 20));
        TakeIdentity(drive, serial);
        SetText(drive, ATTR_NAME_SERIAL_NUMBER, serial);
        SetText(drive, ATTR_NAME_DRIVE_MODEL, Common::TrimString(FieldText(data + 24, 40)));
        SetText(drive, ATTR_NAME_FIRMWARE_REVISION, Common::TrimString(FieldText(data + 68, 4)));
    }
    // The inquiry stage is skipped exactly when the identify worked, so its values are not
    // overwritten. The drive is then published only if the capacity command answers; after a
    // failed identify, a world-wide id from the inquiry stage suffices as well.
    return ReadScsiDrive(drive, true, identified);
}

} // namespace Operations
