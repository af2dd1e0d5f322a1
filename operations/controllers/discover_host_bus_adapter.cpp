/*
 * Walks the storage adapters found by the OS layer and turns each node address into a device under
 * the root. The visit first gathers the addresses of the three lists, then has each one split into
 * text fields from which the adapter's attributes are set. The naming step comes last because both
 * lookup tables are searched by the subsystem id attribute set just before. An adapter that is not
 * to be published is dropped with its shared pointer, and the walk goes on with the next.
 */
#include "operations/controllers/discover_host_bus_adapter.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "platform/process/process_objects.h"
#include "schema/host_bus_adapter.h"
#include "schema/operation_table.h"
#include "sysmod/discovery/storage_adapters.h"
#include "sysmod/node_address.h"

#include <cstdint>

namespace {

namespace Node = Interface::SysMod;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const char kDefaultModel[] = "Host Bus Adapter";

// The operation table row is the one source of this operation's pass mask, name and kind.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverHostBusAdapter;
}

// An empty value leaves the attribute unset, so callers pass node fields on without testing them
// first.
void SetIfNotEmpty(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Attribute(name, value), false);
}

// Both tables are filled on first use, inside re-enumeration (serialised by
// the process-wide mutex), and kept until the library is unloaded.
Common::map<std::string, std::string>& ModelNames() {
    // The lambda runs once, on the first call. Each HBA_MODEL line of the .def file becomes one
    // assignment, so a later line with the same subsystem id replaces an earlier one.
    static Common::map<std::string, std::string>* table = [] {
        auto* rows = Platform::MakeProcessObject<Common::map<std::string, std::string>>();
#define HBA_MODEL(subsystem, model, codeName) (*rows)[subsystem] = model;
#include "operations/controllers/host_bus_adapter_models.def"
#undef HBA_MODEL
        return rows;
    }();
    return *table;
}

Common::map<std::string, std::string>& CodeNames() {
    static Common::map<std::string, std::string>* table = [] {
        auto* rows = Platform::MakeProcessObject<Common::map<std::string, std::string>>();
// The same .def lines as in ModelNames, with the model dropped and the code name kept, so a new
// adapter needs one line for both tables.
#define HBA_MODEL(subsystem, model, codeName) (*rows)[subsystem] = codeName;
#include "operations/controllers/host_bus_adapter_models.def"
#undef HBA_MODEL
        return rows;
    }();
    return *table;
}

// The row of the adapter's ATTR_NAME_SUBSYSTEM_ID, or null.
const std::string* FindRow(Common::map<std::string, std::string>& table,
                           Schema::HostBusAdapter& adapter) {
    // An adapter described as non-PCI never gets this attribute, so it ends here and its callers
    // fall back to their defaults.
    if (!adapter.HasAttribute(ATTR_NAME_SUBSYSTEM_ID)) {
        return nullptr;
    }
    // The key is the decimal text written by DescribeHostBusAdapter, not the hex text of the node
    // address: hex 0A1B is looked up as "2587".
    auto found = table.FindReadOnly(adapter.GetAttributeText(ATTR_NAME_SUBSYSTEM_ID));
    return found == table.end() ? nullptr : &found->second;
}

// Node addresses hold PCI numbers in hex while the attributes hold decimal text: "1F" becomes
// "31".
std::string HexPieceToDecimal(const std::string& piece) {
    std::uint32_t value = 0;
    Common::ParseHexUInt32(piece, value);
    return Common::NumberToString<unsigned int>(value);
}

} // namespace

