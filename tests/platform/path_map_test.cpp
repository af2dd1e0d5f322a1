/*
 * Checks how Windows paths are turned into host paths below a sandbox folder, and that file
 * operations given Windows paths act on the mapped files. The fixture makes a new scratch folder
 * and sets it as the sandbox root before a test maps anything, and removes it afterwards. Some
 * tests compare the mapped text alone; others create, write, rename or remove through a Windows
 * path and then look at the result through the host path, so the mapping is not used to check
 * itself.
 */
#include "platform/host_files.h"
#include "platform/path_map.h"
#include "platform/types.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PathMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = TestSupport::MakeScratchFolder("vask-pathmap");
        // A fatal failure here keeps the test body from running, so no test goes on with an empty
        // root.
        ASSERT_FALSE(root_.empty());
        Platform::SetSandboxRoot(root_);
    }
    void TearDown() override {
        std::error_code removing;
        std::filesystem::remove_all(root_, removing);
        EXPECT_FALSE(removing) << removing.message();
    }
    void MakeFolder(const std::string& relative) {
        // A fatal assertion in a helper leaves the helper and not the test; a test whose folder
        // could not be made runs on and is still reported as failed.
        ASSERT_TRUE(Platform::HostFiles::MakeFolder((root_ + "/" + relative), 0777)) << relative;
    }
    std::string root_;
};

TEST_F(PathMapTest, MapsDrivesSeparatorsAndDotDot) {
    struct Case {
        const char* windows;
        const char* expected; // below the sandbox root
    };
    // Nothing exists below the root in this test, so names keep the case they were given, while
    // the drive letter becomes a lower-case folder. A path without a drive belongs to C. A ".." at
    // the top of a drive stays there: in C:\a\.\b\..\..\..\x the first two go from a/b back to the
    // drive, the third changes nothing, and /c/x is left.
    const Case cases[] = {
        {"C:\\vlmsystem\\log\\R2470.log", "/c/vlmsystem/log/R2470.log"},
        {"c:/vlmsystem//log\\\\R2470.log", "/c/vlmsystem/log/R2470.log"},
        {"D:\\a\\b\\", "/d/a/b"},
        {"\\windows\\system32", "/c/windows/system32"},
        {"\\\\windows\\\\system32", "/c/windows/system32"},
        {"C:\\a\\..\\b", "/c/b"},
        {"C:\\..\\..\\..\\etc\\passwd", "/c/etc/passwd"},
        {"C:\\a\\.\\b\\..\\..\\..\\x", "/c/x"},
        {"C:", "/c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::MapWindowsPath(c.windows), root_ + c.expected) << c.windows;
    }
}

TEST_F(PathMapTest, NamesMatchExistingEntriesWithoutCase) {
    MakeFolder("c");
    MakeFolder("c/vlmsystem");
    MakeFolder("c/vlmsystem/Log");
    // The two folders take the spelling they have on disk, vlmsystem and Log; new.txt does not
    // exist yet and keeps its own.
    EXPECT_EQ(Platform::MapWindowsPath("C:\\VLMSYSTEM\\LOG\\new.txt"),
              root_ + "/c/vlmsystem/Log/new.txt");
    EXPECT_TRUE(Platform::CreateMappedDirectory("C:\\VlmSystem\\log\\sub"));
    struct stat info;
    EXPECT_EQ(::stat((root_ + "/c/vlmsystem/Log/sub").c_str(), &info), 0);
    // SUB differs from the folder just made in case alone, so it counts as already there. Without
    // the match, a case-sensitive host would end up with two folders that are one to Windows. A
    // missing parent is a different error and is not created on the way.
    EXPECT_FALSE(Platform::CreateMappedDirectory("C:\\vlmsystem\\LOG\\SUB"));
    EXPECT_EQ(Platform::GetLastError(), Platform::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(Platform::CreateMappedDirectory("C:\\missing\\sub"));
    EXPECT_EQ(Platform::GetLastError(), Platform::ERROR_PATH_NOT_FOUND);
}

TEST_F(PathMapTest, FilesWrittenThroughTheMappingLandInTheSandbox) {
    MakeFolder("c");
    FILE* file = Platform::OpenMappedFile("C:\\..\\report.xml", "a+");
    ASSERT_NE(file, nullptr);
    std::fputs("<x/>", file);
    std::fclose(file);
    std::ifstream written(root_ + "/c/report.xml");
    std::string text;
    std::getline(written, text);
    EXPECT_EQ(text, "<x/>");
}

// A rename replaces the file of the new name (found without regard to
// case); a removal takes a file, never a folder.
TEST_F(PathMapTest, RenameAndRemoveGoThroughTheMapping) {
    MakeFolder("c");
    MakeFolder("c/Out");
    // Each file holds its own name as its text, so the text read later tells which of the two
    // survived.
    for (const char* name : {"c/Out/report.xml.tmp", "c/Out/REPORT.XML"}) {
        std::ofstream(root_ + "/" + name, std::ios::binary) << name;
    }
    EXPECT_TRUE(Platform::RenameMappedFile("C:\\out\\report.xml.tmp", "C:\\out\\report.xml"));
    std::string text;
    {
        std::ifstream renamed(root_ + "/c/Out/REPORT.XML");
        std::getline(renamed, text);
    }
    // The replaced file keeps its spelling REPORT.XML but has the text of the temporary one. The
    // old name is gone, so renaming it again must fail.
    EXPECT_EQ(text, "c/Out/report.xml.tmp");
    EXPECT_FALSE(Platform::RenameMappedFile("C:\\out\\report.xml.tmp", "C:\\out\\other.xml"));
    MakeFolder("c/Out/empty");
    EXPECT_FALSE(Platform::RemoveMappedFile("C:\\out\\empty"));
    struct stat info;
    EXPECT_EQ(::stat((root_ + "/c/Out/empty").c_str(), &info), 0);
    EXPECT_TRUE(Platform::RemoveMappedFile("C:\\out\\report.xml"));
    EXPECT_NE(::stat((root_ + "/c/Out/REPORT.XML").c_str(), &info), 0);
    EXPECT_FALSE(Platform::RemoveMappedFile("C:\\out\\report.xml"));
}

TEST_F(PathMapTest, RelativeAndHostPathsKeepTheirMeaning) {
    // A host path: on Linux an absolute one; on Windows, where "/srv" is the
    // simulated system's own, one inside the sandbox.
    if (TestSupport::PosixSystem()) {
        EXPECT_EQ(Platform::MapWindowsPath("/srv/a\\b"), "/srv/a\\b");
    } else {
        EXPECT_EQ(Platform::MapWindowsPath("/srv/a\\b"), root_ + "/c/srv/a/b");
    }
    // A path that already lies below the root is left as it is, so mapping a mapped path does not
    // nest it. Relative paths are not moved into the sandbox; just their separators change.
    EXPECT_EQ(Platform::MapWindowsPath(root_ + "/c/x.txt"), root_ + "/c/x.txt");
    EXPECT_EQ(Platform::MapWindowsPath("Config-none.xml"), "Config-none.xml");
    EXPECT_EQ(Platform::MapWindowsPath("pkg\\\\fw\\image.bin"), "pkg/fw/image.bin");
    EXPECT_EQ(Platform::MapWindowsPath(""), "");
}

} // namespace
