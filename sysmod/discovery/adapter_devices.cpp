#include "sysmod/discovery/adapter_devices.h"

#include "sysmod/command_failures.h"

#include "foundation/conversions.h"
#include "foundation/log.h"
#include "platform/process/interrupts.h"
#include "platform/devices/csmi_layouts.h"
#include "sysmod/node_address.h"
#include "sysmod/passthrough.h"
#include "sysmod/request_bytes.h"
#include "sysmod/scsi_status.h"
#include "sysmod/senders.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;

const char* const REVERSED_LOGICAL_ID_SUBSYSTEM = "E7A13104";
const char* const EXPANDER_LISTING_INCOMPLETE = "INCOMPLETE";

bool IsExpanderListingIncomplete(const std::string& nodeAddress) {
    NodeAddressFields fields;
    SplitNodeAddress(nodeAddress, fields);
    return fields[NODE_FIELD_DEVICE_TYPE] == "EXPANDER" &&
           fields[NODE_FIELD_ADAPTER_STATUS] == EXPANDER_LISTING_INCOMPLETE;
}

namespace {

constexpr int LOG_DISCOVERY = 8;

// Phy information.
constexpr DWORD PHY_INFO_SIZE = 2080;
constexpr size_t PHY_COUNT = 28;
constexpr size_t PHY_ENTITIES = 32;
constexpr size_t PHY_ENTITY_SIZE = 64;
constexpr size_t MAX_PHYS = 32;
// Phy entity.
constexpr size_t ENTITY_OWN_SAS_ADDRESS = 12;
constexpr size_t ENTITY_OWN_PHY = 20;
constexpr size_t ENTITY_PORT = 28;
constexpr size_t ENTITY_LINK_RATE = 29;
constexpr size_t ENTITY_ATTACHED_TYPE = 36;
constexpr size_t ENTITY_ATTACHED_TARGETS = 39;
constexpr size_t ENTITY_ATTACHED_SAS_ADDRESS = 48;
// SMP pass-through.
constexpr DWORD SMP_SIZE = 2092;
constexpr size_t SMP_PHY = 28;
constexpr size_t SMP_PORT = 29;
constexpr size_t SMP_RATE = 30;
constexpr size_t SMP_DESTINATION = 32;
constexpr size_t SMP_REQUEST_LENGTH = 40;
constexpr size_t SMP_FRAME_TYPE = 44;
constexpr size_t SMP_FUNCTION = 45;
constexpr size_t SMP_REQUEST_PHY = 53;
constexpr size_t SMP_RESPONSE_BYTES = 1068;
constexpr size_t SMP_RESPONSE = 1072;
constexpr size_t SMP_RESPONSE_MAX = SMP_SIZE - SMP_RESPONSE;
// SMP response frame: frame type, function, function result, then the
// function's own fields.
constexpr BYTE SMP_FRAME_RESPONSE = 0x41;
constexpr BYTE SMP_REPORT_GENERAL = 0x00;
constexpr BYTE SMP_DISCOVER = 0x10;
constexpr size_t SMP_RESPONSE_FUNCTION = 1;
constexpr size_t SMP_RESPONSE_RESULT = 2;
constexpr BYTE SMP_FUNCTION_ACCEPTED = 0x00;
constexpr BYTE SMP_PHY_DOES_NOT_EXIST = 0x10;
constexpr BYTE SMP_PHY_VACANT = 0x16;
constexpr size_t REPORT_GENERAL_BYTES_READ = 10; // up to the number of phys
constexpr size_t DISCOVER_BYTES_READ = 44;       // up to the virtual-phy byte

// The standard INQUIRY data up to the product revision level.
constexpr DWORD STANDARD_INQUIRY_FIELDS = 36;

// Controller reports.
constexpr DWORD REPORT_TIMEOUT = 1000;
constexpr size_t REPORT_HEADER = 8;
constexpr size_t REPORT_ENTRY = 24;
// A list length above this is cut to it (16-bit device numbers).
constexpr std::uint32_t MAX_REPORT_LENGTH = 65536u * REPORT_ENTRY;

typedef Common::map<unsigned long long, CSMIPhysicalDeviceInfo> CSMIDeviceMap;

struct CSMIWalk {
    NodeHandle& node;
    MiniportRequestContext& context;
    CSMIDeviceMap& devices;
};

struct ParentAddress {
    BYTE phyIdentifier;
    BYTE sasAddress[8];
};

unsigned long long SasKey(const BYTE* address) {
    unsigned long long key = 0;
    for (int i = 7; i >= 0; --i) {
        key = (key << 8) | address[i];
    }
    return key;
}

std::uint32_t BE32(const BYTE* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

std::uint32_t LE32(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void FillRecord(CSMIPhysicalDeviceInfo& record, const BYTE* entity, const ParentAddress* parent,
                BYTE phyIndex) {
    record.phyIdentifier = entity[ENTITY_OWN_PHY];
    std::memcpy(record.sasAddress, entity + ENTITY_ATTACHED_SAS_ADDRESS, 8);
    if (parent != nullptr) {
        record.parentPhyIdentifier = parent->phyIdentifier;
        std::memcpy(record.parentSasAddress, parent->sasAddress, 8);
    }
    record.phyIndex = phyIndex;
}

// A standard INQUIRY of the end device; false when it was not answered.
bool InquireCSMIDevice(CSMIWalk& walk, const BYTE* entity, BYTE* reply, DWORD& replyLength) {
    CSMIAddress address;
    address.port = entity[ENTITY_OWN_PHY];
    std::memcpy(address.sasAddress, entity + ENTITY_ATTACHED_SAS_ADDRESS, 8);
    const BYTE cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x74, 0x00};
    BYTE sense[40] = {};
    BYTE scsiStatus = 0;
    replyLength = 116;
    std::memset(reply, 0, 116);
    const bool sent = SendCSMISSPPassThrough(walk.context, walk.node, DIRECTION_IN, address, cdb, 6,
                                             reply, replyLength, sense, sizeof(sense), scsiStatus);
    // A device the expander lists that does not answer its INQUIRY is not
    // known to be absent: the adapter's discovery is marked.
    NoteCommandOutcome(walk.node.path, "INQUIRY to a listed end device", sent, scsiStatus, 0,
                       sense, sizeof(sense));
    if (!sent) {
        return false;
    }
    // A device that answered with an error status returned no inquiry data.
    // A refusal the outcome rule lets pass (ILLEGAL REQUEST) leaves the
    // device unread all the same: it may be a processor, so it is marked.
    if (scsiStatus != 0) {
        if (!IsNotedOutcome(sent, scsiStatus, 0, sense, sizeof(sense))) {
            NoteCommandFailure(walk.node.path, "INQUIRY to a listed end device");
        }
        return false;
    }
    if (replyLength > 116) {
        replyLength = 116;
    }
    // A reply cut short of the standard fields (type, vendor, product,
    // revision) does not tell what the device is: not read, so marked.
    if (replyLength < STANDARD_INQUIRY_FIELDS) {
        NoteCommandFailure(walk.node.path, "INQUIRY to a listed end device");
        return false;
    }
    return true;
}

// Records the end device of a phy; false when its INQUIRY was not read (the
// device may be a processor).
bool RecordCSMIEndDevice(CSMIWalk& walk, const BYTE* entity, const ParentAddress* parent,
                         BYTE phyIndex) {
    Common::Log log;
    if (entity == nullptr || entity[ENTITY_ATTACHED_TYPE] != Platform::CSMI_SAS_END_DEVICE) {
        return true;
    }
    BYTE reply[116];
    DWORD length = 0;
    // The walk lists the device whatever its INQUIRY gives: a processor seen
    // before and not listed now is missing, not an empty slot.
    const std::string address = Common::BytesToHexString(entity + ENTITY_ATTACHED_SAS_ADDRESS, 8);
    if (!InquireCSMIDevice(walk, entity, reply, length)) {
        NoteListedDevice(walk.node.path, address, ListedDevice::Unread);
        return false;
    }
    NoteListedDevice(walk.node.path, address,
                     reply[0] == 0x0D ? ListedDevice::Processor : ListedDevice::Other);
    std::string product =
        length > 16 ? Common::BoundedTextToString(reply + 16, length - 16) : std::string();
    BYTE typeByte = 0;
    switch (reply[0]) {
    case 0x00:
        log.Printf(LOG_DISCOVERY, "Direct Access Device. Product ID: %s", product.c_str());
        typeByte = entity[ENTITY_ATTACHED_TYPE];
        break;
    case 0x01:
        log.Printf(LOG_DISCOVERY, "Sequential Access Device. Product ID: %s", product.c_str());
        return true;
    case 0x0D:
        log.Printf(LOG_DISCOVERY, "SES Device. Product ID: %s", product.c_str());
        typeByte = 0x1D;
        break;
    default:
        return true;
    }
    CSMIPhysicalDeviceInfo record;
    record.typeByte = typeByte;
    FillRecord(record, entity, parent, phyIndex);
    unsigned long long key = SasKey(record.sasAddress);
    if (walk.devices.FindReadOnly(key) == walk.devices.End()) {
        walk.devices.Insert(key, record);
    }
    return true;
}

// Sends one SMP request; true when the adapter carried it out. `returned`:
// the bytes the driver returned.
bool SendSMP(CSMIWalk& walk, const ExpanderAddressRecord& expander, BYTE function, BYTE phy,
             std::vector<BYTE>& buffer, DWORD& returned) {
    buffer.assign(SMP_SIZE, 0);
    BYTE* b = buffer.data();
    b[SMP_PHY] = expander.phyIdentifier;
    b[SMP_PORT] = expander.portIdentifier;
    b[SMP_RATE] = 0;
    std::memcpy(b + SMP_DESTINATION, expander.sasAddress, 8);
    DWORD requestLength = function == SMP_REPORT_GENERAL ? 4 : 12;
    for (int i = 0; i < 4; ++i) {
        b[SMP_REQUEST_LENGTH + i] = static_cast<BYTE>(requestLength >> (8 * i));
    }
    b[SMP_FRAME_TYPE] = 0x40;
    b[SMP_FUNCTION] = function;
    b[SMP_REQUEST_PHY] = phy;
    DWORD returnCode = 0;
    returned = 0;
    bool sent = SendCSMIIoctl(walk.context, walk.node, Platform::CC_CSMI_SAS_SMP_PASSTHRU, b,
                              SMP_SIZE, returnCode, &returned);
    return sent && returnCode == Platform::CSMI_SAS_STATUS_SUCCESS;
}

// Response bytes received: what the frame says it holds, within the bytes
// the driver returned and the response area.
size_t ResponseBytes(const std::vector<BYTE>& buffer, DWORD returned) {
    std::uint32_t bytes = LE32(buffer.data() + SMP_RESPONSE_BYTES);
    const size_t delivered = ReceivedFrom(returned, SMP_SIZE, SMP_RESPONSE);
    return std::min<size_t>({bytes, SMP_RESPONSE_MAX, delivered});
}

// What one SMP request told: its fields, that the expander has no such phy
// or nothing can attach to it (a DISCOVER answered PHY DOES NOT EXIST or PHY
// VACANT), or nothing.
enum class SMPAnswer { Read, NoPhy, Failed };

std::string ExpanderText(const ExpanderAddressRecord& expander) {
    return "expander " + Common::BytesToHexString(expander.sasAddress, 8);
}

// Sends one SMP request and reads its response frame within the bytes
// received. A request not carried out, a response of another frame type or
// function, one cut short of the `needed` bytes the caller reads, and any
// function result but accepted (and, for a DISCOVER, the two that say there
// is no phy) are a failed read: noted for the discovery marks (the text is
// made only then).
SMPAnswer RequestSMP(CSMIWalk& walk, const ExpanderAddressRecord& expander, BYTE function,
                     BYTE phy, size_t needed, std::vector<BYTE>& buffer) {
    DWORD returned = 0;
    if (SendSMP(walk, expander, function, phy, buffer, returned)) {
        const size_t received = ResponseBytes(buffer, returned);
        const BYTE* response = buffer.data() + SMP_RESPONSE;
        if (received > SMP_RESPONSE_RESULT && response[0] == SMP_FRAME_RESPONSE &&
            response[SMP_RESPONSE_FUNCTION] == function) {
            const BYTE result = response[SMP_RESPONSE_RESULT];
            if (result == SMP_FUNCTION_ACCEPTED && received >= needed) {
                return SMPAnswer::Read;
            }
            if (function == SMP_DISCOVER &&
                (result == SMP_PHY_DOES_NOT_EXIST || result == SMP_PHY_VACANT)) {
                return SMPAnswer::NoPhy;
            }
        }
    }
    NoteCommandFailure(walk.node.path,
                       function == SMP_REPORT_GENERAL
                           ? "SMP REPORT GENERAL of " + ExpanderText(expander)
                           : "SMP DISCOVER of phy " + Common::NumberToString<unsigned>(phy) +
                                 " of " + ExpanderText(expander));
    return SMPAnswer::Failed;
}

bool ReportExpanderGeneral(CSMIWalk& walk, ExpanderAddressRecord& expander) {
    std::vector<BYTE> buffer;
    if (RequestSMP(walk, expander, SMP_REPORT_GENERAL, 0, REPORT_GENERAL_BYTES_READ, buffer) !=
        SMPAnswer::Read) {
        return false;
    }
    expander.numberOfPhys = buffer[SMP_RESPONSE + 9];
    return true;
}

void WalkCSMIExpander(CSMIWalk& walk, const BYTE* entity, const ParentAddress* parent,
                      BYTE phyIndex);

// Lists what is attached to one phy of the expander; false when the phy or
// the end device on it could not be read, so that what the expander holds is
// not known.
bool DiscoverExpanderPhy(CSMIWalk& walk, const ExpanderAddressRecord& expander, BYTE phy) {
    std::vector<BYTE> buffer;
    const SMPAnswer answer =
        RequestSMP(walk, expander, SMP_DISCOVER, phy, DISCOVER_BYTES_READ, buffer);
    if (answer != SMPAnswer::Read) {
        return answer == SMPAnswer::NoPhy;
    }
    const BYTE* response = buffer.data() + SMP_RESPONSE;
    BYTE attachedType = response[12] & 0x70;
    BYTE targets = response[15] & 0x0F;
    const BYTE* ownAddress = response + 16;
    const BYTE* attachedAddress = response + 24;
    bool virtualPhy = (response[43] & 0x80) != 0;
    if (std::memcmp(attachedAddress, expander.sasAddress, 8) == 0) {
        return true;
    }
    BYTE entity[PHY_ENTITY_SIZE] = {};
    entity[ENTITY_OWN_PHY] = expander.phyIdentifier;
    entity[ENTITY_PORT] = expander.portIdentifier;
    entity[ENTITY_LINK_RATE] = 0;
    std::memcpy(entity + ENTITY_OWN_SAS_ADDRESS, ownAddress, 8);
    entity[ENTITY_ATTACHED_TYPE] = attachedType;
    entity[ENTITY_ATTACHED_TARGETS] = targets;
    std::memcpy(entity + ENTITY_ATTACHED_SAS_ADDRESS, attachedAddress, 8);
    ParentAddress parent;
    parent.phyIdentifier = expander.phyIdentifier;
    std::memcpy(parent.sasAddress, expander.sasAddress, 8);
    if (attachedType > Platform::CSMI_SAS_END_DEVICE) {
        WalkCSMIExpander(walk, entity, &parent, phy);
    } else if (attachedType == Platform::CSMI_SAS_END_DEVICE &&
               (virtualPhy || (targets & (Platform::CSMI_SAS_PROTOCOL_SATA |
                                          Platform::CSMI_SAS_PROTOCOL_SSP)) != 0)) {
        return RecordCSMIEndDevice(walk, entity, &parent, phy);
    }
    return true;
}

void WalkCSMIExpander(CSMIWalk& walk, const BYTE* entity, const ParentAddress* parent,
                      BYTE phyIndex) {
    Common::Log log;
    CSMIPhysicalDeviceInfo record;
    record.typeByte = entity[ENTITY_ATTACHED_TYPE];
    FillRecord(record, entity, parent, phyIndex);
    unsigned long long key = SasKey(record.sasAddress);
    if (walk.devices.FindReadOnly(key) != walk.devices.End()) {
        return; // walked already: also ends loops in the topology
    }
    walk.devices.Insert(key, record);

    ExpanderAddressRecord expander;
    expander.phyIdentifier = entity[ENTITY_OWN_PHY];
    expander.portIdentifier = entity[ENTITY_PORT];
    expander.negotiatedLinkRate = entity[ENTITY_LINK_RATE];
    expander.attachedTargetProtocols = entity[ENTITY_ATTACHED_TARGETS];
    std::memcpy(expander.sasAddress, entity + ENTITY_ATTACHED_SAS_ADDRESS, 8);
    // An expander whose phys could not all be read may hold a processor the
    // walk did not list: its record says so (see DiscoverCSMIPhysicalDevices).
    bool listed = ReportExpanderGeneral(walk, expander);
    if (listed) {
        log.Printf(LOG_DISCOVERY, "Expander reports %d phys", expander.numberOfPhys);
        for (unsigned p = 0; p < expander.numberOfPhys; ++p) {
            // An interrupt ends the walk of an expander at its next phy: the
            // phys left are not read, so what it holds is not known.
            if (!Platform::SleepUnlessInterrupted(50)) {
                NoteCommandFailure(walk.node.path, "SMP DISCOVER of phys " + Common::NumberToString<unsigned>(p) +
                                                       " to " +
                                                       Common::NumberToString<unsigned>(expander.numberOfPhys - 1) +
                                                       " of " + ExpanderText(expander) +
                                                       ", not sent: the run was interrupted");
                listed = false;
                break;
            }
            listed = DiscoverExpanderPhy(walk, expander, static_cast<BYTE>(p)) && listed;
        }
    }
    if (!listed) {
        walk.devices.FindReadOnly(key)->second.listingIncomplete = true;
    }
}

// A node below the adapter: its OS instance and path, with the protocol number.
NodeAddressFields ChildNode(const NodeAddressFields& adapter, const std::string& protocol) {
    NodeAddressFields device;
    device[NODE_FIELD_INSTANCE_ID] = adapter[NODE_FIELD_INSTANCE_ID];
    device[NODE_FIELD_DEVICE_PATH] = adapter[NODE_FIELD_DEVICE_PATH];
    device[NODE_FIELD_PROTOCOL_NUMBER] = protocol;
    return device;
}

// A node the controller reports: "CISS:" and its LUN address, the
// controller's address as parent, the device number.
NodeAddressFields ReportedNode(const NodeAddressFields& controller, const BYTE* lun,
                               unsigned number) {
    NodeAddressFields device = ChildNode(controller, controller[NODE_FIELD_PROTOCOL_NUMBER]);
    device[NODE_FIELD_PROTOCOL_ADDRESS] = "CISS:" + Common::BytesToHexString(lun, 8);
    device[NODE_FIELD_PARENT_PROTOCOL_ADDRESS] = controller[NODE_FIELD_PROTOCOL_ADDRESS];
    device[NODE_FIELD_DEVICE_NUMBER] = Common::NumberToString<unsigned>(number);
    return device;
}

std::string CsmiAddressText(BYTE phy, const BYTE* address) {
    return "CSMI:" + Common::NumberToString<unsigned>(phy) + ":" + Common::BytesToHexString(address, 8);
}

// One 24-byte-entry controller report: a sizing request of 8 bytes, then the
// whole list. Returns the entries within the bytes of the second reply.
//
// Each reply is read only within the bytes received. A reply that does not
// hold the header, or whose list (as its own length states it, up to the
// buffer) runs past what was received, was cut: a failed read, noted for the
// discovery marks, not an empty or shorter list.
bool ReadControllerReport(const std::string& node, BYTE opcode, BYTE format,
                          std::vector<BYTE>& report, std::uint32_t& entries) {
    entries = 0;
    auto send = [&](std::vector<BYTE>& buffer) {
        std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
        BYTE cdb[12] = {opcode, format, 0, 0, 0, 0, static_cast<BYTE>(length >> 24),
                        static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 8),
                        static_cast<BYTE>(length), 0, 0};
        TransportRequest request;
        request.direction = DIRECTION_IN;
        request.timeout = REPORT_TIMEOUT;
        request.cdb = cdb;
        request.cdbLength = 12;
        request.data = buffer.data();
        request.dataLength = length;
        if (!SendSCSIRequest(node, request)) {
            return false;
        }
        const std::uint64_t stated = std::uint64_t{BE32(buffer.data())} + REPORT_HEADER;
        if (request.receivedLength < REPORT_HEADER ||
            request.receivedLength < std::min<std::uint64_t>(stated, length)) {
            NoteCutReply(node, request);
            return false;
        }
        return true;
    };
    std::vector<BYTE> header(REPORT_HEADER, 0);
    if (!send(header)) {
        return false;
    }
    std::uint32_t listLength = BE32(header.data());
    if (listLength > MAX_REPORT_LENGTH) {
        listLength = MAX_REPORT_LENGTH;
    }
    std::uint32_t count = listLength / REPORT_ENTRY;
    if (count == 0) {
        return false;
    }
    report.assign(listLength + REPORT_HEADER, 0);
    if (!send(report)) {
        return false;
    }
    // The list may have shrunk between the two requests.
    std::uint32_t second = BE32(report.data()) / REPORT_ENTRY;
    entries = second < count ? second : count;
    return true;
}

} // namespace

