/*
 * Checks how the adapters of a simulated machine are sorted into array controllers, CSMI adapters,
 * NVMe devices and others, and what the node address of an adapter records. A test first lays
 * adapters or device nodes on the machine, then calls DiscoverStorageAdapters or constructs a
 * StorageAdapterIterator, and splits the addresses found into fields to compare them. The allowed
 * controller names, the registry and the file versions live outside the machine object, so the
 * fixtures reset them around a test. The AdapterProbes tests call the parsing and formatting
 * functions directly and need no machine.
 */
#include "core/constants/attribute_values.h"
#include "discovery_test_support.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/devio.h"
#include "platform/os/os_reset.h"
#include "platform/os/registry/registry.h"
#include "platform/os/files/version_resource.h"
#include "sysmod/identification/allowed_controllers.h"
#include "sysmod/discovery/os_probes.h"
#include "sysmod/discovery/storage_adapters.h"
#include "sysmod/cache/cached_queries.h"
#include "../trace_log_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace Interface::SysMod;
using namespace Interface::SysMod::Discovery;
using DiscoveryTests::Split;
using DiscoveryTests::ToVector;
using Platform::Sim::Adapter;
using Platform::Sim::DriverKind;

// Gives an adapter the identity the discovery reads. The ids come back joined in hex, so vendor
// 0xE7A0 and device 0x0B21 make field 0 "E7A00B21", and the service name comes back in capitals.
// The ids are set apart from the instance id, which need not spell them: some tests pass a bare
// "PCI\\A\\1".
void SetIds(Adapter& adapter, uint16_t vendor, uint16_t device, uint16_t subVendor,
            uint16_t subDevice, const std::string& instanceId, const std::string& service) {
    adapter.info.vendorId = vendor;
    adapter.info.deviceId = device;
    adapter.info.subsystemVendorId = subVendor;
    adapter.info.subsystemDeviceId = subDevice;
    adapter.info.instanceId = instanceId;
    adapter.info.service = service;
}

