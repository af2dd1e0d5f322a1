// CFileVersionInfo over the simulated version store and files.
#include "component/framework/file_version_info.h"

#include <gtest/gtest.h>

#include "component/framework/os_utilities.h"
#include "framework_fixture.h"
#include "platform/os/files/files.h"
#include "platform/os/files/version_resource.h"
#include "platform/os/system_info.h"

using namespace Framework;

namespace {

// Reads version facts of files on the simulated drive through CFileVersionInfo and compares
// versions built from plain numbers. The fixture makes the folders from parent to child, writes a
// ten-byte driver file, then gives it a fixed write time and a version resource. Path-based tests
// open that file, a file without a resource or an absent one, and check which facts are still
// answered. The comparison test uses neither fixture nor files.
class FileVersionInfoTest : public FrameworkTest::FrameworkFixture {
protected:
    void SetUp() override {
        FrameworkFixture::SetUp();
        for (const char* folder : {"drives/c/Windows", "drives/c/Windows/System32",
                                   "drives/c/Windows/System32/drivers"}) {
            box_.MakeFolder(folder);
        }
        box_.Write("drives/c/Windows/System32/drivers/vlmdrv.sys", "0123456789");
        // 2016-11-08 15:07:30 UTC.
        Platform::Os::SetFileLastWriteTime("C:\\Windows\\System32\\drivers\\vlmdrv.sys",
                                           Platform::Os::FileTimeFromCalendar(1478617650));
        Platform::Os::FileVersionResource resource;
        const uint16_t file[4] = {2, 10, 0, 0};
        const uint16_t product[4] = {8, 2, 70, 1};
        std::copy(file, file + 4, resource.fileVersion);
        std::copy(product, product + 4, resource.productVersion);
        resource.SetString("CompanyName", u"Vask Systems");
        resource.SetString("InternalName", u"vlmdrv.sys");
        Platform::Os::SetFileVersionResource("C:\\Windows\\System32\\drivers\\vlmdrv.sys",
                                             resource);
    }
};

TEST_F(FileVersionInfoTest, ReadsWordsTextsSizeAndTime) {
    // The other letter case and the doubled separator after the drive must still lead to the file
    // and resource stored by SetUp under another spelling.
    CFileVersionInfo info(CStr(u"c:\\\\WINDOWS\\system32\\Drivers\\VLMDRV.SYS"));
    EXPECT_EQ(1, info.HasData());
    EXPECT_EQ(u"2.10.0.0", info.GetFileVersionText());
    EXPECT_EQ(u"8.2.70.1", info.GetProductVersionText());
    EXPECT_EQ(u"Vask Systems", info.GetCompanyName());
    EXPECT_EQ(u"vlmdrv.sys", info.GetInternalName());
    EXPECT_EQ(10u, info.GetFileSize());
    EXPECT_EQ(u"11/8/2016", info.GetDateText());
    // 15:07:30 is shown on the 12-hour clock, with no leading zero and the seconds dropped.
    EXPECT_EQ(u"3:07 PM", info.GetTimeText());
    // The first two version words packed into one value: 2 in the high half, 10 (0x000A) in the
    // low half.
    EXPECT_EQ(0x0002000Au, info.GetFileVersionMS());
    EXPECT_EQ(1, info.ReadFile());

    // Local time follows the OS's time-zone bias.
    Platform::Os::SystemFacts facts;
    facts.timeZoneBiasMinutes = 16 * 60; // local = UTC - 16 h
    Platform::Os::SetSystemFacts(facts);
    CFileVersionInfo local(CStr(u"C:\\Windows\\System32\\drivers\\vlmdrv.sys"));
    // 15:07 minus 16 hours is 23:07 on the day before, so the date has to move back along with the
    // hour.
    EXPECT_EQ(u"11/7/2016", local.GetDateText());
    EXPECT_EQ(u"11:07 PM", local.GetTimeText());
}

TEST_F(FileVersionInfoTest, FileWithoutResourceOrMissingFile) {
    box_.Write("drives/c/Windows/plain.txt", "abc");
    Platform::Os::SetFileLastWriteTime("C:\\Windows\\plain.txt",
                                       Platform::Os::FileTimeFromCalendar(1478617650));
    CFileVersionInfo plain(CStr(u"C:\\Windows\\plain.txt"));
    EXPECT_EQ(0, plain.ReadFile());
    EXPECT_EQ(1, plain.HasData()); // the time alone
    EXPECT_EQ(u"", plain.GetFileVersionText());
    EXPECT_EQ(u"", plain.GetProductVersionText());
    // The date text stays empty although the file has a write time, because no version resource
    // was read; the size is still answered.
    EXPECT_EQ(u"", plain.GetDateText());
    EXPECT_EQ(3u, plain.GetFileSize());

    CFileVersionInfo missing(CStr(u"C:\\Windows\\absent.sys"));
    EXPECT_EQ(0, missing.ReadFile());
    EXPECT_EQ(0, missing.HasData());
    // An object built without a path reports failure too.
    EXPECT_EQ(0, CFileVersionInfo().ReadFile());
}

TEST_F(FileVersionInfoTest, PathsWithoutDriveAreTakenFromTheLibraryFolder) {
    char16_t folder[260] = {0};
    ASSERT_EQ(1, GetModuleDirectory(folder, 260));
    // The library's folder is a host path, with the separator of its own.
    const std::u16string separator = folder[0] == u'/' ? u"/" : u"\\";
    std::u16string expected = std::u16string(folder) + separator + u"vask_test_module.sys";
    Platform::Os::FileVersionResource resource;
    // Only the first word is set, and the text still has four parts: 3.0.0.0.
    resource.fileVersion[0] = 3;
    Platform::Os::SetFileVersionResource(Platform::NarrowText(expected), resource);
    CFileVersionInfo relative(CStr(u"vask_test_module.sys"));
    EXPECT_EQ(expected, relative.GetPath());
    EXPECT_EQ(u"3.0.0.0", relative.GetFileVersionText());
    // A network path has no drive letter, so it too gets the library's folder put in front,
    // leading backslashes included.
    CFileVersionInfo unc(CStr(u"\\\\server\\share\\x.sys"));
    EXPECT_EQ(std::u16string(folder) + separator + u"\\\\server\\share\\x.sys", unc.GetPath());
    // A letter and a colon are enough to count as a drive, even with no backslash after them.
    CFileVersionInfo drive(CStr(u"D:x.sys"));
    EXPECT_EQ(u"D:x.sys", drive.GetPath());
    Platform::Os::RemoveFileVersionResource(Platform::NarrowText(expected));
}

TEST(FileVersionCompareTest, FileWordsCompareAsNumbers) {
    // 2.10.0.0 against 2.9.5.1; the product words play no part.
    CFileVersionInfo newer(0x00090000, 0, 0x0002000A, 0x00000000, 0, 0, CStr(u"Vask"), 7, 100);
    // Arguments three and four are the file words: 0x00020009 and 0x00050001 read 2.9.5.1. As text
    // "2.10" would sort before "2.9"; as numbers 0x0002000A is greater than 0x00020009.
    CFileVersionInfo older(0x00010000, 0, 0x00020009, 0x00050001, 0, 0, CStr(), 0, 0);
    EXPECT_EQ(1, newer.IsNewerThan(older));
    EXPECT_EQ(0, newer.IsOlderThan(older));
    EXPECT_EQ(1, older.IsOlderThan(newer));
    EXPECT_EQ(0, newer.IsSameVersion(older));
    // Its product word differs from that of newer (5 against 9), yet equal file words make the two
    // versions the same.
    CFileVersionInfo same(0x00050000, 0, 0x0002000A, 0x00000000, 0, 0, CStr(), 0, 0);
    EXPECT_EQ(1, newer.IsSameVersion(same));
    EXPECT_EQ(0, newer.IsNewerThan(same));
    EXPECT_EQ(0, newer.IsOlderThan(same));
    CFileVersionInfo lower(0, 0, 0x0002000A, 0x00000001, 0, 0, CStr(), 0, 0);
    EXPECT_EQ(1, lower.IsNewerThan(newer)); // equal high words, greater low word
    EXPECT_EQ(7, newer.GetSpareValue());
    EXPECT_EQ(100u, newer.GetFileSize());
    EXPECT_EQ(u"Vask", newer.GetCompanyName());
    EXPECT_EQ(u"", newer.GetFileVersionText()); // the value form builds no text
}

} // namespace
