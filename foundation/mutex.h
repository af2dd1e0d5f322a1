// In-process locks: a plain mutex, a recursive mutex that counts its nesting
// depth, and a scoped lock that holds either for one block.
//
// Both mutexes sit on a critical section of the platform layer, so the owning
// thread may enter a ProcessMutex again (each Lock needs its own Unlock). They
// are never shared with another process despite their names.
#pragma once

#include "foundation/non_copyable.h"

#include <cstdint>

namespace Platform {
struct CRITICAL_SECTION;
}

namespace Common {
namespace Synchronization {

class ProcessMutex : public Common::NonCopyable {
public:
    ProcessMutex();
    ~ProcessMutex() override;

    // Blocks until the mutex is free or already held by the calling thread.
    void Lock();
    // Leaves the mutex once.
    void Unlock();

private:
    Platform::CRITICAL_SECTION* section;
};

// Nesting by one thread: the owner holds the critical section exactly once
// however deep it nests; the depth counts the Locks not yet matched by an
// Unlock. The depth is only changed by the owning thread.
class RecursiveProcessMutex : public Common::NonCopyable {
public:
    RecursiveProcessMutex();
    ~RecursiveProcessMutex() override;

    void Lock();
    // Releases the critical section when the depth returns to 0. An Unlock
    // without a matching Lock is ignored.
    void Unlock();

private:
    Platform::CRITICAL_SECTION* section;
    uint64_t depth;
};

// Locks at construction and unlocks at destruction. M is ProcessMutex or
// RecursiveProcessMutex.
template <class M> class ScopedMutexLock : public Common::NonCopyable {
public:
    explicit ScopedMutexLock(M& mutex) : mutex(&mutex) { this->mutex->Lock(); }
    ~ScopedMutexLock() override { mutex->Unlock(); }

private:
    M* mutex;
};

} // namespace Synchronization
} // namespace Common
