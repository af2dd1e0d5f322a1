#include "platform/process/process_objects.h"

#include "platform/threads/thread.h"

#include <atomic>

namespace Platform {

namespace {

// Set up before any code of the library runs (no constructor runs for it,
// and it has no destructor): the objects are released by the unload below,
// not by the static destruction of this file.
KeptObjects processObjects;

// The two ends of the unload (see process_objects.h). A dlclose calls the
// library's destructor functions (UnloadBegins below) and only then
// destroys its statics; the process's exit destroys the statics of every
// library first and calls the destructor functions afterwards. So a
// destructor function that finds the statics not yet destroyed belongs to a
// real unload.
std::atomic<bool> staticsDestroyed{false};
std::atomic<bool> realUnload{false};

// Made before every other static of the library (the first priority), so
// destroyed after all of them: after the module entry's detach, the state
// save and the machine lock's release.
struct UnloadEnd {
    UnloadEnd() = default;
    ~UnloadEnd() {
        staticsDestroyed = true;
        if (realUnload) {
            EndStartedThreads(); // one started by a static's destructor
            processObjects.ReleaseAll();
        }
    }
};
__attribute__((init_priority(101))) UnloadEnd unloadEnd;

__attribute__((destructor)) void UnloadBegins() {
    if (staticsDestroyed) {
        return; // the process's exit: its threads may still run
    }
    realUnload = true;
    // Nothing of the library may run once it is unmapped: its threads end
    // before any of its statics is destroyed.
    EndStartedThreads();
}

} // namespace

void KeptObjects::Keep(KeptObject* object) {
    object->older = newest_.load();
    while (!newest_.compare_exchange_weak(object->older, object)) {
    }
}

void KeptObjects::ReleaseAll() {
    // One at a time: an object made while another is released is the newest
    // and goes next.
    while (KeptObject* object = newest_.load()) {
        newest_.store(object->older);
        object->release(object);
    }
}

KeptObjects& ProcessObjects() {
    return processObjects;
}

} // namespace Platform
