/*
 * Runs mirror-group and parity-group discovery on a logical drive below a simulated controller and
 * compares the published groups with expected maps. A test publishes an array and a logical drive,
 * scripts the pairing table for that drive's unit number, then lets both operations visit the
 * drive. The groups are read back from the drive's children, and the simulator's command log shows
 * how often the table was read. The reply has to be scripted before the visits, because the
 * operations fetch the table while they run.
 */
#include "array_test_support.h"

#include "operations/arrays/discover_mirror_group.h"
#include "operations/arrays/discover_parity_group.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace ArrayTests;

// Group number to member drives. The drives stay in the order the group lists them, so comparing
// two maps also compares member order.
typedef std::map<int, std::vector<unsigned>> Groups;
typedef std::vector<std::pair<unsigned, uint16_t>> Pairs;

struct GroupCase {
    const char* name;
    const char* raid; // "" : no ATTR_NAME_RAID
    std::vector<unsigned> data;
    Pairs pairs;
    Groups mirror;
    Groups parity;
    int commands; // pairing commands sent by both operations
};

// Pairing values by drive position.
Pairs Values(const std::vector<unsigned>& drives, const std::vector<uint16_t>& values) {
    Pairs pairs;
    // The loop runs over the drives, so values must hold at least as many entries; further values
    // are ignored.
    for (size_t i = 0; i < drives.size(); ++i) {
        pairs.push_back({drives[i], values[i]});
    }
    return pairs;
}

class DiscoverGroupsTest : public ArrayControllerTree {
public:
    // Reads the groups back from the drive's children. A group without members still gets a map
    // entry, because the entry is made before its drives are copied. Two groups with the same
    // number would run together into one list.
    template <class Group> Groups Published(Core::Device& drive, const char* numberName) {
        Groups groups;
        std::vector<int> order;
        for (Group* group : ChildrenOf<Group>(drive)) {
            int number = std::stoi(group->GetAttributeText(numberName));
            order.push_back(number);
            std::vector<unsigned>& list = groups[number];
            for (unsigned short member : group->GetDriveList()) {
                list.push_back(member);
            }
        }
        // The map sorts its keys and so hides the order of publication; this separate list shows
        // that groups were published by rising number.
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        return groups;
    }

    int PairingCommands() const {
        int count = 0;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            // Other opcodes add nothing, so the total stays a count of table reads whatever else
            // the controller is asked.
            count += command.opcode == 0x5D ? 1 : 0;
        }
        return count;
    }
};

