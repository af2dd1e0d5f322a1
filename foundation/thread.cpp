/*
 * Starts a thread on a caller's body, tracks it through a heap record in the holder, and handles
 * lists of such holders. StartThread fills the record, ThreadTrampoline runs the body on the new
 * thread, and Join or Close frees the record. The body's began_ flag links the two sides: it tells
 * Join whether the trampoline was reached.
 */
#include "foundation/thread.h"

#include "platform/devices/handle.h"
#include "platform/threads/thread.h"

#include <new>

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
        Platform::DWORD code = 0;
        // Once began_ is set, the trampoline reports failures itself, so this test keeps Failed
        // from being called twice. The body is used here after the wait, so it must live until
        // Join returns.
        if (record->body != nullptr && !record->body->began_ &&
            Platform::GetExitCodeThread(record->handle, &code) != 0 &&
            code == Platform::kThreadEndedByException) {
            record->body->Failed();
        }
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
    // Reset before the thread exists: a body that ran earlier still has true here, and a later
    // reset could overwrite what the new thread sets.
    body.began_ = false;
    holder.record = new (std::nothrow) ThreadRecord;
    if (holder.record == nullptr) {
        body.Failed();
        return holder;
    }
    holder.record->body = &body;
    Platform::DWORD id = 0;
    holder.record->handle = Platform::BeginThread(ThreadTrampoline, &body, &id);
    holder.record->threadId = id;
    // The record stays, with its null handle; Join and Close skip the handle and just free the
    // record.
    if (holder.record->handle == nullptr) {
        body.Failed();
    }
    return holder;
}

unsigned ThreadTrampoline(void* body) {
    Threadable* threadable = static_cast<Threadable*>(body);
    threadable->began_ = true;
    try {
        (*threadable)();
    } catch (...) {
        threadable->Failed();
        throw; // the thread ends as a failure (platform/threads/thread.h)
    }
    // Outside the try block, so an exception from Finished does not lead to Failed.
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
                // Erase gives the position after the removed entry, so only the other branch
                // advances. Adding a holder that is already listed with its thread therefore
                // leaves it in the list once, at the end.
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
            // Holders in a list passed here must come from new and appear once.
            delete *position;
        }
    }
    threads.Clear();
}

} // namespace Synchronization
} // namespace Common
