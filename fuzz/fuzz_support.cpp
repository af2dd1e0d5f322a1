#include "fuzz/fuzz_support.h"

#include "platform/path_map.h"

#include <cstdio>
#include <cstdlib>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VaskFuzz {

namespace {

std::string& ScratchFolder() {
    static std::string folder;
    return folder;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
}

void RemoveScratch() {
    const std::string& folder = ScratchFolder();
    if (!folder.empty()) {
        if (::chdir("/") != 0) {
            return;
        }
        ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

} // namespace

std::vector<Target>& Targets() {
    static std::vector<Target> targets;
    return targets;
}

Registration::Registration(const char* name, Entry entry) {
    Targets().push_back(Target{name, entry});
}

void Expect(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
        std::abort();
    }
}

const std::string& Scratch() {
    std::string& folder = ScratchFolder();
    if (folder.empty()) {
        char pattern[] = "/tmp/vask_fuzz_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        Expect(made != nullptr, "a scratch folder can be made");
        folder = made;
        ::mkdir((folder + "/sandbox").c_str(), 0755);
        ::mkdir((folder + "/sandbox/c").c_str(), 0755);
        Expect(::chdir(folder.c_str()) == 0, "the scratch folder becomes the current directory");
        Platform::SetSandboxRoot(folder + "/sandbox");
        std::atexit(RemoveScratch);
    }
    return folder;
}

void WriteScratchFile(const std::string& relativePath, const uint8_t* data, size_t size) {
    std::string path = Scratch() + "/" + relativePath;
    FILE* file = std::fopen(path.c_str(), "wb");
    Expect(file != nullptr, "a scratch file can be written");
    if (size > 0) {
        Expect(std::fwrite(data, 1, size, file) == size, "the whole scratch file is written");
    }
    std::fclose(file);
}

std::vector<std::string> Split(const uint8_t* data, size_t size, char separator, size_t limit) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<char>(data[i]) == separator && pieces.size() < limit) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    return pieces;
}

} // namespace VaskFuzz
