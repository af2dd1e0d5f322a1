/*
 * Keeps services in two places: a machine's registry tree says what is installed, and one
 * process-wide state behind a mutex says what runs. A caller opens a manager for a machine, opens
 * or creates a service through it, then starts, stops, queries or deletes it by the service
 * handle; closing the last such handle is what completes a deletion. Pending starts and stops have
 * no timer: they settle when a call next looks at the state and compares the tick count with a
 * stored due time. The Os functions script delays, states and lock refusals, and a reset clears
 * that state but not the registry.
 */
#include "platform/os/services.h"

#include <cstring>
#include <map>
#include <set>
#include <mutex>

#include "platform/threads/clock.h"
#include "platform/devices/handle.h"
#include "platform/os/registry/registry.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/process/process_objects.h"

namespace Platform {

namespace Os {

namespace {

// The closing backslash lets a service name be appended as it is.
const char* const servicesPath = "SYSTEM\\CurrentControlSet\\Services\\";

// Defaults describe a stopped service with no delays, so a map lookup with [] may create an entry
// for a service not met before and still give a sensible state.
struct Runtime {
    DWORD state = SERVICE_STOPPED;
    // Tick at which a pending state falls due. It has a meaning only in the two pending states and
    // is not cleared afterwards.
    uint64_t changeAt = 0;
    ServiceBehaviour behaviour;
};

// Shared by all the calls here and guarded by `lock`. The mutex is not recursive, and the
// constructor and destructor of ServiceHandle take it, so no service handle may be made or closed
// while it is held.
struct ServiceState {
    std::mutex lock;
    std::map<std::string, Runtime> services; // "machine|name", folded
    bool locked = false;
    // Lock requests still to refuse: a positive count goes down by one at each refusal, a negative
    // one stays and refuses without end.
    int refusals = 0;
    DWORD refusalError = ERROR_SERVICE_DATABASE_LOCKED;
    int lockAttempts = 0;
    // Counts as `refusals` does, but for status reads that report another owner.
    int lockedForReads = 0;
    bool statusUnreadable = false;
    std::map<std::string, int> handles; // open service handles, "machine|name", folded
    std::set<std::string> deleted;       // marked by DeleteService here, "machine|name", folded
    uint64_t generation = 0;             // of the handles counted: a reset starts another
};

ServiceState& State() {
    static ServiceState* state = MakeProcessObject<ServiceState>();
    return *state;
}

// Leading backslashes of the machine are dropped, so "\\\\HOST" and "HOST" share one entry. The
// bar keeps the two parts apart; the local machine, given as an empty name, yields "|name".
std::string Key(const std::string& machine, const std::string& name) {
    std::string folded = FoldText(machine);
    while (!folded.empty() && folded[0] == '\\') {
        folded.erase(0, 1);
    }
    return folded + "|" + FoldText(name);
}

// The state now, after any pending change has come due. Lock held.
DWORD Current(Runtime& runtime) {
    uint64_t now = TickMilliseconds();
    // A start with a delay of 500 at tick 1000 has changeAt 1500: a look at 1499 still finds it
    // pending, one at 1500 or later turns it to running. The new state is stored, so later looks
    // need no clock.
    if (runtime.state == SERVICE_START_PENDING && !runtime.behaviour.neverRuns &&
        now >= runtime.changeAt) {
        runtime.state = SERVICE_RUNNING;
    } else if (runtime.state == SERVICE_STOP_PENDING && !runtime.behaviour.neverStops &&
               now >= runtime.changeAt) {
        runtime.state = SERVICE_STOPPED;
    }
    return runtime.state;
}

// A service counts as installed when its key has a "Type" value, marked for deletion or not. A
// backslash in the name is refused because the name is joined to a path and would otherwise reach
// a subkey.
bool Exists(const std::string& machine, const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos) {
        return false;
    }
    return RegistryTree(machine).ValueExists(servicesPath + name, "Type");
}

// Hands its machine on to the services opened through it. The access asked for is kept as given,
// and only QueryServiceLockStatusW tests it.
class ManagerHandle : public HandleObject {
public:
    std::string machine;
    DWORD access = 0;
};

// A service DeleteService marked goes once it is stopped and its last
// handle is closed, as the system's does. (A mark the machine had before,
// "DeleteFlag" in its registry, stays until the machine's restart.)
void RemoveIfMarked(const std::string& machine, const std::string& name) {
    RegistryTree registry(machine);
    const std::string path = servicesPath + name;
    DWORD flag = 0;
    // The registry is read again instead of relying on the mark in memory, so a key that has gone,
    // or whose flag was taken back, is left alone.
    if (registry.ReadDword(path, "DeleteFlag", flag) && flag == 1) {
        registry.RemoveKey(path);
    }
}

// Counts itself among the open handles of its service for as long as it lives; the destructor of
// the last one finishes a deletion asked for by DeleteService.
class ServiceHandle : public HandleObject {
public:
    ServiceHandle(std::string machine, std::string name) : machine(std::move(machine)), name(std::move(name)) {
        std::lock_guard<std::mutex> guard(State().lock);
        // The members are named through `this` because the parameters of the same names have been
        // moved from by now.
        ++State().handles[Key(this->machine, this->name)];
        generation_ = State().generation;
    }
    ~ServiceHandle() override {
        bool gone = false;
        {
            std::lock_guard<std::mutex> guard(State().lock);
            const std::string key = Key(machine, name);
            auto open = State().handles.find(key);
            // A handle counted before a reset is not counted now.
            if (generation_ != State().generation || open == State().handles.end() || --open->second > 0) {
                return;
            }
            State().handles.erase(open);
            // The mark is used up only when the service is stopped. For one still running, the
            // first test fails and the mark stays, so a later handle closed after the stop can
            // still finish the deletion.
            gone = Current(State().services[key]) == SERVICE_STOPPED && State().deleted.erase(key) > 0;
        }
        // Done after the lock's scope has ended, so the registry work does not hold up other
        // service calls.
        if (gone) {
            RemoveIfMarked(machine, name);
        }
    }

