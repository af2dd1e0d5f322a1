// Deterministic platform threads on the virtual clock (inside the platform).
//
// While virtual time is on, the threads a platform thread start involves (the
// started thread for its life, and the starter while any thread it started
// still runs) take part in one schedule: a timed wait or sleep of a taking
// part thread blocks it until the virtual clock reaches its wake-up time, and
// the clock moves only when every taking part thread is blocked (in a timed
// wait, an endless wait or on a contended lock), and then only to the
// earliest wake-up among them. So how long a wait lasts in virtual time never
// depends on how fast the threads run for real.
//
// A starter joins for good with its first platform wait or sleep; until then
// it counts as running. The account is the process's own, never the
// system's view of its threads, so the clock moves the same way on every
// system and however busy the machine is: a starter that waits on something
// of its own (not through the platform) while a thread it started waits on
// the clock says so (WaitingOutside), else it holds the clock. (A starter
// that polls the clock in a busy loop holds it.) A thread
// that takes no part (no platform thread started around it) keeps the plain
// virtual clock: its sleep moves the clock at once.
#pragma once

#include <cstdint>
#include <functional>

namespace Platform {
namespace VirtualScheduler {

// A thread's own number on the schedule, given at its first use and never
// reused within the process.
typedef uint64_t ThreadSerial;
ThreadSerial Self();

// A platform thread is about to start from the calling thread; the calling
// thread takes part from now on. Pair with ThreadStarted or StartFailed.
void BeginStart();
// On the new thread, before its work: it takes part; starter is the thread
// that called BeginStart. Throws std::bad_alloc when it finds no memory for
// its place, leaving the schedule as it was: the thread then calls
// StartAbandoned and runs no work.
void ThreadStarted(ThreadSerial starter);
// The start failed: the calling thread's claim of BeginStart is dropped.
void StartFailed();
// The same for a start that failed on the new thread (ThreadStarted threw):
// the claim of `starter` is dropped and waiters look again. Allocates
// nothing.
void StartAbandoned(ThreadSerial starter);
// On the started thread, after its work: it leaves (threads it started and
// that still run keep the schedule without it), and its starter leaves once
// none of the threads it started still runs.
void ThreadEnded();

// True when the calling thread takes part (virtual time on).
bool TakesPart();

// Blocks a taking part thread until the virtual clock reaches now + ms, or,
// with a done test, until the test answers true (checked whenever the
// schedule changes; the code that makes it true calls Notify). Answers
// whether the done test became true. A thread given up in either wait
// stops there (GiveUpThread, platform/threads/thread.h).
bool WaitUntil(uint64_t milliseconds, const std::function<bool()>& done);
// Blocks a taking part thread without a time limit until done answers true.
void WaitEndless(const std::function<bool()>& done);

// Wakes the waiters to test their conditions again (a thread ended, a lock
// was left, the clock moved).
void Notify();

// Contended locks: the calling thread counts as blocked between LockWaitBegin
// and LockWaitEnd. A lock left to a waiter is a hand-over: the clock does not
// move from HandOverGiven (called before the lock is released; false when
// virtual time is off, nothing counted) until HandOverTaken (called by the
// lock's next owner), so a waiter the lock just woke is not counted as
// blocked while it takes the lock.
void LockWaitBegin();
void LockWaitEnd();
bool HandOverGiven();
void HandOverTaken();

// While it lives, the calling thread counts as blocked: a thread (a test's)
// that waits on something outside the platform, a condition of its own,
// while threads it started wait on the clock.
class WaitingOutside {
public:
    WaitingOutside() { LockWaitBegin(); }
    ~WaitingOutside() { LockWaitEnd(); }
    WaitingOutside(const WaitingOutside&) = delete;
    WaitingOutside& operator=(const WaitingOutside&) = delete;
};

// Moves the virtual clock without waking anybody (the schedule's own step;
// defined with the clock).
void MoveClock(uint64_t milliseconds);

} // namespace VirtualScheduler
} // namespace Platform
