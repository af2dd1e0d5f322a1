#include "platform/threads/virtual_scheduler.h"

#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "platform/thread_local.h"
#include "platform/process/process_objects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace Platform {
namespace VirtualScheduler {

namespace {

constexpr uint64_t kNoWake = std::numeric_limits<uint64_t>::max();

// A starter joins the schedule for good with its first platform wait or
// sleep; until then it counts as running (it must wait through the
// platform, never on something outside it, while a thread it started waits
// on the clock).
// Longest real wait between two looks at the schedule.
constexpr auto kRecheck = std::chrono::milliseconds(10);

struct Party {
    bool started = false;    // a started platform thread, while it runs
    bool ended = false;      // ended while threads it started still run
    bool tentative = false;  // a starter that has not waited yet
    int runningChildren = 0; // threads it started that still run (or are starting)
    bool blocked = false;
    uint64_t wakeAt = kNoWake;
    // What ends the wait early (a thread's end); a party whose test already
    // answers true is about to run, not blocked.
    const std::function<bool()>* done = nullptr;
};

struct Schedule {
    std::mutex lock;
    std::condition_variable changed;
    // Keyed by each thread's own serial number, never reused (a system
    // thread id is reused as soon as its thread has gone).
    std::map<ThreadSerial, Party> parties;
    std::map<ThreadSerial, ThreadSerial> starterOf;
    int handOvers = 0; // locks left to a waiter that has not taken them yet
};

std::atomic<ThreadSerial> lastSerial{0};
VASK_THREAD_LOCAL ThreadSerial ownSerial = 0;

Schedule& TheSchedule() {
    static Schedule* schedule = MakeProcessObject<Schedule>();
    return *schedule;
}

// Under the schedule's lock: moves the clock to the earliest wake-up when
// every party is blocked and none is due yet.
void AdvanceWhenAllBlocked(Schedule& s) {
    if (s.handOvers > 0 || s.parties.empty()) {
        return;
    }
    uint64_t earliest = kNoWake;
    for (auto& entry : s.parties) {
        if (entry.second.ended) {
            continue; // gone: only its started threads still count
        }
        if (entry.second.tentative && !entry.second.started && !entry.second.blocked) {
            // A starter that has not waited on the schedule yet runs: the
            // account is the process's own (its waits through the
            // platform), never the system's view of its threads, so the
            // clock moves the same way on every system and however busy the
            // machine is.
            return; // still working towards its first wait
        }
        if (!entry.second.blocked || (entry.second.done && (*entry.second.done)())) {
            return;
        }
        if (entry.second.wakeAt < earliest) {
            earliest = entry.second.wakeAt;
        }
    }
    uint64_t now = TickMilliseconds();
    if (earliest != kNoWake && earliest > now) {
        MoveClock(earliest - now);
    }
    s.changed.notify_all();
}

void DropIfDone(Schedule& s, std::map<ThreadSerial, Party>::iterator position) {
    if (!position->second.started && position->second.runningChildren <= 0) {
        s.parties.erase(position);
    }
}

// Marks the caller blocked (until wakeAt) or running again.
void SetBlocked(Schedule& s, bool blocked, uint64_t wakeAt, bool joins = true,
                const std::function<bool()>* done = nullptr) {
    auto position = s.parties.find(Self());
    if (position == s.parties.end()) {
        return;
    }
    position->second.blocked = blocked;
    position->second.done = blocked && done != nullptr && *done ? done : nullptr;
    position->second.wakeAt = blocked ? wakeAt : kNoWake;
    if (joins) {
        position->second.tentative = false; // a wait joins the schedule for good
    }
}

// In a wait, under the schedule's lock: a thread given up stops here, for
// good (platform/threads/thread.h), its wait let go first.
void StopIfGivenUp(Schedule& s, std::unique_lock<std::mutex>& guard) {
    if (!CurrentThreadGivenUp()) {
        return;
    }
    SetBlocked(s, false, kNoWake);
    guard.unlock();
    StopHereIfGivenUp();
}

} // namespace

void BeginStart() {
    if (!IsVirtualTime()) {
        return;
    }
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    Party& party = s.parties[Self()];
    if (party.runningChildren++ == 0 && !party.started) {
        party.tentative = true;
    }
}

void StartFailed() {
    StartAbandoned(Self());
}

void StartAbandoned(ThreadSerial starter) {
    if (!IsVirtualTime()) {
        return;
    }
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    auto position = s.parties.find(starter);
    if (position != s.parties.end()) {
        --position->second.runningChildren;
        DropIfDone(s, position);
    }
    AdvanceWhenAllBlocked(s);
    s.changed.notify_all();
}

ThreadSerial Self() {
    if (ownSerial == 0) {
        ownSerial = ++lastSerial;
    }
    return ownSerial;
}

void ThreadStarted(ThreadSerial starter) {
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.parties.count(starter) == 0) {
        return; // started while virtual time was off
    }
    const ThreadSerial self = Self();
    try {
        s.parties[self].started = true;
        s.starterOf[self] = starter;
    } catch (...) {
        // No memory for its entries: it takes no part, as if never started.
        s.parties.erase(self);
        s.starterOf.erase(self);
        throw;
    }
}

