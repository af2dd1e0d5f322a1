// The logical-drive information read against a simulated controller whose
// replies are written at the structures' literal offsets: the command order
// of both passes, failures, and the attribute groups as tables of cases.
#include "core/enumeration/reenumerate_context.h"
#include "operations/arrays/discover_logical_drive.h"
#include "operations/arrays/read_logical_drive_info.h"
#include "platform/sim/controller/drives/logical_drive_info_replies.h"
#include "schema/drives/drive_devices.h"
#include "sysmod/identification/capability_flags.h"
#include "tests/operations/arrays/array_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace ArrayTests {
namespace {

using Platform::Sim::LogicalDriveInfoSpec;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Fixture for the reads below. A test describes the controller's answers in a
// LogicalDriveInfoSpec-like spec, builds the tree with One, Discovered or by hand, adds sense
// replies with Answer, and runs Read. The members array and mark, together with the inherited
// controller, carry state between these helpers, so a table of cases has to call Restart before
// each row.
class ReadLogicalDriveInfoTest : public ArrayControllerTree {
public:
    // Array 0 over the case's data drives, holding logical drive 0, whose
    // controller answers with the case's replies.
    Schema::LogicalDrive& One(const LogicalDriveSpec& spec, const char* raid = "") {
        // The controller and the array are built only when still missing. A test that needs other
        // limits or other drives can therefore call Make or set array first, and One then adds the
        // logical drive to what is there; spec.dataDrives no longer shapes the tree in that case.
        if (controller == nullptr) {
            Make();
        }
        if (array == nullptr) {
            array = &AddArray(*controller, 0, {0}, spec.dataDrives);
        }
        replies->Set(0, spec);
        return AddLogicalDrive(*array, 0, raid);
    }

    // A read without a context is the top-down pass, which sends the full set of commands; the
    // context with 2 selects the bottom-up pass. Each call uses a new operation object, so what a
    // second read finds from the first one is on the devices.
    Core::OperationReturn Read(Schema::LogicalDrive& drive, bool bottomUp = false) {
        Operations::ReadLogicalDriveInfo operation;
        if (bottomUp) {
            operation.SetContext(Common::shared_ptr<ReenumerateContext>(new ReenumerateContext(2)));
        }
        return operation.visit(drive);
    }

    // The opcodes received from the mark on (a probe and its repeat once).
    std::vector<int> Opcodes() const {
        // Only neighbouring repeats are merged: 0x50, 0x50, 0x10 becomes 0x50, 0x10, but 0x50,
        // 0x10, 0x50 stays as it is. Several different requests that share an opcode and follow
        // each other, as those of 0xC1 can, also show up as one entry, so this list proves order
        // and not the number of commands.
        std::vector<int> sent;
        const auto& commands = sim->ReceivedControllerCommands();
        for (size_t i = mark; i < commands.size(); ++i) {
            const auto& command = commands[i];
            if (sent.empty() || sent.back() != command.opcode) {
                sent.push_back(command.opcode);
            }
        }
        return sent;
    }

    void Answer(uint8_t opcode, const Bytes& reply, int unit = Platform::Sim::kAnyUnit,
                int64_t parameter = Platform::Sim::kAnyParameter) {
        // Indexing the map creates an empty pointer on first use, and the table is then attached
        // to the simulator once per opcode. Later answers for the same opcode go into that table
        // and are told apart by unit and parameter, so one test can script several 0xC1 replies.
        auto& table = tables[opcode];
        if (!table) {
            table = Platform::Sim::SenseReplyTable::Attach(*sim, opcode);
        }
        table->Set(reply, unit, parameter);
    }

    // A fresh machine and tree for the next case of a table.
    void Restart() {
        // The reply tables belong to the simulator being torn down. If they stayed in the map,
        // Answer would find them, skip the attach, and the new simulator would never get the
        // replies. The two pointers must be cleared for the same reason, since One reuses them
        // when they are not null, and an old mark could lie past the end of the new command list.
        tables.clear();
        TearDown();
        SetUp();
        controller = nullptr;
        array = nullptr;
        mark = 0;
    }

    // Stores a position in the command list, so Opcodes reports what was sent after this call.
    void Mark() { mark = sim->ReceivedControllerCommands().size(); }

    // Logical drive 0 as discovery leaves it: reported by the controller at
    // its volume LUN, so it carries the node address of that LUN.
    Schema::LogicalDrive& Discovered(const LogicalDriveSpec& spec) {
        // The machine, its identity and the replies have to be in place before discovery runs,
        // because the array and the drive are found from them. The member array is not set here;
        // the returned drive sits below an array that discovery created.
        Make();
        Identify(1);
        replies->Set(0, spec);
        ReportLocal(0, 0xA1);
        EXPECT_TRUE(DiscoverArrays().IsSuccess());
        Schema::Array& found = *Arrays().at(0);
        Operations::DiscoverLogicalDrive discover;
        Common::shared_ptr<ReenumerateContext> context(new ReenumerateContext(1));
        context->SetText(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, Attr(ATTR_NAME_UNIQUE_ID));
        discover.SetContext(context);
        EXPECT_TRUE(discover.visit(found).IsSuccess());
        return *ChildrenOf<Schema::LogicalDrive>(found).at(0);
    }

