/*
 * Reads an INF file once at construction, remembering its Version fields and the names of the
 * sections that carry install directives, and then carries those directives out on request.
 * InstallAll walks the remembered lists and InstallSection takes one named section; both go
 * through files and other directives, legacy device, services, software settings, and end in
 * FinishInstall. The file lists are handled here line by line, with a move at restart as the
 * fallback for files in use, while the remaining directives are passed to SetupAPI. Steps report 1
 * or 0, and a failed step lowers the result without stopping the later ones. A restart request
 * collects in rebootNeeded_, whereas errors, the failure flag and the media counter are shared by
 * the whole process.
 */
#include "component/framework/inf.h"

#include <cstdio>

#include "component/framework/service_control.h"
#include "platform/os/files/file_operations.h"
#include "platform/os/shell.h"
#include "platform/os/system_info.h"
#include "platform/os/wmi.h"

namespace Framework {

using namespace Platform;

namespace {

// The members have different lifetimes: errors is emptied when an install run starts,
// mediaRequests when a section starts, and the other two when a CInf is constructed. Creating a
// second CInf therefore also resets the flags a first one is working with. Nothing here takes a
// lock.
struct SharedState {
    std::vector<CStr> errors;
    int ignoreDeletionErrors = 0;
    int failure = 0;
    int mediaRequests = 0;
};

// The function-local static is built on first use, so the state is ready even for a CInf
// constructed during static initialisation.
SharedState& Shared() {
    static SharedState state;
    return state;
}

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
// KEY_READ is 0x20019; adding 0x4 for creating subkeys and 0x2 for setting values gives 0x2001F.
constexpr DWORD SoftwareSettingsAccess = 0x2001F; // KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The part of a path before its last separator (the drive and directory).
CStr DirectoryPart(const CStr& path) {
    // The separator itself is dropped: "C:\a\b.sys" gives "C:\a". A bare file name gives an empty
    // string, which EnsureDirectoryForFile takes as nothing to create.
    std::size_t cut = path.find_last_of(u"\\/");
    return cut == CStr::npos ? CStr() : CStr(path.substr(0, cut));
}

// These errors make the copy, delete and rename steps try again as an operation delayed until
// restart. Access denied belongs here because Windows reports it for a running image, though it
// can also mean missing rights.
bool InUseError(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

CStr Upper(const CStr& text) {
    CStr copy(text);
    copy.MakeUpper();
    return copy;
}

// GetEnvironmentVariableW returns the size it needs when the buffer is too small, so a length of
// 1024 or more means the buffer holds no usable value. Unset, empty and overlong variables thus
// all come back as an empty string.
CStr Environment(const char16_t* name) {
    char16_t buffer[1024] = {0};
    DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
    return length == 0 || length >= 1024 ? CStr() : CStr(buffer);
}

} // namespace

// A separator on either side is enough to leave out the extra one: "C:\a" and "b" give "C:\a\b",
// and so do "C:\a\" and "b". An empty directory still gets one, so "" and "b" give "\b".
CStr JoinPath(const CStr& directory, const CStr& name) {
    bool separated = (!directory.empty() && IsSeparator(directory.back())) ||
                     (!name.empty() && IsSeparator(name.front()));
    return CStr(directory + (separated ? u"" : u"\\") + name);
}

std::vector<CStr>& CInf::ErrorList() {
    return Shared().errors;
}
int& CInf::IgnoreDeletionErrors() {
    return Shared().ignoreDeletionErrors;
}
int& CInf::FailureFlag() {
    return Shared().failure;
}
int& CInf::MediaRequests() {
    return Shared().mediaRequests;
}

// A file that cannot be opened raises no error here; the object is simply left closed, and callers
// find out through IsOpen.
CInf::CInf(const char16_t* fileName) : inf_(INVALID_HANDLE_VALUE) {
    Shared().ignoreDeletionErrors = 0;
    Shared().failure = 0;
    std::u16string name = fileName == nullptr ? std::u16string() : std::u16string(fileName);
    fullPath_ = GetFullPathName(name).substr(0, 260);
    std::size_t cut = fullPath_.find_last_of(u"\\/");
    // The trailing separator is kept, "D:\drv\x.inf" giving "D:\drv\", because CopyFileList
    // appends source names to directory_ without adding one.
    directory_ = cut == CStr::npos ? CStr() : CStr(fullPath_.substr(0, cut + 1));
    rebootNeeded_ = 0;
    if (!fullPath_.empty()) {
        inf_ = SetupOpenInfFileW(fullPath_.GetText(), nullptr, INF_STYLE_WIN4, nullptr);
    }
    // Needs inf_ and fullPath_ to be set already, since it uses both. During construction a
    // virtual call reaches CInf's own version, so an override of ReadVersion or of the Collect
    // methods in a derived class does not run from here.
    ReadVersion();
}

CInf::~CInf() {
    if (IsOpen()) {
        SetupCloseInfFile(inf_);
    }
}

int CInf::IsOpen() {
    // INVALID_HANDLE_VALUE is both the initial value and what SetupOpenInfFileW returns on
    // failure; null is treated as closed too.
    return inf_ != INVALID_HANDLE_VALUE && inf_ != nullptr ? 1 : 0;
}

// Field 0 is the key of the line and values count from 1. The size includes the terminator, so 256
// admits 255 units.
int CInf::ReadField(const INFCONTEXT& line, DWORD index, CStr& text, DWORD size) {
    char16_t* buffer = text.GetBuffer(size);
    BOOL read = SetupGetStringFieldW(&line, index, buffer, size, nullptr);
    if (!read) {
        // A failed read is terminated at the first unit before the buffer goes back to the CStr,
        // so leftovers in it do not pass for text.
        buffer[0] = 0;
    }
    text.ReleaseBuffer(0);
    return read ? 1 : 0;
}

// Returns 1 when the three Version values were read. The loop stops at the first one missing, so
// an INF without Class also leaves ClassGUID unread; the getters then return null and the legacy
// device step is skipped.
int CInf::ReadVersion() {
    int all = 0;
    if (IsOpen()) {
        // The two arrays run in parallel: targets[i] receives the value of keys[i], so they must
        // be changed together.
        CStr* targets[] = {&signature_, &className_, &classGuid_};
        const char16_t* keys[] = {u"Signature", u"Class", u"ClassGUID"};
        all = 1;
        for (int i = 0; i < 3 && all; ++i) {
            INFCONTEXT line;
            all = SetupFindFirstLineW(inf_, u"Version", keys[i], &line) &&
                  ReadField(line, 1, *targets[i], 4096);
        }
    }
    // The section lists are collected even when a Version value is missing or the INF is closed.
    // In the closed case SectionNames returns nothing and the lists end up empty.
    CollectCopyFilesSections();
    CollectAddServiceSections();
    CollectSoftwareSettingsSections();
    return all;
}

std::vector<CStr> CInf::SectionNames() {
    std::vector<CStr> names;
    if (!IsOpen()) {
        return names;
    }
    // The profile API fills the buffer with zero-terminated names followed by one more zero. For
    // sections "A" and "BC" the length is 5 and the offset goes 0, 2, 5, where the loop ends. A
    // list that does not fit in 16384 units is cut by the API.
    std::vector<char16_t> buffer(16384, 0);
    DWORD length = GetPrivateProfileSectionNamesW(buffer.data(), 16384, fullPath_.GetText());
    for (std::size_t at = 0; at < length && buffer[at] != 0;) {
        CStr name(buffer.data() + at);
        at += name.size() + 1;
        names.push_back(name);
    }
    return names;
}

// Keeps the names of sections with at least one line for the key, in the order SectionNames gives
// them. That order is also the install order in InstallAll.
void CInf::CollectSections(const char16_t* key, std::vector<CStr>& into) {
    into.clear();
    for (const CStr& name : SectionNames()) {
        INFCONTEXT line;
        if (SetupFindFirstLineW(inf_, name.GetText(), key, &line)) {
            into.push_back(name);
        }
    }
}

void CInf::CollectCopyFilesSections() {
    CollectSections(u"CopyFiles", copyFilesSections_);
}

void CInf::CollectAddServiceSections() {
    CollectSections(u"AddService", addServiceSections_);
}

// These sections are recognised by name instead of by a key inside them. The text may stand
// anywhere in the name and in any case, so "drv.softwaresettings" counts.
void CInf::CollectSoftwareSettingsSections() {
    softwareSettingsSections_.clear();
    for (const CStr& name : SectionNames()) {
        if (name.FindNoCase(u".SoftwareSettings") >= 0) {
            softwareSettingsSections_.push_back(name);
        }
    }
}

// Null stands for a value that was not read. Otherwise the pointer leads into the member string,
// so it must not be kept beyond the object's life or across another ReadVersion.
const char16_t* CInf::GetSignature() {
    return signature_.empty() ? nullptr : signature_.GetText();
}
const char16_t* CInf::GetClassName() {
    return className_.empty() ? nullptr : className_.GetText();
}
const char16_t* CInf::GetClassGuid() {
    return classGuid_.empty() ? nullptr : classGuid_.GetText();
}

// A null section means the first one with an AddService line. Once the buffer itself is valid, any
// failure leaves an empty string in it, which is why the callers here ignore the return value and
// look at the first unit or pass the text on.
int CInf::GetServiceName(const char16_t* section, char16_t* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    buffer[0] = 0;
    if (!IsOpen()) {
        return 0;
    }
    CStr name = section != nullptr ? CStr(section)
                                   : (addServiceSections_.empty() ? CStr() : addServiceSections_[0]);
    INFCONTEXT line;
    if (name.empty() || !SetupFindFirstLineW(inf_, name.GetText(), u"AddService", &line)) {
        return 0;
    }
    BOOL read = SetupGetStringFieldW(&line, 1, buffer, size, nullptr);
    if (!read) {
        buffer[0] = 0;
    }
    return read ? 1 : 0;
}

// Follows the AddService line to the section that describes the service: with "AddService =
// drv,1,drv_Inst" field 3 leads to [drv_Inst], and "StartType = 3" there yields 3. On failure
// *startType is left untouched, so the caller must check the result before using it.
int CInf::GetServiceStartType(const char16_t* section, DWORD* startType) {
    if (!IsOpen() || startType == nullptr) {
        return 0;
    }
    CStr name = section != nullptr ? CStr(section)
                                   : (addServiceSections_.empty() ? CStr() : addServiceSections_[0]);
    INFCONTEXT line;
    CStr installSection;
    if (name.empty() || !SetupFindFirstLineW(inf_, name.GetText(), u"AddService", &line) ||
        !ReadField(line, 3, installSection, 255)) {
        return 0;
    }
    INFCONTEXT start;
    INT value = 0;
    if (!SetupFindFirstLineW(inf_, installSection.GetText(), u"StartType", &start) ||
        !SetupGetIntField(&start, 1, &value)) {
        return 0;
    }
    *startType = static_cast<DWORD>(value);
    return 1;
}

// A failure recorded in the shared state overrides steps that returned 1. The collected restart
// request is passed on only when the result is still 1; otherwise *rebootNeeded stays as the
// earlier steps left it.
int CInf::FinishInstall(int result, int* rebootNeeded) {
    CreateStartMenuItems();
    if (Shared().failure) {
        result = 0;
    }
    if (result == 1 && rebootNeeded_ && rebootNeeded != nullptr) {
        *rebootNeeded = 1;
    }
    return result;
}

// Having nothing to do counts as success: 1 is returned when the legacy instance is already there,
// and also when the INF gave no class name or class GUID.
int CInf::InstallLegacyDeviceWhenMissing(int* rebootNeeded) {
    char16_t service[254] = {0};
    GetServiceName(nullptr, service, 254);
    CServiceControl control{CStr(service)};
    if (!control.LegacyInstanceExists() && GetClassName() != nullptr && GetClassGuid() != nullptr) {
        return InstallLegacyDevice(rebootNeeded) ? 1 : 0;
    }
    return 1;
}

// Files are put in place before the device and the services that may refer to them are set up, so
// keep this order.
int CInf::InstallAll(int* rebootNeeded) {
    if (!IsOpen()) {
        return 0;
    }
    if (rebootNeeded != nullptr) {
        *rebootNeeded = 0;
    }
    // Cleared at the start so that ErrorList describes this run alone.
    Shared().errors.clear();
    int result = 1;
    for (const CStr& section : copyFilesSections_) {
        // The & does not short-circuit, so later sections are still installed after a failure and
        // the total stays 0. Each value is first reduced to 1 or 0, because a success reported as
        // 2 would otherwise turn 1 & 2 into 0.
        result &= InstallFromSection(section.GetText(), HKEY_LOCAL_MACHINE) ? 1 : 0;
    }
    result &= InstallLegacyDeviceWhenMissing(rebootNeeded);
    for (const CStr& section : addServiceSections_) {
        result &= InstallServices(section.GetText()) ? 1 : 0;
    }
    for (const CStr& section : softwareSettingsSections_) {
        result &= InstallSoftwareSettings(section.GetText()) ? 1 : 0;
    }
    return FinishInstall(result, rebootNeeded);
}

int CInf::InstallSection(const char16_t* section, int* rebootNeeded, int ignoreDeletionErrors) {
    if (!IsOpen() || section == nullptr) {
        return 0;
    }
    // Stored process-wide because FileQueueCallback reads it from there; it keeps this value after
    // the call returns.
    Shared().ignoreDeletionErrors = ignoreDeletionErrors;
    if (rebootNeeded != nullptr) {
        *rebootNeeded = 0;
    }
    Shared().errors.clear();
    int result = InstallFromSection(section, HKEY_LOCAL_MACHINE) ? 1 : 0;
    result &= InstallLegacyDeviceWhenMissing(rebootNeeded);
    // Related sections are found by suffix: installing "Drv" also looks for "Drv.Services" and
    // "Drv.SoftwareSettings". Not finding them is no failure.
    CStr services = CStr(section) + u".Services";
    // The full list of names is searched instead of addServiceSections_, because a section holding
    // just DelService lines is not in that list.
    for (const CStr& name : SectionNames()) {
        INFCONTEXT line;
        bool hasDirective = SetupFindFirstLineW(inf_, name.GetText(), u"AddService", &line) ||
                            SetupFindFirstLineW(inf_, name.GetText(), u"DelService", &line);
        if (hasDirective && name.CompareNoCase(services.GetText()) == 0) {
            result &= InstallServices(name.GetText()) ? 1 : 0;
            break;
        }
    }
    CStr settings = CStr(section) + u".SoftwareSettings";
    for (const CStr& name : softwareSettingsSections_) {
        if (name.FindNoCase(settings.GetText()) >= 0) {
            result &= InstallSoftwareSettings(settings.GetText()) ? 1 : 0;
            break;
        }
    }
    return FinishInstall(result, rebootNeeded);
}

// The device is named after the service in upper case, so service "mydrv" becomes LEGACY_MYDRV.
// Without a service name there is nothing to create and the step fails.
int CInf::InstallLegacyDevice(int* rebootNeeded) {
    char16_t service[254] = {0};
    GetServiceName(nullptr, service, 254);
    if (service[0] == 0) {
        return 0;
    }
    CStr deviceName = CStr(u"LEGACY_") + Upper(CStr(service));
    HDEVINFO set = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA data;
    data.cbSize = sizeof(data);
    int result = 0;
    // This call can fail after it has created the device set. The restart check and the cleanup
    // below therefore test the set handle and not the result.
    if (CreateLegacyDeviceInfo(&set, &data, deviceName.GetText())) {
        result = SetupDiCallClassInstaller(DIF_INSTALLDEVICE, set, &data) ? 1 : 0;
    }
    if (rebootNeeded != nullptr) {
        *rebootNeeded = 0;
    }
    SP_DEVINSTALL_PARAMS_W params;
    params.cbSize = sizeof(params);
    // The installer reports a restart through the install parameters. It is kept in rebootNeeded_
    // as well, so it also reaches FinishInstall and GetRebootFlag.
    if (set != INVALID_HANDLE_VALUE && SetupDiGetDeviceInstallParamsW(set, &data, &params) &&
        (params.Flags & (DI_NEEDREBOOT | DI_NEEDRESTART))) {
        rebootNeeded_ = 1;
        if (rebootNeeded != nullptr) {
            *rebootNeeded = 1;
        }
    }
    if (set != INVALID_HANDLE_VALUE) {
        SetupDiDestroyDeviceInfoList(set);
    }
    return result;
}

// Registers a root-enumerated device of the INF's class and selects a driver for it from this INF,
// which DIF_INSTALLDEVICE in InstallLegacyDevice then installs. Once *set holds a valid handle the
// caller owns it and must destroy it, even when 0 is returned.
int CInf::CreateLegacyDeviceInfo(HDEVINFO* set, SP_DEVINFO_DATA* data, const char16_t* deviceName) {
    if (set == nullptr || data == nullptr || deviceName == nullptr || className_.empty()) {
        return 0;
    }
    GUID guid;
    DWORD required = 0;
    // An unknown class name can succeed with a count of 0, hence the second test. There is room
    // for one GUID, so a name shared by several classes makes the call fail.
    if (!SetupDiClassGuidsFromNameW(className_.GetText(), &guid, 1, &required) || required == 0) {
        return 0;
    }
    *set = SetupDiCreateDeviceInfoList(&guid, nullptr);
    if (*set == INVALID_HANDLE_VALUE) {
        return 0;
    }
    data->cbSize = sizeof(SP_DEVINFO_DATA);
    // DICD_GENERATE_ID lets SetupAPI build a unique instance ID from the device name.
    // SPRDI_FIND_DUPS makes the registration fail if the same device is already present.
    if (!SetupDiCreateDeviceInfoW(*set, deviceName, &guid, nullptr, nullptr,
                                  DICD_INHERIT_CLASSDRVS | DICD_GENERATE_ID, data) ||
        !SetupDiRegisterDeviceInfo(*set, data, SPRDI_FIND_DUPS, nullptr, nullptr, nullptr)) {
        return 0;
    }
    SP_DEVINSTALL_PARAMS_W params;
    params.cbSize = sizeof(params);
    if (!SetupDiGetDeviceInstallParamsW(*set, data, &params)) {
        return 0;
    }
    // DriverPath holds 260 units, so at most 259 are copied and the last place is kept for the
    // terminator.
    std::size_t count = std::min<std::size_t>(fullPath_.size(), 259);
    std::copy(fullPath_.begin(), fullPath_.begin() + static_cast<std::ptrdiff_t>(count),
              params.DriverPath);
    params.DriverPath[count] = 0;
    // DI_ENUMSINGLEINF makes DriverPath mean this one INF file instead of a directory to search,
    // so it must be set before the driver list is built. DI_NOFILECOPY leaves out the copying,
    // which the file lists take care of.
    params.Flags |= DI_NOFILECOPY | DI_DONOTCALLCONFIGMG | DI_ENUMSINGLEINF;
    if (!SetupDiSetDeviceInstallParamsW(*set, data, &params) ||
        !SetupDiBuildDriverInfoList(*set, data, SPDIT_CLASSDRIVER)) {
        return 0;
    }
    SP_DRVINFO_DATA_W driver;
    driver.cbSize = sizeof(driver);
    // The end of the enumeration is the normal way out and counts as success, even if no driver
    // was listed; another error gives 0.
    for (DWORD index = 0;; ++index) {
        if (!SetupDiEnumDriverInfoW(*set, data, SPDIT_CLASSDRIVER, index, &driver)) {
            return GetLastError() == ERROR_NO_MORE_ITEMS ? 1 : 0;
        }
        // Each selection replaces the one before, so the last driver enumerated is the one left
        // selected.
        SetupDiSetSelectedDriverW(*set, data, &driver);
    }
}

// The file lists run first, in the order copy, delete, rename. The first one to fail ends the
// section before SetupAPI gets to process its other directives.
int CInf::InstallFromSection(const char16_t* section, HKEY rootKey) {
    if (section == nullptr || rootKey == nullptr || !IsOpen()) {
        return 0;
    }
    // Media requests are counted per section; without this reset, one request in each of two
    // sections would count as a failure in FileQueueCallback.
    Shared().mediaRequests = 0;
    if (!ProcessCopyFiles(section) || !ProcessDelFiles(section) || !ProcessRenFiles(section)) {
        return 0;
    }
    return SetupInstallFromInfSectionW(nullptr, inf_, section, 0x10F, rootKey,
                                       directory_.GetText(), 0, nullptr, nullptr, nullptr, nullptr)
               ? 1
               : 0;
}

int CInf::InstallServices(const char16_t* section) {
    if (section == nullptr || !IsOpen()) {
        return 0;
    }
    if (SetupInstallServicesFromInfSectionW(inf_, section, 0)) {
        return 1;
    }
    DWORD error = GetLastError();
    // A service that already exists counts as installed, so running the same INF again does not
    // fail here.
    return error == ERROR_SERVICE_EXISTS || error == ERROR_DUPLICATE_SERVICE_NAME ? 1 : 0;
}

// Writes under the service's own key, for example System\CurrentControlSet\Services\mydrv\Device0,
// creating it if needed. The open key is passed as the relative root, so HKR entries of the
// section land below it, and SPINST_REGISTRY limits the call to registry directives.
int CInf::InstallSoftwareSettings(const char16_t* section) {
    if (section == nullptr || !IsOpen()) {
        return 0;
    }
    std::vector<char16_t> service(2048, 0);
    GetServiceName(nullptr, service.data(), 2048);
    if (service[0] == 0) {
        return 0;
    }
    CStr path = CStr(u"System\\CurrentControlSet\\Services\\") + CStr(service.data()) + u"\\Device0";
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.GetText(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        SoftwareSettingsAccess, nullptr, &key, &disposition) != ERROR_SUCCESS) {
        return 0;
    }
    BOOL result = SetupInstallFromInfSectionW(nullptr, inf_, section, SPINST_REGISTRY, key, nullptr,
                                              0, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return result ? 1 : 0;
}

namespace {

// Runs `list` for every field of every `directive` line of the section.
template <typename Handler>
int ForEachListField(HINF inf, const char16_t* section, const char16_t* directive, Handler list) {
    // A line "CopyFiles = A,B" calls list with "A" and then "B", and further lines with the same
    // directive follow. A section without the directive gives 1.
    int result = 1;
    INFCONTEXT line;
    BOOL found = SetupFindFirstLineW(inf, section, directive, &line);
    while (found) {
        DWORD count = SetupGetFieldCount(&line);
        for (DWORD index = 1; index <= count; ++index) {
            char16_t field[512] = {0};
            if (!SetupGetStringFieldW(&line, index, field, 512, nullptr)) {
                // A field that cannot be read, for instance one longer than 511 units, fails the
                // result but does not keep the remaining fields from being handled.
                result = 0;
                continue;
            }
            result &= list(field) ? 1 : 0;
        }
        found = SetupFindNextMatchLineW(&line, directive, &line);
    }
    return result;
}

} // namespace

// The destination table must be loaded before any list is handled. An INF without a usable
// [DestinationDirs] line therefore fails here, even if the section names no file list. The delete
// and rename steps follow the same rule.
int CInf::ProcessCopyFiles(const char16_t* section) {
    if (!LoadDestinationDirs()) {
        return 0;
    }
    return ForEachListField(inf_, section, u"CopyFiles",
                            [this](const char16_t* list) { return CopyFileList(list); });
}

int CInf::ProcessDelFiles(const char16_t* section) {
    if (!LoadDestinationDirs()) {
        return 0;
    }
    return ForEachListField(inf_, section, u"DelFiles",
                            [this](const char16_t* list) { return DeleteFileList(list); });
}

int CInf::ProcessRenFiles(const char16_t* section) {
    if (!LoadDestinationDirs()) {
        return 0;
    }
    return ForEachListField(inf_, section, u"RenFiles",
                            [this](const char16_t* list) { return RenameFileList(list); });
}

// Each line gives the target name, the source name and, in field 4, a flag. The source lies beside
// the INF and the target in the list's destination directory, which is created when missing.
int CInf::CopyFileList(const char16_t* section) {
    // The copy asks for the directory per line: an empty list needs none.
    return ForEachListLine(section, false, [this](const INFCONTEXT& line, const CStr& directory) {
        CStr targetName;
        if (!ReadField(line, 1, targetName, 256)) {
            return false;
        }
        CStr target = JoinPath(directory, targetName);
        if (!EnsureDirectoryForFile(target.GetText())) {
            return false;
        }
        CStr sourceName;
        // An absent or empty source name means that the file has the same name in both places.
        if (!ReadField(line, 2, sourceName, 256) || sourceName.empty()) {
            sourceName = targetName;
        }
        CStr source = directory_ + sourceName;
        INT flags = 0;
        // The flag is compared as a whole value: 16 or 65536 forbids overwriting, while 17 or a
        // missing field allows it.
        bool noOverwrite = SetupGetIntField(&line, 4, &flags) && (flags == 16 || flags == 65536);
        if (CopyFileW(source.GetText(), target.GetText(), noOverwrite ? 1 : 0)) {
            return true;
        }
        DWORD error = GetLastError();
        // The target is probably loaded or open, so the replacement is scheduled for the next
        // restart. A temporary copy is used because the delayed move consumes its source, which
        // would take the file away from beside the INF.
        if (InUseError(error) || error == ERROR_USER_MAPPED_FILE) {
            CStr temporary;
            if (CopyToTemporaryFile(source.GetText(), temporary) &&
                MoveFileExW(temporary.GetText(), target.GetText(),
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
                rebootNeeded_ = 1;
                return true;
            }
            return false;
        }
        // With overwriting forbidden, a target that already exists is the wanted outcome; other
        // errors end the list.
        return error == ERROR_FILE_EXISTS && noOverwrite;
    });
}

// A null key makes SetupAPI step through the section line by line. Handling stops at the first
// failure, and what earlier lines did is not undone. An empty or absent list succeeds without a
// destination when emptyListNeedsDirectory is false, as for copies; deletes and renames ask for
// one regardless.
int CInf::ForEachListLine(const char16_t* section, bool emptyListNeedsDirectory,
                          const std::function<bool(const INFCONTEXT&, const CStr&)>& handle) {
    if (section == nullptr || !IsOpen()) {
        return 0;
    }
    INFCONTEXT line;
    BOOL found = SetupFindFirstLineW(inf_, section, nullptr, &line);
    CStr directory;
    if ((found || emptyListNeedsDirectory) && !GetDestinationDir(section, directory)) {
        return 0;
    }
    for (; found; found = SetupFindNextLine(&line, &line)) {
        if (!handle(line, directory)) {
            return 0;
        }
    }
    return 1;
}

int CInf::DeleteFileList(const char16_t* section) {
    return ForEachListLine(section, true, [this](const INFCONTEXT& line, const CStr& directory) {
        CStr name;
        if (!ReadField(line, 1, name, 512)) {
            return false;
        }
        CStr path = JoinPath(directory, name);
        INT flags = 0;
        // Here 1 or 65536 in field 4 asks for deletion at the next restart without trying it now.
        bool atRestart = SetupGetIntField(&line, 4, &flags) && (flags == 1 || flags == 65536);
        bool done;
        if (atRestart) {
            // A null target together with the delay flag tells Windows to delete the file at
            // restart.
            done = MoveFileExW(path.GetText(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
            rebootNeeded_ |= done ? 1 : 0;
        } else {
            done = DeleteFileW(path.GetText()) != 0;
            if (!done) {
                DWORD error = GetLastError();
                // A file or folder that is already gone is what the line asks for, so it counts as
                // done.
                if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                    done = true;
                } else if (InUseError(error)) {
                    done = MoveFileExW(path.GetText(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
                    rebootNeeded_ |= done ? 1 : 0;
                }
            }
        }
        return done;
    });
}

// The new name comes first: "new.sys,old.sys" renames old.sys to new.sys. Both are in the same
// destination directory, and a line without exactly two fields fails.
int CInf::RenameFileList(const char16_t* section) {
    return ForEachListLine(section, true, [this](const INFCONTEXT& line, const CStr& directory) {
        CStr newName;
        CStr oldName;
        if (SetupGetFieldCount(&line) != 2 || !ReadField(line, 1, newName, 256) ||
            !ReadField(line, 2, oldName, 256)) {
            return false;
        }
        CStr newPath = JoinPath(directory, newName);
        CStr oldPath = JoinPath(directory, oldName);
        if (MoveFileW(oldPath.GetText(), newPath.GetText())) {
            return true;
        }
        // MoveFileW does not replace an existing target, and that error is not among those
        // accepted here, so the line fails. The delayed move, in contrast, does replace whatever
        // has the new name at restart.
        if (InUseError(GetLastError()) &&
            MoveFileExW(oldPath.GetText(), newPath.GetText(),
                        MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
            rebootNeeded_ = 1;
            return true;
        }
        return false;
    });
}

// Builds the path from the environment at the time of the call; with SystemRoot set to C:\WINDOWS,
// id 12 gives C:\WINDOWS\system32\drivers. An id that is not in the table leaves the result empty,
// which LoadDestinationDirs takes as a reason to drop the line.
void CInf::GetDirectoryForDirId(int id, CStr& directory) {
    struct Entry {
        int id;
        const char16_t* variable;
        const char16_t* tail;
    };
    static const Entry table[] = {
        {10, u"SystemRoot", u""},
        {11, u"SystemRoot", u"\\system32"},
        {12, u"SystemRoot", u"\\system32\\drivers"},
        {17, u"SystemRoot", u"\\inf"},
        {18, u"SystemRoot", u"\\help"},
        {20, u"SystemRoot", u"\\fonts"},
        {24, u"SystemDrive", u""},
        {50, u"SystemRoot", u"\\system"},
        {16406, u"ALLUSERSPROFILE", u""},
        {16407, u"ALLUSERSPROFILE", u"\\Start Menu\\Programs"},
        {16408, u"ALLUSERSPROFILE", u"\\Start Menu\\Programs\\Startup"},
        {16409, u"ALLUSERSPROFILE", u"\\Desktop"},
        {16415, u"ALLUSERSPROFILE", u"\\Favorites"},
        {16419, u"ALLUSERSPROFILE", u"\\Application Data"},
        {16422, u"ProgramFiles", u""},
        {16427, u"ProgramFiles", u"\\Common"},
    };
    directory.clear();
    for (const Entry& entry : table) {
        if (entry.id == id) {
            CStr base = Environment(entry.variable);
            // An unset variable leaves the whole piece empty: its tail alone
            // would name a folder at the root of the system drive.
            if (!base.empty()) {
                directory = base + entry.tail;
            }
            return;
        }
    }
}

// Fills the table once and returns at once when it has entries. If no line was usable the table
// stays empty, so the next call reads the section again.
int CInf::LoadDestinationDirs() {
    if (!destinationDirs_.empty()) {
        return 1;
    }
    if (!IsOpen()) {
        return 0;
    }
    INFCONTEXT line;
    BOOL found = SetupFindFirstLineW(inf_, u"DestinationDirs", nullptr, &line);
    if (!found) {
        return 0;
    }
    for (; found; found = SetupFindNextLine(&line, &line)) {
        CStr key;
        // Field 0 is the key, meaning the name of the file list the directory belongs to, or
        // DefaultDestDir.
        ReadField(line, 0, key, 4096);
        CStr directory;
        bool complete = true;
        DWORD count = SetupGetFieldCount(&line);
        for (DWORD index = 1; index <= count; ++index) {
            INT id = 0;
            CStr piece;
            // A field that reads as an integer is looked up as a directory id; other text is used
            // as it stands. "X = 10,mydir" thus becomes the system root joined with mydir.
            if (SetupGetIntField(&line, index, &id)) {
                GetDirectoryForDirId(id, piece);
                if (piece.empty()) {
                    complete = false; // an unknown id or an unset variable
                }
            } else {
                ReadField(line, index, piece, 260);
            }
            directory = index == 1 ? piece : JoinPath(directory, piece);
        }
        // A line with an unresolved id is dropped as a whole, because the rest alone would send
        // files to a wrong place. Its list then depends on the fallbacks in GetDestinationDir.
        if (complete && !directory.empty()) {
            destinationDirs_.emplace_back(key, directory);
        }
    }
    return destinationDirs_.empty() ? 0 : 1;
}

// A single entry serves any list, whatever its key. With several entries the list's own one comes
// first, then DefaultDestDir, and with neither the result is 0.
int CInf::GetDestinationDir(const char16_t* section, CStr& directory) {
    directory.clear();
    if (destinationDirs_.size() == 1) {
        directory = destinationDirs_[0].second;
        return 1;
    }
    if (section != nullptr) {
        for (const auto& pair : destinationDirs_) {
            if (pair.first == section) {
                directory = pair.second;
                return 1;
            }
        }
    }
    for (const auto& pair : destinationDirs_) {
        if (pair.first == u"DefaultDestDir") {
            directory = pair.second;
            return 1;
        }
    }
    return 0;
}

int CInf::EnsureDirectoryForFile(const char16_t* path) {
    if (path == nullptr) {
        return 0;
    }
    CStr folder = DirectoryPart(CStr(path));
    return folder.empty() ? 1 : CreateDirectoryTree(folder.GetText());
}

// Tries the full path first and climbs only when a parent is missing, creating folders on the way
// back. For "C:\a\b" with no "C:\a", the first attempt fails, the recursion creates "C:\a", and
// the last line creates "b".
int CInf::CreateDirectoryTree(const char16_t* path) {
    if (path == nullptr) {
        return 0;
    }
    if (CreateDirectoryW(path, nullptr)) {
        return 1;
    }
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        return 1;
    }
    if (error != ERROR_PATH_NOT_FOUND) {
        return 0;
    }
    CStr trimmed(path);
    // Without this, the parent of "C:\a\" would come out as "C:\a", the same folder again.
    if (!trimmed.empty() && trimmed.back() == u'\\') {
        trimmed.pop_back();
    }
    std::size_t cut = trimmed.find_last_of(u'\\');
    if (cut == CStr::npos) {
        return 1;
    }
    CStr parent = trimmed.substr(0, cut);
    // The parent must be shorter than the path, which guarantees that the recursion ends.
    if (parent.empty() || parent.size() >= trimmed.size() || !CreateDirectoryTree(parent.GetText())) {
        return 0;
    }
    return CreateDirectoryW(path, nullptr) ? 1 : 0;
}

// The copy is named from the source's folder and base name and keeps its extension: "D:\drv\a.sys"
// is split into "D:\drv", "a" and ".sys". The caller may use temporaryPath only when 1 is
// returned, as it is already filled in when the copy itself fails.
int CInf::CopyToTemporaryFile(const char16_t* source, CStr& temporaryPath) {
    temporaryPath.clear();
    if (source == nullptr) {
        return 0;
    }
    CStr path(source);
    std::size_t cut = path.find_last_of(u"\\/");
    CStr folder = cut == CStr::npos ? CStr(u".") : CStr(path.substr(0, cut));
    CStr fileName = cut == CStr::npos ? path : CStr(path.substr(cut + 1));
    std::size_t dot = fileName.find_last_of(u'.');
    CStr base = dot == CStr::npos ? fileName : CStr(fileName.substr(0, dot));
    CStr extension = dot == CStr::npos ? CStr() : CStr(fileName.substr(dot));
    std::u16string name = TemporaryFileName(folder, base);
    if (name.empty()) {
        return 0;
    }
    temporaryPath = CStr(name) + extension;
    return CopyFileW(source, temporaryPath.GetText(), 0) ? 1 : 0;
}

// Does nothing unless the major system version is 4. It returns no result, so a link that cannot
// be made does not fail the install.
void CInf::CreateStartMenuItems() {
    OSVERSIONINFOW version;
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version) || version.dwMajorVersion != 4) {
        return;
    }
    // COM must be running before a ShellLink is used. Each successful initialisation needs its
    // CoUninitialize, so do not add a return between the two; the links are local to the loop and
    // are gone by then.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return;
    }
    INFCONTEXT items;
    // Just the first CopyFiles section is searched. Each field of its VlmStartMenuItems line names
    // a section that describes one link.
    if (!copyFilesSections_.empty() &&
        SetupFindFirstLineW(inf_, copyFilesSections_[0].GetText(), u"VlmStartMenuItems", &items)) {
        DWORD count = SetupGetFieldCount(&items);
        for (DWORD index = 1; index <= count; ++index) {
            CStr itemSection;
            if (!ReadField(items, index, itemSection, 260)) {
                continue;
            }
            auto value = [&](const char16_t* key, bool expand, CStr& text) {
                INFCONTEXT line;
                // Cleared first, so an optional key that is missing leaves an empty text instead
                // of an earlier value.
                text.clear();
                if (!SetupFindFirstLineW(inf_, itemSection.GetText(), key, &line) ||
                    !ReadField(line, 1, text, 260)) {
                    return false;
                }
                if (expand) {
                    char16_t expanded[260] = {0};
                    DWORD length = ExpandEnvironmentStringsW(text.GetText(), expanded, 260);
                    // The returned length includes the terminator, so 260 still fits and 261 does
                    // not; a text that does not fit becomes empty.
                    text = length == 0 || length > 260 ? CStr() : CStr(expanded);
                }
                return true;
            };
            CStr name, target, arguments, workingDirectory, group;
            value(u"Name", false, name);
            value(u"Path", true, target);
            value(u"Args", false, arguments);
            value(u"WorkingDir", true, workingDirectory);
            ShellLink link;
            link.SetDescription(name.GetText());
            link.SetPath(target.GetText());
            link.SetArguments(arguments.GetText());
            link.SetWorkingDirectory(workingDirectory.GetText());
            // The link is saved only for an item with a Group, which names its folder below
            // Programs. The result of creating that folder is ignored, as it may exist already.
            if (value(u"Group", false, group)) {
                CStr programs;
                GetDirectoryForDirId(16407, programs);
                CreateDirectoryW(JoinPath(programs, group).GetText(), nullptr);
                // "%s\\%s\\%s.lnk" into 260 units: a path that does not fit is
                // refused, never cut into another name.
                CStr linkPath = programs + u"\\" + group + u"\\" + name + u".lnk";
                if (linkPath.size() < 260) {
                    link.Save(linkPath.GetText());
                }
            }
        }
    }
    CoUninitialize();
}

UINT CInf::FileQueueCallback(void* context, UINT notification, uintptr_t param1, uintptr_t) {
    // For the two error notifications param1 points to the file paths. The cast is made for any
    // notification, but the pointer is read only in those two cases.
    const FILEPATHS_W* paths = reinterpret_cast<const FILEPATHS_W*>(param1);
    switch (notification) {
    case SPFILENOTIFY_DELETEERROR:
        if (!Shared().ignoreDeletionErrors) {
            CStr text(u"File Delete Error: ");
            if (paths != nullptr && paths->Target != nullptr) {
                text += paths->Target;
            }
            Shared().errors.push_back(text);
            Shared().failure = 1;
        }
        // Skipping lets the queue go on with its other files. The failure reaches the caller
        // through the shared flag, or not at all if deletion errors are ignored.
        return FILEOP_SKIP;
    case SPFILENOTIFY_COPYERROR: {
        CStr text(u"File Copy Error: ");
        if (paths != nullptr && paths->Source != nullptr) {
            text += paths->Source;
        }
        text += u" --> ";
        if (paths != nullptr && paths->Target != nullptr) {
            text += paths->Target;
        }
        Shared().errors.push_back(text);
        Shared().failure = 1;
        return FILEOP_SKIP;
    }
    case SPFILENOTIFY_NEEDMEDIA:
        // The first request in a section is answered with a go-ahead. A second one means that this
        // did not help, so the file is skipped and the run marked as failed instead of asking
        // again and again.
        if (++Shared().mediaRequests >= 2) {
            Shared().failure = 1;
            return FILEOP_SKIP;
        }
        return FILEOP_DOIT;
    case SPFILENOTIFY_FILEOPDELAYED:
        // The file will be in place only after a restart, so the CInf passed as context records
        // that; without a context the notice is just accepted.
        if (context != nullptr) {
            static_cast<CInf*>(context)->rebootNeeded_ = 1;
        }
        return FILEOP_DOIT;
    default:
        return FILEOP_DOIT;
    }
}

} // namespace Framework
