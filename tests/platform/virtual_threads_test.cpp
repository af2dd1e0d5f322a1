// Platform threads on the virtual clock: a timed wait moves the clock only
// while the other threads of the schedule are blocked, and never past their
// earliest wake-up, so the outcome of a wait does not depend on real speed.
#include "platform/devices/handle.h"
#include "platform/threads/clock.h"
#include "platform/threads/critical_section.h"
#include "platform/threads/message_pump.h"
#include "platform/threads/thread.h"
#include "platform/threads/virtual_scheduler.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

struct Sleeper {
    std::vector<uint32_t> sleeps; // milliseconds, one Sleep each
    std::atomic<int> done{0};
    std::vector<uint64_t> wokeAt;
};

unsigned RunSleeps(void* argument) {
    auto* sleeper = static_cast<Sleeper*>(argument);
    for (uint32_t ms : sleeper->sleeps) {
        // Real work between sleeps must not let the waiter's clock run on.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Platform::Sleep(ms);
        sleeper->wokeAt.push_back(Platform::TickMilliseconds());
        ++sleeper->done;
    }
    return 0;
}

// Waits in slices until the thread ends or the budget is spent; answers the
// slices that timed out.
int WaitInSlices(Platform::HANDLE thread, uint64_t budget, bool& ended) {
    int slices = 0;
    ended = false;
    while (budget > 0) {
        uint64_t slice = budget < 250 ? budget : 250;
        if (Platform::WaitForSingleObject(thread, static_cast<Platform::DWORD>(slice)) ==
            Platform::WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        ++slices;
        budget -= slice;
    }
    return slices;
}

TEST(VirtualThreads, SlicedWaitsCountTheWorkersVirtualTimeNotRealTime) {
    struct Case {
        std::vector<uint32_t> sleeps;
        uint64_t budget;
        int slices;
        bool ended;
    } cases[] = {
        {{60000}, 30000, 120, false}, // one long sleep outlives the budget
        {std::vector<uint32_t>(60, 1000), 30000, 120, false},
        {{60000}, 120000, 240, true},      // ends within the 241st slice
        {{100, 100, 100}, 30000, 1, true}, // 300 ms: one full slice, ends in the second
        {{}, 1000, 0, true},
    };
    for (const Case& c : cases) {
        Sleeper sleeper;
        sleeper.sleeps = c.sleeps;
        uint64_t start = Platform::TickMilliseconds();
        Platform::HANDLE thread = Platform::BeginThread(RunSleeps, &sleeper, nullptr);
        ASSERT_NE(thread, nullptr);
        bool ended = false;
        EXPECT_EQ(c.slices, WaitInSlices(thread, c.budget, ended));
        EXPECT_EQ(c.ended, ended);
        if (!ended) {
            // The budget spent exactly, then the worker runs to its end.
            EXPECT_EQ(start + c.budget, Platform::TickMilliseconds());
            EXPECT_EQ(Platform::WAIT_OBJECT_0,
                      Platform::WaitForSingleObject(thread, Platform::INFINITE));
        }
        uint64_t total = 0;
        for (uint32_t ms : c.sleeps) {
            total += ms;
        }
        EXPECT_EQ(start + total, Platform::TickMilliseconds());
        EXPECT_EQ(static_cast<int>(c.sleeps.size()), sleeper.done.load());
        Platform::CloseHandle(thread);
    }
}

TEST(VirtualThreads, TheClockStopsAtTheEarliestWakeUp) {
    Sleeper sleeper;
    sleeper.sleeps = {100, 700};
    uint64_t start = Platform::TickMilliseconds();
    Platform::HANDLE thread = Platform::BeginThread(RunSleeps, &sleeper, nullptr);
    EXPECT_EQ(Platform::WAIT_TIMEOUT, Platform::WaitForSingleObject(thread, 250));
    EXPECT_EQ(start + 250, Platform::TickMilliseconds());
    EXPECT_EQ(Platform::WAIT_TIMEOUT, Platform::WaitForSingleObject(thread, 250));
    EXPECT_EQ(Platform::WAIT_OBJECT_0, Platform::WaitForSingleObject(thread, 1000));
    ASSERT_EQ(2u, sleeper.wokeAt.size());
    EXPECT_EQ(start + 100, sleeper.wokeAt[0]);
    EXPECT_EQ(start + 800, sleeper.wokeAt[1]);
    EXPECT_EQ(start + 800, Platform::TickMilliseconds());
    Platform::CloseHandle(thread);

    // Alone again, the thread's own sleep moves the clock at once.
    Platform::Sleep(5);
    EXPECT_EQ(start + 805, Platform::TickMilliseconds());
}

TEST(VirtualThreads, AStarterStillWorkingHoldsTheClockHoweverLongItTakes) {
    // The starter works (runnable, as on a machine too busy to run it) for
    // longer than the grace a starter waiting outside the platform gets; the
    // worker's sleep must not move the clock until the starter waits.
    Sleeper sleeper;
    sleeper.sleeps = {60000};
    uint64_t start = Platform::TickMilliseconds();
    Platform::HANDLE thread = Platform::BeginThread(RunSleeps, &sleeper, nullptr);
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < busyUntil) {
    }
    EXPECT_EQ(start, Platform::TickMilliseconds());
    EXPECT_EQ(0, sleeper.done.load());
    EXPECT_EQ(Platform::WAIT_OBJECT_0, Platform::WaitForSingleObject(thread, Platform::INFINITE));
    EXPECT_EQ(start + 60000, Platform::TickMilliseconds());
    Platform::CloseHandle(thread);
}

