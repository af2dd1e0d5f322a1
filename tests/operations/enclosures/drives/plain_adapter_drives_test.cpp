// Disks behind a plain adapter: the SCSI, ATA and NVMe readers against
// simulated targets answering from tables written at literal offsets.
#include "operations/enclosures/discover_non_tessel_array_physical_drive.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "platform/sim/machine.h"
#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/drive/ata_device.h"
#include "platform/sim/scsi_target.h"
#include "platform/sim/sense.h"
#include "schema/drives/drive_devices.h"
#include "schema/host_bus_adapter.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/node_address.h"
#include "tests/operations/enclosures/enclosure_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Bytes;
using Operations::DiscoverNonTesselArrayPhysicalDrive;
namespace Node = Interface::SysMod;

// SCSI_PATH is the adapter every test discovers through and the one Disk() hangs its targets on.
// NVME_PATH is a second adapter with the NVMe driver, and only the NVMe test names it.
constexpr const char* SCSI_PATH = "\\\\.\\Scsi4:";
constexpr const char* NVME_PATH = "\\\\.\\Scsi5:";

// Builds an INQUIRY vital product data page: a zero byte, the page code, then the body length as
// two big-endian bytes. The length leaves out the four header bytes, so a three-byte body under
// code 0x83 starts 00 83 00 03.
Bytes Page(uint8_t code, const Bytes& body) {
    Bytes page = {0x00, code, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    page.insert(page.end(), body.begin(), body.end());
    return page;
}

// Builds one identifier entry for page 0x83. The type goes in as a whole byte, so a caller can set
// the association bits above it: 0x13 is type 3 (NAA) with association 1, the target port. The
// length is a single byte, which limits a value to 255 bytes.
Bytes Designator(uint8_t codeSet, uint8_t type, const Bytes& value) {
    Bytes d = {codeSet, type, 0x00, static_cast<uint8_t>(value.size())};
    d.insert(d.end(), value.begin(), value.end());
    return d;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Platform::Sim::ScsiReply Reply(const Bytes& data) {
    Platform::Sim::ScsiReply reply;
    reply.data = data;
    return reply;
}

// READ CAPACITY(10) reply, both numbers big-endian. The first is the address of the last block and
// not a count, so 999 stands for 1000 blocks.
Bytes Capacity10(uint32_t lastLba, uint32_t blockLength) {
    return {static_cast<uint8_t>(lastLba >> 24), static_cast<uint8_t>(lastLba >> 16),
            static_cast<uint8_t>(lastLba >> 8), static_cast<uint8_t>(lastLba),
            static_cast<uint8_t>(blockLength >> 24), static_cast<uint8_t>(blockLength >> 16),
            static_cast<uint8_t>(blockLength >> 8), static_cast<uint8_t>(blockLength)};
}

// READ CAPACITY(16) reply: an eight-byte last block address and a four-byte block length, with the
// rest of the 32 bytes left zero.
Bytes Capacity16(uint64_t lastLba, uint32_t blockLength) {
    Bytes reply(32, 0);
    for (int i = 0; i < 8; ++i) {
        // The highest byte goes first: the shift falls from 56 to 0, so 999 (0x3E7) ends up as 03
        // at index 6 and E7 at index 7.
        reply[i] = static_cast<uint8_t>(lastLba >> (56 - 8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        reply[8 + i] = static_cast<uint8_t>(blockLength >> (24 - 8 * i));
    }
    return reply;
}

// Fixture with one simulated machine and two adapters, and a schema adapter published below a
// root. Tests add targets, run the discovery on a node address, and then read the drives back as
// children of the schema adapter.
class PlainDisks : public ::testing::Test {
public:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        port = machine->AddAdapter(Platform::Sim::DriverKind::ScsiPort, SCSI_PATH);
        auto nvmeAdapter = machine->AddAdapter(Platform::Sim::DriverKind::Nvme, NVME_PATH);
        nvme = std::make_shared<Platform::Sim::NvmeDevice>();
        nvmeAdapter->SetNvmeDevice(nvme);
        Platform::Sim::InstallMachine(machine);
        // Cached replies belong to the machine they were read from. Clearing them here and in
        // TearDown keeps one test's disks from answering for the next, since the tests reuse the
        // same paths and addresses.
        Node::CacheResetForTesting();
        root = (new Schema::ModRoot())->GetSharedThis();
        adapter = Common::shared_ptr<Core::Device>(new Schema::HostBusAdapter(NodeOf(SCSI_PATH, "", "", "")));
        Core::DevicePublisher::Publish(*root, adapter);
    }
    void TearDown() override {
        // The devices are released before the machine they were read from is uninstalled, the
        // child before its root.
        adapter = Common::shared_ptr<Core::Device>();
        root = Common::shared_ptr<Core::Device>();
        Platform::Sim::UninstallMachine();
        Node::CacheResetForTesting();
    }

    // Joins the fields into the node address text the discovery takes. Fields a test has no use
    // for are passed as empty strings; only the ATA test gives a drive path.
    static std::string NodeOf(const char* path, const char* protocol, const char* address,
                              const char* kind, const char* drivePath = "") {
        Node::NodeAddressFields fields;
        fields[Node::NODE_FIELD_INSTANCE_ID] = "PCI\\TEST";
        fields[Node::NODE_FIELD_DEVICE_PATH] = path;
        fields[Node::NODE_FIELD_PROTOCOL_NUMBER] = protocol;
        fields[Node::NODE_FIELD_PROTOCOL_ADDRESS] = address;
        fields[Node::NODE_FIELD_TRANSPORT_KIND] = kind;
        fields[Node::NODE_FIELD_PHYSICAL_DRIVE_PATH] = drivePath;
        return Node::JoinNodeAddress(fields);
    }

    // A SCSI disk at target `target` answering INQUIRY type 0, its page list
    // and capacity.
    std::shared_ptr<Platform::Sim::ScsiDevice> Disk(uint8_t target, const Bytes& pages) {
        Platform::Sim::ScsiIdentity identity;
        identity.vendor = "VASKSIM";
        identity.product = "PLAIN DISK";
        identity.revision = "P1";
        auto disk = std::make_shared<Platform::Sim::ScsiDevice>(identity);
        // The page list only announces pages. The reply for each further page named in it has to
        // be set by the test.
        disk->SetReply(0x12, 0x00, Reply(Page(0x00, pages)));
        // Default capacity of 1000 blocks of 512 bytes. A test that needs another sets a new reply
        // for the same command afterwards.
        disk->SetReply(0x25, Platform::Sim::kNoPage, Reply(Capacity10(999, 512)));
        port->AddScsiTarget(0, target, 0, disk);
        return disk;
    }

    // The address must match the place Disk() gives the target: target 2 there is SCSI:0:2:0 here.
    std::string DiskNode(uint8_t target, const char* kind = "SCSI") {
        std::string address = "SCSI:0:" + std::to_string(target) + ":0";
        return NodeOf(SCSI_PATH, "5", address.c_str(), kind);
    }

    // Collects the children anew on each call, so a list taken earlier does not show drives found
    // later. The tests index the result in the order of discovery.
    std::vector<Common::shared_ptr<Core::Device>> Drives() {
        return EnclosureTests::ChildrenOfType(*adapter, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE);
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> port;
    std::shared_ptr<Platform::Sim::NvmeDevice> nvme;
    Common::shared_ptr<Core::Device> root, adapter;
    DiscoverNonTesselArrayPhysicalDrive operation;
};

// Each row is a disk with its own identifiers, capacity and rotation rate. All four are discovered
// on one adapter first and compared afterwards, so the rows must also stay distinct from each
// other.
TEST_F(PlainDisks, ScsiIdentityCapacityAndInterface) {
    const Bytes naaLu = {0x60, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    const Bytes naaPort = {0x50, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    struct Case {
        const char* name;
        Bytes pages;
        Bytes designators;
        Bytes capacity10, capacity16;
        uint16_t rotation;
        const char* wwid;
        const char* blocks;
        const char* interface;
    };
    // Two NAA identifiers back to back in one page, the second with the port association. The
    // expected name is that of the second.
    Bytes two = Designator(1, 3, naaLu);
    Bytes port = Designator(1, 0x13, naaPort);
    two.insert(two.end(), port.begin(), port.end());
    Bytes named = Designator(1, 1, Text("T10VASK"));
    Bytes nameString = Designator(3, 8, Text("naa.VASK0001"));
    // A vendor identifier (type 1) comes before a SCSI name string (type 8). The name string is
    // expected as the WWID, kept as text and not turned into hex digits.
    named.insert(named.end(), nameString.begin(), nameString.end());
    // Block totals are expected in units of 512 bytes, rounded down: 1000 blocks of 520 bytes are
    // 520000 bytes, giving 1015, and 1000 of 4096 give 8000. A last address of 0xFFFFFFFF means
    // the size does not fit the short reply, so the third row's total comes from the 16-byte
    // command. Page 0x89 in the list turns SAS into SATA, and a rotation value of 1 selects the
    // solid state variant.
    const Case cases[] = {
        {"second NAA wins", {0x00, 0x80, 0x83}, two, Capacity10(999, 512), {}, 0, "500A0B0C0D0E0F10",
         "1000", ATTR_VALUE_INTERFACE_SAS},
        {"name string", {0x00, 0x83, 0xB1}, named, Capacity10(999, 520), {}, 1, "naa.VASK0001", "1015",
         ATTR_VALUE_INTERFACE_SAS_SSD},
        {"EUI-64, ATA page", {0x00, 0x83, 0x89, 0xB1}, Designator(1, 2, naaLu), Capacity10(0xFFFFFFFF, 512),
         Capacity16(999, 4096), 7200, "6001020304050607", "8000", ATTR_VALUE_INTERFACE_SATA},
        {"ATA page, solid state", {0x00, 0x83, 0x89, 0xB1}, Designator(1, 3, {0x60, 9, 9, 9, 9, 9, 9, 9}),
         Capacity10(99, 512), {}, 1, "6009090909090909", "100", ATTR_VALUE_INTERFACE_SATA_SSD},
    };
    uint8_t target = 1;
    for (const Case& c : cases) {
        auto disk = Disk(target, c.pages);
        disk->SetReply(0x12, 0x83, Reply(Page(0x83, c.designators)));
        // The blanks on both sides are there to be trimmed; the last check expects plain SER-1.
        disk->SetReply(0x12, 0x80, Reply(Page(0x80, Text("  SER-" + std::to_string(target) + "  "))));
        Bytes b1(64, 0);
        b1[1] = 0xB1;
        // Page length of 60, which with the four header bytes makes up the 64. The rotation rate
        // follows in bytes 4 and 5, high byte first: 7200 is 1C 20.
        b1[3] = 60;
        b1[4] = static_cast<uint8_t>(c.rotation >> 8);
        b1[5] = static_cast<uint8_t>(c.rotation);
        disk->SetReply(0x12, 0xB1, Reply(b1));
        disk->SetReply(0x25, Platform::Sim::kNoPage, Reply(c.capacity10));
        // Only the row whose short reply is full has a long one; the others must get by without
        // it.
        if (!c.capacity16.empty()) {
            disk->SetReply(0x9E, Platform::Sim::kNoPage, Reply(c.capacity16));
        }
        operation.DiscoverAdapterDisk(*adapter, DiskNode(target), false, SCSI_PATH);
        ++target;
    }
    auto drives = Drives();
    // Stops the test on a wrong count, because the loop below uses the drive's index to pick its
    // row.
    ASSERT_EQ(4u, drives.size());
    for (size_t i = 0; i < drives.size(); ++i) {
        const Case& c = cases[i];
        const auto& d = drives[i];
        EXPECT_EQ(std::string("NONTAPD:") + c.wwid, d->GetAttributeText(ATTR_NAME_UNIQUE_ID)) << c.name;
        EXPECT_EQ(c.wwid, d->GetAttributeText(ATTR_NAME_WWID)) << c.name;
        EXPECT_EQ(c.blocks, d->GetAttributeText(ATTR_NAME_TOTAL_BLOCKS)) << c.name;
        EXPECT_EQ(c.interface, d->GetAttributeText(ATTR_NAME_INTERFACE)) << c.name;
        EXPECT_EQ("VASKSIM PLAIN DISK", d->GetAttributeText(ATTR_NAME_DRIVE_MODEL)) << c.name;
        EXPECT_EQ("P1", d->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION)) << c.name;
        EXPECT_TRUE(d->HasAttribute(ATTR_NAME_MARKETING_BLOCKS)) << c.name;
    }
    EXPECT_EQ("SER-1", drives[0]->GetAttributeText(ATTR_NAME_SERIAL_NUMBER));
}

TEST_F(PlainDisks, DisksWithoutIdentifiersKeepApartAndUnreadableOnesAreLeftOut) {
    // Two disks without page 0x83 or a serial: each keyed by its own address.
    Disk(1, {0x00});
    Disk(2, {0x00});
    // Not a disk and no capacity.
    Platform::Sim::ScsiIdentity tape;
    // Peripheral type 1 is a tape, and no capacity reply is set for it, so target 3 must not
    // become a drive.
    tape.peripheralType = 0x01;
    port->AddScsiTarget(0, 3, 0, std::make_shared<Platform::Sim::ScsiDevice>(tape));
    for (uint8_t target : {1, 2, 3}) {
        operation.DiscoverAdapterDisk(*adapter, DiskNode(target), false, SCSI_PATH);
    }
    // Kinds the adapter does not read.
    for (const char* kind : {"RAID", "OTHER"}) {
        operation.DiscoverAdapterDisk(*adapter, DiskNode(1, kind), false, SCSI_PATH);
    }
    auto drives = Drives();
    ASSERT_EQ(2u, drives.size());
    // With neither a WWID nor a serial, the key is built from the protocol address, which differs
    // between the two disks.
    EXPECT_EQ("NONTAPD:SCSI:0:1:0", drives[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ("NONTAPD:SCSI:0:2:0", drives[1]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ("1000", drives[0]->GetAttributeText(ATTR_NAME_TOTAL_BLOCKS));
    // The address serves as the key only; it is not passed off as a WWID.
    EXPECT_FALSE(drives[0]->HasAttribute(ATTR_NAME_WWID));
    // Again: the same two.
    for (uint8_t target : {1, 2}) {
        operation.DiscoverAdapterDisk(*adapter, DiskNode(target), false, SCSI_PATH);
    }
    // A second discovery yields the same keys, so no further children appear.
    EXPECT_EQ(2u, Drives().size());
}

TEST_F(PlainDisks, ASerialLongerThanThePageIsCut) {
    auto disk = Disk(1, {0x00, 0x80, 0x83});
    disk->SetReply(0x12, 0x83, Reply(Page(0x83, Designator(1, 3, {0x50, 1, 2, 3, 4, 5, 6, 7}))));
    // The whole buffer is filled with the letter and the first four bytes then become the header,
    // leaving 251 characters of serial.
    Bytes serial(255, 'S');
    serial[0] = 0x00;
    serial[1] = 0x80;
    serial[2] = 0x00;
    serial[3] = 0xFF;  // claims 255 characters
    disk->SetReply(0x12, 0x80, Reply(serial));
    operation.DiscoverAdapterDisk(*adapter, DiskNode(1), false, SCSI_PATH);
    ASSERT_EQ(1u, Drives().size());
    // The header claims 255 characters, but 255 bytes less the four of the header leave 251, and
    // the text must end there.
    EXPECT_EQ(std::string(251, 'S'), Drives()[0]->GetAttributeText(ATTR_NAME_SERIAL_NUMBER));
}

TEST_F(PlainDisks, AtaIdentity) {
    struct Case {
        const char* name;
        Bytes wwid;
        std::string serial, firmware;
        uint16_t rotation;
        const char* key;
        const char* firmwareText;
        const char* interface;
    };
    // The key falls back in order: world-wide name, trimmed serial, then the drive path, whose 3
    // is the third row's target number. The eight-character firmware 80.00A80 is expected as its
    // last four characters, while the shorter 1.0 stays whole.
    const Case cases[] = {
        {"world-wide name", {0x50, 0, 0x0C, 0x50, 1, 2, 3, 4}, "  ZD-1  ", "80.00A80", 1,
         "NONTAPD:50000C5001020304", "0A80", ATTR_VALUE_INTERFACE_SATA_SSD},
        {"serial only", {0, 0, 0, 0, 0, 0, 0, 0}, "  ZD-123  ", "1.0     ", 7200, "NONTAPD:ZD-123", "1.0",
         ATTR_VALUE_INTERFACE_SATA},
        {"neither: the disk's own address", {0, 0, 0, 0, 0, 0, 0, 0}, "                    ", "1.0", 0,
         "NONTAPD:\\\\.\\PhysicalDrive3", "1.0", ATTR_VALUE_INTERFACE_SATA},
    };
    uint8_t target = 1;
    for (const Case& c : cases) {
        Bytes identify(512, 0);
        // Text fields as the drive sends them: the two bytes of each word swapped.
        auto put = [&identify](size_t offset, size_t width, std::string text) {
            // Pads with blanks, or cuts, to the exact field width, so the pairwise loop below
            // never reads past the text.
            text.resize(width, ' ');
            for (size_t i = 0; i + 1 < width; i += 2) {
                identify[offset + i] = static_cast<uint8_t>(text[i + 1]);
                identify[offset + i + 1] = static_cast<uint8_t>(text[i]);
            }
        };
        put(20, 20, c.serial);
        put(46, 8, c.firmware);
        put(54, 40, "VASKSIM SATA");
        for (size_t i = 0; i < 8; i += 2) {
            // The name is stored in swapped byte pairs like the text: 50 00 goes in as 00 50.
            identify[216 + i] = c.wwid[i + 1];
            identify[217 + i] = c.wwid[i];
        }
        identify[200] = 0x40;  // 64 sectors
        // The rotation rate is low byte first here, the reverse of SCSI page 0xB1: 7200 is 20 1C.
        identify[434] = static_cast<uint8_t>(c.rotation);
        identify[435] = static_cast<uint8_t>(c.rotation >> 8);
        // An OS disk of its own: the ATA pass-through reaches the device
        // behind the disk's path.
        auto ata = std::make_shared<Platform::Sim::AtaDevice>();
        ata->SetIdentify(identify);
        // Gives Scsi6 to Scsi8 for the three rows, clear of the fixture's Scsi4 and Scsi5.
        const std::string path = "\\\\.\\Scsi" + std::to_string(5 + target) + ":";
        machine->AddAdapter(Platform::Sim::DriverKind::ScsiPort, path)->AddAtaDevice(0, 0, 0, ata);
        const std::string drivePath = "\\\\.\\PhysicalDrive" + std::to_string(target);
        operation.DiscoverAdapterDisk(*adapter, NodeOf(path.c_str(), "", "", "ATA", drivePath.c_str()), false,
                                      SCSI_PATH);
        ++target;
    }
    auto drives = Drives();
    ASSERT_EQ(3u, drives.size());
    for (size_t i = 0; i < drives.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(c.key, drives[i]->GetAttributeText(ATTR_NAME_UNIQUE_ID)) << c.name;
        EXPECT_EQ(c.firmwareText, drives[i]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION)) << c.name;
        EXPECT_EQ(c.interface, drives[i]->GetAttributeText(ATTR_NAME_INTERFACE)) << c.name;
        EXPECT_EQ("64", drives[i]->GetAttributeText(ATTR_NAME_TOTAL_BLOCKS)) << c.name;
        EXPECT_EQ("VASKSIM SATA", drives[i]->GetAttributeText(ATTR_NAME_DRIVE_MODEL)) << c.name;
    }
    EXPECT_EQ("50000C5001020304", drives[0]->GetAttributeText(ATTR_NAME_WWID));
    // An all-zero name counts as none, so the attribute is absent and not a row of zeros.
    EXPECT_FALSE(drives[1]->HasAttribute(ATTR_NAME_WWID));
}

TEST_F(PlainDisks, NvmeDisksNeedACapacityThroughTheScsiSide) {
    Bytes identify(4096, 0);
    std::memcpy(&identify[4], "NV-0001             ", 20);
    std::memcpy(&identify[24], "VASKSIM NVME", 12);
    // The firmware field spans bytes 64 to 71. The text sits in its last four bytes, and the drive
    // is expected to report just those.
    std::memcpy(&identify[68], "N1.0", 4);
    nvme->SetIdentifyController(identify);
    // Without a SCSI target answering READ CAPACITY the disk is left out.
    operation.DiscoverAdapterDisk(*adapter, NodeOf(SCSI_PATH, "5", "SCSI:0:1:0", "NVME"), false, NodeOf(NVME_PATH, "", "", ""));
    // The identify data is already in place, so the missing capacity alone keeps the disk out.
    EXPECT_TRUE(Drives().empty());
    Disk(1, {0x00});
    // The node now says SCSI and the flag is true, yet the drive must come out as NVMe, with its
    // identity from the NVMe path.
    operation.DiscoverAdapterDisk(*adapter, NodeOf(SCSI_PATH, "5", "SCSI:0:1:0", "SCSI"), true, NodeOf(NVME_PATH, "", "", ""));
    auto drives = Drives();
    ASSERT_EQ(1u, drives.size());
    EXPECT_EQ("NONTAPD:NV-0001", drives[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ(ATTR_VALUE_INTERFACE_NVME, drives[0]->GetAttributeText(ATTR_NAME_INTERFACE));
    EXPECT_EQ("VASKSIM NVME", drives[0]->GetAttributeText(ATTR_NAME_DRIVE_MODEL));
    EXPECT_EQ("N1.0", drives[0]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    // This total comes from the SCSI target's default reply, last address 999.
    EXPECT_EQ("1000", drives[0]->GetAttributeText(ATTR_NAME_TOTAL_BLOCKS));
}

} // namespace
