#include "platform/threads/thread.h"

#include "platform/threads/clock.h"
#include "platform/devices/handle.h"
#include "platform/process/escaped_exceptions.h"
#include "platform/process/process_objects.h"
#include "platform/threads/virtual_scheduler.h"

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

// Shared between the handle and the running thread, so that closing the handle
// lets the thread run on detached.
// It also carries the start hand-shake (the new thread's id), so nothing the
// starter keeps on its stack is touched by the new thread.
struct ThreadState {
    std::mutex lock;
    std::condition_variable changed;
    DWORD threadId = 0;
    bool started = false;
    std::atomic<bool> finished{false};
    DWORD exitCode = 0;
    std::atomic<bool> left{false}; // nothing of the thread's body is left to run
};

class ThreadObject : public HandleObject {
public:
    std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
};

// Every started thread until it is joined: none is detached, so that the
// library's unload can wait for the end of each (its code goes with the
// library). One whose body has left is joined at the next start.
struct StartedThread {
    std::thread thread;
    std::shared_ptr<ThreadState> state;
};
struct StartedThreads {
    std::mutex lock;
    std::list<StartedThread> threads;
};

StartedThreads& Started() {
    static StartedThreads* started = MakeProcessObject<StartedThreads>();
    return *started;
}

// Joins the threads whose body has left (all of them, waiting for each, when
// `all`), outside the lock: a thread still starting others is not held up.
// Answers whether it joined any.
bool JoinStarted(StartedThreads& started, bool all) {
    std::list<StartedThread> joined;
    {
        std::lock_guard<std::mutex> guard(started.lock);
        for (auto position = started.threads.begin(); position != started.threads.end();) {
            auto next = std::next(position);
            if (all || position->state->left) {
                joined.splice(joined.end(), started.threads, position);
            }
            position = next;
        }
    }
    for (StartedThread& thread : joined) {
        thread.thread.join();
    }
    return !joined.empty();
}

// The scripted thread fault (ScriptThreadFault): the start it lands on,
// counted from the script (0: none), and its kind.
std::atomic<unsigned> faultStart{0};
std::atomic<unsigned> startsSinceScript{0};
std::atomic<int> faultKind{0};
std::atomic<bool> faultLanded{false};

// Whether the start now beginning takes the scripted fault, and which.
bool TakeScriptedFault(ThreadFault& fault) {
    const unsigned wanted = faultStart.load();
    if (wanted == 0 || startsSinceScript.fetch_add(1) + 1 != wanted) {
        return false;
    }
    fault = static_cast<ThreadFault>(faultKind.load());
    faultLanded = true;
    return true;
}

// The body of every started thread. Only what allocates nothing runs outside
// a try: the hand-shake with the starter and the thread's end. A thread that
// cannot take its place on the schedule (no memory) runs no work and ends as
// one whose work ended by an exception.
void RunThread(ThreadEntry entry, void* argument, ThreadState* state,
               VirtualScheduler::ThreadSerial starter, bool noMemoryAtStart, bool noMemoryInWork) {
    bool onSchedule = false;
    try {
        if (noMemoryAtStart) {
            throw std::bad_alloc(); // the description's fault
        }
        VirtualScheduler::ThreadStarted(starter);
        onSchedule = true;
    } catch (...) {
        WriteToStandardError({"vaskflash: a new thread could not start its work (",
                              CurrentExceptionText(), "): that work failed\n"});
    }
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->threadId = GetCurrentThreadId();
        state->started = true;
        state->changed.notify_all();
    }
    DWORD code = kThreadEndedByException;
    if (onSchedule) {
        // An exception out of the work would end the process
        // (std::terminate): the thread ends as a failure instead.
        try {
            if (noMemoryInWork) {
                throw std::bad_alloc(); // the description's fault
            }
            code = entry(argument);
        } catch (...) {
            WriteToStandardError({"vaskflash: a thread's work ended by an exception (",
                                  CurrentExceptionText(), "): that work failed\n"});
        }
    }
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->exitCode = code;
        state->finished = true;
        state->changed.notify_all();
    }
    if (onSchedule) {
        VirtualScheduler::ThreadEnded();
    } else {
        VirtualScheduler::StartAbandoned(starter); // wakes a starter waiting on the schedule
    }
}

} // namespace

void ScriptThreadFault(unsigned number, ThreadFault fault) {
    faultStart = 0;
    faultKind = static_cast<int>(fault);
    faultLanded = false;
    startsSinceScript = 0;
    faultStart = number;
}

