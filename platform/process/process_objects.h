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