    std::map<uint8_t, std::shared_ptr<Platform::Sim::SenseReplyTable>> tables;
    size_t mark = 0;
    Schema::Array* array = nullptr;
};

// Base for the cases below, which change single fields of it. Its numbers fit together: four data
// drives of 1000 blocks make 4000 in total, one drive's worth goes to parity and leaves 3000
// usable, and a full stripe is 3 x 256 = 768 blocks.
LogicalDriveSpec Raid5() {
    LogicalDriveSpec spec;
    spec.dataDrives = {0, 1, 2, 3};
    spec.info.faultTolerance = 3;
    spec.info.distributionMode = 2;
    spec.info.drivesForFaultTolerance = 1;
    spec.info.stripeBlocks = 256;
    spec.info.blocksPerDrive = 1000;
    spec.info.blocksOnVolume = 3000;
    return spec;
}

// Unit flag 0x80 is what brings the erase command 0xE5 into the sequence. The erase word 0x2AE2
// carries the percentage in its high byte (0x2A = 42), the pattern in the top three bits of the
// low byte (0xE2 gives 7) and the status in the low bits (2).
TEST_F(ReadLogicalDriveInfoTest, TopDownSendsItsCommandsInOrderAndBottomUpOnlyTheConfiguration) {
    LogicalDriveSpec spec = Raid5();
    spec.unitFlags = 0x80; // erase running
    Schema::LogicalDrive& drive = One(spec);
    Answer(0xE5, Platform::Sim::EraseStateReply(32, 20, {{0, 0x2AE2}}));
    Answer(0x70, Platform::Sim::SurfaceStatusReply(32, 1394, {}));
    Answer(0xC1, Platform::Sim::CacheConfigStatusReply(32, 9, {}, 0), 0);
    EXPECT_TRUE(Read(drive).IsSuccess());
    // 0x50, identify, cache status, 0x12, erase, surface.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x50, 0x10, 0xC1, 0x12, 0xE5, 0x70}));
    EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_ERASE_STATUS), ATTR_VALUE_ERASE_STATUS_ERASING);
    EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_ERASE_PATTERN), ATTR_VALUE_ERASE_PATTERN_2);
    EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_ERASE_PERCENT_COMPLETE), "42");

    // The second read counts from here. The bottom-up pass sends 0x50 alone, so the erase status
    // checked after it is the one the first pass left, and it must survive. The drive type is
    // checked here because the second pass settles it.
    Mark();
    EXPECT_TRUE(Read(drive, true).IsSuccess());
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x50}));
    EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_ERASE_STATUS), ATTR_VALUE_ERASE_STATUS_ERASING);
    EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE), ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA);
}

// Decodes single erase words. 0x0306 is status 6, which still reads as erasing, but neither
// pattern nor percentage is reported for it. 0x0581 is 5 %, pattern 4 and status 1, a queued
// sanitize. 0x0003 is status 3, completed, again without a percentage. The last row has the word
// of a running erase in a reply whose fixed length of 4 announces no per-drive array, so nothing
// may be taken from it.
TEST_F(ReadLogicalDriveInfoTest, EraseWordsAndDrivesPastTheEraseArray) {
    const struct {
        const char* name;
        uint16_t word;
        uint32_t fixedLength;
        const char* status;
        const char* pattern;
        const char* percent;
    } cases[] = {
        {"status 6, pattern 0, 3 %", 0x0306, 20, ATTR_VALUE_ERASE_STATUS_ERASING, "", ""},
        {"status 2, pattern 7, 42 %", 0x2AE2, 20, ATTR_VALUE_ERASE_STATUS_ERASING,
         ATTR_VALUE_ERASE_PATTERN_2, "42"},
        {"queued, sanitize", 0x0581, 20, ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE,
         ATTR_VALUE_ERASE_RESTRICTED_SANITIZE, "5"},
        {"completed", 0x0003, 20, ATTR_VALUE_ERASE_STATUS_COMPLETED, "", ""},
        {"no logical-drive array (fixed length 4)", 0x2AE2, 4, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        LogicalDriveSpec spec = Raid5();
        spec.unitFlags = 0x80;
        Schema::LogicalDrive& drive = One(spec);
        Answer(0xE5, Platform::Sim::EraseStateReply(32, c.fixedLength, {{0, c.word}}));
        Read(drive);
        EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_ERASE_STATUS), c.status);
        EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_ERASE_PATTERN), c.pattern);
        EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_ERASE_PERCENT_COMPLETE), c.percent);
    }
    // A drive numbered past the reply's maximum gets nothing.
    Restart();
    // The array is built by hand because One would create logical drive 0, and this case needs
    // number 5.
    Make();
    array = &AddArray(*controller, 0, {5}, {0, 1});
    LogicalDriveSpec spec = Raid5();
    spec.unitFlags = 0x80;
    replies->Set(5, spec);
    Schema::LogicalDrive& five = AddLogicalDrive(*array, 5, "");
    // The reply has room for four drives and holds a valid word for drive 3, the last of them.
    // Drive 5 lies beyond it, so an index that is not checked against the reply's maximum would
    // read outside the array.
    Answer(0xE5, Platform::Sim::EraseStateReply(4, 20, {{3, 0x2AE2}}));
    Read(five);
    EXPECT_FALSE(five.HasAttribute(ATTR_NAME_ERASE_STATUS));
}

// Runs once with the configuration command 0x50 failing and once with the status command 0x12. The
// first, successful read fills in RAID level and status; the second must stop at the failing
// command, return its sense data, drop the boot target and the backup time stamp, and keep the
// RAID level and status from before.
TEST_F(ReadLogicalDriveInfoTest, AFailedConfigurationOrStatusStopsTheReadAndLeavesItFailed) {
    for (uint8_t failing : {uint8_t(0x50), uint8_t(0x12)}) {
        SCOPED_TRACE(failing);
        Restart();
        Schema::LogicalDrive& drive = One(Raid5());
        EXPECT_TRUE(Read(drive).IsSuccess());
        // These two are set by hand so that their absence after the failed read shows a removal.
        // The text itself does not matter.
        drive.SetAttribute(Attribute(ATTR_NAME_BOOT_TARGET, Core::AttributeValue(ATTR_VALUE_BOOT_TARGET_TRUE)));
        drive.SetAttribute(Attribute(ATTR_NAME_BACKUP_TIMESTAMP, Core::AttributeValue("2017-03-22 07:05")));
        replies->Fail(0, failing);
        Mark();
        Core::OperationReturn result = Read(drive);
        EXPECT_FALSE(result.IsSuccess());
        EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_SENSE_KEY));
        EXPECT_EQ(Opcodes().back(), failing); // nothing sent after it
        EXPECT_FALSE(drive.HasAttribute(ATTR_NAME_BOOT_TARGET));
        EXPECT_FALSE(drive.HasAttribute(ATTR_NAME_BACKUP_TIMESTAMP));
        EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_RAID), ATTR_VALUE_RAID_5); // kept
        EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
    }
}

