// Package, install and dependency files read into the component's settings.
#include "component/framework/package_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "framework_fixture.h"
#include "platform/host_files.h"
#include "platform/os/system_info.h"

using namespace Framework;

namespace {

// Reads package, install and dependency XML files and checks the settings that come out. The
// sample package below holds deliberately awkward entries: repeated languages, a description
// without CDATA, unknown device types and editions, and an overlong platform name. The fixture
// writes it to the current directory and opens it with a shared reader, from which the tests fetch
// single texts or fill a whole settings object. Further tests cover the search for a package file,
// the choice of INF by system version, and the plain rules that build hardware ids and edition
// masks.
const char* const packageXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<vlm_package>
<filename>vk123456.xml</filename>
<name>
<name_xlate lang="de">Erste</name_xlate>
<name_xlate lang="en">Enclosure Firmware</name_xlate>
<name_xlate lang="ja">JA one</name_xlate>
<name_xlate lang="JA">JA two</name_xlate>
<name_xlate lang="de">Zweite</name_xlate>
</name>
<description>
<description_xlate lang="en"><![CDATA[Flashes <b>enclosure</b> processors.]]></description_xlate>
<description_xlate lang="fr">Texte simple</description_xlate>
</description>
<version value="2.10"/>
<sw_keys>
<sw_keys_and><sw_key name="first.sys"><sw_key_expectedpath>%SystemRoot%\missing</sw_key_expectedpath></sw_key></sw_keys_and>
<sw_keys_and><sw_key><sw_key_expectedpath>sub\</sw_key_expectedpath></sw_key></sw_keys_and>
</sw_keys>
<installation><install><install_caps silent="no"/><reboot_required value="YES"/></install></installation>
<prerequisites>
<required_diskspace size_kb="2048"/>
<supported_devices>
<supported_devices_and><supported_device type="pci">
<supported_device_data name="ven">E7A0</supported_device_data>
<supported_device_data name="dev">0001</supported_device_data>
<supported_device_data name="subven">E7A1</supported_device_data>
<supported_device_data name="subdev">3241</supported_device_data>
</supported_device></supported_devices_and>
<supported_devices_and><supported_device type="PCI"><supported_device_data name="VEN">E7A0</supported_device_data><supported_device_data name="dev">0002</supported_device_data></supported_device></supported_devices_and>
<supported_devices_and><supported_device type="eisa"><supported_device_data name="id">QZN0001</supported_device_data></supported_device></supported_devices_and>
<supported_devices_and><supported_device type="eisa"><supported_device_data name="id">ABC</supported_device_data></supported_device></supported_devices_and>
<supported_devices_and><supported_device type="pnp"><supported_device_data name="ID">ROOT\VLMHLTH</supported_device_data></supported_device></supported_devices_and>
<supported_devices_and><supported_device type="scsi"><supported_device_data name="id">VLM DISK</supported_device_data></supported_device></supported_devices_and>
<supported_devices_and><supported_device type="usb"><supported_device_data name="id">1234</supported_device_data></supported_device></supported_devices_and>
<other_element/>
</supported_devices>
<supported_operating_systems>
<supported_operating_system platform="nt64" major="6" minor="1" sr="1" edition="DcR2Srvr"/>
<supported_operating_system platform="nt_x86-64"/>
<supported_operating_system platform="nt" edition="bogus" major="5x"/>
<supported_operating_system platform="abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"/>
</supported_operating_systems>
</prerequisites>
</vlm_package>
)";

// Gives each test the sample package as vk_c.xml, already open in reader_. The base SetUp has to
// run first because it prepares the folder that box_ writes to.
class PackageFilesTest : public FrameworkTest::FrameworkFixture {
protected:
    void SetUp() override {
        FrameworkFixture::SetUp();
        box_.Write("vk_c.xml", packageXml);
        ASSERT_EQ(0, reader_.Open(u"vk_c.xml"));
    }
    // Turns the result and the buffer into one string. On failure the buffer's content is shown
    // inside "<0:...>", so a test can also see that the call left it untouched. The length may be
    // less than the real 64 units to try the limit, but not more.
    std::u16string Name(const char16_t* language, std::size_t length = 64) {
        char16_t buffer[64] = u"untouched";
        int result = GetPackageName(&reader_, buffer, length, language);
        return result ? std::u16string(buffer) : u"<0:" + std::u16string(buffer) + u">";
    }
    CVlmXMLReader reader_;
};

