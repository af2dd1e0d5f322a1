/*
 * Keeps one background poller per watched device and lets several subscribers share it. Subscribe
 * adds to an existing record or takes a snapshot and starts a poller; Unsubscribe retires a record
 * once its subscriber list is empty. Retiring has two steps: the running flag is cleared under the
 * event-source lock, then the thread is joined with that lock released, because a poller tick
 * needs it too. Records stopped on a poller's thread wait in parked_ for a later join.
 */
#include "core/events/tree_delta_event_source.h"

#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/mod_root.h"
#include "foundation/conversions.h"

namespace {

typedef Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex>
    SourceLock;

} // namespace

Common::Synchronization::RecursiveProcessMutex& GetEventSourceLock() {
    static const Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex> lock(
        new Common::Synchronization::RecursiveProcessMutex());
    return *lock;
}

EventSourceVASKModTreeDelta::EventSourceVASKModTreeDelta() : interval_(kIntervalNotSet) {}

EventSourceVASKModTreeDelta::~EventSourceVASKModTreeDelta() {
    RecordList finished;
    {
        SourceLock guard(GetEventSourceLock());
        for (RecordList::iterator it = records_.Begin(); it != records_.End(); ++it) {
            // All running flags are cleared before the first join, so the pollers wind down side
            // by side. Parked records had theirs cleared in Unsubscribe.
            it->running->store(false);
            finished.PushBack(*it);
        }
        records_.Clear();
        for (RecordList::iterator it = parked_.Begin(); it != parked_.End(); ++it) {
            finished.PushBack(*it);
        }
        parked_.Clear();
    }
    JoinAndFree(finished);
}

bool EventSourceVASKModTreeDelta::IsSupported(Common::shared_ptr<Core::Device> device) {
    SourceLock guard(GetEventSourceLock());
    return dynamic_cast<Schema::ModRoot*>(device.get()) != nullptr;
}

void EventSourceVASKModTreeDelta::Subscribe(Options& options,
                                            Common::shared_ptr<Core::Device> device,
                                            Common::shared_ptr<EventSubscriber> subscriber,
                                            Common::shared_ptr<SubscriberContext> context) {
    if (!device || !subscriber) {
        return;
    }
    SourceLock guard(GetEventSourceLock());

    const int32_t requested =
        Common::ParseSignedInt(options[ATTR_NAME_POLL_INTERVAL_DELAY].ToString());
    const int32_t current = interval_.load();
    // Example: a first request of 500 replaces 300001; a later 2000 is ignored and a later 100 is
    // taken. A first request of 0 fails this test and is stored by the branch below, after which a
    // later 500 cannot raise it.
    if (requested != 0 && requested < current) {
        interval_.store(requested);
    } else if (current == kIntervalNotSet) {
        interval_.store(requested);
    }

    SubscriberEntry entry;
    entry.subscriber = subscriber;
    entry.context = context;

    for (RecordList::iterator it = records_.Begin(); it != records_.End(); ++it) {
        if (it->device->IsSameDevice(device)) {
            // The running poller shares this list, so no new thread is needed. Entries are not
            // compared: subscribing twice leaves two entries.
            it->subscribers->PushBack(entry);
            return;
        }
    }

    SubscriptionRecord record;
    record.running = EventPollerThread::RunningFlag(new std::atomic<bool>(true));
    record.device = device;
    record.subscribers = Common::shared_ptr<EventPollerThread::SubscriberList>(
        new EventPollerThread::SubscriberList());
    record.subscribers->PushBack(entry);
    Common::shared_ptr<Core::Device> snapshotRoot;
    Common::shared_ptr<Core::Device> snapshotDevice;
    EventPollerThread::TakeSnapshot(device, snapshotRoot, snapshotDevice);
    // The poller gets the address of interval_, so a later lowering reaches it as well. The source
    // must therefore outlive it, which the join in the destructor ensures.
    record.poller = new EventPollerThread(record.running, &interval_, device, record.subscribers,
                                          snapshotRoot, snapshotDevice);
    // The poller holds the snapshot now; it is released on the poller's thread.
    snapshotRoot = Common::shared_ptr<Core::Device>();
    snapshotDevice = Common::shared_ptr<Core::Device>();
    record.thread = new Common::Synchronization::ThreadHandle();
    Common::Synchronization::StartThread(*record.thread, *record.poller);
    records_.PushBack(record);
}

void EventSourceVASKModTreeDelta::Unsubscribe(Common::shared_ptr<Core::Device> device,
                                              Common::shared_ptr<EventSubscriber> subscriber) {
    RecordList finished;
    {
        SourceLock guard(GetEventSourceLock());
        TakeParkedRecords(finished);
        RecordList::iterator it = records_.Begin();
        // An empty device matches no record, so the loop runs to the end and only parked records
        // are handled.
        while (it != records_.End() && !(device && it->device->IsSameDevice(device))) {
            ++it;
        }
        if (it != records_.End()) {
            EventPollerThread::SubscriberList& entries = *it->subscribers;
            EventPollerThread::SubscriberList::iterator entry = entries.Begin();
            while (entry != entries.End()) {
                // The scan goes on after a match, so one call removes every entry of this
                // subscriber, whatever its context.
                if (entry->subscriber.get() == subscriber.get()) {
                    entry = entries.Erase(entry);
                } else {
                    ++entry;
                }
            }
            if (entries.Begin() == entries.End()) {
                it->running->store(false);
                if (EventPollerThread::Current() != nullptr) {
                    // Called from inside an event: the poller holds the
                    // event-source lock and cannot join itself.
                    parked_.PushBack(*it);
                } else {
                    finished.PushBack(*it);
                }
                records_.Erase(it);
            }
        }
    }
    JoinAndFree(finished);
}

void EventSourceVASKModTreeDelta::TakeParkedRecords(RecordList& finished) {
    // The lock is recursive: on a poller's thread the outer hold outlasts the caller's guard, so
    // joining even a different poller could block on a tick that needs the lock.
    if (EventPollerThread::Current() != nullptr) {
        return;
    }
    for (RecordList::iterator it = parked_.Begin(); it != parked_.End(); ++it) {
        finished.PushBack(*it);
    }
    parked_.Clear();
}

void EventSourceVASKModTreeDelta::JoinAndFree(RecordList& finished) {
    for (RecordList::iterator it = finished.Begin(); it != finished.End(); ++it) {
        if (it->thread != nullptr) {
            // The thread runs the poller object, so the join must come before either is deleted.
            // Each record was taken out of its member list when it was copied here, so these raw
            // pointers are freed once.
            it->thread->Join();
            delete it->thread;
            it->thread = nullptr;
        }
        delete it->poller;
        it->poller = nullptr;
    }
    finished.Clear();
}