// Adds the controller name filter to the machine fixture. The filter is global, so a name one test
// inserts would still apply in the next if it were not cleared.
class AdapterDiscoveryTest : public DiscoveryTests::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        SetAllowedControllerMaskType(ATTR_VALUE_MASK_TYPE_DISABLED);
        AllowedControllerNames().Clear();
    }
    void TearDown() override {
        AllowedControllerNames().Clear();
        MachineTest::TearDown();
    }

    // A machine with one adapter of each road.
    void BuildMixedMachine() {
        auto ciss = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
        SetIds(*ciss, 0xE7A0, 0x0B21, 0xE7A1, 0x3101, "PCI\\VEN_E7A0&DEV_0B21&SUBSYS_3101E7A1\\4&1",
               "qzcisss3");
        ciss->info.driverVersion = "1.0.0.1";
        ciss->info.description = "Array controller";
        ciss->info.location = "PCI bus 3, device 0, function 0";
        ciss->info.uiNumber = 3;
        ciss->csmi.driverName = "qzcisss3.sys";
        uint16_t version[4] = {62, 12, 0, 64};
        std::copy(version, version + 4, ciss->csmi.driverVersion);
        ciss->csmi.serialNumber = "0000000000";
        ciss->csmi.pciBus = 0x12;
        ciss->csmi.pciDevice = 0;
        ciss->csmi.pciFunction = 1;
        // With the segment valid, the location is written as segment, bus, device and function in
        // hex: 000A, 12, 00, 01 give "000A120001".
        ciss->csmi.segmentValid = true;
        ciss->csmi.pciSegment = 0x0A;

        // An adapter that answers but reports a failure: status 2 with code 0x1234 is expected as
        // "FAILED:1234", and its configuration fields stay empty.
        auto hba = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi1:");
        SetIds(*hba, 0xE7A3, 0x0087, 0xE7A1, 0x0041, "PCI\\VEN_E7A3&DEV_0087\\4&2", "ALSAS2");
        hba->info.uiNumber = 129;
        hba->csmi.driverName = "alsas2.sys";
        hba->csmi.status = 2;
        hba->csmi.failureCode = 0x1234;

        auto nvme = machine->AddAdapter(DriverKind::Nvme, "\\\\.\\Scsi2:");
        SetIds(*nvme, 0x144D, 0xA808, 0x144D, 0xA801, "PCI\\VEN_144D&DEV_A808\\4&3", "stornvme");
        nvme->info.location = "PCI bus 5, device 0, function 0";
        nvme->info.description = "NVMe disk";

        // Has the PCI vendor and device of the first controller but another subsystem device and
        // service. It is expected among the other adapters as a DUMB_HBA, not dropped.
        auto refused = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi3:");
        SetIds(*refused, 0xE7A0, 0x0B21, 0xE7A1, 0x3102, "PCI\\VEN_E7A0&DEV_0B21\\4&4", "QZCISSS2");
        refused->info.driverVersion = "2.0.0.0";

        // Expected among the array controllers with the status BAD_DRIVER. Bus 300 is more than
        // two hex digits can hold, which tests how the location is cut.
        auto badDriver = machine->AddAdapter(DriverKind::Sis, "\\\\.\\Scsi4:");
        SetIds(*badDriver, 0xE9B0, 0x0C3F, 0xE9B0, 0x1234, "PCI\\VEN_E9B0&DEV_0C3F\\4&5", "REZARI");
        badDriver->info.location = "PCI bus 300, device 0, function 0";

        // Has the ids of the first controller and the service of the one before, yet belongs in
        // the other list: the ids alone do not decide the list.
        auto sis = machine->AddAdapter(DriverKind::Sis, "\\\\.\\Scsi5:");
        SetIds(*sis, 0xE7A0, 0x0B21, 0xE7A1, 0x3101, "PCI\\VEN_E7A0&DEV_0B21\\4&6", "REZARI");
        sis->sis.sepPresent = false;
        sis->info.description = "SIS adapter";

        // An IDE channel under its PCI controller, and an adapter that is
        // neither PCI nor ATAPI.
        machine->AddAdapter(DriverKind::ScsiPort, "\\\\.\\Scsi6:");
        // The parent holds what the channel lacks: PCI ids, a PCI location and the controller's
        // description. It has no storage port of its own and is not counted as an adapter.
        Platform::Sim::DeviceNode pci;
        pci.instanceId = "PCI\\VEN_8086&DEV_2922&SUBSYS_20DB17AA\\3&7";
        pci.hardwareIds = {"PCI\\VEN_8086&DEV_2922&SUBSYS_20DB17AA&REV_02"};
        pci.service = "storahci";
        pci.description = "IDE controller";
        pci.location = "PCI bus 0, device 31, function 2";
        machine->Os().AddNode(pci);
        Platform::Sim::DeviceNode channel;
        channel.instanceId = "PCIIDE\\IDECHANNEL\\4&7&0";
        // The link by which the channel gets its parent's identity. Without it there would be no
        // PCI ids to report, as the channel's own hardware id contains none.
        channel.parentId = pci.instanceId;
        channel.hardwareIds = {"Internal_IDE_Channel"};
        channel.service = "atapi";
        channel.description = "ATA Channel 0";
        channel.location = "Channel 0";
        // Ties the channel's node to the port driver laid above at the same path.
        channel.storagePortInterface = "\\\\.\\Scsi6:";
        machine->Os().AddNode(channel);
        // Only a device node is laid here, with no adapter behind Scsi7, so the address can hold
        // no more than the node itself tells.
        Platform::Sim::DeviceNode virtualDisk;
        virtualDisk.instanceId = "ROOT\\STORAGE\\0000";
        virtualDisk.hardwareIds = {"ROOT\\VDISK"};
        virtualDisk.service = "vdisk";
        virtualDisk.storagePortInterface = "\\\\.\\Scsi7:";
        machine->Os().AddNode(virtualDisk);
    }
};