// When a language occurs twice, its position decides. "de" is on the first and the last child, and
// the first gives "Erste"; "ja" is on two children further in, and the later one gives "JA two".
TEST_F(PackageFilesTest, NamesPerLanguage) {
    EXPECT_EQ(u"JA two", Name(u"ja")); // the later of two, neither the first child
    EXPECT_EQ(u"JA two", Name(u"JA"));
    EXPECT_EQ(u"Erste", Name(u"de"));              // the first child wins
    EXPECT_EQ(u"Enclosure Firmware", Name(u"it")); // fallback "en"
    EXPECT_EQ(u"Enclosure Firmware", Name(nullptr));
    EXPECT_EQ(u"<0:untouched>", Name(u"en", 18)); // 18 units: not shorter than the buffer
    EXPECT_EQ(u"Enclosure Firmware", Name(u"en", 19));
    // A null reader or buffer is answered with 0.
    EXPECT_EQ(0, GetPackageName(nullptr, nullptr, 10, u"en"));
}

TEST_F(PackageFilesTest, DescriptionMustBeCdataAndVersionFits) {
    char16_t buffer[64] = {0};
    // There is no "es" entry, so the English one is used. Its markup comes back literally, since
    // CDATA content is not parsed.
    ASSERT_EQ(1, GetPackageDescription(&reader_, buffer, 64, u"es"));
    EXPECT_EQ(u"Flashes <b>enclosure</b> processors.", std::u16string(buffer));
    // The French entry exists, so its unusable text gives a failure and not the English fallback.
    EXPECT_EQ(0, GetPackageDescription(&reader_, buffer, 64, u"fr")); // plain text, no CDATA
    // "2.10" needs four units and a terminator: 5 is enough and 4 is refused, not cut. The version
    // is handled as text, which keeps its last zero.
    ASSERT_EQ(1, GetPackageVersion(&reader_, buffer, 5));
    EXPECT_EQ(u"2.10", std::u16string(buffer));
    EXPECT_EQ(0, GetPackageVersion(&reader_, buffer, 4));
}

TEST_F(PackageFilesTest, SettingsFromThePackage) {
    ComponentPackageSettings settings;
    ReadPackageSettings(reader_, settings);
    // The extension of "vk123456.xml" is dropped.
    EXPECT_EQ(u"vk123456", std::u16string(settings.packageFileName));
    EXPECT_EQ(0, settings.silent);
    EXPECT_EQ(1, settings.rebootRequired);
    EXPECT_EQ(2048u, settings.requiredDiskSpaceKb);
    // No candidate exists: the first one, expanded.
    EXPECT_EQ(u"C:\\Windows\\missing\\first.sys", settings.expectedPath);

    // Device walk: the first group, then the others in reverse document order.
    std::vector<std::u16string> ids(settings.supportedHardwareIds.begin(),
                                    settings.supportedHardwareIds.end());
    // The walk gives 0001 first, then runs backwards: usb adds nothing, scsi goes to its own list,
    // pnp is taken as it stands, "ABC" has no known length and leaves an empty id, QZN0001 gets a
    // "*", and 0002 comes last. In SUBSYS the subdevice 3241 stands before the subvendor E7A1.
    EXPECT_EQ(
        (std::vector<std::u16string>{u"PCI\\VEN_E7A0&DEV_0001&SUBSYS_3241E7A1", u"ROOT\\VLMHLTH",
                                     u"", u"*QZN0001", u"PCI\\VEN_E7A0&DEV_0002"}),
        ids);
    ASSERT_EQ(1u, settings.scsiIds.size());
    EXPECT_EQ(u"VLM DISK", settings.scsiIds[0]);

    // The systems follow the same order as the devices: the first element, then the last one back
    // to the second. So index 1 is the overlong name and index 3 is "nt_x86-64".
    ASSERT_EQ(4u, settings.supportedOperatingSystems.size());
    const SupportedOsRecord& first = settings.supportedOperatingSystems[0];
    EXPECT_EQ(u"nt64", std::u16string(first.platform));
    EXPECT_EQ(6, first.major);
    EXPECT_EQ(1, first.minor);
    EXPECT_EQ(1, first.minimumServicePack);
    EXPECT_EQ(0x0404u, first.editionMask); // mixed case reads as "dcr2srvr"
    const SupportedOsRecord& longName = settings.supportedOperatingSystems[1];
    // The name has 78 letters and is cut to 63, leaving room for the terminator in 64 units.
    EXPECT_EQ(63u, std::u16string(longName.platform).size());
    const SupportedOsRecord& bogus = settings.supportedOperatingSystems[2];
    EXPECT_EQ(u"nt", std::u16string(bogus.platform));
    // "5x" is read up to its first non-digit. The absent minor version stays -1, and the unknown
    // edition gives an empty mask.
    EXPECT_EQ(5, bogus.major);
    EXPECT_EQ(-1, bogus.minor);
    EXPECT_EQ(0u, bogus.editionMask);
    // Absent attributes do not restrict: numbers stay at -1, and a missing edition sets all mask
    // bits, the opposite of an unknown one.
    const SupportedOsRecord& any = settings.supportedOperatingSystems[3];
    EXPECT_EQ(-1, any.major);
    EXPECT_EQ(-1, any.minimumServicePack);
    EXPECT_EQ(0xFFFFu, any.editionMask);
}

