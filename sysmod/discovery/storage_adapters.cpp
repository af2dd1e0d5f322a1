/*
 * Finds the present storage-port interfaces, classifies the adapter behind each and appends it, as
 * a joined node address, to one of four lists: array controllers, CSMI adapters, NVMe devices or
 * others. An interface path is resolved to its device node, whose properties fill a set of address
 * fields. A predicate then picks the type from the driver and PCI ids, and the type decides
 * whether CSMI requests or a SIS probe add to the fields. The predicate looks drivers up in a
 * shared table that discovery fills before its walk. Apart from this, a boot order table is read
 * once and kept until it is forgotten.
 */
#include "sysmod/discovery/storage_adapters.h"

#include "platform/process/process_objects.h"
#include "sysmod/command_failures.h"

#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/map.h"
#include "platform/devices/csmi_layouts.h"
#include "platform/devices/devio.h"
#include "platform/devices/handle.h"
#include "platform/devices/system_rom_variables.h"
#include "sysmod/identification/allowed_controllers.h"
#include "sysmod/cache/cached_queries.h"
#include "sysmod/identification/controller_identification.h"
#include "sysmod/discovery/os_probes.h"
#include "sysmod/passthrough.h"
#include "sysmod/sis_requests.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace Interface {
namespace SysMod {
namespace Discovery {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WCHAR;

namespace {

// Where a failure of the adapters' own listing is noted.
const char kStorageAdapters[] = "the storage adapters";

constexpr int LOG_DISCOVERY = 8;
constexpr DWORD STORAGE_MINIPORT_PROPERTY = 5;
// The readers below take offsets from the start of the reply, so a payload offset has this added:
// the serial number at payload offset 52 is read at byte 80.
constexpr size_t CSMI_DATA = 28; // replies start after the miniport header

// Little-endian readers over a reply of `length` bytes; 0 outside it.
unsigned ReadLE16(const BYTE* reply, DWORD length, size_t offset) {
    // A value that lies half outside the reply counts as missing: with 30 bytes received, offset
    // 28 is read and offset 29 gives 0. Callers cannot tell such a 0 from a real one.
    if (offset + 2 > length) {
        return 0;
    }
    return static_cast<unsigned>(reply[offset] | (reply[offset + 1] << 8));
}

std::uint32_t ReadLE32(const BYTE* reply, DWORD length, size_t offset) {
    if (offset + 4 > length) {
        return 0;
    }
    // Each byte is widened before its shift; a top byte of 0x80 or more shifted by 24 as a plain
    // int would run into the sign bit.
    return static_cast<std::uint32_t>(reply[offset]) |
           (static_cast<std::uint32_t>(reply[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(reply[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(reply[offset + 3]) << 24);
}

// A NUL-terminated text field of at most `size` bytes, within the reply.
std::string ReadText(const BYTE* reply, DWORD length, size_t offset, size_t size) {
    // Tested before the subtraction below, which is unsigned and would wrap to a huge size for an
    // offset past the end.
    if (offset >= length) {
        return std::string();
    }
    // The text is bounded by both the field and the reply: an 81-byte field at offset 28 of a
    // 50-byte reply is read for 22 bytes at most.
    size_t available = length - offset;
    return Common::BoundedTextToString(reply + offset, size < available ? size : available);
}

unsigned ReadByte(const BYTE* reply, DWORD length, size_t offset) {
    return offset < length ? reply[offset] : 0;
}

// Keeps the low eight bits alone, so callers with wider values mask or split them first.
std::string HexByte(unsigned value) {
    return Common::ByteToHexString(static_cast<std::uint8_t>(value));
}

// Bus, device and function of a controller configuration, two hex digits each.
std::string BusAddressText(const BYTE* reply, DWORD length) {
    // A byte the reply does not hold reads as 0 and still yields two digits, so the result keeps
    // its fixed width of six; bus 3, device 0, function 1 gives "030001".
    return HexByte(ReadByte(reply, length, CSMI_DATA + 20)) +
           HexByte(ReadByte(reply, length, CSMI_DATA + 21)) +
           HexByte(ReadByte(reply, length, CSMI_DATA + 22));
}

// "major.minor-build.release" of four 16-bit values at the offset.
std::string RevisionText(const BYTE* reply, DWORD length, size_t offset) {
    // The values 1, 2, 3 and 4 give "1.2-3.4"; a value outside the reply shows as 0.
    return Common::NumberToString<unsigned>(ReadLE16(reply, length, offset)) + "." +
           Common::NumberToString<unsigned>(ReadLE16(reply, length, offset + 2)) + "-" +
           Common::NumberToString<unsigned>(ReadLE16(reply, length, offset + 4)) + "." +
           Common::NumberToString<unsigned>(ReadLE16(reply, length, offset + 6));
}

// The present interfaces of a class, each as UTF-8. A list the system
// could not give is noted as a failure of the discovery, never taken for no
// adapter.
std::vector<std::string> ListInterfaces(const Platform::GUID& interfaceClass) {
    std::vector<std::string> paths;
    // The length counts wide characters, with the terminators of the list included. An interface
    // that arrives between the two calls can make the list outgrow the buffer; the second call
    // then fails and is noted like any other failure.
    Platform::ULONG length = 0;
    if (Platform::CM_Get_Device_Interface_List_SizeW(&length, &interfaceClass, nullptr,
                                                     Platform::CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
        Platform::CR_SUCCESS) {
        NoteCommandFailure(kStorageAdapters, "the list of storage-port interfaces");
        return paths;
    }
    if (length == 0) {
        return paths;
    }
    std::vector<WCHAR> list(length, 0);
    if (Platform::CM_Get_Device_Interface_ListW(&interfaceClass, nullptr, list.data(), length,
                                                Platform::CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
        Platform::CR_SUCCESS) {
        NoteCommandFailure(kStorageAdapters, "the list of storage-port interfaces");
        return paths;
    }
    list.back() = 0; // the walk never leaves the buffer
    // The list is a run of NUL-terminated paths closed by an empty one. For "A", NUL, "BC", NUL,
    // NUL the walk takes the paths at 0 and 2 and stops at 5, where the empty path stands.
    for (size_t i = 0; i < list.size() && list[i] != 0;) {
        size_t end = i;
        while (end < list.size() && list[end] != 0) {
            ++end;
        }
        paths.push_back(WideToUtf8(&list[i]));
        i = end + 1;
    }
    return paths;
}

// Appending and counting are kept together so that the total returned by the discovery matches
// what it put on the lists.
void AppendAdapter(Common::list<std::string>& list, const NodeAddressFields& fields,
                   std::uint32_t& count) {
    list.PushBack(JoinNodeAddress(fields));
    ++count;
}

// Step 9: what the adapter's driver tells through CSMI.
void InterrogateCSMI(NodeAddressFields& fields, EnStorageAdapterType type) {
    NodeHandle node = OpenNode(fields, false);
    // One context serves all the requests below, and their replies are read through the same
    // pointer. What is needed from a reply must therefore be copied into the fields before the
    // next request, and the length asked for again after each one.
    MiniportRequestContext context(type == STORAGE_ADAPTER_CISS);
    const BYTE* reply = context.RequestArea();

    if (GetCSMIDriverInfo(context, node)) {
        DWORD length = context.ReplyLength();
        fields[NODE_FIELD_DRIVER_NAME] = ReadText(reply, length, CSMI_DATA, 81);
        size_t revisions = CSMI_DATA + 162;
        fields[NODE_FIELD_DRIVER_VERSION] =
            Common::NumberToString<unsigned>(ReadLE16(reply, length, revisions)) + "." +
            Common::NumberToString<unsigned>(ReadLE16(reply, length, revisions + 2)) + "." +
            Common::NumberToString<unsigned>(ReadLE16(reply, length, revisions + 4)) + "." +
            Common::NumberToString<unsigned>(ReadLE16(reply, length, revisions + 6));
    }
    // Set before the status request, so it stands when that request fails; the configuration step
    // further down is then skipped as well.
    fields[NODE_FIELD_ADAPTER_STATUS] = "UNKNOWN";
    // Done whether or not the driver answered. Without an answer the name is still empty and the
    // version is the one discovery took from the node's properties.
    fields[NODE_FIELD_DRIVER_VERSION] =
        ReadDriverFileVersion(fields[NODE_FIELD_DRIVER_NAME], fields[NODE_FIELD_DRIVER_VERSION]);

    if (GetCSMIControllerStatus(context, node)) {
        DWORD length = context.ReplyLength();
        switch (ReadLE32(reply, length, CSMI_DATA)) {
        case Platform::CSMI_SAS_CNTLR_STATUS_GOOD:
            fields[NODE_FIELD_ADAPTER_STATUS] = "OK";
            break;
        case Platform::CSMI_SAS_CNTLR_STATUS_FAILED: {
            fields[NODE_FIELD_ADAPTER_STATUS] = "FAILED";
            // A failure code of 0 adds nothing to the text; a code of 0x0012 gives "FAILED:0012".
            unsigned failure = ReadLE16(reply, length, CSMI_DATA + 8);
            if (failure != 0) {
                fields[NODE_FIELD_ADAPTER_STATUS] += ":" + FormatHex16(failure);
            }
            break;
        }
        case Platform::CSMI_SAS_CNTLR_STATUS_OFFLINE:
            fields[NODE_FIELD_ADAPTER_STATUS] = "OFFLINE";
            break;
        case Platform::CSMI_SAS_CNTLR_STATUS_POWEROFF:
            fields[NODE_FIELD_ADAPTER_STATUS] = "POWEROFF";
            break;
        default:
            fields[NODE_FIELD_ADAPTER_STATUS] = "UNKNOWN";
            break;
        }
    }

    // The configuration is requested from a controller in good state alone. In any other state the
    // serial number and PCI location are not filled here, and the slot stays as ReadSlotText left
    // it.
    if (fields[NODE_FIELD_ADAPTER_STATUS] == "OK") {
        if (type == STORAGE_ADAPTER_CISS) {
            if (GetVendorControllerConfig(context, node)) {
                DWORD length = context.ReplyLength();
                // For this driver the slot number in the configuration replaces the one derived
                // from the node's UI number; 3 becomes "S:3".
                if (fields[NODE_FIELD_DRIVER_ID] == "ZELN3") {
                    fields[NODE_FIELD_SLOT] =
                        "S:" + Common::NumberToString<unsigned>(ReadLE16(reply, length, CSMI_DATA + 16));
                }
                fields[NODE_FIELD_SERIAL_NUMBER] = ReadText(reply, length, CSMI_DATA + 52, 81);
                // Ten zeros are treated as no serial number, so that the placeholder is not taken
                // for an identity.
                if (fields[NODE_FIELD_SERIAL_NUMBER] == "0000000000") {
                    fields[NODE_FIELD_SERIAL_NUMBER].clear();
                }
                unsigned segment = 0;
                // The segment counts only when its valid mark is set, otherwise 0 is used. Segment
                // 1 with bus 3, device 0, function 0 gives "0001030000".
                if (ReadLE16(reply, length, CSMI_DATA + Platform::VLM_CSMI_CONFIG_SEGMENT_VALID_OFFSET) != 0) {
                    segment = ReadLE16(reply, length, CSMI_DATA + Platform::VLM_CSMI_CONFIG_SEGMENT_OFFSET);
                }
                fields[NODE_FIELD_PCI_LOCATION] = FormatHex16(segment) + BusAddressText(reply, length);
            }
        } else if (GetCSMIControllerConfig(context, node)) {
            DWORD length = context.ReplyLength();
            fields[NODE_FIELD_SERIAL_NUMBER] = ReadText(reply, length, CSMI_DATA + 52, 81);
            // This reply gives no segment, so "FFFF" takes its place and the location keeps the
            // ten-digit form that ParsePciLocation also produces.
            fields[NODE_FIELD_PCI_LOCATION] = "FFFF" + BusAddressText(reply, length);
            if (type == STORAGE_ADAPTER_CSMI_HBA) {
                fields[NODE_FIELD_FIRMWARE_VERSION] = RevisionText(reply, length, CSMI_DATA + 134);
                fields[NODE_FIELD_BIOS_VERSION] = RevisionText(reply, length, CSMI_DATA + 142);
            }
        }
    }
    CloseNode(node);
}

// The first hardware id and the upper-case service of a node.
void ReadPciIdentity(Platform::DEVINST node, std::string& hardwareId, std::string& service) {
    // The property is a list of strings, but ReadDevNodeProperty stops at the first NUL, which
    // leaves the first id.
    hardwareId = ReadDevNodeProperty(node, Platform::DEVPKEY_Device_HardwareIds);
    // Upper case is what makes the service comparable with the keys of DriverTable and with the
    // literals tested during discovery.
    service = Common::ToUpperString(ReadDevNodeProperty(node, Platform::DEVPKEY_Device_Service));
}

} // namespace

// The plain predicate keeps every adapter and calls it "other", so no driver or PCI lookup takes
// place and neither CSMI nor the SIS probe is used.
bool StorageAdapterDiscoveryPredicate::Evaluate(const NodeAddressFields& /*fields*/,
                                                EnStorageAdapterType& type) {
    type = STORAGE_ADAPTER_OTHER;
    return true;
}

// Sorts an adapter by its driver first and by its controller name second. Each path returns true:
// an adapter that is unknown or not allowed is turned into "other" rather than dropped, so it
// still appears in a list.
bool StorageAdapterIterator::IteratorDiscoveryPredicate::Evaluate(const NodeAddressFields& fields,
                                                                  EnStorageAdapterType& type) {
    std::uint32_t subsystemId = 0;
    std::uint32_t deviceId = 0;
    // Adapters without PCI ids end here, since their empty fields do not parse as hex; the driver
    // is then not looked at.
    if (Common::ParseHexUInt32(fields[NODE_FIELD_PCI_SUBSYSTEM_ID], subsystemId) !=
            Common::HEX_PARSE_OK ||
        Common::ParseHexUInt32(fields[NODE_FIELD_PCI_DEVICE_ID], deviceId) != Common::HEX_PARSE_OK) {
        type = STORAGE_ADAPTER_OTHER;
        return true;
    }
    auto found = DriverTable().Find(fields[NODE_FIELD_DRIVER_ID]);
    if (found == DriverTable().End()) {
        type = STORAGE_ADAPTER_OTHER;
        return true;
    }
    type = found->second;
    // For these two types the driver alone settles the matter. The remaining types must also have
    // a known controller name.
    if (type == STORAGE_ADAPTER_CSMI_HBA || type == STORAGE_ADAPTER_NVME) {
        return true;
    }
    std::string name = LookupControllerName(Common::NumberToString<unsigned int>(subsystemId),
                                            Common::NumberToString<unsigned int>(deviceId));
    if (name.empty()) {
        type = STORAGE_ADAPTER_OTHER;
        return true;
    }
    // The order of the two tests below matters: a controller that is not allowed ends as "other"
    // even when the family check has just marked it as having a bad driver.
    bool allowed = IsControllerDiscoveryAllowed(name);
    if (MatchesFamilyAndType2(name, type)) {
        type = STORAGE_ADAPTER_BAD_DRIVER;
    }
    if (!allowed) {
        type = STORAGE_ADAPTER_OTHER;
    }
    return true;
}

// The lists are obtained through the cached query with the sorting predicate, not by calling
// DiscoverStorageAdapters directly.
StorageAdapterIterator::StorageAdapterIterator() {
    IteratorDiscoveryPredicate predicate;
    CachedAdapterLists(arrayControllers, csmiAdapters, nvmeDevices, otherAdapters, predicate);
}

// One table for all callers, created on first use. It holds no rows until DiscoverStorageAdapters
// has filled it; a predicate evaluated before that finds no driver and answers "other".
Common::map<std::string, EnStorageAdapterType>& DriverTable() {
    static Common::map<std::string, EnStorageAdapterType>* table =
        Platform::MakeProcessObject<Common::map<std::string, EnStorageAdapterType>>();
    return *table;
}

namespace {

// The keys must be in upper case because they are looked up with the upper-cased service name: a
// node whose service is "stornvme" matches "STORNVME" and becomes an NVMe adapter. A driver
// without a row here is sorted as "other".
void FillDriverTable() {
    static const struct {
        const char* service;
        EnStorageAdapterType type;
    } rows[] = {
        {"QZCISSS2", STORAGE_ADAPTER_CISS}, {"QZCISSS3", STORAGE_ADAPTER_CISS},
        {"QZAHCISR", STORAGE_ADAPTER_CISS}, {"ZELN2", STORAGE_ADAPTER_CISS},
        {"ZELN3", STORAGE_ADAPTER_CISS},    {"TESSELDQ", STORAGE_ADAPTER_CISS},
        {"TESSELDQA", STORAGE_ADAPTER_CISS}, {"ZELNMD", STORAGE_ADAPTER_CISS},
        {"QZCISSS", STORAGE_ADAPTER_CISS},  {"REZARI", STORAGE_ADAPTER_SIS},
        {"ALSAS2", STORAGE_ADAPTER_CSMI_HBA}, {"VELPQIS", STORAGE_ADAPTER_PQI},
        {"VELPQI", STORAGE_ADAPTER_PQI},    {"IVNVME", STORAGE_ADAPTER_NVME},
        {"NVME", STORAGE_ADAPTER_NVME},     {"STORNVME", STORAGE_ADAPTER_NVME},
    };
    for (const auto& row : rows) {
        DriverTable().Insert(row.service, row.type);
    }
}

} // namespace

// Appends to the lists without clearing them and returns the number added by this call, not the
// lists' total length. An adapter lands in one list at most; it is left out when its node cannot
// be located or the predicate refuses it.
std::uint32_t DiscoverStorageAdapters(Common::list<std::string>& arrayControllers,
                                      Common::list<std::string>& csmiAdapters,
                                      Common::list<std::string>& nvmeDevices,
                                      Common::list<std::string>& otherAdapters,
                                      StorageAdapterDiscoveryPredicate& predicate) {
    Common::Log log;
    // Has to happen before the first Evaluate, which reads the table. Later calls find it filled
    // and leave it alone.
    if (DriverTable().empty()) {
        FillDriverTable();
    }
    std::uint32_t count = 0;
    for (const std::string& path : ListInterfaces(Platform::GUID_DEVINTERFACE_STORAGEPORT)) {
        std::u16string widePath = Platform::WidenText(path);
        // The interface path does not name a device node directly; its instance id does, and that
        // is what the locate call takes. An interface whose node is not found is skipped without
        // ending the walk.
        std::string instanceId = ReadInterfaceInstanceId(widePath.c_str());
        std::u16string wideId = Platform::WidenText(instanceId);
        Platform::DEVINST node = 0;
        if (Platform::CM_Locate_DevNodeW(&node, wideId.c_str(), Platform::CM_LOCATE_DEVNODE_NORMAL) !=
            Platform::CR_SUCCESS) {
            continue;
        }
        NodeAddressFields fields;
        fields[NODE_FIELD_INSTANCE_ID] = ReadDevNodeProperty(node, Platform::DEVPKEY_Device_InstanceId);
        fields[NODE_FIELD_DEVICE_PATH] = path;
        std::string hardwareId;
        std::string service;
        ReadPciIdentity(node, hardwareId, service);
        // The predicate reads the driver id and the PCI ids, so these fields must be filled before
        // Evaluate is called.
        fields[NODE_FIELD_DRIVER_ID] = service;
        EnStorageAdapterType type = STORAGE_ADAPTER_OTHER;
        // A node without PCI ids (a loopback, iSCSI or virtual SCSI host) is
        // a plain adapter all the same: its ids stay empty and the predicate
        // takes it for another adapter.
        ParsePciIds(hardwareId, service, fields);
        if (!predicate.Evaluate(fields, type)) {
            continue;
        }
        fields[NODE_FIELD_DRIVER_SUPPORTS_VORNIX] = "NO";
        fields[NODE_FIELD_SLOT] = "UNKNOWN";
        ReadSlotText(node, fields);
        std::string driverVersion = ReadDevNodeProperty(node, Platform::DEVPKEY_Device_DriverVersion);
        // A first value from the node's properties; CSMI may replace it below with the version of
        // the driver file.
        fields[NODE_FIELD_DRIVER_VERSION] = driverVersion;

        // Sets the device type that later chooses the list. It is provisional for SIS adapters,
        // which the probe below can still demote.
        switch (type) {
        case STORAGE_ADAPTER_CISS:
        case STORAGE_ADAPTER_PQI:
            fields[NODE_FIELD_DEVICE_TYPE] = "ARRAY_CONTROLLER";
            fields[NODE_FIELD_PROTOCOL_NUMBER] = type == STORAGE_ADAPTER_CISS ? "0" : "4";
            fields[NODE_FIELD_PROTOCOL_ADDRESS] = "CISS:0000000000000000";
            if (type == STORAGE_ADAPTER_CISS && service == "QZCISSS3") {
                fields[NODE_FIELD_DRIVER_SUPPORTS_VORNIX] = "YES:ENABLED";
            }
            break;
        case STORAGE_ADAPTER_SIS:
            fields[NODE_FIELD_DEVICE_TYPE] = "ARRAY_CONTROLLER";
            fields[NODE_FIELD_PROTOCOL_NUMBER] = "2";
            fields[NODE_FIELD_DRIVER_NAME] = "rezari.sys";
            fields[NODE_FIELD_DRIVER_VERSION] =
                ReadDevNodeProperty(node, Platform::DEVPKEY_Device_DriverVersion);
            break;
        // Such a controller is still listed among the array controllers, with the status telling
        // why it cannot be used as one. It is sent no CSMI request.
        case STORAGE_ADAPTER_BAD_DRIVER:
            fields[NODE_FIELD_ADAPTER_STATUS] = "BAD_DRIVER";
            fields[NODE_FIELD_DEVICE_TYPE] = "ARRAY_CONTROLLER";
            fields[NODE_FIELD_DRIVER_NAME] = service;
            fields[NODE_FIELD_DRIVER_VERSION] = driverVersion;
            break;
        case STORAGE_ADAPTER_CSMI_HBA:
            fields[NODE_FIELD_DEVICE_TYPE] = "CSMI_HBA";
            break;
        case STORAGE_ADAPTER_NVME:
            fields[NODE_FIELD_DEVICE_TYPE] = "NVME_DEVICE";
            break;
        default:
            fields[NODE_FIELD_DEVICE_TYPE] = "DUMB_HBA";
            fields[NODE_FIELD_DRIVER_NAME] = service;
            fields[NODE_FIELD_DRIVER_VERSION] = driverVersion;
            break;
        }

        bool asksCSMI = type == STORAGE_ADAPTER_CISS || type == STORAGE_ADAPTER_PQI ||
                        type == STORAGE_ADAPTER_CSMI_HBA;
        // The driver is first asked whether it knows the miniport property, and CSMI requests go
        // out only if it does. Otherwise the adapter is still listed, with the values gathered so
        // far and no adapter status.
        if (asksCSMI && HasMiniportProperty(fields, STORAGE_MINIPORT_PROPERTY)) {
            InterrogateCSMI(fields, type);
        } else if (type == STORAGE_ADAPTER_SIS) {
            // Without its virtual SEP address a SIS adapter is no longer presented as an array
            // controller: its device type becomes "DUMB_HBA" and it goes to the other adapters.
            if (ProbeSISVirtualSEPAddress(fields)) {
                fields[NODE_FIELD_ADAPTER_STATUS] = "OK";
                fields[NODE_FIELD_PCI_LOCATION] =
                    ParsePciLocation(ReadDevNodeProperty(node, Platform::DEVPKEY_Device_LocationInfo));
            } else {
                fields[NODE_FIELD_DEVICE_TYPE] = "DUMB_HBA";
                log.Printf(LOG_DISCOVERY, "Virtual SEP node was not found");
            }
            fields[NODE_FIELD_PHYSICAL_DRIVE_PATH].clear();
            fields[NODE_FIELD_DESCRIPTION] = ReadDevNodeProperty(node, Platform::DEVPKEY_Device_DeviceDesc);
        } else if (type == STORAGE_ADAPTER_BAD_DRIVER) {
            fields[NODE_FIELD_PCI_LOCATION] =
                ParsePciLocation(ReadDevNodeProperty(node, Platform::DEVPKEY_Device_LocationInfo));
        }

        // The list is chosen by this text and not by the type, because a SIS adapter may have been
        // demoted above while its type stayed the same.
        const std::string& deviceType = fields[NODE_FIELD_DEVICE_TYPE];
        if (deviceType == "ARRAY_CONTROLLER") {
            fields[NODE_FIELD_DESCRIPTION] = ReadDevNodeProperty(node, Platform::DEVPKEY_Device_DeviceDesc);
            log.Printf(LOG_DISCOVERY,
                       "Discovered Tessel RAID/HBA Controller. BaseID: %s. Node: %s. Driver ID: %s",
                       fields[NODE_FIELD_INSTANCE_ID].c_str(), fields[NODE_FIELD_DEVICE_PATH].c_str(),
                       fields[NODE_FIELD_DRIVER_ID].c_str());
            AppendAdapter(arrayControllers, fields, count);
        } else if (deviceType == "CSMI_HBA") {
            log.Printf(LOG_DISCOVERY, "Discovered CSMI HBA Controller. BaseID: %s. Node: %s. Driver ID: %s",
                       fields[NODE_FIELD_INSTANCE_ID].c_str(), fields[NODE_FIELD_DEVICE_PATH].c_str(),
                       fields[NODE_FIELD_DRIVER_ID].c_str());
            AppendAdapter(csmiAdapters, fields, count);
        } else if (deviceType == "NVME_DEVICE") {
            log.Printf(LOG_DISCOVERY, "Discovered NVME Device. BaseID: %s. Node: %s. Driver ID: %s",
                       fields[NODE_FIELD_INSTANCE_ID].c_str(), fields[NODE_FIELD_DEVICE_PATH].c_str(),
                       fields[NODE_FIELD_DRIVER_ID].c_str());
            fields[NODE_FIELD_PHYSICAL_DRIVE_PATH].clear();
            fields[NODE_FIELD_DESCRIPTION] = ReadDevNodeProperty(node, Platform::DEVPKEY_Device_DeviceDesc);
            fields[NODE_FIELD_PCI_LOCATION] =
                ParsePciLocation(ReadDevNodeProperty(node, Platform::DEVPKEY_Device_LocationInfo));
            AppendAdapter(nvmeDevices, fields, count);
        } else {
            fields[NODE_FIELD_PHYSICAL_DRIVE_PATH].clear();
            fields[NODE_FIELD_DESCRIPTION] = ReadDevNodeProperty(node, Platform::DEVPKEY_Device_DeviceDesc);
            std::string location = ReadDevNodeProperty(node, Platform::DEVPKEY_Device_LocationInfo);
            // A location such as "Channel 0" belongs to a channel below the real adapter and holds
            // no PCI position, so the identity is taken from the parent node.
            if (location.compare(0, 8, "Channel ") == 0) {
                fields[NODE_FIELD_CHANNEL_LOCATION] = location;
                Platform::DEVINST parent = 0;
                std::string parentId;
                // Both calls must succeed before anything is replaced. If one fails, the fields
                // stay those of the channel, and its location text, which is no PCI position, is
                // later turned into "FFFFFFFFFF".
                if (Platform::CM_Get_Parent(&parent, node, 0) == Platform::CR_SUCCESS &&
                    ReadDeviceId(parent, parentId)) {
                    fields[NODE_FIELD_DESCRIPTION] =
                        ReadDevNodeProperty(parent, Platform::DEVPKEY_Device_DeviceDesc);
                    // The entry now mixes two nodes: instance id, description, PCI ids and
                    // location come from the parent, while the device path and driver id remain
                    // those of the channel.
                    fields[NODE_FIELD_INSTANCE_ID] = parentId;
                    location = ReadDevNodeProperty(parent, Platform::DEVPKEY_Device_LocationInfo);
                    std::string parentHardwareId;
                    std::string parentService;
                    ReadPciIdentity(parent, parentHardwareId, parentService);
                    ParsePciIds(parentHardwareId, parentService, fields);
                }
            }
            // An empty location leaves the field unset, unlike a text that cannot be parsed, which
            // gives "FFFFFFFFFF".
            if (!location.empty()) {
                fields[NODE_FIELD_PCI_LOCATION] = ParsePciLocation(location);
            }
            AppendAdapter(otherAdapters, fields, count);
        }
    }
    return count;
}

// Reads a property as wide text and returns it in UTF-8, or an empty string when it is absent or
// unreadable. The property's type is not checked, so it suits text properties; numbers such as the
// UI number are read separately in ReadSlotText.
std::string ReadDevNodeProperty(Platform::DEVINST node, const Platform::DEVPROPKEY& key) {
    Platform::DEVPROPTYPE type = 0;
    Platform::ULONG size = 0;
    // With no buffer this call is expected to report that the buffer is too small, so its result
    // is ignored and the size alone tells whether the property exists.
    Platform::CM_Get_DevNode_PropertyW(node, &key, &type, nullptr, &size, 0);
    if (size == 0) {
        return std::string();
    }
    // Room for a terminating NUL even when the property has none.
    std::vector<BYTE> buffer(size + 2, 0);
    if (Platform::CM_Get_DevNode_PropertyW(node, &key, &type, buffer.data(), &size, 0) !=
        Platform::CR_SUCCESS) {
        return std::string();
    }
    // The bytes are copied into properly aligned wide characters, in whole units, with one zero
    // unit left at the end. A property of 10 bytes has a 12-byte buffer and 7 units, of which 6
    // are copied.
    std::vector<WCHAR> text(buffer.size() / 2 + 1, 0);
    std::memcpy(text.data(), buffer.data(), buffer.size() / 2 * 2);
    return WideToUtf8(text.data());
}

std::string WideToUtf8(const WCHAR* text) {
    if (text == nullptr) {
        return std::string();
    }
    // A length of -1 makes the call work up to the terminating NUL and count it, so "abc" gives a
    // size of 4. A result of 0 means failure and leads to an empty string.
    int size = Platform::WideCharToMultiByte(Platform::CP_UTF8, 0, text, -1, nullptr, 0, nullptr,
                                             nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
    if (Platform::WideCharToMultiByte(Platform::CP_UTF8, 0, text, -1, buffer.data(), size, nullptr,
                                      nullptr) == 0) {
        return std::string();
    }
    return std::string(buffer.data());
}

// Returns whether the two id fields were set; on false they keep what they held. Discovery ignores
// the result, since an adapter without ids is listed too.
bool ParsePciIds(const std::string& hardwareId, const std::string& service,
                 NodeAddressFields& fields) {
    unsigned vendor = 0;
    unsigned device = 0;
    unsigned subsystemDevice = 0;
    unsigned subsystemVendor = 0;
    // The width of 4 splits the eight digits after SUBSYS_ into device and vendor, and the vendor
    // is then stored first. "PCI\VEN_1234&DEV_0097&SUBSYS_31905678" gives the device id "12340097"
    // and the subsystem id "56783190".
    if (std::sscanf(hardwareId.c_str(), "PCI\\VEN_%4x&DEV_%4x&SUBSYS_%4x%4x", &vendor, &device,
                    &subsystemDevice, &subsystemVendor) == 4) {
        fields[NODE_FIELD_PCI_DEVICE_ID] = FormatHex16(vendor) + FormatHex16(device);
        fields[NODE_FIELD_PCI_SUBSYSTEM_ID] = FormatHex16(subsystemVendor) + FormatHex16(subsystemDevice);
        return true;
    }
    if (service == "ATAPI") {
        fields[NODE_FIELD_PCI_DEVICE_ID] = "00000000";
        fields[NODE_FIELD_PCI_SUBSYSTEM_ID] = "00000000";
        return true;
    }
    return false;
}

// Turns "PCI bus 25, device 0, function 1" into "FFFF190001": no segment is known, and the numbers
// are written in hex. The wording must match exactly; other text, an empty one included, gives ten
// F digits, the same width as a real location.
std::string ParsePciLocation(const std::string& location) {
    int bus = 0;
    int device = 0;
    int function = 0;
    if (std::sscanf(location.c_str(), "PCI bus %d, device %d, function %d", &bus, &device,
                    &function) != 3) {
        return "FFFFFFFFFF";
    }
    return "FFFF" + HexByte(static_cast<unsigned>(bus) & 0xFF) +
           HexByte(static_cast<unsigned>(device) & 0xFF) +
           HexByte(static_cast<unsigned>(function) & 0xFF);
}

// Asks a driver whether it supports a property, without reading the property itself. An interface
// that cannot be opened gives a silent false, while a query that fails is also noted as a command
// failure.
bool HasMiniportProperty(const NodeAddressFields& fields, DWORD propertyId) {
    Platform::HANDLE handle = Platform::CreateFileA(
        fields[NODE_FIELD_DEVICE_PATH].c_str(), Platform::GENERIC_READ,
        Platform::FILE_SHARE_READ | Platform::FILE_SHARE_WRITE, nullptr, Platform::OPEN_EXISTING, 0,
        nullptr);
    if (handle == Platform::INVALID_HANDLE_VALUE) {
        return false;
    }
    // The property id and the query kind are laid out as little-endian 32-bit values and the last
    // four bytes stay zero. Property 5 gives 05 00 00 00, 01 00 00 00, 00 00 00 00.
    BYTE query[12] = {};
    const DWORD existsQuery = 1;
    for (int i = 0; i < 4; ++i) {
        query[i] = static_cast<BYTE>(propertyId >> (8 * i));
        query[4 + i] = static_cast<BYTE>(existsQuery >> (8 * i));
    }
    std::vector<BYTE> reply(512, 0);
    DWORD returned = 0;
    DWORD status = 0;
    // Success of the call is the whole answer; the reply buffer is passed along but its content is
    // not looked at.
    bool answered = DeviceIoControlWithRetry(handle, Platform::IOCTL_STORAGE_QUERY_PROPERTY, query,
                                             sizeof(query), reply.data(),
                                             static_cast<DWORD>(reply.size()), &returned, status,
                                             DEVICE_IO_ATTEMPTS);
    Platform::CloseHandle(handle);
    if (!answered) {
        NoteCommandFailure(fields[NODE_FIELD_DEVICE_PATH], "adapter property query");
    }
    return answered;
}

void ReadSlotText(Platform::DEVINST node, NodeAddressFields& fields) {
    Platform::DEVPROPTYPE type = 0;
    Platform::ULONG size = 0;
    Platform::CM_Get_DevNode_PropertyW(node, &Platform::DEVPKEY_Device_UINumber, &type, nullptr,
                                       &size, 0);
    BYTE bytes[4] = {};
    std::uint32_t number = 0;
    // The number is accepted only when the property is exactly four bytes long and the read
    // succeeds. Otherwise it stays 0, which SlotText renders as "UNKNOWN".
    if (size == sizeof(bytes) &&
        Platform::CM_Get_DevNode_PropertyW(node, &Platform::DEVPKEY_Device_UINumber, &type, bytes,
                                           &size, 0) == Platform::CR_SUCCESS) {
        number = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                 (static_cast<std::uint32_t>(bytes[2]) << 16) |
                 (static_cast<std::uint32_t>(bytes[3]) << 24);
    }
    // The cell system test is made for a nonzero number alone, because the text for 0 does not
    // depend on it.
    fields[NODE_FIELD_SLOT] = SlotText(number, number != 0 && IsAcpiCellSystem());
}

// Gives four digits for the low 16 bits and drops what lies above them: 0x12345 becomes "2345".
std::string FormatHex16(std::uint32_t value) {
    return HexByte((value >> 8) & 0xFF) + HexByte(value & 0xFF);
}

// The size goes in as the buffer's capacity and comes back as the number of bytes read, which is
// how ReadBootOrderTable uses it.
bool ReadBootOrderVariable(BYTE* buffer, DWORD& size) {
    return Platform::ReadSystemRomVariable("VRHORD", buffer, size);
}

namespace {

// A count of 0 stands for an empty or unreadable table. The read mark records that an attempt was
// made, not that it succeeded.
struct BootOrderTable {
    BYTE bytes[256] = {};
    DWORD count = 0;
    bool read = false;
};

BootOrderTable& TheBootOrderTable() {
    static BootOrderTable table;
    return table;
}

// Reads the variable on the first call and does nothing afterwards. A failed attempt is kept as
// well, so it is not repeated until ForgetBootOrderTable is called.
void ReadBootOrderTable() {
    BootOrderTable& table = TheBootOrderTable();
    if (table.read) {
        return;
    }
    table.count = sizeof(table.bytes);
    if (!ReadBootOrderVariable(table.bytes, table.count)) {
        table.count = 0;
    }
    // Keeps the count within the array, whatever size was reported, so that users of the table can
    // rely on it as a bound.
    if (table.count > sizeof(table.bytes)) {
        table.count = sizeof(table.bytes);
    }
    table.read = true;
}

} // namespace

// Puts back a fresh table with its read mark cleared, which makes the next IsFirstBootController
// read the variable again.
void ForgetBootOrderTable() {
    TheBootOrderTable() = BootOrderTable();
}

bool IsBootOrderTableAvailable() {
    return false;
}

// Compares a controller with the first entry of the boot order: a subsystem id of four bytes,
// highest first, then the slot. The bytes 12 34 56 78 03 match subsystem id 0x12345678 in slot 3.
// With fewer than five bytes there is no complete entry, and no controller counts as first.
bool IsFirstBootController(BYTE slot, std::uint32_t subsystemId) {
    ReadBootOrderTable();
    const BootOrderTable& table = TheBootOrderTable();
    if (table.count < 5) {
        return false;
    }
    std::uint32_t first = (static_cast<std::uint32_t>(table.bytes[0]) << 24) |
                          (static_cast<std::uint32_t>(table.bytes[1]) << 16) |
                          (static_cast<std::uint32_t>(table.bytes[2]) << 8) | table.bytes[3];
    return table.bytes[4] == slot && first == subsystemId;
}

} // namespace Discovery
} // namespace SysMod
} // namespace Interface
