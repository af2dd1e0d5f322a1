// The interrupts of a run on Windows (platform/process/interrupts.h): the
// console's control events in place of the signals. Ctrl+C is SIGINT (a
// person's; a second one 200 ms or more after the first, on the platform's
// clock, or a second on the real one, ends the process); Ctrl+Break, the
// console closed, the user logging off and the system shutting down are
// SIGTERM (one stop however often they come). The system runs a console
// handler on a thread of its own, which interrupts no thread of the process:
// no thread is cut mid-call, so holding the stops off a thread
// (StopSignalsHeld) changes nothing, and nothing waits in a handler but the
// handler's own thread. There is no CPU-time or file-size limit to note, and
// a write to a pipe whose reader closed fails without a signal.
//
// Each copy of the platform (the program's, the library's) installs its
// console handler once; the catchers and the noting mode are its state. A
// catcher's end hands the stop it took on to the noting mode of its own
// copy, else to the program's own handler of SIGINT or SIGTERM in the C
// runtime (whose table the program and the library share, msvcrt): raised
// there, as POSIX raises it again. The noting mode installs such a handler
// too, so a program's copy learns of a stop its library's copy took.
#include "platform/process/interrupts.h"

#include "platform/process/channel.h"
#include "platform/process/interrupt_rules.h"
#include "platform/process/stop_signals.h"
#include "platform/process/write_failures.h"
#include "platform/threads/clock.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <io.h>

namespace Platform {

namespace {

using InterruptRules::Now;

std::atomic<bool> noting{false};
std::atomic<int> catching{0}; // catchers living
std::atomic<int> forcedEndChannel{-1};
std::atomic<uint64_t> forcedAt{0};

void WriteToStandardError(const char* text) {
    if (text == nullptr) {
        return;
    }
    size_t left = std::strlen(text);
    while (left > 0) {
        const int written = ::_write(2, text, static_cast<unsigned>(left));
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
}

void EndBySignal(int signal) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + signal));
}

void ReadForcedEndChannel() {
    forcedEndChannel.store(ChannelNamedBy(kForcedEndVariable));
}

// As on POSIX: a program that named a forced-end channel is told the signal
// and given its time to end the process itself.
void ForceEnd(int signal) {
    const int channel = forcedEndChannel.load();
    const uint64_t now = RealTickMilliseconds();
    uint64_t before = 0;
    if (channel >= 0 && forcedAt.compare_exchange_strong(before, now + 1)) {
        const unsigned char number = static_cast<unsigned char>(signal);
        if (Channel::WriteSome(channel, &number, 1) == 1) {
            ::Sleep(static_cast<DWORD>(kForcedEndWaitMilliseconds));
        }
    } else if (channel >= 0 && before != 0 && now < before - 1 + kSameStopRealMilliseconds) {
        const uint64_t deadline = before - 1 + kForcedEndWaitMilliseconds;
        if (now < deadline) {
            ::Sleep(static_cast<DWORD>(deadline - now));
        }
    }
    EndBySignal(signal);
}

// The stops the C runtime has signals for: the hand-over between copies.
bool RuntimeSignal(int signal) {
    return signal == kSignalInterrupt || signal == kSignalTerminate;
}

using RuntimeHandler = void (*)(int);

RuntimeHandler RuntimeHandlerOf(int signal) {
    const RuntimeHandler handler = std::signal(signal, SIG_DFL);
    std::signal(signal, handler);
    return handler;
}

bool IsProgramsHandler(RuntimeHandler handler) {
    return handler != SIG_DFL && handler != SIG_IGN && handler != SIG_ERR && handler != nullptr;
}

// Whether the stop was taken: by a catcher, else by the noting mode.
bool TakeAStop(int signal) {
    if (catching.load() > 0) {
        InterruptRules::CatchStop(signal, &WriteToStandardError, &ForceEnd);
        return true;
    }
    if (noting.load()) {
        InterruptRules::NoteStop(signal, Now(), &ForceEnd);
        return true;
    }
    return false;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const int signal = event == CTRL_C_EVENT ? kSignalInterrupt : kSignalTerminate;
    return TakeAStop(signal) ? TRUE : FALSE;
}

