/*
 * Runs re-enumerations on small trees of test devices and checks what they leave behind: result
 * records, child devices, available and unavailable operations, log lines and the order of the
 * passes. Operations are registered in lists shared by a whole device class, so a test fills those
 * lists first, then re-enumerates, then compares keys, names and visits with expected texts.
 * Predicates and operations defined between the tests record questions, put off the write
 * registration, refresh from inside a pass or notice overlapping work. The lists and the timing
 * and dump switches outlive a test, so the fixture resets them.
 */
#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_association.h"
#include "core/devices/device_publisher.h"
#include "core/enumeration/reenumerate_context.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "core/enumeration/startup_flags.h"
#include "foundation/conversions.h"
#include "foundation/thread.h"
#include "foundation/time.h"
#include "tests/core/test_devices.h"
#include "tests/core/test_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Core::DeviceOperation;
using Core::OperationReturn;
using CoreTest::ChildKeys;
using CoreTest::Discoverer;
using CoreTest::Gadget;
using CoreTest::LogCapture;
using CoreTest::Probe;
using CoreTest::Widget;
typedef std::vector<std::string> Texts;

// "unique id / operation name" of each result, in order.
Texts ResultLines(Common::list<OperationReturn>& results) {
    Texts lines;
    for (auto it = results.Begin(); it != results.End(); ++it) {
        lines.push_back(it->GetAttributeText(ATTR_NAME_UNIQUE_ID) + " / " +
                        it->GetAttributeText(ATTR_NAME_OPERATION_NAME));
    }
    return lines;
}

// The summary of a re-enumeration is its last record. An empty list gives a default-made result,
// which counts as a success, so callers compare the result lines as well.
OperationReturn Last(Common::list<OperationReturn>& results) {
    OperationReturn last;
    for (auto it = results.Begin(); it != results.End(); ++it) {
        last = *it;
    }
    return last;
}

// Walking the operations counts as using them: after a re-enumeration that deferred the write
// registration, this call sets it off. Check anything that must hold before the registration ahead
// of calling it.
Texts AvailableNames(Device& device) {
    Texts names;
    for (auto it = device.OperationsBegin(); it != device.OperationsEnd(); ++it) {
        names.push_back((*it)->GetName());
    }
    return names;
}

// Gives the whole set in iteration order, so a comparison also fails on an extra attribute, not
// just on a wrong or missing one.
Texts AttributeLines(Core::AttributeSource& set) {
    Texts lines;
    for (auto it = set.AttributesBegin(); it != set.AttributesEnd(); ++it) {
        lines.push_back(it->first + " = " + it->second.ToString());
    }
    return lines;
}

// Looks at direct children only and returns a null pointer when no key matches. A deeper device is
// reached by calling it once per level.
shared_ptr<Device> ChildByKey(Device& device, const std::string& key) {
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        if ((*it)->GetKey() == key) {
            return *it;
        }
    }
    return shared_ptr<Device>();
}

// The device "a" under a holder "top": "a" has an owner, so it can be
// re-enumerated; "top" itself is never re-enumerated.
class ReenumerateTest : public ::testing::Test {
protected:
    // The lists are cleared here too, so operations registered elsewhere in the process cannot run
    // on these devices. A failed assertion in this method keeps the test body from running on a
    // device without an owner.
    void SetUp() override {
        ClearLists();
        top = Widget::Make("top");
        a = Widget::Make("a");
        ASSERT_TRUE(Core::DevicePublisher::Publish(*top, a));
    }
    // Runs after a failed test as well, so a switch turned on by one test cannot change the
    // results of the next.
    void TearDown() override {
        ClearLists();
        SetOperationTimingOn(false);
        SetReenumerateXmlDumpOn(false);
    }
    static void ClearLists() {
        Widget::GetOperationList()->Clear();
        Gadget::GetOperationList()->Clear();
    }
    // Takes ownership of the new operation and registers it for every widget, including those
    // discovered later. The returned pointer shares the registered object, so a test can still
    // change its refusal or read its visits afterwards. Registration order matters: reads are
    // performed and listed in it.
    template <class Op> static shared_ptr<Op> OnWidgets(Op* made) {
        shared_ptr<Op> operation(made);
        Widget::GetOperationList()->PushBack(operation);
        return operation;
    }
    template <class Op> static shared_ptr<Op> OnGadgets(Op* made) {
        shared_ptr<Op> operation(made);
        Gadget::GetOperationList()->PushBack(operation);
        return operation;
    }

    shared_ptr<Widget> top;
    shared_ptr<Widget> a;
};

// ------------------------------------------------------------------- log

