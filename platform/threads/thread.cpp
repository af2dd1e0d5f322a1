#include "platform/threads/thread.h"

#include "platform/threads/clock.h"
#include "platform/devices/handle.h"
#include "platform/process/escaped_exceptions.h"
#include "platform/threads/virtual_scheduler.h"

#include <atomic>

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
    std::atomic<bool> finished{false};
    DWORD exitCode = 0;
};

class ThreadObject : public HandleObject {
public:
    std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
    std::thread thread;
    ~ThreadObject() override {
        if (thread.joinable()) {
            thread.detach();
        }
    }
};

// Thread starts still to be refused (SetThreadStartFailures).
std::atomic<int> startFailures{0};

// Takes one refused start, if any is left.
bool TakeStartFailure() {
    int left = startFailures.load();
    while (left > 0) {
        if (startFailures.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

void SetThreadStartFailures(int count) {
    startFailures = count > 0 ? count : 0;
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

HANDLE BeginThread(ThreadEntry entry, void* argument, DWORD* threadId) {
    if (TakeStartFailure()) {
        if (threadId != nullptr) {
            *threadId = 0;
        }
        return nullptr;
    }
    auto* object = new ThreadObject;
    std::shared_ptr<ThreadState> state = object->state;
    VirtualScheduler::BeginStart();
    VirtualScheduler::ThreadSerial starter = VirtualScheduler::Self();
    try {
        object->thread = std::thread([entry, argument, state, starter] {
            VirtualScheduler::ThreadStarted(starter);
            {
                std::lock_guard<std::mutex> guard(state->lock);
                state->threadId = GetCurrentThreadId();
                state->started = true;
                state->changed.notify_all();
            }
            // An exception out of the body would end the process
            // (std::terminate): the thread ends as a failure instead.
            DWORD code = kThreadEndedByException;
            try {
                code = entry(argument);
            } catch (...) {
                WriteToStandardError({"vaskflash: a thread's work ended by an exception (",
                                      CurrentExceptionText(), "): that work failed\n"});
            }
            {
                std::lock_guard<std::mutex> guard(state->lock);
                state->exitCode = code;
                state->finished = true;
                state->changed.notify_all();
            }
            VirtualScheduler::ThreadEnded();
        });
    } catch (...) {
        VirtualScheduler::StartFailed();
        delete object;
        if (threadId != nullptr) {
            *threadId = 0;
        }
        return nullptr;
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
    auto finished = [state] { return state->finished.load(); };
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
