// The storage enclosures behind a host bus adapter, one per enclosure
// processor. Behind a CSMI adapter: the adapter's device map grouped by the
// device each one hangs from, walked from the adapter's own phys (a processor
// attached straight to one, box 0) and the expanders on them down the cascade.
// Behind a plain SCSI adapter: each processor its port driver lists, named by
// the adapter's path (port) and its "SCSI:bus:target:lun" (box).
#include "operations/enclosures/discover_storage_enclosure.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "schema/host_bus_adapter.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/command_failures.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/node_address.h"

#include <cstdio>
#include <vector>

namespace {

namespace Node = Interface::SysMod;
namespace Access = Interface::SysMod::DeviceMapAccess;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;
typedef Operations::DiscoverStorageEnclosure::KeyTable KeyTable;

constexpr unsigned short kDriveKind = 0, kExpanderKind = 5, kSepKind = 6;
const char* const kZeroAddress = "0000000000000000";
constexpr int kLogDiscovery = 8;

// Standard INQUIRY; a reply holds the fields read here when it reaches the
// end of the revision.
constexpr Platform::DWORD kInquiryLength = 96;
constexpr std::size_t kInquiryProduct = 16, kInquiryRevision = 32, kInquiryFieldsEnd = 36;
// Unit serial number page: 255 bytes, the length at 3, the text from 4.
constexpr std::size_t kSerialPageSize = 255, kSerialPageLength = 3, kSerialText = 4;
constexpr Platform::DWORD kSerialPageTimeout = 15;
// Device identification page designators: binary NAA ones of the logical
// unit or of the target port (SAS: an 8-byte SAS address).
constexpr Platform::BYTE kBinaryCodeSet = 1, kNaaDesignator = 3;
constexpr Platform::BYTE kLogicalUnitAssociation = 0, kTargetPortAssociation = 1, kSasProtocol = 6;
constexpr std::size_t kSasAddressBytes = 8;

std::string Key(unsigned port, const std::string& address) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02X", port & 0xFFu);
    return digits + address;
}

void Append(KeyTable& table, const std::string& key, const std::string& value) {
    table[key].PushBack(value);
}

void SetText(Core::Device& device, const char* name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Attribute(name, value), false);
}

// The unit serial number, empty when the page fails. The page length byte
// may claim up to 255 characters from byte 4 of a 255-byte page: at most the
// 251 the page holds are read, and the text ends at the first NUL, so
// nothing past what the device returned into the zeroed page is taken.
std::string ReadSerialNumber(Node::SCSIDevice& sep) {
    std::vector<Platform::BYTE> page(kSerialPageSize, 0);
    Node::VPDPage80 command(page.data());
    command.SetBypassCache(true);
    command.SetTimeout(kSerialPageTimeout);
    if (!Node::ScsiCommand::Send(command, sep)) {
        return std::string();
    }
    std::size_t length = page[kSerialPageLength];
    if (length > kSerialPageSize - kSerialText) {
        length = kSerialPageSize - kSerialText;
    }
    return Common::TrimString(Common::BoundedTextToString(page.data() + kSerialText, length));
}

// A designator of the device identification page that names something:
// an NAA one (type 3) in binary, not all zero bytes.
bool NamesByNaa(const Node::Designator& designator) {
    return designator.codeSet == kBinaryCodeSet && designator.designatorType == kNaaDesignator &&
           designator.bytes.find_first_not_of('\0') != std::string::npos;
}

std::string HexText(const std::string& bytes) {
    return Common::BytesToHexString(bytes.data(), bytes.size(), "");
}

// The WWID of a processor behind a plain adapter, in the form the CSMI road
// gives its processors' (their SAS address, hex digits): the SAS address of
// the target port it answered on, else its logical unit's NAA designator,
// as its device identification page gives them, so that one processor seen
// through two adapters is one processor. When the page gives neither (or
// could not be read): the adapter's path and the processor's address there,
// which no processor behind another adapter shares.
std::string PlainProcessorWwid(Node::SCSIDevice& sep, const std::string& path, const std::string& address) {
    Node::VPDPage83 page;
    page.SetBypassCache(true);
    page.SetTimeout(kSerialPageTimeout);
    std::string port, unit;
    if (Node::ScsiCommand::Send(page, sep)) {
        for (auto it = page.Begin(); it != page.End(); ++it) {
            if (!NamesByNaa(*it)) {
                continue;
            }
            if (port.empty() && it->association == kTargetPortAssociation && it->protocolIdentifierValid &&
                it->protocolIdentifier == kSasProtocol && it->bytes.size() == kSasAddressBytes) {
                port = HexText(it->bytes);
            } else if (unit.empty() && it->association == kLogicalUnitAssociation) {
                unit = HexText(it->bytes);
            }
        }
    }
    if (!port.empty()) {
        return port;
    }
    return unit.empty() ? path + "/" + address : unit;
}

