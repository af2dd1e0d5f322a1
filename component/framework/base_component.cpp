/*
 * Carries out the queries and the installation of a driver package for a host program. Initialise
 * reads the package and install files into `package` and gathers the ids of the devices present;
 * the setters can fill the same settings directly. The check methods compare `package` with the
 * running system, GetInstallStatus condenses their answers into one status with a text, and
 * Install picks the installer by INF type. Settings therefore have to be in place before any check
 * or installation. Answers go back through the caller's buffers, integer results and a text
 * callback.
 */
#include "component/framework/base_component.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "component/framework/file_version_info.h"
#include "component/framework/inf.h"
#include "component/framework/messages.h"
#include "component/framework/os_utilities.h"
#include "component/framework/pnp_driver.h"
#include "component/framework/registry_key.h"
#include "component/framework/service_control.h"
#include "component/framework/wmi_computer_system.h"
#include "platform/os/files/files.h"
#include "platform/os/shell.h"
#include "platform/os/system_info.h"

namespace Framework {

using namespace Platform;

namespace {

// Copies a text to the start of a buffer of `capacity` units, cut to fit.
void CopyBounded(char16_t* buffer, std::size_t capacity, const char16_t* text) {
    if (buffer == nullptr || capacity == 0) {
        return;
    }
    std::size_t length = text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
    // One unit is kept for the terminator: a capacity of 5 takes four characters of a longer text.
    // A null text has length 0 and leaves an empty one.
    length = std::min(length, capacity - 1);
    std::copy(text, text + length, buffer);
    buffer[length] = 0;
}

// Copies a text the host's install buffer takes (the install texts are short
// fixed messages).
void CopyToHost(char16_t* buffer, const char16_t* text) {
    if (buffer == nullptr || text == nullptr) {
        return;
    }
    std::size_t length = std::char_traits<char16_t>::length(text);
    std::copy(text, text + length + 1, buffer);
}

// The text reaches the host as the argument of "%s", never as its format.
void Report(HostTextCallback callback, const char16_t* text) {
    if (callback != nullptr && text != nullptr) {
        callback(u"%s", text);
    }
}

// Works on a copy, so stored ids keep their case when they are compared without regard to it.
CStr Lower(const CStr& text) {
    CStr copy(text);
    copy.MakeLower();
    return copy;
}

CStr SystemDirectory() {
    char16_t system[260] = {0};
    UINT length = GetSystemDirectoryW(system, 260);
    // On success the call answers the length without the terminator, and for a short buffer the
    // size it needs. An answer of 260 or more thus means that the buffer was not filled.
    return length == 0 || length >= 260 ? CStr() : CStr(system);
}

// kernel32 loaded from the system directory; released at the end of scope.
class Kernel32 {
public:
    Kernel32() {
        CStr path = SystemDirectory() + u"\\kernel32.dll";
        module_ = LoadLibraryW(path.GetText());
    }
    ~Kernel32() {
        // Function addresses obtained through Find must not be used after this object is gone.
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    // A copy would release the same module handle a second time.
    Kernel32(const Kernel32&) = delete;
    Kernel32& operator=(const Kernel32&) = delete;
    bool Loaded() const { return module_ != nullptr; }
    // Null when the running system lacks the export. Check Loaded() before calling it.
    FARPROC Find(const char* name) const { return GetProcAddress(module_, name); }

private:
    HMODULE module_ = nullptr;
};

template <typename Function>
Function* AsFunction(FARPROC address) {
    Function* function = nullptr;
    // Copying the bytes avoids a cast between unrelated function pointer types; both have the same
    // size on Windows.
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

// The processor architecture: the native one when the export is there.
WORD Architecture(const Kernel32& kernel) {
    SYSTEM_INFO info;
    std::memset(&info, 0, sizeof(info));
    // GetSystemInfo describes the emulated x86 processor to a 32-bit process on 64-bit Windows, so
    // the native call is preferred and looked up at run time.
    FARPROC native = kernel.Find("GetNativeSystemInfo");
    if (native != nullptr) {
        AsFunction<WINAPI_GetNativeSystemInfo>(native)(&info);
    } else {
        GetSystemInfo(&info);
    }
    return info.wProcessorArchitecture;
}

// Gives the bits a package record must all contain to fit this system. Product type 8 without R2
// gives 0x0405, so a record mask of 0x0F05 fits and 0x0400 does not. An unknown type, 0 included,
// takes the default.
uint32_t SystemEditionMask(DWORD productType, bool r2) {
    switch (productType) {
    case 8: return r2 ? 0x0404 : 0x0405;
    case 9:
    case 25: return r2 ? 0x0204 : 0x0205;
    case 12: return r2 ? 0x0408 : 0x040A;
    case 13:
    case 14: return r2 ? 0x0108 : 0x0102;
    default: return r2 ? 0xFF04 : 0xFF05;
    }
}

// Reads the first run of digits: "Service Pack 3" gives 3, and a text without digits gives 0.
int ServicePackNumber(const char16_t* text) {
    const char16_t* at = text;
    while (*at != 0 && !(*at >= u'0' && *at <= u'9')) {
        ++at;
    }
    int number = 0;
    for (; *at >= u'0' && *at <= u'9'; ++at) {
        number = number * 10 + (*at - u'0');
        // Stops long before int overflows: the value is at most 100,000 before a step and
        // 1,000,009 after it.
        if (number > 100000) {
            break;
        }
    }
    return number;
}

// A failed query gives 0, which callers testing for a minimum version treat as too old.
DWORD MajorVersion() {
    OSVERSIONINFOW version;
    version.dwOSVersionInfoSize = sizeof(version);
    return GetVersionExW(&version) ? version.dwMajorVersion : 0;
}

} // namespace

CBaseComponent::CBaseComponent() = default;

CBaseComponent::~CBaseComponent() {
    ReleasePackageReader();
}

// Answers 0 only when a file was found and could not be taken in; files that are absent leave the
// answer at 1.
int CBaseComponent::Initialise() {
    is64BitOs = Is64BitOperatingSystem();
    int result = 1;
    char16_t packageName[260] = {0};
    // A reader left from an earlier call makes ParsePackageFile answer 1, so repeating Initialise
    // needs ReleasePackageReader first.
    if (FindPackageFile(packageName, 260) && ParsePackageFile(packageName) != 0) {
        result = 0;
    }
    WIN32_FIND_DATAW found;
    // The name has no directory, so the current one is searched, and cFileName holds the bare name
    // as well. Its settings go into the same `package`, after those of the package file.
    HANDLE find = FindFirstFileW(u"install.xml", &found);
    if (find != INVALID_HANDLE_VALUE && find != nullptr) {
        FindClose(find);
        if (ParseInstallFile(found.cFileName) != 0) {
            result = 0;
        }
    }
    // Listing the devices is skipped when the package names no hardware id to compare them with.
    if (!package.supportedHardwareIds.empty()) {
        CollectPresentHardwareIds(false);
    }
    return result;
}

void CBaseComponent::ReleasePackageReader() {
    packageReader.reset();
}

// Answers 0 on success, 4 without a name, 1 when a reader already exists, 3 when the document was
// not parsed, else the code from Open.
int CBaseComponent::ParsePackageFile(const char16_t* fileName) {
    if (fileName == nullptr) {
        return 4;
    }
    if (packageReader) {
        return 1;
    }
    // The reader is kept even when opening fails; later calls then answer 1 until it is released.
    packageReader.reset(new CVlmXMLReader());
    int opened = packageReader->Open(fileName);
    if (opened != CVlmXMLReader::Parsed) {
        return opened;
    }
    if (!packageReader->IsParsed()) {
        return 3;
    }
    ReadPackageSettings(*packageReader, package);
    return 0;
}

int CBaseComponent::ParseInstallFile(const char16_t* fileName) {
    // The qualifier selects the free function; the bare name would find this member.
    return Framework::ParseInstallFile(fileName, package);
}

int CBaseComponent::FindPackageFile(char16_t* buffer, std::size_t length) {
    return Framework::FindPackageFile(buffer, length);
}

// Answers 0 for failure, 1 for success and 2 for success that needs a restart. The buffer gets the
// message in the requested language, the callback the table's first entry.
int CBaseComponent::Install(int32_t first, HostTextCallback callback, char16_t* buffer,
                            int32_t second, const char16_t* language) {
    int result;
    if (package.infType == InfTypeLegacy) {
        result = InstallLegacyInf(first, callback, buffer, second, language);
    } else if (package.infType == InfTypePnp) {
        result = InstallPnpDrivers(first, callback, buffer, second, language);
    } else {
        CopyToHost(buffer, SelectMessage(MsgUnknownInfType, language));
        Report(callback, MsgUnknownInfType[0]);
        result = 0;
    }
    // Runs whatever the INF step gave. A failed start turns the result into 0, while a successful
    // one leaves it as it was.
    if (package.shellExecuteFile[0] != 0) {
        intptr_t shell = ShellExecuteW(nullptr, u"open", package.shellExecuteFile, nullptr,
                                       package.shellExecuteDirectory, SW_HIDE);
        // ShellExecute reports success by a value above 32.
        if (shell <= 32) {
            CopyToHost(buffer, SelectMessage(MsgShellExecuteError, language));
            Report(callback, MsgShellExecuteError[0]);
            result = 0;
        }
    }
    return result;
}

int CBaseComponent::InstallLegacyInf(int32_t, HostTextCallback callback, char16_t*, int32_t,
                                     const char16_t*) {
    CInf inf(package.infFileName.GetText());
    if (!inf.IsOpen()) {
        return 0;
    }
    int reboot = 0;
    // Without a section name the whole INF is installed, otherwise just the named section.
    int done = package.infSection.empty()
                   ? inf.InstallAll(&reboot)
                   : inf.InstallSection(package.infSection.GetText(), &reboot, 1);
    if (done) {
        // A restart is asked for when either the package demands it or the installation reported
        // one.
        return package.rebootRequired || reboot ? 2 : 1;
    }
    for (const CStr& text : CInf::ErrorList()) {
        Report(callback, text.GetText());
    }
    return 0;
}

int CBaseComponent::InstallPnpDrivers(int32_t, HostTextCallback callback, char16_t* buffer,
                                      int32_t, const char16_t* language) {
    if (package.supportedHardwareIds.empty()) {
        CopyToHost(buffer, SelectMessage(MsgNoSupportedDevices, language));
        Report(callback, MsgNoSupportedDevices[0]);
        return 0;
    }
    CWin2000PnPDriver driver(package.infFileName, 1);
    for (const CStr& id : package.supportedHardwareIds) {
        // The driver gets just those supported ids that a present device carries.
        if (IsHardwareIdPresent(id)) { // an empty id is never present
            driver.AddHardwareId(id);
        }
    }
    int code = driver.Install();
    const MessageTable* message = nullptr;
    switch (code) {
    case 0: return package.rebootRequired || driver.GetRebootFlag() ? 2 : 1;
    case 1: message = &MsgNoDevicesFound; break;
    case 2:
    case 3: message = &MsgInstallError; break;
    default: message = &MsgInstallFailedOnDevice; break;
    }
    // message cannot be null here: code 0 has returned, and the other cases, default included, set
    // it.
    Report(callback, (*message)[0]);
    CopyToHost(buffer, SelectMessage(*message, language));
    return 0;
}

// Types 1 to 5 hand the buffer to their own getter, which checks it; types 6 to 8 yield a 32-bit
// number stored below. An unknown type answers 0 and leaves the buffer alone.
int CBaseComponent::GetProperty(int32_t type, void* buffer, std::size_t length,
                                const char16_t* extra) {
    char16_t* text = static_cast<char16_t*>(buffer);
    int32_t value;
    switch (type) {
    case 1: return GetPackageName(text, length, extra);
    case 2: return GetPackageDescription(text, length, extra);
    case 3: return GetVersionText(text, length);
    case 4: return GetPackageVersion(text, length);
    case 5: return GetInstallStatus(static_cast<InstallStatusRecord*>(buffer), length, extra);
    case 6: value = GetProperty6(); break;
    case 7: value = GetProperty7(); break;
    case 8: value = GetProperty8(); break;
    default: return 0;
    }
    if (buffer == nullptr) {
        return 0;
    }
    // A byte copy makes no demand on the alignment of the host's buffer.
    std::memcpy(buffer, &value, sizeof(value));
    return 1;
}

int CBaseComponent::GetPackageName(char16_t* buffer, std::size_t length, const char16_t* language) {
    return Framework::GetPackageName(packageReader.get(), buffer, length, language);
}

int CBaseComponent::GetPackageDescription(char16_t* buffer, std::size_t length,
                                          const char16_t* language) {
    return Framework::GetPackageDescription(packageReader.get(), buffer, length, language);
}

int CBaseComponent::GetPackageVersion(char16_t* buffer, std::size_t length) {
    return Framework::GetPackageVersion(packageReader.get(), buffer, length);
}

int CBaseComponent::GetVersionText(char16_t* buffer, std::size_t length) {
    // This has a lasting effect even when the buffer is null: the path it replaces is read again
    // by CheckInstalled and CompareInstalledVersion.
    if (CheckInstalled()) {
        package.expectedPath = installedFilePath;
    }
    if (buffer == nullptr) {
        return 0;
    }
    CFileVersionInfo info(package.expectedPath);
    CStr text = info.GetFileVersionText();
    if (text.empty() || text.size() >= length) {
        return 0;
    }
    CopyBounded(buffer, length, text.GetText());
    return 1;
}

int CBaseComponent::GetInstallStatus(InstallStatusRecord* record, std::size_t length,
                                     const char16_t* language) {
    if (record == nullptr || length < InstallStatusMinimumLength) {
        return 0;
    }
    // The text follows the 4-byte status: length - 2 units.
    char16_t* text = record->text;
    std::size_t capacity = length - 2;
    int index = GetLanguageIndex(language);
    // Set first, so that a return without a message leaves an empty text and not old content.
    text[0] = 0;
    // System and disk space come first: failing either settles the status as 7 before the
    // hardware, service and dependency checks run.
    if (!CheckOperatingSystem()) {
        record->status = 7;
        CopyBounded(text, capacity, MsgOsNotSupported[index]);
        return 1;
    }
    if (!CheckDiskSpace(nullptr)) {
        record->status = 7;
        CopyBounded(text, capacity, MsgNotEnoughDiskSpace[index]);
        return 1;
    }
    std::vector<char16_t> dependencyText(4096, 0);
    int hardware = CheckHardwarePresent();
    int installed = CheckInstalled();
    int marked = CheckMarkedForDeletion();
    int comparison = CompareInstalledVersion();
    int dependency = CheckDependencies(dependencyText.data(), dependencyText.size(), language);
    dependencyText.back() = 0; // a replaced check may fill every unit
    // Stays 8 only if the component is installed and the comparison gives something other than 0,
    // 1 or 2.
    record->status = 8;
    if (!hardware) {
        // Without matching hardware the other results no longer count: 4 if installed, 6 if not.
        record->status = installed ? 4 : 6;
        return 1;
    }
    if (!dependency && dependencyText[0] != 0) {
        CopyBounded(text, capacity, dependencyText.data());
    }
    // With dependencies met and no removal pending, an installed component gives 1 for the same
    // version, 2 for an older or unreadable one and 3 for a newer one; one not installed gives 5.
    if (dependency == 1 && marked == 0) {
        if (installed) {
            if (comparison == 0) {
                record->status = 2;
            } else if (comparison == 1) {
                record->status = 1;
            } else if (comparison == 2) {
                record->status = 3;
            }
        } else {
            record->status = 5;
        }
    } else {
        record->status = 7;
        // This text replaces a dependency message copied above, so a pending removal is what the
        // host gets to read.
        if (marked == 1) {
            CopyBounded(text, capacity, MsgMarkedForRemoval[index]);
        }
    }
    return 1;
}

int CBaseComponent::GetProperty6() {
    return package.silent;
}
int CBaseComponent::GetProperty7() {
    return package.silent;
}
int CBaseComponent::GetProperty8() {
    return 1;
}

int CBaseComponent::CheckOperatingSystem() {
    // A package that lists no systems accepts all of them.
    if (package.supportedOperatingSystems.empty()) {
        return 1;
    }
    Kernel32 kernel;
    if (!kernel.Loaded()) {
        return 0;
    }
    OSVERSIONINFOW version;
    std::memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version)) {
        return 0;
    }
    // The array holds 128 units; ending it by force keeps the digit scan inside it.
    version.szCSDVersion[127] = 0;
    int servicePack = ServicePackNumber(version.szCSDVersion);
    // Stays empty for another platform or processor, and then fits only a record whose platform is
    // empty too.
    CStr platform;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        switch (Architecture(kernel)) {
        case PROCESSOR_ARCHITECTURE_INTEL: platform = u"nt"; break;
        case PROCESSOR_ARCHITECTURE_IA64: platform = u"nt64"; break;
        case PROCESSOR_ARCHITECTURE_AMD64: platform = u"nt_x86-64"; break;
        default: break;
        }
    }
    DWORD productType = 0;
    // The export exists from Windows 6.0 on. Looking it up at run time lets the code load on older
    // systems, where productType stays 0 and the default mask applies.
    FARPROC productInfo = version.dwMajorVersion >= 6 ? kernel.Find("GetProductInfo") : nullptr;
    if (productInfo != nullptr) {
        AsFunction<WINAPI_GetProductInfo>(productInfo)(version.dwMajorVersion, version.dwMinorVersion,
                                                       static_cast<DWORD>(servicePack), 0,
                                                       &productType);
    }
    uint32_t systemMask = SystemEditionMask(productType, GetSystemMetrics(SM_SERVERR2) != 0);
    // One fitting record is enough. In a record -1 accepts anything, and the service pack is a
    // minimum: major 6, minor -1, service pack 1 fits a 6.1 system with service pack 1.
    for (const SupportedOsRecord& record : package.supportedOperatingSystems) {
        if (platform.CompareNoCase(record.platform) == 0 &&
            (record.major == -1 || static_cast<DWORD>(record.major) == version.dwMajorVersion) &&
            (record.minor == -1 || static_cast<DWORD>(record.minor) == version.dwMinorVersion) &&
            (record.minimumServicePack == -1 || record.minimumServicePack <= servicePack) &&
            (record.editionMask & systemMask) == systemMask) {
            return 1;
        }
    }
    return 0;
}

