/*
 * Follows devices through their life in a tree: being published as a child or merged into an equal
 * one, performing operations, being copied and linked by associations, and being removed. Publish
 * returns true for a new child and false when the device was merged or refused, so the tests look
 * at the tree afterwards to tell these apart. A parent owns its children through its list, while
 * the way back up gives no ownership. All devices of a tree share one mutex, which the last test
 * puts under load from two threads. Operation timing and the log capture are shared by the
 * process, so the perform tests reset them.
 */
#include "core/devices/device.h"

#include "core/constants/names.h"
#include "core/devices/device_association.h"
#include "core/devices/device_composite.h"
#include "core/devices/device_publisher.h"
#include "core/enumeration/startup_flags.h"
#include "tests/core/test_devices.h"
#include "tests/core/test_log_capture.h"

#include "foundation/conversions.h"
#include "foundation/thread.h"
#include "foundation/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Core::OperationReturn;
using CoreTest::Attribute;
using CoreTest::ChildKeys;
using CoreTest::Gadget;
using CoreTest::Leaf;
using CoreTest::Probe;
using CoreTest::Widget;
typedef std::vector<std::string> Texts;

shared_ptr<Device> AsDevice(const shared_ptr<Widget>& widget) {
    return widget;
}

// Serves devices and operation results alike, as both are attribute sources. Lines come in the
// order of the names, not in the order of setting: a serial number set before a firmware version
// is still listed after it.
Texts AttributeLines(Core::AttributeSource& set) {
    Texts lines;
    for (auto it = set.AttributesBegin(); it != set.AttributesEnd(); ++it) {
        lines.push_back(it->first + " = " + it->second.ToString());
    }
    return lines;
}

// ---------------------------------------------------------------- publishing

TEST(DevicePublishTest, ANewDeviceBecomesAChildSharingTheTreeMutex) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> a = Widget::Make("a");
    // A device built with a sub-tree of its own before it is published.
    shared_ptr<Widget> b = Widget::Make("b");
    shared_ptr<Widget> c = Widget::Make("c");
    // b and c form a tree with a mutex of its own before they join root. Publishing b later must
    // therefore replace the mutex in the whole sub-tree, not just in b.
    ASSERT_TRUE(Core::DevicePublisher::Publish(*b, c));
    ASSERT_EQ(&b->GetLock(), &c->GetLock());
    ASSERT_NE(&root->GetLock(), &b->GetLock());

    EXPECT_TRUE(Core::DevicePublisher::Publish(*root, a));
    EXPECT_TRUE(Core::DevicePublisher::Publish(*a, b));

    EXPECT_EQ(ChildKeys(*root), Texts{"W:a"});
    EXPECT_TRUE(a->HasParent());
    // A published device carries its key as its unique id.
    EXPECT_EQ(a->GetAttributeText(ATTR_NAME_UNIQUE_ID), "W:a");
    EXPECT_EQ(b->GetParent().get(), a.get());
    // One mutex for the whole tree, down to the pre-built grandchild.
    EXPECT_EQ(&a->GetLock(), &root->GetLock());
    // If a part of the tree kept its old mutex, operations there would not exclude those in the
    // rest of the tree.
    EXPECT_EQ(&b->GetLock(), &root->GetLock());
    EXPECT_EQ(&c->GetLock(), &root->GetLock());
}