TEST_F(ReenumerateTest, TheProgressLogOfAThreeLevelTreeNamesEveryPassAndDevice) {
    // The map goes from a parent's key to the keys found below it, so one discover operation
    // builds the whole tree: W:a finds W:b, and W:b finds the gadget G:c.
    shared_ptr<Discoverer> discover = OnWidgets(new Discoverer());
    discover->children["W:a"] = {"W:b"};
    discover->children["W:b"] = {"G:c"};
    OnGadgets(new Probe("OPERATION_TEST_WRITE", DeviceOperation::KIND_WRITE))->visitsGadgets = true;

    // Drops what was logged earlier, since the comparison below covers the complete list of lines.
    LogCapture::Mask4().Clear();
    Device::ReenumeratePredicate full;
    Common::list<OperationReturn> results = a->Reenumerate(full);

    EXPECT_EQ(
        LogCapture::Mask4().Lines(),
        (Texts{"Reenumerate Start: 2.70.8.0", "Top-Down Reenumerate", "Processing device: W:a",
               "Processing device: W:b", "Processing device: G:c", "CreateAssociations",
               "Bottom-Up Reenumerate", "RegisterWriteOperations",
               "Applying operation filter OPERATION_TEST_WRITE for device G:c",
               "Operation OPERATION_TEST_WRITE allowed for device G:c", "Reenumerate Complete"}));
    // G:c has no record: the discover operation is registered for widgets, and the gadget's one
    // operation is a write, which is filtered and listed but not performed.
    EXPECT_EQ(ResultLines(results),
              (Texts{"W:a / OPERATION_TEST_DISCOVER", "W:b / OPERATION_TEST_DISCOVER",
                     "W:a / OPERATION_DEVICE_INTERFACE"}));
    EXPECT_TRUE(Last(results).IsSuccess());
    // The timing switch is off in this test. The next one turns it on and finds the attribute in
    // the summary.
    EXPECT_FALSE(Last(results).HasAttribute(ATTR_NAME_PERFORM_TIME));
    // The discover operations saw the re-enumerated device as the source;
    // afterwards they carry the default context again.
    EXPECT_EQ(discover->sourceIds, (Texts{"W:a", "W:a"}));
    EXPECT_EQ(discover->GetContext().get(), GetDefaultReenumerateContext().get());
}

TEST_F(ReenumerateTest, ADeviceWithoutOwnerGetsOnlyTheSummary) {
    // Would be performed on a widget that has an owner, so its empty visit list shows that the
    // passes were skipped and not merely that nothing was registered.
    shared_ptr<Probe> probe = OnWidgets(new Probe());
    // Made but never published under another device, unlike a, and so without an owner.
    shared_ptr<Widget> loose = Widget::Make("loose");
    SetOperationTimingOn(true);

    Common::list<OperationReturn> results = loose->Refresh();

    EXPECT_EQ(ResultLines(results), (Texts{"W:loose / OPERATION_DEVICE_INTERFACE"}));
    EXPECT_TRUE(Last(results).HasAttribute(ATTR_NAME_PERFORM_TIME));
    EXPECT_TRUE(probe->visitedKeys.empty());
    EXPECT_TRUE(AvailableNames(*loose).empty());
}

// ------------------------------------------------------------- discovery

TEST_F(ReenumerateTest, DevicesNotFoundAgainGoWithTheirSubTreesAndFoundOnesStay) {
    shared_ptr<Discoverer> discover = OnWidgets(new Discoverer());
    discover->children["W:a"] = {"W:b", "W:d"};
    discover->children["W:b"] = {"G:c"};
    discover->children["W:d"] = {"G:e"};
    a->Refresh(); // builds nothing: a refresh does not discover
    EXPECT_TRUE(ChildKeys(*a).empty());

    Device::ReenumeratePredicate full;
    a->Reenumerate(full);
    ASSERT_EQ(ChildKeys(*a), (Texts{"W:b", "W:d"}));
    // These pointers keep the devices alive after they leave the tree, so their state can still be
    // read and their identity compared.
    shared_ptr<Device> b = ChildByKey(*a, "W:b");
    shared_ptr<Device> c = ChildByKey(*b, "G:c");
    shared_ptr<Device> d = ChildByKey(*a, "W:d");
    shared_ptr<Device> e = ChildByKey(*d, "G:e");
    ASSERT_TRUE(c && e);

    // W:d is no longer found, while the entry of W:b still names G:c. So b and c must survive, and
    // d must go together with e, although the entry of W:d itself is unchanged.
    discover->children["W:a"] = {"W:b"};
    a->Reenumerate(full);

    EXPECT_EQ(ChildKeys(*a), (Texts{"W:b"}));
    // The rediscovered device is the same object, with its own children.
    EXPECT_EQ(ChildByKey(*a, "W:b").get(), b.get());
    EXPECT_EQ(ChildByKey(*b, "G:c").get(), c.get());
    EXPECT_TRUE(b->IsPresent());
    EXPECT_TRUE(c->IsPresent());
    // The lost device and everything below it are detached and deleted.
    EXPECT_FALSE(d->IsPresent());
    EXPECT_FALSE(d->HasParent());
    EXPECT_FALSE(e->IsPresent());
    EXPECT_FALSE(e->HasParent());
    // A device that has left the tree still accepts the call, but answers with the deleted status.
    OperationReturn onLost = d->Perform(discover);
    EXPECT_EQ(onLost.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_DEVICE_DELETED);
}

