/*
 * Tests the discovery of what the operating system and the controller show as volumes: disks below
 * an adapter, the partitions on them, and external logical devices. A test describes simulated
 * disks, tied to an adapter by its instance ID, runs the discovery on the controller or bus
 * adapter, and reads the published children back. Disk extents build on the storage volumes, so
 * volume discovery has to run before a volume can be visited for its extents. Remote volumes take
 * another path: they come from the logical devices the controller itself reports.
 */
#include "array_test_support.h"

#include "operations/arrays/discover_disk_extent.h"
#include "operations/arrays/discover_remote_volumes.h"
#include "operations/arrays/discover_storage_volume.h"
#include "platform/sim/os_devices/os_disks.h"
#include "schema/host_bus_adapter.h"
#include "sysmod/discovery/storage_volumes.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace {

using namespace ArrayTests;
using Platform::Sim::OsDisk;
using Platform::Sim::OsRequest;
using Platform::Sim::Partition;

// Written into the adapter and used as the default parent of a disk; the two must be equal for a
// disk to be found below the controller.
const char* const kControllerInstance = "PCI\\TEST";

// The match is exact: lower case, a trailing space or an unlisted bus all fall to OTHER, and only
// the literal YES counts as in use.
TEST(VolumeTextsTest, BusTypeAndInUseTexts) {
    const std::pair<const char*, const char*> busTypes[] = {
        {"RAID", ATTR_VALUE_VOLUME_BUS_TYPE_RAID},   {"SCSI", ATTR_VALUE_VOLUME_BUS_TYPE_SCSI},
        {"SCSIPT", ATTR_VALUE_VOLUME_BUS_TYPE_SCSI}, {"ATA", ATTR_VALUE_VOLUME_BUS_TYPE_ATA},
        {"NVME", ATTR_VALUE_VOLUME_BUS_TYPE_NVME},   {"OTHER", ATTR_VALUE_VOLUME_BUS_TYPE_OTHER},
        {"", ATTR_VALUE_VOLUME_BUS_TYPE_OTHER},      {"scsi", ATTR_VALUE_VOLUME_BUS_TYPE_OTHER},
        {"SAS", ATTR_VALUE_VOLUME_BUS_TYPE_OTHER},   {"RAID ", ATTR_VALUE_VOLUME_BUS_TYPE_OTHER},
    };
    for (const auto& c : busTypes) {
        EXPECT_STREQ(c.second, Operations::VolumeBusTypeValue(c.first)) << c.first;
    }
    const std::pair<const char*, const char*> inUse[] = {
        {"YES", ATTR_VALUE_VOLUME_IN_USE_TRUE},
        {"UNKNOWN", ATTR_VALUE_VOLUME_IN_USE_FALSE},
        {"yes", ATTR_VALUE_VOLUME_IN_USE_FALSE},
        {"", ATTR_VALUE_VOLUME_IN_USE_FALSE},
    };
    for (const auto& c : inUse) {
        EXPECT_STREQ(c.second, Operations::VolumeInUseValue(c.first)) << c.first;
    }
}

class VolumesTest : public ArrayControllerTree {
public:
    // The base SetUp must come first, since the adapter is changed afterwards. The volume map is
    // reached through a free function and not through the fixture, so it is emptied here to keep
    // one test's entries out of the next.
    void SetUp() override {
        ArrayControllerTree::SetUp();
        Interface::SysMod::VolumeMap().Clear();
        adapter->info.instanceId = kControllerInstance;
    }

    // The disk is attached at once and handed back, so a test fills in its fields afterwards,
    // before it runs the discovery. Number 5 becomes the access name \\.\PhysicalDrive5.
    std::shared_ptr<OsDisk> Disk(uint32_t number, const std::string& parent = kControllerInstance) {
        return Platform::Sim::AddOsDiskBelow(machine->Os(), parent, number);
    }

    void DiscoverVolumes() {
        Operations::DiscoverStorageVolume operation;
        EXPECT_TRUE(operation.visit(*controller).IsSuccess());
    }

