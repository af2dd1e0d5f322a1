#include "platform/process/interrupts.h"

#include "platform/thread_local.h"
#include "platform/process/write_failures.h"
#include "platform/threads/clock.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstring>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace Platform {

namespace {

// The signals that ask the process to stop: Ctrl+C, a request to stop, the
// hangup of the terminal or session the process runs in, and the CPU-time
// limit's soft limit (SIGXCPU, "ulimit -t", a batch system's limit). The
// kernel sends SIGXCPU again each second of CPU time until the hard limit,
// where SIGKILL ends the process: only the first one stops the run, and none
// counts toward the second interrupt that ends the process (the limit asked
// once; a person's Ctrl+C after it is still a first interrupt).
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Written before the notice when the CPU-time limit stops the work.
const char kCpuLimitNotice[] = "CPU-time limit reached (SIGXCPU): the run stops as when interrupted\n";

// What the handler reads: lock-free, so a signal arriving on a thread that is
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

void WriteToStandardError(const char* text) {
    if (text == nullptr) {
        return;
    }
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
}

// Ends the process by the signal: its default action, raised again.
void EndBySignal(int signal) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Blocked while its handler runs: delivered, with the default action,
    // as soon as the handler returns.
    ::raise(signal);
}

// The program's forced-end channel (kForcedEndVariable), -1 when it has
// none; read where the handlers are installed, never in a handler.
std::atomic<int> forcedEndChannel{-1};
// 1 + the real tick when a forced end was handed to the program (0: none).
std::atomic<uint64_t> forcedAt{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler's channel must be lock-free");

void ReadForcedEndChannel() {
    forcedEndChannel.store(ChannelNamedBy(kForcedEndVariable));
}

// Sleeps `milliseconds` of real time (a signal that cuts the sleep short does
// not shorten it).
void SleepRealMilliseconds(uint64_t milliseconds) {
    struct timespec left;
    left.tv_sec = static_cast<time_t>(milliseconds / 1000);
    left.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

// The second interrupt: ends the process by the signal. A program that named
// a forced-end channel is told first (the signal's number, one byte) and
// given kForcedEndWaitMilliseconds of real time to end the process itself
// (it says what it holds, then EndProcessBySignal); this thread waits here
// meanwhile, and ends it when the program did not. A stop that comes
// kSameStopRealMilliseconds or more after the one handed over ends it at once;
// a repeat sooner (timeout's second signal, to the group) is the same end.
void ForceEnd(int signal) {
    const int channel = forcedEndChannel.load();
    const uint64_t now = RealTickMilliseconds();
    uint64_t before = 0;
    if (channel >= 0 && forcedAt.compare_exchange_strong(before, now + 1)) {
        const unsigned char number = static_cast<unsigned char>(signal);
        ssize_t written = -1;
        do {
            written = ::write(channel, &number, 1);
        } while (written < 0 && errno == EINTR);
        if (written == 1) {
            SleepRealMilliseconds(kForcedEndWaitMilliseconds);
        }
    } else if (channel >= 0 && before != 0 && now < before - 1 + kSameStopRealMilliseconds) {
        // The end handed over is under way: this thread waits out its time.
        const uint64_t deadline = before - 1 + kForcedEndWaitMilliseconds;
        if (now < deadline) {
            SleepRealMilliseconds(deadline - now);
        }
    }
    EndBySignal(signal);
}

// Sets the handler for the signal, blocking all of kSignals while it runs,
// unless the signal is ignored. `saved` (when given) gets the action
// replaced.
void Handle(int signal, void (*handler)(int), int flags, struct sigaction* saved) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int blocked : kSignals) {
        sigaddset(&action.sa_mask, blocked); // one handler at a time, in order
    }
    action.sa_flags = flags;
    struct sigaction before;
    ::sigaction(signal, nullptr, &before);
    if (saved != nullptr) {
        *saved = before;
    }
    // A signal the process was started with ignored (a background job of a
    // shell) stays ignored: nobody asked to interrupt by it.
    if (before.sa_handler != SIG_IGN) {
        ::sigaction(signal, &action, nullptr);
    }
}

// Handle for each of kSignals; `saved` (when given) gets the actions
// replaced, in their order.
void HandleAll(void (*handler)(int), int flags, struct sigaction* saved) {
    for (size_t i = 0; i < kSignalCount; ++i) {
        Handle(kSignals[i], handler, flags, saved != nullptr ? &saved[i] : nullptr);
    }
}

