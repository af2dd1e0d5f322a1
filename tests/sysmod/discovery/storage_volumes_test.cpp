/*
 * Checks storage volume listing, disk facts, partition records and volume path names against a
 * simulated machine. The fixture puts one SCSI port adapter on the machine and keeps its joined
 * node address; tests hang disk nodes below that adapter, script what each disk answers or
 * refuses, and compare the result field by field. Listing starts from the adapter's node address,
 * and disk facts are then read with a node the listing returned. The partition tests build a
 * disk's node address directly from its interface path and number, because volume extents are
 * matched by disk number.
 */
#include "discovery_test_support.h"
#include "sysmod/discovery/storage_volumes.h"

#include <gtest/gtest.h>

namespace {

using namespace Interface::SysMod;
using DiscoveryTests::Split;
using DiscoveryTests::ToVector;
using Platform::Sim::Bytes;
using Platform::Sim::DeviceNode;
using Platform::Sim::OsDisk;
using Platform::Sim::OsRequest;
using Platform::Sim::StorageIdentifier;

const char* const kAdapter = "PCI\\VEN_E7A3&DEV_0097\\4&9";

// Builds one device identifier descriptor. The defaults, association 0 and code set 1, describe a
// binary identifier of the logical unit, so tests pass the last two arguments only when they
// depart from that.
StorageIdentifier Id(uint32_t type, Bytes bytes, uint32_t association = 0, uint32_t codeSet = 1) {
    StorageIdentifier id;
    id.type = type;
    id.bytes = std::move(bytes);
    id.association = association;
    id.codeSet = codeSet;
    return id;
}

class StorageVolumeTest : public DiscoveryTests::MachineTest {
protected:
    // The base class must run first, since the adapter is added to its machine. The same instance
    // ID goes into the adapter and into the node address, and is the default parent of the disks,
    // which ties the listing's starting point to its children.
    void SetUp() override {
        MachineTest::SetUp();
        auto adapter = machine->AddAdapter(Platform::Sim::DriverKind::ScsiPort, "\\\\.\\Scsi3:");
        adapter->info.instanceId = kAdapter;
        adapter->info.service = "sas3";
        NodeAddressFields fields;
        fields[NODE_FIELD_INSTANCE_ID] = kAdapter;
        adapterNode = JoinNodeAddress(fields);
    }

    // A disk node below `parent` with its OS disk.
    std::shared_ptr<OsDisk> AddDisk(const std::string& id, uint32_t number,
                                    const std::string& parent = kAdapter) {
        // The device node and the OS disk are two separate objects joined only by the interface
        // path, so both must get the same string: number 3 gives \\?\disk#3 for each.
        DeviceNode node;
        node.instanceId = id;
        node.parentId = parent;
        node.diskInterface = "\\\\?\\disk#" + std::to_string(number);
        machine->Os().AddNode(node);
        auto disk = machine->Os().AddDisk(node.diskInterface, number);
        disk->vendor = "VENDOR";
        disk->product = "PRODUCT";
        disk->serial = "SERIAL";
        return disk;
    }

    std::vector<NodeAddressFields> List() {
        Common::list<std::string> volumes;
        // A leftover entry shows that the listing replaces the caller's list. If it only appended,
        // an adapter without disks would return count 0 beside a list of one, and the size check
        // below would fail.
        volumes.PushBack("dropped");
        std::uint32_t count = ListStorageVolumes(adapterNode, volumes);
        std::vector<NodeAddressFields> out;
        for (const std::string& node : volumes) {
            out.push_back(Split(node));
        }
        EXPECT_EQ(count, out.size());
        return out;
    }

