// The per-file version store through GetFileVersionInfo / VerQueryValue.
#include "platform/os/files/version_resource.h"
#include "platform/path_map.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Platform;

namespace {

// Registers one resource for a driver's path and reads it back the way a program would: ask for
// the size, fetch the block, query values in it. SetUp creates no file for that path, so the store
// alone answers for it, and TearDown empties the store. The test of files without a resource works
// on real files in a sandbox folder of its own, because there the error depends on the file.
class VersionResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Os::FileVersionResource resource;
        resource.fileVersion[0] = 2;
        resource.fileVersion[1] = 10;
        resource.fileVersion[2] = 0;
        resource.fileVersion[3] = 7;
        resource.productVersion[0] = 8;
        resource.productVersion[1] = 2;
        resource.SetString("FileVersion", u"2.10.0.7");
        resource.SetString("CompanyName", u"Vask Systems");
        resource.SetString("InternalName", u"vlmdrv");
        Os::SetFileVersionResource("C:\\Windows\\System32\\drivers\\vlmdrv.sys", resource);
    }
    void TearDown() override { Os::ResetFileVersionResources(); }

    static uint32_t Word(const uint8_t* p) {
        // Bytes are joined lowest first. The top byte is cast before its shift, since a value such
        // as the 0xFE in 0xFEEF04BD would overflow a signed int.
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
};

TEST_F(VersionResourceTest, WideQueriesFindFixedWordsTranslationAndStrings) {
    // Differs from the registered path in case, in slash direction and by a doubled backslash, and
    // must still find the same entry.
    const WCHAR* path = u"c:/windows\\\\SYSTEM32\\drivers\\VLMDRV.SYS";
    // Starts at 1 so that the check for 0 proves the call wrote it.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(0u, handle);
    std::vector<uint8_t> block(size);
    ASSERT_EQ(1, GetFileVersionInfoW(path, 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_EQ(1, VerQueryValueW(block.data(), u"\\", &value, &length));
    // 52 bytes is the size of VS_FIXEDFILEINFO, thirteen words of four bytes.
    ASSERT_EQ(52u, length);
    // Each version word holds two parts, the higher in the upper half: 2 and 10 give 0x0002000A, 0
    // and 7 give 0x00000007, and the product's 8 and 2 give 0x00080002.
    const uint8_t* fixed = static_cast<const uint8_t*>(value);
    EXPECT_EQ(0xFEEF04BDu, Word(fixed));
    EXPECT_EQ(0x0002000Au, Word(fixed + 8));  // file version, most significant
    EXPECT_EQ(0x00000007u, Word(fixed + 12)); // least significant
    EXPECT_EQ(0x00080002u, Word(fixed + 16)); // product version

    ASSERT_EQ(1, VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(4u, length);
    // The language 0x0409 is stored first and so lands in the low half, with the code page 0x04B0
    // above it. The query path writes the same pair language first, as 040904B0.
    EXPECT_EQ(0x04B00409u, Word(static_cast<const uint8_t*>(value)));

    ASSERT_EQ(1, VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\CompanyName", &value,
                                &length));
    EXPECT_EQ(13u, length); // characters with the terminator
    EXPECT_EQ(u"Vask Systems", std::u16string(static_cast<const WCHAR*>(value)));

    // Two kinds of miss: a text that was never set under the right language, and one that was set
    // but is asked for under another language.
    EXPECT_EQ(0, VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\Comments", &value,
                                &length));
    EXPECT_EQ(0, VerQueryValueW(block.data(), u"\\StringFileInfo\\040704B0\\CompanyName", &value,
                                &length));
}

TEST_F(VersionResourceTest, NarrowQueriesAnswerUtf8Text) {
    const char* path = "C:\\Windows\\System32\\drivers\\vlmdrv.sys";
    // The handle is optional here: null is passed and the size still comes back.
    DWORD size = GetFileVersionInfoSizeA(path, nullptr);
    std::vector<uint8_t> block(size);
    ASSERT_EQ(1, GetFileVersionInfoA(path, 0, size, block.data()));
    void* value = nullptr;
    UINT length = 0;
    ASSERT_EQ(1, VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value,
                                &length));
    EXPECT_STREQ("2.10.0.7", static_cast<const char*>(value));
    // The narrow length counts the terminator as well: 8 characters and 1.
    EXPECT_EQ(9u, length);
    // A second text value does not overwrite the first.
    void* other = nullptr;
    ASSERT_EQ(1, VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\InternalName", &other,
                                &length));
    EXPECT_STREQ("vlmdrv", static_cast<const char*>(other));
    EXPECT_STREQ("2.10.0.7", static_cast<const char*>(value));
    // Only text is converted for narrow callers; the translation keeps its 4 bytes.
    ASSERT_EQ(1, VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    EXPECT_EQ(4u, length);
}

// A file the store holds no resource for answers as the system does: the
// error says whether the file is there and whether it is a program image.
TEST_F(VersionResourceTest, FileWithoutResourceHasNone) {
    const std::string root = TestSupport::MakeScratchFolder("vask-version-resource");
    ASSERT_FALSE(root.empty());
    const std::string before = GetSandboxRoot();
    SetSandboxRoot(root);
    std::filesystem::create_directories(root + "/c");
    std::ofstream(root + "/c/image.sys", std::ios::binary) << "MZ\x90";
    std::ofstream(root + "/c/notes.txt", std::ios::binary) << "notes";
    const struct {
        const char* path;
        DWORD error;
    } cases[] = {
        {"C:\\image.sys", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"C:\\notes.txt", ERROR_RESOURCE_DATA_NOT_FOUND},
        {"C:\\other.sys", ERROR_FILE_NOT_FOUND},
        {"C:\\nowhere\\other.sys", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared before each of the two calls, so the second can't pass on an error left by the
        // first.
        SetLastError(0);
        EXPECT_EQ(0u, GetFileVersionInfoSizeA(c.path, nullptr));
        EXPECT_EQ(c.error, GetLastError());
        uint8_t buffer[16];
        SetLastError(0);
        // Called directly, without using a size, the block call must report the same error as the
        // size call.
        EXPECT_EQ(0, GetFileVersionInfoA(c.path, 0, sizeof(buffer), buffer));
        EXPECT_EQ(c.error, GetLastError());
    }
    // The sandbox root is shared by the process, so the former one is put back before the folder
    // goes.
    SetSandboxRoot(before);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

TEST_F(VersionResourceTest, ShortBufferNeverWrittenPastItsSize) {
    const char* path = "C:\\Windows\\System32\\drivers\\vlmdrv.sys";
    std::vector<uint8_t> block(40, 0xAA);
    // Only 20 of the 40 bytes are offered. The call still succeeds with a cut copy, and the filler
    // at index 20, the first byte beyond the limit, must be intact.
    ASSERT_EQ(1, GetFileVersionInfoA(path, 0, 20, block.data()));
    EXPECT_EQ(0xAA, block[20]);
    // The cut copy answers no query, so nothing is read or written past it.
    void* value = nullptr;
    UINT length = 0;
    // Even the root query finds nothing, as the 52 bytes of fixed information can't fit in a copy
    // of 20.
    EXPECT_EQ(0, VerQueryValueA(block.data(), "\\", &value, &length));
    EXPECT_EQ(0, VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value,
                                &length));
}

} // namespace
