/*
 * Builds the RAID capability tree for an array controller and checks which levels, stripe sizes
 * and defaults it offers. The fixture publishes a controller below a root and loads its feature
 * flags; a test then changes attributes or flags, calls Build and compares the result. Flatten
 * reduces the nested capability to plain lists and checks its structure on the way, so the tests
 * compare strings. Flags and attributes stay on the controller between Build calls, so later steps
 * of a test depend on what earlier steps set.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "operations/controllers/capability/raid_capability.h"
#include "operations/controllers/info/read_array_controller_info.h"
#include "schema/array_controller.h"
#include "schema/host_bus_adapter.h"
#include "tests/schema/schema_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// One level of a tree: its sizes in order and the default-marked ones.
struct Level {
    // Kept in tree order, so comparing with Sizes() also checks that the series ascends.
    std::vector<std::string> sizes;
    // A list rather than one value, so that two marked sizes, or none, show up in a comparison.
    std::vector<std::string> defaults;
};
struct Tree {
    std::vector<std::string> levels; // in order
    // Reading a level that was not offered through operator[] inserts an empty Level, so presence
    // is judged by the levels list and not by this map.
    std::map<std::string, Level> byLevel;
    // Stays true when the root has no instances at all; a RAID class without any level would
    // already clear it.
    bool empty = true;
};

// Walks root, RAID class, level, stripe size class and size, one loop for each depth. The checks
// are EXPECTs, so a mismatch is recorded and the walk still returns a tree to compare. The root is
// dereferenced at once and must not be null.
Tree Flatten(const shared_ptr<Core::Capability>& root) {
    Tree tree;
    for (auto c = root->InstancesBegin(); c != root->InstancesEnd(); ++c) {
        tree.empty = false;
        EXPECT_EQ((*c)->GetAttributeText(ATTR_NAME_ATTRIBUTE_NAME), ATTR_NAME_RAID);
        EXPECT_EQ((*c)->GetAttributeText(ATTR_NAME_INSTANCE_RANGE), ATTR_VALUE_INSTANCE_RANGE_CLOSED);
        for (auto l = (*c)->InstancesBegin(); l != (*c)->InstancesEnd(); ++l) {
            std::string level = (*l)->GetAttributeText(ATTR_NAME_RAID);
            // The default mark belongs to sizes; a level itself must not carry one.
            EXPECT_FALSE((*l)->HasAttribute(ATTR_NAME_DEFAULT_VALUE));
            tree.levels.push_back(level);
            // Creates the entry before any size is seen, so a level whose size class is empty
            // still appears in the map.
            Level& entry = tree.byLevel[level];
            int classes = 0;
            for (auto s = (*l)->InstancesBegin(); s != (*l)->InstancesEnd(); ++s, ++classes) {
                EXPECT_EQ((*s)->GetAttributeText(ATTR_NAME_ATTRIBUTE_NAME), ATTR_NAME_STRIPE_SIZE);
                for (auto i = (*s)->InstancesBegin(); i != (*s)->InstancesEnd(); ++i) {
                    std::string size = (*i)->GetAttributeText(ATTR_NAME_STRIPE_SIZE);
                    entry.sizes.push_back(size);
                    // The tree describes what could be chosen, so no size may be marked as the
                    // current one.
                    EXPECT_FALSE((*i)->HasAttribute(ATTR_NAME_CURRENT_VALUE));
                    if ((*i)->AttributeEquals(ATTR_NAME_DEFAULT_VALUE, ATTR_VALUE_DEFAULT_VALUE_TRUE)) {
                        entry.defaults.push_back(size);
                    }
                }
            }
            // Exactly one stripe size class per level, also when that class holds no sizes.
            EXPECT_EQ(classes, 1) << level;
        }
    }
    return tree;
}

// Doubles from the first value up to and including the last: Sizes(16, 128) gives 16, 32, 64, 128.
// A start above the end gives an empty list; a start of 0 would loop forever, since doubling keeps
// it at 0.
std::vector<std::string> Sizes(unsigned from, unsigned to) {
    std::vector<std::string> sizes;
    // The wider counter keeps the doubling from wrapping when the upper limit is near the top of
    // the unsigned range.
    for (unsigned long long s = from; s <= to; s *= 2) {
        sizes.push_back(std::to_string(s));
    }
    return sizes;
}

// Holds a root with one published controller. Without further setup a test sees parity, ADM and
// RAID 5 enabled and no stripe attributes.
class RaidCapabilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = (new Schema::ModRoot())->GetSharedThis();
        controller = shared_ptr<Device>(new Schema::ArrayController("node", 32, 128, "1"));
        Core::DevicePublisher::Publish(*root, controller);
        SetFlags(true, true, true);
    }
    Schema::ArrayController& Controller() {
        // The cast to a reference throws std::bad_cast if the device is of another type, so a
        // wrong setup fails at once.
        return dynamic_cast<Schema::ArrayController&>(*controller);
    }
    // Flag 0 (parity), flag 1 (ADM), flag 2 (RAID 5), through the RAID
    // record of the feature pages or, for flag 0 clear, the identify path.
    void SetFlags(bool parity, bool adm, bool raid5) {
        Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER> identify;
        if (!parity) {
            // On this path the raid5 argument is not written anywhere; with flag 0 clear, no
            // parity level is expected whatever it says.
            SchemaTests::Put32(identify, 184, 1); // parity levels unsupported
            SchemaTests::Put8(identify, 123, adm ? 2 : 0);
            Controller().ReadRaidCapabilityFlags(identify, Common::copy_ptr<Dictionary::SENSE_FEATURE>(), false);
            return;
        }
        SchemaTests::FeaturePages pages(64);
        std::size_t record = pages.AddRecord(2, 1, 8);
        // Bit 10 carries ADM and bit 3 RAID 5, so both together store 1024 + 8 = 1032. Calling
        // this again replaces the controller's earlier flags.
        SchemaTests::Put32(pages.buffer, record + 8, (adm ? 1u << 10 : 0) | (raid5 ? 1u << 3 : 0));
        Controller().ReadRaidCapabilityFlags(identify, pages.buffer, true);
    }
    void Set(const char* name, const Core::AttributeValue& value) {
        controller->SetAttribute(Attribute(name, value));
    }
    // The value must be held as an unsigned short: a stripe attribute stored as text is treated as
    // absent, which the minimums test relies on.
    void Set16(const char* name, unsigned short value) { Set(name, Core::AttributeValue(value)); }
    // Builds a fresh tree from the present flags and attributes, so it has to be called again
    // after each change.
    Tree Build() { return Flatten(Operations::CreateRaidCapability(controller)); }

    shared_ptr<Device> root;
    shared_ptr<Device> controller;
};

// With neither family nor stripe attributes, the mirror levels run from 16 to 512 with default
// 256, and RAID 5 from 16 to 128 with default 32.
TEST_F(RaidCapabilityTest, WorkedCaseOfAnUnlistedFamilyWithoutStripeAttributes) {
    Tree tree = Build();
    EXPECT_EQ(tree.levels, (std::vector<std::string>{ATTR_VALUE_RAID_0, ATTR_VALUE_RAID_1,
                                                      ATTR_VALUE_RAID_1ADM, ATTR_VALUE_RAID_10,
                                                      ATTR_VALUE_RAID_10ADM, ATTR_VALUE_RAID_5}));
    for (const char* level : {ATTR_VALUE_RAID_0, ATTR_VALUE_RAID_1, ATTR_VALUE_RAID_1ADM,
                              ATTR_VALUE_RAID_10, ATTR_VALUE_RAID_10ADM}) {
        EXPECT_EQ(tree.byLevel[level].sizes, Sizes(16, 512)) << level;
        EXPECT_EQ(tree.byLevel[level].defaults, std::vector<std::string>{"256"}) << level;
    }
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_5].sizes, Sizes(16, 128));
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_5].defaults, std::vector<std::string>{"32"});
}

// Per family row: a mirror maximum of 1024 reported, the mirror range and
// default; then a mirror maximum of 0 with RAID 5 at 1024 reported.
struct RowCase {
    const char* name;
    // An empty name or family means that the attribute is left unset, not set to an empty text.
    const char* family;
    unsigned mirrorTop;
    const char* mirrorDefault;
    // Top of the RAID 5 range once the mirror maximum is 0; the 1024 reported for RAID 5 is then
    // not used.
    unsigned fallbackParityTop;
    const char* raid5Default;
};

TEST_F(RaidCapabilityTest, FamilyRowsSetLimitsAndDefaults) {
    const RowCase cases[] = {
        {ATTR_VALUE_CONTROLLER_NAME_CARVELLO, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO, 512, "256", 512, "128"},
        {"", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, 512, "512", 512, "128"},
        {"", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO, 512, "512", 512, "512"},
        {"", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, 1024, "512", 512, "512"},
        {ATTR_VALUE_CONTROLLER_NAME_TOLVARN, "", 512, "256", 512, "128"},
        {"", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OTHER", 512, "256", 128, "32"},
    };
    for (const RowCase& row : cases) {
        SCOPED_TRACE(std::string(row.name) + "/" + row.family);
        // Clearing also removes the type, which is put back before building. The feature flags are
        // not attributes and survive, so RAID 5 is still offered in every row.
        controller->ClearAttributes();
        Set(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        if (*row.name) {
            Set(ATTR_NAME_CONTROLLER_NAME, row.name);
        }
        if (*row.family) {
            Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, row.family);
        }
        // The family limits the reported 1024: the VELDRANO row reaches 1024, the other rows stop
        // at 512.
        Set16(ATTR_NAME_RAID_01_STRIPE_SIZE, 1024);
        Tree tree = Build();
        for (const char* level : {ATTR_VALUE_RAID_0, ATTR_VALUE_RAID_1, ATTR_VALUE_RAID_10}) {
            EXPECT_EQ(tree.byLevel[level].sizes, Sizes(16, row.mirrorTop)) << level;
            EXPECT_EQ(tree.byLevel[level].defaults, std::vector<std::string>{row.mirrorDefault});
        }
        // Mirror maximum reported, RAID 5 maximum absent: an empty class.
        EXPECT_TRUE(tree.byLevel[ATTR_VALUE_RAID_5].sizes.empty());

        // A mirror maximum of 0 counts as not reported and sends both ranges to the fallback. In
        // the last row RAID 5 therefore ends at 128 although 1024 is reported.
        Set16(ATTR_NAME_RAID_01_STRIPE_SIZE, 0);
        Set16(ATTR_NAME_RAID_45_STRIPE_SIZE, 1024);
        tree = Build();
        // The fallback mirror top is 512 in every row, also in the one that reached 1024 above.
        EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_0].sizes, Sizes(16, 512));
        EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_5].sizes, Sizes(16, row.fallbackParityTop));
        std::vector<std::string> expectedDefault;
        // A default can only be marked on a size that is in the series, so one above the top would
        // leave no default.
        if (std::stoul(row.raid5Default) <= row.fallbackParityTop) {
            expectedDefault.push_back(row.raid5Default);
        }
        EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_5].defaults, expectedDefault);
    }
}

TEST_F(RaidCapabilityTest, ParityLevelsFollowFlagsAndAttributesAndCapAt2048) {
    // A mirror maximum other than 0 is needed here, or the parity maximums set below would be
    // passed over for the fallback.
    Set16(ATTR_NAME_RAID_01_STRIPE_SIZE, 256);
    Set16(ATTR_NAME_RAID_6_STRIPE_SIZE, 4096);
    // RAID 50 shares this maximum with RAID 5, and RAID 60 shares the RAID 6 one. 4096 for RAID 6
    // is cut to 2048, while 64 stands as reported.
    Set16(ATTR_NAME_RAID_45_STRIPE_SIZE, 64);
    Set(ATTR_NAME_IS_WVT_SUPPORTED, ATTR_VALUE_IS_WVT_SUPPORTED_TRUE);
    Set(ATTR_NAME_RAID_50_SUPPORTED, ATTR_VALUE_RAID_50_SUPPORTED_TRUE);
    Set(ATTR_NAME_RAID_60_SUPPORTED, ATTR_VALUE_RAID_60_SUPPORTED_TRUE);
    Tree tree = Build();
    // Six levels from the flags plus RAID 6, 50 and 60, which the three attributes add; RAID 60
    // comes last, at index 8.
    EXPECT_EQ(tree.levels.size(), 9u);
    EXPECT_EQ(tree.levels[8], ATTR_VALUE_RAID_60);
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_6].sizes, Sizes(16, 2048));
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_60].sizes, Sizes(16, 2048));
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_50].sizes, Sizes(16, 64));
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_0].sizes, Sizes(16, 256));

    // Flag 2 clear: no RAID 5, the rest still offered.
    SetFlags(true, false, false);
    // ADM was cleared as well, so both ADM levels go with RAID 5 and nine become six. RAID 50 does
    // not depend on the RAID 5 flag.
    tree = Build();
    EXPECT_EQ(tree.levels, (std::vector<std::string>{ATTR_VALUE_RAID_0, ATTR_VALUE_RAID_1,
                                                      ATTR_VALUE_RAID_10, ATTR_VALUE_RAID_6,
                                                      ATTR_VALUE_RAID_50, ATTR_VALUE_RAID_60}));

    // Flag 0 clear: no parity level at all.
    SetFlags(false, false, true);
    // The three support attributes are still set to true; the cleared parity flag outweighs them.
    tree = Build();
    EXPECT_EQ(tree.levels, (std::vector<std::string>{ATTR_VALUE_RAID_0, ATTR_VALUE_RAID_1,
                                                      ATTR_VALUE_RAID_10}));

    // A value other than the _TRUE one does not offer the level.
    SetFlags(true, false, false);
    Set(ATTR_NAME_IS_WVT_SUPPORTED, "ATTR_VALUE_IS_WVT_SUPPORTED_YES");
    Set(ATTR_NAME_RAID_50_SUPPORTED, ATTR_VALUE_RAID_50_SUPPORTED_FALSE);
    // The enabled attribute does not stand in for the supported one: RAID 60 stays out although
    // this says true.
    Set(ATTR_NAME_RAID_60_ENABLED, ATTR_VALUE_RAID_60_ENABLED_TRUE);
    Set(ATTR_NAME_RAID_60_SUPPORTED, ATTR_VALUE_RAID_60_SUPPORTED_FALSE);
    tree = Build();
    EXPECT_EQ(tree.levels.size(), 3u);
}

TEST_F(RaidCapabilityTest, MinimumsNeedSupportAndZeroMeansAbsent) {
    Set16(ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE, 64);
    Set16(ATTR_NAME_MIN_PARITY_STRIP_SIZE, 32);
    // Without the support attribute both minimums are ignored and the series still starts at 16.
    EXPECT_EQ(Build().byLevel[ATTR_VALUE_RAID_0].sizes, Sizes(16, 512));

    Set(ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED, ATTR_VALUE_MIN_STRIP_SIZE_SUPPORTED_TRUE);
    Tree tree = Build();
    // The minimum becomes the first size: 64, 128, 256, 512 for the mirror levels and 32, 64, 128
    // for RAID 5.
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_0].sizes, Sizes(64, 512));
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_5].sizes, Sizes(32, 128));

    // A minimum of 0, or one held in another type, would never grow by
    // doubling: the series starts at 16.
    Set16(ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE, 0);
    Set(ATTR_NAME_MIN_PARITY_STRIP_SIZE, "64");
    tree = Build();
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_0].sizes, Sizes(16, 512));
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_5].sizes, Sizes(16, 128));

    // A minimum above the maximum: the level stays, its size class empty;
    // a series that is no power of two keeps its step.
    Set16(ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE, 1024);
    Set16(ATTR_NAME_MIN_PARITY_STRIP_SIZE, 24);
    tree = Build();
    EXPECT_EQ(tree.levels.size(), 6u);
    EXPECT_TRUE(tree.byLevel[ATTR_VALUE_RAID_0].sizes.empty());
    // 24 doubles to 48 and 96; the next step, 192, is above the RAID 5 top of 128. The default of
    // 32 is not in this series, so no size is marked.
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_5].sizes, (std::vector<std::string>{"24", "48", "96"}));
    EXPECT_TRUE(tree.byLevel[ATTR_VALUE_RAID_5].defaults.empty());
}

TEST_F(RaidCapabilityTest, GateGivesEmptyOutsideArrayModeAndUnderAnAdapter) {
    // Array mode off: bit 20, fixed length past 292, mode 1.
    Controller().ReadRaidCapabilityFlags(SchemaTests::Identify(1u << 20, 300, 1),
                                         Common::copy_ptr<Dictionary::SENSE_FEATURE>(), false);
    // Only the flags were read anew; the same controller with the flags from SetUp offers six
    // levels.
    EXPECT_TRUE(Build().empty);

    // A device below a host bus adapter, and a device that is no controller.
    shared_ptr<Device> adapter(new Schema::HostBusAdapter("hba"));
    Core::DevicePublisher::Publish(*root, adapter);
    shared_ptr<Device> below(new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_PHYSICAL_DRIVE, "pd"));
    Core::DevicePublisher::Publish(*adapter, below);
    // The result is a capability without instances, not a null pointer, since Flatten dereferences
    // it.
    EXPECT_TRUE(Flatten(Operations::CreateRaidCapability(below)).empty);
    EXPECT_TRUE(Flatten(Operations::CreateRaidCapability(root)).empty);
    EXPECT_TRUE(Flatten(Operations::BuildRaidCapability(below)).empty);
}

} // namespace

namespace {

// The read operation answers with the same tree.
TEST_F(RaidCapabilityTest, TheControllerReadOperationOffersTheTree) {
    Operations::ReadArrayControllerInfo operation;
    // The flags and attributes are those left by SetUp, so the expected tree is that of the first
    // test: six levels and a RAID 5 default of 32.
    Tree tree = Flatten(operation.CreateCapability(controller));
    EXPECT_EQ(tree.levels.size(), 6u);
    EXPECT_EQ(tree.byLevel[ATTR_VALUE_RAID_5].defaults, std::vector<std::string>{"32"});
}

} // namespace