int CBaseComponent::CheckDiskSpace(const char16_t* directory) {
    if (package.requiredDiskSpaceKb == 0) {
        return 1;
    }
    // Division rounds down, so 1,048,575 free bytes count as 1023 KB and miss a demand of 1024.
    uint64_t kilobytes = GetFreeDiskSpace(directory) / 1024;
    return kilobytes >= static_cast<uint64_t>(package.requiredDiskSpaceKb) ? 1 : 0;
}

// Rebuilds the shared list from nothing. With firstIdOnly each device adds at most one entry,
// which is what lets CountPresentDevices count devices instead of ids.
void CBaseComponent::CollectPresentHardwareIds(bool firstIdOnly) {
    presentHardwareIds.clear();
    CWin2000DeviceList devices;
    devices.Enumerate(1);
    for (std::size_t index = 0; index < devices.GetDeviceCount(); ++index) {
        BYTE buffer[2048];
        // Set again for each device, since the call gets it by pointer.
        DWORD size = sizeof(buffer);
        if (!devices.GetHardwareIds(index, buffer, &size)) {
            continue; // does not fit (or has no ids)
        }
        std::vector<CStr> ids = SplitIdList(buffer, sizeof(buffer));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (firstIdOnly) {
                presentHardwareIds.push_back(ids[0]);
                break;
            }
            CStr id = ids[i];
            if (i > 0) {
                id.MakeUpper();
            }
            // Ids narrowed by a revision or class code are left out: VEN_1234&DEV_5678 stays,
            // VEN_1234&DEV_5678&REV_02 goes.
            if (id.find(u"&REV") == CStr::npos && id.find(u"&CC") == CStr::npos) {
                presentHardwareIds.push_back(id);
            }
        }
    }
}

