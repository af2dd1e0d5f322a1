// The flash targets of the default simulated machine, found by full
// re-enumerations through the registered operations with SEP, expander and
// phy discovery allowed: every SEP exactly, a second pass changing nothing,
// a downloaded revision showing, an unplugged enclosure going with its SEPs;
// and its arrays, logical drives and volumes.
#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/devices/device_association.h"
#include "core/devices/device_finder.h"
#include "core/devices/mod_root.h"
#include "core/operations/operation_registration.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "core/devices/visitor_debug_xml.h"
#include "foundation/output_stream.h"
#include "operations/registration/register_device_operations.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/firmware/firmware_image.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/logical/logical_devices.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/commands/firmware_downloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;

// Each test gets its own simulated machine and device tree. Reenumerate() fills or refreshes the
// tree, the lookup helpers index it by unique id, and Dump() turns it into text. Tests change the
// machine through parts, run another pass, and compare ids and node addresses with those from
// before.
class FlashTargets : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDeviceOperations();
        // Discovery is allowed per device type. The S:, E: and PY: keys that the tests expect
        // belong to the SEPs, expanders and phys found this way.
        for (const char* type : {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE}) {
            AllowOperation(type, OPERATION_DISCOVER_SEPS);
            AllowOperation(type, OPERATION_DISCOVER_EXPANDERS);
        }
        for (const char* type : {ATTR_VALUE_TYPE_EXPANDER, ATTR_VALUE_TYPE_SEP, ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
                                 ATTR_VALUE_TYPE_TAPE_DRIVE}) {
            AllowOperation(type, OPERATION_DISCOVER_PHYS);
        }
        parts = Platform::Sim::BuildDefaultMachine();
        Platform::Sim::InstallMachine(parts.machine);
        // The cache is reset once the new machine is installed, so nothing read from an earlier
        // test's machine can answer for this one.
        Interface::SysMod::CacheResetForTesting();
        root = (new Schema::ModRoot())->GetSharedThis();
        // One file per test process: ctest runs the tests side by side.
        dumpPath = ::testing::TempDir() + "vaskflash_flash_targets_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                   std::to_string(static_cast<long>(getpid())) + ".xml";
    }
    void TearDown() override {
        // The tree is released while the machine is still installed, the reverse of the order in
        // SetUp.
        root = shared_ptr<Device>();
        Platform::Sim::UninstallMachine();
        Interface::SysMod::CacheResetForTesting();
        // Tests that never call Dump() leave no file, so the result of the removal is ignored.
        std::remove(dumpPath.c_str());
    }

    void Reenumerate() {
        // Without the reset, a pass could be answered from the cache and miss a downloaded
        // revision or a fault put in since the last one.
        Interface::SysMod::CacheResetForTesting();
        Device::ReenumeratePredicate full;
        root->Reenumerate(full);
    }

    // Searches down from the root for devices of one type; a null type adds no condition and so
    // matches every device. The result holds shared pointers, which keep the devices alive as long
    // as the vector exists.
    std::vector<shared_ptr<Device>> All(const char* type) {
        Core::DeviceFinder finder(root);
        if (type != nullptr) {
            finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_TYPE, type));
        }
        Core::DeviceFinder::DeviceList found;
        finder.FindAll(found, Core::DeviceFinder::SEARCH_DOWN);
        return std::vector<shared_ptr<Device>>(found.begin(), found.end());
    }

    // Unique id -> SEP.
    std::map<std::string, shared_ptr<Device>> Seps() {
        std::map<std::string, shared_ptr<Device>> seps;
        for (const auto& sep : All(ATTR_VALUE_TYPE_SEP)) {
            // emplace() refuses a key that is already there, so a SEP found twice fails the test
            // while the map keeps the first.
            EXPECT_TRUE(seps.emplace(sep->GetAttributeText(ATTR_NAME_UNIQUE_ID), sep).second)
                << "twice: " << sep->GetAttributeText(ATTR_NAME_UNIQUE_ID);
        }
        return seps;
    }

    // Unique id -> object of every device of the type; a duplicate id fails.
    std::map<std::string, Device*> Of(const char* type) {
        std::map<std::string, Device*> devices;
        for (const auto& device : All(type)) {
            EXPECT_TRUE(devices.emplace(device->GetAttributeText(ATTR_NAME_UNIQUE_ID), device.get()).second)
                << "twice: " << device->GetAttributeText(ATTR_NAME_UNIQUE_ID);
        }
        return devices;
    }

    // Unique id -> object, for every device of the tree.
    std::map<std::string, Device*> Objects() {
        std::map<std::string, Device*> objects;
        for (const auto& device : All(nullptr)) {
            // Assignment lets a later device replace an earlier one with the same id without a
            // failure, unlike Seps() and Of(). The addresses serve to tell whether a node survived
            // a pass; after a pass that removes devices, older entries must not be dereferenced.
            objects[device->GetAttributeText(ATTR_NAME_UNIQUE_ID)] = device.get();
        }
        return objects;
    }

    // The inner block destroys the visitor and its output stream before the file is opened for
    // reading, so the text is complete. Each call overwrites the file, so two dumps can be
    // compared only through the returned strings.
    std::string Dump() {
        {
            const bool append = false;
            VisitorDebugXML visitor(shared_ptr<Common::OutputStreamToFile>(
                new Common::OutputStreamToFile(dumpPath.c_str(), append)));
            EXPECT_TRUE(visitor.visit(*root).IsSuccess());
        }
        std::ifstream in(dumpPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Gives the tests handles on the simulated SEPs, boxes and records behind the machine, which
    // they use to flash a SEP or inject a fault.
    Platform::Sim::DefaultMachine parts;
    shared_ptr<Device> root;
    std::string dumpPath;
};

// Every SEP of the default machine, by unique id: what the flash reads.
TEST_F(FlashTargets, EachSepExactlyAndASecondPassChangesNothing) {
    Reenumerate();
    auto controllers = All(ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    auto adapters = All(ATTR_VALUE_TYPE_HBA);
    ASSERT_EQ(1u, controllers.size());
    ASSERT_EQ(1u, adapters.size());
    const std::string ac = controllers[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    const std::string hba = adapters[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID);

    // unique id, product, revision, WWID, port, box, device number, active
    // path port and box, marketing name ("-" = absent), parent's unique id.
    struct Expected {
        std::string id, product, revision, wwid, port, box, number, pathPort, pathBox, name, parent;
    };
    const Expected expected[] = {
        {ac + ",S:16", "SEP-PRODUCT-02  ", "1.50", "5001438000001010", "1E", "1", "16", "1E", "1", "SEP",
         ac + ",SE:VKSHELF0100"},
        {ac + ",S:17", "SEP-PRODUCT-02  ", "1.50", "5001438000001011", "2E", "1", "17", "2E", "1", "SEP",
         ac + ",SE:VKSHELF0100"},
        {ac + ",S:18", "SEP-PRODUCT-01  ", "1.40", "5001438000001012", "1E", "2", "18", "1E", "2", "SEP",
         ac + ",SE:VKSHELF0110"},
        {ac + ",S:19", "SEP-PRODUCT-01  ", "1.40", "5001438000001013", "1I", "3", "19", "1I", "3", "SEP", ac},
        {hba + ",S:500A0B5E00000001", "SEP-PRODUCT-02  ", "1.50", "500A0B5E00000001", "0", "1", "0", "-", "-",
         "-", hba + ",SE:500A0B5E00000001"},
        {hba + ",S:500A0B5E00000002", "SEP-PRODUCT-01  ", "1.40", "500A0B5E00000002", "0", "2", "0", "-", "-",
         "-", hba + ",SE:500A0B5E00000002"},
        {hba + ",S:500A0B5E00000003", "SEP-PRODUCT-20  ", "1.30", "500A0B5E00000003", "0", "3", "0", "-", "-",
         "-", hba + ",SE:500A0B5E00000003"},
    };
    // SEPs behind the controller are keyed by device number, and their WWIDs end in that number in
    // hexadecimal: S:16 ends in 10 and S:19 in 13. SEPs behind the adapter are keyed by the WWID
    // itself and all report device number 0.
    auto seps = Seps();
    // Four controller SEPs and three adapter SEPs make seven. The loop below looks up expected ids
    // only, so this count is what catches an extra SEP.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), seps.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id);
        auto found = seps.find(e.id);
        // Stops the test before a missing entry is dereferenced just below.
        ASSERT_TRUE(found != seps.end());
        const shared_ptr<Device>& sep = found->second;
        const std::pair<const char*, std::string> attributes[] = {
            {ATTR_NAME_PRODUCT_ID, e.product},        {ATTR_NAME_FIRMWARE_REVISION, e.revision},
            {ATTR_NAME_WWID, e.wwid},                 {ATTR_NAME_PORT, e.port},
            {ATTR_NAME_BOX, e.box},                   {ATTR_NAME_DEVICE_NUMBER, e.number},
            {ATTR_NAME_ACTIVE_PATH_PORT, e.pathPort}, {ATTR_NAME_ACTIVE_PATH_BOX, e.pathBox},
            {ATTR_NAME_MARKETING_NAME, e.name},
        };
        for (const auto& attribute : attributes) {
            // A dash demands that the attribute be absent, which is stricter than reading as empty
            // text. Adapter SEPs have no active path or marketing name.
            if (attribute.second == "-") {
                EXPECT_FALSE(sep->HasAttribute(attribute.first)) << attribute.first;
            } else {
                EXPECT_EQ(attribute.second, sep->GetAttributeText(attribute.first)) << attribute.first;
            }
        }
        ASSERT_TRUE(sep->GetParent());
        EXPECT_EQ(e.parent, sep->GetParent()->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    }

    // A second pass: the same objects under the same ids, the same dump.
    std::map<std::string, Device*> before = Objects();
    const std::string firstDump = Dump();
    Reenumerate();
    std::map<std::string, Device*> after = Objects();
    // Equal maps mean equal ids and equal addresses, so a node that was deleted and rebuilt under
    // its old id would normally fail here, even with identical attributes.
    EXPECT_EQ(before, after);
    EXPECT_EQ(firstDump, Dump());
}

TEST_F(FlashTargets, ADownloadedRevisionShowsOnTheSameSep) {
    Reenumerate();
    auto controllers = All(ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    auto adapters = All(ATTR_VALUE_TYPE_HBA);
    ASSERT_EQ(1u, controllers.size());
    ASSERT_EQ(1u, adapters.size());
    // One SEP on each kind of host is flashed: number 18 behind the controller, and entry 2 of the
    // adapter's SEPs, whose WWID ends in 2. at() throws if the machine lacks either.
    const std::pair<std::string, std::shared_ptr<Platform::Sim::Sep>> targets[] = {
        {controllers[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID) + ",S:18", parts.controllerSeps.at(18)},
        {adapters[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID) + ",S:500A0B5E00000002", parts.adapterSeps.at(2)},
    };
    std::map<std::string, Device*> objects;
    for (const auto& target : targets) {
        SCOPED_TRACE(target.first);
        auto seps = Seps();
        ASSERT_TRUE(seps.count(target.first));
        shared_ptr<Device> sep = seps[target.first];
        // The address is remembered so that the check after the next pass can tell an updated node
        // from a replacement.
        objects[target.first] = sep.get();
        Platform::Sim::Bytes image = Platform::Sim::BuildFirmwareImage("0.95", Platform::Sim::Bytes(600, 0x5A));
        Interface::SysMod::FlashSESFirmware download(5, image.data(), static_cast<Platform::DWORD>(image.size()),
                                                     0, 0);
        // The node is held as a Device, while Send() needs the SCSIDevice side of the same object;
        // the cast gives null if the node has none.
        auto* device = dynamic_cast<Interface::SysMod::SCSIDevice*>(sep.get());
        ASSERT_NE(nullptr, device);
        ASSERT_TRUE(Interface::SysMod::ScsiCommand::Send(download, *device));
        // The simulated SEP reports the new revision as soon as the download returns, with no
        // separate reset sent.
        EXPECT_EQ("0.95", target.second->Firmware().Revision());
    }
    // The download is addressed to the simulated SEPs; this pass is what has to bring the new
    // revision into the tree's attributes.
    Reenumerate();
    auto seps = Seps();
    for (const auto& target : targets) {
        SCOPED_TRACE(target.first);
        ASSERT_TRUE(seps.count(target.first));
        // The revision must change on the node that was there before the download, not on a new
        // one under the same id.
        EXPECT_EQ(objects[target.first], seps[target.first].get());
        EXPECT_EQ("0.95", seps[target.first]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    }
    // The others keep theirs.
    EXPECT_EQ("1.50", seps[controllers[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID) + ",S:16"]->GetAttributeText(
                          ATTR_NAME_FIRMWARE_REVISION));
}

// The machine alone (as a host keeps it) still answers for every SEP.
TEST_F(FlashTargets, TheMachineAloneKeepsItsSeps) {
    std::shared_ptr<Platform::Sim::Machine> machine = parts.machine;
    // Replacing parts drops the test's own references to the SEPs, boxes and records. The machine
    // pointer is saved first and put back, so whatever the pass finds must be kept alive without
    // those handles.
    parts = Platform::Sim::DefaultMachine();
    parts.machine = machine;
    Reenumerate();
    EXPECT_EQ(7u, Seps().size());
}

// What a fault hides goes with its sub-tree; the rest keeps its objects.
TEST_F(FlashTargets, AnUnpluggedEnclosureGoesWithItsSeps) {
    // A row names its fault, the keys that must vanish in the next pass, whether they return in
    // the pass after that, and the keys that stay but may get a new node.
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; the
        // fault reaches the machine through its parameter.
        void (*fault)(Platform::Sim::DefaultMachine&);
        std::vector<std::string> gone;  // after the controller's unique id
        bool back;                      // found again by the pass after
        // Drives of a cage that went: the same keys below the controller,
        // new nodes.
        std::vector<std::string> moved;
    };
    // Eight keys go with the box: the enclosure, two SEPs, one expander with three phys, and the
    // drive cage.
    const std::vector<std::string> shelf = {
        ",SE:VKSHELF0100", ",S:16", ",S:17", ",E:32", ",E:32,PY:0", ",E:32,PY:1", ",E:32,PY:2",
        ",DC:001E",
    };
    // These six drives sit in the shelf's cage. PD:5 to PD:7 hang directly from the controller and
    // are not touched by the box faults.
    const std::vector<std::string> shelfDrives = {",PD:0", ",PD:1", ",PD:2", ",PD:3", ",PD:4", ",PD:8"};
    // With the drives added, 14 keys are expected to disappear.
    std::vector<std::string> shelfWithDrives = shelf;
    shelfWithDrives.insert(shelfWithDrives.end(), shelfDrives.begin(), shelfDrives.end());
    const Case cases[] = {
        {"box 0 unplugged", [](Platform::Sim::DefaultMachine& m) { m.boxes->Remove(0); }, shelf, false,
         shelfDrives},
        // Only enclosure discovery meets the failure: drive discovery finds
        // the box, so its drives wait for their cage's return.
        {"box 0 fails one sense", [](Platform::Sim::DefaultMachine& m) { m.boxes->Fail(0, 1); },
         shelfWithDrives, true, {}},
        // In box mode a failed identify ends the walk: SEP 19, after 18 in
        // the controller's map, is not reached under the controller either.
        {"SEP 18's identify refused",
         [](Platform::Sim::DefaultMachine& m) {
             // The source for record 18 now returns no bytes, which makes the identify of SEP 18
             // fail.
             m.records->SetSource(18, [] { return Platform::Sim::Bytes(); });
         },
         {",S:18", ",S:19"}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a healthy machine, so the fixture is torn down and set up by hand. The
        // framework has already run SetUp() before the first case, and its own TearDown() cleans
        // up after the last.
        TearDown();
        SetUp();
        Reenumerate();
        auto controllers = All(ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        ASSERT_EQ(1u, controllers.size());
        const std::string ac = controllers[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID);
        std::map<std::string, Device*> before = Objects();
        std::set<std::string> expected;
        for (const std::string& id : c.gone) {
            expected.insert(ac + id);
            // Confirms that a key was there before the fault, which points straight at a wrong
            // entry in the table.
            EXPECT_TRUE(before.count(ac + id)) << id;
        }

        c.fault(parts);
        Reenumerate();
        std::map<std::string, Device*> after = Objects();
        std::set<std::string> gone;
        for (const auto& device : before) {
            auto found = after.find(device.first);
            // A key counts as moved if it starts with the controller's id and the rest is listed,
            // as ",PD:0" is for the unplugged box. The prefix test comes first, because substr()
            // throws when a key is shorter than the controller's id.
            const bool moved =
                device.first.compare(0, ac.size(), ac) == 0 &&
                std::find(c.moved.begin(), c.moved.end(), device.first.substr(ac.size())) != c.moved.end();
            if (found == after.end()) {
                // A moved drive that is missing still lands in gone and fails the comparison
                // below; being listed as moved excuses its new address and nothing else.
                gone.insert(device.first);
            } else if (!moved) {
                EXPECT_EQ(device.second, found->second) << device.first;
            }
        }
        EXPECT_EQ(expected, gone);
        // With the vanished keys already matched exactly, this count shows that no new key
        // appeared: for the failed sense, the tree must shrink by exactly 14.
        EXPECT_EQ(before.size() - expected.size(), after.size());

        // Nothing is repaired before this pass. The single failed sense has been used up, so the
        // tree returns to its first size; the unplugged box and the refused identify still hold,
        // so the size stays as it was after the fault.
        Reenumerate();
        EXPECT_EQ(c.back ? before.size() : after.size(), Objects().size());
    }
}

// The default machine's arrays, logical drives and volumes: found once each,
// under the same keys and objects in a second pass.
TEST_F(FlashTargets, TwoArraysWithTheirLogicalDrivesAndVolumes) {
    Reenumerate();
    std::map<std::string, Device*> controllers = Of(ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    ASSERT_EQ(1u, controllers.size());
    const std::string ac = controllers.begin()->first;

    std::map<std::string, Device*> arrays = Of(ATTR_VALUE_TYPE_ARRAY);
    ASSERT_EQ(2u, arrays.size());
    ASSERT_EQ(1u, arrays.count(ac + ",A:0"));
    ASSERT_EQ(1u, arrays.count(ac + ",A:1"));
    Schema::Array* a = dynamic_cast<Schema::Array*>(arrays[ac + ",A:0"]);
    Schema::Array* b = dynamic_cast<Schema::Array*>(arrays[ac + ",A:1"]);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // The map is 32 bytes long, or 256 bits, and a drive's number is its bit index: bit 4 stands
    // for PD:4, the spare.
    EXPECT_EQ(32u, a->GetDataDriveMap().GetByteLength());
    EXPECT_EQ(4u, a->GetDataDriveMap().CountSetBits());
    EXPECT_TRUE(a->GetSpareDriveMap().IsBitSet(4));
    EXPECT_TRUE(b->GetDataDriveMap().IsBitSet(5));
    EXPECT_TRUE(b->GetDataDriveMap().IsBitSet(6));
    // Their information read: both OK, labelled A and B, with their layout
    // (4 and 2 drives of 1,999,000 usable blocks, 1,000,000 used) and type.
    const std::pair<Schema::Array*, std::vector<std::string>> read[] = {
        {a, {"A", "3996000", "1000000"}}, {b, {"B", "1998000", "1000000"}}};
    for (const auto& entry : read) {
        EXPECT_EQ(ATTR_VALUE_STATUS_OK, entry.first->GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(entry.second[0], entry.first->GetAttributeText(ATTR_NAME_ARRAY_LABEL));
        // Free blocks are summed over the data drives: 4 x (1,999,000 - 1,000,000) = 3,996,000 for
        // A, and 2 x 999,000 = 1,998,000 for B. The next data offset is counted per drive, so it
        // is 1,000,000 for both.
        EXPECT_EQ(entry.second[1], entry.first->GetAttributeText(ATTR_NAME_FREE_BLOCKS));
        EXPECT_EQ(entry.second[2], entry.first->GetAttributeText(ATTR_NAME_NEXT_DATA_OFFSET));
        EXPECT_EQ("4096", entry.first->GetAttributeText(ATTR_NAME_ALIGNMENT_SIZE));
        EXPECT_EQ(ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE,
                  entry.first->GetAttributeText(ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE));
        EXPECT_EQ(ATTR_VALUE_ARRAY_TYPE_DATA, entry.first->GetAttributeText(ATTR_NAME_ARRAY_TYPE));
    }

    std::map<std::string, Device*> logical = Of(ATTR_VALUE_TYPE_LOGICAL_DRIVE);
    ASSERT_EQ(2u, logical.size());
    // Each logical drive must hang from the very array node found above, not merely from one with
    // the same id.
    EXPECT_EQ(a, logical[ac + ",LD:0"]->GetParent().get());
    EXPECT_EQ(b, logical[ac + ",LD:1"]->GetParent().get());
    // The logical-drive read gives their levels, names and identifiers, and
    // the RAID 1 drive its two mirror groups.
    EXPECT_EQ(ATTR_VALUE_RAID_5, logical[ac + ",LD:0"]->GetAttributeText(ATTR_NAME_RAID));
    EXPECT_EQ(ATTR_VALUE_RAID_1, logical[ac + ",LD:1"]->GetAttributeText(ATTR_NAME_RAID));
    EXPECT_EQ("Logical Drive 2", logical[ac + ",LD:1"]->GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_NAME));
    EXPECT_EQ("600E7A00564B4C440000000000000001",
              logical[ac + ",LD:1"]->GetAttributeText(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER));
    EXPECT_EQ(ATTR_VALUE_STATUS_OK, logical[ac + ",LD:0"]->GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA,
              logical[ac + ",LD:0"]->GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE));
    std::map<std::string, Device*> mirrors = Of(ATTR_VALUE_TYPE_MIRROR_GROUP);
    EXPECT_EQ(2u, mirrors.size());
    for (const auto& group : mirrors) {
        EXPECT_EQ(logical[ac + ",LD:1"], group.second->GetParent().get());
    }

    std::map<std::string, Device*> volumes = Of(ATTR_VALUE_TYPE_STORAGE_VOLUME);
    ASSERT_EQ(2u, volumes.size());
    for (const auto& volume : volumes) {
        // Volumes are children of the controller; their tie to a logical drive is an association
        // and does not show in the parent.
        EXPECT_EQ(ac, volume.second->GetParent()->GetAttributeText(ATTR_NAME_UNIQUE_ID));
        EXPECT_EQ(ATTR_VALUE_VOLUME_BUS_TYPE_RAID,
                  volume.second->GetAttributeText(ATTR_NAME_VOLUME_BUS_TYPE));
    }
    std::map<std::string, Device*> extents = Of(ATTR_VALUE_TYPE_DISK_EXTENT);
    ASSERT_EQ(2u, extents.size());
    std::vector<std::string> mounts;
    for (const auto& extent : extents) {
        mounts.push_back(extent.second->GetAttributeText(ATTR_NAME_DISK_EXTENT_MOUNT_POINT));
    }
    // The map is ordered by unique id, so the mount points are sorted to make the comparison
    // independent of how the extents are keyed.
    std::sort(mounts.begin(), mounts.end());
    EXPECT_EQ((std::vector<std::string>{"C:\\", "Offline"}), mounts);
    EXPECT_TRUE(Of(ATTR_VALUE_TYPE_REMOTE_VOLUME).empty());

    // A second pass: the same objects under the same keys, nothing twice.
    Reenumerate();
    for (const char* type : {ATTR_VALUE_TYPE_ARRAY, ATTR_VALUE_TYPE_LOGICAL_DRIVE,
                             ATTR_VALUE_TYPE_STORAGE_VOLUME, ATTR_VALUE_TYPE_DISK_EXTENT}) {
        SCOPED_TRACE(type);
        // Picks the map from the first pass that belongs to the type. Comparing through
        // std::string compares the text and not the pointers. Disk extents take the final branch,
        // so a type added to the loop needs a branch of its own.
        std::map<std::string, Device*> before = type == std::string(ATTR_VALUE_TYPE_ARRAY) ? arrays
                                               : type == std::string(ATTR_VALUE_TYPE_LOGICAL_DRIVE)
                                                   ? logical
                                               : type == std::string(ATTR_VALUE_TYPE_STORAGE_VOLUME)
                                                   ? volumes
                                                   : extents;
        EXPECT_EQ(before, Of(type));
    }
}

} // namespace

namespace {

// The default machine's drives: where they hang, what they are, and that a
// second pass keeps every node.
TEST_F(FlashTargets, TheDefaultMachinesDrivesStayPut) {
    Reenumerate();
    auto controllers = All(ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    ASSERT_EQ(1u, controllers.size());
    const std::string ac = controllers[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    std::map<std::string, std::string> found;  // key -> parent type | drive type | model
    for (const char* type : {ATTR_VALUE_TYPE_DRIVE_CAGE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
                             ATTR_VALUE_TYPE_TAPE_DRIVE}) {
        for (const auto& device : All(type)) {
            // Joins three facts into one string per device, so a single map comparison covers all
            // of them. Cages and the tape drive have no drive type or model here, which leaves
            // their last two fields empty, as in "||".
            found[device->GetAttributeText(ATTR_NAME_UNIQUE_ID)] =
                device->GetParent()->GetAttributeText(ATTR_NAME_TYPE) + "|" +
                device->GetAttributeText(ATTR_NAME_DRIVE_TYPE) + "|" +
                device->GetAttributeText(ATTR_NAME_DRIVE_MODEL);
        }
    }
    const std::string cage = ATTR_VALUE_TYPE_DRIVE_CAGE, controller = ATTR_VALUE_TYPE_ARRAY_CONTROLLER;
    const std::string data = ATTR_VALUE_DRIVE_TYPE_DATA, spare = ATTR_VALUE_DRIVE_TYPE_SPARE,
                      unassigned = ATTR_VALUE_DRIVE_TYPE_UNASSIGNED;
    const std::map<std::string, std::string> expected = {
        {ac + ",DC:001E", std::string(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE) + "||"},
        {ac + ",DC:101E", std::string(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE) + "||"},
        {ac + ",DC:201I", std::string(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE) + "||"},
        {ac + ",PD:0", cage + "|" + data + "|VASKSIM SAS 1200G"},
        {ac + ",PD:1", cage + "|" + data + "|VASKSIM SAS 1200G"},
        {ac + ",PD:2", cage + "|" + data + "|VASKSIM SAS 1200G"},
        {ac + ",PD:3", cage + "|" + data + "|VASKSIM SAS 1200G"},
        {ac + ",PD:4", cage + "|" + spare + "|VASKSIM SAS 1200G"},
        {ac + ",PD:5", controller + "|" + data + "|VASKSIM SAS 1200G"},
        {ac + ",PD:6", controller + "|" + data + "|VASKSIM SAS 1200G"},
        {ac + ",PD:7", controller + "|" + unassigned + "|VASKSIM SATA 2000G"},
        {ac + ",PD:8", cage + "|" + unassigned + "|VASKSIM SAS SSD 800G"},
        {ac + ",TD:40", controller + "||"},
    };
    // Comparing whole maps also catches an unexpected device: three cages, nine drives and one
    // tape drive must be all there is. PD:8 sits in the cage although it is unassigned, so place
    // and use are independent.
    EXPECT_EQ(expected, found);
    // The CSMI adapter's eight disks, each by its own NAA, below their
    // enclosures.
    std::set<std::string> disks;
    for (const auto& disk : All(ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE)) {
        disks.insert(disk->GetAttributeText(ATTR_NAME_UNIQUE_ID));
        EXPECT_EQ(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, disk->GetParent()->GetAttributeText(ATTR_NAME_TYPE));
        EXPECT_EQ("VKCD", disk->GetAttributeText(ATTR_NAME_SERIAL_NUMBER).substr(0, 4));
    }
    // The ids are gathered in a set, so eight entries mean eight different ids; two disks sharing
    // one would lower the count.
    EXPECT_EQ(8u, disks.size());
    EXPECT_EQ(1u, disks.count("NONTAPD:500A0BD000000100"));

    std::map<std::string, Device*> before = Objects();
    Reenumerate();
    EXPECT_EQ(before, Objects());
}

// The default machine's associations, made by the same passes: each array
// holds its data drives and spare and each drive its array back; the
// unassigned drives hang from the controller; each storage volume names the
// logical drive behind it.
TEST_F(FlashTargets, TheDefaultMachinesDrivesAndVolumesAreLinked) {
    Reenumerate();
    auto controllers = All(ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    ASSERT_EQ(1u, controllers.size());
    const std::string ac = controllers[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    // Collects the unique ids behind one association. A device without the association gives an
    // empty set, so the callers cannot tell a missing association from an empty one.
    auto linked = [](Device& device, const char* name) {
        std::set<std::string> keys;
        if (device.HasAssociation(name)) {
            auto association = device.GetAssociation(name);
            for (auto it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
                keys.insert((*it)->GetAttributeText(ATTR_NAME_UNIQUE_ID));
            }
        }
        return keys;
    };
    // Puts the controller's id before each suffix, turning ",PD:4" into the full key. Both helpers
    // return sets, so the order in which devices were linked plays no part.
    auto keys = [&ac](std::initializer_list<const char*> suffixes) {
        std::set<std::string> out;
        for (const char* suffix : suffixes) {
            out.insert(ac + suffix);
        }
        return out;
    };
    std::map<std::string, Device*> arrays = Of(ATTR_VALUE_TYPE_ARRAY);
    std::map<std::string, Device*> drives = Of(ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    ASSERT_EQ(2u, arrays.size());
    ASSERT_EQ(9u, drives.size());
    Device* a = arrays[ac + ",A:0"];
    Device* b = arrays[ac + ",A:1"];
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    const std::string aKey = a->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    const std::string bKey = b->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    EXPECT_EQ(keys({",PD:0", ",PD:1", ",PD:2", ",PD:3"}), linked(*a, ASSOCIATION_DATA_DRIVE));
    EXPECT_EQ(keys({",PD:4"}), linked(*a, ASSOCIATION_SPARE_DRIVE));
    EXPECT_EQ(keys({",PD:5", ",PD:6"}), linked(*b, ASSOCIATION_DATA_DRIVE));
    EXPECT_TRUE(linked(*b, ASSOCIATION_SPARE_DRIVE).empty());
    for (const char* drive : {",PD:0", ",PD:1", ",PD:2", ",PD:3"}) {
        // The same association name is used in both directions: on an array it leads to the
        // drives, on a drive to the array. The set must hold that one array and nothing else.
        EXPECT_EQ(std::set<std::string>{aKey}, linked(*drives[ac + drive], ASSOCIATION_DATA_DRIVE))
            << drive;
    }
    EXPECT_EQ(std::set<std::string>{aKey}, linked(*drives[ac + ",PD:4"], ASSOCIATION_SPARE_DRIVE));
    for (const char* drive : {",PD:5", ",PD:6"}) {
        EXPECT_EQ(std::set<std::string>{bKey}, linked(*drives[ac + drive], ASSOCIATION_DATA_DRIVE))
            << drive;
    }
    // PD:7 hangs from the controller and PD:8 from a cage, yet both are linked here, because this
    // association follows use and not the parent.
    EXPECT_EQ(keys({",PD:7", ",PD:8"}),
              linked(*controllers[0], ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE));

    std::set<std::string> backing;
    for (const auto& volume : Of(ATTR_VALUE_TYPE_STORAGE_VOLUME)) {
        std::set<std::string> behind = linked(*volume.second, ASSOCIATION_STORAGE_VOLUME_DEVICE);
        // Each volume must name exactly one device. Together with the union checked below, this
        // rules out two volumes naming the same logical drive while the other is left out.
        EXPECT_EQ(1u, behind.size()) << volume.first;
        backing.insert(behind.begin(), behind.end());
    }
    EXPECT_EQ(keys({",LD:0", ",LD:1"}), backing);
}

} // namespace
