// The runtime file calls: the 32-bit position query, the size of a stream
// and the scripted faults.
#include "platform/crt/file_stream.h"
#include "platform/host_files.h"
#include "platform/path_map.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test works in its own scratch folder, set as the sandbox root, where the subfolder "c"
// stands for drive C:. Files are made through their host paths and then opened through Windows
// paths, so the path mapping is exercised along with the stream calls. Faults are scripted by path
// and outlive a single stream, so they must be reset before another test runs.
class FileStream : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestSupport::MakeScratchFolder("vask-crt");
        ASSERT_FALSE(root.empty());
        Platform::SetSandboxRoot(root);
        ASSERT_TRUE(Platform::HostFiles::MakeFolder((root + "/c"), 0777));
    }
    void TearDown() override {
        // A failed ASSERT returns from the test body before its own reset, so the hooks are
        // cleared here as well.
        Platform::Crt::ResetFileHooks();
        std::error_code removing;
        std::filesystem::remove_all(root, removing);
        EXPECT_FALSE(removing) << removing.message();
    }
    // A sparse file of the size under C:\.
    void MakeFile(const std::string& name, off_t size) {
        std::string path = root + "/c/" + name;
        // Creates the file, or empties the one left by the previous case; resize_file needs an
        // existing file.
        std::ofstream(path.c_str()).close();
        std::error_code error;
        std::filesystem::resize_file(path, size, error);
        ASSERT_FALSE(error) << error.message();
    }
    // The position at the end, as the 32-bit query gives it.
    int32_t SizeOf(const std::string& windowsPath, int& error) {
        std::FILE* file = Platform::Crt::FileOpen(windowsPath, "rb");
        // An ASSERT cannot be used in a function that returns a value, hence the explicit return,
        // which leaves error untouched.
        EXPECT_NE(nullptr, file);
        if (file == nullptr) {
            return 0;
        }
        Platform::Crt::FileSeek(file, 0, SEEK_END);
        errno = 0;
        int32_t size = Platform::Crt::FileTell32(file);
        // Copied before the close, which may change errno.
        error = errno;
        Platform::Crt::FileClose(file);
        return size;
    }
    std::string root;
};

// 2147483647 is the largest int32_t, so one byte more already gives -1 with EINVAL. Cut to 32
// bits, 5000000000 would read as 705032704, a believable positive size, which the last case rules
// out.
TEST_F(FileStream, PositionsOf2GiBAndMoreDoNotFitTheQuery) {
    struct Case {
        off_t size;
        int32_t told;
        int error;
    } cases[] = {
        {2147483647, 2147483647, 0},
        {2147483648LL, -1, EINVAL},
        {5000000000LL, -1, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<long long>(c.size)));
        MakeFile("big.bin", c.size);
        int error = 0;
        EXPECT_EQ(c.told, SizeOf("C:\\big.bin", error));
        EXPECT_EQ(c.error, error);
        // The file system's size of the stream is whole at any size.
        std::FILE* file = Platform::Crt::FileOpen("C:\\big.bin", "rb");
        ASSERT_NE(nullptr, file);
        uint64_t size = 1;
        EXPECT_TRUE(Platform::Crt::FileSize(file, size));
        EXPECT_EQ(static_cast<uint64_t>(c.size), size);
        Platform::Crt::FileClose(file);
    }
}

TEST_F(FileStream, ScriptedFaultsHitOnlyTheirFileAndStreamsOpenedAfterwards) {
    MakeFile("a.bin", 100);
    MakeFile("b.bin", 100);
    std::FILE* early = Platform::Crt::FileOpen("C:\\A.BIN", "rb");
    ASSERT_NE(nullptr, early);
    Platform::Crt::ScriptShortRead("C:\\a.bin", 30, EIO);
    Platform::Crt::ScriptSizeQueryFailure("C:\\a.bin");

    char buffer[100];
    EXPECT_EQ(100u, Platform::Crt::FileRead(buffer, 1, sizeof(buffer), early));
    Platform::Crt::FileClose(early);

    std::FILE* hooked = Platform::Crt::FileOpen("C:\\a.bin", "rb");
    ASSERT_NE(nullptr, hooked);
    Platform::Crt::FileSeek(hooked, 0, SEEK_END);
    errno = 0;
    EXPECT_EQ(-1, Platform::Crt::FileTell32(hooked));
    EXPECT_EQ(EINVAL, errno);
    // Starts at 1 so that the 0 expected below shows the failing call writes it.
    uint64_t size = 1;
    errno = 0;
    EXPECT_FALSE(Platform::Crt::FileSize(hooked, size));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0u, size);
    Platform::Crt::FileSeek(hooked, 0, SEEK_SET);
    errno = 0;
    // The seeks to the end and back use up none of the 30 scripted bytes: 20 arrive without error,
    // the next request for 50 gets the remaining 10 with EIO, and then nothing more comes.
    EXPECT_EQ(20u, Platform::Crt::FileRead(buffer, 1, 20, hooked));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(10u, Platform::Crt::FileRead(buffer, 1, 50, hooked));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(0u, Platform::Crt::FileRead(buffer, 1, 50, hooked));
    Platform::Crt::FileClose(hooked);

    int error = 0;
    EXPECT_EQ(100, SizeOf("C:\\b.bin", error));
    Platform::Crt::ResetFileHooks();
    EXPECT_EQ(100, SizeOf("C:\\a.bin", error));
}

} // namespace
