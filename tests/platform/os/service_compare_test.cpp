// The simulated OS's service control manager against a real system's: the
// same calls on the simulated services and, on Windows, on the system's
// (Wine's under the test command), every answer the same. No service is
// started that would run: the simulated ones run no program.
#include "platform/os/os_reset.h"
#include "platform/os/services.h"
#include "tests/support/system.h"
#include "tests/platform/os/handle_numbers.h"
#include "tests/platform/os/service_calls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Platform;
using ServiceCompare::ServiceCalls;
using ServiceCompare::Status;

// Plays one fixed script of service calls, Transcript, against a ServiceCalls and turns the
// answers into text, so two systems are compared by comparing two strings. This class puts the
// simulated calls behind that interface: the SC_HANDLEs stay in handles_, and the script holds
// only their numbers, which never enter the text. The test plays the script on the simulation
// between two resets, then on the system's calls where there are any. The order of the script
// matters, because later steps use the services and open handles that earlier ones leave behind.
class SimulatedServiceCalls : public ServiceCalls {
public:
    uint32_t OpenManager(uint64_t& manager) override {
        return Keep(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), manager);
    }
    uint32_t Open(uint64_t manager, const std::u16string& name, uint64_t& service) override {
        return Keep(OpenServiceW(Of(manager), name.c_str(), SERVICE_ALL_ACCESS), service);
    }
    uint32_t Create(uint64_t manager, const std::u16string& name, const std::u16string& binary, bool disabled,
                    uint64_t& service) override {
        // The name is passed twice because it also serves as the display name.
        return Keep(CreateServiceW(Of(manager), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, disabled ? SERVICE_DISABLED : SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
                    service);
    }
    uint32_t Start(uint64_t service) override { return StartServiceW(Of(service), 0, nullptr) ? 0 : GetLastError(); }
    uint32_t Query(uint64_t service, Status& status) override {
        SERVICE_STATUS got{};
        // On failure `status` is left as the caller passed it, so only a successful query changes
        // what is written down.
        if (!QueryServiceStatus(Of(service), &got)) {
            return GetLastError();
        }
        status.type = got.dwServiceType;
        status.state = got.dwCurrentState;
        status.controlsAccepted = got.dwControlsAccepted;
        return 0;
    }
    uint32_t Stop(uint64_t service) override {
        // ControlService needs somewhere to write the status. The script asks for the status with
        // Query instead, so this copy is dropped.
        SERVICE_STATUS got{};
        return ControlService(Of(service), SERVICE_CONTROL_STOP, &got) ? 0 : GetLastError();
    }
    uint32_t Delete(uint64_t service) override { return DeleteService(Of(service)) ? 0 : GetLastError(); }
    uint32_t Close(uint64_t handle) override {
        SC_HANDLE closing = nullptr;
        // Take's own result is not looked at: `closing` starts null, so CloseServiceHandle is
        // called either way and its answer is the one reported.
        handles_.Take(handle, closing);
        return CloseServiceHandle(closing) ? 0 : GetLastError();
    }

private:
    // Turns a returned handle into the interface's form: a null handle gives number 0 and the last
    // error, another one is stored and answers 0. Nothing is stored on failure, so no other call
    // comes between the failed one and GetLastError.
    uint32_t Keep(SC_HANDLE handle, uint64_t& number) {
        number = handle == nullptr ? 0 : handles_.Keep(handle);
        return handle == nullptr ? GetLastError() : 0;
    }
    SC_HANDLE Of(uint64_t number) const { return handles_.Find(number); }

    CompareCalls::HandleNumbers<SC_HANDLE> handles_;
};