TEST(DevicePublishTest, AnEqualDeviceIsMergedIntoTheExistingChild) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> known = Widget::Make("1", "old state");
    known->SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "S1"));
    known->SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, "1.0"));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, known));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*known, Widget::Make("grandchild")));
    // Marked as deleted so that the merge has something to undo: finding the device again makes it
    // present.
    known->MarkDeleted();

    shared_ptr<Widget> rediscovered = Widget::Make("1", "new state");
    rediscovered->SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, "2.0"));
    EXPECT_FALSE(Core::DevicePublisher::Publish(*root, rediscovered));

    ASSERT_EQ(ChildKeys(*root), Texts{"W:1"});
    // The list still holds the first object. Pointers to it that others keep stay valid, and its
    // state is brought up to date in place.
    EXPECT_EQ(root->ChildrenBegin()->get(), known.get());
    EXPECT_TRUE(known->IsPresent());
    EXPECT_EQ(known->state, "new state");
    // The class's own update ran once, in addition to the merge of the attributes.
    EXPECT_EQ(known->updates, 1);
    EXPECT_EQ(known->GetAttributeText(ATTR_NAME_FIRMWARE_VERSION), "2.0");
    // Only attributes that the new device carries are overwritten. Firmware goes from 1.0 to 2.0,
    // while S1 stays because the new device has no serial number.
    EXPECT_EQ(known->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "S1");
    EXPECT_EQ(known->GetAttributeText(ATTR_NAME_UNIQUE_ID), "W:1");
    EXPECT_EQ(ChildKeys(*known), Texts{"W:grandchild"});
    // The merged device only served as a source and never joined the tree.
    EXPECT_FALSE(rediscovered->HasParent());

    // A device of another class with the same id is another device.
    EXPECT_TRUE(Core::DevicePublisher::Publish(*root, Gadget::Make("1")));
    EXPECT_EQ(ChildKeys(*root), (Texts{"W:1", "G:1"}));
}

TEST(DevicePublishTest, AClassThatClearsOnUpdateKeepsExactlyTheNewAttributes) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> known = Widget::Make("1");
    // With this set, the widget drops its attributes during an update, so what remains afterwards
    // is what the published device brought along.
    known->clearsOnUpdate = true;
    known->SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "S1"));
    known->SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, "1.0"));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, known));

    // Publishing the very object again must not lose what it carries.
    EXPECT_FALSE(Core::DevicePublisher::Publish(*root, known));
    EXPECT_EQ(AttributeLines(*known),
              (Texts{"ATTR_NAME_FIRMWARE_VERSION = 1.0", "ATTR_NAME_SERIAL_NUMBER = S1",
                     "ATTR_NAME_UNIQUE_ID = W:1"}));

    shared_ptr<Widget> rediscovered = Widget::Make("1");
    rediscovered->SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, "2.0"));
    // The serial number S1 is gone this time, because the update cleared it and the new device has
    // none to give.
    EXPECT_FALSE(Core::DevicePublisher::Publish(*root, rediscovered));
    EXPECT_EQ(AttributeLines(*known),
              (Texts{"ATTR_NAME_FIRMWARE_VERSION = 2.0", "ATTR_NAME_UNIQUE_ID = W:1"}));
}

TEST(DevicePublishTest, APlainDeviceRefusesChildren) {
    shared_ptr<Leaf> leaf = Leaf::Make("1");
    shared_ptr<Widget> child = Widget::Make("1");
    EXPECT_TRUE(leaf->ChildrenBegin() == leaf->ChildrenEnd());
    // Here false means refused, not merged: the leaf has no child the widget could equal.
    EXPECT_FALSE(Core::DevicePublisher::Publish(*leaf, child));
    EXPECT_TRUE(leaf->ChildrenBegin() == leaf->ChildrenEnd());
    EXPECT_FALSE(child->HasParent()); // not owned, so no pointer back
    EXPECT_FALSE(leaf->AddChild(child));
}

TEST(DeviceTest, HasChildAsksTheArgumentsIdentityTest) {
    shared_ptr<Widget> root = Widget::Make("root");
    // Even a leaf, which takes any device for itself, finds nothing while there is no child to
    // compare with.
    EXPECT_FALSE(root->HasChild(Leaf::Make("x")));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, Widget::Make("1")));
    EXPECT_TRUE(root->HasChild(Widget::Make("1")));
    EXPECT_FALSE(root->HasChild(Widget::Make("2")));
    // Ids are equal, but a gadget does not regard a widget as the same device.
    EXPECT_FALSE(root->HasChild(Gadget::Make("1")));
    // A plain device's identity test answers true for any device.
    EXPECT_TRUE(root->HasChild(Leaf::Make("x")));
}

