/*
 * Each lock creates a critical section in its constructor and deletes it in its destructor. The
 * plain lock passes calls straight through, while the recursive one decides by its depth when to
 * leave.
 */
#include "foundation/mutex.h"

#include "platform/threads/critical_section.h"

namespace Common {
namespace Synchronization {

ProcessMutex::ProcessMutex() : section(Platform::CreateCriticalSection()) {}

ProcessMutex::~ProcessMutex() {
    Platform::DeleteCriticalSection(section);
}

void ProcessMutex::Lock() {
    Platform::EnterCriticalSection(section);
}

void ProcessMutex::Unlock() {
    Platform::LeaveCriticalSection(section);
}

RecursiveProcessMutex::RecursiveProcessMutex()
    : section(Platform::CreateCriticalSection()), depth(0) {}

RecursiveProcessMutex::~RecursiveProcessMutex() {
    Platform::DeleteCriticalSection(section);
}

void RecursiveProcessMutex::Lock() {
    Platform::EnterCriticalSection(section);
    // Raised after the entry, so the section guards the count. Three nested Locks give depths 1, 2
    // and 3 with one entry kept, which the third Unlock leaves.
    ++depth;
    if (depth > 1) {
        // Already held by this thread: keep one entry only.
        Platform::LeaveCriticalSection(section);
    }
}

void RecursiveProcessMutex::Unlock() {
    if (depth == 0) {
        return;
    }
    --depth;
    if (depth == 0) {
        Platform::LeaveCriticalSection(section);
    }
}

} // namespace Synchronization
} // namespace Common