struct Launcher {
    Sleeper sleeper;
    Platform::HANDLE child = nullptr;
};

// Starts a sleeper and ends at once, leaving it running.
unsigned LaunchAndLeave(void* argument) {
    auto* launcher = static_cast<Launcher*>(argument);
    launcher->child = Platform::BeginThread(RunSleeps, &launcher->sleeper, nullptr);
    return 0;
}

TEST(VirtualThreads, AThreadThatEndsBeforeTheThreadItStartedHoldsTheClockNoLonger) {
    Launcher launcher;
    launcher.sleeper.sleeps = {5000, 5000};
    uint64_t start = Platform::TickMilliseconds();
    Platform::HANDLE thread = Platform::BeginThread(LaunchAndLeave, &launcher, nullptr);
    ASSERT_EQ(Platform::WAIT_OBJECT_0, Platform::WaitForSingleObject(thread, Platform::INFINITE));
    Platform::CloseHandle(thread);
    ASSERT_NE(nullptr, launcher.child);
    // The sleeper's own sleeps move the clock now: its starter has gone, and
    // this thread started nothing that still runs.
    EXPECT_EQ(Platform::WAIT_OBJECT_0,
              Platform::WaitForSingleObject(launcher.child, Platform::INFINITE));
    ASSERT_EQ(2u, launcher.sleeper.wokeAt.size());
    EXPECT_EQ(start + 5000, launcher.sleeper.wokeAt[0]);
    EXPECT_EQ(start + 10000, launcher.sleeper.wokeAt[1]);
    Platform::CloseHandle(launcher.child);
}

TEST(VirtualThreads, AWaitBegunJustBeforeTheLastStartedThreadLeftStillEnds) {
    // A thread's end is seen by a wait on it a moment before the thread
    // leaves the schedule, so its starter can begin a sleep as a member of
    // the schedule and be dropped from it before the sleep ends. Modelled
    // here step by step: the sleep must then move the clock by itself.
    uint64_t start = Platform::TickMilliseconds();
    Platform::VirtualScheduler::BeginStart();
    Platform::VirtualScheduler::ThreadSerial self = Platform::VirtualScheduler::Self();
    std::thread leaving([self] {
        Platform::VirtualScheduler::ThreadStarted(self);
        Platform::VirtualScheduler::ThreadEnded();
    });
    leaving.join();
    EXPECT_FALSE(Platform::VirtualScheduler::TakesPart());
    EXPECT_FALSE(Platform::VirtualScheduler::WaitUntil(2000, std::function<bool()>()));
    EXPECT_EQ(start + 2000, Platform::TickMilliseconds());
}

