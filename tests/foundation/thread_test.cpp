#include "foundation/thread.h"

#include "foundation/list.h"
#include "platform/threads/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using Common::Synchronization::StartThread;
using Common::Synchronization::Threadable;
using Common::Synchronization::ThreadHandle;

// Records which thread ran the body and its completion hook, and in which order.
class RecordingBody : public Threadable {
public:
    void operator()() override {
        bodyThread = Platform::GetCurrentThreadId();
        steps += "run;";
    }
    void Finished() override {
        finishedThread = Platform::GetCurrentThreadId();
        steps += "finished;";
    }

    Platform::DWORD bodyThread = 0;
    Platform::DWORD finishedThread = 0;
    std::string steps;
};

TEST(ThreadHandle, StartRunsBodyThenHookOnTheStartedThreadAndJoinWaits) {
    RecordingBody body;
    ThreadHandle holder;
    EXPECT_EQ(holder.Record(), nullptr);
    EXPECT_EQ(&StartThread(holder, body), &holder);
    ASSERT_NE(holder.Record(), nullptr);
    Platform::DWORD id = holder.Record()->threadId;
    EXPECT_NE(holder.Record()->handle, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, Platform::GetCurrentThreadId());

    holder.Join();
    EXPECT_EQ(holder.Record(), nullptr);
    EXPECT_EQ(body.steps, "run;finished;");
    EXPECT_EQ(body.bodyThread, id);
    EXPECT_EQ(body.finishedThread, id);

    holder.Join(); // nothing held any more
    holder.Close();
    EXPECT_EQ(holder.Record(), nullptr);
}

// A body whose work ends by an exception: it notes, on its thread, which of
// its hooks ran (without allocating, as Failed must).
class ThrowingBody : public Threadable {
public:
    void operator()() override { throw std::bad_alloc(); }
    void Finished() override { finished = true; }
    void Failed() noexcept override {
        failedThread = Platform::GetCurrentThreadId();
        failed = true;
    }

