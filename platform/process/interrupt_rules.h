// What a stop that arrives is, on every system: the first stop, the same one
// asked again, or the second interrupt that forces the end
// (platform/process/interrupts.h has the rules). Used by the system's form
// of the interrupts (posix/, windows/); lock-free, so a signal handler may
// use it.
#pragma once

#include <atomic>
#include <cstdint>

namespace Platform {
namespace InterruptRules {

// When a stop came: on the platform's clock (the virtual one when it is on)
// and on the real monotonic clock.
struct Moment {
    uint64_t platform = 0;
    uint64_t real = 0;
};
Moment Now();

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
Stop TakeStop(std::atomic<int>& stop, FirstInterrupt& firstInterrupt, int signal, const Moment& now);

// The catchers' and the noting handlers' state, which every form keeps the
// same way; the form gives the two things it does its own way: saying a
// text on standard error, and ending the process at a second interrupt.
using Say = void (*)(const char* text);
using ForceEnd = void (*)(int signal);

// A catcher begins: the texts it replaces (given back when it ends); the
// outermost one starts the count afresh.
struct Texts {
    const char* notice = nullptr;
    const char* lastNotice = nullptr;
};
Texts EnterCatcher(const char* notice, const char* lastNotice);
// A catcher ends, its replaced texts back: what the outermost one hands on
// to the noting handlers (each 0 or false when nothing).
struct HandOn {
    bool outermost = false;
    int stoppedBy = 0;          // the stop it took
    bool cpuLimit = false;      // the CPU-time limit came
    bool interruptAfter = false; // a SIGINT came after a stop of another kind
    Moment now;
    Moment interruptCame;       // when its first SIGINT came
};
HandOn LeaveCatcher(const Texts& replaced);
// A catcher's handling of the stop.
void CatchStop(int signal, Say say, ForceEnd forceEnd);
// True while a catcher lives and a stop reached it.
bool CatcherStopped();

// The noting handlers' handling of a stop that came at `now`.
void NoteStop(int signal, const Moment& now, ForceEnd forceEnd);
bool Noted();
bool CpuLimitNoted();

} // namespace InterruptRules
} // namespace Platform