// Each row edits one aspect of the Raid5 spec and lists just the attributes it is about, so a
// failure points at one rule. The edits are functions because the rows touch different fields.
TEST_F(ReadLogicalDriveInfoTest, ConfigurationAttributes) {
    struct Case {
        const char* name;
        std::function<void(LogicalDriveSpec&)> edit;
        std::vector<std::pair<const char*, std::string>> expected; // "" = absent
    };
    Bytes dataLabel = {'D', 'A', 'T', 'A'};
    // A label of the full 64 bytes that has no terminating zero. The final 0x01 is unprintable and
    // becomes a space, and trailing spaces are kept, so 64 spaces are expected.
    Bytes spaces(63, ' ');
    spaces.push_back(0x01);
    // An unprintable byte in the middle becomes a space and the zeros at the end are cut off: A,
    // 0x07, B, 0, 0 gives "A B".
    Bytes messy = {'A', 0x07, 'B', 0x00, 0x00};
    // The time stamp packs the year from bit 20, the month from bit 16, the day from bit 11, the
    // hour from bit 6 and the minute from bit 0. Day 22 is even and leaves bit 11 clear; day 23
    // sets it, which shows that the day's lowest bit is read as part of the day and not of the
    // hour. A block size of 0 is reported as 512, for the alignment size too.
    const Case cases[] = {
        {"label DATA then zeros", [&](LogicalDriveSpec& s) { s.info.label = dataLabel; },
         {{ATTR_NAME_LOGICAL_DRIVE_NAME, "DATA"}}},
        {"63 spaces and 0x01", [&](LogicalDriveSpec& s) { s.info.label = spaces; },
         {{ATTR_NAME_LOGICAL_DRIVE_NAME, std::string(64, ' ')}}},
        {"unprintable inside", [&](LogicalDriveSpec& s) { s.info.label = messy; },
         {{ATTR_NAME_LOGICAL_DRIVE_NAME, "A B"}}},
        {"all-zero label", [](LogicalDriveSpec&) {}, {{ATTR_NAME_LOGICAL_DRIVE_NAME, ""}}},
        {"time stamp",
         [](LogicalDriveSpec& s) { s.info.backupTimestamp = (2017u << 20) | (3u << 16) | (22u << 11) | (7u << 6) | 5u; },
         {{ATTR_NAME_BACKUP_TIMESTAMP, "2017-03-22 07:05"}}},
        {"time stamp on an odd day",
         [](LogicalDriveSpec& s) { s.info.backupTimestamp = (2017u << 20) | (3u << 16) | (23u << 11) | (7u << 6) | 5u; },
         {{ATTR_NAME_BACKUP_TIMESTAMP, "2017-03-23 07:05"}}},
        {"block size 0", [](LogicalDriveSpec& s) { s.info.blockSize = 0; },
         {{ATTR_NAME_BLOCK_SIZE, "512"}, {ATTR_NAME_ALIGNMENT_SIZE, "512"}}},
        {"usable blocks past 32 bits",
         [](LogicalDriveSpec& s) {
             // The 32-bit count is at its maximum, and the real figure stands in the 64-bit field:
             // 0x100000000 is 4294967296, one more than 32 bits can hold.
             s.info.blocksOnVolume = 0xFFFFFFFFu;
             s.info.bigBlocks = 0x100000000ull;
         },
         {{ATTR_NAME_USEABLE_BLOCKS, "4294967296"}}},
        {"RAID 5 over 4 drives, stripe 256", [](LogicalDriveSpec&) {},
         {{ATTR_NAME_RAID, ATTR_VALUE_RAID_5},
          {ATTR_NAME_STRIPE_SIZE_FULL_VOLUME, "768"},
          {ATTR_NAME_TOTAL_BLOCKS, "4000"},
          {ATTR_NAME_PARITY_SHIFT, ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE},
          {ATTR_NAME_PARITY_GROUP_COUNT, ""}}},
        {"RAID 50 over 4 drives in 2 groups, stripe 128",
         [](LogicalDriveSpec& s) {
             // With mode 7 the full stripe covers one parity group and not the whole volume. Four
             // drives in two groups are two per group, one of them for parity, so 1 x 128 = 128
             // blocks.
             s.info.distributionMode = 7;
             s.info.parityGroups = 2;
             s.info.stripeBlocks = 128;
         },
         {{ATTR_NAME_RAID, ATTR_VALUE_RAID_50},
          {ATTR_NAME_PARITY_GROUP_COUNT, "2"},
          {ATTR_NAME_STRIPE_SIZE_FULL_VOLUME, "128"}}},
        {"RAID 50 over 8 drives in 2 groups, stripe 128",
         [](LogicalDriveSpec& s) {
             // Eight drives in two groups are four per group. Less one for parity that is 3 x 128
             // = 384, which tells the per-group rule apart from one over all eight drives.
             s.dataDrives = {0, 1, 2, 3, 4, 5, 6, 7};
             s.info.distributionMode = 7;
             s.info.parityGroups = 2;
             s.info.stripeBlocks = 128;
         },
         {{ATTR_NAME_RAID, ATTR_VALUE_RAID_50}, {ATTR_NAME_STRIPE_SIZE_FULL_VOLUME, "384"}}},
        {"RAID 50 with 0 groups",
         [](LogicalDriveSpec& s) {
             // The drives are shared out among the groups, so a count of 0 must not be used as a
             // divisor; the stripe size is then "0", present but zero.
             s.info.distributionMode = 7;
             s.info.parityGroups = 0;
         },
         {{ATTR_NAME_STRIPE_SIZE_FULL_VOLUME, "0"}}},
        {"RAID 60 with more groups than drives allow",
         [](LogicalDriveSpec& s) {
             // Three groups over four drives leave one drive per group, fewer than the two that
             // RAID 60 gives to parity. The result has to be 0 and not the huge number that an
             // unsigned subtraction would wrap to.
             s.info.faultTolerance = 5;
             s.info.distributionMode = 7;
             s.info.parityGroups = 3;
         },
         {{ATTR_NAME_RAID, ATTR_VALUE_RAID_60}, {ATTR_NAME_STRIPE_SIZE_FULL_VOLUME, "0"}}},
        {"RAID 60 over 8 drives in 2 groups, stripe 128",
         [](LogicalDriveSpec& s) {
             // Four drives per group less two for parity leave 2 x 128 = 256 blocks.
             s.dataDrives = {0, 1, 2, 3, 4, 5, 6, 7};
             s.info.faultTolerance = 5;
             s.info.distributionMode = 7;
             s.info.parityGroups = 2;
             s.info.stripeBlocks = 128;
         },
         {{ATTR_NAME_RAID, ATTR_VALUE_RAID_60}, {ATTR_NAME_STRIPE_SIZE_FULL_VOLUME, "256"}}},
        {"empty RAID text still has parity shift",
         [](LogicalDriveSpec& s) {
             // Fault tolerance 9 matches no RAID level, so the RAID attribute is absent. The
             // parity attributes are still reported, in contrast to RAID 1 in the next row, which
             // is known to have no parity.
             s.info.faultTolerance = 9;
             s.info.parityShift = 0x40;
             s.info.parityDistribution = 3;
         },
         {{ATTR_NAME_RAID, ""},
          {ATTR_NAME_PARITY_SHIFT, ATTR_VALUE_PARITY_SHIFT_NEVER},
          {ATTR_NAME_PARITY_DISTRIBUTION, ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_SYMMETRIC}}},
        {"RAID 1 has no parity attributes",
         [](LogicalDriveSpec& s) { s.info.faultTolerance = 2; },
         {{ATTR_NAME_RAID, ATTR_VALUE_RAID_1}, {ATTR_NAME_PARITY_SHIFT, ""},
          {ATTR_NAME_STRIPE_SIZE_FULL_VOLUME, "512"}}},
        {"page-83 identifier",
         [](LogicalDriveSpec& s) { s.info.page83 = Bytes(16, 0xAB); },
         {{ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, "ABABABABABABABABABABABABABABABAB"}}},
        {"flags", [](LogicalDriveSpec& s) {
             // Sets several independent flags at once to show that each reaches its own attribute.
             // The BIOS flags 0x03 combine two of them: 0x02 hides the volume, as for the partner
             // drive in the boot target test, and 0x01 disables boot support.
             s.info.biosFlags = 0x03;
             s.info.driveMix = 1;
             s.info.property = 0x01;
             s.moreUnitFlags = 0x01;
             s.configurationFlags = 0x01;
             // Larger than the signed 32-bit maximum of 2147483647, so the signature has to be
             // formatted as unsigned.
             s.info.signature = 4000000000u;
         },
         {{ATTR_NAME_IS_VOLUME_HIDDEN, ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE},
          {ATTR_NAME_BOOT_SUPPORT, ATTR_VALUE_BOOT_SUPPORT_DISABLED},
          {ATTR_NAME_DRIVE_MIX, ATTR_VALUE_DRIVE_MIX_TRUE},
          {ATTR_NAME_IS_BIG_LOGICAL_DRIVE, ATTR_VALUE_IS_BIG_LOGICAL_DRIVE_TRUE},
          {ATTR_NAME_SPARE_REBUILD_MODE, ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING},
          {ATTR_NAME_SIGNATURE, "4000000000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        LogicalDriveSpec spec = Raid5();
        c.edit(spec);
        Schema::LogicalDrive& drive = One(spec);
        EXPECT_TRUE(Read(drive).IsSuccess());
        for (const auto& e : c.expected) {
            SCOPED_TRACE(e.first);
            EXPECT_EQ(drive.GetAttributeText(e.first), e.second);
            // The text of an absent attribute is empty as well, so comparing text alone could not
            // tell an attribute with empty text from a missing one. This check demands that the
            // attribute is really absent when "" is expected.
            EXPECT_EQ(drive.HasAttribute(e.first), !e.second.empty());
        }
    }
}

// Checks that reading a logical drive also updates the physical drives it is rebuilding on. Make
// gets 256 as its second limit, matching maxPhysicalDrives in the spec below.
TEST_F(ReadLogicalDriveInfoTest, StatusProgressMarksRebuildingDrives) {
    Make(32, 256);
    array = &AddArray(*controller, 0, {0}, {0, 1, 2, 3});
    // Physical drives 1 (OK), 2 (OK), 3 (failed) below the controller.
    std::vector<Core::Device*> drives;
    for (unsigned number : {1u, 2u, 3u}) {
        Common::shared_ptr<Core::Device> pd(new Schema::PhysicalDrive(std::string(), static_cast<Platform::WORD>(number), 0));
        pd->SetAttribute(Attribute(ATTR_NAME_STATUS, Core::AttributeValue(
                                                         number == 3 ? ATTR_VALUE_STATUS_FAILED : ATTR_VALUE_STATUS_OK)));
        Core::DevicePublisher::Publish(*controller, pd);
        // Raw pointers are enough to look at the drives later, since the published devices are
        // held by the tree for the rest of the test.
        drives.push_back(pd.get());
    }
    LogicalDriveSpec spec = Raid5();
    spec.maxPhysicalDrives = 256;
    spec.unitStatus = 5; // recovering
    spec.info.drivesForFaultTolerance = 2;
    spec.info.blocksLeft = 250;
    spec.info.replacementDrives = {1, 2};
    // Neither of these fields names drive 1, 2 or 3, so the percentages decide. Drive 1 is a
    // replacement with an entry of 40 and becomes rebuilding; drive 2 is a replacement without an
    // entry and has to wait. Drive 3 has an entry of 100 but is no replacement, so its failed
    // status stays.
    spec.info.driveRebuilding = 255;
    spec.info.extendedDriveRebuilding = 0xFFFF;
    spec.info.rebuildPercentages = {{1, 40}, {3, 100}};
    Schema::LogicalDrive& drive = One(spec);
    EXPECT_TRUE(Read(drive).IsSuccess());
    EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_RECOVERING);
    EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_BLOCKS_LEFT_TO_REBUILD), "250");
    EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_REBUILD_PERCENT_COMPLETE), "75.000000");
    // Both drives that the fault tolerance allows for are being replaced, so none counts as done:
    // (0 + 75) / 2 = 37.5, where 75 is (1000 - 250) / 1000.
    EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE), "37.500000");
    EXPECT_EQ(drives[0]->GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_REBUILDING);
    EXPECT_EQ(drives[1]->GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_REBUILD_WAIT);
    EXPECT_EQ(drives[2]->GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_FAILED);
}

