#include "platform/threads/clock.h"
#include "platform/threads/critical_section.h"
#include "platform/devices/handle.h"
#include "platform/threads/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

TEST(VirtualClock, SleepAdvancesTicksWithoutWaiting) {
    ASSERT_TRUE(Platform::IsVirtualTime());
    auto realStart = std::chrono::steady_clock::now();
    uint64_t before = Platform::TickMilliseconds();
    int64_t calendarBefore = Platform::CalendarTime();
    for (int i = 0; i < 60; ++i) {
        Platform::Sleep(2000);
    }
    EXPECT_EQ(Platform::TickMilliseconds() - before, 120000u);
    EXPECT_GE(Platform::CalendarTime() - calendarBefore, 119);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
}

TEST(VirtualClock, PinnedCalendarTimeMovesOnlyWithLaterSleeps) {
    Platform::Sleep(5000); // slept before pinning: not added to the pinned time
    Platform::SetCalendarTimeOverride(1478613839);
    EXPECT_EQ(Platform::CalendarTime(), 1478613839);
    Platform::Sleep(2500);
    EXPECT_EQ(Platform::CalendarTime(), 1478613841);
    Platform::SetCalendarTimeOverride(0);
}

TEST(CriticalSection, OwnerMayReenter) {
    Platform::CRITICAL_SECTION* section = Platform::CreateCriticalSection();
    Platform::EnterCriticalSection(section);
    Platform::EnterCriticalSection(section);
    Platform::LeaveCriticalSection(section);
    Platform::LeaveCriticalSection(section);
    Platform::DeleteCriticalSection(section);
}

unsigned StoreSeven(void* argument) {
    static_cast<std::atomic<int>*>(argument)->store(7);
    return 3;
}

TEST(Threads, StartWaitExitCodeAndClose) {
    std::atomic<int> value{0};
    Platform::DWORD id = 0;
    Platform::HANDLE thread = Platform::BeginThread(StoreSeven, &value, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(Platform::WaitForSingleObject(thread, Platform::INFINITE), Platform::WAIT_OBJECT_0);
    Platform::DWORD code = 0;
    EXPECT_TRUE(Platform::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(value.load(), 7);
    EXPECT_TRUE(Platform::CloseHandle(thread));
    EXPECT_FALSE(Platform::CloseHandle(thread));
    EXPECT_EQ(Platform::GetLastError(), Platform::ERROR_INVALID_HANDLE);
}

TEST(Threads, EachStartReportsTheIdOfItsOwnThread) {
    struct Seen {
        std::atomic<Platform::DWORD> id{0};
    };
    auto recordId = [](void* argument) -> unsigned {
        static_cast<Seen*>(argument)->id = Platform::GetCurrentThreadId();
        return 0;
    };
    Seen seen[8];
    Platform::HANDLE threads[8];
    Platform::DWORD ids[8];
    for (int i = 0; i < 8; ++i) {
        threads[i] = Platform::BeginThread(recordId, &seen[i], &ids[i]);
        ASSERT_NE(threads[i], nullptr);
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Platform::WaitForSingleObject(threads[i], Platform::INFINITE),
                  Platform::WAIT_OBJECT_0);
        EXPECT_EQ(ids[i], seen[i].id.load());
        Platform::CloseHandle(threads[i]);
    }
}

TEST(Handles, UnknownHandlesAreRefused) {
    EXPECT_EQ(Platform::LookupHandle(nullptr), nullptr);
    EXPECT_EQ(Platform::LookupHandle(Platform::INVALID_HANDLE_VALUE), nullptr);
    EXPECT_EQ(Platform::WaitForSingleObject(Platform::INVALID_HANDLE_VALUE, 0),
              Platform::WAIT_FAILED);
}

} // namespace
