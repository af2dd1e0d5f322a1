#include "platform/devices/handle.h"
#include "platform/threads/clock.h"
#include "platform/threads/critical_section.h"
#include "platform/threads/thread.h"
#include "platform/threads/thread_testing.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <mutex>
#include <thread>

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

// Ending the started threads (the library's unload) returns only once each
// of them has gone whole, its own thread-local objects destroyed: the one
// whose handle was closed while it ran as well as the one still held.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> gone{0};
};

// Destroyed as its thread ends, after the entry returned; it lets others run
// a while first, so an end that does not wait for it is seen.
struct CountedAtThreadEnd {
    Gate* gate = nullptr;
    ~CountedAtThreadEnd() {
        if (gate != nullptr) {
            for (int turn = 0; turn < 100; ++turn) {
                std::this_thread::yield();
            }
            ++gate->gone;
        }
    }
};
thread_local CountedAtThreadEnd countedAtThreadEnd;

unsigned WaitAtGate(void* argument) {
    Gate* gate = static_cast<Gate*>(argument);
    countedAtThreadEnd.gate = gate;
    std::unique_lock<std::mutex> hold(gate->lock);
    gate->opened.wait(hold, [gate] { return gate->open; });
    return 0;
}

TEST(Threads, EndingTheStartedThreadsWaitsUntilEachHasGoneItsHandleClosedOrNot) {
    // Windows' threads (winpthreads) are joined before their thread_local
    // destructors run.
    VASK_NEEDS_POSIX("a thread's thread_local destructors run before its join returns");
    Gate gate;
    Platform::HANDLE closed = Platform::BeginThread(WaitAtGate, &gate, nullptr);
    ASSERT_NE(closed, nullptr);
    EXPECT_TRUE(Platform::CloseHandle(closed));
    Platform::HANDLE held = Platform::BeginThread(WaitAtGate, &gate, nullptr);
    ASSERT_NE(held, nullptr);
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.open = true;
    }
    gate.opened.notify_all();
    Platform::EndStartedThreads();
    EXPECT_EQ(gate.gone.load(), 2);
    EXPECT_EQ(Platform::WaitForSingleObject(held, 0), Platform::WAIT_OBJECT_0);
    EXPECT_TRUE(Platform::CloseHandle(held));
}

// The threads of the process, as the system counts them.
size_t ProcessThreads() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.';
        }
        closedir(tasks);
    }
    return count;
}

// The mappings of the process's memory: a thread not joined keeps its stack.
size_t ProcessMappings() {
    size_t count = 0;
    if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
        for (int c = std::fgetc(maps); c != EOF; c = std::fgetc(maps)) {
            count += c == '\n';
        }
        std::fclose(maps);
    }
    return count;
}

// A host that keeps the library loaded runs flash after flash: the threads
// whose bodies have left are joined as new ones start, so their records and
// stacks are not held until the unload. Rounds of a few short threads, each
// waited for and closed: the threads not yet joined, the process's threads
// and its memory's mappings stay at a small bound however many rounds ran (a
// thread may be between its end and its leaving a moment as the next
// starts: the slack).
TEST(Threads, ShortThreadsStartedAndEndedInOneLoadAreJoinedAsNewOnesStart) {
    constexpr int kRounds = 100;
    constexpr int kPerRound = 4;
    constexpr size_t kSlack = 16;
    const size_t threadsBefore = ProcessThreads();
    ASSERT_GT(threadsBefore, 0u);
    size_t mostNotJoined = 0;
    size_t mostThreads = 0;
    size_t mostMappings = 0;
    size_t mappingsAfterFirstRound = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> values[kPerRound];
        Platform::HANDLE threads[kPerRound];
        for (int i = 0; i < kPerRound; ++i) {
            values[i] = 0;
            threads[i] = Platform::BeginThread(StoreSeven, &values[i], nullptr);
            ASSERT_NE(threads[i], nullptr);
            mostNotJoined = std::max(mostNotJoined, Platform::StartedThreadsNotJoinedForTesting());
            mostThreads = std::max(mostThreads, ProcessThreads());
        }
        for (int i = 0; i < kPerRound; ++i) {
            ASSERT_EQ(Platform::WaitForSingleObject(threads[i], Platform::INFINITE),
                      Platform::WAIT_OBJECT_0);
            EXPECT_EQ(values[i].load(), 7);
            EXPECT_TRUE(Platform::CloseHandle(threads[i]));
        }
        const size_t mappings = ProcessMappings();
        if (round == 0) {
            mappingsAfterFirstRound = mappings;
        }
        mostMappings = std::max(mostMappings, mappings);
    }
    EXPECT_LE(mostNotJoined, kPerRound + kSlack) << "of " << kRounds * kPerRound << " started";
    EXPECT_LE(mostThreads, threadsBefore + kPerRound + kSlack)
        << "of " << kRounds * kPerRound << " started";
    // A thread not joined keeps its stack mapped (two mappings, with its
    // guard) though the system no longer counts it; the slack allows for
    // the allocator's own growth too.
    EXPECT_LE(mostMappings, mappingsAfterFirstRound + 4 * kSlack)
        << "of " << kRounds * kPerRound << " started";
    Platform::EndStartedThreads();
    EXPECT_EQ(Platform::StartedThreadsNotJoinedForTesting(), 0u);
}

TEST(Handles, UnknownHandlesAreRefused) {
    EXPECT_EQ(Platform::LookupHandle(nullptr), nullptr);
    EXPECT_EQ(Platform::LookupHandle(Platform::INVALID_HANDLE_VALUE), nullptr);
    EXPECT_EQ(Platform::WaitForSingleObject(Platform::INVALID_HANDLE_VALUE, 0),
              Platform::WAIT_FAILED);
}

} // namespace