TEST(DeviceTest, GetSharedThisSharesTheParentsListElement) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> child = Widget::Make("1");
    // The shared pointer comes from the parent's list, so a device without a parent has none to
    // give, even though the caller holds one.
    EXPECT_FALSE(child->GetSharedThis());
    EXPECT_FALSE(child->GetParent());
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, child));

    shared_ptr<Device> self = child->GetSharedThis();
    EXPECT_EQ(self.get(), child.get());
    // Equal addresses would not be enough. A pointer with an owner count of its own would destroy
    // the device a second time.
    EXPECT_TRUE(self.SharesCellWith(*root->ChildrenBegin()));
    EXPECT_TRUE(self.SharesCellWith(child));
    EXPECT_FALSE(root->GetSharedThis()); // no parent
}

// ------------------------------------------------------------------- removal

TEST(DeviceRemoveTest, RemovingAChildDetachesAndDeletesItsWholeSubTree) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> a = Widget::Make("a");
    shared_ptr<Widget> b = Widget::Make("b");
    shared_ptr<Widget> c = Widget::Make("c");
    shared_ptr<Widget> d = Widget::Make("d");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, a));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, Widget::Make("sibling")));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, b));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, d));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*b, c));

    // The result is the position after the removed child, here the sibling, so a loop can go on
    // from it while removing.
    auto after = root->RemoveDevice(AsDevice(a));
    ASSERT_TRUE(after != root->ChildrenEnd());
    EXPECT_EQ((*after)->GetKey(), "W:sibling");
    EXPECT_EQ(ChildKeys(*root), Texts{"W:sibling"});

    EXPECT_FALSE(a->HasParent());
    EXPECT_TRUE(a->IsPresent()); // the removed child's own flag is the caller's business
    EXPECT_TRUE(ChildKeys(*a).empty());
    // The local pointers keep these devices alive after the lists let go of them, so their flags
    // can still be read. c is included because the removal goes below a's direct children.
    for (const shared_ptr<Widget>& below : {b, c, d}) {
        EXPECT_FALSE(below->IsPresent()) << below->GetKey();
        EXPECT_FALSE(below->HasParent()) << below->GetKey();
    }
    EXPECT_TRUE(ChildKeys(*b).empty());
}

TEST(DeviceRemoveTest, UnpublishTakesBackWhatPublishGave) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> a = Widget::Make("a");
    shared_ptr<Widget> b = Widget::Make("b");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, a));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, b));

    Core::DevicePublisher::Unpublish(*root, a);
    EXPECT_TRUE(ChildKeys(*root).empty());
    EXPECT_FALSE(a->HasParent());
    // Unpublishing acts on the sub-tree too: b, below the removed device, is marked as deleted.
    EXPECT_FALSE(b->IsPresent());
    // Not a child any more: a second call changes nothing, and the device
    // can be published again as a new child.
    Core::DevicePublisher::Unpublish(*root, a);
    // True shows that a was added as a new child; had it still been in the list, it would have
    // been merged.
    EXPECT_TRUE(Core::DevicePublisher::Publish(*root, a));
    EXPECT_EQ(ChildKeys(*root), Texts{"W:a"});
}

TEST(DeviceRemoveTest, RemovingADeviceThatIsNotAChildTouchesNothing) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> other = Widget::Make("other");
    shared_ptr<Widget> a = Widget::Make("a");
    shared_ptr<Widget> b = Widget::Make("b");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*other, a));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, b));

    // The end position reports that nothing was removed. a belongs to another parent, and its link
    // to that parent and its own sub-tree must stay as they are.
    EXPECT_TRUE(root->RemoveDevice(AsDevice(a)) == root->ChildrenEnd());
    EXPECT_EQ(a->GetParent().get(), nullptr); // other has no parent, so no shared pointer
    // HasParent needs only the link upwards, whereas GetParent needs a shared pointer to the
    // parent, which a root widget cannot supply.
    EXPECT_TRUE(a->HasParent());
    EXPECT_EQ(ChildKeys(*a), Texts{"W:b"});
    EXPECT_TRUE(b->IsPresent());
    // The parent is not a child either; the search does not look upwards.
    EXPECT_TRUE(a->RemoveChild(AsDevice(root)) == a->ChildrenEnd());
}

