/*
 * Runs the array controller discovery against a simulated machine and checks the devices it
 * publishes under a root device. A test describes controllers as specs, adds them to the machine,
 * re-enumerates the root and then reads the children, their order, their identity texts and their
 * attributes. The machine, the caches, the allowed-controller list and the operation registration
 * are state outside the fixture, so they are set before a pass and most of them are put back
 * afterwards. Adapters can be changed between two passes to see whether a device is kept, replaced
 * or dropped. The last test calls the slot ordering, firmware text and identity helpers directly,
 * without a machine.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/operations/device_operation_creator.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "core/devices/mod_root.h"
#include "core/operations/operation_registration.h"
#include "operations/controllers/discover_array_controller.h"
#include "platform/os/os_reset.h"
#include "platform/os/registry/registry.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/machine.h"
#include "schema/array_controller.h"
#include "schema/failed_array_controller.h"
#include "sysmod/identification/allowed_controllers.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Platform::Sim::Adapter;
using Platform::Sim::Bytes;
using Platform::Sim::DriverKind;

// The controllers the machine of a test offers, as the tests name them.
struct ControllerSpec {
    // Serves both as the device path on the machine and as the key of the fixture's adapter map,
    // so two specs with one path would share an entry.
    std::string path;
    uint16_t vendor = 0, device = 0, subVendor = 0, subDevice = 0;
    std::string instanceId;
    std::string service = "QZCISSS3";
    // The slot number the OS reports. 0 leads to the slot text "UNKNOWN", 10 to "S:10", and larger
    // packed values to the M and C forms.
    uint32_t uiNumber = 0;
    // The value 1 stands for a healthy controller here; 2, 3 and 4 are expected as locked up,
    // offline and powered off, and 9 as unknown.
    uint32_t status = 1; // CSMI controller status
    uint16_t failureCode = 0;
    std::string description;
    // When false, the adapter fails the identify command for good, while its CSMI status may still
    // say healthy.
    bool answersIdentify = true;
    // Left empty, it makes Add use a default reply with firmware 1.00, ROM 0.90 and the
    // controller's own slot 3.
    Bytes identify;
};

// Sets the identity alone. The slot number stays 0, the status healthy and the identify reply
// empty until the caller changes them.
ControllerSpec Spec(const std::string& path, uint16_t vendor, uint16_t device, uint16_t subVendor,
                    uint16_t subDevice, const std::string& instanceId) {
    ControllerSpec spec;
    spec.path = path;
    spec.vendor = vendor;
    spec.device = device;
    spec.subVendor = subVendor;
    spec.subDevice = subDevice;
    spec.instanceId = instanceId;
    return spec;
}

// An identify reply at literal offsets: RAM and ROM firmware (5, 9), drive
// maxima (152, 156), bPCISlot (189).
Bytes IdentifyReply(const char* ramFirmware, const char* romFirmware, uint8_t pciSlot) {
    // The arguments are the drive maxima, read back later as 64 logical and 256 physical drives.
    Bytes reply = Platform::Sim::IdentifyControllerReply(64, 256);
    // The field is four bytes with no terminator, so each version text must have at least four
    // characters, as "1.00" has.
    std::memcpy(&reply[5], ramFirmware, 4);
    std::memcpy(&reply[9], romFirmware, 4);
    reply[189] = pciSlot;
    return reply;
}

// The identity the discovery must give: CRC-32 of 256 bytes holding
// "slot:pci:instance".
std::string ExpectedIdentity(const std::string& slot, const std::string& pci,
                             const std::string& instance) {
    std::string text = slot + ":" + pci + ":" + instance;
    // The checksum covers all 256 bytes, so the zero padding is part of the identity. A CRC over
    // the text alone would give another number.
    unsigned char buffer[256] = {};
    // Nothing is cut here, so the joined text must fit the buffer. The short instance ids of these
    // tests do, for instance "S:10:000A120001:PCI\B".
    std::memcpy(buffer, text.data(), text.size());
    return std::to_string(crc32(0L, buffer, 256));
}

// Gives each test a fresh machine and a fresh root device. Tests call Add for the controllers,
// then Reenumerate, then Children; a child list taken earlier does not follow later passes.
class DiscoverArrayControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        Platform::Sim::InstallMachine(machine);
        Interface::SysMod::CacheResetForTesting();
        // With this mask type a name in the list refuses that controller, so the empty list lets
        // the known models through.
        Interface::SysMod::SetAllowedControllerMaskType(ATTR_VALUE_MASK_TYPE_DISABLED);
        Interface::SysMod::AllowedControllerNames().Clear();
        // The discovery registered for the root type, as set-up does.
        RegisterDeviceType(ATTR_VALUE_TYPE_MOD_ROOT, Schema::ModRoot::GetOperationList());
        // Ties the discovery to the root's device type, which is how a re-enumeration of the root
        // comes to run it. TearDown does not undo this registration.
        RegisterOperationCreator(
            ATTR_VALUE_TYPE_MOD_ROOT,
            shared_ptr<DeviceOperationCreatorBase>(
                new DeviceOperationCreator<Operations::DiscoverArrayController>()),
            true);
        root = (new Schema::ModRoot())->GetSharedThis();
    }
    void TearDown() override {
        // The root goes first, so the devices it owns are released while the machine is still
        // installed.
        root = shared_ptr<Device>();
        Interface::SysMod::AllowedControllerNames().Clear();
        Platform::Sim::UninstallMachine();
        Interface::SysMod::CacheResetForTesting();
    }

    // Puts one array controller on the machine, from its OS data and CSMI data down to the
    // simulated controller behind it. The controller is returned so that a test can attach further
    // replies before the pass.
    std::shared_ptr<Platform::Sim::ArrayController> Add(const ControllerSpec& spec) {
        auto adapter = machine->AddAdapter(DriverKind::ArrayController, spec.path);
        adapter->info.vendorId = spec.vendor;
        adapter->info.deviceId = spec.device;
        adapter->info.subsystemVendorId = spec.subVendor;
        adapter->info.subsystemDeviceId = spec.subDevice;
        adapter->info.instanceId = spec.instanceId;
        adapter->info.service = spec.service;
        adapter->info.uiNumber = spec.uiNumber;
        adapter->info.description = spec.description;
        adapter->info.driverVersion = "1.0.0.1";
        adapter->csmi.driverName = "ctl.sys";
        const uint16_t version[4] = {1, 0, 0, 1};
        std::copy(version, version + 4, adapter->csmi.driverVersion);
        adapter->csmi.status = spec.status;
        adapter->csmi.failureCode = spec.failureCode;
        // These fields make up the PCI location: four hex digits of segment, then two each of bus,
        // device and function. 000A, 12, 00 and 01 join to "000A120001", and the attributes show
        // them in decimal as 10, 18, 0 and 1.
        adapter->csmi.pciBus = 0x12;
        adapter->csmi.pciDevice = 0;
        adapter->csmi.pciFunction = 1;
        adapter->csmi.segmentValid = true;
        adapter->csmi.pciSegment = 0x0A;
        adapters[spec.path] = adapter;
        auto controller = std::make_shared<Platform::Sim::ArrayController>();
        // An empty reply means the spec did not ask for one, so the default stands in and the
        // controller still identifies itself.
        controller->SetIdentifyController(spec.identify.empty() ? IdentifyReply("1.00", "0.90", 3)
                                                                : spec.identify);
        if (!spec.answersIdentify) {
            // The failure has no end, so a discovery that repeats the command gets no answer on a
            // later try either.
            adapter->FailControllerCommands(0x11, 31, Platform::Sim::kForever);
        }
        adapter->AddCissTarget(Platform::Sim::LunAddress{}, controller);
        return controller;
    }

    Common::list<Core::OperationReturn> Reenumerate() {
        // Without this reset a second pass could work from data cached in the first and miss what
        // the test changed on the adapters.
        Interface::SysMod::CacheResetForTesting();
        Device::ReenumeratePredicate full; // the full re-enumeration
        return root->Reenumerate(full);
    }

    // Copies the shared pointers in publication order. The copies keep the devices alive even if a
    // later pass takes them out of the tree.
    std::vector<shared_ptr<Device>> Children() {
        std::vector<shared_ptr<Device>> children;
        for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
            children.push_back(*it);
        }
        return children;
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    // Kept by path so that a test can change the slot number of an adapter, or make it fail,
    // between two passes.
    std::map<std::string, std::shared_ptr<Adapter>> adapters;
    shared_ptr<Device> root;
};

// PCI location "000A120001" from the configuration every adapter reports.
const char PCI[] = "000A120001";

// A controller whose ids have a model row. The OS description is set as well, to show that the
// row's name "Tessel RAID Nuvast" wins over it.
ControllerSpec Nuvast(const std::string& path, uint32_t uiNumber, const std::string& instance) {
    ControllerSpec spec = Spec(path, 0xE7A0, 0x0B21, 0xE7A1, 0x3101, instance);
    spec.uiNumber = uiNumber;
    spec.description = "OS description";
    return spec;
}

// Three controllers are added in an order that differs from the expected one, so the result shows
// the sorting as well as the attributes of a tabled model, an untabled one and one without an OS
// slot.
TEST_F(DiscoverArrayControllerTest, RootReenumerationPublishesControllersInSlotTextOrder) {
    // S:2, a known model with feature pages (RAID page: ADM and RAID 5).
    ControllerSpec first = Nuvast("\\\\.\\Scsi0:", 2, "PCI\\A");
    // The first text is the running firmware and the second, from the ROM field, is expected as
    // the pending version.
    first.identify = IdentifyReply("4.10", "4.00", 5);
    // The reply must claim enough length for the later fields to count: 293 at offset 240 just
    // takes in the mode byte at 292. The high bit at 268 offers the feature pages.
    Platform::Sim::PutReply32(first.identify, 184, 0x100000);
    Platform::Sim::PutReply32(first.identify, 240, 293);
    Platform::Sim::PutReply32(first.identify, 268, 0x80000000u);
    first.identify[292] = 2;
    auto firstController = Add(first);
    Bytes pages(512, 0);
    // Offset 2 holds the total length. The records follow from offset 4, each with four header
    // bytes and then its data: the first has 4 data bytes and ends before 12, where the RAID
    // record starts.
    Platform::Sim::PutReply16(pages, 2, 28);
    pages[4] = 1, pages[5] = 1, Platform::Sim::PutReply16(pages, 6, 4);
    pages[12] = 2, pages[13] = 1, Platform::Sim::PutReply16(pages, 14, 8);
    // The RAID flags sit four bytes into that record's data, 12 + 4 + 4 = 20. Bit 10 is expected
    // as the ADM flag and bit 3 as the RAID 5 flag.
    Platform::Sim::PutReply32(pages, 20, (1u << 3) | (1u << 10));
    // The reply is filed under the selector 0xFFFF0000, the value the discovery sends in its page
    // request; a request with another selector would not match it.
    Platform::Sim::SenseReplyTable::Attach(*firstController, 0x61)
        ->Set(pages, Platform::Sim::kAnyUnit, 0xFFFF0000);

    // S:10, a DKV_HALDRIM controller without a model row: the OS
    // description names it, and 0150 reads 1.50.
    ControllerSpec second = Spec("\\\\.\\Scsi1:", 0xE7A0, 0x0C99, 0xE7A1, 0x5500, "PCI\\B");
    // Ten is chosen to tell text order from number order: "S:10" sorts before "S:2".
    second.uiNumber = 10;
    second.description = "OS description B";
    second.identify = IdentifyReply("0150", "0140", 6);
    Add(second);

    // No slot from the OS: a DURNA controller, whose slot is "0b".
    ControllerSpec third = Spec("\\\\.\\Scsi2:", 0xE7A0, 0x0D41, 0xE9B0, 0x3301, "PCI\\C");
    // The own slot byte is 3, yet this model is expected to show "0b", so the byte does not decide
    // the slot here.
    third.identify = IdentifyReply("2.00", "1.00", 3);
    Add(third);

    Common::list<Core::OperationReturn> results = Reenumerate();
    for (const auto& result : results) {
        // The root may run other operations in the same pass, so the success check is limited to
        // the discovery's own results.
        if (result.GetAttributeText(ATTR_NAME_OPERATION_NAME) == OPERATION_DISCOVER_ARRAY_CONTROLLERS) {
            EXPECT_TRUE(result.IsSuccess());
        }
    }

    std::vector<shared_ptr<Device>> children = Children();
    // The indexes below need exactly three children, so the test stops here if the count differs.
    ASSERT_EQ(3u, children.size());
    // "UNKNOWN" compares as if it were "S:0", which puts it ahead of "S:10"; as plain text it
    // would come last. The identity keeps the word "UNKNOWN", although the slot attribute of this
    // device reads "0b".
    EXPECT_EQ("AC:" + ExpectedIdentity("UNKNOWN", PCI, "PCI\\C"), children[0]->ToString());
    EXPECT_EQ("AC:" + ExpectedIdentity("S:10", PCI, "PCI\\B"), children[1]->ToString());
    EXPECT_EQ("AC:" + ExpectedIdentity("S:2", PCI, "PCI\\A"), children[2]->ToString());

    Device& nuvast = *children[2];
    // The ids join two 16-bit halves with the vendor on top: 0xE7A1 and 0x3101 give E7A13101,
    // shown both in decimal and in hex.
    const std::pair<const char*, std::string> expected[] = {
        {ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER},
        {ATTR_NAME_UNIQUE_ID, children[2]->ToString()},
        {ATTR_NAME_DRIVER_VERSION, "1.0.0.1"},
        {ATTR_NAME_DRIVER_NAME, "ctl.sys"},
        {ATTR_NAME_DRIVER_SUPPORTS_VORNIX, ATTR_VALUE_DRIVER_SUPPORTS_VORNIX_TRUE},
        {ATTR_NAME_DRIVER_ENABLES_VORNIX, ATTR_VALUE_DRIVER_ENABLES_VORNIX_TRUE},
        {ATTR_NAME_BUS_TYPE, ATTR_VALUE_BUS_TYPE_PCI},
        {ATTR_NAME_PCI_DOMAIN, "10"},
        {ATTR_NAME_PCI_BUS, "18"},
        {ATTR_NAME_PCI_DEVICE, "0"},
        {ATTR_NAME_PCI_FUNCTION, "1"},
        {ATTR_NAME_SLOT, "2"},
        {ATTR_NAME_SUBSYSTEM_ID, std::to_string(0xE7A13101u)},
        {ATTR_NAME_SUBSYSTEM_ID_HEX, "E7A13101"},
        {ATTR_NAME_DEVICE_ID, std::to_string(0xE7A00B21u)},
        {ATTR_NAME_DEVICE_ID_HEX, "E7A00B21"},
        {ATTR_NAME_CONTROLLER_NAME, ATTR_VALUE_CONTROLLER_NAME_NUVAST},
        {ATTR_NAME_MARKETING_NAME, "Tessel RAID Nuvast"},
        {ATTR_NAME_FIRMWARE_VERSION, "4.10"},
        {ATTR_NAME_FIRMWARE_VERSION_PENDING, "4.00"},
    };
    for (const auto& attribute : expected) {
        EXPECT_EQ(attribute.second, nuvast.GetAttributeText(attribute.first)) << attribute.first;
    }
    // A slot of the plain S form yields no blade piece, and a healthy controller carries no status
    // attribute at all; a status marks the failed ones.
    EXPECT_FALSE(nuvast.HasAttribute(ATTR_NAME_BLADE_SLOT));
    EXPECT_FALSE(nuvast.HasAttribute(ATTR_NAME_STATUS));
    // The cast to a reference throws if the child is of another type, so it also checks that a
    // full array controller was made.
    auto& controller = dynamic_cast<Schema::ArrayController&>(nuvast);
    EXPECT_EQ(64, controller.GetMaxLogicalDrives());
    EXPECT_EQ(256, controller.GetMaxPhysicalDrives());
    EXPECT_EQ(1, controller.GetRaidCapabilityFlag1()); // from the RAID page
    EXPECT_EQ(1, controller.GetRaidCapabilityFlag2());
    EXPECT_TRUE(controller.IsArrayModeActive());

    EXPECT_EQ("OS description B", children[1]->GetAttributeText(ATTR_NAME_MARKETING_NAME));
    EXPECT_EQ("1.50", children[1]->GetAttributeText(ATTR_NAME_FIRMWARE_VERSION));
    // The running version is rewritten from "0150" to "1.50", but the pending one stays as stored.
    EXPECT_EQ("0140", children[1]->GetAttributeText(ATTR_NAME_FIRMWARE_VERSION_PENDING));
    EXPECT_EQ("10", children[1]->GetAttributeText(ATTR_NAME_SLOT));
    EXPECT_EQ(0, dynamic_cast<Schema::ArrayController&>(*children[1]).GetRaidCapabilityFlag1());

    EXPECT_EQ("0b", children[0]->GetAttributeText(ATTR_NAME_SLOT));
    EXPECT_EQ("Tessel RAID Durna Series", children[0]->GetAttributeText(ATTR_NAME_MARKETING_NAME));
    EXPECT_EQ("2.00", children[0]->GetAttributeText(ATTR_NAME_FIRMWARE_VERSION));
}

// Each row breaks a controller in one way and names the status expected on the failed device that
// takes its place. One more adapter runs on a driver the discovery does not expect.
TEST_F(DiscoverArrayControllerTest, ControllersThatCannotBeUsedBecomeFailedControllers) {
    struct Case {
        uint32_t uiNumber;
        uint32_t status;
        uint16_t failureCode;
        bool answersIdentify;
        const char* statusValue;
        const char* lockupCode; // nullptr: none
    };
    // The lockup code is shown in decimal, so 0x1A2B becomes 6699. A locked up controller with
    // code 0 gets no code attribute. The last row is healthy to the OS and fails at the identify
    // command instead.
    const Case cases[] = {
        {1, 2, 0x1A2B, true, ATTR_VALUE_STATUS_LOCKED_UP, "6699"},
        {2, 2, 0, true, ATTR_VALUE_STATUS_LOCKED_UP, nullptr},
        {3, 3, 0, true, ATTR_VALUE_STATUS_OFFLINE, nullptr},
        {4, 4, 0, true, ATTR_VALUE_STATUS_POWEROFF, nullptr},
        {5, 9, 0, true, ATTR_VALUE_STATUS_UNKNOWN, nullptr},
        {0, 1, 0, false, ATTR_VALUE_STATUS_COMMUNICATION_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        ControllerSpec spec = Nuvast("\\\\.\\Scsi" + std::to_string(c.uiNumber) + ":", c.uiNumber,
                                     "PCI\\F" + std::to_string(c.uiNumber));
        spec.status = c.status;
        spec.failureCode = c.failureCode;
        spec.answersIdentify = c.answersIdentify;
        Add(spec);
    }
    // A known controller on an unexpected driver.
    auto sis = machine->AddAdapter(DriverKind::Sis, "\\\\.\\Scsi9:");
    sis->info.vendorId = 0xE9B0;
    sis->info.deviceId = 0x0C3F;
    sis->info.subsystemVendorId = 0xE9B0;
    sis->info.subsystemDeviceId = 0x1234;
    sis->info.instanceId = "PCI\\BAD";
    sis->info.service = "REZARI";
    sis->info.uiNumber = 9;

    Reenumerate();
    std::vector<shared_ptr<Device>> children = Children();
    ASSERT_EQ(7u, children.size());
    // Slot order: UNKNOWN (identify failing), S:1 ... S:5, S:9.
    for (std::size_t i = 0; i < 6; ++i) {
        // The row with slot number 0 is last in the table but first among the children, so child 0
        // takes row 5 and child 1 takes row 0.
        const Case& c = i == 0 ? cases[5] : cases[i - 1];
        Device& failed = *children[i];
        std::string slot = c.uiNumber == 0 ? "UNKNOWN" : "S:" + std::to_string(c.uiNumber);
        // The OS layer reads no PCI location of a controller it reports
        // failed.
        bool osHealthy = c.status == 1;
        // With no PCI location the middle part is empty but its colons stay: the text for slot 1
        // is "S:1::PCI\F1".
        EXPECT_EQ("FAC:" + ExpectedIdentity(slot, osHealthy ? PCI : "",
                                            "PCI\\F" + std::to_string(c.uiNumber)),
                  failed.ToString());
        EXPECT_EQ(ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER, failed.GetAttributeText(ATTR_NAME_TYPE));
        EXPECT_EQ(c.statusValue, failed.GetAttributeText(ATTR_NAME_STATUS)) << i;
        EXPECT_EQ(c.lockupCode != nullptr, failed.HasAttribute(ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE)) << i;
        if (c.lockupCode != nullptr) {
            EXPECT_EQ(c.lockupCode, failed.GetAttributeText(ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE));
        }
        // The location, id, driver, name and model attributes, never firmware.
        EXPECT_EQ("ctl.sys", failed.GetAttributeText(ATTR_NAME_DRIVER_NAME)) << i;
        // An attribute that is not set reads as empty text, so "" here stands for a missing bus.
        EXPECT_EQ(osHealthy ? "18" : "", failed.GetAttributeText(ATTR_NAME_PCI_BUS)) << i;
        EXPECT_EQ(ATTR_VALUE_CONTROLLER_NAME_NUVAST, failed.GetAttributeText(ATTR_NAME_CONTROLLER_NAME));
        EXPECT_EQ("Tessel RAID Nuvast", failed.GetAttributeText(ATTR_NAME_MARKETING_NAME));
        // The slot stays "UNKNOWN" for number 0, because a controller that does not answer
        // identify cannot supply its own slot.
        EXPECT_EQ(c.uiNumber == 0 ? "UNKNOWN" : std::to_string(c.uiNumber),
                  failed.GetAttributeText(ATTR_NAME_SLOT));
        EXPECT_FALSE(failed.HasAttribute(ATTR_NAME_FIRMWARE_VERSION)) << i;
        EXPECT_FALSE(failed.HasAttribute(ATTR_NAME_FIRMWARE_VERSION_PENDING)) << i;
    }
    EXPECT_EQ(ATTR_VALUE_STATUS_SYS_PQI_DRIVER_CONFLICT, children[6]->GetAttributeText(ATTR_NAME_STATUS));
    // Here the driver name is the OS service name, as this adapter was given no CSMI driver name.
    EXPECT_EQ("REZARI", children[6]->GetAttributeText(ATTR_NAME_DRIVER_NAME));
}

// Covers two ways to get no device, not even a failed one: ids the discovery does not know, and a
// known model whose name is refused.
TEST_F(DiscoverArrayControllerTest, UnknownOrRefusedControllersGiveNoDevice) {
    ControllerSpec unknown = Spec("\\\\.\\Scsi0:", 0x1234, 0x5678, 0x1234, 0x9999, "PCI\\U");
    Add(unknown);
    Add(Nuvast("\\\\.\\Scsi1:", 1, "PCI\\N"));
    Interface::SysMod::SetAllowedControllerMaskType(ATTR_VALUE_MASK_TYPE_DISABLED);
    // Under the disabled mask type, listing the name shuts this model out.
    Interface::SysMod::AllowedControllerNames().Insert(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    Reenumerate();
    EXPECT_TRUE(Children().empty());

    Interface::SysMod::AllowedControllerNames().Clear();
    Reenumerate();
    // The single child is the known model, now allowed. The unknown ids still give nothing,
    // whatever the list holds.
    EXPECT_EQ(1u, Children().size());
}

TEST_F(DiscoverArrayControllerTest, ASecondPassKeepsTheDeviceUntilItFails) {
    Add(Nuvast("\\\\.\\Scsi0:", 4, "PCI\\N"));
    Reenumerate();
    ASSERT_EQ(1u, Children().size());
    // Holding the device keeps its memory in use, so the pointer comparisons below cannot be
    // fooled by a new device at the same address.
    shared_ptr<Device> held = Children()[0];
    std::string key = held->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    // A marker the discovery does not write for this controller. Its absence after the next pass
    // shows that old attributes are dropped rather than merged.
    held->SetAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_BATTERY_STATUS, "x"));

    Reenumerate();
    ASSERT_EQ(1u, Children().size());
    // The device is matched by its identity text and filled again, so holders of the old pointer
    // see the new data.
    EXPECT_EQ(held.get(), Children()[0].get());
    EXPECT_EQ(key, Children()[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_FALSE(held->HasAttribute(ATTR_NAME_BATTERY_STATUS));
    EXPECT_EQ("1.00", held->GetAttributeText(ATTR_NAME_FIRMWARE_VERSION));

    // Same identity text, now not answering: a failed controller never
    // matches the healthy one.
    adapters["\\\\.\\Scsi0:"]->FailControllerCommands(0x11, 31, Platform::Sim::kForever);
    Reenumerate();
    ASSERT_EQ(1u, Children().size());
    shared_ptr<Device> failed = Children()[0];
    EXPECT_NE(held.get(), failed.get());
    // Dropping the three characters of "AC:" leaves the checksum, which both devices share; the
    // prefix alone tells them apart.
    EXPECT_EQ("FAC:" + key.substr(3), failed->ToString());
    EXPECT_EQ(ATTR_VALUE_STATUS_COMMUNICATION_FAILED, failed->GetAttributeText(ATTR_NAME_STATUS));
    // The healthy device has left the tree and lives on only through the pointer this test holds.
    EXPECT_FALSE(held->IsPresent());
}

TEST_F(DiscoverArrayControllerTest, LocationFormsOfTheSlotText) {
    Add(Nuvast("\\\\.\\Scsi0:", 0, "PCI\\U"));                                // UNKNOWN
    // The number is read byte by byte: 1 is the root port, 2 the slot, 0x34 splits into cabinet 3
    // and blade 4, and 5 is the mezzanine value.
    Add(Nuvast("\\\\.\\Scsi1:", (1u << 24) | (2u << 16) | (0x34u << 8) | 5, "PCI\\M")); // M:1:2:3:4:5
    Reenumerate();
    std::vector<shared_ptr<Device>> children = Children();
    ASSERT_EQ(2u, children.size());
    // The M form sorts before the unknown slot, which counts as "S:0", so the unknown one is
    // second.
    EXPECT_EQ("3", children[1]->GetAttributeText(ATTR_NAME_SLOT)); // the controller's own slot
    Device& blade = *children[0];
    EXPECT_EQ("2", blade.GetAttributeText(ATTR_NAME_SLOT));
    EXPECT_EQ("1", blade.GetAttributeText(ATTR_NAME_ROOT_PORT));
    EXPECT_EQ("3", blade.GetAttributeText(ATTR_NAME_CABINET));
    EXPECT_EQ("4", blade.GetAttributeText(ATTR_NAME_BLADE));
    EXPECT_EQ("5", blade.GetAttributeText(ATTR_NAME_MEZZ_INFO));

    // A cell system: every C piece; unknown pieces read -1.
    Platform::Os::ResetOs();
    Platform::HKEY key = nullptr;
    // The key's presence alone switches the slot texts to the C form; no value is written under
    // it.
    ASSERT_EQ(0, Platform::RegCreateKeyExA(Platform::HKEY_LOCAL_MACHINE,
                                           "HARDWARE\\ACPI\\DSDT\\QZ\\cell0001", 0, nullptr, 0,
                                           Platform::KEY_ALL_ACCESS, nullptr, &key, nullptr));
    Platform::RegCloseKey(key);
    // Five digits split into I/O cabinet 1, bay 2, chassis 3 and slot 45, with cabinet and cell 0.
    // The six digits of 200000 do not fit that scheme.
    adapters["\\\\.\\Scsi0:"]->info.uiNumber = 200000; // too long: C:UNKNOWN:...
    adapters["\\\\.\\Scsi1:"]->info.uiNumber = 12345;  // C:0:0:1:2:3:45
    Reenumerate();
    // Reset before the checks, because a failing ASSERT leaves the test at once and would hand the
    // cell system on to later tests.
    Platform::Os::ResetOs();
    children = Children();
    ASSERT_EQ(2u, children.size());
    // "C:0" sorts before "C:UNKNOWN" since digits come before letters.
    Device& cell = *children[0];
    const std::pair<const char*, const char*> pieces[] = {
        {ATTR_NAME_CABINET, "0"}, {ATTR_NAME_CELL, "0"}, {ATTR_NAME_IO_CABINET, "1"},
        {ATTR_NAME_IO_BAY, "2"}, {ATTR_NAME_IO_CHASSIS, "3"}, {ATTR_NAME_SLOT, "45"}};
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece.second, cell.GetAttributeText(piece.first)) << piece.first;
        EXPECT_EQ("-1", children[1]->GetAttributeText(piece.first)) << piece.first;
    }
}

// The identify fields that decide the feature pages and the array mode, and
// feature-page replies that fail or are malformed: the controller is still
// made, with the flags the readable part gives.
TEST_F(DiscoverArrayControllerTest, FeaturePagesAndControllerModeFromTheIdentifyReply) {
    struct Case {
        const char* what;
        uint32_t moreFlags;   // 184
        uint32_t fixedLength; // 240
        uint32_t evenMore;    // 268
        uint8_t mode;         // 292
        uint8_t features5;    // 123 (pbFeaturesSupported byte 5)
        int pages;            // 0: none, 1: RAID page, 2: malformed total, 3: refused
        int adm, raid5;
        bool arrayMode;
        // Zero means that no page request may appear; another number is a lower bound, so repeated
        // requests pass.
        std::size_t pageRequests;
    };
    // A field counts only if the length at 240 covers it: 292 leaves out the mode byte at 292, and
    // 268 leaves out the page offer at 268 too. Without page requests, 0x02 at offset 123 gives
    // the ADM flag. Once pages are offered that bit no longer helps, so a malformed or refused
    // reply leaves both flags 0.
    const Case cases[] = {
        {"no pages: identify flags", 0x000000, 293, 0, 2, 0x02, 1, 1, 1, true, 0},
        {"mode 1 clears array mode", 0x100000, 293, 0, 1, 0x00, 0, 0, 1, false, 0},
        {"mode 0 keeps it", 0x100000, 293, 0, 0, 0x00, 0, 0, 1, true, 0},
        {"length 292: mode not read", 0x100000, 292, 0, 1, 0x00, 0, 0, 1, true, 0},
        {"length 268: no pages", 0x100000, 268, 0x80000000u, 1, 0x00, 1, 0, 1, true, 0},
        {"pages offered, RAID page", 0x100001, 293, 0x80000000u, 2, 0x00, 1, 1, 0, true, 1},
        {"pages offered, total 2", 0x100001, 293, 0x80000000u, 2, 0x02, 2, 0, 0, true, 1},
        {"pages offered, refused", 0x100001, 293, 0x80000000u, 2, 0x02, 3, 0, 0, true, 1},
    };
    uint32_t ui = 1;
    for (const Case& c : cases) {
        // A machine of its own for each case: the earlier controller goes.
        machine = std::make_shared<Platform::Sim::Machine>();
        Platform::Sim::InstallMachine(machine);
        // The slot number changes with each case, so the identity does too and no device of an
        // earlier case can be matched again.
        ControllerSpec spec = Nuvast("\\\\.\\Scsi" + std::to_string(ui) + ":", ui, "PCI\\P");
        spec.identify = IdentifyReply("1.00", "1.00", 1);
        Platform::Sim::PutReply32(spec.identify, 184, c.moreFlags);
        Platform::Sim::PutReply32(spec.identify, 240, c.fixedLength);
        Platform::Sim::PutReply32(spec.identify, 268, c.evenMore);
        spec.identify[292] = c.mode;
        spec.identify[123] = c.features5;
        auto controller = Add(spec);
        Bytes pages(512, 0);
        // 16 is the sound total: 4 bytes of header plus one record of 4 + 8 bytes. A total of 2
        // cannot hold even the header.
        Platform::Sim::PutReply16(pages, 2, c.pages == 2 ? 2 : 16);
        pages[4] = 2, pages[5] = 1, Platform::Sim::PutReply16(pages, 6, 8);
        // Only the ADM bit is set, so a RAID 5 flag of 0 shows that the page, not the identify
        // reply, was used.
        Platform::Sim::PutReply32(pages, 12, 1u << 10);
        // For a refused page the reply is filed under 0x1234. The discovery asks for 0xFFFF0000,
        // finds no match and gets an error.
        if (c.pages != 0) {
            Platform::Sim::SenseReplyTable::Attach(*controller, 0x61)
                ->Set(pages, Platform::Sim::kAnyUnit, c.pages == 3 ? 0x1234 : 0xFFFF0000);
        }

        Reenumerate();
        std::size_t pageRequests = 0;
        for (const auto& logged : machine->RequestLog()) {
            // The length is tested first, so that reading byte 6, and bytes 2 to 5 below, stays
            // inside short commands.
            if (logged.kind == Platform::Sim::RequestKind::CissPassThrough && logged.cdb.size() >= 10 &&
                logged.cdb[6] == 0x61) {
                ++pageRequests;
                // These four bytes are the selector 0xFFFF0000, high byte first.
                EXPECT_EQ((Bytes{0xFF, 0xFF, 0x00, 0x00}), Bytes(logged.cdb.begin() + 2, logged.cdb.begin() + 6));
            }
        }
        EXPECT_LE(c.pageRequests, pageRequests) << c.what;
        if (c.pageRequests == 0) {
            EXPECT_EQ(0u, pageRequests) << c.what;
        }
        std::vector<shared_ptr<Device>> children = Children();
        ASSERT_EQ(1u, children.size()) << c.what;
        auto& made = dynamic_cast<Schema::ArrayController&>(*children[0]);
        EXPECT_EQ(c.adm, made.GetRaidCapabilityFlag1()) << c.what;
        EXPECT_EQ(c.raid5, made.GetRaidCapabilityFlag2()) << c.what;
        EXPECT_EQ(c.arrayMode, made.IsArrayModeActive()) << c.what;
        ++ui;
    }
}

TEST(ArrayControllerDiscoveryHelpers, SlotOrderFirmwareTextAndTheOperationRow) {
    // Builds a node address with just the slot filled in, the one field these comparisons are
    // meant to depend on.
    auto node = [](const std::string& slot) {
        Interface::SysMod::NodeAddressFields fields;
        fields[Interface::SysMod::NODE_FIELD_SLOT] = slot;
        return Interface::SysMod::JoinNodeAddress(fields);
    };
    EXPECT_TRUE(AdapterSlotLess(node("UNKNOWN"), node("S:10")));
    EXPECT_TRUE(AdapterSlotLess(node("S:10"), node("S:2")));
    EXPECT_FALSE(AdapterSlotLess(node("S:2"), node("S:10")));
    // Equal slots must answer false, as a sort needs a strict order; true both ways would make the
    // sort's behaviour undefined.
    EXPECT_FALSE(AdapterSlotLess(node("S:0"), node("UNKNOWN"))); // equal texts
    EXPECT_TRUE(AdapterSlotLess(node("S:1"), node("S:10")));     // a proper prefix

    struct Case {
        const char* name;
        const char* stored;
        const char* text;
    };
    // For the first name, four digits get a point before the last two and lose one leading zero. A
    // blank among them leaves the text untouched, and the other name is not rewritten at all.
    const Case cases[] = {
        {ATTR_VALUE_CONTROLLER_NAME_PEVRIN_8, "0150", "1.50"},
        {ATTR_VALUE_CONTROLLER_NAME_PEVRIN_8, "1234", "12.34"},
        {ATTR_VALUE_CONTROLLER_NAME_PEVRIN_8, " 150", " 150"},
        {ATTR_VALUE_CONTROLLER_NAME_NUVAST, "0150", "0150"},
    };
    for (const Case& c : cases) {
        Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER> identify;
        // Offset 5 is the running firmware field; four bytes are copied and no terminator.
        std::memcpy(identify.Bytes() + 5, c.stored, 4);
        EXPECT_EQ(c.text, FormatControllerFirmwareVersion(c.name, identify)) << c.stored;
    }

    // 255 characters at most go into the 256 zero bytes.
    std::string longInstance(400, 'x');
    std::string text = "S:1:" + std::string(PCI) + ":" + longInstance;
    unsigned char buffer[256] = {};
    // The text is 415 characters long. The first 255 are kept, 15 of prefix and 240 of the
    // instance, and the last byte stays zero.
    std::memcpy(buffer, text.data(), 255);
    // The slot is passed with blanks around it and must give the same number as the bare "S:1", so
    // they are trimmed before joining.
    EXPECT_EQ(std::to_string(crc32(0L, buffer, 256)), ControllerIdentityText(" S:1 ", PCI, longInstance));

    Operations::DiscoverArrayController operation;
    EXPECT_EQ(OPERATION_DISCOVER_ARRAY_CONTROLLERS, operation.GetName());
    EXPECT_EQ(Core::DeviceOperation::KIND_DISCOVER, operation.GetKind());
    EXPECT_EQ(7, operation.GetPasses());
}

} // namespace