TEST_F(AdapterDiscoveryTest, MixedMachineFillsTheFourListsFieldByField) {
    BuildMixedMachine();
    AllowedControllerNames().Insert(ATTR_VALUE_CONTROLLER_NAME_TREMIK); // refused
    TestSupport::TraceLogCapture capture;

    Common::list<std::string> arrays, csmi, nvme, other;
    StorageAdapterIterator::IteratorDiscoveryPredicate predicate;
    // Eight is the sum of the lists: two array controllers, one CSMI adapter, one NVMe device and
    // four others. The IDE channel and its parent count once.
    EXPECT_EQ(8u, DiscoverStorageAdapters(arrays, csmi, nvme, other, predicate));

    std::vector<std::string> arrayList = ToVector(arrays);
    ASSERT_EQ(2u, arrayList.size());
    NodeAddressFields a = Split(arrayList[0]);
    EXPECT_EQ("E7A00B21", a[0]);
    EXPECT_EQ("E7A13101", a[1]);
    EXPECT_EQ("PCI\\VEN_E7A0&DEV_0B21&SUBSYS_3101E7A1\\4&1", a[3]);
    EXPECT_EQ("\\\\.\\Scsi0:", a[4]);
    EXPECT_EQ("S:3", a[5]);
    EXPECT_EQ("", a[6]); // "0000000000" emptied for an array controller
    EXPECT_EQ("OK", a[9]);
    EXPECT_EQ("QZCISSS3", a[11]);
    EXPECT_EQ("qzcisss3.sys", a[12]);
    EXPECT_EQ("62.12.0.64", a[13]);
    EXPECT_EQ("YES:ENABLED", a[14]);
    EXPECT_EQ("000A120001", a[15]);
    EXPECT_EQ("Array controller", a[17]);
    EXPECT_EQ("0", a[20]);
    EXPECT_EQ("CISS:0000000000000000", a[21]);
    EXPECT_EQ("ARRAY_CONTROLLER", a[23]);

    NodeAddressFields bad = Split(arrayList[1]);
    EXPECT_EQ("BAD_DRIVER", bad[9]);
    // No driver file name was read from this adapter, so its service name stands in the field
    // where the first controller has "qzcisss3.sys".
    EXPECT_EQ("REZARI", bad[12]);
    // 300 is 0x12C, of which the low byte 2C is kept. FFFF stands for a segment that is not known,
    // as the location text names none.
    EXPECT_EQ("FFFF2C0000", bad[15]);
    EXPECT_EQ("", bad[20]);

    std::vector<std::string> csmiList = ToVector(csmi);
    ASSERT_EQ(1u, csmiList.size());
    NodeAddressFields h = Split(csmiList[0]);
    EXPECT_EQ("FAILED:1234", h[9]);
    // 129 is the first slot number written in the long form; 128 would still give "S:128".
    EXPECT_EQ("M:0:0:0:0:129", h[5]);
    EXPECT_EQ("CSMI_HBA", h[23]);
    EXPECT_EQ("", h[15]); // no configuration read from a failed adapter

    std::vector<std::string> nvmeList = ToVector(nvme);
    ASSERT_EQ(1u, nvmeList.size());
    NodeAddressFields n = Split(nvmeList[0]);
    EXPECT_EQ("NVME_DEVICE", n[23]);
    // The NVMe location is taken from the node's text, "PCI bus 5, device 0, function 0", since
    // the miniport is not asked.
    EXPECT_EQ("FFFF050000", n[15]);
    EXPECT_EQ("NVMe disk", n[17]);
    EXPECT_EQ("UNKNOWN", n[5]);
    EXPECT_EQ("", n[9]); // no miniport interrogation for NVMe devices

    std::vector<std::string> otherList = ToVector(other);
    ASSERT_EQ(4u, otherList.size());
    NodeAddressFields refused = Split(otherList[0]);
    EXPECT_EQ("DUMB_HBA", refused[23]);
    // Without a miniport reply to use, the driver's name and version are those of the device node:
    // its service and its driverVersion.
    EXPECT_EQ("QZCISSS2", refused[12]);
    EXPECT_EQ("2.0.0.0", refused[13]);
    NodeAddressFields sis = Split(otherList[1]);
    EXPECT_EQ("DUMB_HBA", sis[23]);
    EXPECT_EQ("rezari.sys", sis[12]);
    EXPECT_EQ("SIS adapter", sis[17]);
    NodeAddressFields ide = Split(otherList[2]);
    EXPECT_EQ("PCI\\VEN_8086&DEV_2922&SUBSYS_20DB17AA\\3&7", ide[3]); // the parent's id
    EXPECT_EQ("80862922", ide[0]);
    // SUBSYS_20DB17AA has the device before the vendor; the field turns them round, vendor first.
    EXPECT_EQ("17AA20DB", ide[1]);
    EXPECT_EQ("IDE controller", ide[17]);
    // Device 31 is 1F in hex, so bus 0, device 31, function 2 become 00, 1F and 02.
    EXPECT_EQ("FFFF001F02", ide[15]);
    // The channel's own location is kept in a field of its own, as the parent's fills the PCI
    // location.
    EXPECT_EQ("Channel 0", ide[27]);
    EXPECT_EQ("ATAPI", ide[12]);
    // A node without PCI ids (a virtual SCSI host) is a plain adapter all
    // the same, without PCI ids or location.
    NodeAddressFields virtualHost = Split(otherList[3]);
    EXPECT_EQ("DUMB_HBA", virtualHost[23]);
    EXPECT_EQ("\\\\.\\Scsi7:", virtualHost[4]);
    EXPECT_EQ("ROOT\\STORAGE\\0000", virtualHost[3]);
    EXPECT_EQ("VDISK", virtualHost[12]);
    EXPECT_EQ("", virtualHost[0]);
    EXPECT_EQ("", virtualHost[1]);
    EXPECT_EQ("", virtualHost[15]);

    std::vector<std::string> lines = capture.Texts(8);
    // Looks for a whole line anywhere in the trace. Neither the order of the lines nor any further
    // lines are checked.
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("Discovered Tessel RAID/HBA Controller. BaseID: "
                    "PCI\\VEN_E7A0&DEV_0B21&SUBSYS_3101E7A1\\4&1. Node: \\\\.\\Scsi0:. Driver ID: "
                    "QZCISSS3"));
    EXPECT_TRUE(has("Discovered CSMI HBA Controller. BaseID: PCI\\VEN_E7A3&DEV_0087\\4&2. Node: "
                    "\\\\.\\Scsi1:. Driver ID: ALSAS2"));
    EXPECT_TRUE(has("Discovered NVME Device. BaseID: PCI\\VEN_144D&DEV_A808\\4&3. Node: "
                    "\\\\.\\Scsi2:. Driver ID: STORNVME"));
    EXPECT_TRUE(has("Virtual SEP node was not found"));
}

