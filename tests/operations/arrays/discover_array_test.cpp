/*
 * Runs array discovery against a simulated array controller and checks both the arrays it
 * publishes and the commands it sends to get there. A test sizes the controller with Make, gives
 * the number of configured logical drives with Identify, scripts a reply for each unit, and then
 * calls DiscoverArrays directly or goes through Reenumerate. Arrays and LogicalDriveCommands then
 * show the outcome. The merge test works on the grouping function alone, without a controller, and
 * the last test takes the replies from an XML machine description instead of from specs built in
 * code.
 */
#include "array_test_support.h"

#include "core/constants/operation_names.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "platform/sim/machine_xml.h"
#include "operations/registration/register_device_operations.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

namespace {

using namespace ArrayTests;
using Platform::Sim::LogicalDriveSpec;

// Holds the numbers of the set bits of a map, so it can be compared with the result of Bits.
// Logical-drive numbers are kept in it as well as physical ones.
typedef std::vector<unsigned> Drives;
// Each pair is an opcode and the logical drive number it was sent for.
typedef std::vector<std::pair<int, int>> Commands;

// Of the extra flags, the grouping cases use 0x01 for roaming spares and 0x08 for I/O bypass, so
// 0x09 asks for both.
LogicalDriveSpec Spec(Drives data, Drives spares = {}, uint8_t moreFlags = 0) {
    LogicalDriveSpec spec;
    spec.dataDrives = std::move(data);
    spec.spareDrives = std::move(spares);
    spec.moreUnitFlags = moreFlags;
    return spec;
}

// A unit whose reply has no data drives is what the walk takes as an unconfigured number.
LogicalDriveSpec Unconfigured() {
    return Spec({});
}

// The spec is taken by value, so the caller gets a changed copy and these helpers can be nested
// around Spec.
LogicalDriveSpec InStatus(LogicalDriveSpec spec, uint8_t status) {
    spec.unitStatus = status;
    return spec;
}

LogicalDriveSpec WithOriginal(LogicalDriveSpec spec, Drives original) {
    // This flag makes discovery ask for the original configuration: opcode 0x55 is expected only
    // for units that carry it.
    spec.configurationFlags = 0x02;
    spec.originalDataDrives = std::move(original);
    return spec;
}

// The config and status commands of each number, in order.
Commands Walked(std::vector<int> numbers) {
    // For {0, 1} the result is 0x50 for 0, 0x12 for 0, 0x50 for 1, 0x12 for 1: both commands of a
    // number come before the next number.
    Commands commands;
    for (int number : numbers) {
        commands.push_back({0x50, number});
        commands.push_back({0x12, number});
    }
    return commands;
}

// The position of an entry in its case is also the array number it must have.
struct ExpectedArray {
    Drives logical;
    Drives data;
    Drives transient;
    Drives spares;
    const char* mode;
    // Compared with the array's auxiliary value: 1 when every logical drive in the array has the
    // bypass flag and the controller supports it, otherwise 0.
    int ioBypass;
};

struct GroupingCase {
    const char* name;
    // The number of configured logical drives the walk looks for. At 255 the extended count is
    // used in its place.
    uint8_t configured;
    uint16_t extended;
    // Upper bound of the walk: with 4, numbers 0 to 3 are asked even if the configured count has
    // not been reached.
    Platform::WORD maxLogical;
    bool parityInitialisationSupported;
    bool ioBypassSupported;
    // Replies keyed by logical drive number. Some cases script more units than the walk may reach,
    // to show that it stops in time.
    std::vector<std::pair<uint16_t, LogicalDriveSpec>> units;
    // The exact sequence expected, so a command too many or too few fails the case even when the
    // arrays are right.
    Commands commands;
    std::vector<ExpectedArray> arrays;
};

const char* const kDedicated = ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED;
const char* const kRoaming = ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING;
constexpr uint8_t kRpiQueued = 19;

class DiscoverArrayTest : public ArrayControllerTree {};

TEST_F(DiscoverArrayTest, GroupsLogicalDrivesIntoArrays) {
    Commands transientWalk = Walked({0});
    // Walked knows only the two usual commands, so the original-configuration read is put in by
    // hand. The full order is 0x50, 0x12 and 0x55 for unit 0, then 0x50 and 0x12 for unit 1.
    transientWalk.push_back({0x55, 0});
    for (const auto& command : Walked({1})) {
        transientWalk.push_back(command);
    }
    // In the first case units 0 and 1 open arrays on drives {0, 1} and {2, 3}. Unit 2 on {1, 2}
    // touches both but joins only array 0, which grows to {0, 1, 2}, while array 1 keeps drive 2
    // as well. In the roaming case unit 2 carries flag 0x01 but has no spares, so its array stays
    // dedicated. In the last case drives 2 and 3 have left unit 0, yet only 2 is transient because
    // 3 is now a spare of unit 1.
    const GroupingCase cases[] = {
        {"disjoint drives give arrays 0 and 1; a third touching both joins array 0",
         3, 0, 32, false, false,
         {{0, Spec({0, 1})}, {1, Spec({2, 3})}, {2, Spec({1, 2})}},
         Walked({0, 1, 2}),
         {{{0, 2}, {0, 1, 2}, {}, {}, kDedicated, 0}, {{1}, {2, 3}, {}, {}, kDedicated, 0}}},
        {"a count of 0 sends no logical-drive command", 0, 0, 32, false, false,
         {{0, Spec({0})}}, {}, {}},
        {"a count of 255 reads the extended count", 255, 2, 32, false, false,
         {{0, Spec({0})}, {1, Spec({1})}, {2, Spec({2})}},
         Walked({0, 1}),
         {{{0}, {0}, {}, {}, kDedicated, 0}, {{1}, {1}, {}, {}, kDedicated, 0}}},
        {"unconfigured numbers are skipped; the walk stops at the count", 2, 0, 32, false, false,
         {{0, Unconfigured()}, {1, Spec({4})}, {2, Spec({5})}, {3, Spec({6})}},
         Walked({0, 1, 2}),
         {{{1}, {4}, {}, {}, kDedicated, 0}, {{2}, {5}, {}, {}, kDedicated, 0}}},
        {"the walk stops at the controller's maximum", 5, 0, 4, false, false,
         {{0, Unconfigured()}, {1, Spec({4})}, {2, Unconfigured()}, {3, Unconfigured()}},
         Walked({0, 1, 2, 3}),
         {{{1}, {4}, {}, {}, kDedicated, 0}}},
        {"parity initialisation queued without controller support: left out", 2, 0, 2, false,
         false, {{0, InStatus(Spec({0}), kRpiQueued)}, {1, Spec({1})}},
         Walked({0, 1}),
         {{{1}, {1}, {}, {}, kDedicated, 0}}},
        {"parity initialisation queued with support: grouped", 2, 0, 2, true, false,
         {{0, InStatus(Spec({0}), kRpiQueued)}, {1, Spec({1})}},
         Walked({0, 1}),
         {{{0}, {0}, {}, {}, kDedicated, 0}, {{1}, {1}, {}, {}, kDedicated, 0}}},
        {"spares with the roaming flag make the whole array roaming; I/O bypass needs every "
         "logical drive",
         4, 0, 32, false, true,
         {{0, Spec({0, 1}, {4}, 0x09)}, {1, Spec({1, 2}, {}, 0x08)}, {2, Spec({5}, {}, 0x09)},
          {3, Spec({5, 6}, {}, 0x00)}},
         Walked({0, 1, 2, 3}),
         {{{0, 1}, {0, 1, 2}, {}, {4}, kRoaming, 1}, {{2, 3}, {5, 6}, {}, {}, kDedicated, 0}}},
        {"I/O bypass without controller support", 1, 0, 32, false, false,
         {{0, Spec({0}, {}, 0x08)}}, Walked({0}),
         {{{0}, {0}, {}, {}, kDedicated, 0}}},
        {"a drive of the original configuration no longer used is transient unless now a spare",
         2, 0, 32, false, false,
         {{0, WithOriginal(Spec({0, 1}), {0, 1, 2, 3})}, {1, Spec({5}, {3})}},
         transientWalk,
         {{{0}, {0, 1}, {2}, {}, kDedicated, 0}, {{1}, {5}, {}, {3}, kDedicated, 0}}},
    };
    for (const GroupingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp for this test, so each case first tears down what
        // stands and then builds a new fixture. The framework's own TearDown after the body closes
        // the last one, which keeps the calls paired.
        TearDown();
        SetUp();
        Make(c.maxLogical, 128);
        // The attribute is set only for cases with support; the others leave the controller as
        // Make built it.
        if (c.parityInitialisationSupported) {
            Set(ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED,
                ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE);
        }
        if (c.ioBypassSupported) {
            Set(ATTR_NAME_IO_BYPASS_SUPPORTED, ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE);
        }
        Identify(c.configured, c.extended);
        for (const auto& unit : c.units) {
            replies->Set(unit.first, unit.second);
        }

        Core::OperationReturn result = DiscoverArrays();
        EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.commands, LogicalDriveCommands());
        std::vector<Schema::Array*> arrays = Arrays();
        // This must stop the case on a mismatch, because the loop uses the same index for both
        // lists.
        ASSERT_EQ(c.arrays.size(), arrays.size());
        for (size_t i = 0; i < arrays.size(); ++i) {
            const ExpectedArray& expected = c.arrays[i];
            Schema::Array& array = *arrays[i];
            EXPECT_EQ(std::to_string(i), array.GetAttributeText(ATTR_NAME_ARRAY_NUMBER)) << i;
            EXPECT_EQ(expected.logical, Bits(array.GetLogicalDriveMap())) << i;
            EXPECT_EQ(expected.data, Bits(array.GetDataDriveMap())) << i;
            EXPECT_EQ(expected.transient, Bits(array.GetTransientDataDriveMap())) << i;
            EXPECT_EQ(expected.spares, Bits(array.GetSpareDriveMap())) << i;
            EXPECT_EQ(expected.mode, array.GetAttributeText(ATTR_NAME_SPARE_REBUILD_MODE)) << i;
            EXPECT_EQ(expected.ioBypass, array.GetAuxValue()) << i;
            // The map lengths do not shrink with the controller's maximum: 4 bytes hold 32 logical
            // drives even where the case allows only 2, and 16 bytes hold 128 physical drives.
            EXPECT_EQ(4u, array.GetLogicalDriveMap().GetByteLength());
            EXPECT_EQ(16u, array.GetDataDriveMap().GetByteLength());
        }
    }
}

