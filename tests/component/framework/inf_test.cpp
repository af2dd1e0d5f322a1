// The INF installer in a sandbox: destination directories, the file lists
// with their in-use and restart cases, services, software settings and the
// legacy device, and the file-queue callback.
#include "component/framework/inf.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include "component/framework/base_component.h"
#include "component/framework/service_control.h"
#include "component_fixture.h"
#include "platform/os/files/file_operations.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/os/services.h"
#include "platform/os/setupapi.h"
#include "platform/os/system_info.h"
#include "tests/support/system.h"

using namespace Framework;
using FrameworkTest::ComponentFixture;
using FrameworkTest::Slashed;

namespace {

// Drives the INF installer from small INF texts written into the package folder, which is the
// current directory. A test typically writes an INF, opens it with CInf, runs a whole install or a
// single step, and then looks at the sandbox's files and the simulated registry, services, restart
// list and class installer calls. LegacyInf builds the common driver package, with the destination
// directories left to the caller. The simulated OS keeps its state between calls within a test, so
// tests that loop clear what the pass before left behind.
const char* const versionSection = "[Version]\nSignature=\"$Windows NT$\"\nClass=SCSIAdapter\n"
                                   "ClassGUID={4D36E97B-E325-11CE-BFC1-08002BE10318}\n";

// A legacy driver INF; `destinations` is the DestinationDirs body.
std::string LegacyInf(const std::string& destinations, const std::string& extra = "") {
    // The second field of a copy line names the source, so vlmdrv.cfg is made from vlmdrv.cf_. The
    // quotes round "a, b" keep its comma from splitting the value. Text passed in extra lands
    // after the [Strings] lines and belongs to that section unless it starts with a header of its
    // own.
    return std::string(versionSection) + "\n[DestinationDirs]\n" + destinations +
           "\n[Install]\nCopyFiles=Driver.Copy, Tools.Copy ; two lists\n"
           "AddReg=Install.Reg\n"
           "\n[Driver.Copy]\nvlmdrv.sys\nvlmdrv.cfg, vlmdrv.cf_\n"
           "\n[Tools.Copy]\nvlmtool.exe\n"
           "\n[Install.Reg]\nHKLM,\"SOFTWARE\\Vask\",Installed,0x10001,1\n"
           "\n[Install.Services]\nAddService = vlmdrv, 2, vlmdrv.Service\n"
           "\n[vlmdrv.Service]\nServiceType=1\nStartType=3\nErrorControl=1\n"
           "ServiceBinary=%12%\\vlmdrv.sys\nDisplayName=%DriverName%\n"
           "\n[Install.SoftwareSettings]\nAddReg=Soft.Reg\n"
           "\n[Soft.Reg]\nHKR,,Setting,0x10001,5\nHKR,Sub,Name,,\"a, b\"\n"
           "\n[Strings]\nDriverName=\"Vask Driver\"\n" +
           extra;
}

class InfTest : public ComponentFixture {
protected:
    // The base step comes first because it creates and enters the package folder that the three
    // files are written to. Their differing texts let a test tell which source a target was copied
    // from.
    void SetUp() override {
        ComponentFixture::SetUp();
        WritePackageFile("vlmdrv.sys", "driver");
        WritePackageFile("vlmdrv.cf_", "config");
        WritePackageFile("vlmtool.exe", "tool");
    }
};

TEST_F(InfTest, VersionSectionListsAndServiceQuestions) {
    WritePackageFile("vlm.inf", LegacyInf("DefaultDestDir = 12"));
    CInf inf(u"vlm.inf");
    ASSERT_EQ(1, inf.IsOpen());
    EXPECT_EQ(u"$Windows NT$", std::u16string(inf.GetSignature()));
    EXPECT_EQ(u"SCSIAdapter", std::u16string(inf.GetClassName()));
    // The answer is the section that holds the CopyFiles directive, not the file lists Driver.Copy
    // and Tools.Copy which the directive names.
    EXPECT_EQ(std::vector<CStr>{u"Install"}, inf.GetCopyFilesSections());
    EXPECT_EQ(std::vector<CStr>{u"Install.Services"}, inf.GetAddServiceSections());
    EXPECT_EQ(std::vector<CStr>{u"Install.SoftwareSettings"}, inf.GetSoftwareSettingsSections());
    char16_t name[254];
    // With a null section the installer finds the service section by itself; the name is the first
    // field of its AddService line.
    EXPECT_EQ(1, inf.GetServiceName(nullptr, name, 254));
    EXPECT_EQ(u"vlmdrv", std::u16string(name));
    // "vlmdrv" takes seven units with its terminator, so a buffer of six is one short and the call
    // fails.
    EXPECT_EQ(0, inf.GetServiceName(nullptr, name, 6)); // does not fit
    Platform::DWORD start = 0;
    // The value comes from [vlmdrv.Service], the section named by the third field of the
    // AddService line.
    EXPECT_EQ(1, inf.GetServiceStartType(nullptr, &start));
    EXPECT_EQ(3u, start);
    // Full path and directory of a relative name.
    EXPECT_EQ(Slashed(Platform::WidenText(OnDrive("pkg")) + u"\\vlm.inf"),
              Slashed(inf.GetFullPath()));
    // The directory keeps its trailing separator.
    EXPECT_EQ(Slashed(Platform::WidenText(OnDrive("pkg")) + u"\\"), Slashed(inf.GetDirectory()));

    // An object whose file could not be opened can still be called: the class name is null and an
    // install returns 0.
    CInf missing(u"none.inf");
    EXPECT_EQ(0, missing.IsOpen());
    EXPECT_EQ(nullptr, missing.GetClassName());
    EXPECT_EQ(0, missing.InstallAll(nullptr));
    WritePackageFile("old.inf", "[Version]\nSignature=Plain\n");
    EXPECT_EQ(0, CInf(u"old.inf").IsOpen()); // not of the Windows 2000 style
}

TEST_F(InfTest, WholeInstallLandsInTheSandbox) {
    // One DestinationDirs line serves every list whatever its key; 11 and a
    // text give %SystemRoot%\system32 joined with the text.
    WritePackageFile("vlm.inf", LegacyInf("Unrelated.Key = 11, vask\\drivers"));
    CInf inf(u"vlm.inf");
    // Starting from -1, the later check for 0 shows that InstallAll wrote the flag itself.
    int reboot = -1;
    EXPECT_EQ(1, inf.InstallAll(&reboot));
    EXPECT_EQ(0, reboot);
    // The test makes none of these target folders, so the install has to create them on the way.
    EXPECT_EQ("driver", Read(OnDrive("Windows/system32/vask/drivers/vlmdrv.sys")));
    EXPECT_EQ("config", Read(OnDrive("Windows/system32/vask/drivers/vlmdrv.cfg")));
    EXPECT_EQ("tool", Read(OnDrive("Windows/system32/vask/drivers/vlmtool.exe")));

    Platform::Os::RegistryTree registry = Platform::Os::LocalRegistry();
    Platform::DWORD value = 0;
    EXPECT_TRUE(registry.ReadDword("SOFTWARE\\Vask", "Installed", value));
    EXPECT_EQ(1u, value);
    // The service, its device key settings and the legacy device.
    EXPECT_TRUE(Platform::Os::ServiceExists("vlmdrv"));
    std::u16string display;
    EXPECT_TRUE(
        registry.ReadString("SYSTEM\\CurrentControlSet\\Services\\vlmdrv", "DisplayName", display));
    EXPECT_EQ(u"Vask Driver", display);
    // HKR in the software settings stands for the Device0 key below the service, and a subkey
    // named in the line is created under that.
    EXPECT_TRUE(registry.ReadDword("SYSTEM\\CurrentControlSet\\Services\\vlmdrv\\Device0",
                                   "Setting", value));
    EXPECT_EQ(5u, value);
    std::u16string text;
    EXPECT_TRUE(registry.ReadString("SYSTEM\\CurrentControlSet\\Services\\vlmdrv\\Device0\\Sub",
                                    "Name", text));
    EXPECT_EQ(u"a, b", text);
    EXPECT_EQ(1, CServiceControl(CStr(u"vlmdrv")).LegacyInstanceExists());
    auto calls = Platform::Os::ClassInstallerCalls();
    ASSERT_EQ(1u, calls.size());
    // The instance id is built from the service name in upper case: vlmdrv gives LEGACY_VLMDRV,
    // followed by instance 0000.
    EXPECT_EQ(u"ROOT\\LEGACY_VLMDRV\\0000", calls[0].instanceId);
    EXPECT_EQ(inf.GetFullPath(), calls[0].driverPath);
    // The mask limits the check to these bits; whatever other flags are set plays no part.
    EXPECT_EQ(0x1030000u, calls[0].flags & 0x1030000u);

    // Again: the service exists (success) and the legacy device is kept.
    CInf again(u"vlm.inf");
    EXPECT_EQ(1, again.InstallAll(nullptr));
    // The count is still one: the second install found the legacy device and made no further class
    // installer call.
    EXPECT_EQ(1u, Platform::Os::ClassInstallerCalls().size());
    EXPECT_TRUE(Platform::Os::RestartOperations().empty());
}

// A target that cannot be replaced now does not fail the install. The new file is put under a
// temporary name, its move is queued for the next restart, and the old file stays until then.
TEST_F(InfTest, TargetsInUseAreReplacedAtRestart) {
    WritePackageFile("vlm.inf", LegacyInf("DefaultDestDir = 12"));
    box_.MakeFolder("drives/c/Windows");
    box_.MakeFolder("drives/c/Windows/system32");
    box_.MakeFolder("drives/c/Windows/system32/drivers");
    box_.Write("drives/c/Windows/system32/drivers/vlmdrv.sys", "old driver");
    for (Platform::DWORD error :
         {Platform::ERROR_SHARING_VIOLATION, Platform::ERROR_USER_MAPPED_FILE}) {
        SCOPED_TRACE(error);
        // Clears what the pass before recorded; otherwise the second pass would not find exactly
        // one restart operation. The path error is set after it so that it holds for this pass.
        Platform::Os::ResetFileOperations();
        Platform::Os::SetPathError("C:\\Windows\\system32\\drivers\\vlmdrv.sys", error);
        CBaseComponent component;
        component.SetInfFile(u"vlm.inf", 1);
        // 2 means installed, with a restart still needed.
        EXPECT_EQ(2, component.Install(0, nullptr, nullptr, 0, u"en"));
        auto restart = Platform::Os::RestartOperations();
        ASSERT_EQ(1u, restart.size());
        EXPECT_EQ(u"C:\\Windows\\system32\\drivers\\vlmdrv.sys", restart[0].target);
        // The temporary copy lies beside the source, with the source's extension.
        std::u16string source = restart[0].source;
        // Five units are cut off: the four of ".sys" and the one character added to the name. What
        // remains must be the source path up to "vlmdrv".
        EXPECT_EQ(Slashed(Platform::WidenText(OnDrive("pkg")) + u"\\vlmdrv"),
                  Slashed(source.substr(0, source.size() - 5)));
        EXPECT_EQ(u".sys", source.substr(source.size() - 4));
        EXPECT_EQ("driver", Read(Platform::MapOsPath(source)));
        EXPECT_EQ("old driver", Read(OnDrive("Windows/system32/drivers/vlmdrv.sys")));
        // Takes the temporary copy away so that the next pass starts with the same package folder.
        std::remove(Platform::MapOsPath(source).c_str());
    }
    // An error of another kind fails the install.
    Platform::Os::SetPathError("C:\\Windows\\system32\\drivers\\vlmdrv.sys",
                               Platform::ERROR_PATH_NOT_FOUND);
    CInf inf(u"vlm.inf");
    EXPECT_EQ(0, inf.InstallAll(nullptr));
}

// The fourth field of a copy line holds its flags. With 16 a target that already exists is left
// alone, so vlmdrv.sys keeps its old text, while vlmtool.exe has no target yet and is copied.
// Directory id 24 with the text "keep" gives C:\keep.
TEST_F(InfTest, NoOverwriteKeepsAnExistingTarget) {
    // Without a class there is no legacy device to install.
    WritePackageFile("vlm.inf", std::string("[Version]\nSignature=$Windows NT$\n") +
                                    "[DestinationDirs]\nDefaultDestDir=24,keep\n"
                                    "[Install]\nCopyFiles=Keep.Copy\n"
                                    "[Keep.Copy]\nvlmdrv.sys,,,16\nvlmtool.exe,,,0x10000\n");
    box_.MakeFolder("drives/c/keep");
    box_.Write("drives/c/keep/vlmdrv.sys", "kept");
    CInf inf(u"vlm.inf");
    EXPECT_EQ(1, inf.InstallSection(u"Install", nullptr, 1));
    EXPECT_EQ("kept", Read(OnDrive("keep/vlmdrv.sys")));
    EXPECT_EQ("tool", Read(OnDrive("keep/vlmtool.exe")));
}

// The delete list holds four cases: a missing file, which is no error; a plain delete; a line with
// flag 1, which waits for the restart though the file is free; and a locked file, which has to
// wait. A rename line gives the new name first and the old name second.
TEST_F(InfTest, DeleteAndRenameLists) {
    WritePackageFile("vlm.inf",
                     std::string(versionSection) +
                         "[DestinationDirs]\nDefaultDestDir=24,work\n"
                         "[Install]\nDelFiles=Gone.Del\nRenFiles=Bad.Ren, Good.Ren\n"
                         "[Gone.Del]\nmissing.sys\npresent.sys\nlater.sys,,,1\nbusy.sys\n"
                         "[Bad.Ren]\nnew.sys, old.sys, extra\n"
                         "[Good.Ren]\nb.sys, b.old\n");
    box_.MakeFolder("drives/c/work");
    box_.Write("drives/c/work/present.sys", "x");
    box_.Write("drives/c/work/later.sys", "x");
    box_.Write("drives/c/work/busy.sys", "x");
    box_.Write("drives/c/work/old.sys", "x");
    box_.Write("drives/c/work/b.old", "b");
    Platform::Os::SetPathError("C:\\work\\busy.sys", Platform::ERROR_LOCK_VIOLATION);
    CInf inf(u"vlm.inf");
    EXPECT_EQ(1, inf.ProcessDelFiles(u"Install"));
    EXPECT_FALSE(Exists(OnDrive("work/present.sys")));
    EXPECT_TRUE(Exists(OnDrive("work/later.sys")));
    auto restart = Platform::Os::RestartOperations();
    ASSERT_EQ(2u, restart.size());
    EXPECT_EQ(u"C:\\work\\later.sys", restart[0].source);
    // A restart operation with an empty target stands for a deletion.
    EXPECT_EQ(u"", restart[0].target);
    EXPECT_EQ(u"C:\\work\\busy.sys", restart[1].source);
    EXPECT_EQ(1, inf.GetRebootFlag());

    // The three-field line fails its list; the next list still runs.
    EXPECT_EQ(0, inf.ProcessRenFiles(u"Install"));
    EXPECT_TRUE(Exists(OnDrive("work/old.sys")));
    EXPECT_FALSE(Exists(OnDrive("work/new.sys")));
    EXPECT_EQ("b", Read(OnDrive("work/b.sys")));
    EXPECT_FALSE(Exists(OnDrive("work/b.old")));
}

TEST_F(InfTest, DestinationDirectoryChoice) {
    WritePackageFile("vlm.inf", std::string(versionSection) +
                                    "[DestinationDirs]\nDriver.Copy=12\nDefaultDestDir=10, other\n"
                                    "Help.Copy=18\nUnset.Copy=16422,x\nUnknown.Copy=99\n");
    // An empty ProgramFiles leaves directory id 16422 without a folder, which the Unset.Copy case
    // and the direct lookup further down depend on.
    Platform::Os::SetEnvironmentValue("ProgramFiles", u"");
    struct Case {
        const char16_t* section;
        int found;
        const char16_t* directory;
    } cases[] = {
        {u"Driver.Copy", 1, u"C:\\Windows\\system32\\drivers"},
        {u"driver.copy", 1, u"C:\\Windows\\other"}, // keys compare with case
        {u"Help.Copy", 1, u"C:\\Windows\\help"},
        {u"Unset.Copy", 1, u"C:\\Windows\\other"},   // an unset variable gives no pair
        {u"Unknown.Copy", 1, u"C:\\Windows\\other"}, // an unknown id too
    };
    CInf inf(u"vlm.inf");
    // The directory pairs must be loaded before GetDestinationDir is asked for one.
    ASSERT_EQ(1, inf.LoadDestinationDirs());
    for (const Case& c : cases) {
        SCOPED_TRACE(Platform::NarrowText(c.section));
        // The old text would show up in the comparison if a lookup left the output untouched.
        CStr directory(u"stale");
        EXPECT_EQ(c.found, inf.GetDestinationDir(c.section, directory));
        EXPECT_EQ(c.directory, directory);
    }
    CStr directory;
    inf.GetDirectoryForDirId(16408, directory);
    EXPECT_EQ(u"C:\\ProgramData\\Start Menu\\Programs\\Startup", directory);
    inf.GetDirectoryForDirId(16422, directory);
    EXPECT_EQ(u"", directory);

    WritePackageFile("two.inf", std::string(versionSection) + "[DestinationDirs]\nA=10\nB=11\n");
    CInf two(u"two.inf");
    two.LoadDestinationDirs();
    // With two lines present, neither serves as a stand-by for an unlisted section; the lookup
    // fails and empties the output. A single line, by contrast, serves every list.
    EXPECT_EQ(0, two.GetDestinationDir(u"C", directory)); // no key and no default
    EXPECT_EQ(u"", directory);
    WritePackageFile("none.inf", versionSection);
    EXPECT_EQ(0, CInf(u"none.inf").LoadDestinationDirs());
}

TEST_F(InfTest, NothingIsWrittenOutsideTheSandbox) {
    // This folder lies beside "drives", the root that the simulated drives are mapped into, so an
    // absolute host path to it leads out of the sandbox.
    std::string outside = box_.Path("outside");
    WritePackageFile("vlm.inf", LegacyInf("DefaultDestDir = \"" + outside + "\""));
    CInf inf(u"vlm.inf");
    EXPECT_EQ(0, inf.InstallAll(nullptr));
    // The refusal has to come before any folder is made, not just before the copy.
    EXPECT_FALSE(Exists(outside));
    EXPECT_TRUE(Platform::Os::RestartOperations().empty());

    // A target inside the sandbox whose folder exists but is a link outside
    // is refused as well.
    box_.MakeFolder("outside");
    // C:\escape looks like a folder inside the sandbox, and only following the link shows that it
    // leads out. Where links may not be made, the test is skipped with its first half already
    // checked; on a POSIX system that failure counts as an error.
    if (!TestSupport::MakeLink(outside, OnDrive("escape"))) {
        ASSERT_FALSE(TestSupport::PosixSystem());
        GTEST_SKIP() << "this user may make no symbolic link here";
    }
    WritePackageFile("link.inf", LegacyInf("DefaultDestDir = 24, escape"));
    CInf link(u"link.inf");
    EXPECT_EQ(0, link.InstallAll(nullptr));
    EXPECT_FALSE(Exists(outside + "/vlmdrv.sys"));
    EXPECT_TRUE(Platform::Os::RestartOperations().empty());
}

// [Main.Services] exists but has no AddService line, and the line in the unrelated [Other] must
// not be used in its place. [second.services] does serve Second, since section names match
// whatever their case.
TEST_F(InfTest, SectionInstallTakesServicesOnlyFromADirectiveSection) {
    WritePackageFile("vlm.inf", std::string(versionSection) +
                                    "[DestinationDirs]\nDefaultDestDir=12\n"
                                    "[Main]\nCopyFiles=Files\n[Files]\nvlmdrv.sys\n"
                                    "[Main.Services]\nInclude=other.inf\n"
                                    "[Other]\nAddService=vlmsvc,2,Svc\n[Svc]\nServiceType=1\n"
                                    "[Second]\nCopyFiles=Files\n"
                                    "[second.services]\nAddService=vlmtwo,2,Svc\n");
    CInf inf(u"vlm.inf");
    // Having no service to install is not a failure.
    EXPECT_EQ(1, inf.InstallSection(u"Main", nullptr, 0));
    EXPECT_FALSE(Platform::Os::ServiceExists("vlmsvc"));
    EXPECT_FALSE(Platform::Os::ServiceExists("vlmtwo"));
    EXPECT_EQ(1, inf.InstallSection(u"Second", nullptr, 0));
    EXPECT_TRUE(Platform::Os::ServiceExists("vlmtwo"));
}

TEST_F(InfTest, LegacyDeviceRebootAndDriverList) {
    WritePackageFile("vlm.inf", LegacyInf("DefaultDestDir = 12"));
    // flags, drivers and listEnd script the simulated class installer: the flags it leaves set,
    // how many drivers its list holds and the error that ends the list. Either restart flag must
    // come back as a reboot of 1, and ERROR_NO_MORE_ITEMS is the end of the list that counts as
    // success.
    struct Case {
        Platform::DWORD flags;
        int drivers;
        Platform::DWORD listEnd;
        int result;
        int reboot;
    } cases[] = {
        {Platform::DI_NEEDREBOOT, 2, Platform::ERROR_NO_MORE_ITEMS, 1, 1},
        {Platform::DI_NEEDRESTART, 1, Platform::ERROR_NO_MORE_ITEMS, 1, 1},
        {0, 1, Platform::ERROR_NO_MORE_ITEMS, 1, 0},
        {0, 1, Platform::ERROR_INVALID_DATA, 0, 0}, // the driver list ended otherwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // An existing legacy device is kept and not installed again, so the key from the pass
        // before has to go or the scripted answers would not be used.
        Platform::Os::LocalRegistry().RemoveKey(
            "SYSTEM\\CurrentControlSet\\Enum\\ROOT\\LEGACY_VLMDRV");
        Platform::Os::ScriptClassInstaller({false, 0, c.flags, c.drivers, c.listEnd});
        CInf inf(u"vlm.inf");
        int reboot = -1;
        EXPECT_EQ(c.result, inf.InstallLegacyDevice(&reboot));
        // The flag is written on failure as well: the last case expects 0 here, not the initial
        // -1.
        EXPECT_EQ(c.reboot, reboot);
        // Drivers are counted from zero, so a list of two ends with driver 1 selected.
        if (c.result == 1) {
            // The last class driver stays selected.
            EXPECT_EQ(c.drivers - 1, Platform::Os::ClassInstallerCalls().back().selectedDriver);
        }
    }
    // A whole install reports the class installer's restart.
    Platform::Os::LocalRegistry().RemoveKey("SYSTEM\\CurrentControlSet\\Enum\\ROOT\\LEGACY_VLMDRV");
    Platform::Os::ScriptClassInstaller(
        {false, 0, Platform::DI_NEEDREBOOT, 1, Platform::ERROR_NO_MORE_ITEMS});
    CBaseComponent component;
    component.SetInfFile(u"vlm.inf", 1);
    // No file is in use here, so the 2 comes from the class installer's reboot flag alone.
    EXPECT_EQ(2, component.Install(0, nullptr, nullptr, 0, u"en"));
}

TEST_F(InfTest, RemoveLegacyDevice) {
    WritePackageFile("vlm.inf", LegacyInf("DefaultDestDir = 12"));
    CInf inf(u"vlm.inf");
    ASSERT_EQ(1, inf.InstallAll(nullptr));
    CServiceControl control{CStr(u"vlmdrv")};
    ASSERT_EQ(1, control.LegacyInstanceExists());
    // An empty or unknown class name is turned down and leaves the device in place, as the
    // successful removal after it shows.
    EXPECT_EQ(0, control.RemoveLegacyDevice(u""));
    EXPECT_EQ(0, control.RemoveLegacyDevice(u"NoSuchClass"));
    EXPECT_EQ(1, control.RemoveLegacyDevice(u"SCSIAdapter"));
    EXPECT_EQ(0, control.LegacyInstanceExists());
    // The id is spelled with the service name as given, while the install recorded it in upper
    // case; both spellings mean the same device.
    EXPECT_EQ(std::vector<std::u16string>{u"Root\\LEGACY_vlmdrv\\0000"},
              Platform::Os::RemovedDevices());
    EXPECT_EQ(0, control.RemoveLegacyDevice(u"SCSIAdapter")); // gone
    EXPECT_EQ(0, CServiceControl().RemoveLegacyDevice(u"SCSIAdapter"));
}

TEST_F(InfTest, StartMenuItemsOnlyOnTheOldestGeneration) {
    // The link path for Item.Long would be 284 units: 40 for C:\ProgramData\Start
    // Menu\Programs\Vask\, 240 for the name and 4 for ".lnk". That is more than the 260 of
    // MAX_PATH.
    WritePackageFile("vlm.inf",
                     std::string(versionSection) +
                         "[DestinationDirs]\nDefaultDestDir=12\n"
                         "[Install]\nCopyFiles=Files\nVlmStartMenuItems=Item.One, "
                         "Item.Long\n[Files]\nvlmdrv.sys\n"
                         "[Item.One]\nName=Vask Tool\nPath=%SystemRoot%\\vlmtool.exe\nArgs=-q\n"
                         "WorkingDir=%SystemDrive%\\tools\nGroup=Vask\n"
                         "[Item.Long]\nName=" +
                         std::string(240, 'n') + "\nPath=x.exe\nGroup=Vask\n");
    box_.MakeFolder("drives/c/ProgramData");
    box_.MakeFolder("drives/c/ProgramData/Start Menu");
    box_.MakeFolder("drives/c/ProgramData/Start Menu/Programs");
    std::string link = OnDrive("ProgramData/Start Menu/Programs/Vask/Vask Tool.lnk");
    {
        // The same INF is first tried on the default system version, where the call must create no
        // link; the scope ends this object before the version changes.
        CInf inf(u"vlm.inf");
        inf.CreateStartMenuItems(); // major 6
    }
    EXPECT_FALSE(Exists(link));
    Platform::Os::SystemFacts facts;
    facts.majorVersion = 4;
    Platform::Os::SetSystemFacts(facts);
    CInf inf(u"vlm.inf");
    inf.CreateStartMenuItems();
    // %SystemRoot% and %SystemDrive% are expanded before the link is written, and the group folder
    // Vask is created by the call.
    EXPECT_EQ("Description=Vask "
              "Tool\nPath=C:\\Windows\\vlmtool.exe\nArguments=-q\nWorkingDirectory=C:\\tools\n",
              Read(link));
    // The over-long link name is refused, not cut into another name: the
    // group holds the one link.
    int entries = 0;
    if (DIR* folder = ::opendir(OnDrive("ProgramData/Start Menu/Programs/Vask").c_str())) {
        while (dirent* entry = ::readdir(folder)) {
            // Skips the "." and ".." entries that readdir returns for the folder itself and its
            // parent.
            entries += entry->d_name[0] == '.' ? 0 : 1;
        }
        ::closedir(folder);
    }
    EXPECT_EQ(1, entries);
}

// The callback gets the CInf object as its context and the address of a path pair as its first
// parameter, target before source. Its answer tells the file queue to go on or to skip the file,
// while failures gather in static members and the reboot flag goes to the object.
TEST_F(InfTest, FileQueueCallbackRecordsFailures) {
    WritePackageFile("vlm.inf", LegacyInf("DefaultDestDir = 12"));
    CInf inf(u"vlm.inf");
    Platform::FILEPATHS_W paths = {u"C:\\t.sys", u"C:\\s.sys", 0, 0};
    auto call = [&](Platform::UINT notification) {
        return CInf::FileQueueCallback(&inf, notification, reinterpret_cast<uintptr_t>(&paths), 0);
    };
    // The error list is shared by all CInf objects, so entries from earlier work must go first.
    // The failure flag needs no reset here because creating inf cleared it.
    CInf::ErrorList().clear();
    CInf::IgnoreDeletionErrors() = 1;
    // The file is skipped either way; the ignore setting decides whether the failure is also
    // recorded.
    EXPECT_EQ(Platform::FILEOP_SKIP, call(Platform::SPFILENOTIFY_DELETEERROR));
    EXPECT_TRUE(CInf::ErrorList().empty());
    EXPECT_EQ(0, CInf::FailureFlag());
    CInf::IgnoreDeletionErrors() = 0;
    EXPECT_EQ(Platform::FILEOP_SKIP, call(Platform::SPFILENOTIFY_DELETEERROR));
    EXPECT_EQ(Platform::FILEOP_SKIP, call(Platform::SPFILENOTIFY_COPYERROR));
    std::vector<CStr> expected = {u"File Delete Error: C:\\t.sys",
                                  u"File Copy Error: C:\\s.sys --> C:\\t.sys"};
    EXPECT_EQ(expected, CInf::ErrorList());
    EXPECT_EQ(1, CInf::FailureFlag());

    CInf::FailureFlag() = 0;
    // Media requests are counted: from zero, the first is answered with another try, and the
    // second skips the file and sets the failure flag.
    CInf::MediaRequests() = 0;
    EXPECT_EQ(Platform::FILEOP_DOIT, call(Platform::SPFILENOTIFY_NEEDMEDIA));
    EXPECT_EQ(0, CInf::FailureFlag());
    EXPECT_EQ(Platform::FILEOP_SKIP, call(Platform::SPFILENOTIFY_NEEDMEDIA));
    EXPECT_EQ(1, CInf::FailureFlag());
    EXPECT_EQ(0, inf.GetRebootFlag());
    EXPECT_EQ(Platform::FILEOP_DOIT, call(Platform::SPFILENOTIFY_FILEOPDELAYED));
    EXPECT_EQ(1, inf.GetRebootFlag());
    // An unknown notification lets the queue carry on.
    EXPECT_EQ(Platform::FILEOP_DOIT, call(99));

    // A set failure flag fails the next install of the same object's life.
    EXPECT_EQ(0, inf.InstallAll(nullptr));
    EXPECT_EQ(1, CInf(u"vlm.inf").InstallAll(nullptr)); // a new object clears it
}

} // namespace
