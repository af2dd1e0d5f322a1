// Interrupts of the process (SIGINT: Ctrl+C at the console; SIGTERM: a
// request to stop; SIGHUP: the terminal or session the process runs in hung
// up, an ssh connection dropped) while a long piece of work runs that must
// not be cut in the middle: the console-control handlers of the system.
//
// While an InterruptCatcher lives, the first SIGINT, SIGTERM or SIGHUP (or
// SIGXCPU, below) no longer ends the process: its handler writes the
// catcher's notice to standard error (one write, nothing else the handler
// could not do safely) and marks the process interrupted, which the work asks
// with InterruptReceived and answers by stopping at its next safe point.
//
// One stop is one stop: every later SIGTERM and SIGHUP, however many and
// however late, and a first SIGINT after a stop of another kind, is the same
// request, neither said nor counted. A service manager, a deployment tool's
// timeout or a dropped session asks to stop; they escalate with SIGKILL
// (`timeout -k`, a stop timeout), never with the same request again, and two
// of them from two sources (a hangup, then a timeout's TERM) are no wish to
// force. Only a second SIGINT, a person pressing Ctrl+C again, ends the
// process at once: the catcher's last notice, then the default action of
// SIGINT restored and the signal raised again, so the process ends by it
// (its exit status names it). A SIGINT that arrives within
// kSameStopMilliseconds of the first SIGINT, on the platform's clock
// (TickMilliseconds: the virtual clock when it is on), and within
// kSameStopRealMilliseconds on the real monotonic clock, is still the same
// request; one that comes later on either clock is the second interrupt (so
// a second Ctrl+C still ends a run whose virtual clock stands still).
// Coreutils `timeout -s INT` without --foreground sends its signal to the
// process and then to the process group it leads, two signals microseconds
// apart; no person presses Ctrl+C twice that fast. SIGPIPE and SIGXFSZ are
// ignored while a catcher lives: a write to a pipe whose reader closed (the
// output of "| head") fails with EPIPE, and a write past the process's
// file-size limit ("ulimit -f") with EFBIG, instead of ending the work
// mid-flash; the writer notes the failure. When the catcher ends, the actions
// it replaced come back: outside a catcher these signals do what they did
// before. When the outermost catcher ends after a stop (the SIGINT, SIGTERM
// or SIGHUP that made it), or after SIGXCPU (once, however often it came),
// and the action it replaced for that signal was a handler of the program's
// own (not the default action, not ignored), the signal is raised again once
// that handler is back: the program learns of the interrupt the work stopped
// for. The noting handlers below get it as of when it came, and also the
// first SIGINT that followed a stop of another kind.
//
// A program that must go on to a clean end when interrupted between such
// pieces of work calls NoteInterrupts once: from then on the first SIGINT,
// SIGTERM or SIGHUP outside a catcher (or handed on by one, as of when it
// came) only marks the process (InterruptNoted); later ones are the same
// stop, as under a catcher, and only a second SIGINT, from
// kSameStopMilliseconds (kSameStopRealMilliseconds on the real clock) after
// the first SIGINT, ends it by that signal. One
// whose output may be cut, or that may run under a file-size limit, calls
// IgnoreWriteSignals.
//
// The handlers touch nothing but lock-free counters and ticks, the two
// texts, the clock (lock-free atomics and clock_gettime) and the signal
// calls: a signal may arrive on any thread, at any point (also in a thread
// that holds a lock).
//
// SIGXCPU, which the kernel sends at the soft CPU-time limit ("ulimit -t",
// RLIMIT_CPU, a batch system's limit), is a stop as SIGINT, SIGTERM and
// SIGHUP are: a catcher writes "CPU-time limit reached (SIGXCPU): the run
// stops as when interrupted" and its notice, and marks the process
// interrupted; the noting handlers mark it. The kernel sends it again each
// second of CPU time until the hard limit, where SIGKILL ends the process:
// no SIGXCPU ever counts as a second interrupt, and a SIGINT, SIGTERM or
// SIGHUP after one is a first interrupt still.
//
// Waits an interrupt cuts short. Work in which nothing is at risk (a
// discovery: it reads the machine and changes nothing) and whose waits add up
// (an expander's phys read 50 ms apart, a busy device's retries a second or
// two apart: minutes on a large machine) makes an InterruptCutsWaits on its
// thread for its length. While one lives there, SleepUnlessInterrupted on
// that thread ends within kInterruptWaitSliceMilliseconds once the run was
// interrupted (InterruptReceived), or at once when it was before, and
// answers false; the caller then gives up what it waited for (a command not
// retried is a failed command, a phy not read leaves its expander not wholly
// listed), so the work ends soon and incomplete, never as if it had found
// nothing. On a thread without a scope (a flash worker, the engine while it
// flashes) it is Sleep, whole: a download under way always finishes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

// How soon after the first SIGINT another one is the same request to stop
// (from this many milliseconds after it, the second interrupt, which ends
// the process).
constexpr uint64_t kSameStopMilliseconds = 200;
// The same on the real monotonic clock, which counts besides the platform's
// when that is the virtual one (while virtual time is off the two are one
// clock, and the 200 ms above come first). Longer, so that a run under load
// whose real time between two requests stretches is not cut by the same
// stop taken for a second one; still well under a person's two presses.
constexpr uint64_t kSameStopRealMilliseconds = 1000;