TEST_F(PackageFilesTest, ExistingCandidateEndsTheWalk) {
    ASSERT_TRUE(Platform::HostFiles::MakeFolder(box_.Path("sub"), 0755));
    box_.Write("sub/first.sys", "x"); // the second group reuses the remembered name
    ComponentPackageSettings settings;
    ReadPackageSettings(reader_, settings);
    // "sub\" already ends in a separator, so none is added before the file name. The candidate is
    // relative and is looked up in the current directory.
    EXPECT_EQ(u"sub\\first.sys", settings.expectedPath);
}

TEST_F(PackageFilesTest, PackageSearchTakesFirstWithPackageRoot) {
    // Each of these files fails for its own reason: vk_a.xml has another root, vk_b.xml is not
    // closed, and avk_z.xml has the right content but a name that does not start with "vk". That
    // leaves the fixture's vk_c.xml.
    box_.Write("vk_a.xml", "<other/>");
    box_.Write("vk_b.xml", "<vlm_package>");
    box_.Write("avk_z.xml", packageXml);
    char16_t name[8] = {0};
    ASSERT_EQ(1, FindPackageFile(name, 8));
    EXPECT_EQ(u"vk_c.xm", std::u16string(name)); // cut to the buffer, terminated
    char16_t full[64] = {0};
    ASSERT_EQ(1, FindPackageFile(full, 64));
    EXPECT_EQ(u"vk_c.xml", std::u16string(full));
    // Without vk_c.xml nothing is found, which shows that avk_z.xml was no candidate before
    // either.
    std::remove(box_.Path("vk_c.xml").c_str());
    EXPECT_EQ(0, FindPackageFile(full, 64));
}

TEST_F(PackageFilesTest, InstallFileChoosesInfByMajorVersion) {
    box_.Write("install.xml", R"(<vlm_install><inf_information>
<inf_file filename="generic.inf" type="pnp"/>
<inf_file_nt5 filename="w2k.inf" type="LEGACY" section="Install.NT" service_name="vlmdrv"/>
</inf_information>
<ShellExecute><ShellExecute_Info file="%ProgramFiles%\Vask\setup.exe" DefaultDir="%SystemDrive%\"/></ShellExecute>
</vlm_install>)");
    // The nt5 element counts for major version 5 alone; 4 and 6 both take the general one. Type
    // "pnp" is stored as 2 and "LEGACY" as 1, in either letter case, and a missing section reads
    // as empty.
    struct Case {
        Platform::DWORD major;
        const char16_t* inf;
        int32_t type;
        const char16_t* section;
    } cases[] = {{4, u"generic.inf", 2, u""},
                 {5, u"w2k.inf", 1, u"Install.NT"},
                 {6, u"generic.inf", 2, u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major);
        Platform::Os::SystemFacts facts;
        facts.majorVersion = c.major;
        // ParseInstallFile consults the system version, so the facts must be in place before the
        // call.
        Platform::Os::SetSystemFacts(facts);
        // A fresh object for each case, or the section read for version 5 could still be there for
        // version 6.
        ComponentPackageSettings settings;
        ASSERT_EQ(0, ParseInstallFile(u"install.xml", settings));
        EXPECT_EQ(c.inf, settings.infFileName);
        EXPECT_EQ(c.type, settings.infType);
        EXPECT_EQ(c.section, settings.infSection);
        EXPECT_EQ(u"C:\\Program Files\\Vask\\setup.exe", std::u16string(settings.shellExecuteFile));
        EXPECT_EQ(u"C:\\", std::u16string(settings.shellExecuteDirectory));
    }
    ComponentPackageSettings settings;
    // The failures have separate codes: 4 for a null path, 3 for a file that cannot be opened, 5
    // for XML that is not complete. After all three the INF type still has its initial -1.
    EXPECT_EQ(4, ParseInstallFile(nullptr, settings));
    EXPECT_EQ(3, ParseInstallFile(u"absent.xml", settings));
    box_.Write("broken.xml", "<vlm_install>");
    EXPECT_EQ(5, ParseInstallFile(u"broken.xml", settings));
    EXPECT_EQ(-1, settings.infType);
}