// The passes hold each device's children while they work below it; a device
// with many children before its siblings makes that hold grow in the middle
// of its parent's: every sibling after it is still reached, in order, in
// every pass.
TEST_F(ReenumerateTest, SiblingsAfterADeviceWithManyChildrenAreReachedInEveryPass) {
    shared_ptr<Discoverer> discover = OnWidgets(new Discoverer());
    OnWidgets(new Probe());
    OnWidgets(new Probe("OPERATION_TEST_LATE", DeviceOperation::KIND_READ, 8)); // bottom-up
    discover->children["W:a"] = {"W:b", "W:d", "W:f"};
    // The 1500 gadgets hang below the first of three siblings, so the passes meet the large set of
    // children while W:d and W:f are still waiting.
    for (int i = 0; i < 1500; ++i) {
        discover->children["W:b"].push_back("G:" + std::to_string(i));
    }
    Device::ReenumeratePredicate full;
    // The first run discovers the tree. The second one starts with all of it in place, so its
    // pre-pass meets the many children too.
    a->Reenumerate(full);
    ASSERT_EQ(ChildKeys(*a), (Texts{"W:b", "W:d", "W:f"}));
    EXPECT_EQ(ChildKeys(*ChildByKey(*a, "W:b")).size(), 1500u);

    // Found again: the same tree, each widget read top-down, then bottom-up.
    Common::list<OperationReturn> results = a->Reenumerate(full);
    ASSERT_EQ(ChildKeys(*a), (Texts{"W:b", "W:d", "W:f"}));
    // Discover records and the summary are left out, so the expected list shows the two reads
    // alone: parent before children on the way down, and on the way up b, d and f before a.
    Texts probed;
    for (const std::string& line : ResultLines(results)) {
        if (line.find("OPERATION_TEST_PROBE") != std::string::npos ||
            line.find("OPERATION_TEST_LATE") != std::string::npos) {
            probed.push_back(line);
        }
    }
    EXPECT_EQ(probed, (Texts{"W:a / OPERATION_TEST_PROBE", "W:b / OPERATION_TEST_PROBE",
                             "W:d / OPERATION_TEST_PROBE", "W:f / OPERATION_TEST_PROBE",
                             "W:b / OPERATION_TEST_LATE", "W:d / OPERATION_TEST_LATE",
                             "W:f / OPERATION_TEST_LATE", "W:a / OPERATION_TEST_LATE"}));
}

TEST_F(ReenumerateTest, ResetEmptiesTheDeviceButStillListsItsOperations) {
    shared_ptr<Discoverer> discover = OnWidgets(new Discoverer());
    discover->children["W:a"] = {"W:b"};
    shared_ptr<Probe> read = OnWidgets(new Probe());
    shared_ptr<Probe> write =
        OnWidgets(new Probe("OPERATION_TEST_WRITE", DeviceOperation::KIND_WRITE));
    Device::ReenumeratePredicate full;
    a->Reenumerate(full);
    ASSERT_EQ(ChildKeys(*a), (Texts{"W:b"}));
    shared_ptr<Device> b = ChildByKey(*a, "W:b");
    // Forgets the visits of the full re-enumeration, so an empty list further down speaks for the
    // reset alone.
    read->visitedKeys.clear();

    Common::list<OperationReturn> results = a->Reset();

    EXPECT_EQ(ResultLines(results), (Texts{"W:a / OPERATION_DEVICE_INTERFACE"}));
    EXPECT_TRUE(ChildKeys(*a).empty());
    EXPECT_FALSE(b->IsPresent());
    EXPECT_TRUE(read->visitedKeys.empty());
    // The discover and read operations are listed without having been performed. The write
    // operation is not listed after a reset.
    EXPECT_EQ(AvailableNames(*a), (Texts{"OPERATION_TEST_DISCOVER", "OPERATION_TEST_PROBE"}));
}

TEST_F(ReenumerateTest, RefreshReadsTheDeviceOnlyAndLeavesItsChildren) {
    shared_ptr<Discoverer> discover = OnWidgets(new Discoverer());
    discover->children["W:a"] = {"W:b"};
    shared_ptr<Probe> read = OnWidgets(new Probe());
    Device::ReenumeratePredicate full;
    a->Reenumerate(full);
    shared_ptr<Device> b = ChildByKey(*a, "W:b");
    discover->children["W:a"] = {}; // a discovery now would lose b
    // Both visit lists are emptied after the full run, so what they hold at the end comes from the
    // refresh.
    discover->visitedKeys.clear();
    read->visitedKeys.clear();

    Common::list<OperationReturn> results = a->Refresh();

    EXPECT_EQ(ResultLines(results),
              (Texts{"W:a / OPERATION_TEST_PROBE", "W:a / OPERATION_DEVICE_INTERFACE"}));
    EXPECT_TRUE(discover->visitedKeys.empty());
    EXPECT_EQ(read->visitedKeys, (Texts{"W:a"}));
    // The pointers are compared, not the keys: a child that had been removed and found again as a
    // new object would fail here.
    EXPECT_EQ(ChildByKey(*a, "W:b").get(), b.get());
    EXPECT_TRUE(b->IsPresent());
}

// ------------------------------------------------------ passes and phases

