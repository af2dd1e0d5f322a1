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
// One handler is installed, once, for the process; the catchers and the
// noting mode are its state. A catcher's end hands the stop it took on to
// the noting handler, when the program installed it; a handler of the
// program's own beside it learns of a stop only from InterruptReceived
// and InterruptNoted.
#include "platform/process/interrupts.h"

#include "platform/process/channel.h"
#include "platform/process/interrupt_rules.h"
#include "platform/process/stop_signals.h"
#include "platform/process/write_failures.h"
#include "platform/threads/clock.h"

#include <windows.h>

#include <atomic>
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

void InstallOnce() {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) {
        ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    }
}

} // namespace

struct InterruptCatcher::Saved {
    InterruptRules::Texts texts;
};

InterruptCatcher::InterruptCatcher(const char* notice, const char* lastNotice) : saved_(new Saved) {
    saved_->texts = InterruptRules::EnterCatcher(notice, lastNotice);
    catching.fetch_add(1);
    ReadForcedEndChannel();
    InstallOnce();
}

InterruptCatcher::~InterruptCatcher() {
    catching.fetch_sub(1);
    // The outermost catcher hands its stop on to the noting mode.
    const InterruptRules::HandOn handOn = InterruptRules::LeaveCatcher(saved_->texts);
    if (handOn.outermost && noting.load()) {
        if (handOn.stoppedBy != 0) {
            InterruptRules::NoteStop(handOn.stoppedBy,
                                     handOn.stoppedBy == kSignalInterrupt ? handOn.interruptCame : handOn.now,
                                     &ForceEnd);
        }
        if (handOn.cpuLimit) {
            InterruptRules::NoteStop(kSignalCpuLimit, handOn.now, &ForceEnd);
        }
        if (handOn.interruptAfter) {
            InterruptRules::NoteStop(kSignalInterrupt, handOn.interruptCame, &ForceEnd);
        }
    }
}

void NoteInterrupts() {
    ReadForcedEndChannel();
    noting.store(true);
    InstallOnce();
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
            EndBySignal(signal); // the default action of a stop
        }
    }
    // SIGPIPE and SIGSTOP stand for nothing here.
}

StopSignalsHeld::StopSignalsHeld() {}

StopSignalsHeld::~StopSignalsHeld() {}

AllSignalsHeld::AllSignalsHeld() {}

AllSignalsHeld::~AllSignalsHeld() {}

} // namespace Platform
