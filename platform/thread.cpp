/*
 * Starts threads behind handles, waits for their end and hands out their exit codes. Starter, new
 * thread and waiters meet in one shared state block, guarded by its lock and signalled through its
 * condition variable. The new thread publishes its id there, runs the entry without the lock, then
 * publishes the exit code. With virtual time on, a timed wait that runs out is charged to the
 * virtual clock.
 */
#include "platform/thread.h"

#include "platform/clock.h"
#include "platform/handle.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
    bool finished = false;
    DWORD exitCode = 0;
};

class ThreadObject : public HandleObject {
public:
    std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
    std::thread thread;
    // Destroying a std::thread that is still joinable ends the process, so it is detached first.
    // The running thread holds its own share of the state and can still record its end there.
    ~ThreadObject() override {
        if (thread.joinable()) {
            thread.detach();
        }
    }
};

// Longest real wait a timed wait makes in virtual mode before it counts the
// timeout as spent on the virtual clock.
constexpr auto virtualWaitSlice = std::chrono::milliseconds(20);

} // namespace

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

HANDLE BeginThread(ThreadEntry entry, void* argument, DWORD* threadId) {
    auto* object = new ThreadObject;
    std::shared_ptr<ThreadState> state = object->state;
    try {
        // The state is captured by value: that share outlives the handle's object.
        object->thread = std::thread([entry, argument, state] {
            {
                std::lock_guard<std::mutex> guard(state->lock);
                state->threadId = GetCurrentThreadId();
                state->started = true;
                state->changed.notify_all();
            }
            DWORD code = entry(argument);
            std::lock_guard<std::mutex> guard(state->lock);
            state->exitCode = code;
            state->finished = true;
            state->changed.notify_all();
        });
    } catch (...) {
        delete object;
        if (threadId != nullptr) {
            *threadId = 0;
        }
        return nullptr;
    }
    DWORD startedId = 0;
    {
        std::unique_lock<std::mutex> guard(state->lock);
        // The predicate also covers a thread that signalled before this wait began.
        state->changed.wait(guard, [&] { return state->started; });
        startedId = state->threadId;
    }
    if (threadId != nullptr) {
        *threadId = startedId;
    }
    return MakeHandle(object);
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
    std::unique_lock<std::mutex> guard(state->lock);
    if (milliseconds == INFINITE) {
        state->changed.wait(guard, [&] { return state->finished; });
        return WAIT_OBJECT_0;
    }
    // In virtual mode a wait of 5000 ms really lasts at most 20 ms and then moves the virtual
    // clock by the full 5000; one of 5 ms really waits 5. A thread that ends within the slice
    // leaves the clock alone.
    auto realWait = std::chrono::milliseconds(milliseconds);
    if (IsVirtualTime() && realWait > virtualWaitSlice) {
        realWait = virtualWaitSlice;
    }
    if (state->changed.wait_for(guard, realWait, [&] { return state->finished; })) {
        return WAIT_OBJECT_0;
    }
    if (IsVirtualTime()) {
        AdvanceVirtualTime(milliseconds);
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
    // While the thread runs, the answer is 0 and exitCode stays untouched.
    if (!object->state->finished) {
        return 0;
    }
    if (exitCode != nullptr) {
        *exitCode = object->state->exitCode;
    }
    return 1;
}

} // namespace Platform