TEST_F(ReenumerateTest, PassBitsChooseThePassesAndTheBottomUpPassSeesPhase2) {
    // The last argument is a set of pass bits. Reads run top-down with bit 1 or 2 and bottom-up
    // with bit 8, and associations need bit 4. So 15 = 1+2+4+8 reads in both passes, 7 = 1+2+4
    // reads top-down only, and 0 is not performed at all.
    shared_ptr<Probe> again =
        OnWidgets(new Probe("OPERATION_TEST_READ_15", DeviceOperation::KIND_READ, 15));
    shared_ptr<Probe> never =
        OnWidgets(new Probe("OPERATION_TEST_READ_0", DeviceOperation::KIND_READ, 0));
    shared_ptr<Probe> once =
        OnWidgets(new Probe("OPERATION_TEST_READ_7", DeviceOperation::KIND_READ, 7));
    shared_ptr<Probe> link =
        OnWidgets(new Probe("OPERATION_TEST_ASSOCIATE_4", DeviceOperation::KIND_ASSOCIATION, 4));
    // 3 = 1+2 lacks bit 4, so this association operation is left out although both of its bits
    // count for reads.
    shared_ptr<Probe> unlinked =
        OnWidgets(new Probe("OPERATION_TEST_ASSOCIATE_3", DeviceOperation::KIND_ASSOCIATION, 3));
    // Has bit 8 as well, yet discovers once per device: the bottom-up pass performs reads and no
    // discover operations.
    shared_ptr<Discoverer> discover = OnWidgets(new Discoverer("OPERATION_TEST_DISCOVER", 15));
    discover->children["W:a"] = {"W:b"};

    Device::ReenumeratePredicate full;
    Common::list<OperationReturn> results = a->Reenumerate(full);

    EXPECT_EQ(ResultLines(results),
              (Texts{// top-down, parents first
                     "W:a / OPERATION_TEST_READ_15", "W:a / OPERATION_TEST_READ_7",
                     "W:a / OPERATION_TEST_DISCOVER", "W:b / OPERATION_TEST_READ_15",
                     "W:b / OPERATION_TEST_READ_7", "W:b / OPERATION_TEST_DISCOVER",
                     // associations
                     "W:a / OPERATION_TEST_ASSOCIATE_4", "W:b / OPERATION_TEST_ASSOCIATE_4",
                     // bottom-up: children first, read operations with bit 8 only
                     "W:b / OPERATION_TEST_READ_15", "W:a / OPERATION_TEST_READ_15",
                     "W:a / OPERATION_DEVICE_INTERFACE"}));
    // Four visits in order: a and b going down in phase 1, then b and a coming back up in phase 2.
    EXPECT_EQ(again->contextPhases, (std::vector<int32_t>{1, 1, 2, 2}));
    EXPECT_EQ(once->contextPhases, (std::vector<int32_t>{1, 1}));
    EXPECT_TRUE(never->visitedKeys.empty());
    EXPECT_TRUE(unlinked->visitedKeys.empty());
    // Association operations are performed without a re-enumeration context.
    EXPECT_EQ(link->contextPhases, (std::vector<int32_t>{-1, -1}));

    // A bit-0 operation whose filter passes is still available; association
    // operations never are.
    EXPECT_EQ(AvailableNames(*a), (Texts{"OPERATION_TEST_READ_15", "OPERATION_TEST_READ_0",
                                         "OPERATION_TEST_READ_7", "OPERATION_TEST_DISCOVER"}));

    // Performed later from the list, the operation sees the default context.
    a->Perform(a->GetOperation("OPERATION_TEST_READ_15"));
    // Phase 1 again, although the visit before it was in phase 2: the context of the finished run
    // must not stick to the operation, which is shared by all widgets.
    EXPECT_EQ(again->contextPhases.back(), 1);
    EXPECT_FALSE(again->GetContext()->Has(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID));
}

// --------------------------------------------------------- write operations

TEST_F(ReenumerateTest, RefusedOperationsBecomeRecordsAndWritesReturnWhenTheirFilterPasses) {
    shared_ptr<Probe> read = OnWidgets(new Probe());
    shared_ptr<Probe> refusedRead = OnWidgets(new Probe("OPERATION_TEST_REFUSED_READ"));
    // A reason set on the probe makes its filter refuse the device. The operation is then not
    // performed, and the reason ends up in the device's record of the unavailable operation.
    refusedRead->refusalReason = ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED;
    shared_ptr<Probe> write =
        OnWidgets(new Probe("OPERATION_TEST_WRITE", DeviceOperation::KIND_WRITE));
    write->refusalReason = ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED;
    write->refusalComment = "cache is off";

    LogCapture::Mask4().Clear();
    Device::ReenumeratePredicate full;
    Common::list<OperationReturn> results = a->Reenumerate(full);

    EXPECT_EQ(ResultLines(results),
              (Texts{"W:a / OPERATION_TEST_PROBE", "W:a / OPERATION_DEVICE_INTERFACE"}));
    EXPECT_TRUE(refusedRead->visitedKeys.empty());
    EXPECT_EQ(AvailableNames(*a), (Texts{"OPERATION_TEST_PROBE"}));
    ASSERT_TRUE(a->HasUnavailableOperation("OPERATION_TEST_WRITE"));
    // The record holds the name, the reason and, where one was given, the comment. The refused
    // read below was given none, so its record has two lines instead of three.
    EXPECT_EQ(AttributeLines(*a->GetUnavailableOperation("OPERATION_TEST_WRITE")),
              (Texts{"ATTR_NAME_OPERATION_NAME = OPERATION_TEST_WRITE",
                     "ATTR_NAME_UNAVAILABLE_REASON = "
                     "ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED",
                     "ATTR_NAME_UNAVAILABLE_REASON_COMMENT = cache is off"}));
    EXPECT_EQ(AttributeLines(*a->GetUnavailableOperation("OPERATION_TEST_REFUSED_READ")),
              (Texts{"ATTR_NAME_OPERATION_NAME = OPERATION_TEST_REFUSED_READ",
                     "ATTR_NAME_UNAVAILABLE_REASON = "
                     "ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED"}));
    // The last line is the completion message, so the range from end - 4 to end - 1 picks the
    // three lines before it.
    Texts lines = LogCapture::Mask4().Lines();
    EXPECT_EQ(Texts(lines.end() - 4, lines.end() - 1),
              (Texts{"RegisterWriteOperations",
                     "Applying operation filter OPERATION_TEST_WRITE for device W:a",
                     "Operation OPERATION_TEST_WRITE NOT allowed for device W:a"}));

    // The filter passes on the next re-enumeration: listed after the reads,
    // its record gone.
    write->refusalReason.clear();
    // A re-enumeration filters afresh, so an operation can move from unavailable to available. Its
    // old record has to go, or the device would report it as both.
    a->Reenumerate(full);
    EXPECT_EQ(AvailableNames(*a), (Texts{"OPERATION_TEST_PROBE", "OPERATION_TEST_WRITE"}));
    EXPECT_FALSE(a->HasUnavailableOperation("OPERATION_TEST_WRITE"));
    EXPECT_TRUE(a->HasUnavailableOperation("OPERATION_TEST_REFUSED_READ"));
    // Write operations are registered, never performed.
    EXPECT_TRUE(write->visitedKeys.empty());
}

