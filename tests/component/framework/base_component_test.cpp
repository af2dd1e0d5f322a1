// The component base: package files at initialisation, the property
// dispatch, the install status with its prerequisite checks, the present
// hardware ids and the install dispatch, in a sandbox over the simulated OS.
#include "component/framework/base_component.h"

#include <gtest/gtest.h>

#include <cstring>

#include "component/framework/messages.h"
#include "component_fixture.h"
#include "platform/os/files/file_operations.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/os/services.h"
#include "platform/os/setupapi.h"
#include "platform/os/shell.h"
#include "platform/os/system_info.h"
#include "platform/os/files/version_resource.h"
#include "platform/os/wmi.h"
#include "platform/sim/machine.h"

using namespace Framework;
using FrameworkTest::ComponentFixture;

namespace {

const Platform::GUID systemClass = {0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A package file; `prerequisites` goes inside <prerequisites>.
std::string Package(const std::string& version, const std::string& prerequisites = "",
                    const std::string& expectedFolder = "C:\\Windows\\system32\\drivers") {
    // The arguments go in unescaped, so prerequisites must be whole elements. The default folder
    // together with vlm.sys names the file that InstallDriverFile creates; that is how a package
    // and an installed file meet.
    return "<?xml version=\"1.0\"?>\n<vlm_package>\n"
           "<name><name_xlate lang=\"en\">Enclosure Firmware</name_xlate></name>\n"
           "<version value=\"" + version + "\"/>\n"
           "<sw_keys><sw_keys_and><sw_key name=\"vlm.sys\"><sw_key_expectedpath>" + expectedFolder +
           "</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>\n"
           "<prerequisites>" + prerequisites + "</prerequisites>\n</vlm_package>\n";
}

std::string PciDevice(const std::string& vendor, const std::string& device) {
    return "<supported_devices><supported_devices_and><supported_device type=\"pci\">"
           "<supported_device_data name=\"ven\">" + vendor + "</supported_device_data>"
           "<supported_device_data name=\"dev\">" + device + "</supported_device_data>"
           "</supported_device></supported_devices_and></supported_devices>";
}

// Receives property 5. The buffer has exactly the smallest accepted length, 2,052 units: two for
// the 32-bit status, then 2,050 for the text with its terminator. The '#' filling makes units that
// were not written visible.
struct StatusBuffer {
    std::vector<char16_t> units = std::vector<char16_t>(InstallStatusMinimumLength, u'#');
    InstallStatusRecord* Record() { return reinterpret_cast<InstallStatusRecord*>(units.data()); }
    int32_t Status() {
        int32_t status;
        std::memcpy(&status, units.data(), 4);
        return status;
    }
    std::u16string Text() { return std::u16string(units.data() + 2); }
};

class BaseComponentTest : public ComponentFixture {
protected:
    // The installed driver file, with a version resource or without.
    void InstallDriverFile(const uint16_t* version) {
        box_.MakeFolder("drives/c/Windows");
        box_.MakeFolder("drives/c/Windows/system32");
        box_.MakeFolder("drives/c/Windows/system32/drivers");
        box_.Write("drives/c/Windows/system32/drivers/vlm.sys", "driver");
        if (version != nullptr) {
            Platform::Os::FileVersionResource resource;
            std::copy(version, version + 4, resource.fileVersion);
            Platform::Os::SetFileVersionResource("C:\\Windows\\system32\\drivers\\vlm.sys", resource);
        }
    }

    // Asks for property 5 and returns its status, with a new buffer for each call so that no
    // earlier text can be taken for a new one. The tests pin these codes: 1 same version, 2
    // package newer or installed without a version, 3 package older, 4 installed without supported
    // hardware, 5 not installed, 6 neither installed nor supported hardware, 7 refused by a
    // prerequisite, with a message for some of the checks.
    int32_t Status(CBaseComponent& component, const char16_t* language, std::u16string* text = nullptr) {
        StatusBuffer buffer;
        EXPECT_EQ(1, component.GetProperty(5, buffer.units.data(), buffer.units.size(), language));
        if (text != nullptr) {
            *text = buffer.Text();
        }
        return buffer.Status();
    }
};

TEST_F(BaseComponentTest, WithoutPackageFilesEverythingIsAcceptedAndNothingInstalled) {
    CBaseComponent component;
    EXPECT_EQ(1, component.Initialise());
    char16_t name[64];
    std::fill(name, name + 64, u'#');
    EXPECT_EQ(0, component.GetProperty(1, name, 64, u"en"));
    EXPECT_EQ(u'#', name[0]);
    std::u16string text;
    EXPECT_EQ(5, Status(component, u"en", &text));
    EXPECT_EQ(u"", text);

    // Silent flag, constant and unknown types.
    int32_t value = -1;
    // Lengths count 16-bit units for numbers too, so 2 is just enough for an int32_t.
    EXPECT_EQ(1, component.GetProperty(6, &value, 2, nullptr));
    EXPECT_EQ(1, value);
    component.SetSilent(0);
    EXPECT_EQ(1, component.GetProperty(7, &value, 2, nullptr));
    EXPECT_EQ(0, value);
    EXPECT_EQ(1, component.GetProperty(8, &value, 2, nullptr));
    EXPECT_EQ(1, value);
    value = 77;
    EXPECT_EQ(0, component.GetProperty(9, &value, 2, nullptr));
    EXPECT_EQ(77, value);
}

TEST_F(BaseComponentTest, SecondPackageFileIsUsedWhenOnlyItIsAPackage) {
    // This file is well-formed XML, but its top element is not vlm_package, so the search goes on
    // to vk2.xml.
    WritePackageFile("vk1.xml", "<other><vlm_package_not/></other>");
    WritePackageFile("vk2.xml", Package("2.10"));
    WritePackageFile("install.xml", "<vlm_install><inf_information><inf_file filename=\"vlm.inf\" "
                                    "type=\"LEGACY\"/></inf_information></vlm_install>");
    CBaseComponent component;
    EXPECT_EQ(1, component.Initialise());
    char16_t name[64] = {0};
    EXPECT_EQ(1, component.GetProperty(1, name, 64, u"en"));
    EXPECT_EQ(u"Enclosure Firmware", std::u16string(name));
    EXPECT_EQ(u"vlm.inf", component.GetInfFileName());
    EXPECT_EQ(1, component.GetPackageSettings().infType);

    // A text that does not fit answers 0 and leaves the buffer alone.
    char16_t small[18];
    // "Enclosure Firmware" has 18 characters and needs 19 units with its terminator, one more than
    // offered. In the same way "2.10" is refused at 4 units and accepted at 5.
    std::fill(small, small + 18, u'#');
    EXPECT_EQ(0, component.GetProperty(1, small, 18, u"en"));
    EXPECT_EQ(0, component.GetProperty(4, small, 4, nullptr));
    EXPECT_EQ(u'#', small[0]);
    EXPECT_EQ(1, component.GetProperty(4, small, 5, nullptr));
    EXPECT_EQ(u"2.10", std::u16string(small));
}

TEST_F(BaseComponentTest, BrokenPackageMakesInitialiseFailButKeepsDefaults) {
    WritePackageFile("vk1.xml", Package("2.10"));
    // The element is never closed. The package file beside it is good, yet one broken file is
    // enough for Initialise to answer 0, and infType keeps its starting value -1.
    WritePackageFile("install.xml", "<vlm_install>");
    CBaseComponent component;
    EXPECT_EQ(0, component.Initialise());
    EXPECT_EQ(-1, component.GetPackageSettings().infType);
    EXPECT_EQ(1, component.ParsePackageFile(u"vk1.xml")); // the reader exists already
    EXPECT_EQ(4, component.ParsePackageFile(nullptr));
}

TEST_F(BaseComponentTest, StatusNeedsTheWholeRecordBeforeWritingAnything) {
    CBaseComponent component;
    component.Initialise();
    StatusBuffer buffer;
    // One unit short of the 2,052 the record needs. The refusal must come before the first write,
    // or a caller would find half a record in its buffer.
    EXPECT_EQ(0, component.GetProperty(5, buffer.units.data(), 2051, u"en"));
    for (char16_t unit : buffer.units) {
        ASSERT_EQ(u'#', unit);
    }
    EXPECT_EQ(1, component.GetProperty(5, buffer.units.data(), 2052, u"en"));
    EXPECT_EQ(5, buffer.Status());
}

TEST_F(BaseComponentTest, UnlistedPlatformIsRefusedInTheHostLanguageEvenWithoutHardware) {
    // The simulated host goes by nt_x86-64, so a list with only "nt" refuses it. The listed device
    // is absent as well, which alone would give 6; the 7 shows that the operating system is
    // checked before the hardware.
    WritePackageFile("vk1.xml", Package("2.10", PciDevice("E7A0", "0001") +
                                                    "<supported_operating_systems><supported_operating_system "
                                                    "platform=\"nt\"/></supported_operating_systems>"));
    CBaseComponent component;
    component.Initialise();
    for (const char16_t* language : {u"en", u"fr", u"ja"}) {
        std::u16string text;
        EXPECT_EQ(7, Status(component, language, &text));
        EXPECT_EQ(std::u16string(MsgOsNotSupported[GetLanguageIndex(language)]), text);
    }
    EXPECT_EQ(u"The OS is not supported.\r\n", std::u16string(MsgOsNotSupported[0]));
}

TEST_F(BaseComponentTest, InstalledVersionAgainstThePackage) {
    const uint16_t v2_10[4] = {2, 10, 0, 0};
    struct Case {
        const char* package;
        const uint16_t* installed;
        bool installedFile;
        int32_t status;
    } cases[] = {
        {"2.10", v2_10, true, 1},
        {"2.10.0.0.9", v2_10, true, 1}, // only four parts count
        {"2.9.5.1", v2_10, true, 3},
        {"2.11", v2_10, true, 2},
        {"2.10", nullptr, true, 2}, // no version resource
        {"2.10", nullptr, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        // Both the version resource and the file are removed in each round, otherwise a file from
        // the round before would turn the last case from 5 into 2.
        Platform::Os::ResetFileVersionResources();
        std::remove(OnDrive("Windows/system32/drivers/vlm.sys").c_str());
        if (c.installedFile) {
            InstallDriverFile(c.installed);
        }
        WritePackageFile("vk1.xml", Package(c.package));
        CBaseComponent component;
        component.Initialise();
        EXPECT_EQ(c.status, Status(component, u"en"));
    }
}

TEST_F(BaseComponentTest, VersionTextOfTheInstalledFile) {
    const uint16_t version[4] = {2, 10, 0, 7};
    InstallDriverFile(version);
    WritePackageFile("vk1.xml", Package("2.10"));
    // With a legacy INF whose service is not installed, the expected path
    // itself is read.
    WritePackageFile("vlm.inf", "[Version]\nSignature=\"$Windows NT$\"\n[I]\nAddService=vlmdrv,2,S\n");
    CBaseComponent component;
    component.Initialise();
    component.SetInfFile(u"vlm.inf", 1);
    char16_t text[16];
    std::fill(text, text + 16, u'#');
    EXPECT_EQ(0, component.GetProperty(3, text, 8, nullptr)); // "2.10.0.7" needs 9
    EXPECT_EQ(u'#', text[0]);
    EXPECT_EQ(1, component.GetProperty(3, text, 9, nullptr));
    EXPECT_EQ(u"2.10.0.7", std::u16string(text));
    // Installed: the path becomes installedFilePath, which the base never sets.
    Platform::Os::AddService("vlmdrv");
    EXPECT_EQ(0, component.GetProperty(3, text, 16, nullptr));
    // Asking for the version is no pure read: the call above replaced expectedPath, so this
    // component no longer holds the path it had from the package.
    EXPECT_EQ(u"", component.GetPackageSettings().expectedPath);
}

TEST_F(BaseComponentTest, NoSupportedHardwareDecidesBeforeEverythingElse) {
    // Unmet dependency and a pending removal do not matter without hardware.
    WritePackageFile("dependency.xml", "<componentdependencies><dependent_hardware><platforms>"
                                       "<platform model=\"Other Model\"/></platforms>"
                                       "</dependent_hardware></componentdependencies>");
    // The listed device is absent in both rounds, so only the installed file separates 6 from 4.
    // If the dependency on another model were checked first, the answer would be 7.
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed);
        std::remove(OnDrive("Windows/system32/drivers/vlm.sys").c_str());
        if (installed) {
            InstallDriverFile(nullptr);
        }
        WritePackageFile("vk1.xml", Package("2.10", PciDevice("E7A0", "0001")));
        CBaseComponent component;
        component.Initialise();
        std::u16string text;
        EXPECT_EQ(installed ? 4 : 6, Status(component, u"en", &text));
        EXPECT_EQ(u"", text);
    }
}

TEST_F(BaseComponentTest, PendingRemovalAndDependencies) {
    WritePackageFile("vlm.inf", "[Version]\nSignature=\"$Windows NT$\"\n[Install]\nAddService=vlmdrv,2,Svc\n"
                                "[Svc]\nServiceType=1\n");
    WritePackageFile("vk1.xml", Package("2.10"));
    CBaseComponent component;
    component.Initialise();
    component.SetInfFile(u"vlm.inf", 1);
    EXPECT_EQ(5, Status(component, u"en"));

    Platform::Os::AddService("vlmdrv");
    // The service exists, so the flag decides: set, it gives 7 with a message. It goes back to 0
    // further down, so that the next 7 can only come from the dependency, whose text is empty.
    Platform::Os::LocalRegistry().SetDword("SYSTEM\\CurrentControlSet\\Services\\vlmdrv", "DeleteFlag", 1);
    std::u16string text;
    EXPECT_EQ(7, Status(component, u"de", &text));
    EXPECT_EQ(std::u16string(MsgMarkedForRemoval[3]), text);
    EXPECT_EQ(u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n",
              std::u16string(MsgMarkedForRemoval[0]));

    // A dependency on another computer model.
    Platform::Os::LocalRegistry().SetDword("SYSTEM\\CurrentControlSet\\Services\\vlmdrv", "DeleteFlag", 0);
    // The trailing blanks and the tab are part of the model the system reports; "MODEL 7" below
    // still matches, so the ends are trimmed and case is ignored.
    Platform::Os::SetComputerSystemRows({{u"Model 7  \t", u"host"}});
    WritePackageFile("dependency.xml", "<componentdependencies><dependent_hardware><platforms>"
                                       "<platform model=\"Model 9\"/></platforms>"
                                       "</dependent_hardware></componentdependencies>");
    EXPECT_EQ(7, Status(component, u"en", &text));
    EXPECT_EQ(u"", text);
    // Two flags, because "not satisfied" by itself would not tell a failed check from one that
    // never ran.
    EXPECT_EQ(1, component.GetDependencyChecked());
    EXPECT_EQ(0, component.GetDependencySatisfied());
    // The file is rewritten without a new Initialise and the answer changes, so dependencies are
    // read again on a status query. One matching model is enough, and the element that carries it
    // need not be called platform.
    WritePackageFile("dependency.xml", "<componentdependencies><dependent_hardware><platforms>"
                                       "<platform model=\"Model 9\"/><x model=\"MODEL 7\"/></platforms>"
                                       "</dependent_hardware></componentdependencies>");
    EXPECT_EQ(2, Status(component, u"en")); // installed service, no version resource
}

TEST_F(BaseComponentTest, ServicePackAndEditionRules) {
    struct Case {
        const char16_t* servicePack;
        int32_t minimum;
        int32_t status;
    } servicePacks[] = {{u"Service Pack 1", 2, 7}, {u"Service Pack 3", 2, 5}, {u"", 0, 5},
                        {u"Beta", 1, 7}, {u"SP12a", 12, 5}};
    // The number is taken from the first digits in the text: "SP12a" gives 12 and meets 12,
    // "Service Pack 1" gives 1 and misses 2, and "Beta" has none and misses even 1.
    for (const Case& c : servicePacks) {
        SCOPED_TRACE(Platform::NarrowText(c.servicePack));
        Platform::Os::SystemFacts facts;
        facts.servicePackText = c.servicePack;
        Platform::Os::SetSystemFacts(facts);
        CBaseComponent component;
        SupportedOsRecord record;
        std::u16string name = u"nt_x86-64";
        std::copy(name.begin(), name.end(), record.platform);
        record.minimumServicePack = c.minimum;
        component.AddSupportedOperatingSystem(record);
        EXPECT_EQ(c.status, Status(component, u"en"));
    }

    struct Edition {
        Platform::DWORD major;
        Platform::DWORD productType;
        int r2;
        uint32_t mask;
    } editions[] = {
        {6, 8, 0, 0x0405},  {6, 8, 1, 0x0404},  {6, 9, 0, 0x0205},  {6, 25, 1, 0x0204},
        {6, 12, 0, 0x040A}, {6, 12, 1, 0x0408}, {6, 13, 0, 0x0102}, {6, 14, 1, 0x0108},
        {6, 7, 0, 0xFF05},  {6, 7, 1, 0xFF04},
        {5, 8, 0, 0xFF05}, // product types only from major 6 on
    };
    // A row gives the bits that stand for one system; a record accepts the system only if its mask
    // holds them all. A set r2 takes one bit away: for product type 8, 0x0405 becomes 0x0404, and
    // for type 12, 0x040A becomes 0x0408.
    for (const Edition& e : editions) {
        SCOPED_TRACE(testing::Message() << e.major << "/" << e.productType << "/" << e.r2);
        Platform::Os::SystemFacts facts;
        facts.majorVersion = e.major;
        facts.productInfoType = e.productType;
        facts.serverR2 = e.r2;
        Platform::Os::SetSystemFacts(facts);
        // In the second round the lowest set bit is cut out, since x & (0 - x) leaves just that
        // bit: 0x040A loses 2 and becomes 0x0408, 0x0405 loses 1 and becomes 0x0404.
        for (uint32_t lacking : {0u, 1u}) {
            // The exact system mask accepts; one bit less refuses.
            uint32_t mask = e.mask & ~(lacking ? (e.mask & (0u - e.mask)) : 0u);
            CBaseComponent component;
            SupportedOsRecord record;
            // Capitals here, small letters in the rounds above: platform names are matched without
            // regard to case.
            std::u16string name = u"NT_x86-64";
            std::copy(name.begin(), name.end(), record.platform);
            record.editionMask = mask;
            component.AddSupportedOperatingSystem(record);
            EXPECT_EQ(lacking ? 0 : 1, component.CheckOperatingSystem()) << std::hex << mask;
        }
    }
}

TEST_F(BaseComponentTest, PlatformNameFollowsTheNativeArchitecture) {
    struct Case {
        Platform::WORD architecture;
        bool nativeExport;
        const char16_t* accepted;
        int is64;
    } cases[] = {
        {Platform::PROCESSOR_ARCHITECTURE_INTEL, true, u"nt", 0},
        {Platform::PROCESSOR_ARCHITECTURE_IA64, true, u"nt64", 1},
        {Platform::PROCESSOR_ARCHITECTURE_AMD64, true, u"nt_x86-64", 1},
        {Platform::PROCESSOR_ARCHITECTURE_ARM64, true, u"", 0},
        // Without the export, the process's own view (a 32-bit process).
        {Platform::PROCESSOR_ARCHITECTURE_AMD64, false, u"nt", 0},
    };
    // The check passes when the record names the host's platform. For ARM64 that name is empty, so
    // an empty record matches, and the system does not count as 64-bit.
    for (const Case& c : cases) {
        SCOPED_TRACE(Platform::NarrowText(c.accepted));
        Platform::Os::ResetSystemFacts();
        Platform::Os::SystemFacts facts;
        facts.nativeArchitecture = c.architecture;
        facts.processArchitecture = c.nativeExport ? c.architecture : Platform::PROCESSOR_ARCHITECTURE_INTEL;
        Platform::Os::SetSystemFacts(facts);
        if (!c.nativeExport) {
            Platform::Os::RemoveModuleExport("kernel32.dll", "GetNativeSystemInfo");
        }
        CBaseComponent component;
        SupportedOsRecord record;
        std::u16string name = c.accepted;
        std::copy(name.begin(), name.end(), record.platform);
        component.AddSupportedOperatingSystem(record);
        EXPECT_EQ(1, component.CheckOperatingSystem());
        EXPECT_EQ(c.is64, component.Is64BitOperatingSystem());
    }
    // Without the module there is no platform name at all. Even an empty record, which ARM64
    // matched above, is then refused.
    Platform::Os::RemoveModule("kernel32.dll");
    CBaseComponent component;
    component.AddSupportedOperatingSystem(SupportedOsRecord());
    EXPECT_EQ(0, component.CheckOperatingSystem());
    EXPECT_EQ(0, component.Is64BitOperatingSystem());
}

TEST_F(BaseComponentTest, DiskSpaceIsOnlyQueriedWhenRequired) {
    Platform::Os::SetFreeDiskSpace(0, true); // any query fails
    CBaseComponent component;
    EXPECT_EQ(5, Status(component, u"en"));
    component.SetRequiredDiskSpace(1);
    std::u16string text;
    EXPECT_EQ(7, Status(component, u"en", &text));
    EXPECT_EQ(u"There is not enough disk space to install this component.\r\n", text);

    // Requirements are in units of 1,024 bytes. 3,071 free bytes hold two whole units, so 2 fits
    // and 3, which would need 3,072, misses by one byte.
    Platform::Os::SetFreeDiskSpace(2048 + 1023);
    component.SetRequiredDiskSpace(2);
    EXPECT_EQ(1, component.CheckDiskSpace(nullptr));
    component.SetRequiredDiskSpace(3);
    EXPECT_EQ(0, component.CheckDiskSpace(nullptr));
}

// Adds a simulated machine, so that ids come from its adapters as well as from the devices the
// system lists. The machine is installed before the test body runs and stays reachable through the
// shared pointer, which lets a test add adapters after SetUp.
class PresentIdsTest : public BaseComponentTest {
protected:
    void SetUp() override {
        BaseComponentTest::SetUp();
        machine_ = std::make_shared<Platform::Sim::Machine>();
        Platform::Sim::InstallMachine(machine_);
    }
    void TearDown() override {
        Platform::Sim::UninstallMachine();
        BaseComponentTest::TearDown();
    }
    std::shared_ptr<Platform::Sim::Machine> machine_;
};

TEST_F(PresentIdsTest, IdsAreFilteredAndMatchedAsSubstrings) {
    auto adapter = machine_->AddAdapter(Platform::Sim::DriverKind::ArrayController, "\\\\.\\Scsi0:");
    adapter->info.vendorId = 0xE7A0;
    adapter->info.deviceId = 0x0B21;
    adapter->info.subsystemVendorId = 0xE7A1;
    adapter->info.subsystemDeviceId = 0x3101;
    adapter->info.instanceId = "PCI\\VEN_E7A0&DEV_0B21\\1";
    // From this device the id with &CC_0104 and the plain DEV_0004 are kept; the one with &REV and
    // the one with &CC_0C03 are left out. The adapter's id comes first in the expected list.
    Platform::Os::AddPresentDevice(systemClass, u"PCI\\X\\1",
                                   {u"pci\\ven_e7a0&dev_0001&cc_0104", u"pci\\ven_e7a0&dev_0002&rev_01",
                                    u"pci\\ven_e7a0&dev_0003&cc_0c03", u"pci\\ven_e7a0&dev_0004"});
    // A list over 2,048 bytes is skipped whole.
    Platform::Os::AddPresentDevice(systemClass, u"PCI\\LONG\\1",
                                   {u"PCI\\VEN_E7A0&DEV_0009", std::u16string(1100, u'L')});

    CBaseComponent component;
    component.AddSupportedHardwareId(u"PCI\\VEN_E7A0&DEV_0B21");
    component.Initialise();
    std::vector<CStr> expected = {u"PCI\\VEN_E7A0&DEV_0B21", u"pci\\ven_e7a0&dev_0001&cc_0104",
                                  u"PCI\\VEN_E7A0&DEV_0004"};
    EXPECT_EQ(expected, component.GetPresentHardwareIds());

    struct Case {
        const char16_t* id;
        int present;
    } cases[] = {
        {u"PCI\\VEN_E7A0&DEV_0B21", 1}, // vendor and device of a device with a subsystem part
        {u"pci\\ven_e7a0&dev_0b21", 1},
        {u"PCI\\VEN_E7A0&DEV_0B21&SUBSYS_3101E7A1", 0}, // only in the dropped "&REV" id
        {u"PCI\\VEN_E7A0&DEV_0002", 0},
        {u"PCI\\VEN_E7A0&DEV_0009", 0},
        {u"", 0}, // an id the id rule could not build
    };
    // DEV_0009 answers 0 because the text beside it has 1,100 units, or 2,200 bytes, so the device
    // is skipped together with its short id.
    for (const Case& c : cases) {
        SCOPED_TRACE(Platform::NarrowText(c.id));
        EXPECT_EQ(c.present, component.IsHardwareIdPresent(c.id));
    }
    EXPECT_EQ(5, Status(component, u"en"));

    // The first-id variant keeps each device's first id, unfiltered.
    EXPECT_EQ(1, component.CountPresentDevices(u"&SUBSYS_3101E7A1&REV_01"));
    // Devices are counted, not ids: the adapter gives one and the listed device one more, though
    // it has four matching ids.
    EXPECT_EQ(2, component.CountPresentDevices(u"ven_e7a0")); // the long list is skipped
    // An empty text needs its own answer, since it is a part of every string and would otherwise
    // match each device.
    EXPECT_EQ(0, component.CountPresentDevices(u""));
}

TEST_F(PresentIdsTest, AnEmptyIdKeepsHardwareRequiredButMatchesNothing) {
    Platform::Os::AddPresentDevice(systemClass, u"PCI\\X\\1", {u"PCI\\VEN_E7A0&DEV_0001"});
    // "ABC" is no id the id rule can build: the package lists an empty id.
    WritePackageFile("vk1.xml",
                     Package("2.10", "<supported_devices><supported_devices_and><supported_device type=\"eisa\">"
                                     "<supported_device_data name=\"id\">ABC</supported_device_data>"
                                     "</supported_device></supported_devices_and></supported_devices>"));
    CBaseComponent component;
    component.Initialise();
    // The id could not be built but keeps its place in the list. A list with an entry means
    // hardware is required, and an empty entry matches nothing, hence 6 and not 5.
    ASSERT_EQ(1u, component.GetPackageSettings().supportedHardwareIds.size());
    EXPECT_EQ(u"", component.GetPackageSettings().supportedHardwareIds[0]);
    EXPECT_EQ(6, Status(component, u"en"));
    InstallDriverFile(nullptr);
    EXPECT_EQ(4, Status(component, u"en"));
}

// A component that replaces slots, as the application does.
class DerivedComponent : public CBaseComponent {
public:
    // Answers 0 for unmet and leaves the text without a terminator, so the base has to cut it to
    // the record and end it by itself.
    int CheckDependencies(char16_t* text, std::size_t length, const char16_t*) override {
        ++dependencyCalls;
        std::fill(text, text + length, u'D'); // every unit, no terminator
        return 0;
    }
    // Neither 0 nor 1, so finding 7 later proves that the base took its value from here.
    int Is64BitOperatingSystem() override { return 7; }
    int FindPackageFile(char16_t* buffer, std::size_t length) override {
        std::u16string name = u"other.xml";
        // The name has nine characters; a length of nine leaves no room for the terminator and is
        // refused, ten is enough.
        if (length <= name.size()) {
            return 0;
        }
        std::copy(name.begin(), name.end(), buffer);
        buffer[name.size()] = 0;
        return 1;
    }
    int dependencyCalls = 0;
};

TEST_F(BaseComponentTest, ReplacedSlotsActInsideTheBase) {
    WritePackageFile("other.xml", Package("3.1"));
    DerivedComponent component;
    // The replaced methods are reached from here because the object is complete. Called from the
    // base constructor, the base's own versions would run.
    component.Initialise();
    EXPECT_EQ(7, component.GetIs64BitOs());
    char16_t version[8] = {0};
    EXPECT_EQ(1, component.GetProperty(4, version, 8, nullptr));
    EXPECT_EQ(u"3.1", std::u16string(version));

    StatusBuffer buffer;
    EXPECT_EQ(1, component.GetProperty(5, buffer.units.data(), buffer.units.size(), u"en"));
    EXPECT_EQ(1, component.dependencyCalls);
    EXPECT_EQ(7, buffer.Status());
    // The 4,096-unit text is cut to the record: 2,049 units and a terminator.
    EXPECT_EQ(std::u16string(2049, u'D'), buffer.Text());
}

TEST_F(BaseComponentTest, UnknownInfTypeStillRunsTheProgram) {
    // No INF type is given, so it stays -1 and the install has nothing to dispatch on; the
    // ShellExecute entry is handled independently of that.
    WritePackageFile("install.xml",
                     "<vlm_install><ShellExecute><ShellExecute_Info file=\"%ProgramFiles%\\Vask\\setup.exe\" "
                     "DefaultDir=\"%SystemDrive%\\\"/></ShellExecute></vlm_install>");
    CBaseComponent component;
    component.Initialise();
    char16_t buffer[512] = u"previous";
    HostBuffer() = buffer;
    EXPECT_EQ(0, component.Install(0, &Callback, buffer, 0, u"en"));
    EXPECT_EQ(std::u16string(MsgUnknownInfType[0]), std::u16string(buffer));
    ASSERT_EQ(1u, Reports().size());
    // The message travels as an argument to "%s", so a percent sign in it would not be taken as a
    // format.
    EXPECT_EQ(u"%s", Reports()[0].format);
    EXPECT_EQ(u"Unknown INF file type -- installation will not continue.", Reports()[0].text);
    auto calls = Platform::Os::ShellExecuteCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(u"open", calls[0].verb);
    EXPECT_EQ(u"C:\\Program Files\\Vask\\setup.exe", calls[0].file);
    EXPECT_EQ(u"C:\\", calls[0].directory);
    EXPECT_EQ(u"", calls[0].parameters);
    EXPECT_EQ(Platform::SW_HIDE, calls[0].show);

    // A shell answer of 32 is a failure; its text replaces the buffer's.
    Platform::Os::ScriptShellExecute(32);
    // Emptied so that the two reports counted below belong to the second run: the unknown type
    // first, then the shell error.
    Reports().clear();
    EXPECT_EQ(0, component.Install(0, &Callback, buffer, 0, u"ja"));
    // The language shows in the buffer only: with "ja" it holds the entry chosen for that
    // language, while the report below is in English.
    EXPECT_EQ(std::u16string(SelectMessage(MsgShellExecuteError, u"ja")), std::u16string(buffer));
    ASSERT_EQ(2u, Reports().size());
    EXPECT_EQ(u"An error occurred during the ShellExecute command.", Reports()[1].text);
    EXPECT_EQ(u"%s", Reports()[1].format);
}

} // namespace
