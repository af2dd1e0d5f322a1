// The simulated OS's own answers: access lists, services, facts and modules.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/os_reset.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/os/security.h"
#include "platform/os/services.h"
#include "platform/os/system_info.h"

using namespace Platform;

namespace {

// Drives the simulated OS through its Windows-named calls and uses the Os:: functions to arrange
// or inspect the state behind them. That state belongs to no test object, so the fixture resets it
// on both sides of a test. Within a test the steps build on each other: a service is created,
// started, marked and closed in turn, and a moved line meets a different state. SetList serves the
// access list test, turning one account and one mask into a list and applying it through a key
// handle opened with chosen rights.
class OsSimTest : public ::testing::Test {
protected:
    void SetUp() override { Os::ResetOs(); }
    void TearDown() override { Os::ResetOs(); }

    // Sets a one-entry access list on a key; true when the call succeeded.
    static bool SetList(const char* path, DWORD subAuthority, DWORD access, REGSAM handleAccess) {
        HKEY key = nullptr;
        // The rights asked for here decide whether the list can be set later, so callers vary
        // them. A failed open and a refused list both give false.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, handleAccess, &key) != 0) {
            return false;
        }
        PSID sid = nullptr;
        // Two sub-authorities make a built-in group's SID: 32, then the caller's number, so 544
        // gives S-1-5-32-544, the administrators.
        AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                 subAuthority, 0, 0, 0, 0, 0, 0, &sid);
        EXPLICIT_ACCESS_W entry;
        // The fields not set below, such as inheritance and the multiple trustee, have to be zero.
        std::memset(&entry, 0, sizeof(entry));
        entry.grfAccessPermissions = access;
        entry.grfAccessMode = SET_ACCESS;
        // With this form ptstrName is read as a pointer to a SID, not as text, which is why the
        // cast below is right.
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.ptstrName = static_cast<WCHAR*>(sid);
        PACL acl = nullptr;
        // An ASSERT would not compile in a function that returns bool; this one also lets the
        // releases below run.
        EXPECT_EQ(ERROR_SUCCESS, SetEntriesInAclW(1, &entry, nullptr, &acl));
        // Only the DACL is named, so the null owner, group and audit list are not applied.
        // Changing it needs WRITE_DAC on the handle.
        DWORD result = SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, acl, nullptr);
        // The list comes from the local heap and the SID from its own allocator, so each has its
        // own release. The result is already held, so a refusal frees them too.
        LocalFree(acl);
        FreeSid(sid);
        RegCloseKey(key);
        return result == ERROR_SUCCESS;
    }
};

// Each accepted list before the last misses one condition: users with full control, then
// administrators with read only. Only the list that meets both lifts the refusal.
TEST_F(OsSimTest, OnlyAnAdministratorsFullControlListReleasesAKey) {
    const char* path = "SOFTWARE\\Held";
    // No other step creates this key, yet SetList opens it afterwards.
    Os::LocalRegistry().RefuseDeletion(path, Os::DeleteRefusal::UntilAccessReset);
    EXPECT_FALSE(SetList(path, DOMAIN_ALIAS_RID_ADMINS, KEY_ALL_ACCESS, KEY_READ)); // no WRITE_DAC
    // The ASSERT separates the two questions: the call itself succeeds, and the list still does
    // not count as a reset.
    ASSERT_TRUE(SetList(path, 545 /* users */, KEY_ALL_ACCESS, WRITE_DAC));
    EXPECT_FALSE(Os::LocalRegistry().AccessListReset(path));
    ASSERT_TRUE(SetList(path, DOMAIN_ALIAS_RID_ADMINS, KEY_READ, WRITE_DAC));
    EXPECT_FALSE(Os::LocalRegistry().AccessListReset(path));
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_ACCESS_DENIED), RegDeleteKeyA(HKEY_LOCAL_MACHINE, path));
    ASSERT_TRUE(SetList(path, DOMAIN_ALIAS_RID_ADMINS, KEY_ALL_ACCESS, WRITE_DAC));
    EXPECT_TRUE(Os::LocalRegistry().AccessListReset(path));
    EXPECT_EQ(0, RegDeleteKeyA(HKEY_LOCAL_MACHINE, path));
}