// The caller's lists are not cleared first: an entry already there must survive a discovery. The
// return value counts what was found, so it is 0 although one list holds an entry.
TEST_F(AdapterDiscoveryTest, ListsAreAppendedToAndAnEmptyMachineAddsNothing) {
    Common::list<std::string> arrays, csmi, nvme, other;
    arrays.PushBack("kept");
    StorageAdapterIterator::IteratorDiscoveryPredicate predicate;
    EXPECT_EQ(0u, DiscoverStorageAdapters(arrays, csmi, nvme, other, predicate));
    EXPECT_EQ(std::vector<std::string>{"kept"}, ToVector(arrays));
}

// The sorting into lists is the predicate's work. With the base predicate the same eight adapters
// are all found, but they all go to the last list.
TEST_F(AdapterDiscoveryTest, BasePredicateReportsEveryAdapterAsOther) {
    BuildMixedMachine();
    Common::list<std::string> arrays, csmi, nvme, other;
    StorageAdapterDiscoveryPredicate predicate;
    EXPECT_EQ(8u, DiscoverStorageAdapters(arrays, csmi, nvme, other, predicate));
    EXPECT_EQ(8u, other.Size());
    EXPECT_TRUE(arrays.empty());
}

TEST_F(AdapterDiscoveryTest, StandardConfigurationKeepsTheSerialAndReadsRevisions) {
    auto hba = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi1:");
    SetIds(*hba, 0xE7A3, 0x0087, 0xE7A1, 0x0041, "PCI\\VEN_E7A3&DEV_0087\\4&2", "ALSAS2");
    // The ten zeros that are emptied for an array controller are a serial number like any other
    // here and must be kept.
    hba->csmi.serialNumber = "0000000000";
    uint16_t firmware[4] = {1, 2, 3, 4};
    uint16_t bios[4] = {5, 6, 7, 8};
    std::copy(firmware, firmware + 4, hba->csmi.firmwareVersion);
    std::copy(bios, bios + 4, hba->csmi.biosVersion);
    hba->csmi.pciBus = 7;
    StorageAdapterIterator iterator;
    ASSERT_EQ(1u, iterator.csmiAdapters.Size());
    NodeAddressFields h = Split(*iterator.csmiAdapters.Begin());
    EXPECT_EQ("OK", h[9]);
    EXPECT_EQ("0000000000", h[6]);
    // Firmware and BIOS versions are written in pairs, so {1, 2, 3, 4} gives "1.2-3.4", unlike the
    // driver version with its four dotted numbers.
    EXPECT_EQ("1.2-3.4", h[7]);
    EXPECT_EQ("5.6-7.8", h[8]);
    // No segment is marked valid in this reply, so FFFF is written before bus 07.
    EXPECT_EQ("FFFF070000", h[15]);
}