// The same calls on a system's services, each answer written down. `name`
// is a service no one else has.
std::string Transcript(ServiceCalls& calls, const std::u16string& name) {
    std::string said;
    auto note = [&said](const std::string& what, uint32_t answer) {
        said += what + " -> " + std::to_string(answer) + "\n";
    };
    auto query = [&](const std::string& what, uint64_t service) {
        // A new Status for each query keeps an earlier answer out of a failed one, which then
        // shows 0/0/0. A stopped service of its own process that accepts no controls gives "query
        // it 16/1/0 -> 0".
        Status status;
        const uint32_t answer = calls.Query(service, status);
        note("query " + what + " " + std::to_string(status.type) + "/" + std::to_string(status.state) + "/" +
                 std::to_string(status.controlsAccepted),
             answer);
    };
    uint64_t manager = 0;
    note("open the manager", calls.OpenManager(manager));
    uint64_t service = 0;
    note("open a service that is not there", calls.Open(manager, name, service));
    note("create it", calls.Create(manager, name, u"C:\\VaskServiceCompare\\service.exe", false, service));
    uint64_t again = 0;
    note("create it again", calls.Create(manager, name, u"C:\\other.exe", false, again));
    uint64_t other = 0;
    std::u16string upper;
    for (char16_t c : name) {
        // Only a to z are changed, so "VaskServiceCompare" becomes "VASKSERVICECOMPARE" and digits
        // stay. Service names are matched without regard to case, so this should reach the same
        // service.
        upper.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c);
    }
    note("open it in capitals", calls.Open(manager, upper, other));
    query("it", other);
    note("stop it, stopped", calls.Stop(other));
    // `service` from the create stays open; the deletion steps below depend on it.
    note("close the second handle", calls.Close(other));

    uint64_t disabled = 0;
    const std::u16string disabledName = name + u"Off";
    note("create a disabled one", calls.Create(manager, disabledName, u"C:\\other.exe", true, disabled));
    note("start the disabled one", calls.Start(disabled));
    query("the disabled one", disabled);
    note("delete the disabled one", calls.Delete(disabled));
    note("close it", calls.Close(disabled));
    note("open the disabled one after its delete", calls.Open(manager, disabledName, disabled));

    note("delete it", calls.Delete(service));
    // The handle in `service` is still open, so the first delete only marks the service and this
    // one meets the mark.
    note("delete it again", calls.Delete(service));
    note("open it, deleted while a handle is open", calls.Open(manager, name, other));
    // Whether a marked service can still be opened is left to the system. If it can, this handle
    // must be closed again, or closing `service` below would not be closing the last one.
    if (other != 0) {
        note("create it, marked", calls.Create(manager, name, u"C:\\other.exe", false, again));
        note("close the handle opened after its delete", calls.Close(other));
    }
    query("it, marked", service);
    note("close its handle", calls.Close(service));
    note("open it after its last handle", calls.Open(manager, name, other));
    if (other != 0) {
        calls.Close(other);
    }
    note("close the manager", calls.Close(manager));
    return said;
}

TEST(ServiceCompare, TheSimulatedServicesAnswerAsTheSystemsOwnDo) {
    Os::ResetOs();
    std::string simulated;
    {
        SimulatedServiceCalls calls;
        simulated = Transcript(calls, u"VaskServiceCompare");
    }
    Os::ResetOs();
    std::unique_ptr<ServiceCalls> system = ServiceCompare::MakeSystemServiceCalls();
    if (!system) {
        // With no system to compare with, one line of the transcript still shows that the script
        // got as far as creating a service.
        EXPECT_NE(simulated.find("create it -> 0\n"), std::string::npos) << simulated;
        GTEST_SKIP() << "no Win32 service calls to compare with on this system";
    }
    // A name of this process's own: a run that failed half-way may have
    // left one of its services in the system's database.
    const std::string number = std::to_string(TestSupport::ProcessId());
    // The transcript never contains the service's name, so the two runs may use different names
    // and still compare equal.
    EXPECT_EQ(simulated, Transcript(*system, u"VaskServiceCompare" + std::u16string(number.begin(), number.end())));
}

} // namespace
