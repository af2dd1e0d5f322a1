// EventSourceVASKModTreeDelta: the tree-delta event source. A user of the
// library subscribes to a device of a tree; one poller thread per watched
// device (EventPollerThread) then reports, to every subscriber of that
// device, each device that appears below it or goes and each attribute that
// changes, as seen by re-enumerating a private snapshot.
//
// Poll interval (milliseconds, one for all watched devices of a source):
// 300001 until the first subscription sets it to that subscription's
// ATTR_NAME_POLL_INTERVAL_DELAY (no option reads as 0, even 0 or more than
// 300001 is taken); later subscriptions only lower it, with a value other
// than 0.
//
// Lock: every tree-delta source shares one process-wide recursive
// event-source lock. Subscribe, Unsubscribe, IsSupported and each poller
// tick hold it; it is taken before the re-enumeration mutex and the device
// locks. Pollers are joined outside it.
//
// Lifecycle: a record (poller, its thread, running flag, watched device,
// subscriber list) exists from the first subscription to a device until its
// last subscriber unsubscribes, which stops the poller and joins it. A poller
// ends by itself when its device leaves its tree; the record stays until the
// last unsubscription. Destroying the source stops and joins every poller.
// An Unsubscribe made from inside an event, on a poller's thread, stops the
// poller it ends but leaves the join to the next Unsubscribe from another
// thread or to the destructor: the calling poller holds the event-source lock
// and cannot join itself.
#pragma once

#include "core/events/event_poller_thread.h"
#include "core/events/event_source.h"
#include "foundation/list.h"
#include "foundation/mutex.h"
#include "foundation/shared_ptr.h"
#include "foundation/thread.h"

#include <atomic>
#include <cstdint>

// One watched device of a source.
struct SubscriptionRecord {
    EventPollerThread* poller = nullptr;
    Common::Synchronization::ThreadHandle* thread = nullptr;
    EventPollerThread::RunningFlag running;
    Common::shared_ptr<Core::Device> device;
    Common::shared_ptr<EventPollerThread::SubscriberList> subscribers;
};

class EventSourceVASKModTreeDelta : public Core::DeviceEventSource {
public:
    // The interval before any subscription.
    static constexpr int32_t kIntervalNotSet = 300001;

    EventSourceVASKModTreeDelta();
    // Stops every poller of the source and joins it.
    ~EventSourceVASKModTreeDelta() override;

    EventSourceVASKModTreeDelta(const EventSourceVASKModTreeDelta&) = delete;
    EventSourceVASKModTreeDelta& operator=(const EventSourceVASKModTreeDelta&) = delete;

    // True exactly for a root device (Schema::ModRoot).
    bool IsSupported(Common::shared_ptr<Core::Device> device) override;
    // Applies the interval rule; adds the subscriber to the record of the
    // same device, or makes a record: the snapshot of the device's tree is
    // taken here, on the caller's thread, and a poller is started on it. An
    // empty device or subscriber is ignored.
    void Subscribe(Options& options, Common::shared_ptr<Core::Device> device,
                   Common::shared_ptr<EventSubscriber> subscriber,
                   Common::shared_ptr<SubscriberContext> context) override;
    void Unsubscribe(Common::shared_ptr<Core::Device> device,
                     Common::shared_ptr<EventSubscriber> subscriber) override;

    // The poll interval in milliseconds.
    int32_t GetPollInterval() const { return interval_.load(); }

private:
    typedef Common::list<SubscriptionRecord> RecordList;

    // Moves the records stopped from inside an event into the list; nothing
    // on a poller's thread.
    void TakeParkedRecords(RecordList& finished);
    // Joins the record's poller, then frees it and its thread handle.
    static void JoinAndFree(RecordList& finished);

    std::atomic<int32_t> interval_;
    RecordList records_;
    // Records stopped from inside an event, not yet joined.
    RecordList parked_;
};

// The event-source lock shared by every tree-delta source, made on first use
// and kept until the process ends.
Common::Synchronization::RecursiveProcessMutex& GetEventSourceLock();