// When a signal came: on the platform's clock (the virtual one when it is
// on) and on the real monotonic clock.
struct Moment {
    uint64_t platform = 0;
    uint64_t real = 0;
};

Moment Now() {
    return {TickMilliseconds(), RealTickMilliseconds()};
}

// When the first SIGINT came, each as 1 + the tick (0: none yet).
struct FirstInterrupt {
    std::atomic<uint64_t> platform{0};
    std::atomic<uint64_t> real{0};

    void Clear() {
        platform.store(0);
        real.store(0);
    }
    bool Came() const { return platform.load() != 0; }
    // When it came; `now` when none came yet.
    Moment Or(const Moment& now) const {
        const uint64_t first = platform.load();
        const uint64_t firstReal = real.load();
        return first == 0 ? now : Moment{first - 1, firstReal == 0 ? now.real : firstReal - 1};
    }
};

// What a SIGINT, SIGTERM or SIGHUP that arrives at `now` is, given the
// signal that stopped the run (`stop`, 0 before the first: the first one
// sets it) and the first SIGINT (the first one sets it). The first of the
// three is the stop. Every later SIGTERM and SIGHUP is the same stop,
// however many and however late: a service manager, a deployment tool's
// timeout or a dropped session asks to stop, and escalates (if ever) with
// SIGKILL, never with the same request again. Only a SIGINT after an earlier
// SIGINT (a person's Ctrl+C pressed again) ends the process at once, and
// only from kSameStopMilliseconds after the first SIGINT on the platform's
// clock or kSameStopRealMilliseconds on the real one: a repeat sooner is the
// same request (`timeout -s INT` sends its signal to the process, then to
// its group). (The virtual clock moves only with the run's waits: a person's
// second Ctrl+C still ends a run whose clock stands still.) The first SIGINT
// after a stop of another kind ends nothing.
enum class Stop { First, Same, Forced };
Stop TakeStop(std::atomic<int>& stop, FirstInterrupt& firstInterrupt, int signal, const Moment& now) {
    int none = 0;
    const Stop taken = stop.compare_exchange_strong(none, signal) ? Stop::First : Stop::Same;
    if (signal != SIGINT) {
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

FirstInterrupt catcherFirstInterrupt; // the catching handler's first SIGINT

// The noting handlers' stop (the signal of the first SIGINT, SIGTERM or
// SIGHUP, 0: none), their first SIGINT, and their mark of SIGXCPU.
std::atomic<int> notedStop{0};
FirstInterrupt notedFirstInterrupt;
std::atomic<bool> notedCpuLimit{false};

// The noting handlers' work for a signal that came at `now`.
void NoteStop(int signal, const Moment& now) {
    if (signal == SIGXCPU) {
        notedCpuLimit.store(true);
        return;
    }
    if (TakeStop(notedStop, notedFirstInterrupt, signal, now) == Stop::Forced) {
        ForceEnd(signal);
    }
}

void OnNotedInterrupt(int signal) {
    const int savedErrno = errno;
    NoteStop(signal, Now());
    errno = savedErrno;
}

void OnInterrupt(int signal) {
    const int savedErrno = errno;
    if (signal == SIGXCPU) {
        cpuLimit.store(true);
    } else {
        switch (TakeStop(stopSignal, catcherFirstInterrupt, signal, Now())) {
        case Stop::First:
            break;
        case Stop::Same:
            // The stop asked again (coreutils `timeout` sends its signal to
            // the process, then to its group; a second TERM, a hangup after
            // it): said once.
            errno = savedErrno;
            return;
        case Stop::Forced:
            WriteToStandardError(lastNoticeText.load());
            ForceEnd(signal);
            errno = savedErrno;
            return;
        }
    }
    // The first stop, of whichever kind, is said once.
    if (!noticed.exchange(true)) {
        if (signal == SIGXCPU) {
            WriteToStandardError(kCpuLimitNotice);
        }
        WriteToStandardError(noticeText.load());
    }
    errno = savedErrno;
}

// The signals a write raises when it cannot go through: a pipe whose reader
// closed, a file at the process's file-size limit. Ignored, the write fails
// with EPIPE or EFBIG, which the writer notes, instead of ending the process.
const int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
constexpr size_t kWriteSignalCount = sizeof(kWriteSignals) / sizeof(kWriteSignals[0]);

// Sets kWriteSignals to be ignored; `saved` (when given) gets the actions
// replaced.
void IgnoreWriteSignalsSaving(struct sigaction* saved) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kWriteSignalCount; ++i) {
        ::sigaction(kWriteSignals[i], &action, saved != nullptr ? &saved[i] : nullptr);
    }
}

} // namespace

