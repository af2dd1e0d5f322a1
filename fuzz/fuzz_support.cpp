/*
 * Gives fuzz targets a shared registry, a fatal check and a scratch folder. Registration objects
 * fill the list that Targets returns. The folder is made on the first call of Scratch, which also
 * makes it the current directory and points the platform's sandbox into it; a handler removes it
 * at normal exit.
 */
#include "fuzz/fuzz_support.h"

#include "platform/path_map.h"
#include "tests/support/scratch_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace VaskFuzz {

namespace {

std::string& ScratchFolder() {
    static std::string folder;
    return folder;
}

void RemoveScratch() {
    const std::string& folder = ScratchFolder();
    if (!folder.empty()) {
        // Out of it first: a folder in use cannot be removed everywhere.
        std::error_code error;
        std::filesystem::current_path(std::filesystem::temp_directory_path(error), error);
        if (error) {
            return;
        }
        std::filesystem::remove_all(folder, error);
    }
}

} // namespace

// The list is built on first call, so a Registration constructed during static initialisation
// finds it ready whatever the order of the source files.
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
        // abort skips the atexit handlers, so a failed expectation leaves the scratch folder on
        // disk.
        std::abort();
    }
}

const std::string& Scratch() {
    std::string& folder = ScratchFolder();
    if (folder.empty()) {
        folder = TestSupport::MakeScratchFolder("vask_fuzz");
        Expect(!folder.empty(), "a scratch folder can be made");
        std::error_code error;
        std::filesystem::create_directories(folder + "/sandbox/c", error);
        Expect(!error, "the scratch folder's sandbox can be made");
        std::filesystem::current_path(folder, error);
        Expect(!error, "the scratch folder becomes the current directory");
        Platform::SetSandboxRoot(folder + "/sandbox");
        // Registered after the static path string was constructed, so the handler runs before that
        // string is destroyed.
        std::atexit(RemoveScratch);
    }
    return folder;
}

void WriteScratchFile(const std::string& relativePath, const uint8_t* data, size_t size) {
    std::string path = Scratch() + "/" + relativePath;
    // fopen makes no folders, so any directory in relativePath must already exist. A size of 0
    // leaves an empty file and data unread.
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
        // Once limit pieces exist, separators are kept as text: "a:b:c" split at ':' with limit 2
        // gives "a" and "b:c". Empty input gives one empty piece, and a limit of 0 acts like 1.
        if (static_cast<char>(data[i]) == separator && pieces.size() < limit) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    return pieces;
}

} // namespace VaskFuzz