    // Keyed by unique ID so that a test does not depend on the order of discovery. Volumes with
    // equal IDs would fall into one entry, so the size checks also show that the IDs differ.
    std::map<std::string, Schema::StorageVolume*> VolumesByKey(Core::Device& parent) {
        std::map<std::string, Schema::StorageVolume*> volumes;
        for (Schema::StorageVolume* volume : ChildrenOf<Schema::StorageVolume>(parent)) {
            volumes[volume->GetAttributeText(ATTR_NAME_UNIQUE_ID)] = volume;
        }
        return volumes;
    }
};

TEST_F(VolumesTest, StorageVolumesBelowAController) {
    Make();
    auto full = Disk(5);
    full->busType = 8;
    full->vendor = "VASK";
    // The vendor is filled up to eight characters in front of the product: VASK, four spaces,
    // LOGICAL VOLUME.
    full->product = "LOGICAL VOLUME";
    // The blanks around the serial number are there to be trimmed; SER-1 is expected.
    full->serial = "  SER-1 ";
    Platform::Sim::StorageIdentifier naa;
    // The bytes turn into the hex text 6001020304050607, which is both the volume's identifier and
    // the end of its unique ID. The identifier wins over the serial number here, although the disk
    // has both.
    naa.bytes = Bytes{0x60, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    full->identifiers = {naa};
    full->cylinders = 100;
    // 2,097,152 bytes, which makes 4,096 usable blocks of 512 bytes.
    full->length = 512ull * 4096;
    full->physicalSectorSize = 4096;
    // No identifier and no serial; geometry only (no length, no alignment).
    auto bare = Disk(6);
    bare->hasSerial = false;
    bare->cylinders = 7;
    bare->tracksPerCylinder = 16;
    bare->sectorsPerTrack = 32;
    // Refused requests, unlike zero values, let the test tell an attribute left out from one
    // written as 0.
    bare->Refuse(OsRequest::Length);
    bare->Refuse(OsRequest::AlignmentProperty);

    DiscoverVolumes();
    std::map<std::string, Schema::StorageVolume*> volumes = VolumesByKey(*controller);
    ASSERT_EQ(2u, volumes.size());
    std::string owner = Attr(ATTR_NAME_UNIQUE_ID);
    // Indexing adds a null entry when the key is missing, so the null check below has to come
    // before the pointer is used.
    Schema::StorageVolume* first = volumes[owner + ",SV:6001020304050607"];
    ASSERT_NE(nullptr, first);
    const std::map<std::string, std::string> expected = {
        {ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, "6001020304050607"},
        {ATTR_NAME_VOLUME_MODEL, "VASK    LOGICAL VOLUME"},
        {ATTR_NAME_VOLUME_SERIAL_NUMBER, "SER-1"},
        {ATTR_NAME_DRIVE_ACCESS_NAME, "\\\\.\\PhysicalDrive5"},
        {ATTR_NAME_VOLUME_DISK_ID, "5"},
        {ATTR_NAME_VOLUME_BUS_TYPE, ATTR_VALUE_VOLUME_BUS_TYPE_RAID},
        {ATTR_NAME_VOLUME_IN_USE, ATTR_VALUE_VOLUME_IN_USE_FALSE},
        {ATTR_NAME_USEABLE_BLOCKS, "4096"},
        {ATTR_NAME_BLOCK_SIZE, "512"},
        {ATTR_NAME_NATIVE_BLOCK_SIZE, "4096"},
        {ATTR_NAME_CYLINDERS, "100"},
        {ATTR_NAME_HEADS, "255"},
        {ATTR_NAME_SECTORS, "63"},
    };
    for (const auto& attribute : expected) {
        EXPECT_EQ(attribute.second, first->GetAttributeText(attribute.first)) << attribute.first;
    }
    EXPECT_FALSE(first->HasAttribute(ATTR_NAME_VOLUME_LUN_ID));

    // The bare disk: identity from the node address, the text attributes
    // empty but present, the geometry it has (the OS layer takes the native
    // block size from the block size) and no usable-block count or address.
    Schema::StorageVolume* second = nullptr;
    // With two volumes in the map, the one that is not the first must be the bare disk. Its full
    // key is not spelled out, only the prefix checked below.
    for (const auto& entry : volumes) {
        if (entry.second != first) {
            second = entry.second;
        }
    }
    ASSERT_NE(nullptr, second);
    std::string key = second->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    // Position 0 means the key begins with this text; what follows CHK_ is left open.
    EXPECT_EQ(0u, key.find(owner + ",SV:CHK_"));
    EXPECT_TRUE(second->HasAttribute(ATTR_NAME_VOLUME_SERIAL_NUMBER));
    EXPECT_EQ("", second->GetAttributeText(ATTR_NAME_VOLUME_SERIAL_NUMBER));
    EXPECT_EQ("", second->GetAttributeText(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER));
    const std::map<std::string, std::string> geometry = {
        {ATTR_NAME_BLOCK_SIZE, "512"}, {ATTR_NAME_NATIVE_BLOCK_SIZE, "512"},
        {ATTR_NAME_CYLINDERS, "7"},    {ATTR_NAME_HEADS, "16"},
        {ATTR_NAME_SECTORS, "32"},
    };
    for (const auto& attribute : geometry) {
        EXPECT_EQ(attribute.second, second->GetAttributeText(attribute.first)) << attribute.first;
    }
    for (const char* name : {ATTR_NAME_USEABLE_BLOCKS, ATTR_NAME_VOLUME_BUS_ID, ATTR_NAME_VOLUME_TARGET_ID,
                             ATTR_NAME_VOLUME_LUN_ID}) {
        EXPECT_FALSE(second->HasAttribute(name)) << name;
    }

    // A second run finds the same two.
    DiscoverVolumes();
    std::map<std::string, Schema::StorageVolume*> again = VolumesByKey(*controller);
    ASSERT_EQ(2u, again.size());
    // The bare disk's key is the one at risk, as it has no identifier or serial number to rest on.
    // It must come out the same each time, or a second run could not find the volume again.
    EXPECT_EQ(1u, again.count(key));
}

TEST_F(VolumesTest, StorageVolumesBelowAHostBusAdapter) {
    Make();
    auto hba = machine->AddAdapter(Platform::Sim::DriverKind::ScsiPort, "\\\\.\\Scsi4:");
    // The instance ID ties the disk, the simulated adapter and the device's node address together,
    // so the same text appears in all three places.
    hba->info.instanceId = "PCI\\HBA";
    auto disk = Disk(9, "PCI\\HBA");
    disk->busType = 11;
    disk->serial = "HBA-DISK";
    auto target = std::make_shared<Platform::Sim::ScsiDevice>();
    Platform::Sim::ScsiReply capacity;
    // The reply to opcode 0x9E, READ CAPACITY(16), has big-endian numbers: bytes 0 to 7 are the
    // last block address and bytes 8 to 11 the block length. Byte 10 set to 0x02 gives 0x0200, or
    // 512. The last address is 0xFF, so there are 0xFF + 1 = 256 blocks.
    capacity.data.assign(32, 0);
    capacity.data[7] = 0xFF; // last LBA 0xFF
    capacity.data[10] = 0x02; // block length 512
    target->SetReply(0x9E, Platform::Sim::kNoPage, capacity);
    disk->target = target;
    // Path, target and LUN are published as bus, target and LUN ID. Three different values show up
    // any mix-up between them.
    disk->pathId = 2;
    disk->targetId = 3;
    disk->lun = 1;
    Interface::SysMod::NodeAddressFields fields;
    fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = "PCI\\HBA";
    fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH] = "\\\\.\\Scsi4:";
    Schema::HostBusAdapter* adapterDevice =
        new Schema::HostBusAdapter(Interface::SysMod::JoinNodeAddress(fields));
    // The shared pointer takes ownership of the new device; the raw pointer remains usable for the
    // visit and the checks because the owner lives to the end of the test.
    Common::shared_ptr<Core::Device> shared(adapterDevice);
    Core::DevicePublisher::Publish(*root, shared);

    Operations::DiscoverStorageVolume operation;
    EXPECT_TRUE(operation.visit(*adapterDevice).IsSuccess());
    std::vector<Schema::StorageVolume*> volumes = ChildrenOf<Schema::StorageVolume>(*adapterDevice);
    ASSERT_EQ(1u, volumes.size());
    EXPECT_EQ(ATTR_VALUE_VOLUME_BUS_TYPE_ATA, volumes[0]->GetAttributeText(ATTR_NAME_VOLUME_BUS_TYPE));
    // Without an identifier the unique identifier is made from the serial number, with VSN_ in
    // front.
    EXPECT_EQ("VSN_HBA-DISK", volumes[0]->GetUniqueIdentifier());
    EXPECT_EQ("2", volumes[0]->GetAttributeText(ATTR_NAME_VOLUME_BUS_ID));
    EXPECT_EQ("3", volumes[0]->GetAttributeText(ATTR_NAME_VOLUME_TARGET_ID));
    EXPECT_EQ("1", volumes[0]->GetAttributeText(ATTR_NAME_VOLUME_LUN_ID));
    EXPECT_EQ("256", volumes[0]->GetAttributeText(ATTR_NAME_USEABLE_BLOCKS));
    // The controller's own disk list is apart.
    EXPECT_TRUE(ChildrenOf<Schema::StorageVolume>(*controller).empty());
}

