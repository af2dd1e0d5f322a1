// EventPollerThread: the thread behind one watched device of the tree-delta
// event source.
//
// The poller works on a private snapshot of the watched device's tree, cloned
// from the live tree by the subscribing thread. Until it is stopped, or the
// live watched device leaves its tree (no parent and not a root), it waits
// the poll interval in 500 ms steps on the system clock, then ticks: under
// the event-source lock it clones the snapshot device's sub-tree as the old
// state, re-enumerates the snapshot device with an EventRefreshPredicate
// (rediscovery and rereading of the whole sub-tree, no associations, write
// registration left pending), and reports the differences to every
// subscriber. At the end it resets its snapshot.
//
// Between two ticks at least one 500 ms wait step passes outside every lock,
// also with a poll interval of 0, so that subscribers and the application's
// own re-enumerations get the locks. A negative interval waits until the
// poller is stopped.
//
// The running flag and the interval are read without the lock, atomically;
// the source that owns the interval joins the poller before it goes. The
// poller never copies or releases the live tree's shared pointers: it only
// asks the live watched device, under that device's tree lock, whether it is
// still in its tree.
#pragma once

#include "core/devices/device.h"
#include "core/events/event_delta.h"
#include "core/events/event_source.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "foundation/list.h"
#include "foundation/shared_ptr.h"
#include "foundation/thread.h"

#include <atomic>
#include <cstdint>
#include <string>

// The snapshot re-enumeration of a tick.
class EventRefreshPredicate : public Core::Device::ReenumeratePredicate {
public:
    bool AllowAssociation(Common::shared_ptr<Core::Device>, const std::string&) override {
        return false;
    }
    bool DeferWriteRegistration() override { return true; }
};

class EventPollerThread : public Common::Synchronization::Threadable,
                          public EventDelta,
                          public Core::EventPublisher,
                          public Core::CloneConsumer {
public:
    typedef Common::list<SubscriberEntry> SubscriberList;
    typedef Common::shared_ptr<std::atomic<bool>> RunningFlag;

    static constexpr uint32_t kWaitStepMilliseconds = 500;

    // Keeps its own shares of the running flag, the watched device, the
    // subscriber list and the snapshot (its root and the snapshot's copy of
    // the watched device); the interval belongs to the source. Without a
    // snapshot the poller ends at once.
    EventPollerThread(RunningFlag running, const std::atomic<int32_t>* interval,
                      Common::shared_ptr<Core::Device> device,
                      Common::shared_ptr<SubscriberList> subscribers,
                      Common::shared_ptr<Core::Device> snapshotRoot,
                      Common::shared_ptr<Core::Device> snapshotDevice);
    ~EventPollerThread() override;

    // The poll loop.
    void operator()() override;
    // Nothing to do after the loop.
    void Finished() override {}

    // The poller whose loop runs on the calling thread; null elsewhere.
    static EventPollerThread* Current();

    // Clones the live tree of the device (from the root found above it) and
    // finds the device's copy in it by unique id. Both stay empty when the
    // device has no root above it or its copy is not found. The caller holds
    // the live tree still (the event-source lock on the tree's own thread).
    static void TakeSnapshot(Common::shared_ptr<Core::Device> device,
                             Common::shared_ptr<Core::Device>& snapshotRoot,
                             Common::shared_ptr<Core::Device>& snapshotDevice);

private:
    // The live watched device still has a parent or is a root.
    bool WatchedDeviceInTree();
    // The interval's wait; after a tick at least one step.
    void Wait(bool afterTick);
    // One comparison under the event-source lock.
    void Tick();

    RunningFlag running_;
    const std::atomic<int32_t>* interval_;
    Common::shared_ptr<Core::Device> device_;
    Common::shared_ptr<SubscriberList> subscribers_;
    Common::shared_ptr<Core::Device> snapshotRoot_;
    Common::shared_ptr<Core::Device> snapshotDevice_;
};
