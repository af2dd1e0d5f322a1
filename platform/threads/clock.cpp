#include "platform/threads/clock.h"

#include "platform/host_files.h"
#include "platform/threads/clock_testing.h"

#include "platform/threads/thread.h"
#include "platform/threads/virtual_scheduler.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <time.h>

namespace Platform {

namespace {

// The monotonic clock in milliseconds, read by clock_gettime alone: safe in a
// signal handler.
uint64_t MonotonicMilliseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The longest real sleep between two looks at whether the sleeper was
// given up.
constexpr uint32_t kRealSleepSlice = 100;

const uint64_t processStart = MonotonicMilliseconds();

std::atomic<bool> virtualOn{false};
std::atomic<uint64_t> virtualTicks{0}; // virtual milliseconds since process start
std::atomic<uint64_t> virtualSlept{0}; // virtual milliseconds added since switched on
std::atomic<int64_t> calendarOverride{0};
std::atomic<uint64_t> sleptAtOverride{0}; // virtualSlept when the calendar time was pinned
// TickMilliseconds is read in signal handlers (platform/process/interrupts.cpp).
static_assert(std::atomic<bool>::is_always_lock_free, "the clock's switch must be lock-free");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the virtual clock must be lock-free");

std::atomic<uint64_t> realShift{0}; // real milliseconds added by tests
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the real clock's shift must be lock-free");

uint64_t RealTicks() {
    return MonotonicMilliseconds() - processStart + realShift.load();
}

} // namespace

uint64_t TickMilliseconds() {
    return virtualOn.load() ? virtualTicks.load() : RealTicks();
}

uint64_t RealTickMilliseconds() {
    return RealTicks();
}

void AdvanceRealClockForTesting(uint64_t milliseconds) {
    realShift += milliseconds;
}

void Sleep(uint32_t milliseconds) {
    // A thread given up stops at its sleep (platform/threads/thread.h).
    StopHereIfGivenUp();
    if (virtualOn) {
        // A thread that shares the schedule with other platform threads
        // waits for the clock to reach its wake-up; any other moves it.
        if (milliseconds != 0 && VirtualScheduler::TakesPart()) {
            VirtualScheduler::WaitUntil(milliseconds, std::function<bool()>());
        } else {
            AdvanceVirtualTime(milliseconds);
        }
        return;
    }
    // In slices, so that a thread given up while it sleeps stops soon.
    for (uint32_t left = milliseconds; left > 0;) {
        const uint32_t slice = left < kRealSleepSlice ? left : kRealSleepSlice;
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        left -= slice;
        StopHereIfGivenUp();
    }
}

void AdvanceVirtualTime(uint64_t milliseconds) {
    if (!virtualOn) {
        return;
    }
    VirtualScheduler::MoveClock(milliseconds);
    VirtualScheduler::Notify(); // sleepers now due wake up
}

namespace VirtualScheduler {
void MoveClock(uint64_t milliseconds) {
    if (!virtualOn) {
        return;
    }
    virtualTicks += milliseconds;
    virtualSlept += milliseconds;
}
} // namespace VirtualScheduler

int64_t CalendarTime() {
    int64_t pinned = calendarOverride;
    uint64_t slept = virtualSlept.load();
    if (pinned != 0) {
        // A pinned time moves only with the virtual time slept since it was pinned.
        uint64_t base = sleptAtOverride.load();
        return pinned + static_cast<int64_t>((slept >= base ? slept - base : 0) / 1000);
    }
    return static_cast<int64_t>(std::time(nullptr)) + static_cast<int64_t>(slept / 1000);
}

std::tm LocalTime(int64_t calendarTime) {
    std::tm broken{};
    time_t value = static_cast<time_t>(calendarTime);
    HostFiles::LocalTime(value, broken);
    return broken;
}

void SetVirtualTime(bool on) {
    if (on && !virtualOn) {
        virtualTicks = RealTicks();
        virtualSlept = 0;
    }
    virtualOn = on;
}

bool IsVirtualTime() {
    return virtualOn;
}

void SetCalendarTimeOverride(int64_t calendarTime) {
    sleptAtOverride = virtualSlept.load();
    calendarOverride = calendarTime;
}

} // namespace Platform
