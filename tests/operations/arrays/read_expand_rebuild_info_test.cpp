/*
 * Tests the operation that refreshes a logical drive's expand and rebuild progress from the
 * controller's status reply. The fixture builds a tree with logical drive 2, whose progress
 * attributes hold stale text; a test then gives the simulated controller a reply for unit 2 and
 * runs the operation on the drive. Comparing the drive and the returned result with one expected
 * map shows which values were written and which were removed. Further tests cover a failing read,
 * reads with the command cache on, and the filter that decides whether the operation applies. The
 * cache switches are shared state, so the test that sets them resets them.
 */
#include "array_test_support.h"

#include "operations/arrays/read_expand_rebuild_info.h"
#include "sysmod/cache/cache_switches.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace ArrayTests;

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
typedef std::map<std::string, std::string> Texts;

const char* const kProgress[] = {ATTR_NAME_BLOCKS_LEFT_TO_EXPAND, ATTR_NAME_BLOCKS_LEFT_TO_REBUILD,
                                 ATTR_NAME_EXPAND_PERCENT_COMPLETE,
                                 ATTR_NAME_REBUILD_PERCENT_COMPLETE,
                                 ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE};

// Absent attributes are left out of the map instead of being entered as empty text, so comparing
// two maps also checks that nothing beyond the expected values is present.
Texts ProgressOf(const Core::AttributeSource& source) {
    Texts texts;
    for (const char* name : kProgress) {
        if (source.HasAttribute(name)) {
            texts[name] = source.GetAttributeText(name);
        }
    }
    return texts;
}

class ExpandRebuildTest : public ArrayControllerTree {
public:
    // A logical drive 2 as the logical-drive read leaves it, with stale
    // progress values.
    Schema::LogicalDrive& Drive(const std::string& blocksPerDrive, const std::string& usable,
                                const std::string& tolerance) {
        Make();
        Schema::Array& array = AddArray(*controller, 0, {2}, {0, 1, 2});
        Schema::LogicalDrive& drive = AddLogicalDrive(array, 2, "");
        drive.SetAttribute(Attribute(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_RECOVERING));
        drive.SetAttribute(Attribute(ATTR_NAME_BLOCKS_PER_DRIVE, blocksPerDrive));
        drive.SetAttribute(Attribute(ATTR_NAME_USEABLE_BLOCKS, usable));
        // An empty tolerance means no attribute at all, which is a different input from a
        // tolerance of 0: the read then has nothing to base the fault-tolerance percentage on.
        if (!tolerance.empty()) {
            drive.SetAttribute(Attribute(ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE, tolerance));
        }
        // With stale text in place beforehand, a value missing after the read was removed by it
        // and not merely left unset.
        for (const char* name : kProgress) {
            drive.SetAttribute(Attribute(name, "stale"));
        }
        return drive;
    }

    // Counts the status commands (opcode 0x12) that got as far as the simulated controller; a read
    // answered from a cache would not show up here.
    int StatusReads() const {
        int count = 0;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            count += command.opcode == 0x12 ? 1 : 0;
        }
        return count;
    }
};

// One row of the progress table. The block counts and the tolerance are attribute texts already on
// the drive, while the unit status, both left counts and the rebuilding drives come from the
// controller's reply.
struct ProgressCase {
    const char* name;
    uint8_t unitStatus;
    const char* blocksPerDrive;
    const char* usable;
    const char* tolerance;
    uint32_t left32;
    uint64_t left64;
    std::vector<unsigned> rebuilding;
    const char* status;
    Texts expected; // on the drive and in the result alike
};