struct LockHolder {
    Platform::CRITICAL_SECTION* section;
    std::atomic<bool> holding{false};
};

unsigned HoldAndSleep(void* argument) {
    auto* holder = static_cast<LockHolder*>(argument);
    Platform::EnterCriticalSection(holder->section);
    holder->holding = true;
    Platform::Sleep(5000);
    Platform::LeaveCriticalSection(holder->section);
    Platform::Sleep(1000);
    return 0;
}

TEST(VirtualThreads, AThreadWaitingForALockCountsAsBlocked) {
    LockHolder holder;
    holder.section = Platform::CreateCriticalSection();
    uint64_t start = Platform::TickMilliseconds();
    Platform::HANDLE thread = Platform::BeginThread(HoldAndSleep, &holder, nullptr);
    while (!holder.holding) {
        std::this_thread::yield();
    }
    Platform::EnterCriticalSection(holder.section); // waits for the holder's sleep
    EXPECT_EQ(start + 5000, Platform::TickMilliseconds());
    Platform::LeaveCriticalSection(holder.section);
    EXPECT_EQ(Platform::WAIT_OBJECT_0, Platform::WaitForSingleObject(thread, Platform::INFINITE));
    EXPECT_EQ(start + 6000, Platform::TickMilliseconds());
    Platform::CloseHandle(thread);
    Platform::DeleteCriticalSection(holder.section);
}

TEST(MessagePump, StatusPeekTranslateDispatchAndQuitOnTheCallersQueue) {
    Platform::DWORD self = Platform::GetCurrentThreadId();
    Platform::MessagePump::Reset(self);
    std::vector<Platform::UINT> dispatched;
    Platform::MessagePump::SetDispatchHook([&](const Platform::MSG& m) {
        dispatched.push_back(m.message);
        return intptr_t(0);
    });
    const Platform::UINT paintAndTimer = Platform::QS_PAINT | Platform::QS_TIMER;
    EXPECT_EQ(0u, Platform::GetQueueStatus(paintAndTimer));

    // A posted message of another kind does not show in the paint/timer status.
    ASSERT_TRUE(Platform::PostThreadMessageW(self, 0x0400, 1, 2));
    EXPECT_EQ(0u, Platform::GetQueueStatus(paintAndTimer));
    ASSERT_TRUE(Platform::PostThreadMessageW(self, Platform::WM_TIMER, 0, 0));
    EXPECT_EQ((Platform::QS_TIMER << 16) | Platform::QS_TIMER,
              Platform::GetQueueStatus(paintAndTimer));
    EXPECT_EQ(Platform::QS_TIMER << 16,
              Platform::GetQueueStatus(paintAndTimer)); // not new any more
    ASSERT_TRUE(Platform::PostThreadMessageW(self, Platform::WM_KEYDOWN, 'a', 0));
    Platform::PostQuitMessage(3);

    Platform::MSG message;
    std::vector<Platform::UINT> peeked;
    while (Platform::PeekMessageW(&message, nullptr, 0, 0, Platform::PM_REMOVE)) {
        peeked.push_back(message.message);
        Platform::TranslateMessage(&message);
        Platform::DispatchMessageW(&message);
    }
    // The key-down's character comes after the quit message.
    EXPECT_EQ((std::vector<Platform::UINT>{0x0400, Platform::WM_TIMER, Platform::WM_KEYDOWN,
                                           Platform::WM_QUIT, Platform::WM_CHAR}),
              peeked);
    EXPECT_EQ(peeked, dispatched);
    Platform::MessagePump::Counts counts = Platform::MessagePump::CountsOf(self);
    EXPECT_EQ(4, counts.queueStatus);
    EXPECT_EQ(6, counts.peeks);
    EXPECT_EQ(5, counts.translates);
    EXPECT_EQ(5, counts.dispatches);
    EXPECT_EQ(0, Platform::MessagePump::QueuedCount(self));
    // No queue for an unknown thread.
    EXPECT_FALSE(Platform::PostThreadMessageW(self + 987654, Platform::WM_TIMER, 0, 0));
    Platform::MessagePump::SetDispatchHook(nullptr);
    Platform::MessagePump::Reset(self);
}

