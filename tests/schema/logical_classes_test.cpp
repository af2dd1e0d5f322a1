/*
 * Checks arrays, logical drives, groups and volumes, then the free functions that turn controller
 * replies into texts and compare logical drives. The class tests publish devices from the root
 * down and read their keys, attributes and identity, including what an existing device takes over
 * from a freshly discovered one. The function tests mostly run tables of inputs, writing raw reply
 * fields at fixed byte offsets or setting attributes by hand. Most of them need no tree, but
 * reading block counts does, since it depends on the controller above the drive.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "schema/array_controller.h"
#include "schema/logical/logical_devices.h"
#include "schema/logical/logical_drive_texts.h"
#include "schema_test_support.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Core::DevicePublisher;
using SchemaTests::NewRoot;
using SchemaTests::Put32;
// The name and value pair that SetAttribute takes.
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Builds a physical drive map with the listed bits set; an empty list gives a map with no drives.
PhysicalDriveMap Drives(std::initializer_list<unsigned> bits) {
    PhysicalDriveMap map(16);
    for (unsigned bit : bits) {
        map.SetBit(bit);
    }
    return map;
}

// The same for logical drives, whose map is shorter.
LogicalDriveMap LogicalDrives(std::initializer_list<unsigned> bits) {
    LogicalDriveMap map(4);
    for (unsigned bit : bits) {
        map.SetBit(bit);
    }
    return map;
}

// Returns a bare pointer that the caller must hand to a shared pointer. Every array built here
// also has drive 9 in a map other than the data map, so two arrays that share only drive 9 must
// not count as the same.
Schema::Array* NewArray(unsigned number, const LogicalDriveMap& logical, const PhysicalDriveMap& data,
                        uint32_t mode = 0) {
    // One address is enough to let the rediscovery test see whether lists are added together.
    NamedValueList addresses;
    NamedValue address;
    address.text = "ld-node";
    address.value = 0;
    addresses.PushBack(address);
    return new Schema::Array(static_cast<Platform::WORD>(number), logical, data, Drives({}),
                             Drives({9}), Drives({}), Drives({}), addresses, mode, 1);
}

// Two arrays are the same when their data maps are equal, or when their logical maps are equal and
// the data maps have a drive in common. The array number plays no part.
TEST(LogicalClasses, ArrayIdentityByItsDrives) {
    struct Case {
        std::initializer_list<unsigned> logicalA, dataA, logicalB, dataB;
        bool same;
    };
    // In the first case {1, 2} and {2, 3} share drive 2 and both hold logical drive 0, so they
    // match. The second case shares drive 2 as well but fails on the logical drives 0 and 1.
    const Case cases[] = {
        {{0}, {1, 2}, {0}, {2, 3}, true},   // same logical drives, a shared drive
        {{0}, {1, 2}, {1}, {2, 3}, false},  // different logical drives
        {{0}, {1, 2}, {1}, {1, 2}, true},   // equal data maps decide alone
        {{0}, {1, 2}, {0}, {3, 4}, false},  // no shared drive
    };
    for (const Case& c : cases) {
        // The two arrays get different numbers, 0 and 1, so a comparison by number would fail the
        // matching cases.
        shared_ptr<Device> a(NewArray(0, LogicalDrives(c.logicalA), Drives(c.dataA)));
        shared_ptr<Device> b(NewArray(1, LogicalDrives(c.logicalB), Drives(c.dataB)));
        EXPECT_EQ(c.same, a->IsSameDevice(b));
    }
    // Maps of different lengths share a drive within the shorter one.
    shared_ptr<Device> shortMap(NewArray(0, LogicalDrives({0}), Drives({2})));
    // Bit 2 is in both maps and bit 200 only in this one. The data maps are therefore unequal, and
    // the match has to come from the shared drive.
    PhysicalDriveMap longer(32);
    longer.SetBit(2);
    longer.SetBit(200);
    shared_ptr<Device> longMap(NewArray(0, LogicalDrives({0}), longer));
    EXPECT_TRUE(shortMap->IsSameDevice(longMap));
    EXPECT_FALSE(shortMap->IsSameDevice(shared_ptr<Device>(new Schema::RemoteVolume())));
}

// As with enclosures, some levels leave no trace in a key: a drive under array 2 reads AC:K,LD:5
// without A:2. Groups extend the key of their drive and extents that of their volume.
TEST(LogicalClasses, KeysUnderAController) {
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> controller(new Schema::ArrayController("node", 32, 128, "K"));
    DevicePublisher::Publish(*root, controller);
    shared_ptr<Device> array(NewArray(2, LogicalDrives({5}), Drives({1})));
    DevicePublisher::Publish(*controller, array);
    shared_ptr<Device> drive(new Schema::LogicalDrive(5, "ld-node"));
    DevicePublisher::Publish(*array, drive);
    shared_ptr<Device> mirror(new Schema::MirrorGroup(0, Common::list<unsigned short>()));
    shared_ptr<Device> parity(new Schema::ParityGroup(1, Common::list<unsigned short>()));
    DevicePublisher::Publish(*drive, mirror);
    DevicePublisher::Publish(*drive, parity);
    // The three volumes cover the sources of a volume key. UID7 is used as it is although a serial
    // number is present, VSN_ takes the serial number with its spaces trimmed, and CHK_ takes a
    // checksum of the node name.
    shared_ptr<Device> serialVolume(new Schema::StorageVolume("vol-node", "", "M", "  AB12 "));
    shared_ptr<Device> checkedVolume(new Schema::StorageVolume("vol-node2", "", "M", ""));
    shared_ptr<Device> namedVolume(new Schema::StorageVolume("vol-node3", "UID7", "M", "SN"));
    for (const auto& volume : {serialVolume, checkedVolume, namedVolume}) {
        DevicePublisher::Publish(*controller, volume);
    }
    shared_ptr<Device> extent(new Schema::DiskExtent(3, 1048576, 2048, ""));
    DevicePublisher::Publish(*serialVolume, extent);
    shared_ptr<Device> remote(new Schema::RemoteVolume());
    // A remote volume gets its key from these two attributes and has no constructor arguments. The
    // controller above it does not appear in the key.
    remote->SetAttribute(Attribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, "600A"));
    remote->SetAttribute(Attribute(ATTR_NAME_VOLUME_NUMBER, "4"));
    DevicePublisher::Publish(*controller, remote);

    std::string node2 = "vol-node2";
    // Computed over the same text that checkedVolume was given as its node, then written in
    // decimal as in the key.
    std::string crc = std::to_string(crc32(0L, reinterpret_cast<const Bytef*>(node2.data()),
                                           static_cast<uInt>(node2.size())));
    const std::pair<shared_ptr<Device>, std::string> expected[] = {
        {array, "AC:K,A:2"},
        {drive, "AC:K,LD:5"},
        {mirror, "AC:K,LD:5,MG:0"},
        {parity, "AC:K,LD:5,PG:1"},
        {serialVolume, "AC:K,SV:VSN_AB12"},
        {checkedVolume, "AC:K,SV:CHK_" + crc},
        {namedVolume, "AC:K,SV:UID7"},
        {extent, "AC:K,SV:VSN_AB12,DE:3"},
        {remote, "RV:600A,V:4"},
    };
    // ToString and the stored unique id attribute have to give the same text for a published
    // device.
    for (const auto& entry : expected) {
        EXPECT_EQ(entry.second, entry.first->ToString());
        EXPECT_EQ(entry.second, entry.first->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    }
    // The attribute keeps the identifier as received.
    EXPECT_TRUE(serialVolume->HasAttribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER));
    EXPECT_EQ("", serialVolume->GetAttributeText(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER));
    // Trimming applies to the key only; the attribute keeps its spaces.
    EXPECT_EQ("  AB12 ", serialVolume->GetAttributeText(ATTR_NAME_VOLUME_SERIAL_NUMBER));
    EXPECT_EQ("Offline", extent->GetAttributeText(ATTR_NAME_DISK_EXTENT_MOUNT_POINT));
    EXPECT_EQ("1048576", extent->GetAttributeText(ATTR_NAME_DISK_EXTENT_OFFSET));
    // Without the number attribute the key ends after RV: and has no V part; setting the number
    // adds it, as the next lines show. Neither volume is published, so the key follows the
    // attributes at the time of the call.
    EXPECT_EQ("RV:", Schema::RemoteVolume().ToString());
    Schema::RemoteVolume numbered;
    numbered.SetAttribute(Attribute(ATTR_NAME_VOLUME_NUMBER, "1"));
    EXPECT_EQ("RV:,V:1", numbered.ToString());
}

// The rebuild mode maps 1 to roaming and 0 to dedicated. Another value, here 2, sets no attribute,
// so readers must be ready for its absence.
TEST(LogicalClasses, ConstructorAttributes) {
    shared_ptr<Device> roaming(NewArray(7, LogicalDrives({0}), Drives({1}), 1));
    EXPECT_EQ(ATTR_VALUE_TYPE_ARRAY, roaming->GetAttributeText(ATTR_NAME_TYPE));
    EXPECT_EQ("7", roaming->GetAttributeText(ATTR_NAME_ARRAY_NUMBER));
    EXPECT_EQ(ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING, roaming->GetAttributeText(ATTR_NAME_SPARE_REBUILD_MODE));
    shared_ptr<Device> dedicated(NewArray(0, LogicalDrives({0}), Drives({1}), 0));
    EXPECT_EQ(ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED, dedicated->GetAttributeText(ATTR_NAME_SPARE_REBUILD_MODE));
    shared_ptr<Device> other(NewArray(0, LogicalDrives({0}), Drives({1}), 2));
    EXPECT_FALSE(other->HasAttribute(ATTR_NAME_SPARE_REBUILD_MODE));
    EXPECT_EQ(0, dynamic_cast<Schema::Array&>(*other).GetExtraFlag());

    Schema::MirrorGroup mirror(3, Common::list<unsigned short>());
    EXPECT_EQ("3", mirror.GetAttributeText(ATTR_NAME_MIRROR_GROUP_NUMBER));
    Schema::LogicalDrive drive(12, "n");
    EXPECT_EQ("12", drive.GetAttributeText(ATTR_NAME_DRIVE_NUMBER));
    EXPECT_EQ(12, drive.GetDriveNumber());
    Schema::RemoteVolume remote;
    // The static form reads the number from a device of another class too. Since a missing
    // attribute gives 0, a result of 0 does not prove that the device is logical drive 0.
    EXPECT_EQ(0, Schema::LogicalDrive::GetDriveNumber(remote)); // absent: 0
}

// A second object that matches a child returns false from Publish and updates that child. The
// tests keep bare pointers to the first objects, which the tree owns.
TEST(LogicalClasses, RediscoveryThroughPublishing) {
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> controller(new Schema::ArrayController("node", 32, 128, "K"));
    DevicePublisher::Publish(*root, controller);
    Schema::Array* held = NewArray(1, LogicalDrives({0}), Drives({1, 2}));
    DevicePublisher::Publish(*controller, shared_ptr<Device>(held));

    // The array grew onto drive 7 and is now number 0.
    Schema::Array* grown = NewArray(0, LogicalDrives({0}), Drives({1, 2, 7}), 1);
    // Logical drive 0 and the shared data drives 1 and 2 make this the held array, although its
    // number changed from 1 to 0.
    EXPECT_FALSE(DevicePublisher::Publish(*controller, shared_ptr<Device>(grown)));
    std::size_t children = 0;
    for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
        ++children;
    }
    // Must hold before the first child is dereferenced below.
    ASSERT_EQ(1u, children);
    // The original object stays in the tree, so pointers held elsewhere remain valid after a
    // rediscovery.
    EXPECT_EQ(held, controller->ChildrenBegin()->get());
    EXPECT_TRUE(held->GetDataDriveMap().IsBitSet(7));
    EXPECT_EQ(0, held->GetArrayNumber());
    EXPECT_EQ(1u, held->GetSpareRebuildMode());
    // Both arrays brought one address; a count of one shows that the lists were not joined.
    EXPECT_EQ(1u, held->GetLogicalDriveAddresses().size());
    // The key contains the array number, so it has to be renewed along with it, from A:1 to A:0.
    EXPECT_EQ("AC:K,A:0", held->GetAttributeText(ATTR_NAME_UNIQUE_ID));

    // A logical drive keeps its node address and merges the attributes.
    auto* drive = new Schema::LogicalDrive(5, "old-node");
    DevicePublisher::Publish(*held, shared_ptr<Device>(drive));
    // The same drive number makes it the same drive despite the other node.
    shared_ptr<Device> fresh(new Schema::LogicalDrive(5, "new-node"));
    fresh->SetAttribute(Attribute(ATTR_NAME_RAID, ATTR_VALUE_RAID_5));
    EXPECT_FALSE(DevicePublisher::Publish(*held, fresh));
    // The qualified name calls the ConcreteSCSIDevice version directly, without virtual dispatch.
    EXPECT_EQ("old-node", drive->ConcreteSCSIDevice::GetNodeAddress());
    EXPECT_EQ(ATTR_VALUE_RAID_5, drive->GetAttributeText(ATTR_NAME_RAID));

    // A mirror group takes the fresh drive list.
    Common::list<unsigned short> firstList;
    firstList.PushBack(1);
    auto* group = new Schema::MirrorGroup(0, firstList);
    DevicePublisher::Publish(*drive, shared_ptr<Device>(group));
    Common::list<unsigned short> secondList;
    secondList.PushBack(2);
    secondList.PushBack(3);
    // Number 0 matches the first group under this drive, so the list {1} is replaced by {2, 3},
    // not extended to three entries.
    DevicePublisher::Publish(*drive, shared_ptr<Device>(new Schema::MirrorGroup(0, secondList)));
    ASSERT_EQ(2u, group->GetDriveList().size());
    EXPECT_EQ(2, *group->GetDriveList().begin());
    // Equal number and equal drive list do not make a parity group the same as a mirror group; the
    // class counts.
    EXPECT_FALSE(group->IsSameDevice(shared_ptr<Device>(new Schema::ParityGroup(0, secondList))));
}

// ---- logical-drive functions ----

TEST(LogicalDriveTexts, RaidLevels) {
    // One row holds the three inputs of RaidLevelText and the text it should return.
    struct Case {
        uint8_t tolerance, mode;
        uint16_t consumed;
        std::string text;
    };
    // Tolerance is looked at first and the other inputs only settle what it leaves open. With 3 or
    // 5, mode 2 selects the plain level (5 or 6) and the other modes shown select 50 or 60. With
    // 2, the consumed count decides between RAID 1 and 10, and with 6 and mode 2 between the two
    // ADM levels.
    const Case cases[] = {
        {0, 0, 0, ATTR_VALUE_RAID_0},   {1, 0, 0, ATTR_VALUE_RAID_4},
        {2, 0, 1, ATTR_VALUE_RAID_1},   {2, 0, 2, ATTR_VALUE_RAID_10},
        {3, 2, 0, ATTR_VALUE_RAID_5},   {3, 1, 0, ATTR_VALUE_RAID_50},
        {4, 0, 0, ATTR_VALUE_RAID_51},  {5, 2, 0, ATTR_VALUE_RAID_6},
        {5, 0, 0, ATTR_VALUE_RAID_60},  {6, 2, 3, ATTR_VALUE_RAID_10ADM},
        {6, 2, 2, ATTR_VALUE_RAID_1ADM}, {6, 1, 3, ""},
        {7, 2, 3, ""},                  {255, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // On failure the inputs are printed; the int casts are needed because uint8_t would be
        // streamed as a character.
        EXPECT_EQ(c.text, RaidLevelText(c.tolerance, c.mode, c.consumed))
            << int(c.tolerance) << "/" << int(c.mode) << "/" << c.consumed;
    }
}

TEST(LogicalDriveTexts, StatusWithTheEraseBit) {
    // One row holds the status byte, the flag byte and the expected text.
    struct Case {
        uint8_t status, flags;
        const char* text;
    };
    // Flag 0x80 turns status 0 into an erase in progress, but leaves 5 as recovering and 255 as
    // unknown. With 0x7F the other seven bits are set and status 0 stays OK. Status 15 means an
    // erase without help from the flag.
    const Case cases[] = {
        {0, 0, ATTR_VALUE_STATUS_OK},
        {0, 0x80, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS},
        {0, 0x7F, ATTR_VALUE_STATUS_OK},
        {5, 0x80, ATTR_VALUE_STATUS_RECOVERING},
        {15, 0, ATTR_VALUE_STATUS_ERASE_IN_PROGRESS},
        {16, 0, ATTR_VALUE_STATUS_UNKNOWN},
        {17, 0, ATTR_VALUE_STATUS_UNKNOWN},
        {18, 0, ATTR_VALUE_STATUS_RPI_IN_PROGRESS},
        {27, 0, ATTR_VALUE_STATUS_UNSUPPORTED_ON_THIS_CONTROLLER},
        {28, 0, ATTR_VALUE_STATUS_UNKNOWN},
        {255, 0x80, ATTR_VALUE_STATUS_UNKNOWN},
    };
    for (const Case& c : cases) {
        Common::copy_ptr<Dictionary::LOGICAL_DRIVE_STATUS> status;
        SchemaTests::Put8(status, 0, c.status);
        // Offset 538 is the flag byte that carries the erase bit; offset 0 above is the status
        // itself.
        SchemaTests::Put8(status, 538, c.flags);
        EXPECT_EQ(c.text, LogicalDriveStatusText(status)) << int(c.status) << "/" << int(c.flags);
    }
    // A reply too short for bUnitFlags: status alone.
    Common::copy_ptr<Dictionary::LOGICAL_DRIVE_STATUS> shortReply(16);
    // Sixteen bytes end long before offset 538, so the flag must be treated as not set instead of
    // being read past the end.
    EXPECT_EQ(ATTR_VALUE_STATUS_OK, LogicalDriveStatusText(shortReply));
}

// The state attribute holds a list of values that grows by one with each call and keeps duplicates
// and order.
TEST(LogicalDriveTexts, AppendStateBuildsAList) {
    Schema::LogicalDrive drive(1, "n");
    drive.AppendState(ATTR_VALUE_STATE_POTENTIAL_STRIPE_SIZE_LOCK_UP);
    // This is a copy of the list, so it has to be fetched again after further appends.
    auto states = drive.GetAttribute(ATTR_NAME_STATE).Get<Common::list<Core::AttributeValue>>();
    ASSERT_EQ(1u, states.size());
    drive.AppendState("B");
    drive.AppendState("B");
    states = drive.GetAttribute(ATTR_NAME_STATE).Get<Common::list<Core::AttributeValue>>();
    std::vector<std::string> texts;
    for (const auto& value : states) {
        texts.push_back(value.ToString());
    }
    EXPECT_EQ((std::vector<std::string>{ATTR_VALUE_STATE_POTENTIAL_STRIPE_SIZE_LOCK_UP, "B", "B"}), texts);

    // A value that is not a list starts a fresh list.
    drive.SetAttribute(Attribute(ATTR_NAME_STATE, "plain"));
    // The plain text is dropped, not taken over as the first element: the list afterwards holds C
    // alone.
    drive.AppendState("C");
    states = drive.GetAttribute(ATTR_NAME_STATE).Get<Common::list<Core::AttributeValue>>();
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ("C", states.begin()->ToString());
}

// Each count exists as a 32-bit field and a 64-bit one. The wide field is used only when the
// narrow one is 0xFFFFFFFF and the controller above the drive reports support for large drives.
TEST(LogicalDriveTexts, BlockCountsWidenOnlyOnLargeDriveControllers) {
    Common::copy_ptr<Dictionary::LOGICAL_DRIVE_CONFIG> config;
    Put32(config, 66, 0xFFFFFFFFu); // dwDataOffset
    Put32(config, 78, 100);         // dwBlocksPerDrive
    // The wide offset is written as two halves, low word first: 5 at 234 and 1 at 238 make
    // 0x100000005.
    Put32(config, 234, 0x5);        // qwExtendedOffsetToData
    Put32(config, 238, 0x1);
    Put32(config, 242, 0x77);       // qwExtendedBlocksPerDrive

    // The drive has to sit in a tree, because the support attribute is looked up on the
    // controller, here two levels above it.
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> controller(new Schema::ArrayController("node", 32, 128, "K"));
    DevicePublisher::Publish(*root, controller);
    shared_ptr<Device> array(NewArray(0, LogicalDrives({0}), Drives({1})));
    DevicePublisher::Publish(*controller, array);
    auto* drive = new Schema::LogicalDrive(0, "n");
    DevicePublisher::Publish(*array, shared_ptr<Device>(drive));

    std::uint64_t offset = 0, blocks = 0;
    // The controller does not report support yet, so 0xFFFFFFFF is returned as an ordinary number,
    // 4294967295.
    drive->ReadBlockCounts(config, offset, blocks);
    EXPECT_EQ(4294967295u, offset);
    EXPECT_EQ(100u, blocks);

    // Support is looked up on each call, so setting the attribute after publishing is enough.
    controller->SetAttribute(Attribute(ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                                       ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE));
    drive->ReadBlockCounts(config, offset, blocks);
    EXPECT_EQ(0x100000005ull, offset);
    // The two counts are decided separately: the offset was widened, while 100 fits the narrow
    // field and is kept, not replaced by 0x77.
    EXPECT_EQ(100u, blocks);
    // Now the roles are swapped: the offset fits in 32 bits and the block count is the one to be
    // widened.
    Put32(config, 66, 7);
    Put32(config, 78, 0xFFFFFFFFu);
    drive->ReadBlockCounts(config, offset, blocks);
    EXPECT_EQ(7u, offset);
    EXPECT_EQ(0x77u, blocks);

    // Detached: the 32-bit values stand.
    Schema::LogicalDrive detached(1, "n");
    detached.ReadBlockCounts(config, offset, blocks);
    EXPECT_EQ(0xFFFFFFFFu, blocks);
    // A short reply reads what it covers.
    Common::copy_ptr<Dictionary::LOGICAL_DRIVE_CONFIG> shortConfig(70);
    // The reply ends at byte 70, just after the offset field at 66 and before the block count at
    // 78. Both outputs are still written, so the 7 and 0xFFFFFFFF of the previous call must not
    // survive.
    drive->ReadBlockCounts(shortConfig, offset, blocks);
    EXPECT_EQ(0u, offset);
    EXPECT_EQ(0u, blocks);
}

// Two logical drives with crossed signatures and equal geometry.
struct Pair {
    // Produces a pair that meets the conditions on number, signature and geometry, so a test can
    // break one condition at a time. The drive numbers are 1 and 2, and each drive names the
    // other's signature: S1 with S2, and S2 with S1.
    Pair(const char* raidA, const char* blocksA, const char* raidB, const char* blocksB)
        : a(1, "a"), b(2, "b") {
        Set(a, raidA, blocksA, "S1", "S2");
        Set(b, raidB, blocksB, "S2", "S1");
    }
    // Writes the attributes the comparison reads. The four geometry values are the same text on
    // both drives, so they match until a test changes one.
    static void Set(Device& drive, const char* raid, const char* blocks, const char* own,
                    const char* other) {
        drive.SetAttribute(Attribute(ATTR_NAME_RAID, raid));
        drive.SetAttribute(Attribute(ATTR_NAME_TOTAL_BLOCKS, blocks));
        drive.SetAttribute(Attribute(ATTR_NAME_SIGNATURE, own));
        drive.SetAttribute(Attribute(ATTR_NAME_SIGNATURE_OTHER, other));
        for (const char* name : {ATTR_NAME_STRIPE_SIZE, ATTR_NAME_SECTORS, ATTR_NAME_ARRAY_ACCELERATOR,
                                 ATTR_NAME_DATA_OFFSET}) {
            drive.SetAttribute(Attribute(name, "32"));
        }
    }
    Schema::LogicalDrive a, b;
};

TEST(LogicalDriveTexts, SplitMirrorPartners) {
    // The controllers are passed to the function directly, so neither they nor the drives need
    // publishing.
    shared_ptr<Device> plain(new Schema::ArrayController("node", 32, 128, "K"));
    shared_ptr<Device> nWay(new Schema::ArrayController("node", 32, 128, "N"));
    nWay->SetAttribute(Attribute(ATTR_NAME_NWAY_MIRRORING_ENABLED, ATTR_VALUE_NWAY_MIRRORING_ENABLED_TRUE));

    // The basic match: equal level, equal size and crossed signatures, with no special support
    // from the controller.
    Pair striped(ATTR_VALUE_RAID_0, "1000", ATTR_VALUE_RAID_0, "1000");
    EXPECT_TRUE(IsSplitMirrorPartner(striped.a, plain, striped.b));
    // The same drive number: never.
    Pair same(ATTR_VALUE_RAID_0, "1000", ATTR_VALUE_RAID_0, "1000");
    // Gives b the number of a, while the rest of the pair still matches.
    same.b.SetAttribute(Attribute(ATTR_NAME_DRIVE_NUMBER, "1"));
    EXPECT_FALSE(IsSplitMirrorPartner(same.a, plain, same.b));
    // Signatures that do not cross.
    Pair uncrossed(ATTR_VALUE_RAID_0, "1000", ATTR_VALUE_RAID_0, "1000");
    uncrossed.b.SetAttribute(Attribute(ATTR_NAME_SIGNATURE_OTHER, "S9"));
    EXPECT_FALSE(IsSplitMirrorPartner(uncrossed.a, plain, uncrossed.b));
    // A mirrored primary of twice the size: only with n-way mirroring.
    Pair halves(ATTR_VALUE_RAID_1, "2000", ATTR_VALUE_RAID_0, "1000");
    EXPECT_TRUE(IsSplitMirrorPartner(halves.a, nWay, halves.b));
    // The order of the two drives does not matter: 2000 is twice 1000 whichever is passed first.
    EXPECT_TRUE(IsSplitMirrorPartner(halves.b, nWay, halves.a));
    EXPECT_FALSE(IsSplitMirrorPartner(halves.a, plain, halves.b));
    // RAID 10 counts as mirrored too, but 2002 is not exactly twice 1000.
    Pair wrongSize(ATTR_VALUE_RAID_10, "2002", ATTR_VALUE_RAID_0, "1000");
    EXPECT_FALSE(IsSplitMirrorPartner(wrongSize.a, nWay, wrongSize.b));
    // Equal sizes do not help when both drives are mirrored, even with n-way mirroring enabled.
    Pair bothMirrored(ATTR_VALUE_RAID_1, "1000", ATTR_VALUE_RAID_1, "1000");
    EXPECT_FALSE(IsSplitMirrorPartner(bothMirrored.a, nWay, bothMirrored.b));
    // Geometry carried by one only.
    Pair geometry(ATTR_VALUE_RAID_0, "1000", ATTR_VALUE_RAID_0, "1000");
    // A geometry attribute that is missing on one side counts as a difference, not as unknown.
    geometry.b.RemoveAttribute(ATTR_NAME_SECTORS);
    EXPECT_FALSE(IsSplitMirrorPartner(geometry.a, plain, geometry.b));

    // Encryption on the controller.
    shared_ptr<Device> encrypting(new Schema::ArrayController("node", 32, 128, "E"));
    encrypting->SetAttribute(Attribute(ATTR_NAME_ENCRYPTION_ENABLED, ATTR_VALUE_ENCRYPTION_ENABLED_TRUE));
    Pair missing(ATTR_VALUE_RAID_0, "1000", ATTR_VALUE_RAID_0, "1000");
    // Once the controller has encryption enabled, drives that lack the encryption attribute are
    // not accepted, though the same pair would match on the plain controller.
    EXPECT_FALSE(IsSplitMirrorPartner(missing.a, encrypting, missing.b));
    Pair off(ATTR_VALUE_RAID_0, "1000", ATTR_VALUE_RAID_0, "1000");
    for (Device* drive : {static_cast<Device*>(&off.a), static_cast<Device*>(&off.b)}) {
        drive->SetAttribute(Attribute(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION, "OFF"));
    }
    // With encryption off on both drives, the detailed encryption states are ignored, so a value
    // on one side does no harm.
    off.a.SetAttribute(Attribute(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT, "x")); // not compared
    EXPECT_TRUE(IsSplitMirrorPartner(off.a, encrypting, off.b));
    Pair on(ATTR_VALUE_RAID_0, "1000", ATTR_VALUE_RAID_0, "1000");
    for (Device* drive : {static_cast<Device*>(&on.a), static_cast<Device*>(&on.b)}) {
        drive->SetAttribute(Attribute(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION, ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON));
        // With encryption on, these states are compared as well and have to be equal, so both
        // drives start with the same value.
        for (const char* name : {ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT,
                                 ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT,
                                 ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING,
                                 ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING,
                                 ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING}) {
            drive->SetAttribute(Attribute(name, "0"));
        }
    }
    // The volatile keys attribute is absent on both drives here, which counts as equal.
    EXPECT_TRUE(IsSplitMirrorPartner(on.a, encrypting, on.b));
    on.a.SetAttribute(Attribute(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE, "1"));
    EXPECT_FALSE(IsSplitMirrorPartner(on.a, encrypting, on.b)); // carried by one only
    on.b.SetAttribute(Attribute(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE, "1"));
    EXPECT_TRUE(IsSplitMirrorPartner(on.a, encrypting, on.b));
    // Present on both drives but with different values, 0 on a and 1 on b, which is enough to end
    // the match.
    on.b.SetAttribute(Attribute(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING, "1"));
    EXPECT_FALSE(IsSplitMirrorPartner(on.a, encrypting, on.b));
}

} // namespace