    std::string adapterNode;
};

TEST_F(StorageVolumeTest, AdapterWithoutChildrenListsNothing) {
    EXPECT_TRUE(List().empty());
    // An instance ID that no device node carries gives zero volumes, the same result as an adapter
    // without children.
    NodeAddressFields unknown;
    unknown[NODE_FIELD_INSTANCE_ID] = "PCI\\NONE";
    Common::list<std::string> volumes;
    EXPECT_EQ(0u, ListStorageVolumes(JoinNodeAddress(unknown), volumes));
}

TEST_F(StorageVolumeTest, DisksBelowTheAdapterAndItsChannels) {
    auto ata = AddDisk("SCSI\\DISK&VEN_ATA\\1", 3);
    ata->busType = 11;
    ata->vendor = "ATA";
    ata->product = "ZDC ZD10EZEX ";
    ata->serial = "  WD-123  ";
    // Four type 3 identifiers compete, and the test expects the 8-byte one with association 1
    // (0xC3). Neither the first, the last nor the 16-byte one is taken, so position or length
    // alone does not decide.
    ata->identifiers = {Id(3, Bytes(8, 0xA1)), Id(3, Bytes(16, 0xB2)), Id(3, Bytes(8, 0xC3), 1),
                        Id(3, Bytes(8, 0xD4))};
    // This intermediate node has no disk of its own. The NVMe disk hangs below it, so the listing
    // must descend past the adapter's direct children to find it.
    DeviceNode channel;
    channel.instanceId = "PCIIDE\\IDECHANNEL\\4&9&0";
    channel.parentId = kAdapter;
    machine->Os().AddNode(channel);
    auto nvme = AddDisk("SCSI\\DISK&VEN_NVME\\2", 4, channel.instanceId);
    nvme->busType = 17;
    nvme->vendor = "LONGVENDOR";
    // The type 3 identifier has only 4 bytes and is passed over; the 8-byte type 2 identifier
    // supplies the result 0102030405060708.
    nvme->identifiers = {Id(3, Bytes(4, 0x11)), Id(2, Bytes{1, 2, 3, 4, 5, 6, 7, 8})};
    // A child node without a disk interface or an OS disk must not appear in the list.
    DeviceNode tape;
    tape.instanceId = "SCSI\\SEQUENTIAL\\3";
    tape.parentId = kAdapter;
    machine->Os().AddNode(tape);
    auto named = AddDisk("SCSI\\DISK\\5", 5);
    named->busType = 7;
    // A text identifier ends at its first zero byte, so the trailing x is dropped and name.1
    // remains.
    named->identifiers = {Id(8, Bytes{'n', 'a', 'm', 'e', '.', '1', 0, 'x'}, 0, 3)};
    auto noNumber = AddDisk("SCSI\\DISK\\6", 6);
    // A disk that refuses its number, or its property descriptor, is left out entirely and does
    // not stop the listing: five disks are added and three are expected.
    noNumber->Refuse(OsRequest::DeviceNumber);
    auto noDescriptor = AddDisk("SCSI\\DISK\\7", 7);
    noDescriptor->Refuse(OsRequest::DeviceProperty);

    std::vector<NodeAddressFields> disks = List();
    // The disk below the channel comes between the adapter's two direct ones. The assertion stops
    // the test before a short result is indexed.
    ASSERT_EQ(3u, disks.size());
    const NodeAddressFields& a = disks[0];
    EXPECT_EQ("SCSI\\DISK&VEN_ATA\\1", a[NODE_FIELD_INSTANCE_ID]);
    EXPECT_EQ("\\\\?\\disk#3", a[NODE_FIELD_DEVICE_PATH]);
    EXPECT_EQ("3", a[NODE_FIELD_DEVICE_NUMBER]);
    EXPECT_EQ("\\\\.\\PhysicalDrive3", a[NODE_FIELD_PHYSICAL_DRIVE_PATH]);
    EXPECT_EQ("C3C3C3C3C3C3C3C3", a[NODE_FIELD_UNIQUE_IDENTIFIER]);
    EXPECT_EQ("ATA", a[NODE_FIELD_TRANSPORT_KIND]);
    // The vendor is padded to 8 characters before the product is appended, so ATA gets five
    // blanks, and the product's trailing blank is dropped. A longer vendor is neither cut nor
    // separated, as LONGVENDORPRODUCT shows further down.
    EXPECT_EQ("ATA     ZDC ZD10EZEX", a[NODE_FIELD_MODEL]);
    EXPECT_EQ("WD-123", a[NODE_FIELD_SERIAL_NUMBER]);
    EXPECT_EQ("UNKNOWN", a[NODE_FIELD_IN_USE]);
    EXPECT_EQ("5", a[NODE_FIELD_PROTOCOL_NUMBER]);
    EXPECT_EQ("", a[NODE_FIELD_DEVICE_TYPE]);

    const NodeAddressFields& n = disks[1];
    EXPECT_EQ("NVME", n[NODE_FIELD_TRANSPORT_KIND]);
    EXPECT_EQ("0102030405060708", n[NODE_FIELD_UNIQUE_IDENTIFIER]);
    EXPECT_EQ("LONGVENDORPRODUCT", n[NODE_FIELD_MODEL]);

    const NodeAddressFields& s = disks[2];
    EXPECT_EQ("OTHER", s[NODE_FIELD_TRANSPORT_KIND]);
    EXPECT_EQ("name.1", s[NODE_FIELD_UNIQUE_IDENTIFIER]);
}

TEST_F(StorageVolumeTest, IdentifierFromVitalProductDataWhenThePropertyFails) {
    auto disk = AddDisk("SCSI\\DISK\\1", 1);
    // Refusing the identifier property forces the fallback, an INQUIRY for page 0x83 sent to the
    // SCSI target itself.
    disk->Refuse(OsRequest::DeviceIdProperty);
    auto target = std::make_shared<Platform::Sim::ScsiDevice>();
    Platform::Sim::ScsiReply page;
    // EUI-64 designator (type 2), then NAA (type 3) of the logical unit.
    page.data = {0x00, 0x83, 0x00, 24,
                 0x01, 0x02, 0x00, 0x08, 1, 1, 1, 1, 1, 1, 1, 1,
                 0x01, 0x03, 0x00, 0x08, 0x60, 0x05, 0x07, 0x68, 0x01, 0x02, 0x03, 0x04};
    target->SetReply(0x12, 0x83, page);
    disk->target = target;
    disk->pathId = 1;
    disk->targetId = 2;
    std::vector<NodeAddressFields> disks = List();
    ASSERT_EQ(1u, disks.size());
    EXPECT_EQ("6005076801020304", disks[0][NODE_FIELD_UNIQUE_IDENTIFIER]);
    ASSERT_EQ(1u, target->Received().size());
    // INQUIRY with the vital product data bit set, page 0x83 and allocation length 0x0400, which
    // is 1,024 bytes.
    EXPECT_EQ((Bytes{0x12, 0x01, 0x83, 0x04, 0x00, 0x00}), target->Received()[0].cdb);

    // A page that claims more than the 1,024-byte reply can hold is not read.
    page.data[2] = 0x04;
    target->SetReply(0x12, 0x83, page);
    EXPECT_EQ("", List()[0][NODE_FIELD_UNIQUE_IDENTIFIER]);
}

TEST_F(StorageVolumeTest, DiskFacts) {
    auto disk = AddDisk("SCSI\\DISK\\1", 1);
    disk->bytesPerSector = 512;
    disk->cylinders = 1000;
    disk->tracksPerCylinder = 255;
    disk->sectorsPerTrack = 63;
    // The block count must come from the length: 1,024,000,000 / 512 = 2,000,000. The geometry
    // would give 1000 * 255 * 63 = 16,065,000 instead.
    disk->length = 512ull * 2000000;
    disk->physicalSectorSize = 4096;
    Common::list<std::string> volumes;
    ASSERT_EQ(1u, ListStorageVolumes(adapterNode, volumes));
    std::string node = *volumes.Begin();

    DiskFacts facts;
    EXPECT_TRUE(ReadDiskFacts(node, facts));
    EXPECT_EQ(0x003F, facts.validFlags);
    EXPECT_EQ(2000000u, facts.blockCount);
    EXPECT_EQ(512u, facts.blockSize);
    EXPECT_EQ(4096u, facts.physicalBlockSize);
    EXPECT_EQ(1000u, facts.cylinders);

    auto target = std::make_shared<Platform::Sim::ScsiDevice>();
    Platform::Sim::ScsiReply capacity;
    // READ CAPACITY(16) data is big-endian and holds the last block address, not the count, so
    // 0xFF means 256 blocks. The exponent 3 means 2^3 = 8 logical blocks of 512 bytes, a physical
    // block of 4,096.
    capacity.data.assign(32, 0);
    capacity.data[7] = 0xFF;       // last LBA 0xFF
    capacity.data[10] = 0x02;      // block length 512
    capacity.data[13] = 0x03;      // 8 logical blocks per physical block
    target->SetReply(0x9E, Platform::Sim::kNoPage, capacity);
    disk->target = target;
    disk->pathId = 1;
    disk->targetId = 5;
    disk->lun = 2;
    // The OS value is lowered to 512 so that the 4,096 expected below can only come from the
    // device's reply.
    disk->physicalSectorSize = 512;
    EXPECT_TRUE(ReadDiskFacts(node, facts));
    EXPECT_EQ(0x01FF, facts.validFlags);
    EXPECT_EQ(256u, facts.blockCount);
    EXPECT_EQ(4096u, facts.physicalBlockSize);
    EXPECT_EQ(1, facts.pathId);
    EXPECT_EQ(5, facts.targetId);
    EXPECT_EQ(2, facts.lun);
    ASSERT_EQ(1u, target->Received().size());
    EXPECT_EQ((Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}),
              target->Received()[0].cdb);