// Each percentage has its own base. Expansion uses the usable blocks, (3000 - 750) / 3000 = 75 %,
// while parity initialisation uses the blocks per drive, (1000 - 500) / 1000 = 50 %. A base of 0
// leaves the percentage out. With the 64-bit count at 0 the 32-bit maximum 4294967295 is reported
// as it stands. Unlike the operation that refreshes progress alone, this read also reports the
// blocks left for a drive that is ready for recovery.
TEST_F(ReadLogicalDriveInfoTest, ProgressCases) {
    const struct {
        const char* name;
        uint8_t unitStatus;
        uint32_t left, perDrive, usable;
        uint64_t bigLeft;
        std::vector<unsigned> replacements;
        std::vector<std::pair<const char*, std::string>> expected;
    } cases[] = {
        {"three replacements, two for fault tolerance", 5, 250, 1000, 3000, 0, {1, 2, 3},
         {{ATTR_NAME_REBUILD_PERCENT_COMPLETE, "75.000000"},
          {ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE, ""}}},
        {"big blocks left", 5, 0xFFFFFFFFu, 1000, 3000, 0, {},
         {{ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, "4294967295"}}},
        {"0 blocks per drive: no percentage", 5, 10, 0, 3000, 0, {},
         {{ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, "10"}, {ATTR_NAME_REBUILD_PERCENT_COMPLETE, ""}}},
        {"ready for recovery", 4, 99, 1000, 3000, 0, {},
         {{ATTR_NAME_REBUILD_PERCENT_COMPLETE, "0.000000"}, {ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, "99"}}},
        {"expanding", 10, 750, 1000, 3000, 0, {},
         {{ATTR_NAME_EXPAND_PERCENT_COMPLETE, "75.000000"}, {ATTR_NAME_BLOCKS_LEFT_TO_EXPAND, "750"}}},
        {"expanding, 0 usable blocks", 10, 750, 1000, 0, 0, {},
         {{ATTR_NAME_EXPAND_PERCENT_COMPLETE, ""}}},
        {"queued for expansion", 12, 5, 1000, 3000, 0, {},
         {{ATTR_NAME_EXPAND_PERCENT_COMPLETE, "0.000000"}}},
        {"parity initialisation", 18, 500, 1000, 3000, 0, {},
         {{ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED, "50.000000"}}},
        {"ok: nothing", 0, 500, 1000, 3000, 0, {},
         {{ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, ""}, {ATTR_NAME_EXPAND_PERCENT_COMPLETE, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        LogicalDriveSpec spec = Raid5();
        spec.unitStatus = c.unitStatus;
        // Fixed for the whole table, so the row with three replacements exceeds it and gets no
        // fault-tolerance percentage.
        spec.info.drivesForFaultTolerance = 2;
        spec.info.blocksLeft = c.left;
        spec.info.blocksPerDrive = c.perDrive;
        spec.info.blocksOnVolume = c.usable;
        spec.info.bigBlocksLeft = c.bigLeft;
        spec.info.replacementDrives = c.replacements;
        Schema::LogicalDrive& drive = One(spec);
        EXPECT_TRUE(Read(drive).IsSuccess());
        for (const auto& e : c.expected) {
            SCOPED_TRACE(e.first);
            EXPECT_EQ(drive.GetAttributeText(e.first), e.second);
        }
    }
}

// Cache bit 0x01 makes the drive a cache LUN and 0x02 a primary LUN; state 1 is good and 16 is
// destroyed. A destroyed cache leaves the primary with no association and no cache state, while
// the cache LUN itself still reports its state and dirty lines. The flush progress is a fraction,
// (1000 - 250) / 1000 = 0.75, and not a value out of 100. A cache LUN on a controller without SSD
// caching keeps its association but gets the unsupported status.
TEST_F(ReadLogicalDriveInfoTest, CacheAttributes) {
    struct Case {
        const char* name;
        bool ssdCaching;
        const char* cacheStatus;
        uint8_t bits;
        uint8_t state;
        std::vector<unsigned> disabled;
        uint16_t number;
        std::vector<std::pair<const char*, std::string>> expected;
    };
    const Case cases[] = {
        {"cache permanently disabled", false, ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED, 0, 0, {}, 0,
         {{ATTR_NAME_ARRAY_ACCELERATOR, ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED},
          {ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR, ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED},
          {ATTR_NAME_CACHING_ASSOCIATION, ATTR_VALUE_CACHING_ASSOCIATION_NONE}}},
        {"drive 40 beyond the 32-bit map", false, "", 0, 0, {}, 40,
         {{ATTR_NAME_ARRAY_ACCELERATOR, ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED},
          {ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR, ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE}}},
        {"drive in the disabled map", false, "", 0, 0, {3}, 3,
         {{ATTR_NAME_ARRAY_ACCELERATOR, ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED}}},
        {"primary LUN destroyed", true, "", 0x02, 16, {}, 0,
         {{ATTR_NAME_LU_CACHE_STATE, ""},
          {ATTR_NAME_DIRTY_CACHE_LINES, ""},
          {ATTR_NAME_CACHING_ASSOCIATION, ATTR_VALUE_CACHING_ASSOCIATION_NONE},
          {ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR, ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE}}},
        {"cache LUN destroyed", true, "", 0x01, 16, {}, 0,
         {{ATTR_NAME_LU_CACHE_STATE, ATTR_VALUE_LU_CACHE_STATE_DESTROYED},
          {ATTR_NAME_DIRTY_CACHE_LINES, "250"},
          {ATTR_NAME_CACHING_ASSOCIATION, ""}}},
        {"primary LUN good", true, "", 0x02, 1, {}, 0,
         {{ATTR_NAME_LU_CACHE_STATE, ATTR_VALUE_LU_CACHE_STATE_GOOD},
          {ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT, "0.750000"},
          {ATTR_NAME_CACHING_ASSOCIATION, ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN},
          {ATTR_NAME_CACHE_LUN, "7"},
          {ATTR_NAME_PRIMARY_LUN, "0"},
          {ATTR_NAME_CACHE_WRITE_POLICY_STATUS, ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_DDR_UNSAFE},
          {ATTR_NAME_CACHE_WRITE_POLICY_REQUESTED, ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_WRITEBACK},
          {ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR, ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_SSD_CACHE},
          {ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK}}},
        {"cache association without SSD caching", false, "", 0x01, 0, {}, 0,
         {{ATTR_NAME_CACHING_ASSOCIATION, ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN},
          {ATTR_NAME_STATUS, ATTR_VALUE_STATUS_UNSUPPORTED_ON_THIS_CONTROLLER}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Limits above the default of the other tests, because one row uses logical drive 40.
        Make(64, 128);
        if (c.ssdCaching) {
            Set(ATTR_NAME_SSD_CACHING_SUPPORTED, ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE);
        }
        if (*c.cacheStatus != 0) {
            Set(ATTR_NAME_CACHE_STATUS, c.cacheStatus);
        }
        array = &AddArray(*controller, 0, {c.number}, {0, 1, 2, 3});
        LogicalDriveSpec spec = Raid5();
        spec.info.cacheBits = c.bits;
        spec.info.cacheOtherUnit = 7;
        replies->Set(c.number, spec);
        Schema::LogicalDrive& drive = AddLogicalDrive(*array, c.number, "");
        // The three replies share opcode 0xC1 and differ in unit and parameter. The
        // controller-wide status is answered for unit 0 and carries the map of disabled drives.
        Answer(0xC1, Platform::Sim::CacheConfigStatusReply(64, 9, c.disabled, 0), 0);
        // The statistics are looked up with 1 in the upper half of the parameter and the drive
        // number in the lower 16 bits, so drive 0 gives 0x10000 and drive 40 gives 0x10028.
        Answer(0xC1, Platform::Sim::LuCacheStatisticsReply(c.state, 250, 1000), 1,
               (1 << 16) | c.number);
        // The settings are keyed by 7, the other unit named in the spec, and not by the number of
        // the drive being read. A request with the drive's own number would find no such reply.
        Answer(0xC1, Platform::Sim::LuCacheSettingsReply(3, 1), 1, 7);
        EXPECT_TRUE(Read(drive).IsSuccess());
        for (const auto& e : c.expected) {
            SCOPED_TRACE(e.first);
            EXPECT_EQ(drive.GetAttributeText(e.first), e.second);
        }
    }
}

// The fixed length of the reply tells which fields exist. At 1394 there are 32 entries and no
// percentage; at 1442 one percentage (33) is given, valid just for the volume named as current; at
// 1443 per-drive arrays follow, so drive 0 gets its own 66 although volume 4 is current, and drive
// 40 is covered too. Status 0x35 is 0x05 with both bits of 0x30 set, which reports uncorrected
// errors in both passes.
TEST_F(ReadLogicalDriveInfoTest, SurfaceAnalysis) {
    struct Case {
        const char* name;
        const char* raid;
        uint8_t unitStatus;
        uint32_t fixedLength;
        uint16_t status;
        uint16_t currentVolume;
        uint16_t number;
        std::vector<std::pair<const char*, std::string>> expected;
    };
    const Case cases[] = {
        {"0x05 completed", "5", 0, 1394, 0x05, 9, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_STATUS, ATTR_VALUE_PARITY_INITIALIZATION_STATUS_COMPLETED},
          {ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME, "11"}, {ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT, "12"},
          {ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED, "13"}}},
        {"0x04 not started", "5", 0, 1394, 0x04, 9, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_STATUS, ATTR_VALUE_PARITY_INITIALIZATION_STATUS_NOT_STARTED}}},
        {"0x84 in progress, no percentage", "5", 0, 1394, 0x84, 0, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_STATUS, ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS},
          {ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE, ""}}},
        {"0x00 in progress, current volume", "5", 0, 1442, 0x00, 0, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE, "33"}}},
        {"0x00 in progress, another volume", "5", 0, 1442, 0x00, 4, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE, ""}}},
        {"0x00 in progress, extended", "5", 0, 1443, 0x00, 4, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE, "66"}, {ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME, "11"}}},
        {"0x01 completed", "5", 0, 1394, 0x01, 0, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_STATUS, ATTR_VALUE_PARITY_INITIALIZATION_STATUS_COMPLETED}}},
        {"0x06 failed", "5", 0, 1394, 0x06, 0, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_STATUS, ATTR_VALUE_PARITY_INITIALIZATION_STATUS_FAILED}}},
        {"0x30 both passes", "5", 0, 1394, 0x35, 0, 0,
         {{ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR, ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_BOTH_PASSES}}},
        {"RAID 1: nothing", "1", 0, 1394, 0x35, 0, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_STATUS, ""}, {ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME, ""}}},
        {"failed drive: nothing", "5", 1, 1394, 0x05, 0, 0,
         {{ATTR_NAME_PARITY_INITIALIZATION_STATUS, ""}}},
        {"drive 40 past the 32 legacy entries", "5", 0, 1394, 0x05, 0, 40,
         {{ATTR_NAME_PARITY_INITIALIZATION_STATUS, ""}, {ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME, ""}}},
        {"drive 40 in the extended arrays", "5", 0, 1443, 0x05, 0, 40,
         {{ATTR_NAME_PARITY_INITIALIZATION_STATUS, ATTR_VALUE_PARITY_INITIALIZATION_STATUS_COMPLETED},
          {ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED, "13"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Make(64, 128);
        array = &AddArray(*controller, 0, {c.number}, {0, 1, 2, 3});
        LogicalDriveSpec spec = Raid5();
        spec.unitStatus = c.unitStatus;
        // The RAID column matters just for "1", which turns the base spec into a mirror; the read
        // takes the level from the controller's reply and not from the empty text given to
        // AddLogicalDrive.
        if (std::string(c.raid) == "1") {
            spec.info.faultTolerance = 2;
        }
        replies->Set(c.number, spec);
        Schema::LogicalDrive& drive = AddLogicalDrive(*array, c.number, "");
        // Rows that expect no status, such as RAID 1, a failed drive or a number past the legacy
        // entries, pass only if the read removes this value.
        drive.SetAttribute(Attribute(ATTR_NAME_PARITY_INITIALIZATION_STATUS, Core::AttributeValue("stale")));
        // The entry holds the drive number, the status, pass time 11, pass count 12, 13 reassigned
        // blocks and the drive's own percentage 66. The last argument, 33, is the percentage for
        // the current volume. The numbers all differ, so a value taken from the wrong field is
        // noticed.
        Answer(0x70, Platform::Sim::SurfaceStatusReply(
                         64, c.fixedLength, {{c.number, c.status, 11, 12, 13, 66}}, c.currentVolume, 33));
        EXPECT_TRUE(Read(drive).IsSuccess());
        for (const auto& e : c.expected) {
            SCOPED_TRACE(e.first);
            EXPECT_EQ(drive.GetAttributeText(e.first), e.second);
        }
    }
}

// The type of a split mirror half depends on other drives below the same controller, so four
// drives are set up together: an orphaned backup, a cache drive, and a primary with its backup.
// The boot target is found by comparing the drive's identifier with the boot volumes named on the
// controller.
TEST_F(ReadLogicalDriveInfoTest, LogicalDriveTypeAndBootTarget) {
    Make();
    // Matches the first drive's sixteen bytes of 0xAA, since the identifier is compared as 32
    // uppercase hex digits.
    Set(ATTR_NAME_BOOT_VOLUME_PRIMARY, std::string(32, 'A'));
    array = &AddArray(*controller, 0, {0}, {0, 1, 2, 3});
    Schema::Array& second = AddArray(*controller, 1, {1, 2}, {4, 5, 6, 7});

    LogicalDriveSpec orphan = Raid5();
    orphan.info.signature = 10;
    // No drive in this test has signature 99, which is what makes this backup an orphan.
    orphan.info.otherSignature = 99; // nobody
    orphan.info.property = 0x02;     // backup
    orphan.info.page83 = Bytes(16, 0xAA);
    replies->Set(0, orphan);
    Schema::LogicalDrive& backup = AddLogicalDrive(*array, 0, "");

    LogicalDriveSpec cache = Raid5();
    cache.info.property = 0x04;
    // Becomes 32 times the letter B, which matches no boot volume until the secondary one is set
    // further down.
    cache.info.page83 = Bytes(16, 0xBB);
    replies->Set(1, cache);
    Schema::LogicalDrive& cacheDrive = AddLogicalDrive(second, 1, "");

    // Drive 2 is a primary whose partner (drive 3) is hidden and stamped; the
    // halves of a split mirror are striped (RAID 0).
    LogicalDriveSpec primary = Raid5();
    primary.info.faultTolerance = 0;
    // Signatures 20 and 30 point at each other in this spec and the partner's. That mutual
    // reference pairs the two drives.
    primary.info.signature = 20;
    primary.info.otherSignature = 30;
    replies->Set(2, primary);
    Schema::LogicalDrive& primaryDrive = AddLogicalDrive(second, 2, "");
    LogicalDriveSpec partner = Raid5();
    partner.info.faultTolerance = 0;
    partner.info.signature = 30;
    partner.info.otherSignature = 20;
    partner.info.property = 0x02;
    partner.info.biosFlags = 0x02;
    partner.info.backupTimestamp = (2020u << 20) | (1u << 16) | (1u << 11);
    replies->Set(3, partner);
    Schema::LogicalDrive& partnerDrive = AddLogicalDrive(second, 3, "");

    // All four drives go through the top-down pass before the bottom-up one starts. The primary is
    // read before its partner, so on the first pass the partner's signature is not yet in the
    // tree; by the second pass all of them are.
    for (Schema::LogicalDrive* d : {&backup, &cacheDrive, &primaryDrive, &partnerDrive}) {
        EXPECT_TRUE(Read(*d).IsSuccess());
    }
    EXPECT_EQ(backup.GetAttributeText(ATTR_NAME_BOOT_TARGET), ATTR_VALUE_BOOT_TARGET_TRUE);
    EXPECT_FALSE(cacheDrive.HasAttribute(ATTR_NAME_BOOT_TARGET));
    // No identifier at all (the VPD page fails too) is no boot target, though
    // the controller names no secondary.
    EXPECT_FALSE(primaryDrive.HasAttribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER));
    EXPECT_FALSE(primaryDrive.HasAttribute(ATTR_NAME_BOOT_TARGET));

    // Set between the two passes, so the cache drive changes from no boot target to boot target.
    // This shows that the bottom-up pass compares again instead of keeping the first answer.
    Set(ATTR_NAME_BOOT_VOLUME_SECONDARY, std::string(32, 'B'));
    for (Schema::LogicalDrive* d : {&backup, &cacheDrive, &primaryDrive, &partnerDrive}) {
        EXPECT_TRUE(Read(*d, true).IsSuccess());
    }
    EXPECT_EQ(backup.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE),
              ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN);
    EXPECT_EQ(cacheDrive.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE), ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE);
    EXPECT_EQ(cacheDrive.GetAttributeText(ATTR_NAME_BOOT_TARGET), ATTR_VALUE_BOOT_TARGET_TRUE);
    EXPECT_EQ(primaryDrive.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE),
              ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY);
    // The backup half of a visible, unstamped primary.
    EXPECT_EQ(partnerDrive.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE),
              ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP);
}

