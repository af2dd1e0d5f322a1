#include "foundation/thread.h"

#include "platform/devices/handle.h"
#include "platform/threads/thread.h"

namespace Common {
namespace Synchronization {

ThreadHandle::~ThreadHandle() {
    Close();
}

void ThreadHandle::Join() {
    if (record == nullptr) {
        return;
    }
    if (record->handle != nullptr) {
        Platform::WaitForSingleObject(record->handle, Platform::INFINITE);
        Platform::CloseHandle(record->handle);
    }
    delete record;
    record = nullptr;
}

void ThreadHandle::Close() {
    if (record == nullptr) {
        return;
    }
    if (record->handle != nullptr) {
        Platform::CloseHandle(record->handle);
    }
    delete record;
    record = nullptr;
}

ThreadHandle& StartThread(ThreadHandle& holder, Threadable& body) {
    holder.Close();
    holder.record = new ThreadRecord;
    Platform::DWORD id = 0;
    holder.record->handle = Platform::BeginThread(ThreadTrampoline, &body, &id);
    holder.record->threadId = id;
    return holder;
}

unsigned ThreadTrampoline(void* body) {
    Threadable* threadable = static_cast<Threadable*>(body);
    try {
        (*threadable)();
    } catch (...) {
        threadable->Failed();
        throw; // the thread ends as a failure (platform/threads/thread.h)
    }
    threadable->Finished();
    return 0;
}

void Add(Common::list<ThreadHandle*>& threads, ThreadHandle* holder) {
    const ThreadRecord* added = holder != nullptr ? holder->Record() : nullptr;
    if (added != nullptr) {
        auto position = threads.Begin();
        while (position != threads.End()) {
            ThreadHandle* entry = *position;
            const ThreadRecord* record = entry != nullptr ? entry->Record() : nullptr;
            if (record != nullptr && record->threadId == added->threadId) {
                position = threads.Erase(position);
            } else {
                ++position;
            }
        }
    }
    threads.PushBack(holder);
}

void JoinAll(Common::list<ThreadHandle*>& threads) {
    for (auto position = threads.Begin(); position != threads.End(); ++position) {
        if (*position != nullptr) {
            (*position)->Join();
        }
    }
}

void Clear(Common::list<ThreadHandle*>& threads) {
    threads.Clear();
}

void CloseAll(Common::list<ThreadHandle*>& threads) {
    for (auto position = threads.Begin(); position != threads.End(); ++position) {
        if (*position != nullptr) {
            (*position)->Close();
            delete *position;
        }
    }
    threads.Clear();
}

} // namespace Synchronization
} // namespace Common