struct InterruptCatcher::Saved {
    struct sigaction actions[kSignalCount];
    struct sigaction writeSignals[kWriteSignalCount];
    const char* notice = nullptr;
    const char* lastNotice = nullptr;
};

InterruptCatcher::InterruptCatcher(const char* notice, const char* lastNotice) : saved_(new Saved) {
    saved_->notice = noticeText.load();
    saved_->lastNotice = lastNoticeText.load();
    if (depth.fetch_add(1) == 0) {
        stopSignal.store(0);
        catcherFirstInterrupt.Clear();
        cpuLimit.store(false);
        noticed.store(false);
    }
    noticeText.store(notice);
    lastNoticeText.store(lastNotice);
    ReadForcedEndChannel();
    HandleAll(&OnInterrupt, SA_RESTART, saved_->actions);
    IgnoreWriteSignalsSaving(saved_->writeSignals);
}

InterruptCatcher::~InterruptCatcher() {
    for (size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &saved_->actions[i], nullptr);
    }
    for (size_t i = 0; i < kWriteSignalCount; ++i) {
        ::sigaction(kWriteSignals[i], &saved_->writeSignals[i], nullptr);
    }
    noticeText.store(saved_->notice);
    lastNoticeText.store(saved_->lastNotice);
    // The outermost catcher hands the stop on to the program's own handlers
    // it replaced: the one SIGINT, SIGTERM or SIGHUP that stopped the run,
    // and SIGXCPU once however often it came. The noting handlers get it as
    // of when it came, and the first SIGINT too when a stop of another kind
    // came before it (a SIGINT after the catcher is then a second one, or
    // the same request still, as it would have been under the catcher); any
    // other handler gets the stop by the signal raised again.
    const bool outermost = depth.load() == 1;
    const int stoppedBy = outermost ? stopSignal.load() : 0;
    const bool interruptAfter = outermost && stoppedBy != SIGINT && catcherFirstInterrupt.Came();
    const struct {
        int signal;
        bool notedOnly;
    } handedOn[] = {{stoppedBy, false}, {outermost && cpuLimit.load() ? SIGXCPU : 0, false},
                    {interruptAfter ? SIGINT : 0, true}};
    const Moment now = Now();
    const Moment interruptCame = catcherFirstInterrupt.Or(now);
    depth.fetch_sub(1);
    for (const auto& stop : handedOn) {
        for (size_t i = 0; i < kSignalCount && stop.signal != 0; ++i) {
            const struct sigaction& replaced = saved_->actions[i];
            if (kSignals[i] != stop.signal || replaced.sa_handler == SIG_DFL || replaced.sa_handler == SIG_IGN ||
                replaced.sa_handler == &OnInterrupt) {
                continue;
            }
            if (replaced.sa_handler == &OnNotedInterrupt) {
                NoteStop(stop.signal, stop.signal == SIGINT ? interruptCame : now);
            } else if (!stop.notedOnly) {
                ::raise(stop.signal);
            }
        }
    }
}

bool InterruptReceived() {
    return depth.load() > 0 && (stopSignal.load() != 0 || cpuLimit.load());
}

void NoteInterrupts() {
    ReadForcedEndChannel();
    HandleAll(&OnNotedInterrupt, SA_RESTART, nullptr);
}

void NoteCpuTimeLimit() {
    Handle(SIGXCPU, &OnNotedInterrupt, SA_RESTART, nullptr);
}

bool InterruptNoted() {
    return notedStop.load() != 0 || notedCpuLimit.load();
}

bool CpuTimeLimitNoted() {
    return notedCpuLimit.load();
}

void IgnoreWriteSignals() {
    IgnoreWriteSignalsSaving(nullptr);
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

void EndProcessBySignal(int signal) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    EndBySignal(signal);
    // Not reached: the default action of every stop signal ends the process.
    ::_exit(128 + signal);
}

int OpenForcedEndChannel(std::string& error) {
    return OpenChannel(kForcedEndVariable, "forced-end channel", error);
}

StopSignalsHeld::StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : kSignals) {
        sigaddset(&stops, stop);
    }
    held_ = ::pthread_sigmask(SIG_BLOCK, &stops, &previous_) == 0;
}

StopSignalsHeld::~StopSignalsHeld() {
    if (held_) {
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
}

} // namespace Platform
