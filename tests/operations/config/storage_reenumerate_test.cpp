// The triggered re-enumeration of one controller: its modes, the logical
// mode's gates, the physical mode's enclosure rediscovery, its description
// and filter, and a perform beside a re-enumeration on another thread.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/devices/device_publisher.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "foundation/thread.h"
#include "foundation/time.h"
#include "operations/config/write_storage_reenumerate.h"
#include "tests/core/test_devices.h"
#include "tests/operations/config/config_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Core::OperationReturn;
using CoreTest::ChildKeys;
using CoreTest::Discoverer;
using CoreTest::Probe;
using CoreTest::Widget;
typedef std::vector<std::string> Texts;

// Linear search over the direct children. An absent key gives an empty pointer, and the tests
// dereference the result straight away, so the key has to be one that is still in the tree.
shared_ptr<Device> ChildByKey(Device& device, const std::string& key) {
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        if ((*it)->GetKey() == key) {
            return *it;
        }
    }
    return shared_ptr<Device>();
}

// A controller "ctl" below a holder, found with two arrays (each with a
// logical drive), a physical drive and an enclosure with a processor; every
// device carries its ATTR_NAME_TYPE.
class StorageReenumerate : public ::testing::Test {
protected:
    // The order matters: the operations are registered before the full re-enumeration, which needs
    // them to find the children, and the visit logs are cleared last so that a test sees just the
    // visits of its own perform.
    void SetUp() override {
        // The list is reached through a static call and outlives one fixture, so each test starts
        // it from empty.
        Widget::GetOperationList()->Clear();
        top = Widget::Make("top");
        controller = Widget::Make("ctl");
        controller->SetAttribute(CoreTest::Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
        controller->SetAttribute(CoreTest::Attribute(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK));
        // The controller hangs below a holder, so that the threaded test can walk the holder's
        // children while another thread performs on the controller.
        ASSERT_TRUE(Core::DevicePublisher::Publish(*top, controller));

        reads = On(new Probe("OPERATION_TEST_READ"));
        arrays = On(new Discoverer(OPERATION_DISCOVER_ARRAYS));
        // Each map entry names a visited device and the keys its discovery reports. Tests edit
        // these lists after set-up to make a child vanish: with W:ld2 dropped from W:arr1's list,
        // the next redone discovery of W:arr1 finds W:ld1 alone.
        arrays->children["W:ctl"] = {"W:arr1", "W:arr2"};
        arrays->children["W:arr1"] = {"W:ld1", "W:ld2"};
        arrays->children["W:arr2"] = {"W:ld3"};
        drives = On(new Discoverer("OPERATION_DISCOVER_PHYSICAL_DRIVES"));
        drives->children["W:ctl"] = {"W:pd"};
        drives->children["W:pd"] = {"W:pdpart"};
        enclosures = On(new Discoverer(OPERATION_DISCOVER_STORAGE_ENCLOSURES));
        enclosures->children["W:ctl"] = {"W:enc"};
        enclosures->children["W:enc"] = {"W:sep"};
        // Every discoverer gets the whole type table, so whichever one reports a child can type
        // it. The types matter because the logical mode's gates are decided by ATTR_NAME_TYPE.
        for (const auto& type : std::map<std::string, std::string>{
                 {"W:arr1", ATTR_VALUE_TYPE_ARRAY},
                 {"W:arr2", ATTR_VALUE_TYPE_ARRAY},
                 {"W:ld1", ATTR_VALUE_TYPE_LOGICAL_DRIVE},
                 {"W:ld2", ATTR_VALUE_TYPE_LOGICAL_DRIVE},
                 {"W:ld3", ATTR_VALUE_TYPE_LOGICAL_DRIVE},
                 {"W:pd", ATTR_VALUE_TYPE_PHYSICAL_DRIVE},
                 {"W:pdpart", ATTR_VALUE_TYPE_PHY},
                 {"W:enc", ATTR_VALUE_TYPE_STORAGE_ENCLOSURE},
                 {"W:sep", ATTR_VALUE_TYPE_SEP}}) {
            for (Discoverer* discoverer : {arrays.get(), drives.get(), enclosures.get()}) {
                discoverer->types[type.first] = type.second;
            }
        }
        Device::ReenumeratePredicate full;
        controller->Reenumerate(full);
        // The children come in the order their discoverers were registered: arrays, drives,
        // enclosures. The later tests compare against this same order.
        ASSERT_EQ((Texts{"W:arr1", "W:arr2", "W:pd", "W:enc"}), ChildKeys(*controller));
        Clear();
    }
    void TearDown() override { Widget::GetOperationList()->Clear(); }

    // Takes ownership of the raw pointer and shares it with the operation list, so that a test can
    // go on changing the registered object, such as its children or status, through the returned
    // handle.
    template <class Op> shared_ptr<Op> On(Op* made) {
        shared_ptr<Op> operation(made);
        Widget::GetOperationList()->PushBack(operation);
        return operation;
    }
    // Empties the visit logs and nothing else: the children lists, the read status and the tree
    // keep what a test did to them.
    void Clear() {
        reads->visitedKeys.clear();
        for (Discoverer* discoverer : {arrays.get(), drives.get(), enclosures.get()}) {
            discoverer->visitedKeys.clear();
        }
    }
    // Builds a new operation for each call, so no argument carries over. A null type leaves the
    // argument out altogether, which is a different case from passing an unknown text.
    std::string Perform(const char* type) {
        shared_ptr<Operations::WriteStorageReenumerate> operation(
            new Operations::WriteStorageReenumerate());
        if (type != nullptr) {
            operation->AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_REENUMERATE_TYPE,
                                   Core::AttributeValue(type));
        }
        return controller->Perform(operation).GetAttributeText(ATTR_NAME_STATUS);
    }
    // Drops order and repeats, so the comparisons say which devices were visited, not how often or
    // in what sequence. The argument is a copy, so the probe's own log stays as it was.
    static Texts Sorted(Texts keys) {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return keys;
    }