// Over 32 logical and 128 physical drives every map has the controller's
// length, and the physical-drive maps come from the extended maps after the
// fixed parts.
TEST_F(DiscoverArrayTest, LargeControllersUseExtendedMaps) {
    Make(40, 200);
    // One configured drive is announced and it sits at number 35, so the walk has to pass 35 empty
    // numbers, 0 to 34, before it finds it.
    Identify(1);
    LogicalDriveSpec empty;
    empty.maxPhysicalDrives = 200;
    for (uint16_t unit = 0; unit < 35; ++unit) {
        replies->Set(unit, empty);
    }
    LogicalDriveSpec large;
    large.maxPhysicalDrives = 200;
    // Drive 3 lies inside the first 128 and drives 150 and 199 beyond them, so the check covers
    // both sides of that limit. 199 is the last number a 200-drive controller can have.
    large.dataDrives = {3, 150, 199};
    large.spareDrives = {140};
    large.activeSpares = {141};
    large.failedDrives = {150};
    replies->Set(35, large);

    EXPECT_TRUE(DiscoverArrays().IsSuccess());
    std::vector<Schema::Array*> arrays = Arrays();
    ASSERT_EQ(1u, arrays.size());
    Schema::Array& array = *arrays[0];
    // 40 logical drives take 40 / 8 = 5 bytes, and below 200 physical drives take 200 / 8 = 25.
    EXPECT_EQ(5u, array.GetLogicalDriveMap().GetByteLength());
    EXPECT_EQ((Drives{35}), Bits(array.GetLogicalDriveMap()));
    EXPECT_EQ(25u, array.GetDataDriveMap().GetByteLength());
    EXPECT_EQ((Drives{3, 150, 199}), Bits(array.GetDataDriveMap()));
    EXPECT_EQ((Drives{140}), Bits(array.GetSpareDriveMap()));
    EXPECT_EQ((Drives{141}), Bits(array.GetActiveSpareMap()));
    EXPECT_EQ((Drives{150}), Bits(array.GetFailedDriveMap()));
    // The configuration was sized by a probe before the first real read.
    const auto& received = sim->ReceivedControllerCommands();
    // Entries 1 and 2 are read next, so at least three commands must be there.
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(0x50, received[1].opcode);
    EXPECT_EQ(1024, received[1].transferLength);
    EXPECT_EQ(0x50, received[2].opcode);
    // A map for 200 drives is 25 bytes long, so the real read asks for 1024 + 50 = 1074 bytes
    // where the probe asked for 1024.
    EXPECT_EQ(1024 + 2 * 25, received[2].transferLength);
}