TEST(DeviceRemoveTest, ChildrenOutlivingTheirParentForgetIt) {
    shared_ptr<Widget> child = Widget::Make("child");
    {
        // The only owner of the parent is this variable, so the parent is destroyed at the end of
        // the block while child lives on.
        shared_ptr<Widget> parent = Widget::Make("parent");
        ASSERT_TRUE(Core::DevicePublisher::Publish(*parent, child));
    }
    // The child's link to its parent is not an owner. The dying parent must reset it, or these
    // calls would follow a pointer to freed memory.
    EXPECT_FALSE(child->HasParent());
    EXPECT_FALSE(child->GetParent());
    EXPECT_FALSE(child->GetSharedThis());
}

// ------------------------------------------------------------------- perform

class DevicePerformTest : public ::testing::Test {
protected:
    // Runs after the members below are initialised, so root and widget exist already. The widget
    // is published first because the results checked in these tests carry its unique id.
    void SetUp() override {
        // Timing is a switch for the whole process. A value left on by another test would add
        // attributes and log lines.
        SetOperationTimingOn(false);
        log.Clear();
        ASSERT_TRUE(Core::DevicePublisher::Publish(*root, widget));
    }
    void TearDown() override { SetOperationTimingOn(false); }

    // One capture serves all tests, so SetUp has to empty it.
    CoreTest::LogCapture& log = CoreTest::LogCapture::Instance();
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> widget = Widget::Make("1");
    shared_ptr<Probe> probe = shared_ptr<Probe>(new Probe());
};

TEST_F(DevicePerformTest, APresentDeviceRunsTheOperationOnce) {
    probe->AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_UNIQUE_ID,
                       Core::AttributeValue("W:1"));
    OperationReturn result = widget->Perform(probe);

    // The probe notes keys and argument texts during its visit. They are the only trace of the
    // argument, since Perform clears the operation's arguments before it returns.
    EXPECT_EQ(probe->visitedKeys, Texts{"W:1"});
    EXPECT_EQ(probe->argumentTexts, Texts{"W:1"}); // the argument reached the visit
    EXPECT_FALSE(probe->HasArgument(ATTR_NAME_UNIQUE_ID));
    // The visit supplies the firmware attribute and the status; Perform adds the name of the
    // operation and the device's unique id.
    EXPECT_EQ(AttributeLines(result),
              (Texts{"ATTR_NAME_FIRMWARE_VERSION = probed W:1",
                     "ATTR_NAME_OPERATION_NAME = OPERATION_TEST_PROBE",
                     "ATTR_NAME_STATUS = ATTR_VALUE_STATUS_SUCCESS", "ATTR_NAME_UNIQUE_ID = W:1"}));
    // Two blanks between the colon and the name; a success without timing
    // logs nothing more.
    EXPECT_EQ(log.Lines(), Texts{"Performing Operation:  OPERATION_TEST_PROBE"});
    // Raw text keeps the prefix in front of each message, which Lines leaves out.
    EXPECT_EQ(log.Raw().substr(0, 1), "[");
}

TEST_F(DevicePerformTest, AFailureLogsEveryAttributeOfTheResult) {
    probe->status = ATTR_VALUE_STATUS_FAILURE;
    OperationReturn result = widget->Perform(probe);
    EXPECT_FALSE(result.IsSuccess());
    // The result is written one attribute per line in name order, followed by an empty line that
    // closes the block.
    EXPECT_EQ(log.Lines(), (Texts{"Performing Operation:  OPERATION_TEST_PROBE",
                                  "ATTR_NAME_FIRMWARE_VERSION = probed W:1",
                                  "ATTR_NAME_OPERATION_NAME = OPERATION_TEST_PROBE",
                                  "ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE",
                                  "ATTR_NAME_UNIQUE_ID = W:1", ""}));
}

