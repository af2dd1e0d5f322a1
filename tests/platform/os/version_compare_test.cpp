// The simulated OS's version resources against a real system's: the same
// calls on a simulated file given the resource of the Windows test
// program's own (tests/platform/windows/version_sample.rc) and, on Windows,
// on that program (Wine's calls under the test command), every answer the
// same: the errors, the fixed information, the translations, the text
// values and their lengths, keys of another case, what is not there.
#include "platform/os/files/file_operations.h"
#include "platform/os/files/version_resource.h"
#include "platform/os/wide_text.h"
#include "platform/path_map.h"
#include "tests/platform/os/version_calls.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace Platform;
using VersionCompare::VersionCalls;

// Puts one list of reads and queries, Transcript, to two VersionCalls and compares the texts they
// produce, in which values appear as hex bytes. SimulatedVersionCalls writes its sample files into
// this folder and registers the resource when it is built, and empties the store when it goes
// away. The sandbox root and the folder must therefore be in place before it is constructed. A
// block must be read before it is queried, because each query answers with a position inside that
// block.
const std::string kFolder = "C:\\VaskVersionCompare\\";

class SimulatedVersionCalls : public VersionCalls {
public:
    SimulatedVersionCalls() {
        // "MZ" is how a program image begins. The "plain" file lacks it, which affects the error
        // reported for a file without a resource.
        std::ofstream(MapOsPath(WidenText(kFolder + "versioned")), std::ios::binary) << "MZ";
        std::ofstream(MapOsPath(WidenText(kFolder + "plain")), std::ios::binary) << "no resource here\r\n";
        Os::FileVersionResource resource;
        resource.fileVersion[0] = 2;
        resource.fileVersion[1] = 70;
        resource.fileVersion[2] = 8;
        resource.fileVersion[3] = 1;
        resource.productVersion[0] = 2;
        resource.productVersion[1] = 70;
        resource.SetString("FileVersion", u"2.70.8.1");
        resource.SetString("ProductName", u"Version sample");
        Os::SetFileVersionResource(kFolder + "versioned", resource);
    }
    // The store is shared by the whole process and outlives this object, so the entry has to be
    // cleared for later tests.
    ~SimulatedVersionCalls() override { Os::ResetFileVersionResources(); }

    uint32_t Read(const std::string& file, std::vector<uint8_t>& block) override {
        const std::u16string path = WidenText(kFolder + file);
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        // A size of 0 is the failure sign of the first call; `block` is then left untouched.
        if (size == 0) {
            return GetLastError();
        }
        block.assign(size, 0);
        return GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ? 0 : GetLastError();
    }

    bool Query(const std::vector<uint8_t>& block, const std::u16string& subBlock, size_t& offset,
               uint32_t& length) override {
        void* value = nullptr;
        UINT units = 0;
        if (!VerQueryValueW(block.data(), subBlock.c_str(), &value, &units)) {
            return false;
        }
        // The call gives a pointer into the block. Addresses differ from run to run, so only the
        // offset is handed on.
        offset = static_cast<const uint8_t*>(value) - block.data();
        length = units;
        return true;
    }
};

// The same calls on a system's version resources, each answer written down.
std::string Transcript(VersionCalls& calls) {
    std::string said;
    for (const char* file : {"plain", "missing", "nowhere\\missing"}) {
        std::vector<uint8_t> block;
        said += std::string("read ") + file + " -> " + std::to_string(calls.Read(file, block)) + "\n";
    }
    std::vector<uint8_t> block;
    const uint32_t read = calls.Read("versioned", block);
    said += "read versioned -> " + std::to_string(read) + "\n";
    // Without a block there is nothing to query, and the error just written is already part of the
    // comparison.
    if (read != 0) {
        return said;
    }
    // Text values' lengths are in characters; the others' in bytes.
    const struct {
        const char16_t* path;
        bool text;
    } queries[] = {
        {u"\\", false},
        {u"\\VarFileInfo\\Translation", false},
        {u"\\StringFileInfo\\040904B0\\FileVersion", true},
        {u"\\StringFileInfo\\040904b0\\productname", true},
        {u"\\StringFileInfo\\040904B0\\CompanyName", true},
        {u"\\StringFileInfo\\041104B0\\FileVersion", true},
        {u"\\Nothing", false},
    };
    for (const auto& query : queries) {
        said += "query " + NarrowText(query.path) + " -> ";
        size_t offset = 0;
        uint32_t length = 0;
        if (!calls.Query(block, query.path, offset, length)) {
            said += "none\n";
            continue;
        }
        const size_t bytes = query.text ? length * 2u : length;
        said += std::to_string(length) + ":";
        // The offset is checked first so that the subtraction can't wrap around. A bad answer
        // becomes a line of the transcript instead of a read past the block.
        if (offset > block.size() || bytes > block.size() - offset) {
            said += " outside the block\n";
            continue;
        }
        for (size_t i = 0; i < bytes; ++i) {
            // A space, two digits and the terminator fill the four characters exactly.
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02x", block[offset + i]);
            said += hex;
        }
        said += "\n";
    }
    return said;
}

TEST(VersionCompare, TheSimulatedVersionResourcesAnswerAsTheSystemsOwnDo) {
    const std::string root = TestSupport::MakeScratchFolder("vask-version-compare");
    ASSERT_FALSE(root.empty());
    const std::string before = GetSandboxRoot();
    SetSandboxRoot(root);
    std::filesystem::create_directories(root + "/c/VaskVersionCompare");
    std::string simulated;
    {
        // The scope ends the object, and with it the store's entry, before the sandbox root is put
        // back and the folder removed. The transcript is plain text by then and needs neither.
        SimulatedVersionCalls calls;
        simulated = Transcript(calls);
    }
    SetSandboxRoot(before);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::unique_ptr<VersionCalls> system = VersionCompare::MakeSystemVersionCalls();
    if (!system) {
        EXPECT_NE(simulated.find("read versioned -> 0\n"), std::string::npos) << simulated;
        GTEST_SKIP() << "no Win32 version calls to compare with on this system";
    }
    // Values are compared byte for byte, so the program's own resource and the one registered in
    // the constructor have to agree in every value queried.
    EXPECT_EQ(simulated, Transcript(*system));
}

} // namespace