    shared_ptr<Widget> top, controller;
    shared_ptr<Probe> reads;
    shared_ptr<Discoverer> arrays, drives, enclosures;
};

TEST_F(StorageReenumerate, LogicalGatesByDeviceType) {
    struct Case {
        const char* type;
        bool discoverArrays, discoverOther, descend, write, rediscovery;
    };
    // Three groups: the controller may discover arrays but not enclosures and gets no rediscovery,
    // arrays and logical drives have every listed gate open, and drives and enclosures have them
    // all closed, which leaves them their reads.
    const Case cases[] = {
        {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, true, false, true, true, false},
        {ATTR_VALUE_TYPE_ARRAY, true, true, true, true, true},
        {ATTR_VALUE_TYPE_LOGICAL_DRIVE, true, true, true, true, true},
        {ATTR_VALUE_TYPE_PHYSICAL_DRIVE, false, false, false, false, false},
        {ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, false, false, false, false, false},
    };
    Operations::LogicalReenumeratePredicate logical;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        shared_ptr<Device> device = Widget::Make("x");
        device->SetAttribute(CoreTest::Attribute(ATTR_NAME_TYPE, c.type));
        EXPECT_EQ(c.discoverArrays, logical.AllowDiscover(device, OPERATION_DISCOVER_ARRAYS));
        EXPECT_EQ(c.discoverOther, logical.AllowDiscover(device, OPERATION_DISCOVER_STORAGE_ENCLOSURES));
        // Both values of the flag are tried because the answer must follow the type alone.
        EXPECT_EQ(c.descend, logical.AllowDescend(device, true));
        EXPECT_EQ(c.descend, logical.AllowDescend(device, false));
        EXPECT_EQ(c.write, logical.AllowWrite(device, "OPERATION_WRITE_ANYTHING"));
        EXPECT_EQ(c.rediscovery, logical.AllowRediscovery(device));
        // The inherited gates stay open.
        EXPECT_TRUE(logical.AllowRead(device, "OPERATION_TEST_READ"));
        EXPECT_TRUE(logical.AllowAssociation(device, "OPERATION_TEST_ASSOCIATE"));
        EXPECT_FALSE(logical.DeferWriteRegistration());
    }
}

