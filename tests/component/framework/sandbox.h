// A folder of its own for each test, removed afterwards.
#pragma once

#include "platform/path_map.h"
#include "tests/support/scratch_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace FrameworkTest {

class Sandbox {
public:
    // The folder is also the platform's sandbox until a test names another
    // (on Windows only a path inside the sandbox is the host's own; every
    // other drive path is the simulated system's).
    Sandbox() : previousRoot_(Platform::GetSandboxRoot()) {
        root_ = TestSupport::MakeScratchFolder("vask_framework");
        if (!root_.empty()) {
            Platform::SetSandboxRoot(root_);
        }
    }
    ~Sandbox() {
        Platform::SetSandboxRoot(previousRoot_);
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    void MakeFolder(const std::string& name) const {
        std::error_code ignored;
        std::filesystem::create_directory(Path(name), ignored);
    }

    // Writes bytes to a file below the root.
    void Write(const std::string& name, const std::string& bytes) const {
        FILE* file = std::fopen(Path(name).c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }

private:
    std::string previousRoot_;
    std::string root_;
};

} // namespace FrameworkTest
