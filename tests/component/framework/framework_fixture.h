// Each framework test runs on a fresh simulated OS in a folder of its own,
// which is also the current directory.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <unistd.h>

#include "platform/os/os_reset.h"
#include "platform/os/wide_text.h"
#include "platform/path_map.h"
#include "sandbox.h"

namespace FrameworkTest {

// A fresh simulated OS for each test.
class OsFixture : public ::testing::Test {
protected:
    void SetUp() override { Platform::Os::ResetOs(); }
    void TearDown() override { Platform::Os::ResetOs(); }
};

class FrameworkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Os::ResetOs();
        char here[PATH_MAX];
        saved_ = ::getcwd(here, sizeof(here)) != nullptr ? here : "/";
        ASSERT_EQ(0, ::chdir(box_.Root().c_str()));
        // The drives live in the test's own folder too.
        Platform::SetSandboxRoot(box_.Path("drives"));
        box_.MakeFolder("drives");
        box_.MakeFolder("drives/c");
    }
    void TearDown() override {
        (void)::chdir(saved_.c_str());
        Platform::Os::ResetOs();
    }

    std::u16string Wide(const std::string& text) const { return Platform::WidenText(text); }
    // Host path of a file in the test's folder, as wide text.
    std::u16string WidePath(const std::string& name) const { return Wide(box_.Path(name)); }

    Sandbox box_;

private:
    std::string saved_;
};

} // namespace FrameworkTest
