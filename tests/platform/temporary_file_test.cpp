#include "platform/path_map.h"
#include "platform/temporary_file.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace {

class TemporaryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = TestSupport::MakeScratchFolder("vask-temporary");
        ASSERT_FALSE(root_.empty());
        Platform::SetSandboxRoot(root_);
        std::filesystem::create_directories(root_ + "/c/out");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::string root_;
};

// Each file is new, in the folder of the path it stands beside (a Windows
// path through the mapping, a host path as given), with a short name: two
// writers never share one, and a name already taken is passed over.
TEST_F(TemporaryFileTest, EachWriterGetsAFileOfItsOwnBesideThePath) {
    const std::string longName(255, 'r');
    struct Case {
        std::string beside;
        std::string hostFolder;
    } cases[] = {
        {"C:\\out\\" + longName, root_ + "/c/out"},
        {"C:\\OUT\\report.xml", root_ + "/c/out"},
        {root_ + "/c/out/report.xml", root_ + "/c/out"},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beside);
        for (int i = 0; i < 2; ++i) {
            std::string path;
            FILE* file = Platform::CreateTemporaryFileBeside(c.beside, path);
            ASSERT_NE(file, nullptr) << std::strerror(errno);
            std::fclose(file);
            const std::filesystem::path host = Platform::MapWindowsPath(path);
            EXPECT_EQ(host.parent_path().string(), c.hostFolder);
            EXPECT_LE(host.filename().string().size(), 40u) << host;
            EXPECT_TRUE(seen.insert(host.string()).second) << host;
        }
    }
    // The next names taken already (left by an earlier process of the same
    // id): passed over, never opened.
    std::string last;
    FILE* file = Platform::CreateTemporaryFileBeside("C:\\out\\report.xml", last);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const size_t dash = last.rfind('-');
    const unsigned long n = std::strtoul(last.c_str() + dash + 1, nullptr, 10);
    const std::string taken =
        root_ + "/c/out/vask-" + std::to_string(::getpid()) + "-" + std::to_string(n + 1) + ".tmp";
    std::filesystem::create_directories(taken);
    std::string path;
    file = Platform::CreateTemporaryFileBeside("C:\\out\\report.xml", path);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_NE(Platform::MapWindowsPath(path), taken);
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    EXPECT_TRUE(seen.insert(Platform::MapWindowsPath(path)).second);
}

TEST_F(TemporaryFileTest, AMissingFolderIsAFailureWithItsError) {
    std::string path = "unchanged";
    errno = 0;
    EXPECT_EQ(Platform::CreateTemporaryFileBeside("C:\\missing\\report.xml", path), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(path, "unchanged");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/c/missing"));
}

} // namespace
