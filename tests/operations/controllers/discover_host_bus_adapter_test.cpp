/*
 * Checks the host bus adapter discovery at two levels. The fixture tests build a simulated
 * machine, re-enumerate a root device and compare the published children with the adapters that
 * were added. The later tests skip the machine: they join a node address from chosen fields, hand
 * it to DescribeHostBusAdapter and read the attributes it sets and whether it allows publication.
 * Both levels meet in the node address, the text that carries what is known of an adapter. The
 * caches must be reset before a pass, which the fixture's Reenumerate does.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/operations/device_operation_creator.h"
#include "core/devices/mod_root.h"
#include "core/operations/operation_registration.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "operations/controllers/discover_host_bus_adapter.h"
#include "platform/sim/machine.h"
#include "schema/host_bus_adapter.h"
#include "sysmod/identification/allowed_controllers.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Platform::Sim::Adapter;
using Platform::Sim::DriverKind;
namespace Node = Interface::SysMod;

// The checksum runs over exactly the characters of the text, with no padding, so the keys depend
// on the device path alone.
std::string Crc(const std::string& text) {
    return std::to_string(
        crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Sets identity and service only. Location, description, slot number and CSMI data keep their
// starting values unless the caller sets them.
void SetIds(Adapter& adapter, uint16_t vendor, uint16_t device, uint16_t subVendor,
            uint16_t subDevice, const std::string& instanceId, const std::string& service) {
    adapter.info.vendorId = vendor;
    adapter.info.deviceId = device;
    adapter.info.subsystemVendorId = subVendor;
    adapter.info.subsystemDeviceId = subDevice;
    adapter.info.instanceId = instanceId;
    adapter.info.service = service;
}

// Holds one machine and one root per test. The machine must have its adapters before Reenumerate
// is called, since the children come from that pass.
class DiscoverHostBusAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        Platform::Sim::InstallMachine(machine);
        Interface::SysMod::CacheResetForTesting();
        Interface::SysMod::SetAllowedControllerMaskType(ATTR_VALUE_MASK_TYPE_DISABLED);
        RegisterDeviceType(ATTR_VALUE_TYPE_MOD_ROOT, Schema::ModRoot::GetOperationList());
        // Binds the discovery to the root's type so that re-enumerating the root runs it. The
        // binding outlasts the test.
        RegisterOperationCreator(
            ATTR_VALUE_TYPE_MOD_ROOT,
            shared_ptr<DeviceOperationCreatorBase>(
                new DeviceOperationCreator<Operations::DiscoverHostBusAdapter>()),
            true);
        root = (new Schema::ModRoot())->GetSharedThis();
    }
    void TearDown() override {
        // Releases the devices before the machine they were found on is uninstalled.
        root = shared_ptr<Device>();
        Platform::Sim::UninstallMachine();
        Interface::SysMod::CacheResetForTesting();
    }

    // Results of other operations are passed over, because discoveries registered by other tests
    // may run in the same pass.
    void Reenumerate() {
        Interface::SysMod::CacheResetForTesting();
        Device::ReenumeratePredicate full;
        for (const auto& result : root->Reenumerate(full)) {
            if (result.GetAttributeText(ATTR_NAME_OPERATION_NAME) ==
                OPERATION_DISCOVER_HOST_BUS_ADAPTERS) {
                EXPECT_TRUE(result.IsSuccess());
            }
        }
    }

    // Returns owning copies in tree order, so a list taken before a pass keeps its devices alive
    // through it.
    std::vector<shared_ptr<Device>> Children() {
        std::vector<shared_ptr<Device>> children;
        for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
            children.push_back(*it);
        }
        return children;
    }

    // The machine: an "other" port added first, then an NVMe device, then a
    // healthy CSMI adapter of a tabled model, a failed CSMI adapter (no PCI
    // location) and an IDE channel. Discovery order is CSMI, NVMe, other.
    void BuildMachine() {
        auto other = machine->AddAdapter(DriverKind::Sis, "\\\\.\\Scsi0:");
        SetIds(*other, 0xE9B0, 0x0C3F, 0xE9B0, 0x00AB, "PCI\\VEN_E9B0&DEV_0C3F\\4&5", "UNKNOWNDRV");
        // This adapter has no CSMI data to give its place on the bus. The text matters because an
        // adapter without a PCI location is not published.
        other->info.location = "PCI bus 10, device 2, function 0";

        auto nvme = machine->AddAdapter(DriverKind::Nvme, "\\\\.\\Scsi1:");
        SetIds(*nvme, 0x144D, 0xA808, 0x144D, 0xA801, "PCI\\VEN_144D&DEV_A808\\4&3", "stornvme");
        nvme->info.location = "PCI bus 5, device 0, function 0";
        nvme->info.description = "NVMe disk";

        auto hba = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi2:");
        // The subsystem id E7A1A003 has a model row, so the description set below must not show up
        // as the marketing name.
        SetIds(*hba, 0xE7A3, 0x0087, 0xE7A1, 0xA003, "PCI\\VEN_E7A3&DEV_0087\\4&2", "ALSAS2");
        hba->info.uiNumber = 4;
        hba->info.description = "SAS adapter";
        hba->csmi.serialNumber = "PXQ123";
        // The four numbers are printed in pairs: 1, 2, 3, 4 becomes "1.2-3.4", and the BIOS
        // numbers become "5.6-7.8".
        const uint16_t firmware[4] = {1, 2, 3, 4};
        const uint16_t bios[4] = {5, 6, 7, 8};
        std::copy(firmware, firmware + 4, hba->csmi.firmwareVersion);
        std::copy(bios, bios + 4, hba->csmi.biosVersion);
        // Device and function are left alone and expected as 0. No segment is set, so the domain
        // attribute is expected to be absent.
        hba->csmi.pciBus = 7;

        auto failed = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi3:");
        SetIds(*failed, 0xE7A3, 0x0087, 0xE7A1, 0x0041, "PCI\\VEN_E7A3&DEV_0087\\4&9", "ALSAS2");
        // The failed status costs this adapter its PCI location, so five adapters lead to four
        // children.
        failed->csmi.status = 2;

        machine->AddAdapter(DriverKind::ScsiPort, "\\\\.\\Scsi6:");
        Platform::Sim::DeviceNode pci;
        pci.instanceId = "PCI\\VEN_8086&DEV_2922&SUBSYS_20DB17AA\\3&7";
        pci.hardwareIds = {"PCI\\VEN_8086&DEV_2922&SUBSYS_20DB17AA&REV_02"};
        pci.service = "storahci";
        pci.description = "IDE controller";
        pci.location = "PCI bus 0, device 31, function 2";
        machine->Os().AddNode(pci);
        Platform::Sim::DeviceNode channel;
        channel.instanceId = "PCIIDE\\IDECHANNEL\\4&7&0";
        // The link to the parent matters: the channel's published name is "IDE controller", the
        // parent's description, not its own "ATA Channel 0".
        channel.parentId = pci.instanceId;
        channel.hardwareIds = {"Internal_IDE_Channel"};
        channel.service = "atapi";
        channel.description = "ATA Channel 0";
        // This text becomes the channel attribute and also the tail of the device key.
        channel.location = "Channel 0";
        // Ties the channel to the port added above; the key's checksum is taken over this path.
        channel.storagePortInterface = "\\\\.\\Scsi6:";
        machine->Os().AddNode(channel);
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    shared_ptr<Device> root;
};

// The adapters were added as other, NVMe, CSMI and IDE channel but are expected as CSMI, NVMe,
// other and channel, so the order comes from the kind and not from the paths.
TEST_F(DiscoverHostBusAdapterTest, RootReenumerationPublishesAdaptersInListOrder) {
    BuildMachine();
    Reenumerate();

    std::vector<shared_ptr<Device>> children = Children();
    ASSERT_EQ(4u, children.size());
    // The checksum of the path is the whole key, except for a channel, which adds its location
    // after a colon so that channels behind one path would differ.
    const std::string keys[] = {"HBA:" + Crc("\\\\.\\Scsi2:"), "HBA:" + Crc("\\\\.\\Scsi1:"),
                                "HBA:" + Crc("\\\\.\\Scsi0:"),
                                "HBA:" + Crc("\\\\.\\Scsi6:") + ":Channel 0"};
    // These attributes are common to all four kinds. A published adapter has status OK, as failed
    // ones are left out instead of being marked.
    for (std::size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(keys[i], children[i]->ToString());
        EXPECT_EQ(keys[i], children[i]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
        EXPECT_EQ(ATTR_VALUE_TYPE_HBA, children[i]->GetAttributeText(ATTR_NAME_TYPE));
        EXPECT_EQ(ATTR_VALUE_STATUS_OK, children[i]->GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(ATTR_VALUE_BUS_TYPE_PCI, children[i]->GetAttributeText(ATTR_NAME_BUS_TYPE));
    }

    // The ids put the vendor in the upper 16 bits: 0xE7A1 and 0xA003 give E7A1A003. The slot 4
    // comes from the OS number.
    const std::pair<const char*, std::string> csmi[] = {
        {ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA},
        {ATTR_NAME_PCI_BUS, "7"},
        {ATTR_NAME_PCI_DEVICE, "0"},
        {ATTR_NAME_PCI_FUNCTION, "0"},
        {ATTR_NAME_SLOT, "4"},
        {ATTR_NAME_SUBSYSTEM_ID, std::to_string(0xE7A1A003u)},
        {ATTR_NAME_SUBSYSTEM_ID_HEX, "E7A1A003"},
        {ATTR_NAME_DEVICE_ID, std::to_string(0xE7A30087u)},
        {ATTR_NAME_DEVICE_ID_HEX, "E7A30087"},
        {ATTR_NAME_HBA_NAME, ATTR_VALUE_HBA_NAME_CASTEN},
        {ATTR_NAME_MARKETING_NAME, "Tessel SAS HBA 16i"},
        {ATTR_NAME_SERIAL_NUMBER, "PXQ123"},
        {ATTR_NAME_FIRMWARE_VERSION, "1.2-3.4"},
        {ATTR_NAME_OPTION_ROM_VERSION, "5.6-7.8"},
        {ATTR_NAME_DEVICE_NODE_NAME, "\\\\.\\Scsi2:"},
    };
    for (const auto& attribute : csmi) {
        EXPECT_EQ(attribute.second, children[0]->GetAttributeText(attribute.first)) << attribute.first;
    }
    EXPECT_FALSE(children[0]->HasAttribute(ATTR_NAME_PCI_DOMAIN)); // FFFF
    EXPECT_FALSE(children[0]->HasAttribute(ATTR_NAME_DEVICE_IDE_CHANNEL));

    // NVMe: no model row, the OS description names it; no code name.
    EXPECT_EQ(ATTR_VALUE_ADAPTER_TYPE_NVME, children[1]->GetAttributeText(ATTR_NAME_ADAPTER_TYPE));
    EXPECT_EQ("NVMe disk", children[1]->GetAttributeText(ATTR_NAME_MARKETING_NAME));
    EXPECT_FALSE(children[1]->HasAttribute(ATTR_NAME_HBA_NAME));
    // No slot number was set for this adapter, so the unknown text is published rather than no
    // slot at all.
    EXPECT_EQ(ATTR_VALUE_SLOT_UNKNOWN, children[1]->GetAttributeText(ATTR_NAME_SLOT));
    // These values exist for some kinds only. Where there is none the attribute is left out, not
    // set to empty text.
    for (const char* absent : {ATTR_NAME_SERIAL_NUMBER, ATTR_NAME_FIRMWARE_VERSION,
                               ATTR_NAME_OPTION_ROM_VERSION, ATTR_NAME_DEVICE_IDE_CHANNEL}) {
        EXPECT_FALSE(children[1]->HasAttribute(absent)) << absent;
    }

    EXPECT_EQ(ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA, children[2]->GetAttributeText(ATTR_NAME_ADAPTER_TYPE));
    // The lower half keeps its leading zeros, so 0xE9B0 and 0x00AB join to E9B000AB and not to
    // E9B0AB.
    EXPECT_EQ(std::to_string(0xE9B000ABu), children[2]->GetAttributeText(ATTR_NAME_SUBSYSTEM_ID));
    EXPECT_EQ("E9B000AB", children[2]->GetAttributeText(ATTR_NAME_SUBSYSTEM_ID_HEX));
    EXPECT_EQ("Channel 0", children[3]->GetAttributeText(ATTR_NAME_DEVICE_IDE_CHANNEL));
    EXPECT_EQ("IDE controller", children[3]->GetAttributeText(ATTR_NAME_MARKETING_NAME));

    // A second pass keeps the same four devices.
    std::vector<Device*> first;
    for (const auto& child : children) {
        first.push_back(child.get());
    }
    Reenumerate();
    children = Children();
    ASSERT_EQ(4u, children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(first[i], children[i].get());
    }
}

// The check looks at device types, not at an empty list, so children made by another registered
// discovery do not fail it.
TEST_F(DiscoverHostBusAdapterTest, NoAdaptersPublishNothing) {
    // Only an array controller: it is not a host bus adapter.
    auto ciss = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
    SetIds(*ciss, 0xE7A0, 0x0B21, 0xE7A1, 0x3101, "PCI\\VEN_E7A0&DEV_0B21\\4&1", "qzcisss3");
    Reenumerate();
    // (The array controller discovery may stay registered from other tests.)
    for (const auto& child : Children()) {
        EXPECT_NE(ATTR_VALUE_TYPE_HBA, child->GetAttributeText(ATTR_NAME_TYPE));
    }
}

// One node address of the given fields.
std::string NodeAddress(const std::map<int, std::string>& values) {
    // Fields the map does not name keep their starting value, so a case states just what it is
    // about.
    Node::NodeAddressFields fields;
    for (const auto& value : values) {
        fields[value.first] = value.second;
    }
    return Node::JoinNodeAddress(fields);
}

// The location is ten hex digits: four of domain, then two each of bus, device and function. Its
// length decides whether the adapter is published at all.
TEST(DescribeHostBusAdapter, PciLocationDecidesPublicationAndItsPieces) {
    struct Case {
        std::string location;
        bool published;
        const char* domain; // nullptr: absent
        const char* bus;
        const char* device;
        const char* function;
    };
    // "000A1F0201" splits into 000A, 1F, 02 and 01, shown as 10, 31, 2 and 1. A piece made up of F
    // digits counts as unknown and is left out, yet the adapter is still published. Nine or eleven
    // digits give no pieces and no publication.
    const Case cases[] = {
        {"0000030000", true, "0", "3", "0", "0"},
        {"FFFF0300FF", true, nullptr, "3", "0", nullptr},
        {"000A1F0201", true, "10", "31", "2", "1"},
        {"", false, nullptr, nullptr, nullptr, nullptr},
        {"000003000", false, nullptr, nullptr, nullptr, nullptr},
        {"00000300000", false, nullptr, nullptr, nullptr, nullptr},
    };
    Operations::DiscoverHostBusAdapter operation;
    for (const Case& c : cases) {
        std::string node = NodeAddress({{Node::NODE_FIELD_PCI_LOCATION, c.location}});
        Schema::HostBusAdapter adapter(node);
        // The return value is the decision to publish; the attributes are written to the adapter
        // passed in.
        EXPECT_EQ(c.published, DescribeHostBusAdapter(operation, adapter, node)) << c.location;
        const std::pair<const char*, const char*> pieces[] = {{ATTR_NAME_PCI_DOMAIN, c.domain},
                                                             {ATTR_NAME_PCI_BUS, c.bus},
                                                             {ATTR_NAME_PCI_DEVICE, c.device},
                                                             {ATTR_NAME_PCI_FUNCTION, c.function}};
        for (const auto& piece : pieces) {
            // A null entry asks for the attribute to be missing, which is stricter than reading it
            // as empty.
            if (piece.second == nullptr) {
                EXPECT_FALSE(adapter.HasAttribute(piece.first)) << c.location << piece.first;
            } else {
                EXPECT_EQ(piece.second, adapter.GetAttributeText(piece.first)) << c.location;
            }
        }
    }
}

// Each row fills one or two fields and names the single attribute to look at, so rows do not
// depend on each other.
TEST(DescribeHostBusAdapter, SlotsKindsIdsAndModels) {
    struct Case {
        std::map<int, std::string> fields;
        const char* name;
        // Empty text means that the attribute must not exist.
        std::string expected;
    };
    // Only the S form gives a slot; the M and C forms read as unknown here. Type names must match
    // in case, and anything else is a generic adapter. Ids are hex in either case, padded to eight
    // digits, so "00ab" is 171 and 000000AB, while nine digits or none count as 0. An untabled
    // model takes the OS description, then a fixed name.
    const Case cases[] = {
        {{{Node::NODE_FIELD_SLOT, "S:4"}}, ATTR_NAME_SLOT, "4"},
        {{{Node::NODE_FIELD_SLOT, "S:"}}, ATTR_NAME_SLOT, ""},
        {{{Node::NODE_FIELD_SLOT, "T:1:2"}}, ATTR_NAME_SLOT, ATTR_VALUE_SLOT_UNKNOWN},
        {{{Node::NODE_FIELD_SLOT, "M:0:0:0:0:129"}}, ATTR_NAME_SLOT, ATTR_VALUE_SLOT_UNKNOWN},
        {{{Node::NODE_FIELD_SLOT, "C:0:0:1:2:3:45"}}, ATTR_NAME_SLOT, ATTR_VALUE_SLOT_UNKNOWN},
        {{{Node::NODE_FIELD_SLOT, "UNKNOWN"}}, ATTR_NAME_SLOT, ATTR_VALUE_SLOT_UNKNOWN},
        {{{Node::NODE_FIELD_SLOT, "SS:4"}}, ATTR_NAME_SLOT, ATTR_VALUE_SLOT_UNKNOWN},
        {{{Node::NODE_FIELD_DEVICE_TYPE, "CSMI_HBA"}}, ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA},
        {{{Node::NODE_FIELD_DEVICE_TYPE, "NVME_DEVICE"}}, ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_NVME},
        {{{Node::NODE_FIELD_DEVICE_TYPE, "DUMB_HBA"}}, ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA},
        {{{Node::NODE_FIELD_DEVICE_TYPE, "csmi_hba"}}, ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "00AB"}}, ATTR_NAME_SUBSYSTEM_ID, "171"},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "00ab"}}, ATTR_NAME_SUBSYSTEM_ID, "171"},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "00ab"}}, ATTR_NAME_SUBSYSTEM_ID_HEX, "000000AB"},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "123456789"}}, ATTR_NAME_SUBSYSTEM_ID, "0"},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, ""}}, ATTR_NAME_SUBSYSTEM_ID_HEX, "00000000"},
        {{{Node::NODE_FIELD_PCI_DEVICE_ID, "E7A30087"}}, ATTR_NAME_DEVICE_ID_HEX, "E7A30087"},
        {{{Node::NODE_FIELD_PCI_DEVICE_ID, "E7A30087"}}, ATTR_NAME_DEVICE_ID, "3886219399"},
        // Models: a tabled id; an untabled one with and without description.
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "E7A1A001"}, {Node::NODE_FIELD_DESCRIPTION, "OS text"}},
         ATTR_NAME_MARKETING_NAME, "Tessel SAS HBA 8i"},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "E7A1A001"}}, ATTR_NAME_HBA_NAME, ATTR_VALUE_HBA_NAME_ARVEN},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "E7A1A005"}}, ATTR_NAME_HBA_NAME, ATTR_VALUE_HBA_NAME_ELMARK},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "E7A1A006"}, {Node::NODE_FIELD_DESCRIPTION, "OS text"}},
         ATTR_NAME_MARKETING_NAME, "OS text"},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "E7A1A006"}}, ATTR_NAME_MARKETING_NAME, "Host Bus Adapter"},
        {{{Node::NODE_FIELD_PCI_SUBSYSTEM_ID, "E7A1A006"}}, ATTR_NAME_HBA_NAME, ""},
        {{{Node::NODE_FIELD_SERIAL_NUMBER, ""}}, ATTR_NAME_SERIAL_NUMBER, ""},
        {{{Node::NODE_FIELD_CHANNEL_LOCATION, "Channel 1"}}, ATTR_NAME_DEVICE_IDE_CHANNEL, "Channel 1"},
    };
    Operations::DiscoverHostBusAdapter operation;
    for (const Case& c : cases) {
        std::string node = NodeAddress(c.fields);
        Schema::HostBusAdapter adapter(node);
        // The result is not checked, since these nodes name no PCI location. The attributes under
        // test are set all the same.
        DescribeHostBusAdapter(operation, adapter, node);
        EXPECT_EQ(c.expected, adapter.GetAttributeText(c.name)) << c.name << " " << node;
        // Ties presence to content: an empty value, such as a blank serial number or the bare slot
        // "S:", must leave no attribute behind.
        EXPECT_EQ(!c.expected.empty(), adapter.HasAttribute(c.name)) << c.name << " " << node;
    }
}

TEST(DescribeHostBusAdapter, OperationTakesItsRow) {
    // A newly built operation already has its name and kind, without being registered or run.
    Operations::DiscoverHostBusAdapter operation;
    EXPECT_EQ(OPERATION_DISCOVER_HOST_BUS_ADAPTERS, operation.GetName());
    EXPECT_EQ(Core::DeviceOperation::KIND_DISCOVER, operation.GetKind());
}

} // namespace