unsigned DiscoverUnmaskedPhysicalDevices(const std::string& controllerNodeAddress,
                                         ControllerDeviceMap& map) {
    Common::Log log;
    map.ClearAll();
    NodeAddressFields fields;
    SplitNodeAddress(controllerNodeAddress, fields);
    log.Printf(LOG_DISCOVERY, "Entered DiscoverUnmaskedPhysicalDevices");
    const std::string& type = fields[NODE_FIELD_DEVICE_TYPE];
    unsigned count = type == "ARRAY_CONTROLLER" ? DiscoverCISSPhysicalDevices(controllerNodeAddress, map)
                     : type == "DUMB_HBA"       ? DiscoverSCSIPortDevices(controllerNodeAddress, map)
                                                : DiscoverCSMIPhysicalDevices(controllerNodeAddress, map);
    log.Printf(LOG_DISCOVERY, "DiscoverUnmaskedPhysicalDevices discovered %d devices", count);
    return count;
}

unsigned DiscoverCSMIPhysicalDevices(const std::string& adapterNodeAddress,
                                     ControllerDeviceMap& map) {
    Common::Log log;
    map.ClearAll();
    NodeAddressFields fields;
    SplitNodeAddress(adapterNodeAddress, fields);
    log.Printf(LOG_DISCOVERY, "Entered DiscoverCSMIPhysicalDevices.");
    NodeHandle node = OpenNode(fields, false);
    MiniportRequestContext context(false);
    unsigned count = 0;
    NoteDeviceWalk(node.path);
    if (!IsNodeOpen(node)) {
        log.Printf(LOG_DISCOVERY, "Node open failed in DiscoverCSMIPhysicalDevices. Code: 0x%08X",
                   node.errorCode);
    } else {
        CSMIDeviceMap devices;
        CSMIWalk walk{node, context, devices};
        std::vector<BYTE> phyInfo(PHY_INFO_SIZE, 0);
        DWORD returnCode = 0;
        if (!SendCSMIIoctl(context, node, Platform::CC_CSMI_SAS_GET_PHY_INFO, phyInfo.data(),
                           PHY_INFO_SIZE, returnCode)) {
            log.Printf(LOG_DISCOVERY,
                       "CSMI GetPhyInfo failed in DiscoverCSMIPhysicalDevices. ReturnCode: 0x%08X, "
                       "llError: 0x%08X",
                       returnCode, context.GetLastStatus());
        } else {
            unsigned phys = phyInfo[PHY_COUNT];
            log.Printf(LOG_DISCOVERY, "CSMI GetPhysInfo returns %d phys", phys);
            for (unsigned i = 0; i < phys && i < MAX_PHYS; ++i) {
                const BYTE* entity = phyInfo.data() + PHY_ENTITIES + PHY_ENTITY_SIZE * i;
                BYTE type = entity[ENTITY_ATTACHED_TYPE];
                BYTE targets = entity[ENTITY_ATTACHED_TARGETS];
                if (type == Platform::CSMI_SAS_END_DEVICE && (targets & 0x09) != 0) {
                    log.Printf(LOG_DISCOVERY, "Phy %d: End device.", i);
                    RecordCSMIEndDevice(walk, entity, nullptr, static_cast<BYTE>(i));
                } else if ((type == Platform::CSMI_SAS_EDGE_EXPANDER_DEVICE ||
                            type == Platform::CSMI_SAS_FANOUT_EXPANDER_DEVICE) &&
                           (targets & Platform::CSMI_SAS_PROTOCOL_SMP) != 0) {
                    log.Printf(LOG_DISCOVERY, "Phy %d: Expander.", i);
                    WalkCSMIExpander(walk, entity, nullptr, static_cast<BYTE>(i));
                } else {
                    log.Printf(LOG_DISCOVERY, "Phy %d: Unknown or not connected.", i);
                }
            }
        }
        for (const auto& entry : devices) {
            const CSMIPhysicalDeviceInfo& record = entry.second;
            const char* type = nullptr;
            unsigned short kind = 0;
            if (record.typeByte == 0x10) {
                type = "PHYSICAL_DRIVE";
                kind = 0;
            } else if ((record.typeByte & 0x10) != 0 && (record.typeByte & 0x0D) == 0x0D) {
                type = "SEP";
                kind = 6;
            } else if (record.typeByte == 0x20 || record.typeByte == 0x30) {
                type = "EXPANDER";
                kind = 5;
            } else {
                continue;
            }
            NodeAddressFields device = ChildNode(fields, "3");
            device[NODE_FIELD_PROTOCOL_ADDRESS] = CsmiAddressText(record.phyIdentifier, record.sasAddress);
            device[NODE_FIELD_PARENT_PROTOCOL_ADDRESS] =
                CsmiAddressText(record.parentPhyIdentifier, record.parentSasAddress);
            device[NODE_FIELD_DEVICE_TYPE] = type;
            if (kind == 5 && record.listingIncomplete) {
                device[NODE_FIELD_ADAPTER_STATUS] = EXPANDER_LISTING_INCOMPLETE;
            }
            map.ListOfKind(kind).PushBack(JoinNodeAddress(device));
            ++count;
        }
    }
    log.Printf(LOG_DISCOVERY, "DiscoverCSMIPhysicalDevices discovered %d devices", count);
    CloseNode(node);
    return count;
}