TEST_F(VolumesTest, DiskExtentsOfMbrGptAndRawDisks) {
    Make();
    auto mbr = Disk(2);
    mbr->serial = "MBR";
    mbr->layoutStyle = 0;
    // Six entries do not fit the first layout buffer.
    for (uint32_t i = 0; i < 6; ++i) {
        Partition p;
        p.number = i + 1;
        p.start = (i + 1) * 1048576ull;
        // The third entry has length 0 and is expected to be passed over. Five extents remain, and
        // the one at index 2 carries partition number 4.
        p.length = i == 2 ? 0 : 1048576;
        mbr->partitions.push_back(p);
    }
    auto gpt = Disk(3);
    gpt->serial = "GPT";
    gpt->layoutStyle = 1;
    const std::array<uint8_t, 16> reserved = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                              0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
    Partition msr, data;
    msr.number = 1;
    msr.start = 17408;
    msr.length = 16 * 1048576ull;
    // The partition with this type must not become an extent, so only partition 2 of the disk is
    // expected.
    msr.gptType = reserved;
    data.number = 2;
    data.start = 32 * 1048576ull;
    data.length = 64 * 1048576ull;
    // With sixteen equal bytes the expected GUID text is the same in whatever order the bytes are
    // printed, so byte order is not covered here.
    data.gptType.fill(0xDA);
    data.gptId.fill(0x02);
    gpt->partitions = {msr, data};
    auto raw = Disk(4);
    raw->serial = "RAW";
    // The raw disk gets the same partitions as the MBR disk, so its empty result comes from the
    // layout style and not from a lack of entries.
    raw->partitions = mbr->partitions;
    auto volume = machine->Os().AddVolume("\\\\?\\Volume{a}\\");
    volume->pathNames = {"C:\\", "D:\\mnt\\"};
    // Disk 2, from 1 MiB on for 1 MiB: exactly the first partition of the MBR disk. That partition
    // alone gets the two mount paths, joined by a comma.
    volume->extents = {{2, 1048576, 1048576}};

    DiscoverVolumes();
    std::map<std::string, std::vector<std::map<std::string, std::string>>> extents;
    for (Schema::StorageVolume* storage : ChildrenOf<Schema::StorageVolume>(*controller)) {
        Operations::DiscoverDiskExtent operation;
        EXPECT_TRUE(operation.visit(*storage).IsSuccess());
        // The list is made before any extent is looked at, so a volume without extents still
        // counts towards the three expected below.
        auto& list = extents[storage->GetUniqueIdentifier()];
        for (Schema::DiskExtent* extent : ChildrenOf<Schema::DiskExtent>(*storage)) {
            std::map<std::string, std::string> attributes;
            for (auto it = extent->AttributesBegin(); it != extent->AttributesEnd(); ++it) {
                attributes[it->first] = it->second.ToString();
            }
            list.push_back(attributes);
        }
    }
    ASSERT_EQ(3u, extents.size());
    const auto& mbrExtents = extents["VSN_MBR"];
    ASSERT_EQ(5u, mbrExtents.size());
    EXPECT_EQ("1", mbrExtents[0].at(ATTR_NAME_DISK_EXTENT_NUMBER));
    // Offsets and sizes are in blocks: 1,048,576 / 512 = 2,048.
    EXPECT_EQ("2048", mbrExtents[0].at(ATTR_NAME_DISK_EXTENT_OFFSET));
    EXPECT_EQ("2048", mbrExtents[0].at(ATTR_NAME_DISK_EXTENT_SIZE));
    EXPECT_EQ("C:\\,D:\\mnt\\", mbrExtents[0].at(ATTR_NAME_DISK_EXTENT_MOUNT_POINT));
    // No volume covers the second partition, and Offline stands in the place of a mount point.
    EXPECT_EQ("Offline", mbrExtents[1].at(ATTR_NAME_DISK_EXTENT_MOUNT_POINT));
    EXPECT_EQ("4", mbrExtents[2].at(ATTR_NAME_DISK_EXTENT_NUMBER));
    EXPECT_EQ(0u, mbrExtents[0].count(ATTR_NAME_DISK_EXTENT_GUID));
    EXPECT_EQ(0u, mbrExtents[0].count(ATTR_NAME_DISK_EXTENT_TYPE_GUID));
    EXPECT_EQ(mbrExtents[0].at(ATTR_NAME_UNIQUE_ID).find(Attr(ATTR_NAME_UNIQUE_ID) + ",SV:VSN_MBR,DE:"), 0u);

    const auto& gptExtents = extents["VSN_GPT"];
    ASSERT_EQ(1u, gptExtents.size());
    EXPECT_EQ("2", gptExtents[0].at(ATTR_NAME_DISK_EXTENT_NUMBER));
    EXPECT_EQ("02020202020202020202020202020202", gptExtents[0].at(ATTR_NAME_DISK_EXTENT_GUID));
    EXPECT_EQ("DADADADADADADADADADADADADADADADA", gptExtents[0].at(ATTR_NAME_DISK_EXTENT_TYPE_GUID));
    EXPECT_TRUE(extents["VSN_RAW"].empty());
}

