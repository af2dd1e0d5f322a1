/*
 * Runs the poll loop that watches one device and reports its changes. TakeSnapshot clones the live
 * tree beforehand; the loop then alternates Wait, outside the event-source lock, with Tick, which
 * refreshes the snapshot under it and compares it with its former state. The refreshed snapshot is
 * the baseline of the next tick, so a lasting change is reported once. The running flag is tested
 * again after the wait and after taking the lock, because a stop may arrive during either.
 */
#include "core/events/event_poller_thread.h"

#include "core/constants/names.h"
#include "core/devices/device_finder.h"
#include "core/events/tree_delta_event_source.h"
#include "foundation/mutex.h"
#include "foundation/pair.h"
#include "foundation/time.h"
#include "platform/threads/clock.h"
#include "platform/thread_local.h"

#include <vector>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
typedef Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex>
    SourceLock;

// One value per thread, so several pollers can run at once and each finds itself through Current.
VASK_THREAD_LOCAL EventPollerThread* currentPoller = nullptr;

// Marks the calling thread as the poller's for the loop's duration.
class CurrentPollerScope {
public:
    explicit CurrentPollerScope(EventPollerThread* poller) { currentPoller = poller; }
    ~CurrentPollerScope() { currentPoller = nullptr; }
};

// Compares addresses without dereferencing the receiver, so a pointer to an already released
// subscriber may be passed.
bool Listed(const EventPollerThread::SubscriberList& subscribers, const EventSubscriber* receiver) {
    for (EventPollerThread::SubscriberList::const_iterator it = subscribers.Begin();
         it != subscribers.End(); ++it) {
        if (it->subscriber.get() == receiver) {
            return true;
        }
    }
    return false;
}

// Hands events on only while the receiver is still subscribed: one that
// unsubscribes from inside an event hears nothing more of the comparison.
class ListedReceiver : public EventSubscriber {
public:
    ListedReceiver(const EventPollerThread::SubscriberList& subscribers, EventSubscriber& receiver)
        : subscribers_(subscribers), receiver_(receiver) {}
    void Notify(Core::AttributeSource& event) override {
        if (Listed(subscribers_, &receiver_)) {
            receiver_.Notify(event);
        }
    }

private:
    const EventPollerThread::SubscriberList& subscribers_;
    EventSubscriber& receiver_;
};

} // namespace

EventPollerThread::EventPollerThread(RunningFlag running, const std::atomic<int32_t>* interval,
                                     Common::shared_ptr<Core::Device> device,
                                     Common::shared_ptr<SubscriberList> subscribers,
                                     Common::shared_ptr<Core::Device> snapshotRoot,
                                     Common::shared_ptr<Core::Device> snapshotDevice)
    : running_(running), interval_(interval), device_(device), subscribers_(subscribers),
      snapshotRoot_(snapshotRoot), snapshotDevice_(snapshotDevice) {}

EventPollerThread::~EventPollerThread() = default;

EventPollerThread* EventPollerThread::Current() {
    return currentPoller;
}

void EventPollerThread::TakeSnapshot(Common::shared_ptr<Core::Device> device,
                                     Common::shared_ptr<Core::Device>& snapshotRoot,
                                     Common::shared_ptr<Core::Device>& snapshotDevice) {
    // Cleared first so that the early returns below leave both empty; they are set together at the
    // end, once the clone and the device's copy in it are found.
    snapshotRoot = Common::shared_ptr<Core::Device>();
    snapshotDevice = Common::shared_ptr<Core::Device>();
    if (!device) {
        return;
    }
    Core::DeviceFinder rootFinder(device);
    rootFinder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_MOD_ROOT));
    Common::shared_ptr<Core::Device> root = rootFinder.FindFirst(Core::DeviceFinder::SEARCH_UP);
    if (!root) {
        return;
    }
    Common::shared_ptr<Core::Device> copy = root->CloneTree();
    if (!copy) {
        return;
    }
    Core::DeviceFinder copyFinder(copy);
    copyFinder.AddAttribute(
        Attribute(ATTR_NAME_UNIQUE_ID, device->GetAttributeText(ATTR_NAME_UNIQUE_ID)));
    Common::shared_ptr<Core::Device> found = copyFinder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
    if (!found) {
        // The clone is not handed out on this path, so it is reset here; otherwise operator() does
        // that when its loop ends.
        copy->Reset();
        return;
    }
    snapshotRoot = copy;
    snapshotDevice = found;
}