    std::atomic<Platform::DWORD> failedThread{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> finished{false};
};

// The exception ends the thread as a failure, not the process: the body's
// Failed hook runs on its thread instead of Finished, the thread's exit
// code says so, and standard error names the exception.
TEST(ThreadHandle, ABodyEndedByAnExceptionFailsItsThreadNotTheProcess) {
    ThrowingBody body;
    ThreadHandle holder;
    testing::internal::CaptureStderr();
    StartThread(holder, body);
    ASSERT_NE(holder.Record(), nullptr);
    const Platform::DWORD id = holder.Record()->threadId;
    ASSERT_EQ(Platform::WaitForSingleObject(holder.Record()->handle, Platform::INFINITE), Platform::WAIT_OBJECT_0);
    Platform::DWORD code = 0;
    EXPECT_TRUE(Platform::GetExitCodeThread(holder.Record()->handle, &code));
    EXPECT_EQ(code, Platform::kThreadEndedByException);
    holder.Join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vaskflash: a thread's work ended by an exception (std::bad_alloc): that work failed\n");
    EXPECT_TRUE(body.failed);
    EXPECT_EQ(body.failedThread, id);
    EXPECT_FALSE(body.finished);
}

// A body whose thread cannot start, or finds no memory at its start or as
// its work begins, never runs and is failed once: at once when there is no
// thread, by the join when the thread ended before its work began.
TEST(ThreadHandle, AThreadThatCannotStartOrFindsNoMemoryFailsItsBodyOnce) {
    class CountingBody : public Threadable {
    public:
        void operator()() override { ++runs; }
        void Finished() override { ++finished; }
        void Failed() noexcept override { ++failed; }
        std::atomic<int> runs{0}, finished{0}, failed{0};
    };
    struct Case {
        const char* name;
        Platform::ThreadFault fault;
        bool handle;         // a thread was started
        int failedAtStart;   // Failed calls once StartThread returned
        std::string stderrText;
    };
    const Case cases[] = {
        {"not started", Platform::ThreadFault::NotStarted, false, 1, ""},
        {"no memory at its start", Platform::ThreadFault::NoMemoryAtStart, true, 0,
         "vaskflash: a new thread could not start its work (std::bad_alloc): that work failed\n"},
        {"no memory as its work begins", Platform::ThreadFault::NoMemoryInWork, true, 0,
         "vaskflash: a thread's work ended by an exception (std::bad_alloc): that work failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingBody body;
        ThreadHandle holder;
        Platform::ScriptThreadFault(1, c.fault);
        testing::internal::CaptureStderr();
        StartThread(holder, body);
        ASSERT_NE(holder.Record(), nullptr);
        EXPECT_EQ(holder.Record()->handle != nullptr, c.handle);
        if (!c.handle) {
            EXPECT_EQ(body.failed, c.failedAtStart);
        }
        holder.Join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_TRUE(Platform::ThreadFaultLanded());
        EXPECT_EQ(body.runs, 0);
        EXPECT_EQ(body.finished, 0);
        EXPECT_EQ(body.failed, 1);
    }
    Platform::ScriptThreadFault(0, Platform::ThreadFault::NotStarted);
    CountingBody body;
    ThreadHandle holder;
    StartThread(holder, body);
    holder.Join();
    EXPECT_EQ(body.runs, 1);
    EXPECT_EQ(body.finished, 1);
    EXPECT_EQ(body.failed, 0);
}

// A body that waits until released, so that it is still running when closed.
class GatedBody : public Threadable {
public:
    void operator()() override {
        while (!released) {
            std::this_thread::yield();
        }
    }
    void Finished() override { done = true; }

    std::atomic<bool> released{false};
    std::atomic<bool> done{false};
};

TEST(ThreadHandle, CloseReleasesARunningThreadWithoutWaiting) {
    GatedBody body;
    {
        ThreadHandle holder;
        StartThread(holder, body);
        holder.Close();
        EXPECT_EQ(holder.Record(), nullptr);
        EXPECT_FALSE(body.done);
        holder.Close();
        holder.Join();
    }
    body.released = true;
    while (!body.done) { // the detached thread must finish before the body goes
        std::this_thread::yield();
    }
}

TEST(ThreadLists, AddReplacesAnEntryOfTheSameThread) {
    RecordingBody body;
    ThreadHandle running;
    ThreadHandle joined;
    StartThread(running, body);
    Common::list<ThreadHandle*> threads;
    Add(threads, &running);
    Add(threads, &running); // same thread id: the older entry goes
    EXPECT_EQ(threads.Size(), 1u);
    Add(threads, &joined);
    Add(threads, &joined); // no record: nothing is removed
    EXPECT_EQ(threads.Size(), 3u);

    JoinAll(threads);
    EXPECT_EQ(running.Record(), nullptr);
    EXPECT_EQ(threads.Size(), 3u); // entries stay after joining
    Clear(threads);
    EXPECT_EQ(threads.Size(), 0u);
    JoinAll(threads); // empty: returns at once
}

// One job of a batch run: notes its start (by the starter) and its end.
class Job : public Threadable {
public:
    Job(int number, std::vector<std::string>* journal, std::mutex* lock)
        : number(number), journal(journal), lock(lock) {}
    void operator()() override {
        std::lock_guard<std::mutex> guard(*lock);
        journal->push_back("end " + std::to_string(number));
    }

private:
    int number;
    std::vector<std::string>* journal;
    std::mutex* lock;
};

// The batched waiting of parallel work: every n-th start joins the batch.
TEST(ThreadLists, BatchesOfTwoAreWaitedForBeforeTheNextStart) {
    std::vector<std::string> journal;
    std::mutex lock;
    std::vector<std::unique_ptr<Job>> jobs;
    for (int number = 1; number <= 5; ++number) {
        jobs.emplace_back(new Job(number, &journal, &lock));
    }

    const int batchSize = 2;
    Common::list<ThreadHandle*> all;
    Common::list<ThreadHandle*> batch;
    for (int ordinal = 1; ordinal <= 5; ++ordinal) {
        {
            std::lock_guard<std::mutex> guard(lock);
            journal.push_back("start " + std::to_string(ordinal));
        }
        ThreadHandle* holder = new ThreadHandle;
        StartThread(*holder, *jobs[ordinal - 1]);
        all.PushBack(holder);
        Add(batch, holder);
        if (batchSize != 0 && ordinal % batchSize == 0) {
            JoinAll(batch);
            Clear(batch);
        }
    }
    JoinAll(batch);
    Clear(batch);
    CloseAll(all);
    EXPECT_EQ(all.Size(), 0u);

    // Each batch's two ends (in either order) come before the next batch starts.
    ASSERT_EQ(journal.size(), 10u);
    auto position = [&](const std::string& entry) {
        for (size_t i = 0; i < journal.size(); ++i) {
            if (journal[i] == entry) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    for (const char* end : {"end 1", "end 2"}) {
        EXPECT_LT(position(end), position("start 3")) << end;
    }
    for (const char* end : {"end 3", "end 4"}) {
        EXPECT_GT(position(end), position("start 3")) << end;
        EXPECT_LT(position(end), position("start 5")) << end;
    }
    EXPECT_GT(position("end 5"), position("start 5"));
}

TEST(ThreadLists, CloseAllClosesThreadsStillHeldAndFreesTheHolders) {
    GatedBody body;
    Common::list<ThreadHandle*> all;
    ThreadHandle* holder = new ThreadHandle;
    StartThread(*holder, body);
    all.PushBack(holder);
    all.PushBack(nullptr);
    CloseAll(all); // the leak checker sees a holder or record left behind
    EXPECT_EQ(all.Size(), 0u);
    body.released = true;
    while (!body.done) {
        std::this_thread::yield();
    }
}

} // namespace
