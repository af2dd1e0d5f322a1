// The machine lock: one process at a time per sandbox root, the holder's id
// told to the refused, and nothing left behind by a holder that was killed.
// The other process is a forked child (tests/support/machine_lock_holder.h).
#include "platform/process/machine_lock.h"
#include "platform/path_map.h"
#include "tests/support/machine_lock_holder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using Platform::MachineLockAnswer;
using TestSupport::MachineLockHolder;

class MachineLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vask-machinelock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        previous_ = Platform::GetSandboxRoot();
        Platform::SetSandboxRoot(root_);
    }
    void TearDown() override {
        Platform::ReleaseMachineLock();
        Platform::SetSandboxRoot(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Read only while this process does not hold the lock: closing a
    // descriptor of the file would let it go.
    std::string LockFileText() const {
        std::ifstream in(root_ + "/vask-machine.lock", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string root_;
    std::string previous_;
};

TEST_F(MachineLockTest, OneProcessAtATimeAndAKilledHolderLeavesNothingBehind) {
    MachineLockAnswer first = Platform::TakeMachineLock();
    EXPECT_EQ(first.outcome, MachineLockAnswer::Held);
    EXPECT_EQ(first.path, root_ + "/vask-machine.lock");
    // Taken again by the same process (the Install after the status query).
    EXPECT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
    EXPECT_TRUE(Platform::HoldsMachineLock());
    EXPECT_TRUE(Platform::MachineStateIsOurs());
    {
        // Another process (forked from this holder: it inherits the record,
        // not the lock) is refused and told who holds it.
        MachineLockHolder other(root_);
        EXPECT_EQ(other.Outcome(), MachineLockAnswer::HeldByOther);
        EXPECT_EQ(other.Holder(), static_cast<long>(::getpid()));
    }

    Platform::ReleaseMachineLock();
    EXPECT_FALSE(Platform::HoldsMachineLock());
    EXPECT_EQ(LockFileText(), "");
    MachineLockHolder other(root_);
    ASSERT_TRUE(other.Holds());
    EXPECT_EQ(LockFileText(), std::to_string(other.Pid()) + "\n");
    MachineLockAnswer refused = Platform::TakeMachineLock();
    EXPECT_EQ(refused.outcome, MachineLockAnswer::HeldByOther);
    EXPECT_EQ(refused.holder, static_cast<long>(other.Pid()));
    EXPECT_FALSE(Platform::HoldsMachineLock());
    EXPECT_FALSE(Platform::MachineStateIsOurs());

    // Killed as a crash would end it: the kernel let its lock go.
    other.Kill();
    EXPECT_TRUE(Platform::MachineStateIsOurs()); // and takes it
    EXPECT_TRUE(Platform::HoldsMachineLock());
}

int takenCount = 0;
void CountTaken() {
    ++takenCount;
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
    EXPECT_TRUE(Platform::MachineStateIsOurs());
    EXPECT_EQ(takenCount, 1);
    Platform::ReleaseMachineLock();
    EXPECT_TRUE(Platform::MachineStateIsOurs()); // the unload takes it anew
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

TEST_F(MachineLockTest, NoSandboxNoLock) {
    Platform::SetSandboxRoot(root_ + "/missing");
    MachineLockAnswer answer = Platform::TakeMachineLock();
    EXPECT_EQ(answer.outcome, MachineLockAnswer::Failed);
    EXPECT_EQ(answer.error, ENOENT);
    EXPECT_FALSE(Platform::HoldsMachineLock());
    // Nobody else holds it: writing the state is not held back.
    EXPECT_TRUE(Platform::MachineStateIsOurs());
}

} // namespace
