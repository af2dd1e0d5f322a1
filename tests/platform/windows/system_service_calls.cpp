// The comparison's service calls on the system's own service control
// manager.
#include "tests/platform/os/handle_numbers.h"
#include "tests/platform/os/service_calls.h"

#include <windows.h>


namespace ServiceCompare {

namespace {

std::wstring WideOf(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// Runs the comparison's service calls on the local service control manager. OpenManager comes
// first, as its number is needed by Open and Create, whose numbers serve the calls on a service.
// Managers and services share one handle table, so Close takes either kind. Answers are 0 or the
// Win32 error.
class SystemServiceCalls : public ServiceCalls {
public:
    // Closing a handle neither stops nor deletes its service; a caller that made one has to call
    // Delete.
    ~SystemServiceCalls() override {
        for (SC_HANDLE handle : handles_.TakeAll()) {
            ::CloseServiceHandle(handle);
        }
    }

    uint32_t OpenManager(uint64_t& manager) override {
        // The two nulls mean this machine and its active database. Full access normally needs
        // administrator rights.
        return Keep(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), manager);
    }
    uint32_t Open(uint64_t manager, const std::u16string& name, uint64_t& service) override {
        return Keep(::OpenServiceW(Of(manager), WideOf(name).c_str(), SERVICE_ALL_ACCESS), service);
    }
    uint32_t Create(uint64_t manager, const std::u16string& name, const std::u16string& binary, bool disabled,
                    uint64_t& service) override {
        // The name serves as the display name too. A disabled service exists but refuses Start,
        // while a demand-start one waits for it.
        return Keep(::CreateServiceW(Of(manager), WideOf(name).c_str(), WideOf(name).c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, disabled ? SERVICE_DISABLED : SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, WideOf(binary).c_str(), nullptr, nullptr, nullptr,
                                     nullptr, nullptr),
                    service);
    }
    // Success means the start was accepted; the service may still be starting, which Query shows
    // in the state.
    uint32_t Start(uint64_t service) override {
        return ::StartServiceW(Of(service), 0, nullptr) ? 0 : ::GetLastError();
    }
    uint32_t Query(uint64_t service, Status& status) override {
        SERVICE_STATUS got{};
        // On failure the caller's status keeps what it held.
        if (!::QueryServiceStatus(Of(service), &got)) {
            return ::GetLastError();
        }
        status.type = got.dwServiceType;
        status.state = got.dwCurrentState;
        status.controlsAccepted = got.dwControlsAccepted;
        return 0;
    }
    uint32_t Stop(uint64_t service) override {
        // ControlService requires this buffer, though its content is dropped. The service may
        // still be stopping when the call returns.
        SERVICE_STATUS got{};
        return ::ControlService(Of(service), SERVICE_CONTROL_STOP, &got) ? 0 : ::GetLastError();
    }
    // This marks the service for deletion; it goes once it has stopped and its open handles are
    // closed.
    uint32_t Delete(uint64_t service) override { return ::DeleteService(Of(service)) ? 0 : ::GetLastError(); }
    uint32_t Close(uint64_t handle) override {
        // Starts null, so the system has a defined handle to judge if the table leaves it unset.
        SC_HANDLE closing = nullptr;
        handles_.Take(handle, closing);
        return ::CloseServiceHandle(closing) ? 0 : ::GetLastError();
    }

private:
    // A null handle is not stored, and no call comes between the failed one and the read of its
    // error. Number 0 then tells the caller there is no handle.
    uint32_t Keep(SC_HANDLE handle, uint64_t& number) {
        number = handle == nullptr ? 0 : handles_.Keep(handle);
        return handle == nullptr ? ::GetLastError() : 0;
    }
    SC_HANDLE Of(uint64_t number) const { return handles_.Find(number); }

    CompareCalls::HandleNumbers<SC_HANDLE> handles_;
};

} // namespace

std::unique_ptr<ServiceCalls> MakeSystemServiceCalls() {
    return std::make_unique<SystemServiceCalls>();
}

} // namespace ServiceCompare