void ThreadEnded() {
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    ThreadSerial self = Self();
    auto position = s.parties.find(self);
    if (position != s.parties.end()) {
        position->second.started = false;
        position->second.blocked = false;
        position->second.tentative = false;
        // Threads it started may still run: they keep the entry for their
        // count, but a thread that has gone holds the clock back no more.
        position->second.ended = true;
        DropIfDone(s, position);
    }
    auto starter = s.starterOf.find(self);
    if (starter != s.starterOf.end()) {
        auto party = s.parties.find(starter->second);
        if (party != s.parties.end()) {
            --party->second.runningChildren;
            DropIfDone(s, party);
        }
        s.starterOf.erase(starter);
    }
    AdvanceWhenAllBlocked(s);
    s.changed.notify_all();
}

bool TakesPart() {
    if (!IsVirtualTime()) {
        return false;
    }
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.parties.count(Self()) != 0;
}

bool WaitUntil(uint64_t milliseconds, const std::function<bool()>& done) {
    Schedule& s = TheSchedule();
    std::unique_lock<std::mutex> guard(s.lock);
    uint64_t now = TickMilliseconds();
    uint64_t wakeAt = milliseconds >= kNoWake - now ? kNoWake - 1 : now + milliseconds;
    SetBlocked(s, true, wakeAt, true, &done);
    bool finished = false;
    for (;;) {
        StopIfGivenUp(s, guard);
        if (done && done()) {
            finished = true;
            break;
        }
        if (TickMilliseconds() >= wakeAt) {
            break;
        }
        if (s.parties.count(Self()) == 0) {
            // No longer on the schedule: the last thread it started ended
            // after this thread chose to wait here (its end is seen by a
            // wait on it a moment before it leaves the schedule). Alone
            // again, the wait moves the clock at once, as any thread's off
            // the schedule does.
            MoveClock(wakeAt - TickMilliseconds());
            s.changed.notify_all();
            continue;
        }
        AdvanceWhenAllBlocked(s);
        if (TickMilliseconds() >= wakeAt || (done && done())) {
            continue;
        }
        s.changed.wait_for(guard, kRecheck);
    }
    SetBlocked(s, false, kNoWake);
    return finished;
}

void WaitEndless(const std::function<bool()>& done) {
    Schedule& s = TheSchedule();
    std::unique_lock<std::mutex> guard(s.lock);
    SetBlocked(s, true, kNoWake, true, &done);
    while (!done()) {
        StopIfGivenUp(s, guard);
        AdvanceWhenAllBlocked(s);
        if (done()) {
            break;
        }
        s.changed.wait_for(guard, kRecheck);
    }
    SetBlocked(s, false, kNoWake);
}

void Notify() {
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    s.changed.notify_all();
}

void LockWaitBegin() {
    if (!IsVirtualTime()) {
        return;
    }
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    SetBlocked(s, true, kNoWake, false);
    AdvanceWhenAllBlocked(s);
}

void LockWaitEnd() {
    if (!IsVirtualTime()) {
        return;
    }
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    SetBlocked(s, false, kNoWake, false);
}

bool HandOverGiven() {
    if (!IsVirtualTime()) {
        return false;
    }
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.handOvers;
    return true;
}

void HandOverTaken() {
    Schedule& s = TheSchedule();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.handOvers > 0) {
        --s.handOvers;
    }
    AdvanceWhenAllBlocked(s);
}

} // namespace VirtualScheduler
} // namespace Platform