// The longest an interrupt waits for a wait it cuts short to notice it.
constexpr uint32_t kInterruptWaitSliceMilliseconds = 50;

class InterruptCatcher {
public:
    // The texts must outlive the catcher; each is written as it stands (end
    // it with "\n"). Catchers may nest: the inner one's texts apply while it
    // lives, and the count goes on.
    InterruptCatcher(const char* notice, const char* lastNotice);
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// While it lives, SleepUnlessInterrupted on the thread that made it ends
// early once the run was interrupted. Made and ended on one thread; scopes
// may nest.
class InterruptCutsWaits {
public:
    InterruptCutsWaits();
    ~InterruptCutsWaits();
    InterruptCutsWaits(const InterruptCutsWaits&) = delete;
    InterruptCutsWaits& operator=(const InterruptCutsWaits&) = delete;
};

// Sleep, unless an InterruptCutsWaits lives on the calling thread and the run
// is or gets interrupted: then it ends within kInterruptWaitSliceMilliseconds
// of the interrupt (at once when it came before) and answers false; true
// when it waited whole.
bool SleepUnlessInterrupted(uint32_t milliseconds);

// True once SIGINT, SIGTERM, SIGHUP or SIGXCPU arrived while the catchers
// living now did (false when none lives). Safe from any thread.
bool InterruptReceived();

// Installs the noting handlers for SIGINT, SIGTERM, SIGHUP and SIGXCPU for
// the rest of the process (a signal the process was started with ignored stays
// ignored).
void NoteInterrupts();

// Installs the noting handler for SIGXCPU alone, for the rest of the
// process: a program that must end with its verdict under a CPU-time limit
// calls it first thing, so that the limit met before NoteInterrupts is a
// stop too (SIGINT, SIGTERM and SIGHUP keep their actions until then).
void NoteCpuTimeLimit();

// True once a SIGINT, SIGTERM, SIGHUP or SIGXCPU reached the noting handlers
// (directly, or handed on by a catcher). Safe from any thread.
bool InterruptNoted();

// True once a SIGXCPU reached the noting handlers: the CPU-time limit asked
// the stop. Safe from any thread.
bool CpuTimeLimitNoted();

// The forced end told to the program first. A program that must say what it
// holds before a second interrupt ends it (the host: its device lines, its
// JSON document) opens a forced-end channel before it installs the noting
// handlers and loads the library (OpenForcedEndChannel: a pipe whose write
// end kForcedEndVariable names, platform/process/write_failures.h). The
// handler that takes the second interrupt, a catcher's or a noting one, in
// the library or in the program, then writes the signal's number (one byte)
// on the channel and waits, on the thread it interrupted, at most
// kForcedEndWaitMilliseconds of real time for the program to end the process
// by that signal (EndProcessBySignal), and ends it itself when it did not: a
// program stuck on its output never keeps the process alive. The program
// reads the channel on a thread of its own with every signal blocked, and
// says what it holds with nothing the interrupted thread may hold (no stdio
// lock; plain writes). Without the channel the second interrupt ends the
// process at once, as before. Whichever signal pair forces the end, the
// hand-over is the same.
constexpr const char* kForcedEndVariable = "VASK_FORCED_END_FD";
constexpr uint64_t kForcedEndWaitMilliseconds = 2000;

// The program's half: opens the channel and names it in the environment;
// the read end, or -1 with `error` set.
int OpenForcedEndChannel(std::string& error);

// Ends the process now by the signal's default action, from any thread (the
// signal is unblocked on the calling thread first). (On Windows: the process
// ends at once with the exit status 128 + the signal's number.)
void EndProcessBySignal(int signal);

// The stop `signal` (platform/process/stop_signals.h) as the system would
// deliver it to this process now: raised (POSIX), or taken as the console's
// event for it (Windows). For the simulated machine's signal faults.
void RaiseStop(int signal);

// Ignores SIGPIPE and SIGXFSZ for the rest of the process: a write to a
// pipe whose reader closed fails with EPIPE, a write past the file-size
// limit with EFBIG, which the writer notes, and the process goes on. A
// catcher made later restores this when it ends.
void IgnoreWriteSignals();

// Holds the stop signals (SIGINT, SIGTERM, SIGHUP, SIGXCPU) off the calling
// thread while it lives: around a call the kernel must not cut or restart (an
// SG_IO whose command is in the device), or one whose thread a handler must
// not keep waiting (a document half written). The thread's signal mask is as
// before afterwards; a stop that came meanwhile reaches it then, or another
// thread at once. Allocates nothing.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

    // Room for the system's form of the thread's mask before (a signal
    // mask on Linux; unused on Windows, whose console events stop no
    // thread).
    struct Mask {
        alignas(16) unsigned char bytes[128];
    };

private:
    Mask previous_{};
    bool held_ = false;
};

// Holds every signal off the calling thread while it lives: a thread
// started meanwhile takes none (a reader of the program's own, which leaves
// the interrupts to the thread that notes them). Nothing on Windows, whose
// console events interrupt no thread.
class AllSignalsHeld {
public:
    AllSignalsHeld();
    ~AllSignalsHeld();
    AllSignalsHeld(const AllSignalsHeld&) = delete;
    AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;

private:
    StopSignalsHeld::Mask previous_{};
    bool held_ = false;
};

} // namespace Platform