namespace Operations {

DiscoverHostBusAdapter::DiscoverHostBusAdapter() : Core::DeviceOperation(Row().passMask) {}

DiscoverHostBusAdapter::~DiscoverHostBusAdapter() = default;

std::string DiscoverHostBusAdapter::GetName() const {
    return Row().name;
}

int32_t DiscoverHostBusAdapter::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverHostBusAdapter::visit(Schema::ModRoot& root) {
    Common::list<std::string> adapters;
    {
        // The iterator lives only in this block. The addresses are gathered in a list of their
        // own, so it is gone before the first adapter is built.
        Interface::SysMod::Discovery::StorageAdapterIterator iterator;
        // The order of this array is the order in which adapters are published.
        const Common::list<std::string>* lists[] = {&iterator.csmiAdapters, &iterator.nvmeDevices,
                                                    &iterator.otherAdapters};
        for (const Common::list<std::string>* list : lists) {
            for (const std::string& nodeAddress : *list) {
                adapters.PushBack(nodeAddress);
            }
        }
    }
    for (const std::string& nodeAddress : adapters) {
        Common::shared_ptr<Core::Device> adapter(new Schema::HostBusAdapter(nodeAddress));
        // The cast holds because the object was created as a HostBusAdapter one statement earlier.
        if (DescribeHostBusAdapter(*this, static_cast<Schema::HostBusAdapter&>(*adapter),
                                   nodeAddress)) {
            Core::DevicePublisher::Publish(root, adapter);
        }
    }
    // Skipped adapters do not change the result, and neither does a machine without adapters.
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations

bool DescribeHostBusAdapter(Operations::DiscoverHostBusAdapter&, Schema::HostBusAdapter& adapter,
                            const std::string& nodeAddress) {
    Node::NodeAddressFields fields;
    Node::SplitNodeAddress(nodeAddress, fields);

    const std::string& kind = fields[Node::NODE_FIELD_DEVICE_TYPE];
    // Every device type other than the two named here, including "DUMB_HBA", is shown as a generic
    // adapter.
    SetIfNotEmpty(adapter, ATTR_NAME_ADAPTER_TYPE,
                  kind == "CSMI_HBA"      ? ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA
                  : kind == "NVME_DEVICE" ? ATTR_VALUE_ADAPTER_TYPE_NVME
                                          : ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA);

    std::uint32_t subsystemId = 0;
    std::uint32_t deviceId = 0;
    Common::ParseHexUInt32(fields[Node::NODE_FIELD_PCI_SUBSYSTEM_ID], subsystemId);
    Common::ParseHexUInt32(fields[Node::NODE_FIELD_PCI_DEVICE_ID], deviceId);

    // A plain adapter whose node has no PCI ids (a loopback, iSCSI or
    // virtual SCSI host) is published without a bus type and PCI place.
    const bool pci = kind != "DUMB_HBA" || !fields[Node::NODE_FIELD_PCI_DEVICE_ID].empty() ||
                     !fields[Node::NODE_FIELD_PCI_SUBSYSTEM_ID].empty();
    // CSMI and NVMe nodes count as PCI even without ids; a "DUMB_HBA" node needs at least one of
    // the two ids.
    if (pci) {
        SetIfNotEmpty(adapter, ATTR_NAME_BUS_TYPE, ATTR_VALUE_BUS_TYPE_PCI);
    }

    const std::string& location = fields[Node::NODE_FIELD_PCI_LOCATION];
    // Ten characters are four hex digits of domain and two each of bus, device and function.
    // "0000031F02" gives domain 0, bus 3, device 31 and function 2.
    const bool pciPlace = location.size() == 10;
    // A PCI adapter without a full location is described but not published, while a non-PCI one is
    // published whatever its location holds.
    const bool publish = pciPlace || !pci;
    if (pciPlace) {
        std::string domain = location.substr(0, 4);
        // A piece made up of F digits leaves its attribute unset instead of giving 65535 or, for
        // the two-digit pieces below, 255. The other pieces are still set.
        if (domain != "FFFF") {
            SetIfNotEmpty(adapter, ATTR_NAME_PCI_DOMAIN, HexPieceToDecimal(domain));
        }
        // Each number is the offset of a two-character piece, after the four characters of the
        // domain.
        const std::pair<const char*, std::size_t> pieces[] = {
            {ATTR_NAME_PCI_BUS, 4}, {ATTR_NAME_PCI_DEVICE, 6}, {ATTR_NAME_PCI_FUNCTION, 8}};
        for (const auto& piece : pieces) {
            std::string text = location.substr(piece.second, 2);
            if (text != "FF") {
                SetIfNotEmpty(adapter, piece.first, HexPieceToDecimal(text));
            }
        }
    }

    std::string slot = "UNKNOWN";
    const std::string& slotText = fields[Node::NODE_FIELD_SLOT];
    if (slotText != "UNKNOWN") {
        std::size_t colon = slotText.find(':');
        // The text before the first colon must be exactly "S": "S:3" gives slot "3", while "PS:3"
        // or a text without a colon stays unknown.
        if (colon != std::string::npos && slotText.compare(0, colon, "S") == 0) {
            slot = slotText.substr(colon + 1);
        }
    }
    SetIfNotEmpty(adapter, ATTR_NAME_SLOT, slot == "UNKNOWN" ? ATTR_VALUE_SLOT_UNKNOWN : slot);

    // Each id is kept twice, as decimal text for the table lookups and as hex text. Without this
    // block the lookups below find no row.
    if (pci) {
        SetIfNotEmpty(adapter, ATTR_NAME_SUBSYSTEM_ID, Common::NumberToString<unsigned int>(subsystemId));
        SetIfNotEmpty(adapter, ATTR_NAME_SUBSYSTEM_ID_HEX, Common::DwordToHexString(subsystemId));
        SetIfNotEmpty(adapter, ATTR_NAME_DEVICE_ID, Common::NumberToString<unsigned int>(deviceId));
        SetIfNotEmpty(adapter, ATTR_NAME_DEVICE_ID_HEX, Common::DwordToHexString(deviceId));
    }

    // Must follow the setting of the subsystem id, which this call and the model lookup read back
    // from the adapter.
    SetHostBusAdapterCodeName(adapter);
    std::string model = LookupHostBusAdapterModel(adapter);
    // The node's own description is used only when the table gave the default name, so a table row
    // wins over it.
    if (model == kDefaultModel && !fields[Node::NODE_FIELD_DESCRIPTION].empty()) {
        model = fields[Node::NODE_FIELD_DESCRIPTION];
    }
    SetIfNotEmpty(adapter, ATTR_NAME_MARKETING_NAME, model);

    SetIfNotEmpty(adapter, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
    SetIfNotEmpty(adapter, ATTR_NAME_FIRMWARE_VERSION, fields[Node::NODE_FIELD_FIRMWARE_VERSION]);
    SetIfNotEmpty(adapter, ATTR_NAME_OPTION_ROM_VERSION, fields[Node::NODE_FIELD_BIOS_VERSION]);
    SetIfNotEmpty(adapter, ATTR_NAME_SERIAL_NUMBER, fields[Node::NODE_FIELD_SERIAL_NUMBER]);
    SetIfNotEmpty(adapter, ATTR_NAME_DEVICE_NODE_NAME, fields[Node::NODE_FIELD_DEVICE_PATH]);
    SetIfNotEmpty(adapter, ATTR_NAME_DEVICE_IDE_CHANNEL, fields[Node::NODE_FIELD_CHANNEL_LOCATION]);
    // The attributes are set in either case; the caller decides by this value alone whether the
    // device joins the tree.
    return publish;
}

std::string LookupHostBusAdapterModel(Schema::HostBusAdapter& adapter) {
    const std::string* row = FindRow(ModelNames(), adapter);
    return row != nullptr ? *row : std::string(kDefaultModel);
}

void SetHostBusAdapterCodeName(Schema::HostBusAdapter& adapter) {
    const std::string* row = FindRow(CodeNames(), adapter);
    // Without a row the attribute stays unset; unlike the model name, it has no default text.
    if (row != nullptr) {
        SetIfNotEmpty(adapter, ATTR_NAME_HBA_NAME, *row);
    }
}