    const std::string machine;
    const std::string name;

private:
    uint64_t generation_ = 0;
};

// Carries no data: its type alone tells UnlockServiceDatabase that a handle is a database lock.
class LockHandle : public HandleObject {};

// The cast gives null for a handle object of another kind as well as for none, so callers test one
// result and find the last error already set.
ServiceHandle* LookupService(SC_HANDLE handle) {
    ServiceHandle* service = dynamic_cast<ServiceHandle*>(LookupHandle(handle));
    if (service == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return service;
}

ManagerHandle* LookupManager(SC_HANDLE handle) {
    ManagerHandle* manager = dynamic_cast<ManagerHandle*>(LookupHandle(handle));
    if (manager == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return manager;
}

// The service's type, as it was created (a kernel driver when its key says
// none).
DWORD TypeOf(const ServiceHandle& handle) {
    DWORD type = SERVICE_KERNEL_DRIVER;
    RegistryTree(handle.machine).ReadDword(servicesPath + handle.name, "Type", type);
    return type;
}

// Clearing the structure first makes the exit codes, check point and wait hint read 0. A null
// status is skipped, which lets ControlService be called without one.
void FillStatus(DWORD type, DWORD state, SERVICE_STATUS* status) {
    if (status != nullptr) {
        std::memset(status, 0, sizeof(*status));
        status->dwServiceType = type;
        status->dwCurrentState = state;
        status->dwControlsAccepted = state == SERVICE_RUNNING ? 1 : 0;
    }
}

} // namespace

// Writes the registry only, so the service reads as stopped unless a state was set for its name
// before. The name "disk" gets the image path System32\\drivers\\disk.sys.
void AddService(const std::string& name, DWORD startType, const std::string& machine) {
    RegistryTree registry(machine);
    registry.SetDword(servicesPath + name, "Type", SERVICE_KERNEL_DRIVER);
    registry.SetDword(servicesPath + name, "Start", startType);
    registry.SetDword(servicesPath + name, "ErrorControl", SERVICE_ERROR_NORMAL);
    registry.SetString(servicesPath + name, "ImagePath",
                       u"System32\\drivers\\" + WidenText(name) + u".sys", 2 /* REG_EXPAND_SZ */);
}

// Delays are read when a start or stop is asked for, so a change already pending keeps its due
// time; neverRuns and neverStops are read at each look and act at once. The service need not exist
// yet.
void SetServiceBehaviour(const std::string& name, const ServiceBehaviour& behaviour,
                         const std::string& machine) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().services[Key(machine, name)].behaviour = behaviour;
}

void SetServiceRunning(const std::string& name, bool running, const std::string& machine) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().services[Key(machine, name)].state = running ? SERVICE_RUNNING : SERVICE_STOPPED;
}

bool ServiceExists(const std::string& name, const std::string& machine) {
    return Exists(machine, name);
}

// A name that is not installed also reads as SERVICE_STOPPED, since the lookup makes a default
// entry; ServiceExists tells the two apart.
DWORD ServiceState(const std::string& name, const std::string& machine) {
    std::lock_guard<std::mutex> guard(State().lock);
    return Current(State().services[Key(machine, name)]);
}

void RefuseDatabaseLock(int count, DWORD error) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().refusals = count;
    State().refusalError = error;
}

