// The service control manager of the simulated OS, kept over the registry:
// a service is the key "SYSTEM\\CurrentControlSet\\Services\\<name>" with a
// "Type" value ("Start", "ImagePath", "DisplayName", "DeleteFlag" beside it).
// Run states follow the virtual clock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;
typedef void* SC_LOCK;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;
constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;

constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_DATABASE_LOCKED = 1055;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

struct QUERY_SERVICE_LOCK_STATUSW {
    DWORD fIsLocked;
    WCHAR* lpLockOwner; // points into the caller's buffer
    DWORD dwLockDuration;
};

// A null or empty machine is the local one; a remote machine must have been
// added (platform/os/registry/registry_sim.h), else ERROR_BAD_NETPATH.
SC_HANDLE OpenSCManagerW(const WCHAR* machine, const WCHAR* database, DWORD access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* name, DWORD access);
SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* name, const WCHAR* displayName,
                         DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const WCHAR* binaryPath, const WCHAR* loadOrderGroup, DWORD* tagId,
                         const WCHAR* dependencies, const WCHAR* account, const WCHAR* password);
// Marks the service ("DeleteFlag" 1): it goes when its last handle is
// closed while it is stopped (a marked service is still opened, and not
// created again: ERROR_SERVICE_MARKED_FOR_DELETE); one still running then,
// or one the machine's registry marked before, stays marked until the
// machine's restart.
BOOL DeleteService(SC_HANDLE service);
BOOL StartServiceW(SC_HANDLE service, DWORD argumentCount, const WCHAR** arguments);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL CloseServiceHandle(SC_HANDLE handle);
SC_LOCK LockServiceDatabase(SC_HANDLE manager);
BOOL UnlockServiceDatabase(SC_LOCK lock);
// ERROR_INSUFFICIENT_BUFFER with the size needed when `size` is too small.
BOOL QueryServiceLockStatusW(SC_HANDLE manager, QUERY_SERVICE_LOCK_STATUSW* status, DWORD size,
                             DWORD* needed);

namespace Os {

struct ServiceBehaviour {
    uint64_t startMilliseconds = 0; // from START_PENDING to RUNNING
    uint64_t stopMilliseconds = 0;  // from STOP_PENDING to STOPPED
    bool neverRuns = false;         // stays START_PENDING
    bool neverStops = false;        // stays STOP_PENDING
};

// Adds an installed service (its registry key and values) on a machine.
void AddService(const std::string& name, DWORD startType = SERVICE_DEMAND_START,
                const std::string& machine = std::string());
void SetServiceBehaviour(const std::string& name, const ServiceBehaviour& behaviour,
                         const std::string& machine = std::string());
// Puts a service in the running state at once.
void SetServiceRunning(const std::string& name, bool running,
                       const std::string& machine = std::string());
bool ServiceExists(const std::string& name, const std::string& machine = std::string());
// The current state (SERVICE_STOPPED ... SERVICE_RUNNING).
DWORD ServiceState(const std::string& name, const std::string& machine = std::string());

// The next `count` lock requests are refused with `error` (-1: all of them).
void RefuseDatabaseLock(int count, DWORD error = ERROR_SERVICE_DATABASE_LOCKED);
int DatabaseLockAttempts();
// Another owner holds the lock for the next `count` status reads (-1: always).
void SetDatabaseLockedForStatusReads(int count);
// Lock-status reads fail with ERROR_ACCESS_DENIED.
void SetLockStatusUnreadable(bool unreadable);

void ResetServices();

} // namespace Os
} // namespace Platform
