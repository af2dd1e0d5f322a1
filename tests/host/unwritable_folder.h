// A run folder nothing can be written to, not even by root: the immutable
// flag where the file system has it (root ignores permission bits), else,
// for another user, the permission bits. A form per system
// (tests/host/posix/, tests/host/windows/: none holds there).
#pragma once

#include <filesystem>
#include <string>

namespace HostTest {

class UnwritableFolder {
public:
    explicit UnwritableFolder(const std::filesystem::path& path);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    bool Holds() const { return immutable_ || modeChanged_; }
    const std::string& Cause() const { return cause_; }

private:
    std::filesystem::path path_;
    bool immutable_ = false;
    bool modeChanged_ = false;
    std::string cause_;
};

} // namespace HostTest
