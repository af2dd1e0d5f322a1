/*
 * Tests the controller name list on its own, and then the check that decides from a mask type and
 * the process-wide list whether a controller may be discovered. The fixture saves the mask type
 * and the names before each of its tests and writes them back afterwards. In between, the tests
 * set up a state through Write, which replaces both, and then ask about single names.
 */
#include "sysmod/identification/allowed_controllers.h"

#include "core/constants/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;

// Copies the items in their order, so the result outlives a later Clear and the comparisons check
// the order of insertion too.
std::vector<std::string> ItemsOf(const ControllerNameList& list) {
    return std::vector<std::string>(list.GetItems().begin(), list.GetItems().end());
}

// What the allowed-controller write operation does when performed.
void Write(const std::string& maskType, const std::vector<std::string>& names) {
    SetAllowedControllerMaskType(maskType);
    AllowedControllerNames().Clear();
    for (const std::string& name : names) {
        // The answer is ignored: a name given twice is refused the second time and stays in the
        // list once.
        AllowedControllerNames().Insert(name);
    }
}

// The list is process-wide: every test leaves it as it found it.
class AllowedControllersTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedMaskType = GetAllowedControllerMaskType();
        savedNames = ItemsOf(AllowedControllerNames());
    }
    // Runs after a failed assertion as well, so a test that stops early does not hand its names to
    // the next one.
    void TearDown() override { Write(savedMaskType, savedNames); }

    std::string savedMaskType;
    std::vector<std::string> savedNames;
};

const std::string A = ATTR_VALUE_CONTROLLER_NAME_NUVAST;
const std::string B = ATTR_VALUE_CONTROLLER_NAME_TREMIK;

TEST(ControllerNameList, RefusesDuplicatesWhenAskedTo) {
    // With 0 the list refuses a name it already holds; with 1, as further down, the same name goes
    // in twice.
    ControllerNameList list(0);
    EXPECT_FALSE(list.Contains(A));
    EXPECT_TRUE(list.Insert(A));
    EXPECT_FALSE(list.Insert(A));
    EXPECT_TRUE(list.Insert(B));
    EXPECT_TRUE(list.Insert("ATTR_VALUE_CONTROLLER_NAME_nuvast")); // case matters
    EXPECT_EQ((std::vector<std::string>{A, B, "ATTR_VALUE_CONTROLLER_NAME_nuvast"}), ItemsOf(list));

    EXPECT_TRUE(list.Contains(B));
    EXPECT_FALSE(list.Contains(A.substr(0, A.size() - 1))); // same bytes, shorter
    EXPECT_FALSE(list.Contains(A + " "));
    // FindNode gives a position in the items, or their end when the name is not there.
    EXPECT_EQ(B, *list.FindNode(B));
    EXPECT_TRUE(list.FindNode("unknown") == list.GetItems().end());

    list.Clear();
    EXPECT_TRUE(ItemsOf(list).empty());
    EXPECT_FALSE(list.Contains(A));
    // A was refused as a duplicate before; that it goes in now shows that Clear also resets what
    // the duplicate check looks at.
    EXPECT_TRUE(list.Insert(A));
    EXPECT_EQ(std::vector<std::string>{A}, ItemsOf(list));

    ControllerNameList withDuplicates(1);
    withDuplicates.Insert(A);
    EXPECT_TRUE(withDuplicates.Insert(A));
    EXPECT_EQ((std::vector<std::string>{A, A}), ItemsOf(withDuplicates));
}

// Reads the state without writing it first, so it passes only if no earlier test in the process
// left a change behind.
TEST_F(AllowedControllersTest, StartsAsAnEmptyDenyListThatAllowsEverything) {
    EXPECT_EQ(ATTR_VALUE_MASK_TYPE_DISABLED, GetAllowedControllerMaskType());
    EXPECT_TRUE(ItemsOf(AllowedControllerNames()).empty());
    EXPECT_TRUE(IsControllerDiscoveryAllowed(A));
    EXPECT_TRUE(IsControllerDiscoveryAllowed("ATTR_VALUE_CONTROLLER_NAME_NOT_IN_ANY_TABLE"));
    EXPECT_TRUE(IsControllerDiscoveryAllowed(""));
}

TEST_F(AllowedControllersTest, EachMaskTypeAnswers) {
    struct Case {
        std::string maskType;
        std::vector<std::string> names;
        std::string asked;
        bool allowed;
    };
    const std::string lowerA = "ATTR_VALUE_CONTROLLER_NAME_nuvast";
    // Enabled allows only the listed names, disabled allows all but the listed ones. Any other
    // mask type denies: the last row has an empty list, which a real deny list would let B
    // through, but the trailing space makes the type unknown.
    const Case cases[] = {
        {ATTR_VALUE_MASK_TYPE_ENABLED, {}, A, false},
        {ATTR_VALUE_MASK_TYPE_DISABLED, {A}, A, false},
        {ATTR_VALUE_MASK_TYPE_DISABLED, {A}, B, true},
        {ATTR_VALUE_MASK_TYPE_DISABLED, {A}, lowerA, true},
        {ATTR_VALUE_MASK_TYPE_ENABLED, {A}, A, true},
        {ATTR_VALUE_MASK_TYPE_ENABLED, {A}, lowerA, false},
        {ATTR_VALUE_MASK_TYPE_ENABLED, {A}, B, false},
        {"", {A}, A, false},
        {"", {A}, B, false},
        {"ATTR_VALUE_MASK_TYPE_enabled", {A}, A, false},
        {"ATTR_VALUE_MASK_TYPE_DISABLED ", {}, B, false},
    };
    for (const Case& c : cases) {
        // All rows share the same two expectations, so the trace tells which row failed.
        SCOPED_TRACE("mask " + c.maskType + ", asked " + c.asked);
        Write(c.maskType, c.names);
        EXPECT_EQ(c.maskType, GetAllowedControllerMaskType());
        EXPECT_EQ(c.allowed, IsControllerDiscoveryAllowed(c.asked));
    }
}

TEST_F(AllowedControllersTest, AWriteReplacesTheNamesOfThePreviousOne) {
    // The second A is refused, so three names leave two items.
    Write(ATTR_VALUE_MASK_TYPE_ENABLED, {A, A, B});
    EXPECT_EQ((std::vector<std::string>{A, B}), ItemsOf(AllowedControllerNames()));
    EXPECT_TRUE(IsControllerDiscoveryAllowed(A));

    Write(ATTR_VALUE_MASK_TYPE_ENABLED, {B});
    EXPECT_EQ(std::vector<std::string>{B}, ItemsOf(AllowedControllerNames()));
    // A was allowed a moment ago; it is denied now because the second write cleared the list
    // before it inserted B.
    EXPECT_FALSE(IsControllerDiscoveryAllowed(A));
    EXPECT_TRUE(IsControllerDiscoveryAllowed(B));
}

} // namespace