TEST_F(ExpandRebuildTest, ProgressOnTheDriveAndInTheResult) {
    const char* LR = ATTR_NAME_BLOCKS_LEFT_TO_REBUILD;
    const char* LE = ATTR_NAME_BLOCKS_LEFT_TO_EXPAND;
    const char* RP = ATTR_NAME_REBUILD_PERCENT_COMPLETE;
    const char* EP = ATTR_NAME_EXPAND_PERCENT_COMPLETE;
    const char* FP = ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE;
    // Rebuilding is measured against blocks per drive: (1000 - 250) / 1000 is 75 %. The
    // fault-tolerance figure counts drives not being rebuilt as done: tolerance 2 with one drive
    // gives (100 + 75) / 2 = 87.5, and more drives than the tolerance gives none. Expansion is
    // measured against usable blocks: (4000 - 1000) / 4000 is 75 %. A non-zero 64-bit count
    // replaces the 32-bit one, so 5000000000 of 10000000000 left is 50 %. A divisor of 0 leaves
    // the percentage out but keeps the left count.
    const ProgressCase cases[] = {
        {"recovering, one drive, tolerance 2",
         5,
         "1000",
         "4000",
         "2",
         250,
         0,
         {3},
         ATTR_VALUE_STATUS_RECOVERING,
         {{RP, "75.000000"}, {FP, "87.500000"}, {LR, "250"}}},
        {"recovering, one drive, tolerance 1",
         5,
         "1000",
         "4000",
         "1",
         250,
         0,
         {3},
         ATTR_VALUE_STATUS_RECOVERING,
         {{RP, "75.000000"}, {FP, "75.000000"}, {LR, "250"}}},
        {"recovering, two drives, tolerance 1",
         5,
         "1000",
         "4000",
         "1",
         250,
         0,
         {3, 4},
         ATTR_VALUE_STATUS_RECOVERING,
         {{RP, "75.000000"}, {LR, "250"}}},
        {"recovering, no tolerance attribute",
         5,
         "1000",
         "4000",
         "",
         250,
         0,
         {3},
         ATTR_VALUE_STATUS_RECOVERING,
         {{RP, "75.000000"}, {LR, "250"}}},
        {"recovering over 0 blocks: no percentages",
         5,
         "0",
         "4000",
         "2",
         250,
         0,
         {3},
         ATTR_VALUE_STATUS_RECOVERING,
         {{LR, "250"}}},
        {"ready for recovery",
         4,
         "1000",
         "4000",
         "1",
         250,
         0,
         {},
         ATTR_VALUE_STATUS_READY_FOR_RECOVERY,
         {{RP, "0.000000"}}},
        {"expanding",
         10,
         "1000",
         "4000",
         "1",
         1000,
         0,
         {},
         ATTR_VALUE_STATUS_EXPANDING,
         {{EP, "75.000000"}, {LE, "1000"}}},
        {"re-keying",
         23,
         "1000",
         "4000",
         "1",
         1000,
         0,
         {},
         ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING,
         {{EP, "75.000000"}, {LE, "1000"}}},
        {"encryption migration, the 64-bit count",
         22,
         "1000",
         "10000000000",
         "1",
         0xFFFFFFFFu,
         5000000000ull,
         {},
         ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION,
         {{EP, "50.000000"}, {LE, "5000000000"}}},
        {"expanding, a 64-bit count of 0 keeps the 32-bit one",
         10,
         "1000",
         "8589934590",
         "1",
         0xFFFFFFFFu,
         0,
         {},
         ATTR_VALUE_STATUS_EXPANDING,
         {{EP, "50.000000"}, {LE, "4294967295"}}},
        {"expanding over 0 usable blocks: no percentage",
         10,
         "1000",
         "0",
         "1",
         7,
         0,
         {},
         ATTR_VALUE_STATUS_EXPANDING,
         {{LE, "7"}}},
        {"queued for expansion",
         12,
         "1000",
         "4000",
         "1",
         7,
         0,
         {},
         ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION,
         {{EP, "0.000000"}}},
        {"ok: every progress value gone",
         0,
         "1000",
         "4000",
         "1",
         7,
         0,
         {},
         ATTR_VALUE_STATUS_OK,
         {}},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not per row, so the machine is torn down and
        // rebuilt here. Otherwise commands, replies and devices of the previous row would still be
        // there.
        TearDown();
        SetUp();
        Schema::LogicalDrive& drive = Drive(c.blocksPerDrive, c.usable, c.tolerance);
        LogicalDriveSpec spec;
        spec.dataDrives = {0, 1, 2};
        spec.unitStatus = c.unitStatus;
        spec.blocksLeftToRecover = c.left32;
        spec.bigBlocksLeftToRecover = c.left64;
        spec.replacementDrives = c.rebuilding;
        replies->Set(2, spec);
        Operations::ReadExpandRebuildInfo operation;
        Core::OperationReturn result = operation.visit(drive);
        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(c.status, drive.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.expected, ProgressOf(drive));
        // The result has to carry the same values as the drive, so a caller can use either.
        EXPECT_EQ(c.expected, ProgressOf(result));
    }
}