TEST_F(ReenumerateTest, RefreshWriteOperationsRefiltersOnlyTheWrites) {
    shared_ptr<Probe> read = OnWidgets(new Probe());
    shared_ptr<Probe> refusedRead = OnWidgets(new Probe("OPERATION_TEST_REFUSED_READ"));
    refusedRead->refusalReason = ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED;
    shared_ptr<Probe> write =
        OnWidgets(new Probe("OPERATION_TEST_WRITE", DeviceOperation::KIND_WRITE));
    Device::ReenumeratePredicate full;
    a->Reenumerate(full);
    ASSERT_TRUE(a->HasOperation("OPERATION_TEST_WRITE"));
    // Emptied so that the check further down can show that refreshing the writes performs no read.
    read->visitedKeys.clear();

    // The write goes from available to unavailable and back without a re-enumeration. The refused
    // read keeps its record meanwhile, as its filter is not part of this refresh.
    write->refusalReason = ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED;
    a->RefreshWriteOperations();

    EXPECT_EQ(AvailableNames(*a), (Texts{"OPERATION_TEST_PROBE"}));
    EXPECT_TRUE(a->HasUnavailableOperation("OPERATION_TEST_WRITE"));
    EXPECT_TRUE(a->HasUnavailableOperation("OPERATION_TEST_REFUSED_READ"));
    EXPECT_TRUE(read->visitedKeys.empty());

    write->refusalReason.clear();
    a->RefreshWriteOperations();
    EXPECT_EQ(AvailableNames(*a), (Texts{"OPERATION_TEST_PROBE", "OPERATION_TEST_WRITE"}));
    EXPECT_FALSE(a->HasUnavailableOperation("OPERATION_TEST_WRITE"));
}

// A filter that asks the device for its operations, as a filter depending
// on another operation would.
class ReadsOperationsFilter : public Core::Filter {
public:
    // The answer is ignored, since the call itself is the point: asking for operations can set off
    // a pending write registration while another filter is still being applied. The default return
    // then lets the operation pass.
    Core::FilterReturn apply(shared_ptr<Device> device) override {
        device->HasOperation("OPERATION_TEST_PROBE");
        return Core::FilterReturn();
    }
};

class OperationReadingProbe : public Probe {
public:
    OperationReadingProbe(const std::string& name, int32_t kind) : Probe(name, kind) {}
    // Replaces the probe's own filter, so it has to keep the count of filter requests going
    // itself.
    shared_ptr<Core::Filter> pFilterImpl() override {
        ++filterCount;
        return shared_ptr<Core::Filter>(new ReadsOperationsFilter());
    }
};

// Discovers and reads everything, makes no associations and leaves the write
// registration for first use.
class DeferringPredicate : public Device::ReenumeratePredicate {
public:
    bool AllowAssociation(shared_ptr<Device>, const std::string&) override { return false; }
    bool DeferWriteRegistration() override { return true; }
};

