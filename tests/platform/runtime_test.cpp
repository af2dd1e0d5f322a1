#include "platform/clock.h"
#include "platform/critical_section.h"
#include "platform/handle.h"
#include "platform/thread.h"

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

TEST(Handles, UnknownHandlesAreRefused) {
    EXPECT_EQ(Platform::LookupHandle(nullptr), nullptr);
    EXPECT_EQ(Platform::LookupHandle(Platform::INVALID_HANDLE_VALUE), nullptr);
    EXPECT_EQ(Platform::WaitForSingleObject(Platform::INVALID_HANDLE_VALUE, 0), Platform::WAIT_FAILED);
}

} // namespace