// A failed status read: the failure in the result, the status kept, every
// progress value removed.
TEST_F(ExpandRebuildTest, AFailedReadLeavesNoProgress) {
    // No reply is set for unit 2, which is what makes the status read fail.
    Schema::LogicalDrive& drive = Drive("1000", "4000", "1");
    Operations::ReadExpandRebuildInfo operation;
    Core::OperationReturn result = operation.visit(drive);
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_ASC));
    EXPECT_EQ(ATTR_VALUE_STATUS_RECOVERING, drive.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_TRUE(ProgressOf(drive).empty());
}

// With the command cache on for the controller, every read reaches it.
TEST_F(ExpandRebuildTest, EveryReadReachesTheControllerWithTheCacheOn) {
    Schema::LogicalDrive& drive = Drive("1000", "4000", "1");
    LogicalDriveSpec spec;
    spec.unitStatus = 5;
    replies->Set(2, spec);
    // The reset clears what earlier tests may have left; the switches and the device entry must
    // follow it or they would be lost.
    Interface::SysMod::CacheResetForTesting();
    Interface::SysMod::CacheSetEnabled(true);
    Interface::SysMod::CacheSetDefaultDeviceEnabled(true);
    Interface::SysMod::CacheAddDevice(Node());
    // Two separate operation objects, so the second read cannot be answered from anything the
    // first one kept in itself.
    Operations::ReadExpandRebuildInfo first, second;
    EXPECT_TRUE(first.visit(drive).IsSuccess());
    EXPECT_TRUE(second.visit(drive).IsSuccess());
    // Reset before the count is checked, so later tests start with the cache in its reset state.
    // The checks above do not abort the test, so this line is reached even when one of them fails.
    Interface::SysMod::CacheResetForTesting();
    EXPECT_EQ(2, StatusReads());
}

// Status, blocks per drive and usable blocks are each required, while one of the two left counts
// is enough. The left counts hold the text "stale" here, so the filter goes by their presence and
// not by their value.
TEST_F(ExpandRebuildTest, FilterNeedsTheLogicalDriveReadsProgressMarks) {
    struct Case {
        const char* name;
        std::vector<const char*> absent;
        bool available;
    } cases[] = {
        {"all there", {}, true},
        {"only expand left", {ATTR_NAME_BLOCKS_LEFT_TO_REBUILD}, true},
        {"neither left count",
         {ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, ATTR_NAME_BLOCKS_LEFT_TO_EXPAND},
         false},
        {"no status", {ATTR_NAME_STATUS}, false},
        {"no blocks per drive", {ATTR_NAME_BLOCKS_PER_DRIVE}, false},
        {"no usable blocks", {ATTR_NAME_USEABLE_BLOCKS}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Schema::LogicalDrive& drive = Drive("1000", "4000", "1");
        for (const char* name : c.absent) {
            drive.RemoveAttribute(name);
        }
        Operations::ReadExpandRebuildInfo operation;
        Core::FilterReturn verdict =
            Core::Filter::Apply(*operation.GetFilter(), drive.GetSharedThis());
        EXPECT_EQ(c.available, verdict.available);
        EXPECT_EQ(c.available ? "" : ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
                  verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
        EXPECT_FALSE(verdict.HasAttribute(ATTR_NAME_UNAVAILABLE_REASON_COMMENT));
    }
}

} // namespace