TEST_F(ReenumerateTest, DeferredWriteRegistrationHappensOnFirstUse) {
    OnWidgets(new Probe());
    shared_ptr<Probe> write =
        OnWidgets(new Probe("OPERATION_TEST_WRITE", DeviceOperation::KIND_WRITE));
    shared_ptr<Probe> link =
        OnWidgets(new Probe("OPERATION_TEST_ASSOCIATE", DeviceOperation::KIND_ASSOCIATION));
    // Put on the device by hand. The predicate forbids new associations, so nothing can restore it
    // after the pre-pass, and its absence shows that the clearing happened.
    shared_ptr<Core::DeviceAssociation> held(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    held->AddDevice(top);
    ASSERT_TRUE(a->AddAssociation(held));

    DeferringPredicate deferring;
    a->Reenumerate(deferring);

    // Has to come before the names are read, since that starts the registration and raises the
    // count to 1.
    EXPECT_EQ(write->filterCount, 0);
    EXPECT_TRUE(link->visitedKeys.empty());
    EXPECT_FALSE(a->HasAssociation(ASSOCIATION_DATA_DRIVE)); // dropped by the pre-pass
    EXPECT_EQ(AvailableNames(*a), (Texts{"OPERATION_TEST_PROBE", "OPERATION_TEST_WRITE"}));
    EXPECT_EQ(write->filterCount, 1);
    // The second reading must find the registration done. Filtering again would raise the count to
    // 2.
    AvailableNames(*a);
    EXPECT_EQ(write->filterCount, 1);
}

TEST_F(ReenumerateTest, AFullReenumerationAfterADeferredOneListsEachWriteOnce) {
    OnWidgets(new Probe());
    // Its filter reads the device's operations in the middle of the
    // top-down pass, while the deferred registration is still pending.
    OnWidgets(new OperationReadingProbe("OPERATION_TEST_READ", DeviceOperation::KIND_READ));
    shared_ptr<Probe> write =
        OnWidgets(new Probe("OPERATION_TEST_WRITE", DeviceOperation::KIND_WRITE));
    DeferringPredicate deferring;
    a->Reenumerate(deferring);
    // The second run starts with the registration of the first still pending. If the read's filter
    // set it off in the middle of the top-down pass, the write would be filtered then and again in
    // the registration pass. A count of 1 shows that it was filtered once over both runs.
    Device::ReenumeratePredicate full;
    a->Reenumerate(full);

    EXPECT_EQ(AvailableNames(*a),
              (Texts{"OPERATION_TEST_PROBE", "OPERATION_TEST_READ", "OPERATION_TEST_WRITE"}));
    EXPECT_EQ(write->filterCount, 1);
}

TEST_F(ReenumerateTest, AWriteFilterReadingTheDevicesOperationsDoesNotRestartTheRegistration) {
    OnWidgets(new Probe());
    OnWidgets(new OperationReadingProbe("OPERATION_TEST_WRITE", DeviceOperation::KIND_WRITE));
    DeferringPredicate deferring;
    a->Reenumerate(deferring);

    // Reading the names starts the registration, which applies the write's filter, which asks for
    // the operations again. That inner question must not start a second registration: it would
    // recurse or list the write twice.
    EXPECT_EQ(AvailableNames(*a), (Texts{"OPERATION_TEST_PROBE", "OPERATION_TEST_WRITE"}));
}

// -------------------------------------------------- predicate questions

// Answers as the full re-enumeration does and writes down every question,
// in the order asked.
class RecordingPredicate : public Device::ReenumeratePredicate {
public:
    // Names the base class, so each override can note the question and then pass on the base's
    // answer. The run therefore takes the same path as one with the plain predicate.
    typedef Device::ReenumeratePredicate Full;
    bool AllowAssociation(shared_ptr<Device> device, const std::string& name) override {
        asked.push_back("association " + device->GetKey() + " " + name);
        return Full::AllowAssociation(device, name);
    }
    bool AllowDiscover(shared_ptr<Device> device, const std::string& name) override {
        asked.push_back("discover " + device->GetKey() + " " + name);
        return Full::AllowDiscover(device, name);
    }
    bool AllowRead(shared_ptr<Device> device, const std::string& name) override {
        asked.push_back("read " + device->GetKey() + " " + name);
        return Full::AllowRead(device, name);
    }
    // The flag is recorded too, because it tells the passes apart: the association-clearing
    // pre-pass asks with false and the later passes with true.
    bool AllowDescend(shared_ptr<Device> device, bool pass) override {
        asked.push_back("descend " + device->GetKey() + (pass ? " true" : " false"));
        return Full::AllowDescend(device, pass);
    }
    bool DeferWriteRegistration() override {
        asked.push_back("defer");
        return Full::DeferWriteRegistration();
    }
    bool AllowWrite(shared_ptr<Device> device, const std::string& name) override {
        asked.push_back("write " + device->GetKey() + " " + name);
        return Full::AllowWrite(device, name);
    }
    bool AllowRediscovery(shared_ptr<Device> device) override {
        asked.push_back("rediscovery " + device->GetKey());
        return Full::AllowRediscovery(device);
    }
    Texts asked;
};

TEST_F(ReenumerateTest, EachPassAsksThePredicateOnlyAboutItsOwnOperationsInOrder) {
    OnWidgets(new Probe("OPERATION_TEST_READ_7", DeviceOperation::KIND_READ, 7));
    OnWidgets(new Probe("OPERATION_TEST_READ_8", DeviceOperation::KIND_READ, 8));
    // Its bits, 15, would fit both reading passes, but its filter refuses the device. It must not
    // appear among the questions, as the predicate is asked after the filter has passed.
    OnWidgets(new Probe("OPERATION_TEST_REFUSED", DeviceOperation::KIND_READ, 15))->refusalReason =
        ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED;
    shared_ptr<Discoverer> discover = OnWidgets(new Discoverer());
    discover->children["W:a"] = {"W:b"};
    OnWidgets(new Probe("OPERATION_TEST_ASSOCIATE", DeviceOperation::KIND_ASSOCIATION, 4));
    OnWidgets(new Probe("OPERATION_TEST_WRITE", DeviceOperation::KIND_WRITE));
    Device::ReenumeratePredicate full;
    a->Reenumerate(full); // W:b exists from here on

    RecordingPredicate recording;
    a->Reenumerate(recording);

    // READ_7 is missing from the bottom-up part because 7 has no bit 8, and READ_8 from the
    // top-down part because 8 has neither bit 1 nor bit 2. In the write part, the question about
    // deferring comes anew for each device, before its writes.
    EXPECT_EQ(recording.asked,
              (Texts{// association-clearing pre-pass
                     "descend W:a false", "descend W:b false",
                     // top-down: reads with bit 1 or 2 and discovers whose filter passed
                     "rediscovery W:a", "read W:a OPERATION_TEST_READ_7",
                     "discover W:a OPERATION_TEST_DISCOVER", "descend W:a true", "rediscovery W:b",
                     "read W:b OPERATION_TEST_READ_7", "discover W:b OPERATION_TEST_DISCOVER",
                     "descend W:b true",
                     // associations
                     "association W:a OPERATION_TEST_ASSOCIATE", "descend W:a true",
                     "association W:b OPERATION_TEST_ASSOCIATE", "descend W:b true",
                     // bottom-up: children first, reads with bit 8
                     "descend W:a true", "descend W:b true", "read W:b OPERATION_TEST_READ_8",
                     "read W:a OPERATION_TEST_READ_8",
                     // write registration
                     "defer", "write W:a OPERATION_TEST_WRITE", "descend W:a true", "defer",
                     "write W:b OPERATION_TEST_WRITE", "descend W:b true"}));
}

// A device its parent's rediscovery leaves alone.
class Sticky : public Widget {
public:
    explicit Sticky(const std::string& id) : Widget(id) {}
    // The parent's rediscovery asks this before it treats a child as lost, so a device answering
    // false survives without being found.
    bool IsRediscoverable() override { return false; }
};

TEST_F(ReenumerateTest, AChildThatIsNotRediscoverableStaysWhenNotFoundAgain) {
    shared_ptr<Discoverer> discover = OnWidgets(new Discoverer());
    discover->children["W:a"] = {"W:b"};
    shared_ptr<Device> sticky(new Sticky("s"));
    shared_ptr<Device> lost = Widget::Make("x");
    // Neither child is among the keys the discovery returns, so the one difference that matters is
    // IsRediscoverable: s stays and x goes.
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, sticky));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*a, lost));

    Device::ReenumeratePredicate full;
    a->Reenumerate(full);

    // W:s comes first because it was already a child, while W:b was added by this run.
    EXPECT_EQ(ChildKeys(*a), (Texts{"W:s", "W:b"}));
    EXPECT_TRUE(sticky->IsPresent());
    EXPECT_FALSE(lost->IsPresent());
    EXPECT_FALSE(lost->HasParent());
}

