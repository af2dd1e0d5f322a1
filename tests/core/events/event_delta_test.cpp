/*
 * Checks the events that EventDelta::CompareTrees sends for the differences between two device
 * trees. Each test builds an old and a new tree with Node and Under, passes both to Compare with a
 * recorder, and matches the recorder's one-line summaries against an exact, ordered list. Where a
 * summary says too little, the test reads attributes from the recorded events. The two trees share
 * no device objects, so devices are paired by their content, not by address.
 */
#include "core/events/event_delta.h"

#include "core/constants/names.h"
#include "foundation/time.h"
#include "platform/threads/clock.h"
#include "tests/core/events/event_recorder.h"
#include "tests/core/test_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::AttributeValue;
using Core::Device;
using CoreTest::Attribute;
using CoreTest::EventRecorder;
using CoreTest::Widget;
typedef std::vector<std::string> Lines;

const char kState[] = "ATTR_NAME_TEST_STATE";

// A widget with its unique id set as publishing sets it.
shared_ptr<Device> Node(const std::string& id) {
    shared_ptr<Device> device = Widget::Make(id);
    // The recorder prints this attribute, so Node("b") shows up as "W:b" in the expected lines.
    device->SetAttribute(Attribute(ATTR_NAME_UNIQUE_ID, "W:" + id));
    return device;
}

// Returns the child so that calls can nest: Under(Under(newTree, Node("c")), Node("c1")) puts c1
// below c. A refused AddDevice fails the test but does not stop it.
shared_ptr<Device> Under(shared_ptr<Device> parent, shared_ptr<Device> child) {
    EXPECT_TRUE(parent->AddDevice(child));
    return child;
}

// The order of the trees matters: swapped, a NEW line would become a DELETED one. The lines are
// read without WaitFor, so the events must have arrived by the time CompareTrees returns. A
// recorder keeps earlier events, so each comparison needs a fresh one.
Lines Compare(shared_ptr<Device> oldTree, shared_ptr<Device> newTree, EventRecorder& recorder) {
    EventDelta delta;
    delta.CompareTrees(recorder, oldTree, newTree);
    return recorder.Lines();
}

TEST(EventDeltaTest, ANewSubTreeReportsItsTopThenEachDeviceBelowWithTheirAttributes) {
    shared_ptr<Device> oldTree = Node("a");
    shared_ptr<Device> newTree = Node("a");
    shared_ptr<Device> b = Under(newTree, Node("b"));
    b->SetAttribute(Attribute(ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_TEST"));
    b->SetAttribute(Attribute(kState, "ready"));
    b->SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, "")); // empty: not copied
    Under(b, Node("c"));
    // A sibling of b, added last: its line must come after c, which shows that b's subtree is
    // finished first.
    Under(newTree, Node("d"));

    EventRecorder recorder;
    // The parentheses around Lines{...} keep the preprocessor from splitting the macro argument at
    // the commas.
    EXPECT_EQ(Compare(oldTree, newTree, recorder), (Lines{"NEW W:b", "NEW W:c", "NEW W:d"}));

    // Taken by value because Events() returns a temporary vector; a reference to its element would
    // dangle after this statement.
    Core::AttributeSource first = recorder.Events()[0];
    EXPECT_EQ(first.GetAttributeText(ATTR_NAME_EVENT_QUALIFIER),
              ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE);
    EXPECT_EQ(first.GetAttributeText(ATTR_NAME_TYPE), "ATTR_VALUE_TYPE_TEST");
    EXPECT_EQ(first.GetAttributeText(kState), "ready");
    EXPECT_TRUE(first.HasAttribute(ATTR_NAME_EVENT_TIME_STAMP));
    EXPECT_FALSE(first.HasAttribute(ATTR_NAME_FIRMWARE_VERSION));
    EXPECT_FALSE(first.HasAttribute(ATTR_NAME_ATTR_NAME));
    EXPECT_FALSE(first.HasAttribute(ATTR_NAME_OLD_VALUE));
    EXPECT_FALSE(first.HasAttribute(ATTR_NAME_NEW_VALUE));
    // A device without a type gets no empty ATTR_NAME_TYPE.
    EXPECT_FALSE(recorder.Events()[1].HasAttribute(ATTR_NAME_TYPE));
}

TEST(EventDeltaTest, AVanishedSubTreeReportsEachDeviceDeleted) {
    shared_ptr<Device> oldTree = Node("a");
    shared_ptr<Device> b = Under(oldTree, Node("b"));
    b->SetAttribute(Attribute(kState, "ready"));
    Under(b, Node("c"));
    shared_ptr<Device> newTree = Node("a");

    EventRecorder recorder;
    // Deletions also go from the top down: b comes before its child c.
    EXPECT_EQ(Compare(oldTree, newTree, recorder), (Lines{"DELETED W:b", "DELETED W:c"}));
    // Only the old tree holds b, so the value must come from there.
    EXPECT_EQ(recorder.Events()[0].GetAttributeText(kState), "ready");
    EXPECT_EQ(recorder.Events()[0].GetAttributeText(ATTR_NAME_EVENT_QUALIFIER),
              ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE);
}