// The noting mode's handler in the C runtime, for a stop another copy
// hands on. The runtime puts the default back before it calls a handler.
void OnNotedSignal(int signal) {
    std::signal(signal, &OnNotedSignal);
    InterruptRules::NoteStop(signal, Now(), &ForceEnd);
}

void InstallOnce() {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) {
        ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    }
}

} // namespace

struct InterruptCatcher::Saved {
    InterruptRules::Texts texts;
    RuntimeHandler interrupt = SIG_DFL; // the program's handlers as the catcher began
    RuntimeHandler terminate = SIG_DFL;
};

InterruptCatcher::InterruptCatcher(const char* notice, const char* lastNotice) : saved_(new Saved) {
    saved_->texts = InterruptRules::EnterCatcher(notice, lastNotice);
    saved_->interrupt = RuntimeHandlerOf(kSignalInterrupt);
    saved_->terminate = RuntimeHandlerOf(kSignalTerminate);
    catching.fetch_add(1);
    ReadForcedEndChannel();
    InstallOnce();
}

InterruptCatcher::~InterruptCatcher() {
    catching.fetch_sub(1);
    // The outermost catcher hands its stop on: to a handler of the
    // program's own in the C runtime when one was there as it began (raised
    // to it, the first SIGINT after a stop of another kind only noted, as on
    // POSIX), else to the noting mode, as of when the stop came.
    const InterruptRules::HandOn handOn = InterruptRules::LeaveCatcher(saved_->texts);
    if (!handOn.outermost) {
        return;
    }
    const struct {
        int signal;
        bool notedOnly;
    } handedOn[] = {{handOn.stoppedBy, false},
                    {handOn.cpuLimit ? kSignalCpuLimit : 0, false},
                    {handOn.interruptAfter ? kSignalInterrupt : 0, true}};
    for (const auto& stop : handedOn) {
        if (stop.signal == 0) {
            continue;
        }
        const RuntimeHandler handler = stop.signal == kSignalInterrupt   ? saved_->interrupt
                                       : stop.signal == kSignalTerminate ? saved_->terminate
                                                                         : SIG_DFL;
        if (IsProgramsHandler(handler) && handler != &OnNotedSignal) {
            if (!stop.notedOnly) {
                std::raise(stop.signal);
            }
        } else if (noting.load()) {
            InterruptRules::NoteStop(
                stop.signal, stop.signal == kSignalInterrupt ? handOn.interruptCame : handOn.now,
                &ForceEnd);
        }
    }
}

void NoteInterrupts() {
    ReadForcedEndChannel();
    noting.store(true);
    InstallOnce();
    std::signal(kSignalInterrupt, &OnNotedSignal);
    std::signal(kSignalTerminate, &OnNotedSignal);
}

void NoteCpuTimeLimit() {
    // Windows has no CPU-time limit that tells the process.
}

void IgnoreWriteSignals() {
    // No write raises a signal here.
}

void EndProcessBySignal(int signal) {
    EndBySignal(signal);
}

void RaiseStop(int signal) {
    if (signal == kSignalKill) {
        EndBySignal(signal);
    }
    if (signal == kSignalInterrupt || signal == kSignalTerminate || signal == kSignalHangup ||
        signal == kSignalCpuLimit) {
        if (!TakeAStop(signal)) {
            // The program's own handler, else the default action of a stop.
            if (RuntimeSignal(signal) && IsProgramsHandler(RuntimeHandlerOf(signal))) {
                std::raise(signal);
            } else {
                EndBySignal(signal);
            }
        }
    }
    // SIGPIPE and SIGSTOP stand for nothing here.
}

StopSignalsHeld::StopSignalsHeld() {}

StopSignalsHeld::~StopSignalsHeld() {}

AllSignalsHeld::AllSignalsHeld() {}

AllSignalsHeld::~AllSignalsHeld() {}

} // namespace Platform
