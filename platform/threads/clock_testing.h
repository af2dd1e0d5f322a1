// For tests only: moves the real clock (RealTickMilliseconds, and
// TickMilliseconds while virtual time is off) forward without waiting, so a
// test can show what a later moment on the real clock does while the
// virtual one stands still.
#pragma once

#include <cstdint>

namespace Platform {

void AdvanceRealClockForTesting(uint64_t milliseconds);

} // namespace Platform