TEST(EventDeltaTest, AttributeChangesAreReportedByNameWithTheValuesAsTheyWere) {
    shared_ptr<Device> oldTree = Node("a");
    oldTree->SetAttribute(Attribute("ATTR_NAME_TEST_COUNT", "5"));
    oldTree->SetAttribute(Attribute("ATTR_NAME_TEST_GONE", "was here"));
    oldTree->SetAttribute(Attribute("ATTR_NAME_TEST_SAME", "same"));
    shared_ptr<Device> newTree = Node("a");
    newTree->SetAttribute(Attribute("ATTR_NAME_TEST_COUNT", AttributeValue(5u)));
    newTree->SetAttribute(Attribute("ATTR_NAME_TEST_ADDED", "new"));
    newTree->SetAttribute(Attribute("ATTR_NAME_TEST_SAME", "same"));

    EventRecorder recorder;
    // Differences found from the old device come first, in the order they were set, then the
    // attribute only the new one has. The equal ATTR_NAME_TEST_SAME gives no line.
    EXPECT_EQ(Compare(oldTree, newTree, recorder),
              (Lines{"CHANGED W:a ATTR_NAME_TEST_COUNT", "CHANGED W:a ATTR_NAME_TEST_GONE",
                     "CHANGED W:a ATTR_NAME_TEST_ADDED"}));
    std::vector<Core::AttributeSource> events = recorder.Events();

    // Text "5" against the number 5: both values keep their held types.
    EXPECT_EQ(events[0].GetAttribute(ATTR_NAME_OLD_VALUE), AttributeValue("5"));
    EXPECT_EQ(events[0].GetAttribute(ATTR_NAME_NEW_VALUE), AttributeValue(5u));
    // Guards the check above: the number 5 and the text "5" must compare unequal, or the test
    // could not tell whether the type was kept.
    EXPECT_NE(events[0].GetAttribute(ATTR_NAME_NEW_VALUE), AttributeValue("5"));
    // Removed: no new value; added: no old value.
    EXPECT_EQ(events[1].GetAttributeText(ATTR_NAME_OLD_VALUE), "was here");
    EXPECT_FALSE(events[1].HasAttribute(ATTR_NAME_NEW_VALUE));
    EXPECT_FALSE(events[2].HasAttribute(ATTR_NAME_OLD_VALUE));
    EXPECT_EQ(events[2].GetAttributeText(ATTR_NAME_NEW_VALUE), "new");
    // A changed-device event carries no copy of the device's attributes.
    EXPECT_FALSE(events[0].HasAttribute("ATTR_NAME_TEST_SAME"));
    EXPECT_EQ(events[0].GetAttributeText(ATTR_NAME_EVENT_QUALIFIER),
              ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE);
}

TEST(EventDeltaTest, EventsComeDepthFirstOldChildrenInOrderThenTheNewOnes) {
    // old: a { b { b1 }, c }      new: a { d, c { c1 }, b { b1, b2 } }
    shared_ptr<Device> oldTree = Node("a");
    shared_ptr<Device> oldB = Under(oldTree, Node("b"));
    oldB->SetAttribute(Attribute(kState, "1"));
    Under(oldB, Node("b1"));
    Under(oldTree, Node("c"));
    shared_ptr<Device> newTree = Node("a");
    Under(newTree, Node("d"));
    Under(Under(newTree, Node("c")), Node("c1"));
    shared_ptr<Device> newB = Under(newTree, Node("b"));
    newB->SetAttribute(Attribute(kState, "2"));
    Under(newB, Node("b1"));
    Under(newB, Node("b2"));

    EventRecorder recorder;
    // b comes first as the old tree's first child: its state went from 1 to 2, b1 is unchanged and
    // b2 is new. Then c gains c1. d is last although it is the new tree's first child, because the
    // old tree lacks it.
    EXPECT_EQ(Compare(oldTree, newTree, recorder),
              (Lines{"CHANGED W:b ATTR_NAME_TEST_STATE", "NEW W:b2", "NEW W:c1", "NEW W:d"}));
}

TEST(EventDeltaTest, DifferentDevicesAtOneLevelReportNothingThereButTheirChildrenAreCompared) {
    shared_ptr<Device> oldTree = Node("a");
    Under(oldTree, Node("b"))->SetAttribute(Attribute(kState, "1"));
    shared_ptr<Device> newTree = Node("z");
    // Would give a CHANGED line if the two tops, W:a and W:z, were compared attribute by
    // attribute.
    newTree->SetAttribute(Attribute(kState, "other"));
    Under(newTree, Node("b"))->SetAttribute(Attribute(kState, "2"));

    EventRecorder recorder;
    EXPECT_EQ(Compare(oldTree, newTree, recorder), (Lines{"CHANGED W:b ATTR_NAME_TEST_STATE"}));
}

TEST(EventDeltaTest, TheTimeStampIsTheLocalTimeText) {
    // With the clock held at one value, the expected text and the event's stamp cannot fall in
    // different seconds.
    Platform::SetCalendarTimeOverride(1700000000);
    const std::string expected = Common::time().ToString();
    EventRecorder recorder;
    // With no old tree the whole new tree counts as new, here a single device.
    Compare(shared_ptr<Device>(), Node("a"), recorder);
    // Done before the assertions, since a failing ASSERT_EQ leaves the test at once and would
    // carry the override into later tests.
    Platform::SetCalendarTimeOverride(0);

    ASSERT_EQ(recorder.Events().size(), 1u);
    EXPECT_EQ(recorder.Events()[0].GetAttributeText(ATTR_NAME_EVENT_TIME_STAMP), expected);
}

} // namespace