TEST_F(OsSimTest, ServiceManagerAnswers) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(nullptr, OpenSCManagerW(u"\\\\elsewhere", nullptr, SC_MANAGER_ALL_ACCESS));
    // The error is read straight after the failing call, since a later call may replace it.
    EXPECT_EQ(ERROR_BAD_NETPATH, GetLastError());
    EXPECT_EQ(nullptr, OpenServiceW(manager, u"vlmdrv", SERVICE_ALL_ACCESS));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());

    // Created disabled, so that the first start below fails for its start type and not for a
    // missing service.
    SC_HANDLE service = CreateServiceW(manager, u"vlmdrv", u"Vlm", SERVICE_ALL_ACCESS,
                                       SERVICE_KERNEL_DRIVER, SERVICE_DISABLED,
                                       SERVICE_ERROR_NORMAL, u"drivers\\vlmdrv.sys", nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, service);
    // The name differs only in case and still collides; the other path and start type make no
    // difference.
    EXPECT_EQ(nullptr, CreateServiceW(manager, u"VLMDRV", u"Vlm", SERVICE_ALL_ACCESS,
                                      SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                      SERVICE_ERROR_NORMAL, u"x.sys", nullptr, nullptr, nullptr,
                                      nullptr, nullptr));
    EXPECT_EQ(ERROR_SERVICE_EXISTS, GetLastError());
    EXPECT_EQ(0, StartServiceW(service, 0, nullptr));
    EXPECT_EQ(ERROR_SERVICE_DISABLED, GetLastError());

    // The start type is changed in the registry alone and the open handle is kept. The next start
    // succeeds, so StartServiceW goes by the stored value and not by the one given at creation.
    Os::LocalRegistry().SetDword("SYSTEM\\CurrentControlSet\\Services\\vlmdrv", "Start",
                                 SERVICE_DEMAND_START);
    ASSERT_EQ(1, StartServiceW(service, 0, nullptr));
    SERVICE_STATUS status;
    ASSERT_EQ(1, QueryServiceStatus(service, &status));
    EXPECT_EQ(SERVICE_RUNNING, status.dwCurrentState);
    EXPECT_EQ(0, StartServiceW(service, 0, nullptr));
    EXPECT_EQ(ERROR_SERVICE_ALREADY_RUNNING, GetLastError());

    // Deleting a running service marks it; a second delete is refused.
    ASSERT_EQ(1, DeleteService(service));
    DWORD flag = 0;
    // The service is running and its handle is open, so the key is still there to carry the mark.
    EXPECT_TRUE(Os::LocalRegistry().ReadDword("SYSTEM\\CurrentControlSet\\Services\\vlmdrv",
                                              "DeleteFlag", flag));
    EXPECT_EQ(1u, flag);
    EXPECT_EQ(0, DeleteService(service));
    EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, GetLastError());

    // Lock status: a short buffer learns the size it needs.
    SC_HANDLE query = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_QUERY_LOCK_STATUS);
    DWORD needed = 0;
    QUERY_SERVICE_LOCK_STATUSW small;
    // The fixed structure leaves no room for what follows it in the buffer, so the call fails and
    // reports the full size.
    EXPECT_EQ(0, QueryServiceLockStatusW(query, &small, sizeof(small), &needed));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    std::vector<uint8_t> buffer(needed);
    auto* lockStatus = reinterpret_cast<QUERY_SERVICE_LOCK_STATUSW*>(buffer.data());
    // needed is both the room offered and the place for the answer; the room is passed by value,
    // so the two do not disturb each other.
    ASSERT_EQ(1, QueryServiceLockStatusW(query, lockStatus, needed, &needed));
    EXPECT_EQ(0u, lockStatus->fIsLocked);
    // Locked through one manager handle and seen through the other below: the lock belongs to the
    // database, not to a handle.
    SC_LOCK lock = LockServiceDatabase(manager);
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ(nullptr, LockServiceDatabase(manager));
    EXPECT_EQ(ERROR_SERVICE_DATABASE_LOCKED, GetLastError());
    ASSERT_EQ(1, QueryServiceLockStatusW(query, lockStatus, needed, &needed));
    EXPECT_EQ(1u, lockStatus->fIsLocked);
    EXPECT_EQ(1, UnlockServiceDatabase(lock));
    CloseServiceHandle(query);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

// A deleted service is marked and goes when its last handle is closed while
// it is stopped; until then it opens and is not created again. A mark the
// registry held before stays; a handle from before a reset counts for
// nothing after it. Its status gives the type it was created with.
TEST_F(OsSimTest, ADeletedServiceGoesAtItsLastHandle) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, manager);
    // Never started, so a service made here is stopped and its last close can remove it.
    auto create = [manager](const char16_t* name) {
        return CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\svc.exe", nullptr, nullptr, nullptr,
                              nullptr, nullptr);
    };
    SC_HANDLE first = create(u"vasksvc");
    ASSERT_NE(nullptr, first);
    SERVICE_STATUS status{};
    ASSERT_EQ(1, QueryServiceStatus(first, &status));
    EXPECT_EQ(SERVICE_WIN32_OWN_PROCESS, status.dwServiceType);
    SC_HANDLE second = OpenServiceW(manager, u"VASKSVC", SERVICE_ALL_ACCESS);
    ASSERT_NE(nullptr, second);
    // Two handles are open at the mark and a third is opened after it. Closing first and third
    // leaves one, so the service stays until second is closed.
    ASSERT_EQ(1, DeleteService(first));
    EXPECT_TRUE(Os::ServiceExists("vasksvc"));
    SC_HANDLE third = OpenServiceW(manager, u"vasksvc", SERVICE_ALL_ACCESS);
    EXPECT_NE(nullptr, third);
    EXPECT_EQ(nullptr, create(u"vasksvc"));
    // A marked name answers with this error, where an unmarked one gives ERROR_SERVICE_EXISTS.
    EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, GetLastError());
    CloseServiceHandle(first);
    CloseServiceHandle(third);
    EXPECT_TRUE(Os::ServiceExists("vasksvc"));
    CloseServiceHandle(second);
    EXPECT_FALSE(Os::ServiceExists("vasksvc"));
    EXPECT_EQ(nullptr, OpenServiceW(manager, u"vasksvc", SERVICE_ALL_ACCESS));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());

    // Marked before: it stays past every close.
    Os::AddService("vlmdrv");
    Os::LocalRegistry().SetDword("SYSTEM\\CurrentControlSet\\Services\\vlmdrv", "DeleteFlag", 1);
    // This is the service's only handle, so its close is also the last one.
    CloseServiceHandle(OpenServiceW(manager, u"vlmdrv", SERVICE_ALL_ACCESS));
    EXPECT_TRUE(Os::ServiceExists("vlmdrv"));

    // A handle from before a reset.
    SC_HANDLE stale = create(u"vasksvc");
    ASSERT_NE(nullptr, stale);
    Os::ResetServices();
    // The service opens without being created again, so ResetServices leaves its record in place
    // and drops what was known of its handles. The manager handle still works.
    SC_HANDLE fresh = OpenServiceW(manager, u"vasksvc", SERVICE_ALL_ACCESS);
    ASSERT_NE(nullptr, fresh);
    ASSERT_EQ(1, DeleteService(fresh));
    // A bare count of handles would fall from one to zero here and remove the service while fresh
    // is open.
    CloseServiceHandle(stale);
    EXPECT_TRUE(Os::ServiceExists("vasksvc")) << "the handle from before the reset closed it";
    CloseServiceHandle(fresh);
    EXPECT_FALSE(Os::ServiceExists("vasksvc"));
    CloseServiceHandle(manager);
}

