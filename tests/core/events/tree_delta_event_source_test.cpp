#include "core/events/tree_delta_event_source.h"

#include "core/constants/names.h"
#include "core/devices/device_event_publisher.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "foundation/mutex.h"
#include "platform/threads/clock.h"
#include "tests/core/events/event_recorder.h"
#include "tests/core/test_devices.h"

#include "platform/threads/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::AttributeValue;
using Core::Device;
using CoreTest::Attribute;
using CoreTest::Discoverer;
using CoreTest::EventRecorder;
using CoreTest::VisitorWidget;
using CoreTest::Widget;
typedef std::vector<std::string> Lines;
typedef Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex>
    SourceLock;

const char kState[] = "ATTR_NAME_TEST_STATE";

// Watches the re-enumerations of other threads through the process-wide
// device event publisher: a poller's tick re-enumerates its snapshot of the
// watched device, and a poller's end resets its snapshot root (a root, "MR:").
class PollerMonitor : public Core::DeviceEventSubscriber {
public:
    // The monitor of the process, subscribed once (the publisher has no
    // removal).
    static PollerMonitor& Instance() {
        static PollerMonitor* monitor = [] {
            PollerMonitor* made = new PollerMonitor();
            Core::DeviceEventPublisher::GetInstance()->Subscribe(
                shared_ptr<Core::DeviceEventSubscriber>(made));
            return made;
        }();
        return *monitor;
    }

    void Reset(const std::string& watched) {
        std::lock_guard<std::mutex> guard(mutex_);
        testThread_ = std::this_thread::get_id();
        watchedKey_ = watched;
        ticks_ = 0;
        ends_ = 0;
        tickTimes_.clear();
        tickThreads_.clear();
    }

    void Notify(shared_ptr<Device> device) override {
        if (!device) {
            return; // the detached old state of a tick
        }
        std::string key = device->GetKey();
        std::lock_guard<std::mutex> guard(mutex_);
        if (std::this_thread::get_id() == testThread_) {
            return;
        }
        if (key.compare(0, 3, "MR:") == 0) {
            ++ends_;
        } else if (key == watchedKey_) {
            ++ticks_;
            tickTimes_.push_back(Platform::TickMilliseconds());
            tickThreads_.insert(std::this_thread::get_id());
        }
        changed_.notify_all();
    }

    void WaitForTicks(int count) {
        const Platform::VirtualScheduler::WaitingOutside outside;
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return ticks_ >= count; });
    }
    void WaitForEnds(int count) {
        const Platform::VirtualScheduler::WaitingOutside outside;
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return ends_ >= count; });
    }
    int Ticks() {
        std::lock_guard<std::mutex> guard(mutex_);
        return ticks_;
    }
    int Ends() {
        std::lock_guard<std::mutex> guard(mutex_);
        return ends_;
    }
    std::vector<uint64_t> TickTimes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return tickTimes_;
    }
    std::size_t TickThreadCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return tickThreads_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id testThread_;
    std::string watchedKey_;
    int ticks_ = 0;
    int ends_ = 0;
    std::vector<uint64_t> tickTimes_;
    std::set<std::thread::id> tickThreads_;
};

// A read operation that sets the attributes scripted for each device key.
class Stamper : public Core::DeviceOperation, public VisitorWidget {
public:
    Stamper() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return "OPERATION_TEST_STAMP"; }
    int32_t GetKind() const override { return Core::DeviceOperation::KIND_READ; }
    Core::OperationReturn visit(Widget& device) override {
        for (const auto& attribute : attributes[device.GetKey()]) {
            device.SetAttribute(Attribute(attribute.first, attribute.second));
        }
        return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }
    std::map<std::string, std::map<std::string, std::string>> attributes;
};

