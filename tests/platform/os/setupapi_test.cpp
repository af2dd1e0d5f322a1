// The simulated SetupAPI's INF reader and the file layer below it: the
// accepted syntax, the profile section list, and the per-path errors and
// sandbox refusal of file changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/files/file_operations.h"
#include "platform/os/os_reset.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/os/setupapi.h"
#include "platform/path_map.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/system.h"

using namespace Platform;

namespace {

class SetupApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Os::ResetOs();
        root_ = TestSupport::MakeScratchFolder("vask_setupapi");
        std::filesystem::create_directory(root_ + "/c");
        SetSandboxRoot(root_);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that can't be removed
        // doesn't fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        Os::ResetOs();
    }
    void Write(const std::string& name, const std::string& bytes) {
        // Binary mode keeps the bytes as given, so the byte order mark and the mix of \r\n and \n
        // reach the reader unchanged.
        FILE* file = std::fopen((root_ + "/c/" + name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    bool Exists(const std::string& name) {
        struct stat info;
        return ::stat((root_ + "/c/" + name).c_str(), &info) == 0;
    }
    std::string root_;
};

std::u16string Field(const INFCONTEXT& line, DWORD index) {
    char16_t buffer[256] = {0};
    if (!SetupGetStringFieldW(&line, index, buffer, 256, nullptr)) {
        return u"<none>";
    }
    return buffer;
}

TEST_F(SetupApiTest, InfSyntax) {
    Write("a.inf", "\xEF\xBB\xBF; leading comment\r\n"
                   "[Version]\r\nSignature = \"$Windows NT$\"\r\n"
                   "[ Files ]\r\n"
                   "plain.sys , \"quoted, with comma\" ,, 16 ; comment\r\n"
                   "\"a \"\"b\"\" c\"\r\n"
                   "key = %Name%\\sub, %Missing%, 100%%\r\n"
                   "continued = one, \\\r\n   two\r\n"
                   "[files]\r\nmerged.sys\r\n"
                   "[Strings]\r\nName = \"Vask; Inc\"\r\n");
    // The file was written as "a.inf"; opening it in capitals also shows that the lookup ignores
    // case.
    HINF inf = SetupOpenInfFileW(u"C:\\A.INF", nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, inf);
    // Four lines under "[ Files ]" and one under "[files]" make five: the blanks around the name
    // and its case don't matter, and the continued line counts once.
    EXPECT_EQ(5, SetupGetLineCountW(inf, u"FILES"));
    EXPECT_EQ(-1, SetupGetLineCountW(inf, u"None"));
    INFCONTEXT line;
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"Files", nullptr, &line));
    // plain.sys, the quoted text, the empty field between the two commas, and 16. The comma inside
    // the quotes doesn't split, and the comment after 16 is not part of the field.
    EXPECT_EQ(4u, SetupGetFieldCount(&line));
    EXPECT_EQ(u"", Field(line, 0)); // no key
    EXPECT_EQ(u"plain.sys", Field(line, 1));
    EXPECT_EQ(u"quoted, with comma", Field(line, 2));
    EXPECT_EQ(u"", Field(line, 3));
    INT number = 0;
    EXPECT_TRUE(SetupGetIntField(&line, 4, &number));
    EXPECT_EQ(16, number);
    // Field 1 is "plain.sys", which is no number, so the integer read fails.
    EXPECT_FALSE(SetupGetIntField(&line, 1, &number));
    EXPECT_EQ(u"<none>", Field(line, 5));
    ASSERT_TRUE(SetupFindNextLine(&line, &line));
    EXPECT_EQ(u"a \"b\" c", Field(line, 1));
    // The search goes on from the current line and writes its result into the same context, so
    // `line` is both start and answer.
    ASSERT_TRUE(SetupFindNextMatchLineW(&line, u"KEY", &line));
    EXPECT_EQ(u"key", Field(line, 0));
    // The semicolon in the [Strings] value is inside quotes, so it starts no comment and survives
    // the substitution.
    EXPECT_EQ(u"Vask; Inc\\sub", Field(line, 1));
    // A name that [Strings] doesn't define stays as written, percent signs included, while a
    // doubled percent sign becomes a single one.
    EXPECT_EQ(u"%Missing%", Field(line, 2));
    EXPECT_EQ(u"100%", Field(line, 3));
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"Files", u"continued", &line));
    // The backslash at the line's end joins the next line on, and the blanks before "two" are
    // dropped.
    EXPECT_EQ(2u, SetupGetFieldCount(&line));
    EXPECT_EQ(u"two", Field(line, 2));
    ASSERT_TRUE(SetupFindNextLine(&line, &line));
    EXPECT_EQ(u"merged.sys", Field(line, 1)); // a repeated section joins the first
    EXPECT_FALSE(SetupFindNextLine(&line, &line));
    EXPECT_EQ(ERROR_LINE_NOT_FOUND, GetLastError());

    // Sizes: the required size with the terminator; too small is refused.
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"Files", nullptr, &line));
    DWORD required = 0;
    // "plain.sys" has 9 characters and needs 10 units with its terminator, so this buffer is
    // exactly one short.
    char16_t small[9];
    EXPECT_FALSE(SetupGetStringFieldW(&line, 1, small, 9, &required));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(10u, required);
    SetupCloseInfFile(inf);

    // Section names as a profile file: cut to the buffer.
    char16_t names[64];
    DWORD length = GetPrivateProfileSectionNamesW(names, 64, u"C:\\a.inf");
    // Each name counts with its terminator: 8 for Version, 6 for Files and 8 for Strings make 22.
    // The null that ends the list is not counted and is checked on its own at names[22]. The
    // repeated section is listed once.
    EXPECT_EQ(std::u16string(u"Version\0Files\0Strings\0", 22), std::u16string(names, length));
    EXPECT_EQ(0, names[length]);
    length = GetPrivateProfileSectionNamesW(names, 11, u"C:\\a.inf");
    // A cut listing keeps size - 2 units, here 9: the 8 of "Version" with its terminator and the
    // "F" of the next name. The last two units are both null, so the list still ends properly.
    EXPECT_EQ(9u, length);
    EXPECT_EQ(std::u16string(u"Version\0F\0\0", 11), std::u16string(names, 11));

    // The signature decides the style: "$Windows NT$" is accepted with or without quotes, as a.inf
    // and r.inf show, but this one is not.
    Write("b.inf", "[Version]\nSignature=plain\n");
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              SetupOpenInfFileW(u"C:\\b.inf", nullptr, INF_STYLE_WIN4, nullptr));
    EXPECT_EQ(ERROR_WRONG_INF_STYLE, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              SetupOpenInfFileW(u"C:\\none.inf", nullptr, INF_STYLE_WIN4, nullptr));
}