int CBaseComponent::IsHardwareIdPresent(const CStr& id) {
    if (id.empty()) {
        return 0; // an id the id rule could not build matches no device
    }
    // The list is gathered on first need and then reused; a device added later shows up only after
    // the next collection.
    if (presentHardwareIds.empty()) {
        CollectPresentHardwareIds(false);
    }
    CStr wanted = Lower(id);
    for (const CStr& present : presentHardwareIds) {
        // The wanted id may be a part of the present one, so VEN_1234 fits any device id that
        // contains it, in either case.
        if (Lower(present).find(wanted) != CStr::npos) {
            return 1;
        }
    }
    return 0;
}

int CBaseComponent::CountPresentDevices(const CStr& id) {
    // Always collects anew, and leaves the shared list holding first ids alone for later
    // IsHardwareIdPresent calls.
    CollectPresentHardwareIds(true);
    if (id.empty()) {
        return 0;
    }
    CStr wanted = Lower(id);
    int count = 0;
    for (const CStr& present : presentHardwareIds) {
        if (Lower(present).find(wanted) != CStr::npos) {
            ++count;
        }
    }
    return count;
}

// A package without hardware ids does not depend on a device, so it counts as present.
int CBaseComponent::CheckHardwarePresent() {
    if (package.supportedHardwareIds.empty()) {
        return 1;
    }
    for (const CStr& id : package.supportedHardwareIds) {
        if (IsHardwareIdPresent(id)) {
            return 1;
        }
    }
    return 0;
}