    // A disk that cannot be opened still returns true. Callers must look at validFlags, which is
    // reset to 0 even though this structure was filled by the calls above.
    NodeAddressFields missing;
    missing[NODE_FIELD_DEVICE_PATH] = "\\\\?\\none";
    EXPECT_TRUE(ReadDiskFacts(JoinNodeAddress(missing), facts));
    EXPECT_EQ(0, facts.validFlags);
}

// Node address of an OS disk with its number.
std::string DiskNode(const std::string& path, uint32_t number) {
    NodeAddressFields fields;
    fields[NODE_FIELD_DEVICE_PATH] = path;
    fields[NODE_FIELD_DEVICE_NUMBER] = std::to_string(number);
    return JoinNodeAddress(fields);
}

TEST_F(StorageVolumeTest, GptPartitionsSkipTheReservedOneAndGetTheirVolumes) {
    auto disk = AddDisk("SCSI\\DISK\\1", 2);
    disk->layoutStyle = 1;
    // The partition carrying this type GUID is left out of the records; the other two types are
    // arbitrary fill bytes.
    const std::array<uint8_t, 16> reserved = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                              0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
    Platform::Sim::Partition msr, efi, data;
    msr.number = 1;
    msr.start = 17408;
    msr.length = 16 * 1048576ull;
    msr.gptType = reserved;
    efi.number = 2;
    efi.start = 32 * 1048576ull;
    efi.length = 100 * 1048576ull;
    efi.gptType.fill(0xEF);
    efi.gptId.fill(0x01);
    data.number = 3;
    data.start = 200 * 1048576ull;
    data.length = 1000 * 1048576ull;
    data.gptType.fill(0xDA);
    data.gptId.fill(0x02);
    disk->partitions = {msr, efi, data};
    auto volume = machine->Os().AddVolume("\\\\?\\Volume{d}\\");
    volume->pathNames = {"C:\\", "D:\\mnt\\data\\"};
    // Both volumes have an extent on disk 2 inside the third partition. The other volume's extent
    // on disk 9 starts at 0 but must not count, because it lies on a different disk.
    volume->extents = {{2, data.start + 4096, 100}};
    auto other = machine->Os().AddVolume("\\\\?\\Volume{o}\\");
    other->pathNames = {"E:\\"};
    other->extents = {{9, 0, 100}, {2, data.start + 8192, 100}};

    PartitionRecordList records(DiskNode(disk->InterfacePath(), 2));
    ASSERT_EQ(2u, records.Count());
    const PartitionRecord& first = *records.Begin();
    EXPECT_EQ("GPT", first.style);
    EXPECT_EQ(2u, first.number);
    EXPECT_EQ("EFEFEFEFEFEFEFEFEFEFEFEFEFEFEFEF", first.partitionType);
    EXPECT_EQ("01010101010101010101010101010101", first.partitionId);
    // Offsets and lengths are converted from bytes to 512-byte sectors: 1 MiB is 2,048 sectors, so
    // 32 MiB becomes 65,536.
    EXPECT_EQ(32u * 2048u, first.startSector);
    EXPECT_EQ(100u * 2048u, first.sectorCount);
    EXPECT_EQ("", first.volumePathNames);
    const PartitionRecord& second = *++records.Begin();
    EXPECT_EQ("C:\\,D:\\mnt\\data\\", second.volumePathNames); // the lowest extent start wins
}

