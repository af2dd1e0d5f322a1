// The service-manager connection and the service wrapper. Every operation
// opens what it needs and closes it again before returning.
#pragma once

#include "component/framework/cstr.h"
#include "platform/os/services.h"

namespace Framework {

class CServiceManager {
public:
    explicit CServiceManager(const CStr& machine = CStr());
    ~CServiceManager();
    CServiceManager(const CServiceManager&) = delete;
    CServiceManager& operator=(const CServiceManager&) = delete;

    int OpenManager();
    int CloseManager();
    // Up to 61 tries one second apart while the database is locked by another.
    int LockDatabase();
    int UnlockDatabase();
    // 1 when the database was still locked after 100 reads 5 s apart.
    int WaitForDatabaseUnlock();

    Platform::SC_HANDLE GetHandle() const { return manager_; }
    Platform::DWORD GetLastErrorCode() const { return lastError_; }

private:
    Platform::SC_HANDLE manager_ = nullptr;
    Platform::SC_LOCK lock_ = nullptr;
    CStr machine_;
    Platform::DWORD lastError_ = 0;
};

class CServiceControl {
public:
    CServiceControl();
    explicit CServiceControl(const CStr& serviceName);
    CServiceControl(const CStr& machine, const CStr& serviceName);
    ~CServiceControl();
    CServiceControl(const CServiceControl&) = delete;
    CServiceControl& operator=(const CServiceControl&) = delete;

    int OpenService();
    int CloseService();
    int IsRunning();
    // Whether the start was accepted; waits up to 600 polls of 100 ms.
    int Start();
    // Whether the stop was accepted; waits up to 600 polls of 100 ms.
    int Stop();
    int Control(Platform::DWORD code, Platform::SERVICE_STATUS* status);
    int Create(const char16_t* displayName, const char16_t* binaryPath, Platform::DWORD serviceType,
               Platform::DWORD startType, const char16_t* loadOrderGroup,
               const char16_t* dependencies);
    // A running service with force 0 is only disabled.
    int Delete(int force);
    int IsInstalled();
    int IsDisabled();
    int Disable();
    int Enable(Platform::DWORD startType);
    int IsMarkedForDeletion();
    int LegacyInstanceExists();
    int LegacyDeviceExists();
    int HasDeviceInstances();
    // Removes the device "Root\\LEGACY_<name>\\0000" of the setup class;
    // the removal's result, 0 when any step fails.
    int RemoveLegacyDevice(const char16_t* className);

private:
    CStr ServiceKeyPath() const;

    CStr name_;
    Platform::SC_HANDLE service_ = nullptr;
    CServiceManager manager_;
    Platform::SC_HANDLE managerHandle_ = nullptr;
    CStr registryMachine_;
};

} // namespace Framework
