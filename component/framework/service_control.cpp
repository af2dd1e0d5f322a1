/*
 * Drives Windows services through the service control manager and through the registry keys kept
 * for each service. CServiceManager holds one connection and its database lock; CServiceControl
 * owns such a manager and adds the handle of one named service. Calls to the service itself run
 * between OpenService, which connects where needed, and CloseService, which drops both handles.
 * Start type, delete flag and device entries go through a CRegistryKey built for the one call.
 * Create differs in order: it needs a manager connection that is already open.
 */
#include "component/framework/service_control.h"

#include <vector>

#include "component/framework/registry_key.h"
#include "platform/os/setupapi.h"
#include "platform/threads/clock.h"

namespace Framework {

using namespace Platform;

namespace {

const char16_t* const servicesKey = u"System\\CurrentControlSet\\Services\\";
const char16_t* const legacyKey = u"System\\CurrentControlSet\\Enum\\Root\\LEGACY_";
const int lockTries = 61;
const uint32_t lockRetryMilliseconds = 1000;
const int servicePolls = 600;
const uint32_t servicePollMilliseconds = 100;
const int unlockReads = 100;
const uint32_t unlockWaitMilliseconds = 5000;
const int statusBufferGrowths = 4;

CStr Upper(const CStr& text) {
    CStr upper(text);
    upper.MakeUpper();
    return upper;
}

// Reads the lock status once: 1 locked, 0 unlocked, -1 unreadable.
int ReadLockStatus() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_QUERY_LOCK_STATUS);
    if (manager == nullptr) {
        return -1;
    }
    // The lock owner's name comes back behind the structure in the same buffer, so the structure's
    // size alone may not do; the 64 extra bytes are a first try.
    std::vector<uint8_t> buffer(sizeof(QUERY_SERVICE_LOCK_STATUSW) + 64, 0);
    int result = -1;
    // One query plus four growths makes at most five. The status pointer is taken anew each round
    // because assign may move the buffer.
    for (int growth = 0; growth <= statusBufferGrowths; ++growth) {
        DWORD needed = 0;
        auto* status = reinterpret_cast<QUERY_SERVICE_LOCK_STATUSW*>(buffer.data());
        if (QueryServiceLockStatusW(manager, status, static_cast<DWORD>(buffer.size()), &needed)) {
            result = status->fIsLocked ? 1 : 0;
            break;
        }
        // Asking again helps only when a larger buffer was called for; any other failure ends with
        // -1.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) {
            break;
        }
        buffer.assign(needed, 0);
    }
    CloseServiceHandle(manager);
    return result;
}

} // namespace

// ---------------------------------------------------------------------------

CServiceManager::CServiceManager(const CStr& machine) : machine_(machine) {}

CServiceManager::~CServiceManager() {
    CloseManager();
}

// An open connection is reused and lastError_ then stays as it was. After a new attempt the code
// is stored on success too, so it tells something only when the result is 0.
int CServiceManager::OpenManager() {
    if (manager_ == nullptr) {
        manager_ = OpenSCManagerW(machine_.empty() ? nullptr : machine_.GetText(), nullptr,
                                  SC_MANAGER_ALL_ACCESS);
        lastError_ = Platform::GetLastError();
    }
    return manager_ != nullptr ? 1 : 0;
}

int CServiceManager::CloseManager() {
    // The lock goes first, while the connection it was taken on is still open.
    if (lock_ != nullptr) {
        UnlockDatabase();
    }
    if (manager_ != nullptr) {
        CloseServiceHandle(manager_);
        manager_ = nullptr;
    }
    return 1;
}

// Needs OpenManager first. Only ERROR_SERVICE_DATABASE_LOCKED is worth waiting for; any other
// error ends the tries at once, with its code in lastError_.
int CServiceManager::LockDatabase() {
    if (manager_ == nullptr) {
        return 0;
    }
    for (int attempt = 1; attempt <= lockTries; ++attempt) {
        lock_ = LockServiceDatabase(manager_);
        lastError_ = Platform::GetLastError();
        if (lock_ != nullptr) {
            return 1;
        }
        if (lastError_ != ERROR_SERVICE_DATABASE_LOCKED) {
            return 0;
        }
        // No pause follows the last try: 61 tries have 60 pauses of 1000 ms, about a minute at
        // most.
        if (attempt < lockTries) {
            Platform::Sleep(lockRetryMilliseconds);
        }
    }
    return 0;
}

int CServiceManager::UnlockDatabase() {
    if (lock_ == nullptr) {
        return 0;
    }
    int released = UnlockServiceDatabase(lock_) ? 1 : 0;
    lastError_ = Platform::GetLastError();
    // Cleared even when the release failed, so the same lock is not released twice; a further call
    // returns 0.
    lock_ = nullptr;
    return released;
}

