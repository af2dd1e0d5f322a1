// Test fixture of the flash engine: a fresh engine state (the process-wide
// state is put back to its values at load before and after each test), a
// folder of its own as the current directory, removed afterwards, and its
// "sandbox" sub-folder as the sandbox of Windows paths.
#pragma once

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/host_interface/component_testing.h"
#include "platform/path_map.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace EngineTest {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEnclosureFlashForTesting();
        previous_ = std::filesystem::current_path();
        folder_ = TestSupport::MakeScratchFolder("enclosureflash");
        ASSERT_FALSE(folder_.empty());
        std::filesystem::current_path(folder_);
        previousSandbox_ = Platform::GetSandboxRoot();
        std::filesystem::create_directory(folder_ / "sandbox");
        Platform::SetSandboxRoot((folder_ / "sandbox").string());
    }

    void TearDown() override {
        ResetEnclosureFlashForTesting();
        Platform::SetSandboxRoot(previousSandbox_);
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Sends the log (verbose lines too, when asked) to the default log file
    // "C:\vlmsystem\log\R2470.log", whose folder is created in the sandbox.
    void UseLog(bool verbose = true) {
        std::filesystem::create_directories(folder_ / "sandbox/c/vlmsystem/log");
        Log().logPath = kDefaultLog;
        Log().verbose = verbose ? 1 : 0;
    }

    std::string LogText() const { return ReadFile(kDefaultLogHostPath); }
    void ClearLog() const { WriteFile(kDefaultLogHostPath, ""); }

    static constexpr const char* kDefaultLog = kDefaultComponentLogPath;
    static constexpr const char* kDefaultLogHostPath = "sandbox/c/vlmsystem/log/R2470.log";

    static ComponentLog& Log() { return GetComponentLog(); }

    void WriteFile(const std::string& name, const std::string& content) const {
        std::filesystem::path path = folder_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    // The whole file, empty when it does not exist.
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool FileExists(const std::string& name) const {
        return std::filesystem::exists(folder_ / name);
    }

    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path folder_;
    std::string previousSandbox_;
};

} // namespace EngineTest
