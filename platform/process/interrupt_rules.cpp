#include "platform/process/interrupt_rules.h"

#include "platform/process/interrupts.h"
#include "platform/process/stop_signals.h"
#include "platform/process/write_failures.h"
#include "platform/thread_local.h"
#include "platform/threads/clock.h"

namespace Platform {
namespace InterruptRules {

Moment Now() {
    return {TickMilliseconds(), RealTickMilliseconds()};
}

Stop TakeStop(std::atomic<int>& stop, FirstInterrupt& firstInterrupt, int signal, const Moment& now) {
    int none = 0;
    const Stop taken = stop.compare_exchange_strong(none, signal) ? Stop::First : Stop::Same;
    if (signal != kSignalInterrupt) {
        return taken;
    }
    uint64_t firstTick = 0;
    if (firstInterrupt.platform.compare_exchange_strong(firstTick, now.platform + 1)) {
        firstInterrupt.real.store(now.real + 1);
        return taken;
    }
    // (A repeat on another thread may have read a clock just before the
    // first one did, or come before the first one stored its real tick: the
    // same request too.)
    const uint64_t firstReal = firstInterrupt.real.load();
    const bool later = now.platform >= firstTick - 1 + kSameStopMilliseconds ||
                       (firstReal != 0 && now.real >= firstReal - 1 + kSameStopRealMilliseconds);
    return later ? Stop::Forced : Stop::Same;
}

namespace {

// Written before the notice when the CPU-time limit stops the work.
const char kCpuLimitNotice[] = "CPU-time limit reached (SIGXCPU): the run stops as when interrupted\n";

// What the handlers read: lock-free, so a signal arriving on a thread that is
// changing them still reads a whole value.
std::atomic<int> stopSignal{0};    // the SIGINT, SIGTERM or SIGHUP that stopped the run (0: none)
std::atomic<bool> cpuLimit{false}; // SIGXCPU received
std::atomic<bool> noticed{false};  // the notice was written
std::atomic<const char*> noticeText{nullptr};
std::atomic<const char*> lastNoticeText{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "the handler's signal must be lock-free");
static_assert(std::atomic<bool>::is_always_lock_free, "the handler's marks must be lock-free");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the handler's ticks must be lock-free");
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler's texts must be lock-free");
// Catchers living (made and ended by the thread that runs the work; read by
// any).
std::atomic<int> depth{0};
FirstInterrupt catcherFirstInterrupt; // the catching handler's first SIGINT

// The noting handlers' stop (the signal of the first SIGINT, SIGTERM or
// SIGHUP, 0: none), their first SIGINT, and their mark of SIGXCPU.
std::atomic<int> notedStop{0};
FirstInterrupt notedFirstInterrupt;
std::atomic<bool> notedCpuLimit{false};

} // namespace

Texts EnterCatcher(const char* notice, const char* lastNotice) {
    const Texts replaced{noticeText.load(), lastNoticeText.load()};
    if (depth.fetch_add(1) == 0) {
        stopSignal.store(0);
        catcherFirstInterrupt.Clear();
        cpuLimit.store(false);
        noticed.store(false);
    }
    noticeText.store(notice);
    lastNoticeText.store(lastNotice);
    return replaced;
}

HandOn LeaveCatcher(const Texts& replaced) {
    noticeText.store(replaced.notice);
    lastNoticeText.store(replaced.lastNotice);
    HandOn handOn;
    handOn.outermost = depth.load() == 1;
    handOn.stoppedBy = handOn.outermost ? stopSignal.load() : 0;
    handOn.cpuLimit = handOn.outermost && cpuLimit.load();
    handOn.interruptAfter =
        handOn.outermost && handOn.stoppedBy != kSignalInterrupt && catcherFirstInterrupt.Came();
    handOn.now = Now();
    handOn.interruptCame = catcherFirstInterrupt.Or(handOn.now);
    depth.fetch_sub(1);
    return handOn;
}

void CatchStop(int signal, Say say, ForceEnd forceEnd) {
    if (signal == kSignalCpuLimit) {
        cpuLimit.store(true);
    } else {
        switch (TakeStop(stopSignal, catcherFirstInterrupt, signal, Now())) {
        case Stop::First:
            break;
        case Stop::Same:
            // The stop asked again (coreutils `timeout` sends its signal to
            // the process, then to its group; a second TERM, a hangup after
            // it): said once.
            return;
        case Stop::Forced:
            say(lastNoticeText.load());
            forceEnd(signal);
            return;
        }
    }
    // The first stop, of whichever kind, is said once.
    if (!noticed.exchange(true)) {
        if (signal == kSignalCpuLimit) {
            say(kCpuLimitNotice);
        }
        say(noticeText.load());
    }
}

bool CatcherStopped() {
    return depth.load() > 0 && (stopSignal.load() != 0 || cpuLimit.load());
}

void NoteStop(int signal, const Moment& now, ForceEnd forceEnd) {
    if (signal == kSignalCpuLimit) {
        notedCpuLimit.store(true);
        return;
    }
    if (TakeStop(notedStop, notedFirstInterrupt, signal, now) == Stop::Forced) {
        forceEnd(signal);
    }
}

bool Noted() {
    return notedStop.load() != 0 || notedCpuLimit.load();
}

bool CpuLimitNoted() {
    return notedCpuLimit.load();
}

} // namespace InterruptRules

bool InterruptReceived() {
    return InterruptRules::CatcherStopped();
}

bool InterruptNoted() {
    return InterruptRules::Noted();
}

bool CpuTimeLimitNoted() {
    return InterruptRules::CpuLimitNoted();
}

namespace {

// The InterruptCutsWaits living on this thread.
VASK_THREAD_LOCAL int waitsCut = 0;

} // namespace

InterruptCutsWaits::InterruptCutsWaits() {
    ++waitsCut;
}

InterruptCutsWaits::~InterruptCutsWaits() {
    --waitsCut;
}

bool SleepUnlessInterrupted(uint32_t milliseconds) {
    if (waitsCut == 0) {
        Sleep(milliseconds);
        return true;
    }
    for (uint32_t left = milliseconds;;) {
        if (InterruptReceived()) {
            return false;
        }
        if (left == 0) {
            return true;
        }
        const uint32_t slice = left < kInterruptWaitSliceMilliseconds ? left : kInterruptWaitSliceMilliseconds;
        Sleep(slice);
        left -= slice;
    }
}

int OpenForcedEndChannel(std::string& error) {
    return OpenChannel(kForcedEndVariable, "forced-end channel", error);
}

} // namespace Platform
