#include "platform/process/interrupts.h"

#include "platform/process/interrupt_rules.h"
#include "platform/process/stop_signals.h"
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

static_assert(kSignalHangup == SIGHUP && kSignalInterrupt == SIGINT && kSignalKill == SIGKILL &&
                  kSignalPipe == SIGPIPE && kSignalTerminate == SIGTERM && kSignalStop == SIGSTOP &&
                  kSignalCpuLimit == SIGXCPU && kSignalFileSize == SIGXFSZ,
              "the platform's signal numbers are the system's");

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

using InterruptRules::FirstInterrupt;
using InterruptRules::Moment;
using InterruptRules::Now;
using InterruptRules::Stop;
using InterruptRules::TakeStop;

void OnNotedInterrupt(int signal) {
    const int savedErrno = errno;
    InterruptRules::NoteStop(signal, Now(), &ForceEnd);
    errno = savedErrno;
}

void OnInterrupt(int signal) {
    const int savedErrno = errno;
    InterruptRules::CatchStop(signal, &WriteToStandardError, &ForceEnd);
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
    InterruptRules::Texts texts;
};

InterruptCatcher::InterruptCatcher(const char* notice, const char* lastNotice) : saved_(new Saved) {
    saved_->texts = InterruptRules::EnterCatcher(notice, lastNotice);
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
    // The outermost catcher hands the stop on to the program's own handlers
    // it replaced: the one SIGINT, SIGTERM or SIGHUP that stopped the run,
    // and SIGXCPU once however often it came. The noting handlers get it as
    // of when it came, and the first SIGINT too when a stop of another kind
    // came before it (a SIGINT after the catcher is then a second one, or
    // the same request still, as it would have been under the catcher); any
    // other handler gets the stop by the signal raised again.
    const InterruptRules::HandOn handOn = InterruptRules::LeaveCatcher(saved_->texts);
    const struct {
        int signal;
        bool notedOnly;
    } handedOn[] = {{handOn.stoppedBy, false}, {handOn.cpuLimit ? SIGXCPU : 0, false},
                    {handOn.interruptAfter ? SIGINT : 0, true}};
    for (const auto& stop : handedOn) {
        for (size_t i = 0; i < kSignalCount && stop.signal != 0; ++i) {
            const struct sigaction& replaced = saved_->actions[i];
            if (kSignals[i] != stop.signal || replaced.sa_handler == SIG_DFL || replaced.sa_handler == SIG_IGN ||
                replaced.sa_handler == &OnInterrupt) {
                continue;
            }
            if (replaced.sa_handler == &OnNotedInterrupt) {
                InterruptRules::NoteStop(stop.signal, stop.signal == SIGINT ? handOn.interruptCame : handOn.now,
                                         &ForceEnd);
            } else if (!stop.notedOnly) {
                ::raise(stop.signal);
            }
        }
    }
}

void NoteInterrupts() {
    ReadForcedEndChannel();
    HandleAll(&OnNotedInterrupt, SA_RESTART, nullptr);
}

void NoteCpuTimeLimit() {
    Handle(SIGXCPU, &OnNotedInterrupt, SA_RESTART, nullptr);
}

void IgnoreWriteSignals() {
    IgnoreWriteSignalsSaving(nullptr);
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

void RaiseStop(int signal) {
    std::raise(signal);
}

static_assert(sizeof(sigset_t) <= sizeof(StopSignalsHeld::Mask), "a signal mask fits its room");

StopSignalsHeld::StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : kSignals) {
        sigaddset(&stops, stop);
    }
    held_ = ::pthread_sigmask(SIG_BLOCK, &stops, reinterpret_cast<sigset_t*>(previous_.bytes)) == 0;
}

StopSignalsHeld::~StopSignalsHeld() {
    if (held_) {
        ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous_.bytes), nullptr);
    }
}

AllSignalsHeld::AllSignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    held_ = ::pthread_sigmask(SIG_BLOCK, &all, reinterpret_cast<sigset_t*>(previous_.bytes)) == 0;
}

AllSignalsHeld::~AllSignalsHeld() {
    if (held_) {
        ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous_.bytes), nullptr);
    }
}

} // namespace Platform