// A thread that finds no memory at its start or as its work begins runs none
// of its work and ends as a failure; one that cannot start answers null. On
// the schedule the starter's wait ends and the clock moves on after it, and
// the later starts are not faulted.
TEST(VirtualThreads, AThreadFaultEndsThatThreadAloneAndTheScheduleGoesOn) {
    struct Case {
        const char* name;
        Platform::ThreadFault fault;
        bool started;
    };
    const Case cases[] = {
        {"not started", Platform::ThreadFault::NotStarted, false},
        {"no memory at its start", Platform::ThreadFault::NoMemoryAtStart, true},
        {"no memory as its work begins", Platform::ThreadFault::NoMemoryInWork, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sleeper first;
        first.sleeps = {5};
        Sleeper faulted;
        faulted.sleeps = {5};
        Sleeper after;
        after.sleeps = {250, 250};
        // The second start of the three takes the fault.
        Platform::ScriptThreadFault(2, c.fault);
        testing::internal::CaptureStderr();
        Platform::HANDLE one = Platform::BeginThread(RunSleeps, &first, nullptr);
        Platform::DWORD id = 1;
        Platform::HANDLE two = Platform::BeginThread(RunSleeps, &faulted, &id);
        Platform::HANDLE three = Platform::BeginThread(RunSleeps, &after, nullptr);
        ASSERT_NE(one, nullptr);
        ASSERT_NE(three, nullptr);
        EXPECT_EQ(two != nullptr, c.started);
        EXPECT_EQ(id != 0, c.started);
        const uint64_t start = Platform::TickMilliseconds();
        if (two != nullptr) {
            EXPECT_EQ(Platform::WaitForSingleObject(two, Platform::INFINITE),
                      Platform::WAIT_OBJECT_0);
            Platform::DWORD code = 0;
            EXPECT_TRUE(Platform::GetExitCodeThread(two, &code));
            EXPECT_EQ(code, Platform::kThreadEndedByException);
            Platform::CloseHandle(two);
        }
        EXPECT_EQ(Platform::WaitForSingleObject(one, Platform::INFINITE), Platform::WAIT_OBJECT_0);
        EXPECT_EQ(Platform::WaitForSingleObject(three, Platform::INFINITE),
                  Platform::WAIT_OBJECT_0);
        Platform::CloseHandle(one);
        Platform::CloseHandle(three);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Platform::ThreadFaultLanded());
        EXPECT_EQ(first.done, 1);
        EXPECT_EQ(faulted.done, 0);
        EXPECT_EQ(after.done, 2);
        EXPECT_EQ(err.find("std::bad_alloc") != std::string::npos, c.started) << err;
        EXPECT_EQ(Platform::TickMilliseconds() - start, 500u);
    }
    Platform::ScriptThreadFault(0, Platform::ThreadFault::NotStarted);
}

} // namespace