// Opens a gate when released: handed in as a subscription's context, it goes
// when the subscription is withdrawn.
struct Gate {
    void Open() {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        changed.notify_all();
    }
    void Arrive() {
        std::unique_lock<std::mutex> guard(mutex);
        arrived = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }
    void WaitForArrival() {
        const Platform::VirtualScheduler::WaitingOutside outside;
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return arrived; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;
    bool open = false;
};

class GateOpener : public SubscriberContext {
public:
    explicit GateOpener(Gate& gate) : gate_(gate) {}
    ~GateOpener() override { gate_.Open(); }

private:
    Gate& gate_;
};

// A widget that holds another thread at its given call of HasParent: the
// poller asks it once before its wait and once after, before the lock.
class GatedWidget : public Widget {
public:
    GatedWidget(const std::string& id, Gate& gate, int heldCall)
        : Widget(id), gate_(gate), heldCall_(heldCall), owner_(std::this_thread::get_id()) {}
    bool HasParent() override {
        if (std::this_thread::get_id() != owner_ && ++otherCalls_ == heldCall_) {
            gate_.Arrive();
        }
        return Widget::HasParent();
    }

private:
    Gate& gate_;
    int heldCall_;
    int otherCalls_ = 0;
    std::thread::id owner_;
};

class TreeDeltaTest : public ::testing::Test {
protected:
    void SetUp() override {
        Widget::GetOperationList()->Clear();
        discover = shared_ptr<Discoverer>(new Discoverer());
        stamp = shared_ptr<Stamper>(new Stamper());
        Widget::GetOperationList()->PushBack(discover);
        Widget::GetOperationList()->PushBack(stamp);
        root = (new Schema::ModRoot())->GetSharedThis();
        a = Widget::Make("a");
        ASSERT_TRUE(Core::DevicePublisher::Publish(*root, a));
        monitor().Reset("W:a");
    }
    void TearDown() override {
        source.reset();
        Widget::GetOperationList()->Clear();
    }

    static PollerMonitor& monitor() { return PollerMonitor::Instance(); }

    static Core::DeviceEventSource::Options Interval(const char* text) {
        Core::DeviceEventSource::Options options;
        if (text != nullptr) {
            options[ATTR_NAME_POLL_INTERVAL_DELAY] = AttributeValue(text);
        }
        return options;
    }

    void Subscribe(shared_ptr<Device> device, shared_ptr<EventSubscriber> subscriber,
                   const char* interval = "1000",
                   shared_ptr<SubscriberContext> context = shared_ptr<SubscriberContext>()) {
        Core::DeviceEventSource::Options options = Interval(interval);
        source->Subscribe(options, device, subscriber, context);
    }

    // Changes what the hardware shows, between two ticks.
    template <class Change> void Script(Change change) {
        SourceLock guard(GetEventSourceLock());
        change();
    }

