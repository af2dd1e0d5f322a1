// The process-wide objects of the library: made on first use by their owners
// (a function-local static pointer in the owner's file) and kept for the
// life of the library, so that the destructors of other statics can still
// use them at unload.
//
// A real unload (dlclose) gives them back: before any static of the library
// is destroyed it joins every thread the library started
// (platform/threads/thread.h), and once every other static's destructor has
// run (the module entry's detach, the state save and the machine lock's
// release among them) it releases the objects, the newest first: the
// reverse of their making. A load after it makes them again, as the first
// load did. The process's exit releases nothing: its threads may still run
// then, and the system takes the memory back anyway. Linked into a program
// (the tests), the objects live until the program ends.
//
// A thread given up (platform/threads/thread.h, GiveUpThread) never ends:
// it stops at its next platform wait and stays there, in the library's code,
// holding what it held (the device tree's lock, say). From the first give-up
// on, an unload leaves the library loaded (its code, statics and kept
// objects stay until the process ends; a later load finds it as it was),
// and the process's exit destroys none of the library's statics: once the
// given-up threads have stopped (kGivenUpStopMilliseconds of real time at
// most; a stopped thread runs nothing), it saves the machine's state and the
// request file (platform/process/load_settings.h), flushes the standard
// streams and ends the process with the status it was given, before any
// static the library had made by the give-up is destroyed.
#pragma once

#include <atomic>
#include <utility>

namespace Platform {

// One kept object: a link in the list of kept objects and how to release it.
struct KeptObject {
    KeptObject* older = nullptr;
    void (*release)(KeptObject*) = nullptr;
};

// Kept objects, released newest first. Keeping allocates nothing (the link
// is part of the object) and is safe from any thread.
class KeptObjects {
public:
    void Keep(KeptObject* object);
    // Releases every kept object, the newest first, until none is left (an
    // object made while another is released is the newest then, and goes
    // next). Not while other threads keep objects.
    void ReleaseAll();

private:
    std::atomic<KeptObject*> newest_{nullptr};
};

// The list of the library's process-wide objects.
KeptObjects& ProcessObjects();

// A thread is being given up (above): the library stays loaded until the
// process ends, and the exit ends the process without destroying it. Once
// per process; safe from any thread. Never throws.
void KeepLibraryForGivenUpThreads();

// Whether a thread was given up in this process (KeepLibraryForGivenUpThreads
// was called). Safe from any thread.
bool LibraryKeptForGivenUpThreads();

// Called by the library's entry at its detach when the process is ending
// (DllMain's reserved pointer set): once a thread was given up, the process
// ends here with its exit status, before the library's objects are
// destroyed (on Windows, where the system ends the process's threads before
// it detaches its libraries; elsewhere the exit was hooked before and this
// returns).
void EndAtDetachBesideGivenUpThreads();

namespace Detail {

template <typename T> struct Kept : KeptObject {
    template <typename... Arguments>
    explicit Kept(Arguments&&... arguments) : object(std::forward<Arguments>(arguments)...) {}
    T object;
};

} // namespace Detail

// Makes a T (the arguments go to its constructor) that is kept in `list`
// until that list is released; an exception of the constructor leaves
// nothing kept.
template <typename T, typename... Arguments>
T* MakeKeptObject(KeptObjects& list, Arguments&&... arguments) {
    auto* kept = new Detail::Kept<T>(std::forward<Arguments>(arguments)...);
    kept->release = [](KeptObject* object) { delete static_cast<Detail::Kept<T>*>(object); };
    list.Keep(kept);
    return &kept->object;
}

// Makes a process-wide object of the library: it lives until the library is
// unloaded (above). Called once per object, by its owner.
template <typename T, typename... Arguments> T* MakeProcessObject(Arguments&&... arguments) {
    return MakeKeptObject<T>(ProcessObjects(), std::forward<Arguments>(arguments)...);
}

} // namespace Platform