TEST_F(DiscoverArrayTest, LogicalDrivesGetTheirOsNodeAddresses) {
    Make();
    // Two configured drives at numbers 1 and 4, with gaps around them, show that addresses follow
    // the logical drive number and not the order of discovery.
    Identify(2);
    replies->Set(0, Unconfigured());
    replies->Set(1, Spec({0, 1}));
    replies->Set(2, Unconfigured());
    replies->Set(3, Unconfigured());
    // Shares drive 1 with unit 1, so both end up in one array and its address list has two
    // entries.
    replies->Set(4, Spec({1, 2}));
    ReportLocal(1, 0xA1);
    // Number 4 is not in the report: the second lookup makes its node.
    ASSERT_TRUE(DiscoverArrays().IsSuccess());
    std::vector<Schema::Array*> arrays = Arrays();
    ASSERT_EQ(1u, arrays.size());
    // Copied into a vector so that the entries can be counted and indexed.
    std::vector<NamedValue> entries(arrays[0]->GetLogicalDriveAddresses().begin(),
                                    arrays[0]->GetLogicalDriveAddresses().end());
    ASSERT_EQ(2u, entries.size());
    Interface::SysMod::NodeAddressFields first, second;
    Interface::SysMod::SplitNodeAddress(entries[0].text, first);
    Interface::SysMod::SplitNodeAddress(entries[1].text, second);
    // The value of an entry is the logical drive number and its text is the node address.
    EXPECT_EQ(1u, entries[0].value);
    EXPECT_EQ("CISS:0100004000000000", first[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS]);
    EXPECT_EQ("LOCAL_LOGICAL_DEVICE", first[Interface::SysMod::NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ(4u, entries[1].value);
    EXPECT_EQ("BMIC:4", second[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS]);
}

TEST_F(DiscoverArrayTest, AFailingConfigurationReadStopsEverything) {
    Make();
    Identify(3);
    // Units 0 and 2 would each give an array by themselves. The empty result at the end therefore
    // shows that units read before the failure are not published either.
    replies->Set(0, Spec({0}));
    replies->Set(2, Spec({2}));
    // Unit 1 has no configuration reply: ILLEGAL REQUEST.
    LogicalDriveSpec status = Spec({1});
    replies->Set(1, status);
    // Fail comes after Set, because setting a unit again puts its replies back in working order.
    replies->Fail(1, 0x50);

    Core::OperationReturn result = DiscoverArrays();
    EXPECT_FALSE(result.IsSuccess());
    for (const char* name : {ATTR_NAME_SCSI_COMMAND_STATUS, ATTR_NAME_SCSI_STATUS,
                             ATTR_NAME_SCSI_SENSE_KEY, ATTR_NAME_SCSI_ASC, ATTR_NAME_SCSI_ASCQ}) {
        EXPECT_TRUE(result.HasAttribute(name)) << name;
    }
    // The attributes are decimal text: SCSI status 2 is CHECK CONDITION, sense key 5 is ILLEGAL
    // REQUEST, and 36 is additional sense code 0x24.
    EXPECT_EQ("2", result.GetAttributeText(ATTR_NAME_SCSI_STATUS));
    EXPECT_EQ("5", result.GetAttributeText(ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ("36", result.GetAttributeText(ATTR_NAME_SCSI_ASC));
    // The walk ends at the failing command: no 0x12 for unit 1 and nothing at all for unit 2.
    EXPECT_EQ((Commands{{0x50, 0}, {0x12, 0}, {0x50, 1}}), LogicalDriveCommands());
    EXPECT_TRUE(Arrays().empty());
}

TEST_F(DiscoverArrayTest, AFailingOriginalConfigurationEndsTheWalk) {
    Make();
    Identify(2);
    replies->Set(0, WithOriginal(Spec({0}), {0, 1}));
    replies->Set(1, Spec({4}));
    // The two usual reads of unit 0 still succeed; only the third, which its
    // original-configuration flag brings about, fails. Unit 1 is then never asked, and unit 0
    // gives no array although its current drives are known.
    replies->Fail(0, 0x55);
    Core::OperationReturn result = DiscoverArrays();
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ((Commands{{0x50, 0}, {0x12, 0}, {0x55, 0}}), LogicalDriveCommands());
    EXPECT_TRUE(Arrays().empty());
}

// Only array discovery, on the controller alone.
class ArraysOnly : public Core::Device::ReenumeratePredicate {
public:
    bool AllowAssociation(Common::shared_ptr<Core::Device>, const std::string&) override {
        return false;
    }
    // Other discoveries are refused by name, so the arrays are the only thing that a
    // re-enumeration with this predicate looks for.
    bool AllowDiscover(Common::shared_ptr<Core::Device>, const std::string& name) override {
        return name == OPERATION_DISCOVER_ARRAYS;
    }
    bool AllowRead(Common::shared_ptr<Core::Device>, const std::string&) override { return false; }
    // Without descending, the re-enumeration stays on the device it was started on.
    bool AllowDescend(Common::shared_ptr<Core::Device>, bool) override { return false; }
    bool AllowWrite(Common::shared_ptr<Core::Device>, const std::string&) override { return false; }
};

// In a re-enumeration of the controller (which drops arrays not published
// again).
TEST_F(DiscoverArrayTest, ArraysWithoutLogicalDrivesAreCarriedOver) {
    // Needed in the tests that go through Reenumerate; those that call DiscoverArrays directly do
    // without it.
    RegisterDeviceOperations();
    Make();
    // Two arrays seen before without logical drives: one on drives 1 and 9,
    // which now belong to a discovered array, one on drives 7 and 8.
    for (Drives drives : {Drives{1, 9}, Drives{7, 8}}) {
        // 16 bytes make room for drives 0 to 127.
        PhysicalDriveMap data(16), spares(16), empty(16);
        for (unsigned drive : drives) {
            data.SetBit(drive);
        }
        spares.SetBit(12);
        // The arrays are published under their first drive, as numbers 1 and 7, with an empty
        // logical-drive map. The 1 near the end is the spare mode, which is read back below as
        // roaming.
        Core::DevicePublisher::Publish(
            *controller, Common::shared_ptr<Core::Device>(new Schema::Array(
                             static_cast<Platform::WORD>(drives[0]), LogicalDriveMap(4), data,
                             empty, spares, empty, empty, NamedValueList(), 1, 0)));
    }
    Identify(2);
    replies->Set(0, Spec({0, 1}));
    replies->Set(1, Spec({3}));

    ArraysOnly predicate;
    // This goes through the controller's re-enumeration and not DiscoverArrays, since that is
    // where arrays not published again are dropped.
    device->Reenumerate(predicate);
    std::vector<Schema::Array*> arrays = Arrays();
    // The two discovered arrays took over numbers; the disjoint carried-over
    // array follows them as number 2 with its spares and mode.
    ASSERT_EQ(3u, arrays.size());
    // Looking arrays up by number keeps the checks free of the order in which they are listed.
    // Three keys for three arrays also show that no number is used twice.
    std::map<std::string, Schema::Array*> byNumber;
    for (Schema::Array* array : arrays) {
        byNumber[array->GetAttributeText(ATTR_NAME_ARRAY_NUMBER)] = array;
    }
    ASSERT_EQ(3u, byNumber.size());
    // The old array on drives 1 and 9 overlaps this one at drive 1 and is dropped whole: drive 9
    // is not added here. The one on 7 and 8 overlaps nothing, so it survives and changes its
    // number from 7 to 2.
    EXPECT_EQ((Drives{0, 1}), Bits(byNumber["0"]->GetDataDriveMap()));
    EXPECT_EQ((Drives{3}), Bits(byNumber["1"]->GetDataDriveMap()));
    EXPECT_EQ((Drives{7, 8}), Bits(byNumber["2"]->GetDataDriveMap()));
    EXPECT_EQ((Drives{12}), Bits(byNumber["2"]->GetSpareDriveMap()));
    EXPECT_TRUE(Bits(byNumber["2"]->GetLogicalDriveMap()).empty());
    EXPECT_EQ(kRoaming, byNumber["2"]->GetAttributeText(ATTR_NAME_SPARE_REBUILD_MODE));
    EXPECT_TRUE(byNumber["2"]->GetLogicalDriveAddresses().empty());
}

// A failed discovery publishes nothing and keeps the arrays the controller
// had; a successful one replaces what it does not find again.
TEST_F(DiscoverArrayTest, AFailedDiscoveryKeepsTheArraysAcrossAReenumeration) {
    RegisterDeviceOperations();
    Make();
    Identify(1);
    replies->Set(0, Spec({0, 1}));
    ArraysOnly predicate;
    // The first run succeeds and gives the controller the array that the failed run must leave
    // alone.
    device->Reenumerate(predicate);
    ASSERT_EQ(1u, Arrays().size());

    replies->Fail(0, 0x12);
    Common::list<Core::OperationReturn> results = device->Reenumerate(predicate);
    bool failed = false;
    for (const Core::OperationReturn& result : results) {
        // The results cover the whole re-enumeration, so the failure is looked for under the name
        // of array discovery.
        failed = failed || (result.GetAttributeText(ATTR_NAME_OPERATION_NAME) ==
                                OPERATION_DISCOVER_ARRAYS &&
                            !result.IsSuccess());
    }
    EXPECT_TRUE(failed);
    std::vector<Schema::Array*> arrays = Arrays();
    ASSERT_EQ(1u, arrays.size());
    // Being listed is not enough: the array must also still count as present after the failed run.
    EXPECT_TRUE(arrays[0]->IsPresent());
    EXPECT_EQ((Drives{0, 1}), Bits(arrays[0]->GetDataDriveMap()));

    // Back to working, on other drives: the old array goes.
    replies->Set(0, Spec({5}));
    // Setting unit 0 again has replaced the failing 0x12, so discovery succeeds. Only the array on
    // drive 5 is published, and the one on 0 and 1 is no longer kept.
    device->Reenumerate(predicate);
    arrays = Arrays();
    ASSERT_EQ(1u, arrays.size());
    EXPECT_EQ((Drives{5}), Bits(arrays[0]->GetDataDriveMap()));
}

// Calls the merge directly with hand-made records. A record joins the first group that shares a
// data drive with it, or else becomes a new group, and the returned position tells which group
// that was.
TEST(MergeArrayInfoTest, OnePassNotTransitive) {
    auto record = [](Drives data, unsigned logical, uint32_t mode, bool flag) {
        _ArrayInfo info;
        info.logicalDrives.SetBit(logical);
        for (unsigned drive : data) {
            info.dataDrives.SetBit(drive);
        }
        // The first data drive also counts as failed, so data must not be empty.
        info.failedDrives.SetBit(data.front());
        info.value = mode;
        info.flag = flag;
        return info;
    };
    Operations::ArrayInfoList groups;
    auto first = Operations::MergeArrayInfo(groups, record({0}, 0, 0, true), false);
    // The last argument tells whether the record is an existing array, as opposed to a logical
    // drive just read.
    auto second = Operations::MergeArrayInfo(groups, record({1}, 1, 0, true), false);
    EXPECT_TRUE(first != second);
    // Touches both: joins the first only.
    auto third = Operations::MergeArrayInfo(groups, record({0, 1}, 2, 1, false), false);
    EXPECT_TRUE(third == first);
    // Joining unites the maps: data {0} and {0, 1} give {0, 1}, and logical drives 0 and 2 stand
    // side by side.
    EXPECT_EQ((Drives{0, 1}), Bits(first->dataDrives));
    EXPECT_EQ((Drives{0, 2}), Bits(first->logicalDrives));
    EXPECT_EQ((Drives{0}), Bits(first->failedDrives));
    // Mode and flag combine in opposite ways: one record with mode 1 is enough to make the group
    // 1, but one record without the flag clears it for the group.
    EXPECT_EQ(1u, first->value);
    EXPECT_FALSE(first->flag);
    // Drive 1 is now in both groups, and still they are not joined to each other.
    EXPECT_EQ((Drives{1}), Bits(second->dataDrives));
    // An existing record that matches is dropped, the match unchanged.
    auto existing = Operations::MergeArrayInfo(groups, record({0, 7}, 3, 0, true), true);
    EXPECT_TRUE(existing == first);
    // Neither drive 7 nor logical drive 3 has come over from the existing record.
    EXPECT_EQ((Drives{0, 1}), Bits(first->dataDrives));
    EXPECT_EQ((Drives{0, 2}), Bits(first->logicalDrives));
    EXPECT_EQ(1u, first->value);
    EXPECT_FALSE(first->flag);
    // A longer record's bits past the shorter map are not combined.
    _ArrayInfo longer;
    // 32 bytes reach up to drive 255, so drive 200 can be set here although the shorter maps in
    // the groups have no place for it.
    longer.dataDrives = PhysicalDriveMap(32);
    longer.dataDrives.SetBit(1);
    longer.dataDrives.SetBit(200);
    Operations::MergeArrayInfo(groups, longer, false);
    EXPECT_EQ((Drives{1}), Bits(second->dataDrives));
    // Only the first two records opened groups. The other three each shared a drive with one
    // already there.
    EXPECT_EQ(2u, groups.Size());
}

} // namespace

namespace {

// The logical drives as a machine description gives them.
TEST_F(DiscoverArrayTest, LogicalDrivesFromAMachineDescription) {
    // Unit 0 has a spare and flag 1, which makes its array roaming. Unit 1 once used drives 3 and
    // 4 and now uses only 3, so 4 must come out as transient. The report entry belongs to unit 0,
    // and its identifier has to turn up in that drive's node address.
    const char* const xml = R"(<machine>
  <adapter driver="array-controller" path="\\.\Scsi1:">
    <array-controller>
      <controller-command opcode="0x11" data="02"/>
      <logical-drive-config unit="0" max-physical-drives="128" data-drives="0,1" spare-drives="2"
                            more-unit-flags="1"/>
      <logical-drive-config unit="1" data-drives="3" configuration-flags="2"
                            original-data-drives="3,4" pairs="3,4,4,3"/>
      <logical-report-entry lun="0000004000000000" identifier="000102030405060708090A0B0C0D0E0F"/>
    </array-controller>
  </adapter>
</machine>)";
    std::string error;
    std::shared_ptr<Platform::Sim::Machine> described = Platform::Sim::ReadMachineXml(xml, error);
    ASSERT_TRUE(described) << error;
    // Takes the place of the fixture's machine before Make builds the controller on it.
    Platform::Sim::InstallMachine(described);
    Make();
    ASSERT_TRUE(DiscoverArrays().IsSuccess());
    std::vector<Schema::Array*> arrays = Arrays();
    ASSERT_EQ(2u, arrays.size());
    EXPECT_EQ((Drives{0, 1}), Bits(arrays[0]->GetDataDriveMap()));
    EXPECT_EQ((Drives{2}), Bits(arrays[0]->GetSpareDriveMap()));
    EXPECT_EQ(kRoaming, arrays[0]->GetAttributeText(ATTR_NAME_SPARE_REBUILD_MODE));
    EXPECT_EQ((Drives{4}), Bits(arrays[1]->GetTransientDataDriveMap()));
    EXPECT_EQ(1u, arrays[0]->GetLogicalDriveAddresses().Size());
    EXPECT_NE(std::string::npos,
              arrays[0]->GetLogicalDriveAddresses().Begin()->text.find("000102030405060708090A0B0C0D0E0F"));

    // A unit's failing opcode, and what the description refuses.
    const std::string failing = std::string(xml).replace(std::string(xml).find("pairs="), 0,
                                                         "fail=\"0x12\" ");
    // Only unit 1 has a pairs attribute, so the failure is put into that unit and its 0x12 command
    // fails.
    described = Platform::Sim::ReadMachineXml(failing, error);
    ASSERT_TRUE(described) << error;
    // The controller is not made again: the next discovery sends its commands to the machine just
    // installed.
    Platform::Sim::InstallMachine(described);
    EXPECT_FALSE(DiscoverArrays().IsSuccess());
    // Each text replaces the 15 characters of unit 1's data-drives attribute. The first has an
    // entry that is not a number, and the second names drive 128, one past the last of 128 drives.
    for (const char* bad : {"data-drives=\"0,x\"", "data-drives=\"128\"", "pairs=\"3\""}) {
        std::string text = std::string(xml).replace(std::string(xml).find("data-drives=\"3\""),
                                                    15, bad);
        EXPECT_FALSE(Platform::Sim::ReadMachineXml(text, error)) << bad;
        // The message has to begin with the place in the XML where reading stopped.
        EXPECT_EQ(0u, error.find("line ")) << error;
    }
}

} // namespace
