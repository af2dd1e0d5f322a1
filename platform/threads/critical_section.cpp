#include "platform/threads/critical_section.h"

#include "platform/threads/thread.h"
#include "platform/threads/virtual_scheduler.h"

#include <atomic>
#include <mutex>

namespace Platform {

struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
    std::atomic<int> waiters{0};
    int depth = 0; // entries of the owner; touched only by the owner
    // Left to a waiter that has not taken it yet (set by the leaving owner
    // before it unlocks, cleared by the next owner).
    bool handOverPending = false;
};

CRITICAL_SECTION* CreateCriticalSection() {
    return new CRITICAL_SECTION;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    delete section;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    if (!section->mutex.try_lock()) {
        // A wait: a thread given up stops here (platform/threads/thread.h).
        StopHereIfGivenUp();
        // Contended: on the virtual schedule the thread counts as blocked
        // while it waits, so a holder's sleep can move the clock.
        ++section->waiters;
        VirtualScheduler::LockWaitBegin();
        section->mutex.lock();
        --section->waiters;
        VirtualScheduler::LockWaitEnd();
    }
    if (++section->depth == 1 && section->handOverPending) {
        section->handOverPending = false;
        VirtualScheduler::HandOverTaken();
    }
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    if (section->depth == 1 && section->waiters.load() > 0 && !section->handOverPending &&
        VirtualScheduler::HandOverGiven()) {
        section->handOverPending = true;
    }
    --section->depth;
    section->mutex.unlock();
}

} // namespace Platform