// How the processors of an adapter are named across adapters (their WWID):
// by the SAS address a CSMI adapter's walk gives them, or behind a plain
// adapter by PlainProcessorWwid.
enum class Naming { BySasAddress, ByIdentificationPage };

// The processor at `node`, read (INQUIRY, serial number page) into an
// enclosure of its own whose place is `port` and `box` (box index `level`);
// null when its INQUIRY failed or was cut short of the product and revision:
// then not an absent processor, nor one without a product, but a failed
// read, noted for the adapter.
Common::shared_ptr<Core::Device> ReadAdapterProcessor(const std::string& node,
                                                      const std::string& address,
                                                      const std::string& port, const std::string& box,
                                                      unsigned level, Naming naming) {
    Schema::SEP* processor = new Schema::SEP(node, 1, address);
    Common::shared_ptr<Core::Device> sep(processor);
    std::vector<Platform::BYTE> inquiry(kInquiryLength, 0);
    Node::SCSIIdentify identify(inquiry.data(), kInquiryLength);
    identify.SetBypassCache(true);
    if (!Node::ScsiCommand::Send(identify, *processor) ||
        identify.GetReceivedLength() < kInquiryFieldsEnd) {
        Node::NodeAddressFields fields;
        Node::SplitNodeAddress(node, fields);
        Node::NoteCommandFailure(fields[Node::NODE_FIELD_DEVICE_PATH], "INQUIRY to processor " + address);
        return Common::shared_ptr<Core::Device>();
    }
    SetText(*sep, ATTR_NAME_BOX, box);
    SetText(*sep, ATTR_NAME_PORT, port);
    SetText(*sep, ATTR_NAME_WWID,
            naming == Naming::BySasAddress ? address : PlainProcessorWwid(*processor, port, address));
    SetText(*sep, ATTR_NAME_FIRMWARE_REVISION,
            Common::TrimRight(std::string(reinterpret_cast<const char*>(inquiry.data() + kInquiryRevision), 4)));
    SetText(*sep, ATTR_NAME_PRODUCT_ID, Common::BoundedTextToString(inquiry.data() + kInquiryProduct, 16));

    const std::string serial = ReadSerialNumber(*processor);
    Common::Log log;
    log.Printf(kLogDiscovery, "CSMI Enclosure Found. Index: %d, SN: %s", static_cast<int>(level),
               serial.c_str());

    Schema::StorageEnclosure* enclosure =
        new Schema::StorageEnclosure(static_cast<unsigned char>(level), serial, address);
    Common::shared_ptr<Core::Device> found(enclosure);
    enclosure->SetSEP(sep);
    SetText(*found, ATTR_NAME_FIRMWARE_REVISION, sep->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    SetText(*found, ATTR_NAME_PRODUCT_ID, sep->GetAttributeText(ATTR_NAME_PRODUCT_ID));
    return found;
}

void PublishEnclosure(Core::Device& adapter, const Common::shared_ptr<Core::Device>& enclosure,
                      const Common::list<std::string>& drives) {
    dynamic_cast<Schema::StorageEnclosure&>(*enclosure).SetDeviceAddresses(drives);
    Operations::DiscoverStorageEnclosure::SetEnclosureModelName(enclosure);
    Core::DevicePublisher::Publish(adapter, enclosure);
}

// The processor's own phy, as its port.
std::string PhyText(const std::string& node) {
    return Common::NumberToString<unsigned>(Access::GetCsmiPortNumberOfSecondField(node));
}

} // namespace

