/*
 * Keeps one message queue per thread id in a single map, under one lock. Posting appends a message
 * and marks its kind as new; status calls and peeks read the queue and clear those marks;
 * translating a key-down appends a character message. Dispatching takes nothing from the queue: it
 * passes the caller's message to the hook set by the calling thread. Calls on the caller's own
 * queue create it when missing, while lookups by another thread's id do not.
 */
#include "platform/threads/message_pump.h"

#include "platform/process/process_objects.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"

#include <deque>
#include <map>
#include <mutex>

namespace Platform {

namespace {

struct Queue {
    std::deque<MSG> messages;
    UINT newKinds = 0; // kinds queued since the last status call or peek
    MessagePump::Counts counts;
    std::function<intptr_t(const MSG&)> hook;
};

// Guards the map and the contents of every queue. It is not recursive, so OwnQueue expects it to
// be held already.
std::mutex queuesLock;
std::map<DWORD, Queue>& Queues() {
    static std::map<DWORD, Queue>* queues = MakeProcessObject<std::map<DWORD, Queue>>();
    return *queues;
}

// Kinds without a case of their own, WM_QUIT among them, count as posted messages.
UINT KindOf(UINT message) {
    switch (message) {
    case WM_PAINT:
        return QS_PAINT;
    case WM_TIMER:
        return QS_TIMER;
    case WM_KEYDOWN:
    case WM_CHAR:
        return QS_KEY;
    default:
        return QS_POSTMESSAGE;
    }
}

Queue& OwnQueue() {
    return Queues()[GetCurrentThreadId()];
}

} // namespace

DWORD GetQueueStatus(UINT flags) {
    std::lock_guard<std::mutex> guard(queuesLock);
    Queue& queue = OwnQueue();
    ++queue.counts.queueStatus;
    UINT now = 0;
    for (const MSG& message : queue.messages) {
        now |= KindOf(message.message);
    }
    // With a timer message seen earlier and a key message new since then, flags 0x0011 give
    // 0x00110001: both kinds are queued, only the key is new. The reset below clears the kinds
    // that were not asked for too.
    DWORD status = (static_cast<DWORD>(now & flags) << 16) | (queue.newKinds & flags);
    queue.newKinds = 0;
    return status;
}

BOOL PeekMessageW(MSG* message, HWND, UINT filterMin, UINT filterMax, UINT removeFlag) {
    std::lock_guard<std::mutex> guard(queuesLock);
    Queue& queue = OwnQueue();
    ++queue.counts.peeks;
    queue.newKinds = 0;
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        bool any = filterMin == 0 && filterMax == 0;
        if (any || (it->message >= filterMin && it->message <= filterMax)) {
            if (message != nullptr) {
                *message = *it;
            }
            if (removeFlag & PM_REMOVE) {
                // Erasing invalidates the iterator, so the loop must be left right after it.
                queue.messages.erase(it);
            }
            return 1;
        }
    }
    return 0;
}

BOOL TranslateMessage(const MSG* message) {
    std::lock_guard<std::mutex> guard(queuesLock);
    Queue& queue = OwnQueue();
    ++queue.counts.translates;
    if (message == nullptr || message->message != WM_KEYDOWN) {
        return 0;
    }
    // The copy keeps the key-down's parameters and time, and goes behind whatever is already
    // queued.
    MSG character = *message;
    character.message = WM_CHAR;
    queue.messages.push_back(character);
    queue.newKinds |= QS_KEY;
    return 1;
}

intptr_t DispatchMessageW(const MSG* message) {
    // The hook is copied under the lock and called after its release, so it may itself post, peek
    // or replace the hook without deadlock.
    std::function<intptr_t(const MSG&)> hook;
    {
        std::lock_guard<std::mutex> guard(queuesLock);
        Queue& queue = OwnQueue();
        ++queue.counts.dispatches;
        hook = queue.hook;
    }
    return hook && message != nullptr ? hook(*message) : 0;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(queuesLock);
    auto position = Queues().find(threadId);
    // Another thread can be posted to only once its queue exists; the caller's own is made here.
    if (position == Queues().end()) {
        if (threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        position = Queues().emplace(threadId, Queue()).first;
    }
    MSG posted;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = static_cast<DWORD>(TickMilliseconds());
    position->second.messages.push_back(posted);
    position->second.newKinds |= KindOf(message);
    return 1;
}

void PostQuitMessage(int exitCode) {
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

namespace MessagePump {

Counts CountsOf(DWORD threadId) {
    std::lock_guard<std::mutex> guard(queuesLock);
    auto position = Queues().find(threadId);
    return position == Queues().end() ? Counts() : position->second.counts;
}

int QueuedCount(DWORD threadId) {
    std::lock_guard<std::mutex> guard(queuesLock);
    auto position = Queues().find(threadId);
    return position == Queues().end() ? 0 : static_cast<int>(position->second.messages.size());
}

void SetDispatchHook(std::function<intptr_t(const MSG&)> hook) {
    std::lock_guard<std::mutex> guard(queuesLock);
    OwnQueue().hook = std::move(hook);
}

// Drops the whole entry, dispatch hook included. Until the thread makes a queue again, posts to it
// from other threads fail.
void Reset(DWORD threadId) {
    std::lock_guard<std::mutex> guard(queuesLock);
    Queues().erase(threadId);
}

} // namespace MessagePump

} // namespace Platform
