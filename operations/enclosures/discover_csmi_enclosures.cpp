// The storage enclosures behind a CSMI host bus adapter: the adapter's device
// map grouped by the device each one hangs from, walked from the expanders on
// the adapter's ports down the cascade.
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

} // namespace

namespace Operations {

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::HostBusAdapter& device) {
    Node::ControllerDeviceMap map(device.GetNodeAddress());
    KeyTable below;
    KeyTable children;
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
        const std::string address = Access::GetProtocolAddressText(node);
        Schema::SEP* processor = new Schema::SEP(node, 1, address);
        Common::shared_ptr<Core::Device> sep(processor);
        std::vector<Platform::BYTE> inquiry(kInquiryLength, 0);
        Node::SCSIIdentify identify(inquiry.data(), kInquiryLength);
        identify.SetBypassCache(true);
        // Listed by the expander but not read, or its reply cut short of the
        // product and revision: not an absent processor, nor one without a
        // product.
        if (!Node::ScsiCommand::Send(identify, *processor) ||
            identify.GetReceivedLength() < kInquiryFieldsEnd) {
            Node::NodeAddressFields fields;
            Node::SplitNodeAddress(node, fields);
            Node::NoteCommandFailure(fields[Node::NODE_FIELD_DEVICE_PATH],
                                     "INQUIRY to processor " + address);
            continue;
        }
        SetText(*sep, ATTR_NAME_BOX, Common::NumberToString<unsigned>(level));
        SetText(*sep, ATTR_NAME_PORT,
                Common::NumberToString<unsigned>(Access::GetCsmiPortNumberOfSecondField(node)));
        SetText(*sep, ATTR_NAME_WWID, address);
        SetText(*sep, ATTR_NAME_FIRMWARE_REVISION,
                Common::TrimRight(
                    std::string(reinterpret_cast<const char*>(inquiry.data() + kInquiryRevision), 4)));
        SetText(*sep, ATTR_NAME_PRODUCT_ID,
                Common::BoundedTextToString(inquiry.data() + kInquiryProduct, 16));

        const std::string serial = ReadSerialNumber(*processor);
        Common::Log log;
        log.Printf(kLogDiscovery, "CSMI Enclosure Found. Index: %d, SN: %s", static_cast<int>(level),
                   serial.c_str());

        Schema::StorageEnclosure* enclosure =
            new Schema::StorageEnclosure(static_cast<unsigned char>(level), serial, address);
        found = Common::shared_ptr<Core::Device>(enclosure);
        enclosure->SetSEP(sep);
        SetText(*found, ATTR_NAME_FIRMWARE_REVISION, sep->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
        SetText(*found, ATTR_NAME_PRODUCT_ID, sep->GetAttributeText(ATTR_NAME_PRODUCT_ID));
    }
    if (found) {
        dynamic_cast<Schema::StorageEnclosure&>(*found).SetDeviceAddresses(drives);
        SetEnclosureModelName(found);
        Core::DevicePublisher::Publish(adapter, found);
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
