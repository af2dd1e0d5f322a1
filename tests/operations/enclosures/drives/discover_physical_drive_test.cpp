// Physical drives behind a simulated array controller: roles from the drive
// maps, placement between controller and cages, the logical-drive walk, the
// second pass over non-disk devices and re-discovery.
#include "operations/enclosures/discover_physical_drive.h"

#include "schema/drives/drive_devices.h"
#include "schema/enclosure/enclosure_devices.h"
#include "tests/operations/enclosures/drives/drives_fixture.h"

namespace {

using namespace DriveTests;
using Operations::DiscoverPhysicalDrive;

// The first matching rule decides the number: array data 5, then logical or transient data 0,
// array spare 6, logical spare 1. An unassigned drive comes last and is the one split by mode, HBA
// 3 before pending 4, with 2 when neither flag is set.
TEST(DriveRoleTest, MapsAndModesChooseTheRole) {
    struct Case {
        const char* name;
        DiscoverPhysicalDrive::DriveMaps maps;
        bool hba, pending;
        int role;
    };
    // The argument order is logical data, array data, transient, logical spare, array spare,
    // unassigned, so maps(true, true, ...) sets both data maps and must give 5. A new map needs
    // its argument added in every row below.
    auto maps = [](bool ld, bool ad, bool tr, bool ls, bool as, bool un) {
        DiscoverPhysicalDrive::DriveMaps m;
        m.logicalData = ld;
        m.arrayData = ad;
        m.transient = tr;
        m.logicalSpare = ls;
        m.arraySpare = as;
        m.unassigned = un;
        return m;
    };
    // The last row sets both mode flags with no map bit and still expects -1, so a mode alone
    // never gives a drive a role.
    const Case cases[] = {
        {"logical data", maps(true, false, false, false, false, false), false, false, 0},
        {"transient only", maps(false, false, true, false, false, false), false, false, 0},
        {"array data wins over logical data", maps(true, true, false, false, false, false), false, false, 5},
        {"data wins over spare", maps(true, false, false, true, false, false), false, false, 0},
        {"logical spare", maps(false, false, false, true, false, false), false, false, 1},
        {"array spare wins over logical spare", maps(false, false, false, true, true, false), false, false, 6},
        {"unassigned", maps(false, false, false, false, false, true), false, false, 2},
        {"HBA mode", maps(false, false, false, false, false, true), true, false, 3},
        {"HBA mode before pending", maps(false, false, false, false, false, true), true, true, 3},
        {"pending", maps(false, false, false, false, false, true), false, true, 4},
        {"in no map", maps(false, false, false, false, false, false), true, true, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.role, DiscoverPhysicalDrive::DriveRole(c.maps, c.hba, c.pending)) << c.name;
    }
}

class PhysicalDriveDiscovery : public DriveFixture {
public:
    // Logical drive `ld`: data and spare drives, active spares, flags, and
    // for a prior configuration its drives (opcode 0x55).
    void LogicalDrive(int ld, const std::vector<unsigned>& data, const std::vector<unsigned>& spares,
                      const std::vector<unsigned>& active = {}, uint8_t flags = 0,
                      const std::vector<unsigned>& original = {}) {
        // The replies are keyed by the logical drive number, and a second call for the same number
        // replaces the first, which the re-discovery test relies on. The assigned field is
        // data.size() + 1, so it stays non-zero even when the data list is empty.
        Bytes config(1024, 0);
        Platform::Sim::PutReply16(config, LD_ASSIGNED, static_cast<uint16_t>(data.size() + 1));
        config[LD_FLAGS] = flags;
        SetDrives(config, LD_DATA, data);
        SetDrives(config, LD_SPARE, spares);
        Reply(0x50, config, ld);
        Bytes status(1536, 0);
        SetDrives(status, LS_ACTIVE_SPARE, active);
        Reply(0x12, status, ld);
        // The prior configuration is written only for a non-empty list. The tests that pass one
        // also pass flags 0x02, so the flag and the 0x55 reply go together.
        if (!original.empty()) {
            Bytes prior(1024, 0);
            Platform::Sim::PutReply16(prior, LD_ASSIGNED, 1);
            SetDrives(prior, LD_DATA, original);
            Reply(0x55, prior, ld);
        }
    }

    Bytes IdentifyWith(const std::vector<unsigned>& present, uint8_t logicalDrives = 0,
                       uint8_t enclosures = 0, const std::vector<unsigned>& nonDisk = {}) {
        // Both maps use the 16-byte layout, so drive numbers here must stay below 128. Listing a
        // drive as non-disk does not take it out of the present map; a test may set both bits.
        Bytes identify(1024, 0);
        identify[ID_CONFIGURED] = logicalDrives;
        identify[ID_ENCLOSURES] = enclosures;
        SetDrives(identify, ID_PRESENT, present);
        SetDrives(identify, ID_NON_DISK, nonDisk);
        return identify;
    }

