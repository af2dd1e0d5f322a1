#include "platform/threads/thread.h"

#include "platform/threads/thread_os.h"
#include "platform/threads/thread_testing.h"

#include "platform/threads/clock.h"
#include "platform/devices/handle.h"
#include "platform/process/escaped_exceptions.h"
#include "platform/process/process_objects.h"
#include "platform/thread_local.h"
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
    // The platform thread that started it (null for any other starter): a
    // thread started by one given up is given up too.
    std::shared_ptr<ThreadState> starter;
    std::atomic<bool> givenUp{false};
    std::atomic<bool> stopped{false}; // given up, and stopped at a wait for good
};

// The calling thread's own state, while its body runs (null on threads the
// platform did not start). Points at the body's share of it.
VASK_THREAD_LOCAL const std::shared_ptr<ThreadState>* ownState = nullptr;

// Whether the thread, or one that started it, was given up.
bool IsGivenUp(const ThreadState* state) {
    for (; state != nullptr; state = state->starter.get()) {
        if (state->givenUp) {
            return true;
        }
    }
    return false;
}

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
    // A thread's body left, or a thread was given up or stopped.
    std::condition_variable changed;
    std::list<StartedThread> threads;
};

StartedThreads& Started() {
    static StartedThreads* started = MakeProcessObject<StartedThreads>();
    return *started;
}

// Which started threads a join takes: those whose body has left; those
// whose work has ended too (they are leaving); every one but those given up
// that have not ended (they never do), waiting for each.
enum class Joining { Left, WorkEnded, AllButGivenUp };