// Without a page-83 identifier in the identify reply and without an answer
// to the device-identification page the drive has no unique identifier.
TEST_F(ReadLogicalDriveInfoTest, NoIdentifierWhenBothSourcesFail) {
    Schema::LogicalDrive& drive = Discovered(Raid5());
    // An identifier from an earlier read must not outlive one that finds none.
    drive.SetAttribute(Attribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, Core::AttributeValue("OLD")));
    EXPECT_TRUE(Read(drive).IsSuccess());
    EXPECT_FALSE(drive.HasAttribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER));
}

// The device-identification page of a logical drive, written at its literal
// offsets: byte 1 the page code, bytes 2-3 the page length, then designators
// of {code set, type, reserved, length} and their bytes.
Bytes IdentificationPage(const std::vector<Bytes>& designators) {
    Bytes page = {0x00, 0x83, 0x00, 0x00};
    for (const Bytes& designator : designators) {
        page.insert(page.end(), designator.begin(), designator.end());
    }
    // The length leaves out the four header bytes and is stored high byte first. Designators of 8,
    // 16 and 20 bytes make a page of 48 bytes and a length of 44, stored as 0x00, 0x2C.
    page[2] = static_cast<uint8_t>((page.size() - 4) >> 8);
    page[3] = static_cast<uint8_t>(page.size() - 4);
    return page;
}