    std::unique_ptr<EventSourceVASKModTreeDelta> source{new EventSourceVASKModTreeDelta()};
    shared_ptr<Discoverer> discover;
    shared_ptr<Stamper> stamp;
    shared_ptr<Device> root;
    shared_ptr<Device> a;
};

// ------------------------------------------------------------ interval rule

struct IntervalCase {
    std::vector<const char*> options; // nullptr: no option given
    std::vector<int32_t> intervals;   // after each subscription
};

TEST_F(TreeDeltaTest, TheIntervalIsSetByTheFirstSubscriptionAndOnlyLoweredLater) {
    const IntervalCase cases[] = {
        {{nullptr, "5000"}, {0, 0}},
        {{"5000", "2000", "0"}, {5000, 2000, 2000}},
        {{"400000", "300001"}, {400000, 300001}},
        {{"-1", "5"}, {-1, -1}},
        {{" +250ms", "abc"}, {250, 250}},
    };
    for (const IntervalCase& row : cases) {
        EventSourceVASKModTreeDelta tree;
        EXPECT_EQ(tree.GetPollInterval(), 300001);
        // A device outside any tree: its poller has no snapshot and ends at once.
        shared_ptr<Device> loose = Widget::Make("loose");
        std::vector<shared_ptr<EventSubscriber>> subscribers;
        for (std::size_t i = 0; i < row.options.size(); ++i) {
            Core::DeviceEventSource::Options options = Interval(row.options[i]);
            subscribers.push_back(shared_ptr<EventSubscriber>(new EventRecorder()));
            tree.Subscribe(options, loose, subscribers.back(), shared_ptr<SubscriberContext>());
            EXPECT_EQ(tree.GetPollInterval(), row.intervals[i]) << "subscription " << i;
            // An absent option is read as an empty entry of the map.
            EXPECT_TRUE(options.Find(ATTR_NAME_POLL_INTERVAL_DELAY) != options.End());
        }
    }
}

TEST_F(TreeDeltaTest, ANegativeIntervalNeverTicks) {
    shared_ptr<EventRecorder> recorder(new EventRecorder());
    Subscribe(a, recorder, "-1");
    // Let an hour of the poller's wait steps pass on the shared schedule.
    Platform::Sleep(3600 * 1000);
    source->Unsubscribe(a, recorder);
    EXPECT_EQ(monitor().Ticks(), 0);
    EXPECT_EQ(monitor().Ends(), 1);
}

TEST_F(TreeDeltaTest, OnlyARootIsSupported) {
    EXPECT_TRUE(source->IsSupported(root));
    EXPECT_FALSE(source->IsSupported(a));
    EXPECT_FALSE(source->IsSupported(shared_ptr<Device>()));
}

// ------------------------------------------------------------ events

TEST_F(TreeDeltaTest, ThePollerReportsDevicesFoundGoneAndChangedBelowTheWatchedOne) {
    Script([&] {
        discover->children["W:a"] = {"W:b"};
        discover->children["W:b"] = {"W:c"};
    });
    shared_ptr<EventRecorder> recorder(new EventRecorder());
    Subscribe(a, recorder);

    recorder->WaitFor(2);
    Script([&] {
        discover->children["W:a"] = {};
        stamp->attributes["W:a"][kState] = "busy";
    });
    recorder->WaitFor(5);
    source->Unsubscribe(a, recorder);

    EXPECT_EQ(recorder->Lines(), (Lines{"NEW W:b", "NEW W:c", "CHANGED W:a ATTR_NAME_TEST_STATE",
                                        "DELETED W:b", "DELETED W:c"}));
    // The live tree was left alone.
    EXPECT_EQ(a->ChildrenBegin(), a->ChildrenEnd());
    EXPECT_FALSE(a->HasAttribute(kState));
}

TEST_F(TreeDeltaTest, TwoSubscribersOfOneDeviceShareOnePoller) {
    shared_ptr<EventRecorder> first(new EventRecorder());
    shared_ptr<EventRecorder> second(new EventRecorder());
    const long held = a.use_count();
    Subscribe(a, first);
    // Another object of the same device joins the same record.
    Subscribe(Widget::Make("a"), second);
    Script([&] { discover->children["W:a"] = {"W:b"}; });

    second->WaitFor(1);
    source->Unsubscribe(a, first);
    Script([&] { discover->children["W:a"] = {"W:b", "W:d"}; });
    second->WaitFor(2);
    EXPECT_EQ(monitor().Ends(), 0);

    source->Unsubscribe(a, second);
    // The poller has been joined: it has reset its snapshot and let go of
    // the watched device.
    EXPECT_EQ(monitor().Ends(), 1);
    EXPECT_EQ(monitor().TickThreadCount(), 1u);
    EXPECT_EQ(a.use_count(), held);
    EXPECT_EQ(first->Lines(), (Lines{"NEW W:b"}));
    EXPECT_EQ(second->Lines(), (Lines{"NEW W:b", "NEW W:d"}));
}

// ------------------------------------------------------------ stopping

TEST_F(TreeDeltaTest, UnsubscribeReturnsWhileThePollerWaitsForTheLock) {
    Gate gate;
    shared_ptr<Device> watched(new GatedWidget("g", gate, 2));
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, watched));
    monitor().Reset("W:g");
    shared_ptr<EventRecorder> recorder(new EventRecorder());
    Subscribe(watched, recorder, "1000", shared_ptr<SubscriberContext>(new GateOpener(gate)));

    // The poller has waited and passed its running test; it is held before
    // the lock until the subscription's context goes, which Unsubscribe
    // does while it holds the lock.
    gate.WaitForArrival();
    source->Unsubscribe(watched, recorder);

    EXPECT_EQ(monitor().Ends(), 1);
    EXPECT_EQ(monitor().Ticks(), 0);
    EXPECT_TRUE(recorder->Events().empty());
}

