// Thread bodies, started threads and the lists that wait for batches of them.
#pragma once

#include "foundation/list.h"
#include "foundation/non_copyable.h"
#include "platform/types.h"

namespace Common {
namespace Synchronization {

class ThreadHandle;

// The work of one thread. It stays owned by whoever starts the thread and
// must outlive it.
class Threadable {
public:
    virtual ~Threadable() = default;
    // The thread's work.
    virtual void operator()() = 0;
    // Called on the same thread after operator() returns.
    virtual void Finished() {}
    // Called on the same thread, instead of Finished, when operator() ended
    // by an exception: the body marks its work failed, allocating nothing
    // (the exception may be an allocation failure). The thread then ends as
    // a failure (platform/threads/thread.h).
    virtual void Failed() noexcept {}

private:
    friend unsigned ThreadTrampoline(void* body);
    friend class ThreadHandle;
    friend ThreadHandle& StartThread(ThreadHandle& holder, Threadable& body);
    bool began_ = false; // set on the thread as its work begins
};

// One started thread: a null handle when the start failed.
struct ThreadRecord {
    Platform::HANDLE handle = nullptr;
    Platform::DWORD threadId = 0;
    Threadable* body = nullptr;
};

// The starter's holder of one thread. Holds no record before the start and
// after a join or close. Destroying a holder that still holds a thread closes
// it (the thread runs on detached).
class ThreadHandle : public Common::NonCopyable {
public:
    ThreadHandle() = default;
    ~ThreadHandle() override;

    // Waits for the thread to end, then releases it; nothing when no thread
    // is held. A thread that ended before its work began (no memory at its
    // start) has its body's Failed called here, on the joining thread.
    void Join();
    // Releases the thread without waiting (it runs on detached); nothing when
    // no thread is held.
    void Close();

    // The held thread, or null.
    const ThreadRecord* Record() const { return record; }

private:
    friend ThreadHandle& StartThread(ThreadHandle& holder, Threadable& body);
    ThreadRecord* record = nullptr;
};

// Runs body on a new thread and records it in holder (closing any thread the
// holder still held). Returns holder. It never throws: a thread that cannot
// start (no thread, or no memory for its record) leaves holder with no
// record or a record with a null handle, and the body's Failed is called at
// once on the calling thread.
ThreadHandle& StartThread(ThreadHandle& holder, Threadable& body);

// Entry of every started thread: runs the body, then its completion hook;
// exit code 0. A body that ends by an exception gets Failed instead, and the
// exception ends the thread.
unsigned ThreadTrampoline(void* body);

// Lists of started threads, used by the thread that started them.

// Removes the entries holding a thread with the same id as holder's (an id
// the system reused), then appends holder.
void Add(Common::list<ThreadHandle*>& threads, ThreadHandle* holder);

// Joins every holder in list order; holders and entries stay.
void JoinAll(Common::list<ThreadHandle*>& threads);

// Removes all entries without touching the holders.
void Clear(Common::list<ThreadHandle*>& threads);

// Closes every holder that still holds a thread, frees every holder and
// removes all entries.
void CloseAll(Common::list<ThreadHandle*>& threads);

} // namespace Synchronization
} // namespace Common
