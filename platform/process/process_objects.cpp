#include "platform/process/process_objects.h"

#include "platform/process/escaped_exceptions.h"
#include "platform/process/library_image.h"
#include "platform/process/load_settings.h"
#include "platform/threads/thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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

// The process's exit, once a thread was given up: runs before the statics
// the library had made by then are destroyed, and the process then ends
// (LibraryImage::KeepLoaded). The given-up threads still hold what they
// held (the device tree's lock among it), so no static of the library is
// destroyed: the machine's files are written once they have stopped (or
// after the bound) and so touch nothing while they are written.
void SaveBesideGivenUpThreads() {
    if (!GivenUpThreadsStopped(kGivenUpStopMilliseconds)) {
        WriteToStandardError({"vaskflash: a thread given up has not stopped at a wait: the process "
                              "ends without destroying the library's objects\n"});
    }
    try {
        SaveStateAtUnload();
    } catch (...) {
        WriteToStandardError({"vaskflash: the machine's state could not be saved at the exit (",
                              CurrentExceptionText(), ")\n"});
    }
    std::fflush(nullptr);
}

// Set by the first give-up (KeepLibraryForGivenUpThreads).
std::atomic<bool> keptForGivenUpThreads{false};

} // namespace

bool LibraryKeptForGivenUpThreads() {
    return keptForGivenUpThreads.load();
}

void EndAtDetachBesideGivenUpThreads() {
    if (keptForGivenUpThreads.load()) {
        LibraryImage::ProcessDetaching();
    }
}

void KeepLibraryForGivenUpThreads() {
    keptForGivenUpThreads.store(true);
    static std::once_flag kept;
    try {
        std::call_once(kept, [] {
            // The library marked to stay loaded: a dlclose leaves its code,
            // statics and kept objects in place (linked into a program,
            // there is nothing to mark).
            if (!LibraryImage::KeepLoaded(reinterpret_cast<const void*>(&KeepLibraryForGivenUpThreads),
                                          &SaveBesideGivenUpThreads)) {
                WriteToStandardError({"vaskflash: the exit cannot be kept from destroying what a thread given up holds\n"});
            }
        });
    } catch (...) {
        WriteToStandardError({"vaskflash: the library could not be kept for a thread given up (",
                              CurrentExceptionText(), ")\n"});
    }
}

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