bool ThreadFaultLanded() {
    return faultLanded.load();
}

void EndStartedThreads() {
    try {
        StartedThreads& started = Started();
        while (JoinStarted(started, true)) {
        }
    } catch (...) {
        WriteToStandardError({"vaskflash: the library's threads could not be joined (",
                              CurrentExceptionText(), ")\n"});
    }
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

HANDLE BeginThread(ThreadEntry entry, void* argument, DWORD* threadId) {
    if (threadId != nullptr) {
        *threadId = 0;
    }
    ThreadFault fault = ThreadFault::NotStarted;
    const bool faulted = TakeScriptedFault(fault);
    if (faulted && fault == ThreadFault::NotStarted) {
        return nullptr;
    }
    // Every allocation of the start is made here, on the starter: one that
    // fails is a thread not started.
    std::unique_ptr<ThreadObject> object;
    std::list<StartedThread> record; // joins the started threads once running
    HANDLE handle = nullptr;
    StartedThreads* started = nullptr;
    try {
        started = &Started();
        JoinStarted(*started, false);
        object.reset(new ThreadObject);
        record.emplace_back();
        handle = MakeHandle(object.get());
    } catch (...) {
        return nullptr;
    }
    ThreadObject* held = object.release(); // the handle's now
    std::shared_ptr<ThreadState> state = held->state;
    record.front().state = state;
    try {
        VirtualScheduler::BeginStart();
    } catch (...) {
        CloseHandle(handle);
        return nullptr;
    }
    VirtualScheduler::ThreadSerial starter = VirtualScheduler::Self();
    const bool noMemoryAtStart = faulted && fault == ThreadFault::NoMemoryAtStart;
    const bool noMemoryInWork = faulted && fault == ThreadFault::NoMemoryInWork;
    try {
        // The thread's share of its state keeps it for the thread's life.
        record.front().thread =
            std::thread([entry, argument, state, starter, noMemoryAtStart, noMemoryInWork] {
                RunThread(entry, argument, state.get(), starter, noMemoryAtStart, noMemoryInWork);
                state->left = true;
            });
    } catch (...) {
        VirtualScheduler::StartFailed();
        CloseHandle(handle);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(started->lock);
        started->threads.splice(started->threads.end(), record);
    }
    DWORD startedId = 0;
    {
        std::unique_lock<std::mutex> guard(state->lock);
        state->changed.wait(guard, [&] { return state->started; });
        startedId = state->threadId;
    }
    if (threadId != nullptr) {
        *threadId = startedId;
    }
    return handle;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* object = dynamic_cast<ThreadObject*>(LookupHandle(handle));
    if (object == nullptr) {
        if (auto* waitable = dynamic_cast<WaitableObject*>(LookupHandle(handle))) {
            return waitable->Wait(milliseconds);
        }
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::shared_ptr<ThreadState> state = object->state;
    // A lambda of one pointer: the waits' std::function holds it without
    // allocating (the state is kept by `state` meanwhile).
    ThreadState* watched = state.get();
    auto finished = [watched] { return watched->finished.load(); };
    if (VirtualScheduler::TakesPart()) {
        // On the shared schedule: blocked until the thread ends or the clock
        // reaches the time-out, which it does only while the thread waits too.
        if (milliseconds == INFINITE) {
            VirtualScheduler::WaitEndless(finished);
            return WAIT_OBJECT_0;
        }
        return VirtualScheduler::WaitUntil(milliseconds, finished) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    std::unique_lock<std::mutex> guard(state->lock);
    if (milliseconds == INFINITE) {
        state->changed.wait(guard, finished);
        return WAIT_OBJECT_0;
    }
    if (IsVirtualTime()) {
        // A thread off the schedule (started before virtual time was on): a
        // timed wait spends its time-out on the clock at once.
        if (finished()) {
            return WAIT_OBJECT_0;
        }
        AdvanceVirtualTime(milliseconds);
        return WAIT_TIMEOUT;
    }
    if (state->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), finished)) {
        return WAIT_OBJECT_0;
    }
    return WAIT_TIMEOUT;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    auto* object = dynamic_cast<ThreadObject*>(LookupHandle(handle));
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(object->state->lock);
    if (!object->state->finished) {
        return 0;
    }
    if (exitCode != nullptr) {
        *exitCode = object->state->exitCode;
    }
    return 1;
}

} // namespace Platform
