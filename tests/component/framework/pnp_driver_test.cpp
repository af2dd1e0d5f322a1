// The present-device list, the plug-and-play driver install with its
// staging folder, and the component base's plug-and-play install texts.
#include "component/framework/pnp_driver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "component/framework/base_component.h"
#include "component/framework/messages.h"
#include "component/framework/os_utilities.h"
#include "component_fixture.h"
#include "platform/os/newdev.h"
#include "platform/os/os_reset.h"
#include "platform/os/registry/registry_sim.h"
#include "platform/os/services.h"
#include "platform/os/setupapi.h"
#include "platform/os/system_info.h"
#include "platform/sim/machine.h"

using namespace Framework;
using FrameworkTest::ComponentFixture;

namespace {

// Follows a plug-and-play install from the list of present devices to the text shown to the user.
// The device list supplies hardware ids, the driver object stages the files named by its INF and
// updates each id through newdev, and the component joins the two and turns the driver's result
// into a report and a message. Devices, services, registry and newdev are simulated, so each test
// scripts the outcome it needs and then inspects the recorded calls. The callback and the text
// buffer are checked together, because the order in which they are served matters.
const Platform::GUID netClass = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const Platform::GUID otherClass = {0x4D36E97E, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Stands for a class that the device list does not know, to separate a walk over known classes
// from one over all devices.
const Platform::GUID unlistedClass = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Returns the ids of one device as separate strings. A failed query gives an empty vector, so a
// test that uses at() stops with an exception and does not compare leftover bytes.
std::vector<std::u16string> IdsOf(CWin2000DeviceList& list, std::size_t index) {
    Platform::BYTE buffer[1024];
    // Capacity in bytes on the way in; when the buffer is too small, the call replaces it with the
    // size needed.
    Platform::DWORD size = sizeof(buffer);
    std::vector<std::u16string> ids;
    if (list.GetHardwareIds(index, buffer, &size)) {
        for (const CStr& id : SplitIdList(buffer, sizeof(buffer))) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Adds a simulated machine to the component fixture. It is installed after the base is set up and
// removed before the base is torn down.
class PnpTest : public ComponentFixture {
protected:
    void SetUp() override {
        ComponentFixture::SetUp();
        machine_ = std::make_shared<Platform::Sim::Machine>();
        Platform::Sim::InstallMachine(machine_);
    }
    void TearDown() override {
        Platform::Sim::UninstallMachine();
        // The INF lies in the real module folder, outside the fixture's own drive, so it has to be
        // deleted here.
        if (!moduleInf_.empty()) {
            std::remove(moduleInf_.c_str());
        }
        ComponentFixture::TearDown();
    }
    // An INF beside the library (StageFiles reads it from there).
    std::u16string WriteModuleInf(const std::string& text) {
        char16_t folder[260] = {0};
        GetModuleDirectory(folder, 260);
        // The module folder is shared by test processes that run at the same time; the process id
        // keeps their files apart.
        std::string name = "vask_stage_" + std::to_string(::getpid()) + ".inf";
        moduleInf_ = Platform::NarrowText(folder) + "/" + name;
        FILE* file = std::fopen(moduleInf_.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        // The bare name is returned because the driver looks in the module folder by itself.
        return Platform::WidenText(name);
    }
    std::shared_ptr<Platform::Sim::Machine> machine_;
    // Full path of the INF written by WriteModuleInf, empty when there is none. It holds one path,
    // so a second INF in the same test would leave the first behind.
    std::string moduleInf_;
};

TEST_F(PnpTest, DeviceListFollowsTheClassTable) {
    auto adapter = machine_->AddAdapter(Platform::Sim::DriverKind::ArrayController, "\\\\.\\Scsi0:");
    adapter->info.vendorId = 0xE7A0;
    adapter->info.deviceId = 0x0B21;
    adapter->info.instanceId = "PCI\\VEN_E7A0&DEV_0B21\\1";
    // Registered before the network device on purpose: the list must follow the class table and
    // not the order of registration.
    Platform::Os::AddPresentDevice(otherClass, u"X\\1", {u"OTHER\\ONE"});
    Platform::Os::AddPresentDevice(netClass, u"X\\2", {u"NET\\TWO", u"NET\\TWO&REV_2"});
    Platform::Os::AddPresentDevice(unlistedClass, u"X\\3", {u"ODD\\THREE"});

    CWin2000DeviceList byClass;
    byClass.Enumerate(0);
    ASSERT_EQ(3u, byClass.GetDeviceCount()); // the unlisted class is not asked for
    // The simulated adapter appears as a present device too. Its ids are built from the vendor and
    // device numbers set above, the more specific one first.
    EXPECT_EQ(u"PCI\\VEN_E7A0&DEV_0B21&SUBSYS_00000000&REV_01", IdsOf(byClass, 0).at(0));
    EXPECT_EQ(u"PCI\\VEN_E7A0&DEV_0B21", IdsOf(byClass, 0).at(1));
    EXPECT_EQ((std::vector<std::u16string>{u"NET\\TWO", u"NET\\TWO&REV_2"}), IdsOf(byClass, 1));
    EXPECT_EQ(std::vector<std::u16string>{u"OTHER\\ONE"}, IdsOf(byClass, 2));

    CWin2000DeviceList all;
    // With 1 the devices are taken without regard to the table, which adds the unlisted one.
    all.Enumerate(1);
    EXPECT_EQ(4u, all.GetDeviceCount());

    // Sizing: too small or no buffer gives the size needed.
    Platform::BYTE small[8];
    Platform::DWORD size = sizeof(small);
    EXPECT_EQ(0, byClass.GetHardwareIds(2, small, &size));
    // "OTHER\ONE" has 9 units, then comes its terminator and one more that ends the list, at two
    // bytes each: 22 bytes, while the buffer has 8.
    EXPECT_EQ(2u * (9 + 1 + 1), size);
    size = 0;
    EXPECT_EQ(0, byClass.GetHardwareIds(2, nullptr, &size));
    EXPECT_EQ(22u, size);
    EXPECT_EQ(0, byClass.GetHardwareIds(3, small, &size)); // past the end
    EXPECT_EQ(0, byClass.GetHardwareIds(0, small, nullptr));
}

// Ids match when they begin with the given text, in any letter case. All three ids of the first
// device do, but the one of exactly the same length wins and is the single result; the longer id
// of the second device is not added.
TEST_F(PnpTest, FindMatchingIdsPrefersAnExactLengthId) {
    Platform::Os::AddPresentDevice(netClass, u"X\\1",
                                   {u"pci\\ven_1&dev_2&rev_01", u"PCI\\VEN_1&DEV_2&SUBSYS_9", u"pci\\ven_1&dev_2"});
    Platform::Os::AddPresentDevice(netClass, u"X\\2", {u"PCI\\VEN_1&DEV_2&CC_01"});
    Platform::Os::AddPresentDevice(netClass, u"X\\3", {u"USB\\OTHER"});
    CWin2000DeviceList list;
    list.Enumerate(1);
    char16_t** ids = list.FindMatchingIds(u"Pci\\Ven_1&Dev_2");
    ASSERT_NE(nullptr, ids);
    // The id was registered in lower case and comes back in upper case.
    EXPECT_EQ(u"PCI\\VEN_1&DEV_2", std::u16string(ids[0]));
    EXPECT_EQ(nullptr, ids[1]);
    // The array ends with a null pointer and belongs to the caller, who releases it through
    // FreeIdArray.
    CWin2000DeviceList::FreeIdArray(ids);
    // Without a match the result is null, not an empty array.
    EXPECT_EQ(nullptr, list.FindMatchingIds(u"PCI\\VEN_7"));
}

TEST_F(PnpTest, StagedFilesCarryTheirCompressedNames) {
    // An extension of three or more letters has its last letter replaced by "_", a shorter one
    // gets "_" appended, and a name without a dot gets "._". In "d.dir\file" the dot of the folder
    // counts, so "dir\file" is treated as the extension and just its last letter changes.
    struct Case {
        const char16_t* name;
        const char16_t* compressed;
    } cases[] = {{u"a.sys", u"a.sy_"}, {u"x.c", u"x.c_"}, {u"y.ab", u"y.ab_"}, {u"noext", u"noext._"},
                 {u"d.dir\\file", u"d.dir\\fil_"}};
    CWin2000PnPDriver driver(u"drv.inf", 0);
    for (const Case& c : cases) {
        driver.AddFile(c.name);
    }
    // Neither a repeated nor an empty name may add an entry.
    driver.AddFile(u"a.sys");
    driver.AddFile(u"");
    std::vector<CStr> expected;
    for (const Case& c : cases) {
        expected.push_back(c.name);
        expected.push_back(c.compressed);
    }
    EXPECT_EQ(expected, driver.GetFiles());
}

TEST_F(PnpTest, StageFilesCopiesWhatTheInfNames) {
    // Covers the ways an INF names files: two catalogs, a direct file marked with "@", a list
    // section and an empty section. In "shown.exe, x.c" the first is the target name and the
    // second the source, and the source is what gets staged.
    std::u16string inf = WriteModuleInf(
        "[Version]\nSignature=\"$Windows NT$\"\nCatalogFile.ntamd64=drv64.cat\nCatalogFile=drv.cat\n"
        "[Manufacturer]\n%Maker%=Models\n"
        "[Install]\nCopyFiles=Driver.Files, @direct.dll, Empty.Files\n"
        "[Driver.Files]\na.sys\nshown.exe, x.c\n"
        "[Empty.Files]\n"
        "[Strings]\nMaker=\"Vask\"\n");
    for (const char* name : {"a.sys", "a.sy_", "x.c", "x.c_", "drv.cat", "drv.ca_", "drv64.cat",
                             "drv64.ca_", "direct.dll", "direct.dl_"}) {
        WritePackageFile(name, name);
    }
    // The INF in the package folder has its own content, so the check below can tell which of the
    // two was copied: names are parsed from the one beside the library, but the package's file is
    // staged.
    WritePackageFile(Platform::NarrowText(inf), "copy of the INF");
    WritePackageFile(Platform::NarrowText(inf).substr(0, Platform::NarrowText(inf).size() - 1) + "_", "c");
    CWin2000PnPDriver driver(inf, 1);
    EXPECT_EQ(1, driver.StageFiles(CWin2000PnPDriver::StagingFolder()));
    // The INF leads, followed by the catalogs, the direct file and then the section's files, each
    // with its compressed name right behind it.
    std::vector<CStr> expected = {inf, CStr(inf.substr(0, inf.size() - 1) + u"_"), u"drv.cat", u"drv.ca_",
                                  u"drv64.cat", u"drv64.ca_", u"direct.dll", u"direct.dl_",
                                  u"a.sys", u"a.sy_", u"x.c", u"x.c_"};
    EXPECT_EQ(expected, driver.GetFiles());
    // Most files contain their own name. The compressed INF, holding "c", is recognised by its
    // final "_" and by having the same length as the INF's name.
    for (const CStr& name : expected) {
        EXPECT_EQ(Platform::NarrowText(name) == Platform::NarrowText(inf) ? "copy of the INF"
                  : name.back() == u'_' && name.size() == inf.size() ? "c"
                                                                     : Platform::NarrowText(name),
                  Read(OnDrive("VLMSYSTEM/pnpdrvs/" + Platform::NarrowText(name))));
    }
    // A missing file fails the staging; the others are still copied.
    std::remove(OnDrive("pkg/a.sy_").c_str());
    // Deleted from the staging folder so that its return proves that copying went on after a.sy_
    // had failed.
    std::remove(OnDrive("VLMSYSTEM/pnpdrvs/x.c").c_str());
    CWin2000PnPDriver again(inf, 1);
    EXPECT_EQ(0, again.StageFiles(CWin2000PnPDriver::StagingFolder()));
    EXPECT_TRUE(Exists(OnDrive("VLMSYSTEM/pnpdrvs/x.c")));
}

// The result codes are 0 for success, 1 when there are no ids, 2 when newdev is missing, 3 when
// its function is missing and 4 when an update failed.
TEST_F(PnpTest, InstallUpdatesEachIdOnce) {
    CWin2000PnPDriver empty(u"drv.inf", 1);
    EXPECT_EQ(1, empty.Install());
    EXPECT_TRUE(Platform::Os::DriverUpdateCalls().empty());

    for (int force : {1, 0}) {
        SCOPED_TRACE(force);
        // Clears the calls recorded by the previous round, so the count below belongs to this
        // round alone.
        Platform::Os::ResetNewdev();
        Platform::SetErrorMode(0x8000);
        CWin2000PnPDriver driver(u"drv.inf", force);
        driver.AddHardwareId(u"PCI\\VEN_E7A0&DEV_0001");
        driver.AddHardwareId(u"PCI\\VEN_E7A0&DEV_0002");
        // A repeated id is dropped: three additions lead to two update calls.
        driver.AddHardwareId(u"PCI\\VEN_E7A0&DEV_0001");
        // The script gives the result, the last error and the reboot wish. One id asking for a
        // reboot is enough to set the driver's flag.
        Platform::Os::ScriptDriverUpdate(u"PCI\\VEN_E7A0&DEV_0002", {1, 0, 1});
        EXPECT_EQ(0, driver.Install());
        EXPECT_EQ(1, driver.GetRebootFlag());
        auto calls = Platform::Os::DriverUpdateCalls();
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ(u"PCI\\VEN_E7A0&DEV_0001", calls[0].hardwareId);
        // The update is pointed at the staged copy of the INF, not at the package folder.
        EXPECT_EQ(u"C:\\VLMSYSTEM\\pnpdrvs\\drv.inf", calls[0].infPath);
        // The force setting is passed on as the update's flags.
        EXPECT_EQ(static_cast<Platform::DWORD>(force), calls[0].flags);
        // Critical-error dialogs off while newdev loads; the mode restored.
        auto modes = Platform::Os::ModuleLoadErrorModes();
        ASSERT_FALSE(modes.empty());
        EXPECT_EQ(Platform::SEM_FAILCRITICALERRORS, modes.back());
        EXPECT_EQ(0x8000u, Platform::Os::CurrentErrorMode());
    }

    CWin2000PnPDriver failing(u"drv.inf", 1);
    failing.AddHardwareId(u"A");
    failing.AddHardwareId(u"B");
    Platform::Os::ScriptDriverUpdate(u"A", {0, Platform::ERROR_INVALID_DATA, 0});
    EXPECT_EQ(4, failing.Install());
    EXPECT_EQ(u"B", Platform::Os::DriverUpdateCalls().back().hardwareId); // every id is tried

    // The export goes first and the whole module afterwards; in the other order code 3 could not
    // be seen.
    Platform::Os::RemoveModuleExport("newdev.dll", "UpdateDriverForPlugAndPlayDevicesW");
    EXPECT_EQ(3, failing.Install());
    Platform::Os::RemoveModule("newdev.dll");
    EXPECT_EQ(2, failing.Install());
}

class PnpInstallTextsTest : public PnpTest {
protected:
    // A component with one supported id present and one absent.
    void Prepare(CBaseComponent& component) {
        // The present device has a longer id than the supported one, so the component must match
        // by its beginning.
        Platform::Os::AddPresentDevice(netClass, u"X\\1", {u"PCI\\VEN_E7A0&DEV_0001&SUBSYS_12345678"});
        component.SetInfFile(u"drv.inf", 2);
        component.AddSupportedHardwareId(u"PCI\\VEN_E7A0&DEV_0001");
        // Listed twice on purpose: it leads to one driver update, but the installed check counts
        // both entries.
        component.AddSupportedHardwareId(u"PCI\\VEN_E7A0&DEV_0001");
        component.AddSupportedHardwareId(u"PCI\\VEN_E7A0&DEV_0009");
        component.AddSupportedHardwareId(u""); // never reaches the driver update
    }
    // Starts with a known text, so a test can see whether and when Install writes to it.
    char16_t buffer_[512] = u"previous";
};

TEST_F(PnpInstallTextsTest, SuccessAndReboot) {
    CBaseComponent component;
    Prepare(component);
    // Gives the callback the same buffer, so each report can record what it held at that moment.
    HostBuffer() = buffer_;
    EXPECT_EQ(1, component.Install(0, &Callback, buffer_, 0, u"en"));
    auto calls = Platform::Os::DriverUpdateCalls();
    // Four supported entries become one call: the duplicate is merged, the absent device is left
    // out and the empty id is skipped. The update uses the supported id, not the device's longer
    // one.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(u"PCI\\VEN_E7A0&DEV_0001", calls[0].hardwareId);
    EXPECT_EQ(1u, calls[0].flags); // forced
    EXPECT_TRUE(Reports().empty());
    // The component's own setting is enough to turn the result 1 into 2, although no driver update
    // asked for a reboot.
    component.SetRebootRequired(1);
    EXPECT_EQ(2, component.Install(0, &Callback, buffer_, 0, u"en"));
}

TEST_F(PnpInstallTextsTest, FailuresReportTheEnglishTextFirst) {
    struct Case {
        int code;
        const MessageTable* message;
        const char* language;
    } cases[] = {
        {1, &MsgNoDevicesFound, "en"},        {2, &MsgInstallError, "ja"},
        {3, &MsgInstallError, "en"},          {4, &MsgInstallFailedOnDevice, "ja"},
        {4, &MsgInstallFailedOnDevice, "fr"}, // French is not among the install texts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.language);
        // Brings back the module or export removed by the previous case and drops its devices and
        // scripts. It must come before Prepare, which registers the device again.
        Platform::Os::ResetOs();
        Reports().clear();
        std::u16string language = Platform::WidenText(c.language);
        CBaseComponent component;
        // Code 1 needs a supported id with no matching device, so Prepare, which adds one, is not
        // used.
        if (c.code == 1) {
            component.SetInfFile(u"drv.inf", 2);
            component.AddSupportedHardwareId(u"PCI\\VEN_E7A0&DEV_0009"); // not present
        } else {
            Prepare(component);
        }
        if (c.code == 2) {
            Platform::Os::RemoveModule("newdev.dll");
        } else if (c.code == 3) {
            Platform::Os::RemoveModuleExport("newdev.dll", "UpdateDriverForPlugAndPlayDevicesW");
        } else if (c.code == 4) {
            Platform::Os::ScriptDriverUpdate(u"PCI\\VEN_E7A0&DEV_0001", {0, Platform::ERROR_INVALID_DATA, 0});
        }
        // Nine units: the eight letters and the terminator.
        std::copy(u"previous", u"previous" + 9, buffer_);
        HostBuffer() = buffer_;
        EXPECT_EQ(0, component.Install(0, &Callback, buffer_, 0, language.c_str()));
        ASSERT_EQ(1u, Reports().size());
        EXPECT_EQ(u"%s", Reports()[0].format);
        // The report carries the English text in each case, while the buffer ends up with the text
        // for the requested language.
        EXPECT_EQ(std::u16string((*c.message)[0]), Reports()[0].text);
        EXPECT_EQ(u"previous", Reports()[0].bufferThen); // the callback comes first
        EXPECT_EQ(std::u16string(SelectMessage(*c.message, language.c_str())), std::u16string(buffer_));
    }
    EXPECT_EQ(u"No devices were found to install.", std::u16string(MsgNoDevicesFound[0]));
    // Makes sure the Japanese text differs from the English one; otherwise the checks above could
    // not tell them apart.
    EXPECT_NE(std::u16string(MsgInstallError[0]), std::u16string(SelectMessage(MsgInstallError, u"ja")));
}

TEST_F(PnpInstallTextsTest, NoSupportedDevicesFillsTheBufferFirst) {
    CBaseComponent component;
    component.SetInfFile(u"drv.inf", 2);
    HostBuffer() = buffer_;
    EXPECT_EQ(0, component.Install(0, &Callback, buffer_, 0, u"ja"));
    ASSERT_EQ(1u, Reports().size());
    EXPECT_EQ(u"No supported devices were specified.", Reports()[0].text);
    // Here the order is the reverse of the failures above: the buffer already holds the Japanese
    // text when the English report arrives.
    EXPECT_EQ(std::u16string(SelectMessage(MsgNoSupportedDevices, u"ja")), Reports()[0].bufferThen);
    EXPECT_TRUE(Platform::Os::DriverUpdateCalls().empty());
}

TEST_F(PnpInstallTextsTest, InstalledServiceCountsItsDeviceInstances) {
    // A plug-and-play INF whose service is installed: the instances decide.
    WritePackageFile("drv.inf", "[Version]\nSignature=\"$Windows NT$\"\nClass=Net\n"
                                "ClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\n"
                                "[Install.Services]\nAddService=vlmnet,2,Svc\n[Svc]\nServiceType=1\n");
    CBaseComponent component;
    Prepare(component);
    // Without the service named by the INF's AddService line there would be no instances to look
    // at.
    Platform::Os::AddService("vlmnet");
    const std::string enumKey = "SYSTEM\\CurrentControlSet\\Services\\vlmnet\\Enum";
    struct Case {
        int count; // -1: no Count value
        const char* first;
        int installed;
    } cases[] = {// The present id is listed twice: two instances are needed.
                 {-1, "", 0}, {1, "PCI\\VEN_E7A0&DEV_0001\\1", 0}, {2, "PCI\\VEN_E7A0&DEV_0001\\1", 1},
                 {1, "Root\\LEGACY_VLMNET\\0000", 0}, {2, "Root\\LEGACY_VLMNET\\0000", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Removes the count left by the previous case, which the -1 case relies on.
        Platform::Os::LocalRegistry().RemoveKey(enumKey);
        if (c.count >= 0) {
            Platform::Os::LocalRegistry().SetDword(enumKey, "Count", static_cast<Platform::DWORD>(c.count));
            // Value "0" names the first instance. The last two cases show that a legacy root name
            // changes nothing here: the count of 2 decides.
            Platform::Os::LocalRegistry().SetString(enumKey, "0", std::string(c.first));
        }
        EXPECT_EQ(c.installed, component.CheckInstalled());
    }
    // A disabled service is not installed.
    Platform::Os::LocalRegistry().SetDword("SYSTEM\\CurrentControlSet\\Services\\vlmnet", "Start", 4);
    EXPECT_EQ(0, component.CheckInstalled());
}

} // namespace