TEST_F(StorageReenumerate, LogicalModeRedoesArraysAndLogicalDrivesOnly) {
    // An array gone from the controller stays; a logical drive gone from a
    // remaining array is removed; the drive's subtree is not visited.
    arrays->children["W:ctl"] = {"W:arr1"};
    // W:ld2 is the one that must go: arrays are open to rediscovery, so what their discovery no
    // longer reports is removed.
    arrays->children["W:arr1"] = {"W:ld1"};
    // The drive is withdrawn too, yet W:pd must survive, because this mode does not run the drive
    // discovery on the controller.
    drives->children["W:ctl"] = {};
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, Perform(ATTR_VALUE_REENUMERATE_TYPE_LOGICAL));
    EXPECT_EQ((Texts{"W:arr1", "W:arr2", "W:pd", "W:enc"}), ChildKeys(*controller));
    EXPECT_EQ((Texts{"W:ld1"}), ChildKeys(*ChildByKey(*controller, "W:arr1")));
    // W:arr2 is no longer reported but is still in the tree, so it is walked like W:arr1 and keeps
    // W:ld3.
    EXPECT_EQ((Texts{"W:ld3"}), ChildKeys(*ChildByKey(*controller, "W:arr2")));
    // Of the controller's discover operations only the arrays' ran; arrays
    // and logical drives ran all of theirs; nothing below the drive or the
    // enclosure ran.
    EXPECT_EQ((Texts{"W:arr1", "W:arr2", "W:ctl", "W:ld1", "W:ld3"}), Sorted(arrays->visitedKeys));
    EXPECT_EQ((Texts{"W:arr1", "W:arr2", "W:ld1", "W:ld3"}), Sorted(drives->visitedKeys));
    EXPECT_EQ((Texts{"W:arr1", "W:arr2", "W:ld1", "W:ld3"}), Sorted(enclosures->visitedKeys));
    // Reads: the controller, every direct child, arrays' logical drives; not
    // below the drive or the enclosure.
    EXPECT_EQ((Texts{"W:arr1", "W:arr2", "W:ctl", "W:enc", "W:ld1", "W:ld3", "W:pd"}),
              Sorted(reads->visitedKeys));
}

TEST_F(StorageReenumerate, DefaultModeForAbsentOrUnknownTypes) {
    // The lower-case and the cut-off names show that the type is matched whole and with case; both
    // fall back to the default mode instead of being refused.
    for (const char* type : {static_cast<const char*>(nullptr), "attr_value_reenumerate_type_logical",
                             "ATTR_VALUE_REENUMERATE_TYPE_LOG", ATTR_VALUE_REENUMERATE_TYPE_DEFAULT}) {
        SCOPED_TRACE(type ? type : "(none)");
        // The logs add up across performs, so without this an earlier pass's visit to W:pd would
        // satisfy the check below.
        Clear();
        arrays->children["W:ctl"] = {"W:arr1"};
        EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, Perform(type));
        // Everything below is redone: the gone array goes, the drive's own
        // discovery runs.
        EXPECT_EQ((Texts{"W:arr1", "W:pd", "W:enc"}), ChildKeys(*controller));
        EXPECT_NE(drives->visitedKeys.end(),
                  std::find(drives->visitedKeys.begin(), drives->visitedKeys.end(), "W:pd"));
        arrays->children["W:ctl"] = {"W:arr1", "W:arr2"};
    }
}