TEST_F(DiscoverGroupsTest, GroupsFromThePairingTable) {
    const std::vector<unsigned> six = {0, 1, 2, 3, 4, 5};
    // In the paired RAID 10 case the mirror groups are the two halves, {0, 1} and {2, 3}, while
    // the parity groups are the pairs, {0, 2} and {1, 3}. In the three-way cases drives of equal
    // value form a stack: with values 0 0 0 1 1 1 the stacks are 0-1-2 and 3-4-5, and mirror group
    // 0 takes the last drive of both, {2, 5}. In the RAID 60 case 0x0102 and 0x0002 share the low
    // byte 2, so both drives land in group 2.
    const GroupCase cases[] = {
        {"RAID 1 on two drives", ATTR_VALUE_RAID_1, {0, 1}, {{0, 1}, {1, 0}},
         {{0, {0}}, {1, {1}}}, {}, 1},
        {"RAID 10 paired 0-2 and 1-3", ATTR_VALUE_RAID_10, {0, 1, 2, 3},
         {{0, 2}, {1, 3}, {2, 0}, {3, 1}}, {{0, {0, 1}}, {1, {2, 3}}},
         {{0, {0, 2}}, {1, {1, 3}}}, 2},
        {"RAID 1 ADM on three drives of value 0", ATTR_VALUE_RAID_1ADM, {0, 1, 2},
         Values({0, 1, 2}, {0, 0, 0}), {{0, {2}}, {1, {1}}, {2, {0}}}, {}, 1},
        {"RAID 10 ADM on six drives, values 0 0 0 1 1 1", ATTR_VALUE_RAID_10ADM, six,
         Values(six, {0, 0, 0, 1, 1, 1}), {{0, {2, 5}}, {1, {1, 4}}, {2, {0, 3}}},
         {{0, {0, 1, 2}}, {1, {3, 4, 5}}}, 2},
        {"three-way with five drives", ATTR_VALUE_RAID_1ADM, {0, 1, 2, 3, 4},
         Values({0, 1, 2, 3, 4}, {0, 0, 0, 1, 1}), {}, {}, 1},
        {"three-way with a value of 96", ATTR_VALUE_RAID_1ADM, {0, 1, 2}, Values({0, 1, 2}, {0, 96, 0}),
         {}, {}, 1},
        {"three-way with a short stack", ATTR_VALUE_RAID_1ADM, six, Values(six, {0, 0, 0, 0, 1, 1}),
         {}, {}, 1},
        {"RAID 50, values 0 0 0 1 1 1", ATTR_VALUE_RAID_50, six, Values(six, {0, 0, 0, 1, 1, 1}), {},
         {{0, {0, 1, 2}}, {1, {3, 4, 5}}}, 1},
        {"RAID 50, values 1 and 3 only", ATTR_VALUE_RAID_50, {0, 1}, Values({0, 1}, {1, 3}), {},
         {{1, {0}}, {3, {1}}}, 1},
        {"RAID 60 numbers groups by the low byte", ATTR_VALUE_RAID_60, {0, 1},
         Values({0, 1}, {0x0102, 0x0002}), {}, {{2, {0, 1}}}, 1},
        {"RAID 5 gets no group and no command", ATTR_VALUE_RAID_5, {0, 1, 2}, {}, {}, {}, 0},
        {"no RAID level gets no group and no command", "", {0, 1}, {{0, 1}, {1, 0}}, {}, {}, 0},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so the loop tears down first and the last case
        // is left for the framework to tear down. Without the restart, children and logged
        // commands of earlier cases would be counted again.
        TearDown();
        SetUp();
        Make();
        Schema::Array& array = AddArray(*controller, 0, {3}, c.data);
        Schema::LogicalDrive& drive = AddLogicalDrive(array, 3, c.raid);
        replies->SetPairs(3, c.pairs);

        Operations::DiscoverMirrorGroup mirror;
        Operations::DiscoverParityGroup parity;
        EXPECT_TRUE(mirror.visit(drive).IsSuccess());
        EXPECT_TRUE(parity.visit(drive).IsSuccess());
        EXPECT_EQ(c.mirror, Published<Schema::MirrorGroup>(drive, ATTR_NAME_MIRROR_GROUP_NUMBER));
        EXPECT_EQ(c.parity, Published<Schema::ParityGroup>(drive, ATTR_NAME_PARITY_GROUP_NUMBER));
        EXPECT_EQ(c.commands, PairingCommands());
        // The array is number 0 and the logical drive number 3, so a command addressed by the
        // array's number would show here.
        for (const auto& command : sim->ReceivedControllerCommands()) {
            EXPECT_EQ(3, command.unit);
        }
    }
}

TEST_F(DiscoverGroupsTest, AFailedPairingReadLeavesNoGroup) {
    Make();
    Schema::Array& array = AddArray(*controller, 0, {1}, {0, 1});
    Schema::LogicalDrive& drive = AddLogicalDrive(array, 1, ATTR_VALUE_RAID_10);
    // No pairing reply for unit 1: ILLEGAL REQUEST.
    replies->SetPairs(2, {{0, 1}, {1, 0}});
    Operations::DiscoverMirrorGroup mirror;
    Operations::DiscoverParityGroup parity;
    EXPECT_TRUE(mirror.visit(drive).IsSuccess());
    EXPECT_TRUE(parity.visit(drive).IsSuccess());
    EXPECT_TRUE(ChildrenOf<Core::Device>(drive).empty());
    // One read by each operation: a failed read is neither repeated nor shared.
    EXPECT_EQ(2, PairingCommands());
}

// The pairing table has entries for drives 0 to 255 only: a logical drive
// with a data drive above them gets no group, and nothing past the table is
// read.
TEST_F(DiscoverGroupsTest, DataDrivesBeyondThePairingTableGiveNoGroup) {
    Make(32, 600);
    // Drives 0 and 1 lie inside the table and are paired below, so the empty result shows that
    // drives 300 and 599 cost the logical drive its groups as a whole, not just their own places.
    Schema::Array& array = AddArray(*controller, 0, {0}, {0, 1, 300, 599});
    Schema::LogicalDrive& drive = AddLogicalDrive(array, 0, ATTR_VALUE_RAID_10);
    replies->SetPairs(0, {{0, 1}, {1, 0}});
    Operations::DiscoverMirrorGroup mirror;
    Operations::DiscoverParityGroup parity;
    EXPECT_TRUE(mirror.visit(drive).IsSuccess());
    EXPECT_TRUE(parity.visit(drive).IsSuccess());
    EXPECT_TRUE(ChildrenOf<Core::Device>(drive).empty());
    EXPECT_GT(PairingCommands(), 0);
}

} // namespace
