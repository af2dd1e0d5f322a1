// The two things of a thread whose form differs between the systems
// (platform/threads/thread.h): its id as the system numbers it, and a given
// up thread's stop for good.
#pragma once

#include <cstdint>

namespace Platform {
namespace ThreadOs {

// The calling thread's id as the system gives it (the kernel's on Linux).
uint32_t CurrentThreadId();
// Takes no signal from here on (the process's go to its other threads) and
// waits until the process ends; never returns.
[[noreturn]] void StayStopped();
// Before StayStopped, off the schedule: the signals the process gets go to
// its other threads from now on.
void TakeNoMoreSignals();

} // namespace ThreadOs
} // namespace Platform