// A thread given up, at each kind of platform wait it may meet next: it
// stops there, runs nothing after it, and leaves the schedule (the clock
// moves on without it); a thread it started stops too. The process's exit
// then keeps its status and destroys nothing: a static made before the
// give-up, whose destruction would end the process with 9, is never
// destroyed. In a child process each: a stopped thread stays until its
// process ends.
namespace GivenUp {

struct Work {
    const char* wait;                           // the wait it meets once given up
    Platform::CRITICAL_SECTION* held = nullptr; // held by the test's thread
    Platform::HANDLE child = nullptr;
    std::atomic<bool> childRan{false};
    std::atomic<bool> passed{false}; // it ran on after its wait
    std::atomic<bool> ready{false};  // it runs on, the thread it starts running too
};

// A thread that sleeps for ever, a second at a time.
unsigned SleepForEver(void* argument) {
    auto* work = static_cast<Work*>(argument);
    work->childRan = true;
    for (;;) {
        Platform::Sleep(1000);
        work->passed = true;
    }
}

unsigned Started(void* argument) {
    static_cast<Work*>(argument)->childRan = true;
    return 0;
}

unsigned MeetAWaitOnceGivenUp(void* argument) {
    auto* work = static_cast<Work*>(argument);
    const std::string wait = work->wait;
    if (wait == "in a sleep") {
        // Asleep, again and again (alone on the schedule, its sleeps end at
        // once): only a sleep that returns once it was given up passes.
        work->ready = true;
        for (;;) {
            Platform::Sleep(600000);
            if (Platform::CurrentThreadGivenUp()) {
                work->passed = true;
                return 0;
            }
        }
    }
    if (wait == "a wait for a thread it started") {
        work->child = Platform::BeginThread(SleepForEver, work, nullptr);
        while (!work->childRan) {
            std::this_thread::yield();
        }
    }
    work->ready = true;
    // Runs until given up, meeting no wait of the platform.
    while (!Platform::CurrentThreadGivenUp()) {
        std::this_thread::yield();
    }
    if (wait == "a sleep") {
        Platform::Sleep(1);
    } else if (wait == "a wait for a thread it started") {
        Platform::WaitForSingleObject(work->child, Platform::INFINITE);
    } else if (wait == "a contended critical section") {
        Platform::EnterCriticalSection(work->held);
    } else if (wait == "a thread start") {
        Platform::CloseHandle(Platform::BeginThread(Started, work, nullptr));
    }
    work->passed = true;
    return 0;
}

struct EndsTheProcessWhenDestroyed {
    ~EndsTheProcessWhenDestroyed() { ::_exit(9); }
};

} // namespace GivenUp

TEST(VirtualThreadsDeathTest, AThreadGivenUpStopsAtItsNextWaitAndTheExitDestroysNothing) {
    // On Windows the library is a DLL, whose statics the system destroys
    // only once it ended the process's other threads: nothing keeps the exit
    // of a program the library is linked into from destroying them.
    VASK_NEEDS_POSIX(
        "an exit that ends the process before a linked library's statics are destroyed (on_exit)");
    for (const char* wait : {"in a sleep", "a sleep", "a wait for a thread it started",
                             "a contended critical section", "a thread start"}) {
        SCOPED_TRACE(wait);
        const auto run = [wait] {
            static GivenUp::EndsTheProcessWhenDestroyed guard;
            GivenUp::Work work;
            work.wait = wait;
            work.held = Platform::CreateCriticalSection();
            Platform::EnterCriticalSection(work.held);
            Platform::HANDLE thread =
                Platform::BeginThread(GivenUp::MeetAWaitOnceGivenUp, &work, nullptr);
            if (thread == nullptr) {
                std::exit(2);
            }
            // Given up once it runs on (and the thread it starts ran), or
            // sleeps: what it does next is what is given up.
            while (!work.ready) {
                std::this_thread::yield();
            }
            if (std::string(wait) == "in a sleep") {
                Platform::Sleep(1000); // it sleeps on
            }
            if (!Platform::GiveUpThread(thread) || !Platform::GivenUpThreadsStopped(0)) {
                std::exit(3);
            }
            // The clock no longer waits for it: a long sleep ends at once.
            const uint64_t start = Platform::TickMilliseconds();
            Platform::Sleep(3600000);
            if (Platform::TickMilliseconds() != start + 3600000) {
                std::exit(4);
            }
            if (work.passed) {
                std::exit(5);
            }
            if (Platform::WaitForSingleObject(thread, 0) != Platform::WAIT_TIMEOUT) {
                std::exit(8);
            }
            // A thread it started ran until its next wait; none started after.
            if (work.childRan != (std::string(wait) == "a wait for a thread it started")) {
                std::exit(6);
            }
            std::exit(7);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(7), "");
    }
}
