// Service-manager lock, service start/stop/delete and the removal marks,
// on the simulated service manager and the virtual clock.
#include "component/framework/service_control.h"

#include <gtest/gtest.h>

#include "component/framework/registry_key.h"
#include "platform/threads/clock.h"
#include "framework_fixture.h"
#include "platform/os/os_reset.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/os/services.h"

using namespace Framework;
using Platform::Os::LocalRegistry;

namespace {

// Registry key of the service under test, where RemovalMarks plants its DeleteFlag.
const char* const vlmdrvKey = "SYSTEM\\CurrentControlSet\\Services\\vlmdrv";

using ServiceControlTest = FrameworkTest::OsFixture;

// A refusal count of -1 never ends: one first attempt and 60 retries make 61 attempts, with 60
// waits of 1000 ms between them, 60000 ms in all. With exactly 60 refusals the last retry succeeds
// after the same wait, and with 2 the third attempt succeeds after 2000 ms.
TEST_F(ServiceControlTest, LockDatabaseRetriesSixtyTimesOneSecondApart) {
    struct Case {
        int refusals;
        int result;
        int attempts;
        uint64_t waited;
    } cases[] = {{-1, 0, 61, 60000}, {60, 1, 61, 60000}, {2, 1, 3, 2000}, {0, 1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        // Each case compares the attempt count with its own row, so the count left by the previous
        // case must go first.
        Platform::Os::ResetServices();
        Platform::Os::RefuseDatabaseLock(c.refusals);
        CServiceManager manager;
        ASSERT_EQ(1, manager.OpenManager());
        uint64_t before = Platform::TickMilliseconds();
        EXPECT_EQ(c.result, manager.LockDatabase());
        EXPECT_EQ(c.waited, Platform::TickMilliseconds() - before);
        EXPECT_EQ(c.attempts, Platform::Os::DatabaseLockAttempts());
        // Unlocking succeeds only when the lock was obtained, so it is expected to give the same
        // result as LockDatabase.
        EXPECT_EQ(c.result, manager.UnlockDatabase());
    }
    // Any other refusal ends at once.
    Platform::Os::ResetServices();
    // The default refusal is retried; this one is given another error code, and although it would
    // refuse for ever, a single attempt is made.
    Platform::Os::RefuseDatabaseLock(-1, Platform::ERROR_ACCESS_DENIED);
    CServiceManager manager;
    manager.OpenManager();
    EXPECT_EQ(0, manager.LockDatabase());
    EXPECT_EQ(1, Platform::Os::DatabaseLockAttempts());
    EXPECT_EQ(0, CServiceManager().LockDatabase()); // not open
}

// The result is reversed compared with LockDatabase: 0 means the database came free and 1 means
// the wait gave up. Three locked reads cost 15000 ms, so each wait is 5000 ms, and the limit of
// 500000 ms is 100 such waits. The manager is not opened by the test beforehand.
TEST_F(ServiceControlTest, WaitForDatabaseUnlockIsBounded) {
    CServiceManager manager;
    Platform::Os::SetDatabaseLockedForStatusReads(3);
    uint64_t before = Platform::TickMilliseconds();
    EXPECT_EQ(0, manager.WaitForDatabaseUnlock());
    EXPECT_EQ(15000u, Platform::TickMilliseconds() - before);

    Platform::Os::SetDatabaseLockedForStatusReads(-1);
    before = Platform::TickMilliseconds();
    EXPECT_EQ(1, manager.WaitForDatabaseUnlock());
    EXPECT_EQ(500000u, Platform::TickMilliseconds() - before);

    Platform::Os::SetDatabaseLockedForStatusReads(0);
    Platform::Os::SetLockStatusUnreadable(true); // a status that never reads still ends
    EXPECT_EQ(1, manager.WaitForDatabaseUnlock());
}

// 600 polls of 100 ms make the 60000 ms limit. Running out of polls is not a failure: Start and
// Stop return 1 once the request was accepted, so a caller who needs the final state must ask for
// it separately.
TEST_F(ServiceControlTest, StartAndStopWaitAtMostSixHundredPolls) {
    Platform::Os::AddService("vlmdrv");
    Platform::Os::ServiceBehaviour stuck;
    stuck.neverRuns = true;
    stuck.neverStops = true;
    Platform::Os::SetServiceBehaviour("vlmdrv", stuck);
    CServiceControl service(u"vlmdrv");
    uint64_t before = Platform::TickMilliseconds();
    EXPECT_EQ(1, service.Start()); // accepted, though it never runs
    EXPECT_EQ(60000u, Platform::TickMilliseconds() - before);
    EXPECT_EQ(Platform::SERVICE_START_PENDING, Platform::Os::ServiceState("vlmdrv"));

    // The state is set directly, because the service never gets past start pending by itself and
    // Stop refuses a service that is not active.
    Platform::Os::SetServiceRunning("vlmdrv", true);
    before = Platform::TickMilliseconds();
    EXPECT_EQ(1, service.Stop());
    EXPECT_EQ(60000u, Platform::TickMilliseconds() - before);

    Platform::Os::ServiceBehaviour normal;
    // The state is seen only at a poll, so 350 ms of starting is noticed at the fourth one, after
    // 400 ms.
    normal.startMilliseconds = 350;
    Platform::Os::SetServiceBehaviour("vlmdrv", normal);
    Platform::Os::SetServiceRunning("vlmdrv", false);
    before = Platform::TickMilliseconds();
    EXPECT_EQ(1, service.Start());
    EXPECT_EQ(400u, Platform::TickMilliseconds() - before);
    EXPECT_EQ(1, service.IsRunning());
    // Start and Stop differ here: starting a running service counts as success, while stopping a
    // stopped one returns 0.
    EXPECT_EQ(1, service.Start()); // already running
    EXPECT_EQ(1, service.Stop());
    EXPECT_EQ(0, service.IsRunning());
    EXPECT_EQ(0, service.Stop()); // not active: refused

    EXPECT_EQ(0, CServiceControl(u"absent").Start());
    EXPECT_EQ(0, CServiceControl(u"").IsRunning());
}

// Delete(0) returns 1 even when the running service is merely disabled, so success does not prove
// that the service is gone. IsInstalled has to be asked for that.
TEST_F(ServiceControlTest, DeleteOfARunningServiceWithoutForceOnlyDisables) {
    Platform::Os::AddService("vlmdrv", Platform::SERVICE_DEMAND_START);
    Platform::Os::SetServiceRunning("vlmdrv", true);
    // The extra subkey means the event-log key cannot go as a single empty key; the forced delete
    // has to remove a tree.
    LocalRegistry().CreateKey("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\vlmdrv\\sub");
    CServiceControl service(u"vlmdrv");
    EXPECT_EQ(1, service.Delete(0));
    EXPECT_EQ(1, service.IsInstalled());
    EXPECT_EQ(1, service.IsDisabled());
    EXPECT_TRUE(LocalRegistry().KeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\vlmdrv"));

    // Forced: the running service is marked and its event-log registration goes.
    EXPECT_EQ(1, service.Delete(1));
    EXPECT_EQ(1, service.IsMarkedForDeletion());
    EXPECT_FALSE(LocalRegistry().KeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\vlmdrv"));

    // Enabling clears the mark.
    EXPECT_EQ(1, service.Enable(Platform::SERVICE_AUTO_START));
    EXPECT_EQ(0, service.IsMarkedForDeletion());
    EXPECT_EQ(0, service.IsDisabled());

    // A stopped service goes at once; one that cannot be opened counts as deleted.
    Platform::Os::SetServiceRunning("vlmdrv", false);
    EXPECT_EQ(1, service.Delete(0));
    EXPECT_EQ(0, service.IsInstalled());
    EXPECT_EQ(1, service.Delete(0));
}

// Either source marks a service. DeleteFlag must be nonzero, since a flag present with value 0
// does not count. StatusFlags 0x40008 marks and 0x40000 does not, so the 0x8 bit decides, and it
// does so even when the service is not installed.
TEST_F(ServiceControlTest, RemovalMarks) {
    struct Case {
        bool installed;
        int deleteFlag;      // -1: none
        uint32_t statusFlags; // 0: no legacy instance
        int marked;
    } cases[] = {{true, 1, 0, 1},          {true, 0, 0, 0},        {true, -1, 0x40008, 1},
                 {false, -1, 0x40008, 1},  {false, -1, 0x40000, 0}, {false, -1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.installed << " " << c.deleteFlag << " " << c.statusFlags);
        // The flags live in the simulated registry, so without a full reset a mark from one row
        // would carry over into the next.
        Platform::Os::ResetOs();
        if (c.installed) {
            Platform::Os::AddService("vlmdrv");
        }
        if (c.deleteFlag >= 0) {
            LocalRegistry().SetDword(vlmdrvKey, "DeleteFlag", static_cast<Platform::DWORD>(c.deleteFlag));
        }
        if (c.statusFlags != 0) {
            LocalRegistry().SetDword("SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_VLMDRV\\0000",
                                     "StatusFlags", c.statusFlags);
        }
        EXPECT_EQ(c.marked, CServiceControl(u"vlmdrv").IsMarkedForDeletion());
    }
    EXPECT_EQ(0, CServiceControl(u"").IsMarkedForDeletion());
}

TEST_F(ServiceControlTest, LegacyKeysAndDeviceInstances) {
    CServiceControl service(u"vlmdrv");
    EXPECT_EQ(0, service.LegacyInstanceExists());
    // The service name is lower case, but its legacy key is LEGACY_ followed by the name in
    // capitals. This one key satisfies both legacy checks, yet it does not count as a device
    // instance.
    LocalRegistry().CreateKey("SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_VLMDRV\\0000");
    EXPECT_EQ(1, service.LegacyInstanceExists());
    EXPECT_EQ(1, service.LegacyDeviceExists());
    EXPECT_EQ(0, service.HasDeviceInstances());
    // HasDeviceInstances answers yes or no, so a Count of 2 still gives 1.
    LocalRegistry().SetDword("SYSTEM\\CurrentControlSet\\Services\\VLMDRV\\Enum", "Count", 2);
    EXPECT_EQ(1, service.HasDeviceInstances());
}

TEST_F(ServiceControlTest, CreateTakesTheDatabaseLock) {
    CServiceControl service(u"vlmnew");
    // With the lock refused for good, Create gives up and must leave no service behind.
    Platform::Os::RefuseDatabaseLock(-1);
    EXPECT_EQ(0, service.Create(u"Vlm New", u"System32\\drivers\\vlmnew.sys",
                                Platform::SERVICE_KERNEL_DRIVER, Platform::SERVICE_DEMAND_START,
                                nullptr, nullptr));
    EXPECT_FALSE(Platform::Os::ServiceExists("vlmnew"));
    Platform::Os::RefuseDatabaseLock(0);
    CServiceControl again(u"vlmnew");
    ASSERT_EQ(1, again.Create(u"Vlm New", u"System32\\drivers\\vlmnew.sys",
                              Platform::SERVICE_KERNEL_DRIVER, Platform::SERVICE_DEMAND_START,
                              u"SCSI miniport", nullptr));
    Platform::DWORD start = 0;
    // The start type is read straight from the registry, which shows that the created service is
    // stored there and not just remembered by the object.
    EXPECT_TRUE(LocalRegistry().ReadDword("SYSTEM\\CurrentControlSet\\Services\\vlmnew", "Start", start));
    EXPECT_EQ(Platform::SERVICE_DEMAND_START, start);
    EXPECT_EQ(1, again.IsInstalled());
    // The lock was released: another create can lock again.
    CServiceManager manager;
    manager.OpenManager();
    EXPECT_EQ(1, manager.LockDatabase());
}

TEST_F(ServiceControlTest, RemoteMachinesAnswerOnlyWhenAdded) {
    CServiceControl unknown(u"\\\\FARAWAY", u"vlmdrv");
    EXPECT_EQ(0, unknown.IsInstalled());
    Platform::Os::AddRemoteMachine("faraway");
    // The service is added on the remote machine alone, so the last check can show that a local
    // query does not find it.
    Platform::Os::AddService("vlmdrv", Platform::SERVICE_DISABLED, "faraway");
    CServiceControl remote(u"\\\\FARAWAY", u"vlmdrv");
    EXPECT_EQ(1, remote.IsInstalled());
    EXPECT_EQ(1, remote.IsDisabled());
    EXPECT_EQ(0, CServiceControl(u"vlmdrv").IsInstalled()); // not on the local machine
}

} // namespace
