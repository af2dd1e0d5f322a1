/*
 * Reads the platform clock for calendar time, ticks and sleeps. Ticks are signed 32-bit
 * milliseconds, which ElapsedSecondsSince subtracts and turns into seconds.
 */
#include "foundation/time.h"

#include "platform/process/interrupts.h"
#include "platform/threads/clock.h"

#include <cstdio>

namespace Common {

time::time() : calendarTime(Platform::CalendarTime()), local() {
    local = Platform::LocalTime(calendarTime);
}

std::string time::ToString() const {
    // A 24-byte buffer: an out-of-range field is cut at its end.
    char text[24] = {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as "2024:01". A four-digit
    // year gives 19 characters plus the terminator.
    int length =
        std::snprintf(text, sizeof(text), "%04d:%02d:%02d:%02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (length < 0) {
        return std::string();
    }
    return text;
}

void GetTickMilliseconds(int32_t& ticks) {
    uint64_t now = Platform::TickMilliseconds();
    // 2147483647 is still stored as it is; 2147483648 becomes -1.
    ticks = now > 2147483647u ? -1 : static_cast<int32_t>(now);
}

float ElapsedSecondsSince(int32_t tick) {
    int32_t now = 0;
    GetTickMilliseconds(now);
    // The difference wraps in 32 bits like the tick itself.
    int32_t elapsed =
        static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(tick));
    // A tick of 4000 read at 5500 gives 1500, returned as 1.5.
    return static_cast<float>(elapsed) / 1000.0f;
}

void SleepMilliseconds(uint32_t milliseconds) {
    Platform::Sleep(milliseconds);
}

bool SleepUnlessInterrupted(uint32_t milliseconds) {
    return Platform::SleepUnlessInterrupted(milliseconds);
}

} // namespace Common