// ------------------------------------------------------------ log masks

// A log stream of its own mask, registered once for the test process.
class MaskCapture : public Common::OutputStream {
public:
    static MaskCapture& WithMask(int mask) {
        static std::map<int, MaskCapture*> captures;
        // A reference into the map, so the assignment below fills the slot. The same mask gives
        // the same stream in later calls, with its text carried over until a test clears it. The
        // map holds plain pointers: the shared pointer given to the log is the owner, and the log
        // has to keep it.
        MaskCapture*& capture = captures[mask];
        if (capture == nullptr) {
            capture = new MaskCapture();
            Common::Log().AddStream(mask, shared_ptr<Common::OutputStream>(capture));
        }
        return *capture;
    }
    using Common::OutputStream::Write;
    // The bytes come with a length and need not end in a null. The using declaration above keeps
    // the base class's other overloads visible, which this override would hide.
    void Write(const void* bytes, const uint64_t* count) override {
        text.append(static_cast<const char*>(bytes), static_cast<std::size_t>(*count));
    }
    // The lines written, without their "[date time] " stamps.
    Texts Lines() const {
        Texts lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // The stamp is cut after the first closing bracket and blank, two characters on from
            // where it is found. A line that does not start with a bracket stays whole. On an
            // empty line, line[0] is the terminating null, so the test is valid there too.
            std::size_t close = line.find("] ");
            lines.push_back(line[0] == '[' && close != std::string::npos ? line.substr(close + 2)
                                                                         : line);
        }
        return lines;
    }
    std::string text;
};

TEST_F(ReenumerateTest, ProgressLinesGoToMask4AndWriteFilterLinesTo0x1004) {
    shared_ptr<Probe> write =
        OnWidgets(new Probe("OPERATION_TEST_WRITE", DeviceOperation::KIND_WRITE));
    MaskCapture& performs = MaskCapture::WithMask(1);
    // 0x1004 is 0x1000 + 4, so the write filter lines reach this stream as well as the mask 4 log.
    // Progress lines carry 4 alone and must not turn up here.
    MaskCapture& filters = MaskCapture::WithMask(0x1000);
    performs.text.clear();
    filters.text.clear();

    Device::ReenumeratePredicate full;
    a->Reenumerate(full);
    // The first run gives the allowed pair of lines and this second one the refused pair, which
    // makes the four lines expected below.
    write->refusalReason = ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED;
    a->Reenumerate(full);

    // The application's file (mask 1) gets nothing of a re-enumeration that
    // performs nothing.
    EXPECT_EQ(performs.text, "");
    EXPECT_EQ(filters.Lines(),
              (Texts{"Applying operation filter OPERATION_TEST_WRITE for device W:a",
                     "Operation OPERATION_TEST_WRITE allowed for device W:a",
                     "Applying operation filter OPERATION_TEST_WRITE for device W:a",
                     "Operation OPERATION_TEST_WRITE NOT allowed for device W:a"}));
}

// ------------------------------------------------------------ nesting

// A bottom-up read that refreshes its own device from inside the pass, as a
// triggered re-enumeration does.
class RefreshingRead : public Probe {
public:
    RefreshingRead() : Probe("OPERATION_TEST_REFRESHING", DeviceOperation::KIND_READ, 8) {}
    using Probe::visit;
    OperationReturn visit(Widget& device) override {
        ++visits;
        // The nested refresh performs this same operation on the same device. Without this guard
        // each visit would start another refresh, without end.
        if (visits == 1) {
            Common::list<OperationReturn> results = device.GetSharedThis()->Refresh();
            inner = ResultLines(results);
        }
        return OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }
    int visits = 0;
    Texts inner;
};

