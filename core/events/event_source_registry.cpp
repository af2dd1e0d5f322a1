/*
 * Keeps a list of named creators that is searched from front to back. The list and its lock are
 * statics inside functions, made on first call, so registration works even from another file's
 * static initialiser. The registering, listing and clearing functions take the lock before they
 * touch the list.
 */
#include "core/events/event_source_registry.h"

#include "core/events/start_library_testing.h"

#include "foundation/list.h"
#include "foundation/mutex.h"

namespace {

struct EventSourceEntry {
    std::string name;
    Common::shared_ptr<EventSourceCreatorBase> creator;
};

Common::list<EventSourceEntry>& Entries() {
    static Common::list<EventSourceEntry> entries;
    return entries;
}

Common::Synchronization::RecursiveProcessMutex& RegistryLock() {
    static Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex> lock(
        new Common::Synchronization::RecursiveProcessMutex());
    return *lock;
}

} // namespace

void RegisterEventSourceCreator(const std::string& name,
                                Common::shared_ptr<EventSourceCreatorBase> creator) {
    // Held over both search and append, so two threads giving the same name cannot both find it
    // absent and add it twice.
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> guard(
        RegistryLock());
    Common::list<EventSourceEntry>& entries = Entries();
    for (Common::list<EventSourceEntry>::iterator it = entries.Begin(); it != entries.End(); ++it) {
        if (it->name == name) {
            return;
        }
    }
    EventSourceEntry entry;
    entry.name = name;
    entry.creator = creator;
    entries.PushBack(entry);
}

// Names come back in registration order, as copies that stay valid after the lock is released.
std::vector<std::string> EventSourceNamesForTesting() {
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> guard(
        RegistryLock());
    std::vector<std::string> names;
    Common::list<EventSourceEntry>& entries = Entries();
    for (Common::list<EventSourceEntry>::iterator it = entries.Begin(); it != entries.End(); ++it) {
        names.push_back(it->name);
    }
    return names;
}

void ResetEventSourceRegistryForTesting() {
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> guard(
        RegistryLock());
    Entries().Clear();
}