int CBaseComponent::CheckPnpInstances(const CStr& service) {
    if (package.supportedHardwareIds.empty()) {
        return 1;
    }
    // Windows keeps a driver service's device instances under this key: their number in Count and
    // their names in values "0", "1" and so on.
    CRegistryKey key(HKEY_LOCAL_MACHINE,
                     CStr(u"SYSTEM\\CurrentControlSet\\Services\\") + service + u"\\Enum");
    DWORD count = 0;
    if (!key.ReadDword(u"Count", count)) {
        return 0;
    }
    CStr first;
    // A single LEGACY_ entry stands for a driver started without a Plug and Play device, so it
    // does not count as an instance.
    if (count == 1 && key.ReadString(u"0", first) && first.find(u"LEGACY_") != CStr::npos) {
        return 0;
    }
    DWORD present = 0;
    for (const CStr& id : package.supportedHardwareIds) {
        present += IsHardwareIdPresent(id) ? 1 : 0;
    }
    // The service must run at least as many instances as there are supported ids present: two ids
    // present with a Count of 1 gives 0.
    return count >= present ? 1 : 0;
}

int CBaseComponent::CheckInstalled() {
    CInf inf(package.infFileName.GetText());
    // Used when no service can be determined, because the INF does not open or names none; the
    // file at the expected path then decides alone.
    auto fileFallback = [this]() { return FileExists(package.expectedPath.GetText()); };
    if (!inf.IsOpen()) {
        return fileFallback();
    }
    CStr service = package.serviceName;
    // A name set in the package takes precedence; the INF is asked only when there is none.
    if (service.empty()) {
        char16_t name[260] = {0};
        inf.GetServiceName(nullptr, name, 260);
        service = name;
    }
    if (service.empty()) {
        return fileFallback();
    }
    CServiceControl control(service);
    // A service that is disabled or waiting for deletion counts as not installed, even though it
    // is still registered.
    int installed = control.IsInstalled() && !control.IsDisabled() && !control.IsMarkedForDeletion()
                        ? 1
                        : 0;
    // The instance check can only lower the answer from 1 to 0. It applies to Plug and Play
    // packages whose INF has a class name and GUID, on systems above major version 4.
    if (installed && MajorVersion() > 4 && inf.GetClassName() != nullptr &&
        inf.GetClassGuid() != nullptr && package.infType == InfTypePnp) {
        installed = CheckPnpInstances(service);
    }
    return installed;
}