TEST_F(DevicePerformTest, WithTimingOnTheResultCarriesThePerformTime) {
    SetOperationTimingOn(true);
    // The probe moves the clock by 1500 milliseconds within the visit, which is reported in
    // seconds with six decimals: 1.500000.
    probe->advanceMilliseconds = 1500;
    OperationReturn result = widget->Perform(probe);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.GetAttributeText(ATTR_NAME_PERFORM_TIME), "1.500000");
    // With timing on, a success is logged in full as well, not just a failure.
    EXPECT_EQ(log.Lines(), (Texts{"Performing Operation:  OPERATION_TEST_PROBE",
                                  "ATTR_NAME_FIRMWARE_VERSION = probed W:1",
                                  "ATTR_NAME_OPERATION_NAME = OPERATION_TEST_PROBE",
                                  "ATTR_NAME_PERFORM_TIME = 1.500000",
                                  "ATTR_NAME_STATUS = ATTR_VALUE_STATUS_SUCCESS",
                                  "ATTR_NAME_UNIQUE_ID = W:1", ""}));

    SetOperationTimingOn(false);
    // The switch is consulted at each Perform. The probe still advances the clock, but no time is
    // recorded.
    EXPECT_FALSE(widget->Perform(probe).HasAttribute(ATTR_NAME_PERFORM_TIME));
}

// The deletion check comes before the visit and before the first log line, so the log holds the
// result alone, without "Performing Operation". Arguments are cleared on this path too; otherwise
// they would still be there when the same operation is performed next.
TEST_F(DevicePerformTest, ADeletedDeviceIsNotTouchedButArgumentsAreCleared) {
    widget->MarkDeleted();
    probe->AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_UNIQUE_ID,
                       Core::AttributeValue("W:1"));
    OperationReturn result = widget->Perform(probe);

    EXPECT_TRUE(probe->visitedKeys.empty());
    EXPECT_FALSE(probe->HasArgument(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ(AttributeLines(result), (Texts{"ATTR_NAME_OPERATION_NAME = OPERATION_TEST_PROBE",
                                             "ATTR_NAME_STATUS = ATTR_VALUE_STATUS_DEVICE_DELETED",
                                             "ATTR_NAME_UNIQUE_ID = W:1"}));
    EXPECT_EQ(log.Lines(), (Texts{"ATTR_NAME_OPERATION_NAME = OPERATION_TEST_PROBE",
                                  "ATTR_NAME_STATUS = ATTR_VALUE_STATUS_DEVICE_DELETED",
                                  "ATTR_NAME_UNIQUE_ID = W:1", ""}));
}

TEST_F(DevicePerformTest, AClassTheOperationDoesNotVisitIsNotReachable) {
    // The double dispatch alone gives nothing but the status.
    CoreTest::NamedOperation stranger("OPERATION_TEST_STRANGER");
    // Calling visit directly bypasses Perform, so neither the operation name nor the unique id is
    // added.
    OperationReturn direct = stranger.visit(*widget);
    EXPECT_EQ(AttributeLines(direct),
              Texts{"ATTR_NAME_STATUS = ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE"});

    OperationReturn performed = widget->Perform(
        shared_ptr<Core::DeviceOperation>(new CoreTest::NamedOperation("OPERATION_TEST_STRANGER")));
    EXPECT_EQ(AttributeLines(performed),
              (Texts{"ATTR_NAME_OPERATION_NAME = OPERATION_TEST_STRANGER",
                     "ATTR_NAME_STATUS = ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE",
                     "ATTR_NAME_UNIQUE_ID = W:1"}));

    // A probe serves widgets and, only when asked, gadgets; never leaves.
    shared_ptr<Gadget> gadget = Gadget::Make("1");
    // The probe object is reused for the three classes, and its list of visited keys grows only
    // when a visit is accepted.
    EXPECT_EQ(gadget->Perform(probe).GetAttributeText(ATTR_NAME_STATUS),
              ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    probe->visitsGadgets = true;
    EXPECT_TRUE(gadget->Perform(probe).IsSuccess());
    // This leaf was never published: performing does not need a parent.
    EXPECT_EQ(Leaf::Make("1")->Perform(probe).GetAttributeText(ATTR_NAME_STATUS),
              ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    // The refused attempts on the gadget and on the leaf left no key behind.
    EXPECT_EQ(probe->visitedKeys, Texts{"G:1"});
}

TEST_F(DevicePerformTest, AnEmptyOperationIsNotReachable) {
    // A name the widget does not list yields an operation without anything behind it. The result
    // then lacks the operation name, but still tells which device was asked.
    OperationReturn result = widget->Perform(widget->GetOperation("OPERATION_NOT_THERE"));
    EXPECT_EQ(AttributeLines(result),
              (Texts{"ATTR_NAME_STATUS = ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE",
                     "ATTR_NAME_UNIQUE_ID = W:1"}));
}

// ------------------------------------------------------ traversal and copies

TEST(DeviceTest, AcceptVisitsChildrenBeforeTheirParent) {
    shared_ptr<Widget> root = Widget::Make("r");
    shared_ptr<Widget> a = Widget::Make("a");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, a));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, Widget::Make("b")));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, Widget::Make("a1")));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, Gadget::Make("a2")));

    CoreTest::KeyRecorder recorder;
    root->Accept(recorder);
    // Each sub-tree is finished before its parent: a1 and a2 come before a, then b follows, and
    // the root is last.
    EXPECT_EQ(recorder.keys, (Texts{"W:a1", "G:a2", "W:a", "W:b", "W:r"}));
}