TEST_F(StorageVolumeTest, MbrLayoutsGrowTheBufferAndRawDisksHaveNoRecords) {
    auto disk = AddDisk("SCSI\\DISK\\1", 2);
    disk->layoutStyle = 0;
    for (uint32_t i = 0; i < 6; ++i) {
        Platform::Sim::Partition p;
        p.number = i + 1;
        p.start = (i + 1) * 1048576ull;
        // The third entry has length 0 and is treated as an unused slot, so six entries give five
        // records.
        p.length = i == 2 ? 0 : 1048576;
        disk->partitions.push_back(p);
    }
    Common::list<PartitionRecord> records;
    EXPECT_EQ(5u, ReadPartitionRecords(DiskNode(disk->InterfacePath(), 2), records));
    EXPECT_EQ("MBR", records.Begin()->style);
    EXPECT_EQ("", records.Begin()->partitionType);

    auto raw = AddDisk("SCSI\\DISK\\2", 3);
    raw->partitions = disk->partitions; // raw: never read
    Common::list<PartitionRecord> none;
    EXPECT_EQ(0u, ReadPartitionRecords(DiskNode(raw->InterfacePath(), 3), none));
    EXPECT_EQ(0u, PartitionRecordList(DiskNode("\\\\?\\none", 4)).Count());
}