TEST_F(SetupApiTest, SectionNamesCutAtEveryBufferSizeStayInsideTheBuffer) {
    // Two one-letter sections: each size cuts the listing at another place,
    // down to names that fill the buffer to one unit short of its end.
    Write("ab.inf", "[a]\n[b]\n");
    // The whole listing is a, null, b, null and the final null, 5 units. Sizes 5 and 6 hold it and
    // answer 4; smaller ones answer size - 2, so size 4 gives 2. The expected strings are built
    // with explicit lengths because they contain nulls.
    struct Case {
        DWORD size;
        DWORD length;
        std::u16string units; // the first `size` units of the buffer
    } cases[] = {
        {2, 0, std::u16string(u"\0\0", 2)},     {3, 1, std::u16string(u"a\0\0", 3)},
        {4, 2, std::u16string(u"a\0\0\0", 4)},  {5, 4, std::u16string(u"a\0b\0\0", 5)},
        {6, 4, std::u16string(u"a\0b\0\0", 5)},
    };
    for (const Case& c : cases) {
        char16_t buffer[16];
        // The filler shows which units the call wrote. The buffer is larger than any size in the
        // table, so there is always a tail to check.
        std::fill(buffer, buffer + 16, u'#');
        EXPECT_EQ(c.length, GetPrivateProfileSectionNamesW(buffer, c.size, u"C:\\ab.inf"))
            << c.size;
        // The length compared comes from the expected text, so for size 6 the sixth unit is not
        // looked at.
        EXPECT_EQ(c.units, std::u16string(buffer, c.units.size())) << c.size;
        EXPECT_EQ(std::u16string(16 - c.size, u'#'), std::u16string(buffer + c.size, 16 - c.size))
            << c.size; // nothing written past the buffer
    }
}

