// The append file: mode "a+" semantics through the mapping, one line per
// append at the file's end whatever happened to the file in between.
#include "platform/crt/append_file.h"
#include "platform/host_files.h"
#include "platform/path_map.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class AppendFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestSupport::MakeScratchFolder("vask-append");
        ASSERT_FALSE(root.empty());
        Platform::SetSandboxRoot(root);
        ASSERT_TRUE(Platform::HostFiles::MakeFolder((root + "/c"), 0777));
        ASSERT_TRUE(Platform::HostFiles::MakeFolder((root + "/c/Log"), 0777));
    }
    void TearDown() override {
        std::error_code removing;
        std::filesystem::remove_all(root, removing);
        EXPECT_FALSE(removing) << removing.message();
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(root + "/c/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string root;
};

TEST_F(AppendFileTest, AppendsAtTheEndThroughTheMapping) {
    std::ofstream(root + "/c/Log/a.txt", std::ios::binary) << "kept\n";
    Platform::Crt::AppendFile file;
    // The folder matched without case, the existing file appended to.
    ASSERT_TRUE(file.Open("C:\\LOG\\a.txt"));
    EXPECT_TRUE(file.Append("one\n", 4));
    // Emptied by someone else in between: the next line starts the file.
    std::ofstream(root + "/c/Log/a.txt", std::ios::trunc).close();
    EXPECT_TRUE(file.Append("two\n", 4));
    std::ofstream(root + "/c/Log/a.txt", std::ios::app | std::ios::binary) << "other\n";
    EXPECT_TRUE(file.Append("three\n", 6));
    EXPECT_EQ("two\nother\nthree\n", Read("Log/a.txt"));
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Append("lost\n", 5));

    // A missing file is created; a missing folder or a folder does not open.
    ASSERT_TRUE(file.Open("C:\\log\\new.txt"));
    EXPECT_TRUE(file.Append("x", 1));
    EXPECT_EQ("x", Read("Log/new.txt"));
    EXPECT_FALSE(file.Open("C:\\missing\\b.txt"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Open("C:\\log"));
}

} // namespace