// Puts the four-byte header in front of the identifier. Its length field is a single byte, so the
// identifier may have at most 255 bytes; the 16 bytes of kNaa6 give a designator of 20.
Bytes Designator(uint8_t type, const Bytes& bytes) {
    Bytes designator = {0x01, type, 0x00, static_cast<uint8_t>(bytes.size())};
    designator.insert(designator.end(), bytes.begin(), bytes.end());
    return designator;
}

// The upper four bits of the first byte are the NAA type, here 6.
const Bytes kNaa6 = {0x60, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                     0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const char* const kNaa6Text = "600102030405060708090A0B0C0D0E0F";

// With an all-zero identifier in the identify reply the read asks the logical
// drive itself (INQUIRY, EVPD, page 83h, 157 bytes, through its own LUN) and
// takes its 16-byte NAA type 6 designator; anything else leaves no
// identifier, never a made-up one.
TEST_F(ReadLogicalDriveInfoTest, VolumeIdentifierFallsBackToTheDrivesOwnPage) {
    Bytes vendor = {0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01};
    Bytes naa5 = kNaa6;
    // Same length as kNaa6 but NAA type 5, so a read that looked at the designator's size alone
    // would wrongly take it.
    naa5[0] = 0x50;
    // A page whose length (28) ends inside its last designator: the NAA
    // designator's header and first four bytes arrive, the rest does not.
    Bytes overrunning = IdentificationPage(
        {vendor, Designator(0x01, Bytes(8, 0x41)), Designator(0x03, kNaa6)});
    // The designators take 8 + 12 + 20 = 40 bytes. A length of 28 leaves 8 for the last one, its
    // header and four bytes of the identifier. 28 is also the smallest length the read accepts, so
    // this page is refused for the overrun and not for being short.
    overrunning[3] = 28;
    overrunning.resize(4 + 28);
    // The page with just the NAA 6 designator has a length of 20 and is refused although the
    // identifier is complete. The NAA 5 page reaches exactly 28, so there the type decides. A
    // transfer of 3 bytes ends inside the header; one of 24 holds the header and a first
    // designator of 20 bytes, which is enough.
    const struct {
        const char* name;
        Bytes identify;                // the identify reply's page-83 bytes
        bool target;                   // a logical-drive target at the drive's LUN
        bool answers;                  // ... that has the page
        Bytes page;                    // the page (empty: the simulated drive's own)
        size_t cutTo;                  // a transfer cut to so many bytes (0: none)
        bool asked;                    // the drive received the INQUIRY
        std::string expected;          // "" = absent
    } cases[] = {
        {"identify identifier, no inquiry", Bytes(16, 0xAB), true, true, {}, 0, false,
         "ABABABABABABABABABABABABABABABAB"},
        {"all-zero identify takes the drive's NAA 6", {}, true, true, {}, 0, true, kNaa6Text},
        {"NAA 6 after other designators", {}, true, true,
         IdentificationPage({vendor, Designator(0x01, Bytes(12, 0x41)), Designator(0x03, kNaa6)}),
         0, true, kNaa6Text},
        {"page not supported (CHECK CONDITION)", {}, true, false, {}, 0, true, ""},
        {"no target at the drive's LUN", {}, false, false, {}, 0, false, ""},
        {"NAA 5 only", {}, true, true,
         IdentificationPage({Designator(0x03, naa5), vendor}), 0, true, ""},
        {"NAA 6 designator of 8 bytes", {}, true, true,
         IdentificationPage({Designator(0x03, Bytes(kNaa6.begin(), kNaa6.begin() + 8)), vendor,
                             Designator(0x01, Bytes(16, 0x41))}),
         0, true, ""},
        {"designator running past the page", {}, true, true, overrunning, 0, true, ""},
        {"transfer cut before the page length", {}, true, true, {}, 3, true, ""},
        {"transfer cut after the NAA designator", {}, true, true, {}, 24, true, kNaa6Text},
        {"page length below 28", {}, true, true,
         IdentificationPage({Designator(0x03, kNaa6)}), 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        std::shared_ptr<Platform::Sim::LogicalDrive> target;
        if (c.target) {
            target = std::make_shared<Platform::Sim::LogicalDrive>(1000);
            if (c.answers) {
                // Without a page in the row the simulated drive builds its own from the
                // identifier; otherwise the row's bytes are returned as they are. With answers
                // false neither is set, and the drive rejects the page.
                if (c.page.empty()) {
                    target->SetVolumeIdentifier(kNaa6);
                } else {
                    Platform::Sim::ScsiReply reply;
                    reply.data = c.page;
                    target->SetReply(0x12, 0x83, reply);
                }
            }
            if (c.cutTo != 0) {
                target->ScriptShortReply(c.cutTo, 1, 0x12);
            }
            // The target has to be added after Restart, which replaces the adapter, and before the
            // read that sends the INQUIRY to this LUN.
            adapter->AddCissTarget(Platform::Sim::LogicalDriveLun(0), target);
        }
        LogicalDriveSpec spec = Raid5();
        spec.info.page83 = c.identify;
        Schema::LogicalDrive& drive = Discovered(spec);
        // An old value in place, so the rows that expect no identifier also prove that it is
        // removed.
        drive.SetAttribute(Attribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, Core::AttributeValue("OLD")));
        EXPECT_TRUE(Read(drive).IsSuccess());
        EXPECT_EQ(drive.GetAttributeText(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER), c.expected);
        EXPECT_EQ(drive.HasAttribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER), !c.expected.empty());
        // The row without a target has nothing that could record commands, so just its missing
        // identifier is checked.
        if (target) {
            std::vector<Bytes> inquiries;
            for (const auto& command : target->Received()) {
                // The drive may have received other commands as well; opcode 0x12 in the first CDB
                // byte picks out the INQUIRYs.
                if (!command.cdb.empty() && command.cdb[0] == 0x12) {
                    inquiries.push_back(command.cdb);
                }
            }
            if (c.asked) {
                // An ASSERT because the next line indexes the list. It also limits the read to one
                // INQUIRY, with no retry after a refused or shortened page.
                ASSERT_EQ(inquiries.size(), 1u);
                // EVPD bit, page 0x83 and the allocation length 0x009D, which is 157 and must
                // agree with the transfer length checked next.
                EXPECT_EQ(inquiries[0], (Bytes{0x12, 0x01, 0x83, 0x00, 0x9D, 0x00}));
                EXPECT_EQ(target->Received().back().dataInLength, 157u);
            } else {
                EXPECT_TRUE(inquiries.empty());
            }
        }
    }
}

} // namespace
} // namespace ArrayTests