TEST_F(OsSimTest, FactsModulesAndEnvironment) {
    OSVERSIONINFOEXW version;
    std::memset(&version, 0, sizeof(version));
    // The size field tells the call which structure it was given; 100 fits neither the short form
    // (276 bytes) nor the long one (284).
    version.dwOSVersionInfoSize = 100;
    EXPECT_EQ(0, GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)));
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_EQ(1, GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)));
    EXPECT_EQ(6u, version.dwMajorVersion);
    EXPECT_EQ(u"Service Pack 1", std::u16string(version.szCSDVersion));
    EXPECT_EQ(VER_NT_SERVER, version.wProductType);

    Os::SystemFacts facts;
    facts.processArchitecture = PROCESSOR_ARCHITECTURE_INTEL; // a 32-bit view of a 64-bit machine
    Os::SetSystemFacts(facts);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(PROCESSOR_ARCHITECTURE_INTEL, info.wProcessorArchitecture);
    // The full path and capitals name the same module that is called plain kernel32.dll below.
    HMODULE kernel = LoadLibraryW(u"C:\\Windows\\system32\\KERNEL32.dll");
    ASSERT_NE(nullptr, kernel);
    auto* native = reinterpret_cast<WINAPI_GetNativeSystemInfo*>(GetProcAddress(kernel, "GetNativeSystemInfo"));
    ASSERT_NE(nullptr, native);
    native(&info);
    // GetSystemInfo gave the process's view; the native call still gives the machine's, which the
    // facts above left at its default.
    EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, info.wProcessorArchitecture);
    EXPECT_EQ(nullptr, GetProcAddress(kernel, "NoSuchExport"));
    // Removed while the module is loaded: the handle taken earlier no longer finds the export
    // either.
    Os::RemoveModuleExport("kernel32.dll", "GetProductInfo");
    EXPECT_EQ(nullptr, GetProcAddress(kernel, "GetProductInfo"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    FreeLibrary(kernel);
    Os::RemoveModule("kernel32.dll");
    EXPECT_EQ(nullptr, LoadLibraryA("kernel32.dll"));
    EXPECT_EQ(nullptr, LoadLibraryA("unknown.dll"));

    WCHAR expanded[64];
    // 12 units for C:\Windows\x, 6 for the unknown name kept with its percent signs, 16 for the
    // last path, 2 semicolons and the terminator: 37. A null buffer gets the same count.
    EXPECT_EQ(37u, ExpandEnvironmentStringsW(u"%SYSTEMROOT%\\x;%Nope%;%ProgramFiles%", nullptr, 0));
    ASSERT_EQ(37u, ExpandEnvironmentStringsW(u"%SYSTEMROOT%\\x;%Nope%;%ProgramFiles%", expanded, 64));
    EXPECT_EQ(u"C:\\Windows\\x;%Nope%;C:\\Program Files", std::u16string(expanded));
    WCHAR small[4];
    // C:\Windows is 10 units, 11 with the terminator.
    EXPECT_EQ(11u, GetEnvironmentVariableW(u"systemroot", small, 4)); // the size it needs
    EXPECT_EQ(0u, GetEnvironmentVariableW(u"Nope", small, 4));
    EXPECT_EQ(ERROR_ENVVAR_NOT_FOUND, GetLastError());
    char narrow[8];
    // 19 characters and the terminator; the buffer holds 8, so this too is the size needed.
    EXPECT_EQ(20u, GetSystemDirectoryA(narrow, sizeof(narrow)));
}

} // namespace