TEST(DeviceTest, CopiesCarryAttributesOnly) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> original = Widget::Make("1", "state");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, original));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*original, Widget::Make("child")));
    original->SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "S1"));

    // The copy takes the attributes and the class's own fields, such as state. Its place in the
    // tree, its children and the mutex stay behind.
    shared_ptr<Device> copy = original->Clone();
    EXPECT_EQ(copy->GetKey(), "W:1");
    EXPECT_EQ(copy->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "S1");
    EXPECT_EQ(dynamic_cast<Widget&>(*copy).state, "state");
    // Sharing the mutex would tie the copy to the locking of a tree it does not belong to.
    EXPECT_NE(&copy->GetLock(), &original->GetLock());
    EXPECT_FALSE(copy->HasParent());
    EXPECT_TRUE(ChildKeys(*copy).empty());
}

TEST(DeviceTest, CloneTreeMakesADetachedTreeWithOneMutexOfItsOwn) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> a = Widget::Make("a");
    shared_ptr<Widget> b = Widget::Make("b");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, a));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, b));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*b, Widget::Make("c")));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, Gadget::Make("d")));
    b->SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "S-b"));
    shared_ptr<Core::DeviceAssociation> association(
        new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    association->AddDevice(b);
    ASSERT_TRUE(a->AddAssociation(association));

    // Cloning starts in the middle of the tree, so the copy of a becomes a root although a itself
    // has a parent.
    shared_ptr<Device> copy = a->CloneTree();
    EXPECT_FALSE(copy->HasParent());
    // The association names b of the source tree. Copied as it is, it would link the new tree to
    // devices of the old one.
    EXPECT_FALSE(copy->HasAssociation(ASSOCIATION_DATA_DRIVE));
    ASSERT_EQ(ChildKeys(*copy), (Texts{"W:b", "G:d"}));
    shared_ptr<Device> copyB = *copy->ChildrenBegin();
    EXPECT_NE(copyB.get(), b.get());
    EXPECT_EQ(copyB->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "S-b");
    EXPECT_EQ(copyB->GetParent().get(), nullptr); // the copy's root has no owner
    EXPECT_TRUE(copyB->HasParent());
    ASSERT_EQ(ChildKeys(*copyB), Texts{"W:c"});
    shared_ptr<Device> copyC = *copyB->ChildrenBegin();
    // A shared pointer is available one level further down, because copyB is held in the list of
    // its own parent.
    EXPECT_EQ(copyC->GetParent().get(), copyB.get());

    // The copied devices share one mutex among themselves, but not with the source, so the two
    // trees can be worked on independently.
    EXPECT_NE(&copy->GetLock(), &root->GetLock());
    EXPECT_EQ(&copyB->GetLock(), &copy->GetLock());
    EXPECT_EQ(&copyC->GetLock(), &copy->GetLock());
    // The source is untouched.
    EXPECT_EQ(ChildKeys(*a), (Texts{"W:b", "G:d"}));
    EXPECT_TRUE(a->HasAssociation(ASSOCIATION_DATA_DRIVE));
}

