#pragma once

#include "platform/path_map.h"
#include "platform/process/machine_lock.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace MachineLockTests {

// Each test in a sandbox root of its own, the lock let go after it.
class MachineLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = TestSupport::MakeScratchFolder("vask-machinelock");
        ASSERT_FALSE(root_.empty());
        previous_ = Platform::GetSandboxRoot();
        Platform::SetSandboxRoot(root_);
    }
    void TearDown() override {
        Platform::ReleaseMachineLock();
        Platform::SetComputerLock(nullptr);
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
    std::string computer_; // a computer's lock of the test's own, when it sets one
};

// A taken hook that counts its calls.
inline int takenCount = 0;
inline bool CountTaken(std::string& /*path*/, std::string& /*cause*/) {
    ++takenCount;
    return true;
}

} // namespace MachineLockTests