namespace Operations {

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::HostBusAdapter& device) {
    Node::ControllerDeviceMap map(device.GetNodeAddress());
    if (device.AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA)) {
        Node::NodeAddressFields fields;
        Node::SplitNodeAddress(device.GetNodeAddress(), fields);
        const std::string path = fields[Node::NODE_FIELD_DEVICE_PATH];
        for (auto it = map.BeginOfKind(kSepKind); it != map.EndOfKind(kSepKind); ++it) {
            // "SCSI:bus:target:lun", whole.
            Node::NodeAddressFields sep;
            Node::SplitNodeAddress(*it, sep);
            const std::string address = sep[Node::NODE_FIELD_PROTOCOL_ADDRESS];
            Common::shared_ptr<Core::Device> found =
                ReadAdapterProcessor(*it, address, path, address, 0, Naming::ByIdentificationPage);
            if (found) {
                PublishEnclosure(device, found, Common::list<std::string>());
            }
        }
        return Core::OperationReturn();
    }
    KeyTable below;
    KeyTable children;
    Common::list<std::string> direct; // processors on the adapter's own phys
    for (auto it = map.BeginAll(); it != map.EndAll(); ++it) {
        const std::string node = *it;
        const unsigned kind = Access::GetNodeDeviceKind(node);
        const std::string parentAddress = Access::GetCsmiSasAddress(node);
        const std::string parentKey = Key(Access::GetCsmiPortNumber(node), parentAddress);
        if (kind == kExpanderKind) {
            Append(children, parentKey,
                   Key(Access::GetCsmiPortNumberOfSecondField(node), Access::GetProtocolAddressText(node)));
        } else if (parentAddress != kZeroAddress && (kind == kDriveKind || kind == kSepKind)) {
            Append(below, parentKey, node);
        } else if (kind == kSepKind) {
            direct.PushBack(node);
        }
    }
    // A processor attached straight to a phy of the adapter: an enclosure of
    // its own at box 0, no expander between.
    for (auto it = direct.Begin(); it != direct.End(); ++it) {
        Common::shared_ptr<Core::Device> found =
            ReadAdapterProcessor(*it, Access::GetProtocolAddressText(*it), PhyText(*it), "0", 0,
                                 Naming::BySasAddress);
        if (found) {
            PublishEnclosure(device, found, Common::list<std::string>());
        }
    }
    // The topology walk files each expander once, under the one device it
    // hangs from, so the walk from the port roots is a tree even when the
    // cabling has a loop; SearchCsmiEnclosures still never goes deeper than
    // there are expanders.
    for (auto root = children.Begin(); root != children.End(); ++root) {
        if (root->first.size() < 2 || root->first.substr(2) != kZeroAddress) {
            continue;
        }
        for (auto expander = root->second.Begin(); expander != root->second.End(); ++expander) {
            SearchCsmiEnclosures(device, map, *expander, below, children, 1);
        }
    }
    return Core::OperationReturn();
}

void DiscoverStorageEnclosure::SearchCsmiEnclosures(Core::Device& adapter,
                                                    Node::ControllerDeviceMap& map,
                                                    const std::string& expanderKey,
                                                    const KeyTable& below, const KeyTable& children,
                                                    unsigned level) {
    std::size_t expanderCount = 0;
    for (auto it = children.Begin(); it != children.End(); ++it) {
        expanderCount += it->second.Size();
    }
    if (level > expanderCount) {
        return;
    }
    Common::list<std::string> nodes;
    auto listed = below.FindReadOnly(expanderKey);
    if (listed != below.End()) {
        nodes = listed->second;
    }
    Common::shared_ptr<Core::Device> found;
    Common::list<std::string> drives;
    for (auto it = nodes.Begin(); it != nodes.End(); ++it) {
        const std::string node = *it;
        const unsigned kind = Access::GetNodeDeviceKind(node);
        if (kind == kDriveKind) {
            drives.PushBack(node);
            continue;
        }
        if (kind != kSepKind) {
            continue;
        }
        // Listed by the expander but not read: the last processor that was
        // read makes the enclosure.
        Common::shared_ptr<Core::Device> read = ReadAdapterProcessor(
            node, Access::GetProtocolAddressText(node), PhyText(node),
            Common::NumberToString<unsigned>(level), level, Naming::BySasAddress);
        if (read) {
            found = read;
        }
    }
    if (found) {
        PublishEnclosure(adapter, found, drives);
    }
    auto next = children.FindReadOnly(expanderKey);
    if (next == children.End()) {
        return;
    }
    const Common::list<std::string> expanders = next->second;
    for (auto it = expanders.Begin(); it != expanders.End(); ++it) {
        SearchCsmiEnclosures(adapter, map, *it, below, children, level + 1);
    }
}

} // namespace Operations