// -------------------------------------------------------------- associations

TEST(DeviceAssociationTest, OneAssociationPerNameAndEmptyOnesAreRefused) {
    shared_ptr<Widget> owner = Widget::Make("owner");
    shared_ptr<Widget> x = Widget::Make("x");
    shared_ptr<Core::DeviceAssociation> first(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    first->AddDevice(x);
    EXPECT_TRUE(owner->AddAssociation(first));
    EXPECT_TRUE(owner->HasAssociation(ASSOCIATION_DATA_DRIVE));
    EXPECT_FALSE(owner->HasAssociation(ASSOCIATION_SPARE_DRIVE));

    shared_ptr<Core::DeviceAssociation> second(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    second->AddDevice(x);
    EXPECT_TRUE(owner->AddAssociation(second));
    EXPECT_EQ(owner->GetAssociation(ASSOCIATION_DATA_DRIVE).get(), second.get());
    // Only the local variable still owns the first association, which proves that the owner let go
    // of it when the second one took over the name.
    EXPECT_EQ(first.use_count(), 1);

    shared_ptr<Core::DeviceAssociation> empty(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    // The refusal has a side effect: the association already stored under this name is removed, so
    // handing over an empty one acts as a removal.
    EXPECT_FALSE(owner->AddAssociation(empty));
    EXPECT_FALSE(owner->HasAssociation(ASSOCIATION_DATA_DRIVE));
    // The second association went with the empty one, so there is nothing left to remove and the
    // end position comes back.
    EXPECT_TRUE(owner->RemoveAssociation(second) == owner->AssociationsEnd());
}

TEST(DeviceAssociationTest, RemoveAssociationsRecursesOnlyWhenAsked) {
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> child = Widget::Make("child");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, child));
    // Both levels get an association of the same name, so that one call can be seen to clear the
    // parent and leave the child alone.
    for (const shared_ptr<Widget>& holder : {root, child}) {
        shared_ptr<Core::DeviceAssociation> association(
            new Core::DeviceAssociation(ASSOCIATION_PORT_DEVICE));
        association->AddDevice(root);
        ASSERT_TRUE(holder->AddAssociation(association));
    }
    root->RemoveAssociations(false);
    EXPECT_FALSE(root->HasAssociation(ASSOCIATION_PORT_DEVICE));
    EXPECT_TRUE(child->HasAssociation(ASSOCIATION_PORT_DEVICE));
    // The root has no association left by now, yet the call still goes down and clears the child.
    root->RemoveAssociations(true);
    EXPECT_FALSE(child->HasAssociation(ASSOCIATION_PORT_DEVICE));
}

TEST(DeviceAssociationTest, DestroyingATreeBreaksAssociationCycles) {
    // Checked by the leak sanitizer: two siblings naming each other form a
    // cycle that must not outlive the tree.
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> a = Widget::Make("a");
    shared_ptr<Widget> b = Widget::Make("b");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, a));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, b));
    // a comes to own b through this association, and b owns a through the next one. Reference
    // counts alone would never release such a pair.
    shared_ptr<Core::DeviceAssociation> toB(new Core::DeviceAssociation(ASSOCIATION_PORT_DEVICE));
    toB->AddDevice(b);
    ASSERT_TRUE(a->AddAssociation(toB));
    shared_ptr<Core::DeviceAssociation> toA(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    toA->AddDevice(a);
    ASSERT_TRUE(b->AddAssociation(toA));
    // The local handles are dropped so that only the tree and the associations keep a alive.
    toA = shared_ptr<Core::DeviceAssociation>();
    toB = shared_ptr<Core::DeviceAssociation>();
    a = shared_ptr<Widget>();

    shared_ptr<Widget> survivor = b;
    // Destroying the root must clear the associations of its children. b loses its hold on a, and
    // a can be freed although b itself is still in use.
    root = shared_ptr<Widget>();
    // b outlives the tree, without its association and without a parent.
    EXPECT_FALSE(survivor->HasAssociation(ASSOCIATION_DATA_DRIVE));
    EXPECT_FALSE(survivor->HasParent());
}

