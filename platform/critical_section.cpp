/*
 * Provides critical sections as heap-allocated recursive mutexes, so a thread may enter one it
 * already holds and must leave it as many times.
 */
#include "platform/critical_section.h"

#include <mutex>

namespace Platform {

struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};

CRITICAL_SECTION* CreateCriticalSection() {
    return new CRITICAL_SECTION;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    delete section;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    section->mutex.lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    section->mutex.unlock();
}

} // namespace Platform