// Picks the property queries out of the machine's request log, so the test sees the bytes sent to
// the driver and not just the outcome. There must be exactly one for one adapter.
TEST_F(AdapterDiscoveryTest, MiniportPropertyIsAskedWithTheExistsQuery) {
    auto ciss = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
    SetIds(*ciss, 0xE7A0, 0x0B21, 0xE7A1, 0x3101, "PCI\\A\\1", "QZCISSS");
    StorageAdapterIterator iterator;
    std::vector<Platform::Sim::LoggedRequest> queries;
    for (const auto& request : machine->RequestLog()) {
        if (request.ioControlCode == Platform::IOCTL_STORAGE_QUERY_PROPERTY) {
            queries.push_back(request);
        }
    }
    ASSERT_EQ(1u, queries.size());
    // Two little-endian 32-bit words, property 5 (the miniport property) and query type 1 (does it
    // exist), then the parameter byte padded to a full word: twelve bytes in all.
    EXPECT_EQ((Platform::Sim::Bytes{5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), queries[0].request);
    EXPECT_TRUE(queries[0].result);
}

// Losing the property costs the adapter its status, not its place: it is still listed as an array
// controller, with field 9 empty.
TEST_F(AdapterDiscoveryTest, WithoutTheMiniportPropertyNoStatusIsRead) {
    auto ciss = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
    SetIds(*ciss, 0xE7A0, 0x0B21, 0xE7A1, 0x3101, "PCI\\A\\1", "QZCISSS");
    ciss->info.miniportProperty = false;
    StorageAdapterIterator iterator;
    ASSERT_EQ(1u, iterator.arrayControllers.Size());
    EXPECT_EQ("", Split(*iterator.arrayControllers.Begin())[9]);
}

// For tests that lay registry keys and driver files. Both are kept by the simulated system, so it
// is reset before and after a test.
class OsFactsTest : public AdapterDiscoveryTest {
protected:
    void SetUp() override {
        AdapterDiscoveryTest::SetUp();
        Platform::Os::ResetOs();
    }
    void TearDown() override {
        Platform::Os::ResetOs();
        AdapterDiscoveryTest::TearDown();
    }
    // Returns nothing because ASSERT_EQ can be used only in a function returning void.
    // RegCreateKeyExA also creates the missing keys along the path, so a deep path needs one call.
    void CreateKey(const char* path) {
        Platform::HKEY key = nullptr;
        ASSERT_EQ(0, Platform::RegCreateKeyExA(Platform::HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                               Platform::KEY_ALL_ACCESS, nullptr, &key, nullptr));
        Platform::RegCloseKey(key);
    }
    void SetFileVersion(const std::string& file, const std::u16string& text) {
        Platform::Os::FileVersionResource resource;
        // US English with the Unicode code page, the pair under which a version resource files its
        // strings.
        resource.translations = {{0x0409, 0x04B0}};
        resource.SetString("FileVersion", text);
        // The drivers directory is where the discovery finds the file named by the adapter's
        // csmi.driverName, so the two names must agree.
        Platform::Os::SetFileVersionResource("C:\\Windows\\system32\\drivers\\" + file, resource);
    }
    // The CISS controller's fields 5 and 13 after one discovery.
    NodeAddressFields Discover(uint32_t uiNumber) {
        // A call lays another adapter on the machine, so a test calls this once, after its keys
        // and files are in place.
        auto ciss = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
        SetIds(*ciss, 0xE7A0, 0x0B21, 0xE7A1, 0x3101, "PCI\\C\\1", "QZCISSS3");
        ciss->info.uiNumber = uiNumber;
        ciss->csmi.driverName = "qzcisss3.sys";
        uint16_t version[4] = {62, 12, 0, 64};
        std::copy(version, version + 4, ciss->csmi.driverVersion);
        StorageAdapterIterator iterator;
        EXPECT_EQ(1u, iterator.arrayControllers.Size());
        // EXPECT_EQ does not stop the function, so an empty list must be caught here before its
        // first entry is read.
        return iterator.arrayControllers.empty() ? NodeAddressFields()
                                                 : Split(*iterator.arrayControllers.Begin());
    }
};

// A key under ACPI\\DSDT is not enough; one named like "cell0001" makes the difference. The answer
// changes as soon as the key exists, so it is not kept from the earlier calls. On such a system
// slot 37 is written in the C: form.
TEST_F(OsFactsTest, CellSystemsWriteCellSlots) {
    EXPECT_FALSE(IsAcpiCellSystem());
    CreateKey("HARDWARE\\ACPI\\DSDT\\QZ\\TABLE");
    EXPECT_FALSE(IsAcpiCellSystem());
    CreateKey("HARDWARE\\ACPI\\DSDT\\QZ\\cell0001");
    EXPECT_TRUE(IsAcpiCellSystem());
    EXPECT_EQ("C:0:0:0:0:0:37", Discover(37)[NODE_FIELD_SLOT]);
}

// The file's text adds its pass number to the version already known and does not replace that
// version. "pass" is accepted in small letters but written "Pass", and pass 0 adds nothing.
TEST_F(OsFactsTest, DriverFileVersionAddsThePass) {
    SetFileVersion("qzcisss3.sys", u"6.2.9200 Pass 4");
    EXPECT_EQ("62.12.0.64 Pass 4", Discover(0)[NODE_FIELD_DRIVER_VERSION]);
    struct Case {
        std::u16string text;
        const char* version;
    } cases[] = {
        {u"6.2.9200 pass 2", "1.0 Pass 2"},
        {u"6.2.9200 Pass 0", "1.0"},
        {u"6.2.9200", "1.0"},
    };
    for (const Case& c : cases) {
        // The same file is written again for each case, so a version remembered from the case
        // before would fail the test.
        SetFileVersion("other.sys", c.text);
        EXPECT_EQ(c.version, ReadDriverFileVersion("other.sys", "1.0"));
    }
    // A file without a version resource leaves the given version as it was.
    EXPECT_EQ("1.0", ReadDriverFileVersion("missing.sys", "1.0"));
}

// ------------------------------------------------------------------ probes

TEST(AdapterProbes, PciIds) {
    NodeAddressFields fields;
    EXPECT_TRUE(ParsePciIds("PCI\\VEN_E7A0&DEV_0B21&SUBSYS_3101E7A1&REV_01", "X", fields));
    EXPECT_EQ("E7A00B21", fields[0]);
    EXPECT_EQ("E7A13101", fields[1]);
    NodeAddressFields atapi;
    // An IDE channel's id holds no PCI ids but is accepted with zeros. In the mixed machine the
    // parent's ids stand in these fields instead.
    EXPECT_TRUE(ParsePciIds("Internal_IDE_Channel", "ATAPI", atapi));
    EXPECT_EQ("00000000", atapi[0]);
    EXPECT_EQ("00000000", atapi[1]);
    NodeAddressFields none;
    EXPECT_FALSE(ParsePciIds("ROOT\\VDISK", "VDISK", none));
    // The ids without a SUBSYS_ part are refused, so vendor and device alone are not enough.
    EXPECT_FALSE(ParsePciIds("PCI\\VEN_E7A0&DEV_0B21", "X", none));
}

// The result has ten hex digits: four for the segment, then two each for bus, device and function.
// A text that cannot be read gives all F, which differs from a real bus 0, device 0, function 0.
TEST(AdapterProbes, PciLocations) {
    EXPECT_EQ("FFFF050000", ParsePciLocation("PCI bus 5, device 0, function 0"));
    EXPECT_EQ("FFFF2C0000", ParsePciLocation("PCI bus 300, device 0, function 0"));
    EXPECT_EQ("FFFF001F02", ParsePciLocation("PCI bus 0, device 31, function 2"));
    EXPECT_EQ("FFFFFFFFFF", ParsePciLocation("Channel 0"));
    EXPECT_EQ("FFFFFFFFFF", ParsePciLocation(""));
}

// Up to 128 the number is written plainly, and above that by its bytes: 0x01020304 opens with 1
// and 2 and closes with 4. On a cell system the decimal digits are split, so 12345 ends in
// 1:2:3:45. Six digits do not fit and make every part UNKNOWN, while 0 means no slot on either
// system.
TEST(AdapterProbes, SlotTexts) {
    struct Case {
        uint32_t number;
        bool cell;
        const char* text;
    } cases[] = {
        {3, false, "S:3"},
        {128, false, "S:128"},
        {129, false, "M:0:0:0:0:129"},
        {0x01020304, false, "M:1:2:0:3:4"},
        {37, true, "C:0:0:0:0:0:37"},
        {12345, true, "C:0:0:1:2:3:45"},
        {123456, true, "C:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN"},
        {0, false, "UNKNOWN"},
        {0, true, "UNKNOWN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, SlotText(c.number, c.cell)) << c.number << (c.cell ? " cell" : "");
    }
}

// Zero stands both for a text without a readable pass number and for a stated pass 0, so a caller
// cannot tell them apart. Neither adds anything to a driver version.
TEST(AdapterProbes, FileVersionPassNumbers) {
    struct Case {
        std::string text;
        int pass;
    } cases[] = {
        {"6.2.9200 Pass 4", 4},
        {"6.2.9200 pass 12", 12},
        {"6.2.9200 Pass 0", 0},
        {"6.2.9200", 0},
        {"Pass 4", 0}, // the keyword must follow a first word
        {"6.2.9200 Pass", 0},
        {"6.2.9200 Pass x", 0},
        {std::string(5000, 'W') + " Pass 7", 7}, // no fixed buffer for the first word
    };
    for (const Case& c : cases) {
        // The text is cut to 40 characters in the message, as one case is over 5000 long.
        EXPECT_EQ(c.pass, ParseFileVersionPass(c.text)) << c.text.substr(0, 40);
    }
}

TEST(AdapterProbes, Hex16AndBootOrder) {
    EXPECT_EQ("0000", FormatHex16(0));
    // Only the low 16 bits are written, so the upper 1234 is dropped.
    EXPECT_EQ("ABCD", FormatHex16(0x1234ABCD));
    // With no boot order table available, the questions that rest on it must answer false.
    EXPECT_FALSE(IsBootOrderTableAvailable());
    EXPECT_FALSE(IsFirstBootController(0, 0));
    Platform::DWORD size = 256;
    Platform::BYTE buffer[256];
    EXPECT_FALSE(ReadBootOrderVariable(buffer, size));
}

TEST(AdapterProbes, WideToUtf8) {
    // 0xD83D and 0xDE00 are a surrogate pair for the single character U+1F600, which takes four
    // bytes in UTF-8. Converted one by one, the halves would give six bytes that are not valid
    // UTF-8. 0x00E9 takes two bytes, C3 A9.
    const Platform::WCHAR text[] = {u'A', 0x00E9, 0xD83D, 0xDE00, 0};
    EXPECT_EQ("A\xC3\xA9\xF0\x9F\x98\x80", WideToUtf8(text));
    const Platform::WCHAR empty[] = {0};
    EXPECT_EQ("", WideToUtf8(empty));
    // A null pointer is allowed and gives the same empty text as an empty string.
    EXPECT_EQ("", WideToUtf8(nullptr));
}

} // namespace