TEST_F(StorageVolumeTest, VolumesWithManyExtentsAskAgain) {
    auto volume = machine->Os().AddVolume("\\\\?\\Volume{s}\\");
    volume->pathNames = {"F:\\"};
    // The volume spans three disks, so its extents do not fit a reply sized for one. The record
    // covers bytes 0 to 4,095 of disk 3, and only the third extent, at 2,048, falls there; losing
    // it would leave the path name empty.
    volume->extents = {{1, 0, 512}, {2, 1024, 512}, {3, 2048, 512}};
    Common::list<PartitionRecord> records;
    PartitionRecord record;
    record.startSector = 0;
    record.sectorCount = 8;
    records.PushBack(record);
    AttachVolumePathNames(3, records);
    EXPECT_EQ("F:\\", records.Begin()->volumePathNames);
    // The map holds an entry for each disk the volume touches, not just the disk that was asked
    // about. The exact size also means that disks from earlier tests must not linger in it.
    ASSERT_NE(VolumeMap().End(), VolumeMap().FindReadOnly(1));
    EXPECT_EQ(3u, VolumeMap().Size());
}

TEST(StorageVolumeText, FormatUnsignedLong) {
    EXPECT_EQ("0", FormatUnsignedLong(0));
    EXPECT_EQ("4294967295", FormatUnsignedLong(0xFFFFFFFFu));
}

} // namespace