TEST_F(StorageReenumerate, PhysicalModeRereadsTheControllerAndItsEnclosures) {
    // W:arr2 is withdrawn as a probe: if this mode ran the array discovery on the controller, the
    // array would disappear from the list below.
    arrays->children["W:ctl"] = {"W:arr1"};
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, Perform(ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL));
    // The controller alone was read; the enclosure discovery ran on it and
    // the enclosure's subtree was redone; arrays were not touched.
    EXPECT_EQ((Texts{"W:arr1", "W:arr2", "W:pd", "W:enc"}), ChildKeys(*controller));
    EXPECT_EQ((Texts{"W:ctl", "W:enc", "W:sep"}), Sorted(enclosures->visitedKeys));
    // Inside the enclosure the walk is a full one, so even the array discovery visits W:enc and
    // W:sep.
    EXPECT_EQ((Texts{"W:enc", "W:sep"}), Sorted(arrays->visitedKeys)); // not the controller's
    EXPECT_EQ((Texts{"W:ctl", "W:enc", "W:sep"}), Sorted(reads->visitedKeys));

    // A failing read in an enclosure fails the whole result.
    Clear();
    reads->status = ATTR_VALUE_STATUS_FAILURE;
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, Perform(ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL));
}

// An enclosure discovery that fails on the controller.
class FailingEnclosureDiscovery : public Core::DeviceOperation, public CoreTest::VisitorWidget {
public:
    FailingEnclosureDiscovery() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return OPERATION_DISCOVER_STORAGE_ENCLOSURES; }
    int32_t GetKind() const override { return KIND_DISCOVER; }
    // Publishes nothing in either case. The failure is limited to the controller, so an enclosure
    // that is redone does not fail through this operation.
    OperationReturn visit(Widget& device) override {
        return OperationReturn(device.GetKey() == "W:ctl" && fail ? ATTR_VALUE_STATUS_FAILURE
                                                                  : ATTR_VALUE_STATUS_SUCCESS);
    }
    bool fail = false;
};

TEST_F(StorageReenumerate, PhysicalModeWithoutOrWithAFailingEnclosureDiscovery) {
    struct Case {
        const char* name;
        bool registered, fails;
        const char* status;
        bool enclosuresRedone;
    };
    const Case cases[] = {
        {"not available: the enclosures in the tree are redone", false, false,
         ATTR_VALUE_STATUS_SUCCESS, true},
        {"failing: the enclosures are skipped", true, true, ATTR_VALUE_STATUS_FAILURE, false},
        {"succeeding", true, false, ATTR_VALUE_STATUS_SUCCESS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the fixture's operations with the read probe and, at most, this discovery. The
        // fixture still holds its discoverers, so Clear() can go on using them.
        Widget::GetOperationList()->Clear();
        Widget::GetOperationList()->PushBack(reads);
        if (c.registered) {
            shared_ptr<FailingEnclosureDiscovery> discovery(new FailingEnclosureDiscovery());
            discovery->fail = c.fails;
            Widget::GetOperationList()->PushBack(discovery);
        }
        Clear();
        EXPECT_EQ(c.status, Perform(ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL));
        // The reads show whether the enclosure was redone: the controller is read in all three
        // cases, W:enc just when the enclosures were not skipped.
        const Texts visited = Sorted(reads->visitedKeys);
        // A redone enclosure whose discovery publishes nothing loses its
        // processor before the processor's step.
        EXPECT_EQ(c.enclosuresRedone ? (Texts{"W:ctl", "W:enc"}) : (Texts{"W:ctl"}), visited);
        EXPECT_EQ((Texts{"W:arr1", "W:arr2", "W:pd", "W:enc"}), ChildKeys(*controller));
    }
}

TEST_F(StorageReenumerate, DescriptionAndFilter) {
    Operations::WriteStorageReenumerate operation;
    EXPECT_EQ((Texts{"class ATTR_NAME_REENUMERATE_TYPE",
                     "  ATTR_VALUE_REENUMERATE_TYPE_DEFAULT default",
                     "  ATTR_VALUE_REENUMERATE_TYPE_LOGICAL",
                     "  ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL"}),
              ConfigTests::Flatten(operation.CreateCapability(controller)));
    // The capability depends on the device it is made for: an array is offered the default mode
    // alone.
    shared_ptr<Device> array = ChildByKey(*controller, "W:arr1");
    EXPECT_EQ((Texts{"class ATTR_NAME_REENUMERATE_TYPE",
                     "  ATTR_VALUE_REENUMERATE_TYPE_DEFAULT default"}),
              ConfigTests::Flatten(operation.CreateCapability(array)));

    EXPECT_TRUE(operation.GetFilter()->apply(array).available);
    // The status is changed on the controller while the filter is applied to the array, so the
    // refusal shows that the filter goes from the array to its controller.
    controller->SetAttribute(CoreTest::Attribute(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILED));
    Core::FilterReturn refused = operation.GetFilter()->apply(array);
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK,
              refused.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
    EXPECT_EQ("Controller attr ATTR_NAME_STATUS is not OK",
              refused.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT));
}