TEST_F(PackageFilesTest, TextMustStartRightAfterTheTag) {
    box_.MakeFolder("drives/c/pkg");
    box_.Write("drives/c/pkg/vk_late.xml",
               "<vlm_package><filename>\nvk_late.xml</filename><version value=''/>"
               "<prerequisites><required_diskspace/></prerequisites></vlm_package>");
    CVlmXMLReader reader;
    // Read through the mapped Windows path: doubled separators, case, "..".
    ASSERT_EQ(0, reader.Open(u"C:\\\\PKG\\\\..\\pkg\\VK_LATE.XML"));
    ComponentPackageSettings settings;
    // A value other than the default, to show that a missing attribute leaves the field alone.
    settings.requiredDiskSpaceKb = 5;
    ReadPackageSettings(reader, settings);
    // The newline after the opening tag makes the file name read as empty, although a name follows
    // it.
    EXPECT_EQ(u"", std::u16string(settings.packageFileName));
    EXPECT_EQ(5u, settings.requiredDiskSpaceKb); // no size_kb: unchanged
    // Without an installation element the package counts as silent and needs no reboot.
    EXPECT_EQ(1, settings.silent);
    EXPECT_EQ(0, settings.rebootRequired);
    EXPECT_TRUE(settings.supportedHardwareIds.empty());
    EXPECT_TRUE(settings.supportedOperatingSystems.empty());
    char16_t buffer[16] = {0};
    EXPECT_EQ(0, GetPackageVersion(&reader, buffer, 16)); // empty value
    EXPECT_EQ(0, GetPackageName(&reader, buffer, 16, u"en"));
}

// An element without a model attribute is skipped, and the element's own name does not matter:
// "Model C" is accepted from <other>.
TEST_F(PackageFilesTest, DependencyModels) {
    box_.Write("dependency.xml", R"(<componentdependencies><dependent_hardware><platforms>
<platform model="Model A"/><platform/><other model="Model C"/>
</platforms></dependent_hardware></componentdependencies>)");
    std::vector<CStr> models;
    ASSERT_EQ(1, ReadDependencyModels(u"dependency.xml", models));
    ASSERT_EQ(2u, models.size());
    EXPECT_EQ(u"Model A", models[0]);
    EXPECT_EQ(u"Model C", models[1]);
    EXPECT_EQ(0, ReadDependencyModels(u"missing.xml", models));
}

TEST(PackageRulesTest, HardwareIdsAndEditions) {
    // The number of digits selects the form. Seven get a leading "*", eight split into vendor and
    // device, and sixteen add a subsystem whose halves are swapped, so E7A1 3241 becomes 3241E7A1.
    // Other lengths, such as nine or none, give an empty id.
    struct IdCase {
        const char16_t* digits;
        const char16_t* id;
    } ids[] = {{u"QZN0001", u"*QZN0001"},
               {u"E7A00001", u"PCI\\VEN_E7A0&DEV_0001"},
               {u"E7A00001E7A13241", u"PCI\\VEN_E7A0&DEV_0001&SUBSYS_3241E7A1"},
               {u"E7A0000", u"*E7A0000"},
               {u"E7A000011", u""},
               {u"", u""}};
    for (const IdCase& c : ids) {
        EXPECT_EQ(c.id, MakeHardwareId(CStr(c.digits))) << Platform::NarrowText(c.digits);
    }
    // An empty edition means no restriction and sets all bits, while an unknown word such as
    // "server" sets none. Known words are matched in any case.
    EXPECT_EQ(0xFFFFu, EditionMaskOf(u""));
    EXPECT_EQ(0xFF0Au, EditionMaskOf(u"CORE"));
    EXPECT_EQ(0x0204u, EditionMaskOf(u"SbsR2"));
    EXPECT_EQ(0u, EditionMaskOf(u"server"));
    // Leading blanks and a sign are accepted and reading stops at the first other character; text
    // without leading digits gives 0.
    EXPECT_EQ(-1, ParseDecimal(u" -1x"));
    EXPECT_EQ(0, ParseDecimal(u"x1"));
}

} // namespace