TEST_F(SetupApiTest, RegistryAndServiceDirectives) {
    Write("r.inf",
          "[Version]\nSignature=$Windows NT$\n"
          "[Install]\nAddReg=Add\nDelReg=Del\n"
          "[Add]\nHKLM,Software\\Vask,Text,,\"hello\"\nHKLM,Software\\Vask,List,0x10000,a,b\n"
          "HKLM,Software\\Vask,Gone,0x10001,3\n"
          "[Del]\nHKLM,Software\\Vask,Gone\n"
          "[Bad]\nAddReg=BadRoot\n[BadRoot]\nHKCU,Software,x,,y\n"
          "[Svc]\nAddService=one,2,One\nAddService=two,2,Missing.Section\n[One]\nStartType=2\n");
    HINF inf = SetupOpenInfFileW(u"C:\\r.inf", nullptr, INF_STYLE_WIN4, nullptr);
    EXPECT_TRUE(SetupInstallFromInfSectionW(nullptr, inf, u"Install", SPINST_REGISTRY,
                                            HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, nullptr,
                                            nullptr, nullptr));
    std::u16string text;
    EXPECT_TRUE(Os::LocalRegistry().ReadString("Software\\Vask", "Text", text));
    EXPECT_EQ(u"hello", text);
    DWORD type = 0;
    std::vector<uint8_t> data;
    EXPECT_TRUE(Os::LocalRegistry().ReadValue("Software\\Vask", "List", type, data));
    EXPECT_EQ(REG_MULTI_SZ, type);
    // The list "a", "b" is stored as a, null, b, null, null: 5 units of 2 bytes each.
    EXPECT_EQ(10u, data.size());
    // [Add] writes Gone and [Del] removes it, so its absence depends on the additions being
    // carried out before the deletions.
    EXPECT_FALSE(Os::LocalRegistry().ValueExists("Software\\Vask", "Gone"));
    // Without the registry flag nothing is written; an unknown root fails.
    EXPECT_FALSE(SetupInstallFromInfSectionW(nullptr, inf, u"Bad", SPINST_REGISTRY,
                                             HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, nullptr,
                                             nullptr, nullptr));
    EXPECT_TRUE(SetupInstallFromInfSectionW(nullptr, inf, u"Bad", SPINST_FILES, HKEY_LOCAL_MACHINE,
                                            nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    // One service installed; the line without its section fails the call.
    EXPECT_FALSE(SetupInstallServicesFromInfSectionW(inf, u"Svc", 0));
    // The failure of the second line doesn't undo the first: the key of service "one" stays
    // although the call as a whole failed.
    EXPECT_TRUE(Os::LocalRegistry().KeyExists("SYSTEM\\CurrentControlSet\\Services\\one"));
    EXPECT_FALSE(Os::LocalRegistry().KeyExists("SYSTEM\\CurrentControlSet\\Services\\two"));
    SetupCloseInfFile(inf);
}

TEST_F(SetupApiTest, FileChangesStayInTheSandbox) {
    Write("src.txt", "data");
    // The last argument, 1, forbids overwriting: the first copy succeeds because dst.txt isn't
    // there yet, and the same call then fails.
    EXPECT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", 1));
    EXPECT_FALSE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", 1));
    EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
    EXPECT_FALSE(CopyFileW(u"C:\\none.txt", u"C:\\x.txt", 0));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // A missing target folder is told apart from a missing source file by its error.
    EXPECT_FALSE(CopyFileW(u"C:\\src.txt", u"C:\\no\\x.txt", 0));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());

    // Outside the sandbox: a host path, a ".." escape attempt, a relative path.
    // (On Windows a host path outside the sandbox reads as the simulated
    // system's own drive path: it maps into the sandbox, and lands there.)
    std::string outside = root_ + "_outside.txt";
    if (TestSupport::PosixSystem()) {
        EXPECT_FALSE(CopyFileW(u"C:\\src.txt", WidenText(outside).c_str(), 0));
        EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    } else {
        // The result is not checked here. What matters is where the path maps to, and the rfind
        // from position 0 tests that it begins with the sandbox root.
        CopyFileW(u"C:\\src.txt", WidenText(outside).c_str(), 0);
        EXPECT_EQ(Platform::MapWindowsPath(outside).rfind(root_ + "/", 0), 0u)
            << Platform::MapWindowsPath(outside);
    }
    if (TestSupport::PosixSystem()) {
        // A move put off until restart is refused when it is asked for, not when it would be
        // carried out.
        EXPECT_FALSE(
            MoveFileExW(u"C:\\src.txt", WidenText(outside).c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
        EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    }
    EXPECT_FALSE(CreateDirectoryW(u"relative_folder", nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    struct stat info;
    // The path lies beside the scratch folder, not in it; looking at the host directly shows that
    // no call above created it.
    EXPECT_NE(0, ::stat(outside.c_str(), &info));
    EXPECT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\..\\..\\inside.txt", 0)); // ".." stays on the drive
    EXPECT_TRUE(Exists("inside.txt"));

    // Scripted errors per path, for every kind of change.
    for (DWORD error : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
                        ERROR_USER_MAPPED_FILE, ERROR_FILE_EXISTS, ERROR_FILE_NOT_FOUND,
                        ERROR_PATH_NOT_FOUND, ERROR_ALREADY_EXISTS}) {
        SCOPED_TRACE(error);
        // The error is set for one spelling and met by the copy under another, so paths match
        // without regard to case. dst.txt does exist and the copy may overwrite, so the errors can
        // only come from the script. The path is the target of the copy and the source of the
        // move.
        Os::SetPathError("C:\\dst.txt", error);
        EXPECT_FALSE(CopyFileW(u"C:\\src.txt", u"c:\\DST.txt", 0));
        EXPECT_EQ(error, GetLastError());
        EXPECT_FALSE(DeleteFileW(u"C:\\dst.txt"));
        EXPECT_EQ(error, GetLastError());
        EXPECT_FALSE(MoveFileW(u"C:\\dst.txt", u"C:\\moved.txt"));
        EXPECT_EQ(error, GetLastError());
    }
    // The last scripted error would otherwise go on failing each call on dst.txt below.
    Os::ResetFileOperations();
    EXPECT_TRUE(MoveFileExW(u"C:\\dst.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(Exists("dst.txt")); // only recorded
    // This is an ASSERT because the next line reads element 0. The empty target there records the
    // null one, which means deletion at restart.
    ASSERT_EQ(1u, Os::RestartOperations().size());
    EXPECT_EQ(u"", Os::RestartOperations()[0].target);
    EXPECT_TRUE(MoveFileW(u"C:\\dst.txt", u"C:\\moved.txt"));
    // MoveFileW doesn't replace an existing target, so both files stay where they are.
    EXPECT_FALSE(MoveFileW(u"C:\\moved.txt", u"C:\\src.txt"));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_TRUE(DeleteFileW(u"C:\\moved.txt"));
    EXPECT_FALSE(DeleteFileW(u"C:\\moved.txt"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

    EXPECT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\d", nullptr));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_FALSE(CreateDirectoryW(u"C:\\x\\y", nullptr));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());

    // A read-only target refuses the copy until its attributes are normal.
    EXPECT_TRUE(SetFileAttributesW(u"C:\\src.txt", FILE_ATTRIBUTE_READONLY));
    // inside.txt can still be copied elsewhere, so the refusal that follows comes from the
    // target's attribute and not from the source.
    EXPECT_TRUE(CopyFileW(u"C:\\inside.txt", u"C:\\src2.txt", 0));
    EXPECT_FALSE(CopyFileW(u"C:\\inside.txt", u"C:\\src.txt", 0));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(SetFileAttributesW(u"C:\\src.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(CopyFileW(u"C:\\inside.txt", u"C:\\src.txt", 0));

    // Folder C:\d was created above and must exist, since a missing folder gives an empty name.
    // "C:\d\vlm" is 8 characters; what comes after the prefix must differ from one call to the
    // next.
    std::u16string first = TemporaryFileName(u"C:\\d", u"vlm");
    EXPECT_EQ(u"C:\\d\\vlm", first.substr(0, 8));
    EXPECT_NE(first, TemporaryFileName(u"C:\\d", u"vlm"));
    EXPECT_EQ(u"", TemporaryFileName(u"C:\\missing", u"vlm"));
}

} // namespace