int CBaseComponent::CheckMarkedForDeletion() {
    CInf inf(package.infFileName.GetText());
    // Without an INF or a service name in it there is nothing to query, which counts as not
    // marked.
    if (!inf.IsOpen()) {
        return 0;
    }
    char16_t name[260] = {0};
    inf.GetServiceName(nullptr, name, 260);
    if (name[0] == 0) {
        return 0;
    }
    // Braces are needed: with parentheses the line would declare a function.
    CServiceControl control{CStr(name)};
    return control.IsMarkedForDeletion();
}

// Answers 1 for equal versions, 2 when the installed file is newer, and 0 when it is older or
// either version cannot be read.
int CBaseComponent::CompareInstalledVersion() {
    CFileVersionInfo installed(package.expectedPath);
    if (!installed.HasData()) {
        return 0;
    }
    char16_t version[255] = {0};
    if (!GetPackageVersion(version, 255)) {
        return 0;
    }
    uint32_t parts[4] = {0, 0, 0, 0};
    CStr text(version);
    std::size_t start = 0;
    for (int part = 0; part < 4 && start <= text.size(); ++part) {
        std::size_t dot = text.find(u'.', start);
        CStr piece = text.substr(start, dot == CStr::npos ? CStr::npos : dot - start);
        parts[part] = static_cast<uint32_t>(ParseDecimal(piece.GetText())) & 0xFFFF;
        if (dot == CStr::npos) {
            break;
        }
        start = dot + 1;
    }
    uint32_t mostSignificant = (parts[0] << 16) | parts[1];
    uint32_t leastSignificant = (parts[2] << 16) | parts[3];
    uint32_t installedMs = installed.GetFileVersionMS();
    uint32_t installedLs = installed.GetFileVersionLS();
    if (installedMs == mostSignificant && installedLs == leastSignificant) {
        return 1;
    }
    // The lower half matters only when the upper halves are equal.
    if (installedMs > mostSignificant ||
        (installedMs == mostSignificant && installedLs > leastSignificant)) {
        return 2;
    }
    return 0;
}