// -------------------------------------------------------------- concurrency

// Adds one to a counter kept on another device of the tree, with a window
// between the read and the write.
class CountOnRoot : public Core::DeviceOperation, public CoreTest::VisitorWidget {
public:
    // The holder is a plain pointer without ownership. The test keeps root alive until both
    // threads have been joined.
    explicit CountOnRoot(Device* counterHolder) : Core::DeviceOperation(7), holder(counterHolder) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return "OPERATION_TEST_COUNT"; }
    int32_t GetKind() const override { return KIND_WRITE; }
    OperationReturn visit(Widget&) override {
        // A value other than 1 means that another visit is under way at this moment. It is counted
        // here and checked by the test after the threads have ended.
        if (++inside != 1) {
            ++overlaps;
        }
        unsigned int count = 0;
        // On the first visit the attribute does not exist and its text is empty. The count must
        // come out as 0 then, or the final total would be off.
        Common::ParseDecimalUInt32(holder->GetAttributeText("ATTR_NAME_TEST_COUNT"), count);
        // The threads share the virtual schedule: this sleep ends only once
        // the other thread is blocked too, so without the tree's mutex it
        // would always get in here between the read and the write.
        Common::SleepMilliseconds(1);
        // Two visits that had both read 5 would both write 6, and one addition would be lost.
        // Holding the tree's mutex for the whole visit prevents that.
        holder->SetAttribute(Attribute("ATTR_NAME_TEST_COUNT", Core::AttributeValue(count + 1)));
        --inside;
        return OperationReturn();
    }

    // Static, because each thread performs an operation object of its own and the two must see
    // each other's visits. They are atomic so that an overlap is counted correctly when the mutex
    // fails to prevent it.
    static std::atomic<int> inside;
    static std::atomic<int> overlaps;

private:
    Device* holder;
};
std::atomic<int> CountOnRoot::inside(0);
std::atomic<int> CountOnRoot::overlaps(0);

// The body of one thread: it performs the same operation object on one device 300 times. The
// shared pointers it holds keep the device and the operation alive meanwhile.
class PerformMany : public Common::Synchronization::Threadable {
public:
    PerformMany(shared_ptr<Device> target, shared_ptr<Core::DeviceOperation> operation)
        : target_(target), operation_(operation) {}
    void operator()() override {
        for (int i = 0; i < 300; ++i) {
            target_->Perform(operation_);
        }
    }

private:
    shared_ptr<Device> target_;
    shared_ptr<Core::DeviceOperation> operation_;
};

TEST(DeviceConcurrencyTest, TwoThreadsPerformingInOneTreeAreSerialisedByItsMutex) {
    // The threads work on two different devices, left and right, while the counter sits on a
    // third. A mutex per device would not keep them apart; only one shared by the tree does.
    shared_ptr<Widget> root = Widget::Make("root");
    shared_ptr<Widget> left = Widget::Make("left");
    shared_ptr<Widget> right = Widget::Make("right");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, left));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, right));

    // Each thread gets its own operation and its own pointers, made here.
    PerformMany first(left, shared_ptr<Core::DeviceOperation>(new CountOnRoot(root.get())));
    PerformMany second(right, shared_ptr<Core::DeviceOperation>(new CountOnRoot(root.get())));
    Common::Synchronization::ThreadHandle one;
    Common::Synchronization::ThreadHandle two;
    Common::Synchronization::StartThread(one, first);
    Common::Synchronization::StartThread(two, second);
    // Both threads must have ended before the counters and the attribute are read, and before
    // first and second go out of scope.
    one.Join();
    two.Join();

    EXPECT_EQ(CountOnRoot::overlaps, 0);
    // Two threads with 300 performs each give 600; any lost addition would leave the total lower.
    EXPECT_EQ(root->GetAttributeText("ATTR_NAME_TEST_COUNT"), "600");
}

} // namespace