TEST_F(TreeDeltaTest, DestroyingASourceStopsAndJoinsItsPollers) {
    shared_ptr<Device> b = Widget::Make("b");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, b));
    const long heldA = a.use_count();
    const long heldB = b.use_count();
    shared_ptr<EventRecorder> recorder(new EventRecorder());
    Subscribe(a, recorder);
    Subscribe(b, recorder);
    monitor().WaitForTicks(1);

    source.reset();

    EXPECT_EQ(monitor().Ends(), 2);
    EXPECT_EQ(a.use_count(), heldA);
    EXPECT_EQ(b.use_count(), heldB);
}

TEST_F(TreeDeltaTest, WithIntervalZeroTicksAreAWaitStepApartAndOthersGetTheLocks) {
    shared_ptr<EventRecorder> recorder(new EventRecorder());
    Subscribe(a, recorder, nullptr);
    ASSERT_EQ(source->GetPollInterval(), 0);
    monitor().WaitForTicks(3);

    // The application's own re-enumeration of the live tree gets through.
    Script([&] { discover->children["W:a"] = {"W:b"}; });
    Device::ReenumeratePredicate full;
    a->Reenumerate(full);
    EXPECT_NE(a->ChildrenBegin(), a->ChildrenEnd());
    monitor().WaitForTicks(monitor().Ticks() + 2);
    source->Unsubscribe(a, recorder);

    EXPECT_EQ(monitor().Ends(), 1);
    std::vector<uint64_t> times = monitor().TickTimes();
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 500u) << "between ticks " << i - 1 << " and " << i;
    }
}

TEST_F(TreeDeltaTest, AWatchedDeviceLeavingItsTreeEndsThePoller) {
    shared_ptr<EventRecorder> recorder(new EventRecorder());
    Subscribe(a, recorder);
    monitor().WaitForTicks(1);

    root->RemoveDevice(a);
    monitor().WaitForEnds(1);
    // The record stays until its last subscriber goes; that joins the
    // finished thread.
    const int ticks = monitor().Ticks();
    source->Unsubscribe(a, recorder);
    EXPECT_EQ(monitor().Ticks(), ticks);
    EXPECT_EQ(monitor().Ends(), 1);
}

// Unsubscribes itself from every watched device inside its first event.
class LeavingSubscriber : public CoreTest::EventRecorder {
public:
    void Notify(Core::AttributeSource& event) override {
        if (!left && self) {
            left = true;
            for (const shared_ptr<Device>& device : devices) {
                source->Unsubscribe(device, self);
            }
        }
        EventRecorder::Notify(event);
    }
    EventSourceVASKModTreeDelta* source = nullptr;
    std::vector<shared_ptr<Device>> devices;
    shared_ptr<EventSubscriber> self;
    bool left = false;
};

TEST_F(TreeDeltaTest, UnsubscribingFromInsideAnEventStopsThePollersAndALaterCallJoinsThem) {
    // Two watched devices, so that the event's own poller also stops one it
    // could not wait for while it holds the event-source lock.
    shared_ptr<Device> b = Widget::Make("b");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*root, b));
    LeavingSubscriber* leaving = new LeavingSubscriber();
    shared_ptr<EventSubscriber> subscriber(leaving);
    leaving->source = source.get();
    leaving->devices = {a, b};
    leaving->self = subscriber;
    Subscribe(a, subscriber);
    Subscribe(b, subscriber);
    // Something to report only once both subscriptions stand.
    Script([&] {
        discover->children["W:a"] = {"W:a1", "W:a2"};
        discover->children["W:b"] = {"W:b1", "W:b2"};
    });

    monitor().WaitForEnds(2);
    // The first event arrived; nothing after it, not even the rest of that
    // comparison.
    std::vector<std::string> lines = leaving->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0] == "NEW W:a1" || lines[0] == "NEW W:b1") << lines[0];

    // Any later Unsubscribe from another thread joins the stopped pollers.
    const long held = a.use_count();
    source->Unsubscribe(shared_ptr<Device>(), subscriber);
    EXPECT_LT(a.use_count(), held);
    leaving->self = shared_ptr<EventSubscriber>();
    leaving->devices.clear();
}

} // namespace