// A read that lets the other thread run: its virtual sleep ends only once
// that thread is blocked too.
class YieldingRead : public Core::DeviceOperation, public CoreTest::VisitorWidget {
public:
    YieldingRead() : Core::DeviceOperation(15) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return "OPERATION_TEST_YIELD"; }
    int32_t GetKind() const override { return KIND_READ; }
    // Each widget read becomes a point where the threads can switch, so the two walks interleave
    // inside a re-enumeration and not just between rounds.
    OperationReturn visit(Widget&) override {
        Common::SleepMilliseconds(1);
        return OperationReturn();
    }
};

class ReenumerateTop : public Common::Synchronization::Threadable {
public:
    explicit ReenumerateTop(shared_ptr<Device> holder) : holder_(holder) {}
    void operator()() override {
        for (int i = 0; i < 10; ++i) {
            Device::ReenumeratePredicate full;
            // The holder's child list is walked under the re-enumeration.
            for (auto it = holder_->ChildrenBegin(); it != holder_->ChildrenEnd(); ++it) {
                (*it)->Reenumerate(full);
            }
            // Counts finished rounds. The outcome of the re-enumerations is not looked at, so the
            // number shows just that the thread got through.
            ++completed;
        }
    }
    std::atomic<int> completed{0};

private:
    shared_ptr<Device> holder_;
};

// The operation with a pause at the start of its perform, while the device's
// lock is held: a re-enumeration on the other thread then runs into that lock
// unless the perform holds the process-wide lock too.
class SlowStartReenumerate : public Operations::WriteStorageReenumerate {
public:
    OperationReturn visit(Core::Device& device) override {
        Common::SleepMilliseconds(1);
        return Operations::WriteStorageReenumerate::visit(device);
    }
};

class PerformLogical : public Common::Synchronization::Threadable {
public:
    explicit PerformLogical(shared_ptr<Device> controller) : controller_(controller) {}
    void operator()() override {
        for (int i = 0; i < 10; ++i) {
            // A new operation for each round, since the mode is added as an argument and would
            // otherwise be added again to the same object.
            shared_ptr<SlowStartReenumerate> operation(new SlowStartReenumerate());
            operation->AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_REENUMERATE_TYPE,
                                   Core::AttributeValue(ATTR_VALUE_REENUMERATE_TYPE_LOGICAL));
            // Stricter than the count in ReenumerateTop: a perform that returns without success is
            // not counted, so 10 means ten successes.
            if (controller_->Perform(operation).IsSuccess()) {
                ++completed;
            }
        }
    }
    std::atomic<int> completed{0};

private:
    shared_ptr<Device> controller_;
};

TEST_F(StorageReenumerate, ALogicalPerformBesideAReenumerationOnAnotherThreadCompletes) {
    // Registered after SetUp() has done its full re-enumeration, so the sleeping read takes part
    // just in the two threads' work.
    On(new YieldingRead());
    // Both objects live on the stack and their counters are read after the threads end, so the
    // joins must come before they go out of scope.
    ReenumerateTop whole(top);
    PerformLogical logical(controller);
    Common::Synchronization::ThreadHandle one;
    Common::Synchronization::ThreadHandle two;
    Common::Synchronization::StartThread(one, whole);
    Common::Synchronization::StartThread(two, logical);
    one.Join();
    two.Join();
    // Two threads waiting on each other's locks would keep the joins from returning, so getting
    // here already means that this run did not deadlock.
    EXPECT_EQ(10, whole.completed);
    EXPECT_EQ(10, logical.completed);
}

} // namespace