unsigned DiscoverCISSPhysicalDevices(const std::string& controllerNodeAddress,
                                     ControllerDeviceMap& map) {
    map.ClearAll();
    NodeAddressFields fields;
    SplitNodeAddress(controllerNodeAddress, fields);
    std::vector<BYTE> report;
    std::uint32_t entries = 0;
    if (!ReadControllerReport(controllerNodeAddress, 0xC3, 0x02, report, entries)) {
        return 0;
    }
    unsigned count = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const BYTE* entry = report.data() + REPORT_HEADER + REPORT_ENTRY * i;
        const BYTE* lun = entry;
        BYTE d = entry[16];
        const char* type;
        unsigned short kind;
        unsigned number;
        if (d == 7) {
            type = "EXTERNAL_ARRAY_CONTROLLER";
            kind = 7;
            number = lun[0];
        } else {
            if ((lun[3] & 0x3F) != 0) {
                continue;
            }
            number = ((((lun[7] & 0x3Fu) - 1u) * 256u) + lun[6]) & 0xFFFFu;
            if (d == 1 || d == 2) {
                bool tape = (entry[17] & 0x01) != 0;
                type = tape ? "TAPE_DRIVE" : "PHYSICAL_DRIVE";
                kind = tape ? 1 : 0;
            } else if (d == 5) {
                type = "EXPANDER";
                kind = 5;
            } else if (d == 6) {
                type = "SEP";
                kind = 6;
            } else {
                type = "UNKNOWN";
                kind = d;
            }
        }
        NodeAddressFields device = ReportedNode(fields, lun, number);
        device[NODE_FIELD_DEVICE_TYPE] = type;
        map.ListOfKind(kind).PushBack(JoinNodeAddress(device));
        ++count;
    }
    return count;
}