class RemoteVolumesTest : public ArrayControllerTree {
public:
    // Builds the address of an external logical device: the number in bytes 0 and 1, low byte
    // first, then the box, then 0x40 and 1. Number 3 in box 5 begins 03 00 05 40 01. The
    // identifier is one byte repeated, so 0xC1 reads back as C1 sixteen times.
    void ReportExternal(uint16_t number, uint8_t box, uint8_t identifierByte) {
        Platform::Sim::LunAddress lun{};
        lun[0] = static_cast<uint8_t>(number & 0xFF);
        lun[1] = static_cast<uint8_t>(number >> 8);
        lun[2] = box;
        lun[3] = 0x40;
        lun[4] = 1;
        sim->ReportLogicalDevice(lun, Identifier(identifierByte));
    }
    std::vector<Schema::RemoteVolume*> Discover() {
        Operations::DiscoverRemoteVolumes operation;
        EXPECT_TRUE(operation.visit(*controller).IsSuccess());
        return ChildrenOf<Schema::RemoteVolume>(*controller);
    }
};

TEST_F(RemoteVolumesTest, ExternalLogicalDevicesOnly) {
    Make();
    ReportLocal(0, 0x11);
    // A local logical device is on the controller here, so the empty result shows that it was
    // passed over.
    EXPECT_TRUE(Discover().empty());

    ReportExternal(3, 5, 0xC1);
    // Box 0x80 has its top bit set and must be published as 128, not as a negative number.
    ReportExternal(4, 0x80, 0xC2);
    ReportExternal(3, 5, 0xC1); // the same volume again: one device
    std::vector<Schema::RemoteVolume*> volumes = Discover();
    ASSERT_EQ(2u, volumes.size());
    EXPECT_EQ("C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1", volumes[0]->GetAttributeText(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER));
    EXPECT_EQ("3", volumes[0]->GetAttributeText(ATTR_NAME_VOLUME_NUMBER));
    EXPECT_EQ("5", volumes[0]->GetAttributeText(ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX));
    // Unlike the key of a storage volume, this one does not begin with the controller's ID; it is
    // made of the volume's identifier and number alone.
    EXPECT_EQ("RV:C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1,V:3",
              volumes[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ("128", volumes[1]->GetAttributeText(ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX));
    // A second run updates the two volumes and adds none.
    EXPECT_EQ(2u, Discover().size());
    // The filter leaves the operation available on any controller.
    Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILED);
    Operations::DiscoverRemoteVolumes operation;
    Core::FilterReturn verdict = operation.pFilterImpl()->apply(device);
    EXPECT_TRUE(verdict.available);
    EXPECT_FALSE(verdict.HasAttribute(ATTR_NAME_UNAVAILABLE_REASON));
}

} // namespace