// Writes no message, so an unmet dependency gives status 7 with an empty text unless an override
// supplies one.
int CBaseComponent::CheckDependencies(char16_t*, std::size_t, const char16_t*) {
    int satisfied = 1;
    {
        CWmiComputerSystem wmi;
        wmi.RunQuery();
        std::vector<CStr> models;
        // If no model list can be read the dependency counts as met. With a list, one matching
        // model is enough, and an empty list is never met.
        if (ReadDependencyModels(u"dependency.xml", models)) {
            satisfied = 0;
            for (const CStr& model : models) {
                if (wmi.ModelMatches(model.GetText())) {
                    satisfied = 1;
                    break;
                }
            }
        }
    }
    // The outcome is also kept in the object.
    dependencyChecked = 1;
    dependencySatisfied = satisfied;
    return satisfied;
}

void CBaseComponent::SetSilent(int32_t value) {
    package.silent = value;
}
void CBaseComponent::SetRequiredDiskSpace(uint32_t kilobytes) {
    package.requiredDiskSpaceKb = kilobytes;
}
void CBaseComponent::SetRebootRequired(int32_t value) {
    package.rebootRequired = value;
}
// A null path clears the stored one.
void CBaseComponent::SetExpectedPath(const char16_t* path) {
    package.expectedPath = path == nullptr ? CStr() : CStr(path);
}
// Name and type are set together because Install chooses the installer by the type; a null name
// clears the stored one.
void CBaseComponent::SetInfFile(const char16_t* fileName, int32_t infType) {
    package.infFileName = fileName == nullptr ? CStr() : CStr(fileName);
    package.infType = infType;
}
void CBaseComponent::AddSupportedHardwareId(const CStr& id) {
    package.supportedHardwareIds.push_back(id);
}
void CBaseComponent::AddSupportedOperatingSystem(const SupportedOsRecord& record) {
    package.supportedOperatingSystems.push_back(record);
}
CStr CBaseComponent::GetInfFileName() {
    return package.infFileName;
}

// Uses the native architecture where available, so a 32-bit process on 64-bit Windows also gets 1.
// A failed query answers 0.
int CBaseComponent::Is64BitOperatingSystem() {
    Kernel32 kernel;
    if (!kernel.Loaded()) {
        return 0;
    }
    OSVERSIONINFOW version;
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) {
        return 0;
    }
    WORD architecture = Architecture(kernel);
    return architecture == 6 || architecture == 9 || architecture == 10 ? 1 : 0;
}

} // namespace Framework