// Joins the threads `which` names, outside the lock: a thread still
// starting others is not held up. Answers whether it joined any.
bool JoinStarted(StartedThreads& started, Joining which) {
    std::list<StartedThread> joined;
    {
        std::lock_guard<std::mutex> guard(started.lock);
        for (auto position = started.threads.begin(); position != started.threads.end();) {
            auto next = std::next(position);
            const ThreadState* state = position->state.get();
            if (state->left || (which == Joining::WorkEnded && state->finished) ||
                (which == Joining::AllButGivenUp && !IsGivenUp(state))) {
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
void RunThread(ThreadEntry entry, void* argument, const std::shared_ptr<ThreadState>& self,
               VirtualScheduler::ThreadSerial starter, bool noMemoryAtStart, bool noMemoryInWork) {
    ThreadState* state = self.get();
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
        ownState = &self;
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
    ownState = nullptr;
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

size_t StartedThreadsNotJoinedForTesting() {
    StartedThreads& started = Started();
    std::lock_guard<std::mutex> guard(started.lock);
    return started.threads.size();
}

void EndStartedThreads() {
    try {
        StartedThreads& started = Started();
        while (JoinStarted(started, Joining::AllButGivenUp)) {
        }
        // Left: the threads given up that have not ended. Each is let go
        // once stopped (or after the bound): it runs nothing of the library
        // then, and the list may be released.
        if (!GivenUpThreadsStopped(kGivenUpStopMilliseconds)) {
            WriteToStandardError({"vaskflash: a thread given up has not stopped at a wait; it is left "
                                  "running as the library unloads\n"});
        }
        std::lock_guard<std::mutex> guard(started.lock);
        for (auto position = started.threads.begin(); position != started.threads.end();) {
            position->thread.detach();
            position = started.threads.erase(position);
        }
    } catch (...) {
        WriteToStandardError({"vaskflash: the library's threads could not be joined (",
                              CurrentExceptionText(), ")\n"});
    }
}

void JoinEndedThreads() {
    try {
        JoinStarted(Started(), Joining::WorkEnded);
    } catch (...) {
        WriteToStandardError({"vaskflash: the library's ended threads could not be joined (",
                              CurrentExceptionText(), ")\n"});
    }
}

bool GiveUpThread(HANDLE handle) {
    auto* object = dynamic_cast<ThreadObject*>(LookupHandle(handle));
    if (object == nullptr) {
        return false;
    }
    // Before the thread may stop: the library's code and objects stay for
    // it (a thread that never stops is kept from them at the exit too).
    KeepLibraryForGivenUpThreads();
    StartedThreads& started = Started();
    {
        std::lock_guard<std::mutex> guard(started.lock);
        object->state->givenUp = true;
    }
    started.changed.notify_all();
    // A thread in a wait on the schedule looks again, and stops.
    VirtualScheduler::Notify();
    return GivenUpThreadsStopped(kGivenUpStopMilliseconds);
}

bool GivenUpThreadsStopped(unsigned milliseconds) {
    StartedThreads& started = Started();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> guard(started.lock);
    return started.changed.wait_until(guard, until, [&started] {
        for (const StartedThread& thread : started.threads) {
            if (!thread.state->left && !thread.state->stopped && IsGivenUp(thread.state.get())) {
                return false;
            }
        }
        return true;
    });
}

bool CurrentThreadGivenUp() {
    return ownState != nullptr && IsGivenUp(ownState->get());
}

void StopHereIfGivenUp() {
    if (!CurrentThreadGivenUp()) {
        return;
    }
    // The process's signals go to its other threads from now on (a handler
    // run here would end the pause below, and run the library's code).
    ThreadOs::TakeNoMoreSignals();
    // Off the schedule: the clock no longer waits for it, and its starter
    // counts it gone.
    VirtualScheduler::ThreadEnded();
    StartedThreads& started = Started();
    {
        std::lock_guard<std::mutex> guard(started.lock);
        (*ownState)->stopped = true;
    }
    started.changed.notify_all();
    ThreadOs::StayStopped();
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(ThreadOs::CurrentThreadId());
}

HANDLE BeginThread(ThreadEntry entry, void* argument, DWORD* threadId) {
    StopHereIfGivenUp(); // a thread given up starts no more work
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
        JoinStarted(*started, Joining::Left);
        object.reset(new ThreadObject);
        record.emplace_back();
        handle = MakeHandle(object.get());
    } catch (...) {
        return nullptr;
    }
    ThreadObject* held = object.release(); // the handle's now
    std::shared_ptr<ThreadState> state = held->state;
    if (ownState != nullptr) {
        state->starter = *ownState;
    }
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
                RunThread(entry, argument, state, starter, noMemoryAtStart, noMemoryInWork);
                StartedThreads& all = Started();
                {
                    std::lock_guard<std::mutex> guard(all.lock);
                    state->left = true;
                }
                all.changed.notify_all();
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

namespace {

// A wait on a thread's end without the virtual schedule: `guard` holds its
// state's lock. Looks every kGivenUpRecheck whether the waiting thread was
// given up, and stops it then (its state's lock let go).
constexpr auto kGivenUpRecheck = std::chrono::milliseconds(100);

template <typename Finished>
bool WaitOffSchedule(std::unique_lock<std::mutex>& guard, ThreadState& state, DWORD milliseconds,
                     Finished finished) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        auto next = std::chrono::steady_clock::now() + kGivenUpRecheck;
        if (milliseconds != INFINITE && until < next) {
            next = until;
        }
        if (state.changed.wait_until(guard, next, finished)) {
            return true;
        }
        if (CurrentThreadGivenUp()) {
            guard.unlock();
            StopHereIfGivenUp();
        }
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

DWORD WaitForThread(ThreadObject& object, DWORD milliseconds) {
    std::shared_ptr<ThreadState> state = object.state;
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
    if (milliseconds != INFINITE && IsVirtualTime()) {
        // A thread off the schedule (started before virtual time was on): a
        // timed wait spends its time-out on the clock at once.
        if (finished()) {
            return WAIT_OBJECT_0;
        }
        AdvanceVirtualTime(milliseconds);
        return WAIT_TIMEOUT;
    }
    return WaitOffSchedule(guard, *state, milliseconds, finished) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

} // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    StopHereIfGivenUp();
    DWORD answer = WAIT_FAILED;
    if (auto* object = dynamic_cast<ThreadObject*>(LookupHandle(handle))) {
        answer = WaitForThread(*object, milliseconds);
    } else if (auto* waitable = dynamic_cast<WaitableObject*>(LookupHandle(handle))) {
        answer = waitable->Wait(milliseconds);
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    StopHereIfGivenUp(); // given up while it waited
    return answer;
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
