// The machine lock: one process at a time per sandbox root, the holder's id
// told to the refused, and nothing left behind by a holder that was killed.
// The other process is a child (tests/support/machine_lock_holder.h).
#include "platform/path_map.h"
#include "platform/process/load_settings.h"
#include "platform/process/machine_lock.h"
#include "tests/platform/machine_lock_fixture.h"
#include "tests/support/machine_lock_holder.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using MachineLockTests::CountTaken;
using MachineLockTests::MachineLockTest;
using MachineLockTests::takenCount;
using Platform::MachineLockAnswer;
using TestSupport::MachineLockHolder;

TEST_F(MachineLockTest, OneProcessAtATimeAndAKilledHolderLeavesNothingBehind) {
    MachineLockAnswer first = Platform::TakeMachineLock();
    EXPECT_EQ(first.outcome, MachineLockAnswer::Held);
    EXPECT_EQ(first.path, root_ + "/vask-machine.lock");
    // Taken again by the same process (the Install after the status query).
    EXPECT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
    EXPECT_TRUE(Platform::HoldsMachineLockOf(root_));
    EXPECT_FALSE(Platform::HoldsMachineLockOf(root_ + "/elsewhere"));
    {
        // Another process (forked from this holder: it inherits the record,
        // not the lock) is refused and told who holds it.
        MachineLockHolder other(root_);
        EXPECT_EQ(other.Outcome(), MachineLockAnswer::HeldByOther);
        EXPECT_EQ(other.Holder(), TestSupport::ProcessId());
    }

    Platform::ReleaseMachineLock();
    EXPECT_FALSE(Platform::HoldsMachineLockOf(root_));
    EXPECT_EQ(LockFileText(), "");
    MachineLockHolder other(root_);
    ASSERT_TRUE(other.Holds());
    EXPECT_EQ(LockFileText(), std::to_string(other.Pid()) + "\n");
    MachineLockAnswer refused = Platform::TakeMachineLock();
    EXPECT_EQ(refused.outcome, MachineLockAnswer::HeldByOther);
    EXPECT_EQ(refused.holder, static_cast<long>(other.Pid()));
    EXPECT_FALSE(Platform::HoldsMachineLockOf(root_));

    // Killed as a crash would end it: the kernel let its lock go. Asking
    // whether it is held never takes it.
    other.Kill();
    EXPECT_FALSE(Platform::HoldsMachineLockOf(root_));
    EXPECT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
    EXPECT_TRUE(Platform::HoldsMachineLockOf(root_));
}

// The hook (the load settings read the state file again there) runs each
// time the lock is newly taken: a process refused while another run flashed
// the machine starts from what that run left once it gets the machine.
TEST_F(MachineLockTest, TheTakenHookRunsWhenTheLockIsNewlyTaken) {
    takenCount = 0;
    Platform::SetMachineTakenHook(&CountTaken);
    {
        MachineLockHolder other(root_);
        ASSERT_TRUE(other.Holds());
        EXPECT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::HeldByOther);
        EXPECT_EQ(takenCount, 0);
    } // the other run ends
    EXPECT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
    EXPECT_EQ(takenCount, 1);
    EXPECT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held); // already held
    EXPECT_EQ(takenCount, 1);
    Platform::ReleaseMachineLock();
    EXPECT_FALSE(Platform::HoldsMachineLockOf(root_));
    EXPECT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
    EXPECT_EQ(takenCount, 2);
    Platform::SetMachineTakenHook(nullptr);
}

TEST_F(MachineLockTest, EachSandboxRootHasItsOwnLock) {
    const std::string second = root_ + "/second";
    std::filesystem::create_directory(second);
    ASSERT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
    Platform::SetSandboxRoot(second);
    // The lock moves with the root (only tests move it).
    ASSERT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
    MachineLockHolder onFirst(root_);
    EXPECT_TRUE(onFirst.Holds());
    MachineLockHolder onSecond(second);
    EXPECT_EQ(onSecond.Outcome(), MachineLockAnswer::HeldByOther);
}

// With the computer's lock set (the Linux back end: its devices are the
// computer's), a run in another sandbox folder is refused too, told who
// holds the computer; the lock is made when absent, readable by every
// user's run; a holder killed leaves it free.
TEST_F(MachineLockTest, TheComputersLockKeepsOutARunInAnotherSandbox) {
    const std::string first = root_ + "/first";
    const std::string second = root_ + "/second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    std::filesystem::create_directories(root_ + "/run/lock");
    computer_ = root_ + "/run/lock/vaskflash.lock";
    Platform::SetComputerLock(computer_.c_str());
    Platform::SetSandboxRoot(second);

    const mode_t umask = ::umask(077);
    auto holder = std::unique_ptr<MachineLockHolder>(new MachineLockHolder(first));
    ::umask(umask);
    ASSERT_TRUE(holder->Holds());
    const std::filesystem::file_status status = std::filesystem::symlink_status(computer_);
    EXPECT_EQ(status.type(), std::filesystem::file_type::regular);
    if (TestSupport::PosixSystem()) {
        EXPECT_EQ(static_cast<unsigned>(status.permissions()) & 0777, 0644u); // whatever the mask
    }

    MachineLockAnswer refused = Platform::TakeMachineLock();
    EXPECT_EQ(refused.outcome, MachineLockAnswer::HeldByOther);
    EXPECT_EQ(refused.holder, static_cast<long>(holder->Pid()));
    EXPECT_FALSE(Platform::HoldsMachineLockOf(second));
    {
        // The refused run kept nothing of its own sandbox's lock.
        Platform::SetComputerLock(nullptr);
        MachineLockHolder onSecond(second);
        EXPECT_TRUE(onSecond.Holds());
        Platform::SetComputerLock(computer_.c_str());
    }

    holder->Kill();
    ASSERT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
    EXPECT_TRUE(Platform::HoldsMachineLockOf(second));
    {
        MachineLockHolder other(first);
        EXPECT_EQ(other.Outcome(), MachineLockAnswer::HeldByOther);
        EXPECT_EQ(other.Holder(), TestSupport::ProcessId());
    }
    Platform::ReleaseMachineLock();
    holder.reset(new MachineLockHolder(first));
    EXPECT_TRUE(holder->Holds());
    holder.reset();

    // Without it, the two sandbox folders are two machines again.
    Platform::SetComputerLock(nullptr);
    MachineLockHolder onFirst(first);
    ASSERT_TRUE(onFirst.Holds());
    EXPECT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
}

bool ThrowWhenTaken(std::string& /*path*/, std::string& /*cause*/) {
    throw std::bad_alloc();
}

// The taken hook throws (no memory to read the state file): the process
// does not keep a machine whose state it never read, whose answer its run
// never got; another process gets it.
TEST_F(MachineLockTest, AThrowingTakenHookLetsTheLockGo) {
    Platform::SetMachineTakenHook(&ThrowWhenTaken);
    EXPECT_THROW(Platform::TakeMachineLock(), std::bad_alloc);
    Platform::SetMachineTakenHook(nullptr);
    EXPECT_FALSE(Platform::HoldsMachineLockOf(root_));
    MachineLockHolder other(root_);
    EXPECT_TRUE(other.Holds());
}

} // namespace
