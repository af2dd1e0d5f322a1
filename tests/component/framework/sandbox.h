// A folder of its own for each test, removed afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FrameworkTest {

class Sandbox {
public:
    Sandbox() {
        char pattern[] = "/tmp/vask_framework_XXXXXX";
        char* made = ::mkdtemp(pattern);
        root_ = made == nullptr ? std::string() : std::string(made);
    }
    ~Sandbox() {
        if (!root_.empty()) {
            ::nftw(root_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    void MakeFolder(const std::string& name) const { ::mkdir(Path(name).c_str(), 0755); }

    // Writes bytes to a file below the root.
    void Write(const std::string& name, const std::string& bytes) const {
        FILE* file = std::fopen(Path(name).c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }

private:
    static int Remove(const char* path, const struct stat*, int, struct FTW*) {
        return std::remove(path);
    }
    std::string root_;
};

} // namespace FrameworkTest
