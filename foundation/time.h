// Calendar time with its local broken-down form, and the millisecond ticks,
// elapsed times and sleeps that time commands and pace retries. Everything
// reads the platform clock, so virtual time applies.
#pragma once

#include "foundation/convertible.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace Common {

// The present moment, taken at construction.
class time : public Common::Convertible {
public:
    time();
    ~time() override = default;

    // "YYYY:MM:DD:hh:mm:ss" of the local broken-down form.
    std::string ToString() const override;
    // The local broken-down form.
    const std::tm& Local() const { return local; }

private:
    int64_t calendarTime; // seconds since 1970-01-01 UTC
    std::tm local;
};

// Stores the milliseconds since process start from a monotonic clock, or -1
// when the value does not fit in 31 bits (after about 24 days).
void GetTickMilliseconds(int32_t& ticks);

// Seconds elapsed since a tick of GetTickMilliseconds, with millisecond
// resolution.
float ElapsedSecondsSince(int32_t tick);

// Suspends the calling thread (advances the clock at once on virtual time).
void SleepMilliseconds(uint32_t milliseconds);

// The same for a wait an interrupt may cut short: false when it did
// (Platform::SleepUnlessInterrupted, only in a discovery's scope), and what
// it waited for is then given up.
bool SleepUnlessInterrupted(uint32_t milliseconds);

} // namespace Common