bool LookupCISSDevice(const std::string& controllerNodeAddress, unsigned short number,
                      unsigned short /*kind*/, Common::list<std::string>& list) {
    NodeAddressFields fields;
    SplitNodeAddress(controllerNodeAddress, fields);
    if (fields[NODE_FIELD_DEVICE_TYPE] != "ARRAY_CONTROLLER") {
        return false;
    }
    NodeAddressFields device = ChildNode(fields, "9");
    device[NODE_FIELD_PROTOCOL_ADDRESS] = "CISS:";
    device[NODE_FIELD_DEVICE_NUMBER] = Common::NumberToString<unsigned>(number);
    list.PushBack(JoinNodeAddress(device));
    return true;
}

unsigned DiscoverCISSLogicalDevices(const std::string& controllerNodeAddress,
                                    Common::list<std::string>& externalDevices,
                                    Common::map<unsigned short, std::string>& localDevices) {
    externalDevices.Clear();
    localDevices.Clear();
    NodeAddressFields fields;
    SplitNodeAddress(controllerNodeAddress, fields);
    std::uint16_t protocol = 0;
    Common::ParseDecimalUInt16(fields[NODE_FIELD_PROTOCOL_NUMBER], protocol);
    BYTE opcode = protocol == 2 ? 0xC4 : 0xC2;
    std::vector<BYTE> report;
    std::uint32_t entries = 0;
    if (!ReadControllerReport(controllerNodeAddress, opcode, 0x01, report, entries)) {
        return 0;
    }
    bool reversed = fields[NODE_FIELD_PCI_SUBSYSTEM_ID] == REVERSED_LOGICAL_ID_SUBSYSTEM;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const BYTE* entry = report.data() + REPORT_HEADER + REPORT_ENTRY * i;
        bool external = entry[4] == 1;
        unsigned short number = static_cast<unsigned short>(entry[0] | (entry[1] << 8));
        BYTE identifier[16];
        std::memcpy(identifier, entry + 8, 16);
        if (external && reversed) {
            for (int group = 0; group < 16; group += 4) {
                for (int k = 0; k < 4; ++k) {
                    identifier[group + k] = entry[8 + group + 3 - k];
                }
            }
        }
        NodeAddressFields device = ReportedNode(fields, entry, number);
        device[NODE_FIELD_UNIQUE_IDENTIFIER] = Common::BytesToHexString(identifier, 16);
        device[NODE_FIELD_DEVICE_TYPE] = external ? "EXTERNAL_LOGICAL_DEVICE" : "LOCAL_LOGICAL_DEVICE";
        if (external) {
            externalDevices.PushBack(JoinNodeAddress(device));
        } else {
            localDevices.Insert(number, JoinNodeAddress(device));
        }
    }
    return entries;
}

int MakeLogicalDriveNode(const std::string& controllerNodeAddress, unsigned short number,
                         Common::map<unsigned short, std::string>& localDevices) {
    if (localDevices.FindReadOnly(number) != localDevices.End()) {
        return 0;
    }
    NodeAddressFields fields;
    SplitNodeAddress(controllerNodeAddress, fields);
    NodeAddressFields device = ChildNode(fields, fields[NODE_FIELD_PROTOCOL_NUMBER]);
    device[NODE_FIELD_PROTOCOL_ADDRESS] = "BMIC:" + Common::NumberToString<unsigned>(number);
    device[NODE_FIELD_PARENT_PROTOCOL_ADDRESS] = fields[NODE_FIELD_PROTOCOL_ADDRESS];
    device[NODE_FIELD_DEVICE_TYPE] = "LOCAL_LOGICAL_DRIVE";
    device[NODE_FIELD_DEVICE_NUMBER] = Common::NumberToString<unsigned>(number);
    localDevices.Insert(number, JoinNodeAddress(device));
    return 1;
}

} // namespace SysMod
} // namespace Interface