void EventPollerThread::operator()() {
    CurrentPollerScope scope(this);
    if (snapshotDevice_) {
        // False until the first tick, so with an interval of 0 the first comparison need not wait
        // a step.
        bool ticked = false;
        while (running_->load() && WatchedDeviceInTree()) {
            Wait(ticked);
            if (!running_->load() || !WatchedDeviceInTree()) {
                // Goes back to the loop condition, which ends the loop unless the poller still
                // runs and the device is in its tree again.
                continue;
            }
            Tick();
            ticked = true;
        }
    }
    if (snapshotRoot_) {
        snapshotRoot_->Reset();
    }
    snapshotDevice_ = Common::shared_ptr<Core::Device>();
    snapshotRoot_ = Common::shared_ptr<Core::Device>();
}

bool EventPollerThread::WatchedDeviceInTree() {
    Core::Device& device = *device_;
    Common::Synchronization::ScopedMutexLock<Core::Device::Mutex> guard(device.GetLock());
    // A root has no parent even while its tree is in use, so its type is tested as well.
    return device.HasParent() ||
           device.GetAttributeText(ATTR_NAME_TYPE) == ATTR_VALUE_TYPE_MOD_ROOT;
}

void EventPollerThread::Wait(bool afterTick) {
    const int64_t start = Platform::CalendarTime();
    bool stepped = false;
    while (running_->load()) {
        // The clock difference is multiplied by 1000, so elapsed moves in steps of 1000: an
        // interval of 1200 is not met at 1000 and ends the wait at 2000. The cast below turns an
        // interval of -1 into 4294967295.
        uint32_t elapsed = static_cast<uint32_t>((Platform::CalendarTime() - start) * 1000);
        if (elapsed >= static_cast<uint32_t>(interval_->load())) {
            break;
        }
        Common::SleepMilliseconds(kWaitStepMilliseconds);
        stepped = true;
    }
    // An interval of 0 would retake the locks at once.
    if (afterTick && !stepped && running_->load()) {
        Common::SleepMilliseconds(kWaitStepMilliseconds);
    }
}

void EventPollerThread::Tick() {
    SourceLock guard(GetEventSourceLock());
    // Stopped while waiting for the lock: the subscriptions are gone.
    if (!running_->load()) {
        return;
    }
    // Must be cloned before Reenumerate, which updates the snapshot in place; afterwards the
    // former values would be gone.
    Common::shared_ptr<Core::Device> oldState = snapshotDevice_->CloneTree();
    EventRefreshPredicate predicate;
    snapshotDevice_->Reenumerate(predicate);

    // A subscriber may unsubscribe from inside its event: each one is asked
    // only while it is still listed.
    std::vector<EventSubscriber*> receivers;
    // Pointers are copied up front because a Notify that unsubscribes can change the list, which
    // would upset a loop running over it. A subscriber added during an event is first served at
    // the next tick.
    for (SubscriberList::iterator it = subscribers_->Begin(); it != subscribers_->End(); ++it) {
        receivers.push_back(it->subscriber.get());
    }
    for (EventSubscriber* receiver : receivers) {
        if (receiver != nullptr && Listed(*subscribers_, receiver)) {
            ListedReceiver listed(*subscribers_, *receiver);
            CompareTrees(listed, oldState, snapshotDevice_);
        }
    }

    if (oldState) {
        oldState->Reset();
    }
}