// Needs no OpenManager, since ReadLockStatus connects by itself for each read. One read comes
// before the loop and up to 100 follow, each after 5 seconds, so the wait ends after about 500
// seconds. Here 1 is the bad outcome: still locked.
int CServiceManager::WaitForDatabaseUnlock() {
    // A status that cannot be read counts as locked, so the wait stays bounded.
    int locked = ReadLockStatus();
    for (int read = 0; locked != 0 && read < unlockReads; ++read) {
        Platform::Sleep(unlockWaitMilliseconds);
        locked = ReadLockStatus();
    }
    return locked != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------

CServiceControl::CServiceControl() = default;

CServiceControl::CServiceControl(const CStr& serviceName) : name_(serviceName) {
    if (manager_.OpenManager()) {
        managerHandle_ = manager_.GetHandle();
    }
}

// The name is kept only when the manager opens. Otherwise it stays empty, and OpenService then
// returns 0 even if a later connection succeeds.
CServiceControl::CServiceControl(const CStr& machine, const CStr& serviceName)
    : manager_(machine), registryMachine_(machine) {
    if (manager_.OpenManager()) {
        managerHandle_ = manager_.GetHandle();
        name_ = serviceName;
    }
}

CServiceControl::~CServiceControl() {
    CloseService();
}

CStr CServiceControl::ServiceKeyPath() const {
    return CStr(servicesKey + name_);
}

// Does nothing when the service is already open. A failure at the name or the service leaves the
// manager connected. SERVICE_ALL_ACCESS is asked for, so an existing service the caller has no
// full rights to also gives 0.
int CServiceControl::OpenService() {
    if (service_ != nullptr) {
        return 1;
    }
    if (!manager_.OpenManager()) {
        return 0;
    }
    managerHandle_ = manager_.GetHandle();
    if (name_.empty()) {
        return 0;
    }
    service_ = OpenServiceW(managerHandle_, name_.GetText(), SERVICE_ALL_ACCESS);
    return service_ != nullptr ? 1 : 0;
}

int CServiceControl::CloseService() {
    if (service_ != nullptr) {
        CloseServiceHandle(service_);
        service_ = nullptr;
    }
    manager_.CloseManager();
    // Only a copy of the handle that manager_ has just closed; OpenService fetches a new one.
    managerHandle_ = nullptr;
    return 1;
}

int CServiceControl::IsRunning() {
    if (!OpenService()) {
        return 0;
    }
    SERVICE_STATUS status = {};
    // Every state but stopped counts as running, including paused and the pending ones.
    int running = QueryServiceStatus(service_, &status) && status.dwCurrentState != SERVICE_STOPPED;
    CloseService();
    return running ? 1 : 0;
}

int CServiceControl::Start() {
    if (IsRunning()) {
        return 1;
    }
    // IsRunning has closed the handles again, so the service is opened a second time.
    if (!OpenService()) {
        return 0;
    }
    int accepted = StartServiceW(service_, 0, nullptr) ? 1 : 0;
    // Waits for the running state up to 600 times 100 ms, about a minute. Running out of polls
    // does not change the result, which tells only that the start was accepted.
    if (accepted) {
        for (int poll = 0; poll < servicePolls; ++poll) {
            Platform::Sleep(servicePollMilliseconds);
            SERVICE_STATUS status = {};
            if (QueryServiceStatus(service_, &status) && status.dwCurrentState == SERVICE_RUNNING) {
                break;
            }
        }
    }
    CloseService();
    return accepted;
}

int CServiceControl::Stop() {
    if (!OpenService()) {
        return 0;
    }
    SERVICE_STATUS status = {};
    int accepted = ControlService(service_, SERVICE_CONTROL_STOP, &status) ? 1 : 0;
    if (accepted) {
        for (int poll = 0; poll < servicePolls; ++poll) {
            Platform::Sleep(servicePollMilliseconds);
            if (QueryServiceStatus(service_, &status) && status.dwCurrentState == SERVICE_STOPPED) {
                break;
            }
        }
    }
    CloseService();
    return accepted;
}

int CServiceControl::Control(DWORD code, SERVICE_STATUS* status) {
    if (!OpenService()) {
        return 0;
    }
    // ControlService needs somewhere to write the status, so a caller passing null gets this one.
    SERVICE_STATUS local = {};
    int result = ControlService(service_, code, status != nullptr ? status : &local) ? 1 : 0;
    CloseService();
    return result;
}

// Uses the manager connection as it stands, so after a CloseService it returns 0 until OpenService
// has connected again. The database stays locked only around CreateServiceW and is released
// whether or not that succeeded.
int CServiceControl::Create(const char16_t* displayName, const char16_t* binaryPath,
                            DWORD serviceType, DWORD startType, const char16_t* loadOrderGroup,
                            const char16_t* dependencies) {
    if (manager_.GetHandle() == nullptr || name_.empty() || !manager_.LockDatabase()) {
        return 0;
    }
    SC_HANDLE created = CreateServiceW(manager_.GetHandle(), name_.GetText(), displayName,
                                       SERVICE_ALL_ACCESS, serviceType, startType,
                                       SERVICE_ERROR_NORMAL, binaryPath, loadOrderGroup, nullptr,
                                       dependencies, nullptr, nullptr);
    manager_.UnlockDatabase();
    if (created == nullptr) {
        return 0;
    }
    CloseServiceHandle(created);
    return 1;
}

int CServiceControl::Delete(int force) {
    if (IsRunning() && !force) {
        return Disable();
    }
    int deleted = 1; // a service that cannot be opened counts as deleted
    if (OpenService()) {
        deleted = DeleteService(service_) ? 1 : 0;
        CloseService();
    }
    // The service's event source goes as well, whatever became of the service; this step does not
    // affect the result.
    CRegistryKey eventLog(registryMachine_,
                          CStr(u"System\\CurrentControlSet\\Services\\EventLog\\System\\" + name_));
    eventLog.DeleteTree();
    return deleted;
}

// Both sides must agree: the manager opens the service and its registry key exists.
int CServiceControl::IsInstalled() {
    if (!OpenService()) {
        return 0;
    }
    CloseService();
    CRegistryKey key(registryMachine_, ServiceKeyPath());
    return key.Exists();
}

int CServiceControl::IsDisabled() {
    if (!IsInstalled()) {
        return 0;
    }
    CRegistryKey key(registryMachine_, ServiceKeyPath());
    DWORD start = 0;
    return key.ReadDword(u"Start", start) && start == SERVICE_DISABLED ? 1 : 0;
}

int CServiceControl::Disable() {
    if (!IsInstalled()) {
        return 0;
    }
    CRegistryKey key(registryMachine_, ServiceKeyPath());
    return key.WriteDword(u"Start", SERVICE_DISABLED);
}

// The delete flag is removed before the start type is written. Its absence is normal, so only the
// write decides the result.
int CServiceControl::Enable(DWORD startType) {
    if (!IsInstalled()) {
        return 0;
    }
    CRegistryKey key(registryMachine_, ServiceKeyPath());
    key.DeleteValue(u"DeleteFlag");
    return key.WriteDword(u"Start", startType);
}

// Two signs are tried: DeleteFlag in the service's key, then the status of its legacy device
// instance. The second is also read for a service that is not installed.
int CServiceControl::IsMarkedForDeletion() {
    if (IsInstalled()) {
        CRegistryKey key(registryMachine_, ServiceKeyPath());
        DWORD flag = 0;
        if (key.ReadDword(u"DeleteFlag", flag) && flag == 1) {
            return 1;
        }
    }
    if (name_.empty()) {
        return 0;
    }
    CRegistryKey instance(CStr(legacyKey + name_ + u"\\0000"));
    DWORD flags = 0;
    // The whole value must match; 0x40008 with one more bit set gives 0.
    return instance.ReadDword(u"StatusFlags", flags) && flags == 0x40008 ? 1 : 0;
}

int CServiceControl::LegacyInstanceExists() {
    CRegistryKey key(CStr(legacyKey + Upper(name_) + u"\\0000"));
    // Read access is enough here and replaces the key's default of KEY_ALL_ACCESS.
    key.SetAccess(KEY_READ);
    return key.Exists();
}

int CServiceControl::LegacyDeviceExists() {
    CRegistryKey key(registryMachine_, CStr(legacyKey + Upper(name_)));
    key.SetAccess(KEY_READ);
    return key.Exists();
}

int CServiceControl::RemoveLegacyDevice(const char16_t* className) {
    if (name_.empty() || className == nullptr || className[0] == 0) {
        return 0;
    }
    // A class name that stands for more than five GUIDs makes the lookup fail; of those found, the
    // first is used.
    Platform::GUID guids[5];
    DWORD count = 0;
    if (!Platform::SetupDiClassGuidsFromNameW(className, guids, 5, &count) || count == 0) {
        return 0;
    }
    Platform::HDEVINFO set = Platform::SetupDiCreateDeviceInfoList(&guids[0], nullptr);
    if (set == Platform::INVALID_HANDLE_VALUE) {
        return 0;
    }
    CStr instance = CStr(u"Root\\LEGACY_") + name_ + u"\\0000";
    Platform::SP_DEVINFO_DATA data;
    // SetupAPI checks the structure by this size, so it must be set before the call.
    data.cbSize = sizeof(data);
    // The device must be opened into the set before it can be removed from the system; the set is
    // destroyed after either outcome.
    int removed = Platform::SetupDiOpenDeviceInfoW(set, instance.GetText(), nullptr, 0, &data) &&
                          Platform::SetupDiRemoveDevice(set, &data)
                      ? 1
                      : 0;
    Platform::SetupDiDestroyDeviceInfoList(set);
    return removed;
}

// The Count value under the service's Enum key gives the answer; a missing key or value reads as
// no instances.
int CServiceControl::HasDeviceInstances() {
    CRegistryKey key(CStr(servicesKey + Upper(name_) + u"\\Enum"));
    key.SetAccess(KEY_READ);
    DWORD count = 0;
    return key.ReadDword(u"Count", count) && count != 0 ? 1 : 0;
}

} // namespace Framework
