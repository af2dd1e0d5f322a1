/*
 * Checks calendar text and millisecond ticks against a controlled clock. The calendar test sets an
 * override just before it builds its time object; the tick tests sleep or advance virtual time and
 * compare readings. The tests share that clock, so one that pushes it far ahead must restart it.
 */
#include "foundation/time.h"

#include "platform/threads/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

TEST(Time, TextOfAKnownLocalTime) {
    std::tm local{};
    local.tm_year = 2017 - 1900;
    // Months count from 0, so 2 gives the 03 in the expected text.
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    // A negative value lets mktime work out daylight saving for the local zone.
    local.tm_isdst = -1;
    Platform::SetCalendarTimeOverride(static_cast<int64_t>(std::mktime(&local)));
    Common::time now;
    Platform::SetCalendarTimeOverride(0);
    EXPECT_EQ(now.ToString(), "2017:03:05:07:08:09");
    const Common::Convertible& asConvertible = now;
    EXPECT_EQ(asConvertible.ToString(), "2017:03:05:07:08:09");
}

TEST(Ticks, ElapsedSecondsFollowTheClock) {
    int32_t start = 0;
    Common::GetTickMilliseconds(start);
    ASSERT_GE(start, 0);
    Common::SleepMilliseconds(1500);
    EXPECT_FLOAT_EQ(Common::ElapsedSecondsSince(start), 1.5f);
}

TEST(Ticks, SixtyTwoSecondWaitsCostNoRealTime) {
    auto realStart = std::chrono::steady_clock::now();
    int32_t start = 0;
    Common::GetTickMilliseconds(start);
    for (int i = 0; i < 60; ++i) {
        Common::SleepMilliseconds(2000);
    }
    int32_t end = 0;
    Common::GetTickMilliseconds(end);
    EXPECT_EQ(end - start, 120000);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
}

TEST(Ticks, TickBeyondThirtyOneBitsIsMinusOne) {
    // 2147483648 is 2^31, one more than an int32_t can hold.
    Platform::AdvanceVirtualTime(2147483648ull);
    int32_t ticks = 0;
    Common::GetTickMilliseconds(ticks);
    // Restart the virtual clock at the real tick for the tests that follow.
    Platform::SetVirtualTime(false);
    Platform::SetVirtualTime(true);
    EXPECT_EQ(ticks, -1);
}

} // namespace