    Bytes Box(const std::vector<unsigned>& drives, uint8_t bays = 8) {
        // The drive map is what ties drives to this box. A reply left all zero, as the box-count
        // test uses, stands for an empty box instead.
        Bytes bus(1536, 0);
        bus[BUS_INQUIRY_VALID] = 1;
        bus[BUS_BAYS] = bays;
        PutText(bus, BUS_PORT, "1I");
        SetDrives(bus, BUS_MAP, drives);
        return bus;
    }

    // Joins type, transient mark and active-spare mark with bars. An attribute the drive lacks
    // reads as empty text, so a plain data drive ends in "||", while "absent" means the controller
    // has no child with that number.
    std::string TypeOf(uint16_t number) {
        for (const auto& drive : Children(*controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
            if (drive->GetAttributeText(ATTR_NAME_DEVICE_NUMBER) == std::to_string(number)) {
                return drive->GetAttributeText(ATTR_NAME_DRIVE_TYPE) + "|" +
                       drive->GetAttributeText(ATTR_NAME_TRANSIENT_DATA_DRIVE) + "|" +
                       drive->GetAttributeText(ATTR_NAME_IS_ACTIVE_SPARE);
            }
        }
        return "absent";
    }

    DiscoverPhysicalDrive operation;
};

TEST_F(PhysicalDriveDiscovery, RolesFromTheLogicalDrivesAndThePresentMap) {
    for (uint16_t n = 0; n < 7; ++n) {
        AddDisk(n);
    }
    // Seven drives are present and two logical drives are configured. Drive 4 is in neither
    // logical drive, which leaves it unassigned, and drive 6 is marked both present and non-disk.
    Identify(IdentifyWith({0, 1, 2, 3, 4, 5, 6}, 2, 0, {6}));
    // Drives 2 and 5 are both spares but only 2 is in the active map, so 2 must read TRUE and 5
    // must read FALSE rather than lack the attribute.
    LogicalDrive(0, {0, 1}, {2, 5}, {2});
    // Drive 3 appears only in the prior configuration and becomes a transient data drive. Drive 1
    // is in both the prior and the current one, so it stays plain data without the transient mark.
    LogicalDrive(1, {1}, {}, {}, 0x02, {3, 1});
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    EXPECT_EQ(std::string(ATTR_VALUE_DRIVE_TYPE_DATA) + "||", TypeOf(0));
    EXPECT_EQ(std::string(ATTR_VALUE_DRIVE_TYPE_DATA) + "||", TypeOf(1));
    EXPECT_EQ(std::string(ATTR_VALUE_DRIVE_TYPE_SPARE) + "||" + ATTR_VALUE_IS_ACTIVE_SPARE_TRUE, TypeOf(2));
    EXPECT_EQ(std::string(ATTR_VALUE_DRIVE_TYPE_DATA) + "|" + ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE + "|",
              TypeOf(3));
    EXPECT_EQ(std::string(ATTR_VALUE_DRIVE_TYPE_UNASSIGNED) + "||", TypeOf(4));
    EXPECT_EQ(std::string(ATTR_VALUE_DRIVE_TYPE_SPARE) + "||" + ATTR_VALUE_IS_ACTIVE_SPARE_FALSE, TypeOf(5));
    // Present but non-disk, and its inquiry says no disk: never unassigned.
    EXPECT_EQ("absent", TypeOf(6));
}

TEST_F(PhysicalDriveDiscovery, UnassignedDrivesFollowTheControllerModes) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* type;
    };
    // The third row has HBA both as current and as pending mode and expects the current one to
    // win. Pending shows only when the current mode is something else.
    const Case cases[] = {
        {"no mode", {}, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED},
        {"HBA enabled, no mode attributes", {{ATTR_NAME_HBA_MODE_ENABLED, ATTR_VALUE_HBA_MODE_ENABLED_TRUE}},
         ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
        {"HBA mode with HBA pending",
         {{ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA},
          {ATTR_NAME_PENDING_CONTROLLER_MODE, ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA}},
         ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
        {"pending only",
         {{ATTR_NAME_CONTROLLER_MODE, "ATTR_VALUE_CONTROLLER_MODE_RAID"},
          {ATTR_NAME_PENDING_CONTROLLER_MODE, ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA}},
         ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING},
    };
    AddDisk(4);
    Identify(IdentifyWith({4}));
    for (const Case& c : cases) {
        // The controller is shared by all rows, so the mode attributes of the previous row must go
        // first. Otherwise the HBA flag of the second row would still be set when the pending-only
        // row runs.
        for (const char* name : {ATTR_NAME_HBA_MODE_ENABLED, ATTR_NAME_CONTROLLER_MODE,
                                 ATTR_NAME_PENDING_CONTROLLER_MODE}) {
            controller->RemoveAttribute(name);
        }
        for (const auto& attribute : c.attributes) {
            Set(attribute.first, attribute.second);
        }
        // Drive 4 is already published from the second row on, so these visits also check that a
        // changed mode reaches a drive found before.
        ASSERT_TRUE(operation.visit(*controller).IsSuccess()) << c.name;
        EXPECT_EQ(std::string(c.type) + "||", TypeOf(4)) << c.name;
    }
}

TEST_F(PhysicalDriveDiscovery, DrivesOfABoxBelongToItsCageOnly) {
    for (uint16_t n = 0; n < 10; ++n) {
        AddDisk(n);
    }
    // Ten drives are present and one enclosure is reported. The box claims 0 to 7, so the
    // controller's own visit may publish just 8 and 9.
    Identify(IdentifyWith({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 1));
    Bytes box = Box({0, 1, 2, 3, 4, 5, 6, 7});
    Reply(0x65, box, Platform::Sim::kAnyUnit, 0);
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    EXPECT_EQ("8,9", Numbers(Children(*controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)));

    PhysicalDriveMap map(16);
    for (unsigned n = 0; n < 8; ++n) {
        map.SetBit(n);
    }
    // The cage is built by hand with the same eight drives as the box reply. It is published below
    // the controller before its visit because the drive keys checked at the end start with the
    // controller's unique id.
    Common::shared_ptr<Core::Device> cage(new Schema::DriveCage(0, 0, "1I", map));
    Core::DevicePublisher::Publish(*controller, cage);
    ASSERT_TRUE(operation.visit(dynamic_cast<Schema::DriveCage&>(*cage)).IsSuccess());
    EXPECT_EQ("0,1,2,3,4,5,6,7", Numbers(Children(*cage, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)));
    // Each drive's key follows the controller's, wherever it hangs.
    EXPECT_EQ(controller->GetAttributeText(ATTR_NAME_UNIQUE_ID) + ",PD:0",
              Children(*cage, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
}

TEST_F(PhysicalDriveDiscovery, BoxesAreSensedUntilTheCountIsFoundAndAtMostSixteen) {
    struct Case {
        const char* name;
        uint8_t enclosures;
        std::vector<int> answering;  // box indexes with a non-empty reply
        int senses;
        const char* controllerDrives;
    };
    // Box 0 fails unless a row makes it answer, and box 1 is empty unless listed. With one
    // enclosure reported and box 2 answering, the walk senses 0 (failed), 1 (empty) and 2 (found),
    // hence 3 senses. With twenty reported and one found, the count is never reached and the walk
    // ends after 16.
    const Case cases[] = {
        {"no enclosure", 0, {0}, 0, "0,1,2"},
        {"failed first box is passed over", 1, {1}, 2, "0,2"},
        {"empty box is not counted", 1, {2}, 3, "0,1"},
        {"more than sixteen reported", 20, {0}, 16, "1,2"},
    };
    for (uint16_t n = 0; n < 3; ++n) {
        AddDisk(n);
    }
    for (const Case& c : cases) {
        // The simulator's command list grows over all rows, so each row counts 0x65 from its own
        // mark.
        const size_t since = Mark();
        tables.erase(0x65);
        Reply(0x65, Bytes(1536, 0), Platform::Sim::kAnyUnit, 0);
        Reply(0x65, Bytes(1536, 0), Platform::Sim::kAnyUnit, 1);
        // Taking the reply away makes the sense of box 0 fail, which is different from the
        // all-zero reply that box 1 gives.
        tables[0x65]->Remove(Platform::Sim::kAnyUnit, 0);
        for (int box : c.answering) {
            // Box n holds drive n alone, so the number missing from the controller's list tells
            // which box was found.
            Reply(0x65, Box({static_cast<unsigned>(box)}), Platform::Sim::kAnyUnit, box);
        }
        Reply(0x65, Bytes(1536, 0), Platform::Sim::kAnyUnit, 3);
        Identify(IdentifyWith({0, 1, 2}, 0, c.enclosures));
        // Drives published by the previous row would otherwise blur the list compared below.
        // Children returns its own vector, so unpublishing does not disturb the loop.
        for (const auto& drive : Children(*controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
            Core::DevicePublisher::Unpublish(*controller, drive);
        }
        ASSERT_TRUE(operation.visit(*controller).IsSuccess()) << c.name;
        EXPECT_EQ(c.senses, Count(0x65, since)) << c.name;
        EXPECT_EQ(c.controllerDrives, Numbers(Children(*controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)))
            << c.name;
    }
}

TEST_F(PhysicalDriveDiscovery, AFailedLogicalDriveSensePublishesNothing) {
    // Each of the three senses of the logical-drive walk fails in turn. Drive 0 is present and in
    // no logical drive, so a walk that ignored the failure would have a drive to publish.
    for (uint8_t failing : {0x50, 0x12, 0x55}) {
        tables.clear();
        AddDisk(0);
        Identify(IdentifyWith({0, 1}, 1));
        // Flags 0x02 and a non-empty prior list are needed so that a 0x55 reply exists to be
        // removed and the operation asks for it.
        LogicalDrive(0, {1}, {}, {}, 0x02, {1});
        tables[failing]->Remove(0);
        Core::OperationReturn result = operation.visit(*controller);
        EXPECT_FALSE(result.IsSuccess()) << int(failing);
        EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_SENSE_KEY)) << int(failing);
        EXPECT_TRUE(Children(*controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE).empty()) << int(failing);
    }
}

TEST_F(PhysicalDriveDiscovery, WideControllerUsesExtendedMapsAndTheExtendedLogicalCount) {
    UseWideController();
    Bytes identify(1024, 0);
    // The one-byte count holds 255 here while the 16-bit field holds 40, and 40 is the count that
    // must be used.
    identify[ID_CONFIGURED] = 255;
    Platform::Sim::PutReply16(identify, ID_EXTENDED_LUS, 40);
    // With a field given, SetDrives ignores the offset 0, writes position 600 into the field and
    // sets the bits from there. Drive 255 is the last one a 256-drive map can hold.
    SetDrives(identify, 0, {3, 130, 255}, ID_X_PRESENT, 600);
    Identify(identify);
    Bytes config(1024, 0);
    Platform::Sim::PutReply16(config, LD_ASSIGNED, 1);
    // Drive 200 is missing from the present map above and is found through the logical drive's
    // extended data map alone.
    SetDrives(config, 0, {200}, LD_X_DATA, 700);
    Reply(0x50, config);
    Reply(0x12, Bytes(1536, 0));
    for (uint16_t n : {3, 130, 200, 255}) {
        AddDisk(n);
    }
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    // Every logical drive answers as configured: 40 are read, not 64.
    EXPECT_EQ(40u, Units(0x50));
    EXPECT_EQ(40u, Units(0x12));
    EXPECT_EQ("3,130,200,255", Numbers(Children(*controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)));
}

TEST_F(PhysicalDriveDiscovery, TheSecondPassPublishesNonDiskDevicesThatAreDisks) {
    struct Case {
        uint16_t number;
        uint8_t type;
        uint16_t blockSize;
        bool published;
    };
    // A device needs both a disk type and a non-zero block size. Type 0x94 without bit 7 is 0x14
    // and passes; drive 23 has a disk type but fails on its block size.
    const Case cases[] = {
        {20, 0x94, 512, true},   // host-managed zoned, bit 7 set
        {21, 0x00, 4096, true},  // direct access
        {22, 0x01, 512, false},  // tape
        {23, 0x00, 0, false},    // no logical block size
    };
    for (const Case& c : cases) {
        AddDisk(c.number, c.blockSize, true, c.type);
    }
    // The present map is empty, so whatever is published must come from the non-disk map.
    Identify(IdentifyWith({}, 0, 0, {20, 21, 22, 23}));
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    EXPECT_EQ("20,21", Numbers(Children(*controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)));
    EXPECT_EQ(std::string(ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID) + "||", TypeOf(20));
}

TEST_F(PhysicalDriveDiscovery, RediscoveryKeepsTheNodesAndShowsTheNewRole) {
    AddDisk(0);
    AddDisk(1);
    Identify(IdentifyWith({0, 1}, 1));
    LogicalDrive(0, {0}, {1});
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    auto before = Children(*controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    ASSERT_EQ(2u, before.size());
    // Picks the spare by its number, so the order of the children does not matter.
    Common::shared_ptr<Core::Device> spare =
        before[0]->GetAttributeText(ATTR_NAME_DEVICE_NUMBER) == "1" ? before[0] : before[1];

    // The former spare becomes a data drive of the same logical drive.
    LogicalDrive(0, {0, 1}, {});
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    auto after = Children(*controller, ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    EXPECT_EQ(2u, after.size());
    // Compares pointers, so an equal but newly made node would fail. Holding spare keeps the old
    // node alive, so its address cannot be reused.
    EXPECT_TRUE(std::find(after.begin(), after.end(), spare) != after.end());
    EXPECT_EQ(ATTR_VALUE_DRIVE_TYPE_DATA, spare->GetAttributeText(ATTR_NAME_DRIVE_TYPE));
    // The active-spare mark belongs to the old role and must be removed, not merely left
    // unchanged, when the drive turns into a data drive.
    EXPECT_FALSE(spare->HasAttribute(ATTR_NAME_IS_ACTIVE_SPARE));
}

} // namespace