TEST_F(ReenumerateTest, AnOperationMayReenumerateItsDeviceFromInsideAReenumeration) {
    OnWidgets(new Probe());
    shared_ptr<RefreshingRead> refreshing = OnWidgets(new RefreshingRead());

    Device::ReenumeratePredicate full;
    Common::list<OperationReturn> results = a->Reenumerate(full);

    // One visit comes from the outer run and one from the refresh nested inside it.
    EXPECT_EQ(refreshing->visits, 2);
    // The nested run returns a full result list of its own. The outer list below has the same
    // three lines, so the records of the two runs were not mixed.
    EXPECT_EQ(refreshing->inner,
              (Texts{"W:a / OPERATION_TEST_PROBE", "W:a / OPERATION_TEST_REFRESHING",
                     "W:a / OPERATION_DEVICE_INTERFACE"}));
    EXPECT_EQ(ResultLines(results),
              (Texts{"W:a / OPERATION_TEST_PROBE", "W:a / OPERATION_TEST_REFRESHING",
                     "W:a / OPERATION_DEVICE_INTERFACE"}));
    EXPECT_EQ(AvailableNames(*a), (Texts{"OPERATION_TEST_PROBE", "OPERATION_TEST_REFRESHING"}));
}

// --------------------------------------------------------------- XML dump

TEST_F(ReenumerateTest, WithTheDumpOnTheWholeTreeIsWrittenNextToTheProgram) {
    std::string path = Common::GetProcessImagePath() + ".xml";
    // Removes the file of an earlier run, so one that is found afterwards was written by the
    // refresh below.
    std::remove(path.c_str());
    SetReenumerateXmlDumpOn(true);

    a->Refresh();

    // Binary mode keeps line ends as they were written, since the comparison below takes in the
    // newline: 26 characters for the tag and 1 for the line end make 27.
    std::ifstream file(path.c_str(), std::ios::binary);
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    // The dump starts at the process's root, whichever device was
    // re-enumerated.
    EXPECT_EQ(text.str().compare(0, 27, "<ATTR_VALUE_TYPE_MOD_ROOT>\n"), 0) << text.str();
    // Closed first because some platforms refuse to remove an open file.
    file.close();
    std::remove(path.c_str());
}

// ------------------------------------------------------------ concurrency

// A read operation that notices when two performs overlap.
class OverlapRead : public Core::DeviceOperation, public CoreTest::VisitorWidget {
public:
    // With all four pass bits set, the read runs on the way down and on the way up, which gives
    // overlapping work two chances per device and run to show.
    OverlapRead() : Core::DeviceOperation(15) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return "OPERATION_TEST_OVERLAP"; }
    int32_t GetKind() const override { return KIND_READ; }
    OperationReturn visit(Widget&) override {
        // The first thread to enter raises the counter to 1. If a second one enters before the
        // first has left, it gets 2 and counts an overlap. Raising and reading are one atomic
        // step, so two threads cannot both see 1.
        if (++inside != 1) {
            ++overlaps;
        }
        // Ends only once the other thread is blocked too (shared virtual
        // schedule): an overlap the tree's mutex does not prevent shows.
        Common::SleepMilliseconds(1);
        --inside;
        return OperationReturn();
    }
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
};

class ReenumerateMany : public Common::Synchronization::Threadable {
public:
    explicit ReenumerateMany(shared_ptr<Device> target) : target_(target) {}
    void operator()() override {
        Device::ReenumeratePredicate full;
        for (int i = 0; i < 40; ++i) {
            Common::list<OperationReturn> results = target_->Reenumerate(full);
            // A run on a device without an owner returns the summary alone, so more than one
            // record means that passes really ran. Had the other thread detached this device, the
            // count would fall short of 40.
            if (results.Size() > 1) {
                ++completed;
            }
        }
    }
    // A plain int is enough: the worker thread alone writes it, and the test reads it after
    // joining that thread.
    int completed = 0;

private:
    shared_ptr<Device> target_;
};

TEST_F(ReenumerateTest, TwoThreadsReenumeratingOneTreeTakeTurns) {
    shared_ptr<OverlapRead> overlap = OnWidgets(new OverlapRead());
    shared_ptr<Discoverer> discover = OnWidgets(new Discoverer());
    discover->children["W:a"] = {"W:b"};
    discover->children["W:b"] = {"W:c"};
    Device::ReenumeratePredicate full;
    // Builds the tree beforehand, so W:b exists as a target of its own before the threads start.
    a->Reenumerate(full);
    shared_ptr<Device> b = ChildByKey(*a, "W:b");
    ASSERT_TRUE(b);

    // One thread works on the whole tree, the other on a sub-tree of it.
    ReenumerateMany whole(a);
    ReenumerateMany part(b);
    Common::Synchronization::ThreadHandle one;
    Common::Synchronization::ThreadHandle two;
    Common::Synchronization::StartThread(one, whole);
    Common::Synchronization::StartThread(two, part);
    // Both joins come before the counts are read, and before whole and part, which the threads
    // work on, go out of scope.
    one.Join();
    two.Join();

    EXPECT_EQ(whole.completed, 40);
    EXPECT_EQ(part.completed, 40);
    EXPECT_EQ(overlap->overlaps, 0);
    // After 40 runs on each side, W:b is still the same object: the runs from a found it again
    // every time, even while the other thread was working below it.
    EXPECT_EQ(ChildByKey(*a, "W:b").get(), b.get());
    EXPECT_EQ(ChildKeys(*b), (Texts{"W:c"}));
}

} // namespace
