// The one clock of the whole system.
//
// In real mode it reads the monotonic clock and sleeps for real. In virtual mode
// (tests and the simulated machine) Sleep advances the clock at once and returns,
// and ticks and calendar time follow the virtual clock, so a 135-second wait for
// a device costs nothing. Threads started through the platform (platform/threads/thread.h)
// share one deterministic schedule on the virtual clock instead: a sleep or timed
// wait blocks until the clock reaches its wake-up, and the clock moves only while
// every thread of the schedule is blocked, to the earliest wake-up among them
// (platform/threads/virtual_scheduler.h).
#pragma once

#include <cstdint>
#include <ctime>

namespace Platform {

// Milliseconds since process start, from a monotonic source (or the virtual clock).
// Safe in a signal handler: it reads lock-free atomics and clock_gettime only.
uint64_t TickMilliseconds();

// Milliseconds since process start from the monotonic source, virtual time
// or not. Safe in a signal handler (clock_gettime only).
uint64_t RealTickMilliseconds();

// Suspends the caller (real mode) or advances the virtual clock (virtual mode).
// A thread given up stops at its sleep (platform/threads/thread.h).
void Sleep(uint32_t milliseconds);

// Seconds since 1970-01-01 UTC: the real calendar time, plus the virtual time
// slept so far in virtual mode.
int64_t CalendarTime();

// The local broken-down form of a calendar time (thread-safe).
std::tm LocalTime(int64_t calendarTime);

// Switches virtual time on or off. Turning it on starts the virtual clock at the
// current real tick.
void SetVirtualTime(bool on);
bool IsVirtualTime();

// In virtual mode: moves the virtual clock forward without sleeping.
void AdvanceVirtualTime(uint64_t milliseconds);

// Pins the calendar time to a given value (tests of time texts); 0 releases it.
// A pinned time advances only with the virtual time slept after pinning.
void SetCalendarTimeOverride(int64_t calendarTime);

} // namespace Platform