int DatabaseLockAttempts() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().lockAttempts;
}

void SetDatabaseLockedForStatusReads(int count) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().lockedForReads = count;
}

void SetLockStatusUnreadable(bool unreadable) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().statusUnreadable = unreadable;
}

// Registry keys stay, "DeleteFlag" values included. Handles still open carry the old generation,
// so closing them later cannot lower the count of handles opened after the reset.
void ResetServices() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().services.clear();
    State().locked = false;
    State().refusals = 0;
    State().refusalError = ERROR_SERVICE_DATABASE_LOCKED;
    State().lockAttempts = 0;
    State().lockedForReads = 0;
    State().statusUnreadable = false;
    State().handles.clear();
    State().deleted.clear();
    ++State().generation;
}

} // namespace Os

SC_HANDLE OpenSCManagerW(const WCHAR* machine, const WCHAR*, DWORD access) {
    std::string name = NarrowText(WideFrom(machine));
    if (!Os::RemoteMachineExists(name)) {
        SetLastError(ERROR_BAD_NETPATH);
        return nullptr;
    }
    Os::ManagerHandle* handle = new Os::ManagerHandle;
    handle->machine = name;
    handle->access = access;
    // Clears an error left by an earlier call, so a caller that looks at the last error after
    // success does not take it for this one's.
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(MakeHandle(handle));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* name, DWORD) {
    Os::ManagerHandle* owner = Os::LookupManager(manager);
    if (owner == nullptr) {
        return nullptr;
    }
    std::string service = NarrowText(WideFrom(name));
    if (!Os::Exists(owner->machine, service)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // The service object gets its own copy of the machine name, so the manager handle may be
    // closed first.
    return reinterpret_cast<SC_HANDLE>(MakeHandle(new Os::ServiceHandle(owner->machine, service)));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* name, const WCHAR* displayName, DWORD,
                         DWORD serviceType, DWORD startType, DWORD errorControl,
                         const WCHAR* binaryPath, const WCHAR* loadOrderGroup, DWORD* tagId,
                         const WCHAR*, const WCHAR*, const WCHAR*) {
    Os::ManagerHandle* owner = Os::LookupManager(manager);
    if (owner == nullptr) {
        return nullptr;
    }
    std::string service = NarrowText(WideFrom(name));
    if (service.empty() || binaryPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Os::RegistryTree registry(owner->machine);
    std::string path = std::string(Os::servicesPath) + service;
    if (Os::Exists(owner->machine, service)) {
        DWORD flag = 0;
        // Both cases refuse the creation; the code tells the caller whether the old service is
        // waiting for its deletion or is simply there.
        SetLastError(registry.ReadDword(path, "DeleteFlag", flag) && flag == 1 ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                                                : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    registry.SetDword(path, "Type", serviceType);
    registry.SetDword(path, "Start", startType);
    registry.SetDword(path, "ErrorControl", errorControl);
    registry.SetString(path, "ImagePath", WideFrom(binaryPath), REG_EXPAND_SZ);
    // Without a display name or a group the value is left out, not written empty.
    if (displayName != nullptr) {
        registry.SetString(path, "DisplayName", WideFrom(displayName));
    }
    if (loadOrderGroup != nullptr && loadOrderGroup[0] != 0) {
        registry.SetString(path, "Group", WideFrom(loadOrderGroup));
    }
    if (tagId != nullptr) {
        *tagId = 0;
    }
    {
        // This scope must end before the ServiceHandle below is built, because its constructor
        // takes the same lock.
        std::lock_guard<std::mutex> guard(Os::State().lock);
        // Clears a state left by an earlier service of this name. The behaviour in the same entry
        // is kept, so delays can be set before the service is created.
        Os::State().services[Os::Key(owner->machine, service)].state = SERVICE_STOPPED;
    }
    return reinterpret_cast<SC_HANDLE>(MakeHandle(new Os::ServiceHandle(owner->machine, service)));
}

BOOL DeleteService(SC_HANDLE service) {
    Os::ServiceHandle* handle = Os::LookupService(service);
    if (handle == nullptr) {
        return 0;
    }
    // The key can have gone while this handle stayed open; the answer is then the same as for a
    // marked service.
    if (!Os::Exists(handle->machine, handle->name)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return 0;
    }
    Os::RegistryTree registry(handle->machine);
    std::string path = std::string(Os::servicesPath) + handle->name;
    DWORD flag = 0;
    if (registry.ReadDword(path, "DeleteFlag", flag) && flag == 1) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return 0;
    }
    // Marked: it goes at its last handle's close once it is stopped; one
    // still running then stays marked until the machine's restart.
    registry.SetDword(path, "DeleteFlag", 1);
    std::lock_guard<std::mutex> guard(Os::State().lock);
    // This set tells a deletion asked for here from a "DeleteFlag" the registry already had: the
    // last close acts on the first kind alone.
    Os::State().deleted.insert(Os::Key(handle->machine, handle->name));
    return 1;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, const WCHAR**) {
    Os::ServiceHandle* handle = Os::LookupService(service);
    if (handle == nullptr) {
        return 0;
    }
    Os::RegistryTree registry(handle->machine);
    std::string path = std::string(Os::servicesPath) + handle->name;
    DWORD start = SERVICE_DEMAND_START;
    // A missing "Start" value does not stop the start, since the test needs a read that succeeds.
    if (registry.ReadDword(path, "Start", start) && start == SERVICE_DISABLED) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return 0;
    }
    std::lock_guard<std::mutex> guard(Os::State().lock);
    Os::Runtime& runtime = Os::State().services[Os::Key(handle->machine, handle->name)];
    // Anything but stopped is answered as already running, a service still stopping included.
    if (Os::Current(runtime) != SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return 0;
    }
    runtime.state = SERVICE_START_PENDING;
    runtime.changeAt = TickMilliseconds() + runtime.behaviour.startMilliseconds;
    // With a delay of 0 the change is due at once, so the service is running before the call
    // returns.
    Os::Current(runtime);
    return 1;
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
    Os::ServiceHandle* handle = Os::LookupService(service);
    if (handle == nullptr) {
        return 0;
    }
    // Read before the lock is taken, so the registry is not entered while it is held;
    // QueryServiceStatus keeps the same order.
    const DWORD type = Os::TypeOf(*handle);
    std::lock_guard<std::mutex> guard(Os::State().lock);
    Os::Runtime& runtime = Os::State().services[Os::Key(handle->machine, handle->name)];
    DWORD state = Os::Current(runtime);
    if (control == SERVICE_CONTROL_INTERROGATE) {
        Os::FillStatus(type, state, status);
        return 1;
    }
    if (control != SERVICE_CONTROL_STOP) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return 0;
    }
    if (state == SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        // The status is filled although the call fails, so the caller can see that the service is
        // stopped.
        Os::FillStatus(type, state, status);
        return 0;
    }
    // A stop is taken while the service is starting too, and one sent while it is stopping begins
    // the delay again.
    runtime.state = SERVICE_STOP_PENDING;
    runtime.changeAt = TickMilliseconds() + runtime.behaviour.stopMilliseconds;
    Os::FillStatus(type, Os::Current(runtime), status);
    return 1;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    Os::ServiceHandle* handle = Os::LookupService(service);
    if (handle == nullptr || status == nullptr) {
        return 0;
    }
    const DWORD type = Os::TypeOf(*handle);
    std::lock_guard<std::mutex> guard(Os::State().lock);
    Os::FillStatus(type, Os::Current(Os::State().services[Os::Key(handle->machine, handle->name)]), status);
    return 1;
}

// A database lock is refused here: it has to go through UnlockServiceDatabase, which also clears
// the shared flag.
BOOL CloseServiceHandle(SC_HANDLE handle) {
    HandleObject* object = LookupHandle(handle);
    if (dynamic_cast<Os::ServiceHandle*>(object) == nullptr &&
        dynamic_cast<Os::ManagerHandle*>(object) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return CloseHandle(handle);
}

SC_LOCK LockServiceDatabase(SC_HANDLE manager) {
    if (Os::LookupManager(manager) == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(Os::State().lock);
    ++Os::State().lockAttempts;
    // Scripted refusals come before the test of the real lock. A count of 2 refuses two requests
    // and then lets the third through to that test; -1 is not counted down.
    if (Os::State().refusals != 0) {
        if (Os::State().refusals > 0) {
            --Os::State().refusals;
        }
        SetLastError(Os::State().refusalError);
        return nullptr;
    }
    if (Os::State().locked) {
        SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
        return nullptr;
    }
    Os::State().locked = true;
    return MakeHandle(new Os::LockHandle);
}

BOOL UnlockServiceDatabase(SC_LOCK lock) {
    if (dynamic_cast<Os::LockHandle*>(LookupHandle(lock)) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(Os::State().lock);
        Os::State().locked = false;
    }
    return CloseHandle(lock);
}

BOOL QueryServiceLockStatusW(SC_HANDLE manager, QUERY_SERVICE_LOCK_STATUSW* status, DWORD size,
                             DWORD* needed) {
    Os::ManagerHandle* owner = Os::LookupManager(manager);
    if (owner == nullptr || needed == nullptr) {
        return 0;
    }
    if ((owner->access & SC_MANAGER_QUERY_LOCK_STATUS) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const std::u16string lockOwner = u".\\Installer";
    // Reckoned with the owner's text whether or not the lock is held, so the size told to a caller
    // still fits on the next call: 11 characters and a terminator, 24 bytes behind the structure.
    DWORD full = static_cast<DWORD>(sizeof(QUERY_SERVICE_LOCK_STATUSW) + (lockOwner.size() + 1) * 2);
    std::lock_guard<std::mutex> guard(Os::State().lock);
    if (Os::State().statusUnreadable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Leaves before the scripted count is touched, so asking for the size does not use up one of
    // the reads.
    if (status == nullptr || size < full) {
        *needed = full;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    bool lockedByOther = Os::State().lockedForReads != 0;
    if (Os::State().lockedForReads > 0) {
        --Os::State().lockedForReads;
    }
    // The owner's name lies right behind the structure in the caller's buffer, so lpLockOwner is
    // good for as long as that buffer is.
    WCHAR* text = reinterpret_cast<WCHAR*>(reinterpret_cast<uint8_t*>(status) +
                                           sizeof(QUERY_SERVICE_LOCK_STATUSW));
    std::u16string shown = lockedByOther || Os::State().locked ? lockOwner : u"";
    std::memcpy(text, shown.c_str(), (shown.size() + 1) * 2);
    status->fIsLocked = lockedByOther || Os::State().locked ? 1 : 0;
    status->lpLockOwner = text;
    status->dwLockDuration = status->fIsLocked ? 5 : 0;
    *needed = full;
    return 1;
}

} // namespace Platform
