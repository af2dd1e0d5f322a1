/*
 * Finds present devices by hardware id, and installs a plug-and-play driver through SetupAPI and
 * newdev.dll. The device list opens information sets, keeps one entry per device found and closes
 * the sets in its destructor, so its entries are usable only while the list lives. The driver
 * object collects hardware ids; its install step then copies the INF and the files it names to a
 * staging folder and asks the system to update each id from that copy. The two classes share no
 * state.
 */
#include "component/framework/pnp_driver.h"

#include <cstring>

#include "component/framework/inf.h"
#include "component/framework/os_utilities.h"
#include "component/framework/package_files.h"
#include "platform/os/files/file_operations.h"
#include "platform/os/newdev.h"
#include "platform/os/system_info.h"

namespace Framework {

using namespace Platform;

namespace {

constexpr GUID Guid(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1, uint8_t d2,
                    uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7) {
    return GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}

bool Contains(const CStr& text, const char16_t* part) {
    return text.find(part) != CStr::npos;
}

CStr Upper(const CStr& text) {
    CStr copy(text);
    copy.MakeUpper();
    return copy;
}

} // namespace

const GUID DeviceListClasses[17] = {
    Guid(0x4D36E97B, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x4D36E972, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x4D36E96A, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x4D36E968, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x4D36E97D, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x4D36E978, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x4D36E971, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x36FC9E60, 0xC465, 0x11CF, 0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00),
    Guid(0x6BDD1FC1, 0x810F, 0x11D0, 0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F),
    Guid(0x4D36E964, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x4D36E966, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x4D36E969, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x30EF7132, 0xD858, 0x4A0C, 0xAC, 0x24, 0xB9, 0x02, 0x8A, 0x5C, 0xCA, 0x3F),
    Guid(0x4D36E970, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x4D36E976, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
    Guid(0x50127DC3, 0x0F36, 0x415E, 0xA6, 0xCC, 0x4C, 0xB3, 0xBE, 0x91, 0x0B, 0x65),
    Guid(0x4D36E97E, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18),
};

// ------------------------------------------------------------ W2KDEVINST

W2KDEVINST::W2KDEVINST() : set_(nullptr) {
    std::memset(&data_, 0, sizeof(data_));
    // SetupAPI rejects a device record without its size. The null set makes property reads return
    // 0 before any system call.
    data_.cbSize = sizeof(data_);
}

// The set handle is borrowed: copies of a device share it, and the device list closes it.
W2KDEVINST::W2KDEVINST(HDEVINFO set, const SP_DEVINFO_DATA& data) : set_(set), data_(data) {}

W2KDEVINST::~W2KDEVINST() = default;

int W2KDEVINST::GetRegistryProperty(DWORD property, DWORD* type, BYTE* buffer, DWORD size,
                                    DWORD* required) {
    if (set_ == nullptr) {
        return 0;
    }
    return SetupDiGetDeviceRegistryPropertyW(set_, &data_, property, type, buffer, size, required)
               ? 1
               : 0;
}

// ------------------------------------------------------------ device list

std::vector<CStr> SplitIdList(const BYTE* buffer, std::size_t bytes) {
    // Units are built from little-endian byte pairs and an empty text ends the list. Bytes 41 00
    // 00 00 42 00 00 00 00 00 give "A" and "B". A last text without a terminator is dropped, as is
    // an odd last byte.
    std::vector<CStr> ids;
    CStr id;
    for (std::size_t i = 0; buffer != nullptr && i + 1 < bytes; i += 2) {
        char16_t c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (c != 0) {
            id += c;
        } else if (id.empty()) {
            break;
        } else {
            ids.push_back(id);
            id.clear();
        }
    }
    return ids;
}

CWin2000DeviceList::~CWin2000DeviceList() {
    for (HDEVINFO set : sets_) {
        // AddSet stores failed handles too, so both invalid forms are passed over.
        if (set != INVALID_HANDLE_VALUE && set != nullptr) {
            SetupDiDestroyDeviceInfoList(set);
        }
    }
    sets_.clear();
    devices_.clear();
}

void CWin2000DeviceList::AddSet(HDEVINFO set) {
    sets_.push_back(set); // kept even when invalid
    if (set == INVALID_HANDLE_VALUE || set == nullptr) {
        return;
    }
    SP_DEVINFO_DATA data;
    data.cbSize = sizeof(data);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &data); ++index) {
        devices_.emplace_back(set, data);
    }
}

// Each call appends to the devices already listed. With allClasses 0 the device indexes follow the
// order of DeviceListClasses.
void CWin2000DeviceList::Enumerate(int allClasses) {
    if (allClasses) {
        AddSet(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
        return;
    }
    for (const GUID& guid : DeviceListClasses) {
        AddSet(SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT));
    }
}

int CWin2000DeviceList::GetHardwareIds(std::size_t index, BYTE* buffer, DWORD* size) {
    if (size == nullptr || index >= devices_.size()) {
        return 0;
    }
    DWORD required = 0;
    DWORD type = 0;
    // With no buffer this call only yields the byte count. A device without the property leaves it
    // 0, so the caller gets 0 in *size; on success *size stays as passed in.
    devices_[index].GetRegistryProperty(SPDRP_HARDWAREID, &type, nullptr, 0, &required);
    if (buffer != nullptr && required != 0 && *size >= required &&
        devices_[index].GetRegistryProperty(SPDRP_HARDWAREID, &type, buffer, *size, &required)) {
        return 1;
    }
    *size = required;
    return 0;
}

// Compares in upper case and returns upper-case ids. Devices whose id list needs more than 4096
// bytes are skipped, and two devices with the same id give two entries.
char16_t** CWin2000DeviceList::FindMatchingIds(const char16_t* id) {
    if (id == nullptr) {
        return nullptr;
    }
    CStr wanted = Upper(CStr(id));
    std::vector<CStr> matches;
    for (std::size_t index = 0; index < devices_.size(); ++index) {
        BYTE buffer[4096];
        DWORD size = sizeof(buffer);
        if (!GetHardwareIds(index, buffer, &size)) {
            continue;
        }
        CStr chosen;
        for (CStr candidate : SplitIdList(buffer, sizeof(buffer))) {
            candidate = Upper(candidate);
            if (!Contains(candidate, wanted.GetText())) {
                continue;
            }
            // The first containing id without a revision or class code is taken. A later one as
            // long as the wanted text must equal it and replaces the choice: for PCI\VEN_1&DEV_2,
            // PCI\VEN_1&DEV_2&SUBSYS_3 is chosen first, then PCI\VEN_1&DEV_2.
            if (chosen.empty()) {
                if (!Contains(candidate, u"&REV") && !Contains(candidate, u"&CC")) {
                    chosen = candidate;
                }
            } else if (candidate.size() == wanted.size()) {
                chosen = candidate;
            }
        }
        if (!chosen.empty()) {
            matches.push_back(chosen);
        }
    }
    if (matches.empty()) {
        return nullptr;
    }
    // The closing null is what FreeIdArray walks to; each text and the array are separate
    // allocations.
    char16_t** array = new char16_t*[matches.size() + 1];
    for (std::size_t i = 0; i < matches.size(); ++i) {
        array[i] = new char16_t[matches[i].size() + 1];
        std::copy(matches[i].begin(), matches[i].end(), array[i]);
        array[i][matches[i].size()] = 0;
    }
    array[matches.size()] = nullptr;
    return array;
}

void CWin2000DeviceList::FreeIdArray(char16_t** ids) {
    if (ids == nullptr) {
        return;
    }
    for (char16_t** entry = ids; *entry != nullptr; ++entry) {
        delete[] *entry;
    }
    delete[] ids;
}

// ------------------------------------------------------------ driver install

CWin2000PnPDriver::CWin2000PnPDriver(const CStr& infFileName, int force)
    : infFileName_(infFileName), rebootNeeded_(0), force_(force ? 1 : 0) {}

CWin2000PnPDriver::~CWin2000PnPDriver() = default;

void CWin2000PnPDriver::AddHardwareId(const CStr& id) {
    // A repeated id would make Install run the same update twice.
    for (const CStr& known : hardwareIds_) {
        if (known == id) {
            return;
        }
    }
    hardwareIds_.push_back(id);
}

void CWin2000PnPDriver::AddDeviceData(const CStr& digits) {
    AddHardwareId(MakeHardwareId(digits));
}

CStr CWin2000PnPDriver::StagingFolder() {
    char16_t system[260] = {0};
    UINT length = GetSystemDirectoryW(system, 260);
    // The first two units are the drive: "D:\Windows\system32" gives "D:". A length of 260 or more
    // means the path did not fit, so C: is used.
    CStr drive = length == 0 || length >= 260 ? CStr(u"C:") : CStr(std::u16string(system, 2));
    return drive + u"\\VLMSYSTEM\\pnpdrvs";
}

void CWin2000PnPDriver::AddFile(const CStr& name) {
    if (name.empty()) {
        return;
    }
    for (const CStr& known : files_) {
        if (known == name) {
            return;
        }
    }
    // Each name is followed by its compressed form. "vk.sys" has 6 - 2 = 4 units from the dot and
    // becomes "vk.sy_"; "a.ab" has 3 and becomes "a.ab_"; "readme" becomes "readme._".
    files_.push_back(name);
    CStr compressed(name);
    std::size_t dot = name.find_last_of(u'.');
    if (dot == CStr::npos) {
        compressed += u"._";
    } else if (name.size() - dot > 3) {
        // The extension with its dot is longer than 3 characters.
        compressed.back() = u'_';
    } else {
        compressed += u"_";
    }
    files_.push_back(compressed);
}

int CWin2000PnPDriver::StageFiles(const CStr& folder) {
    AddFile(infFileName_);
    char16_t moduleDirectory[260] = {0};
    GetModuleDirectory(moduleDirectory, 260);
    CStr infPath = CStr(moduleDirectory) + u"\\" + infFileName_;
    HINF inf = SetupOpenInfFileW(infPath.GetText(), nullptr, INF_STYLE_WIN4, nullptr);
    bool open = inf != INVALID_HANDLE_VALUE;
    if (open) {
        // Each catalog key that is present adds its file; AddFile drops names already listed.
        const char16_t* catalogKeys[] = {u"CatalogFile", u"CatalogFile.nt", u"CatalogFile.ntx86",
                                         u"CatalogFile.ntia64", u"CatalogFile.ntamd64"};
        for (const char16_t* key : catalogKeys) {
            INFCONTEXT line;
            char16_t name[260] = {0};
            if (SetupFindFirstLineW(inf, u"Version", key, &line) &&
                SetupGetStringFieldW(&line, 1, name, 260, nullptr)) {
                AddFile(CStr(name));
            }
        }
        std::vector<char16_t> names(4096, 0);
        DWORD length = GetPrivateProfileSectionNamesW(names.data(), 4096, infPath.GetText());
        std::vector<CStr> copySections;
        // The names lie one after another, each with a terminator, hence the step of size + 1.
        for (std::size_t at = 0; at < length && names[at] != 0;) {
            CStr name(names.data() + at);
            at += name.size() + 1;
            INFCONTEXT line;
            if (SetupFindFirstLineW(inf, name.GetText(), u"CopyFiles", &line)) {
                copySections.push_back(name);
            }
        }
        std::vector<CStr> listSections;
        for (const CStr& section : copySections) {
            INFCONTEXT line;
            BOOL found = SetupFindFirstLineW(inf, section.GetText(), u"CopyFiles", &line);
            for (; found; found = SetupFindNextMatchLineW(&line, u"CopyFiles", &line)) {
                DWORD count = SetupGetFieldCount(&line);
                for (DWORD index = 1; index <= count; ++index) {
                    std::vector<char16_t> field(4096, 0);
                    if (!SetupGetStringFieldW(&line, index, field.data(), 4096, nullptr)) {
                        continue;
                    }
                    // A CopyFiles field is either "@file", one file named directly, or the name of
                    // a section listing files. A section that is missing or has no lines is left
                    // out.
                    if (field[0] == u'@') {
                        AddFile(CStr(field.data() + 1));
                    } else if (SetupGetLineCountW(inf, field.data()) > 0) {
                        listSections.push_back(CStr(field.data()));
                    }
                }
            }
        }
        for (const CStr& section : listSections) {
            INFCONTEXT line;
            BOOL found = SetupFindFirstLineW(inf, section.GetText(), nullptr, &line);
            for (; found; found = SetupFindNextLine(&line, &line)) {
                char16_t name[4096] = {0};
                // Field 1 is the target name and field 2 the optional source name. The source is
                // staged because the INF refers to the package's files by it: "a.sys,b.sys" adds
                // b.sys, "a.sys" alone adds a.sys.
                if (!SetupGetStringFieldW(&line, 2, name, 4096, nullptr) || name[0] == 0) {
                    name[0] = 0;
                    SetupGetStringFieldW(&line, 1, name, 4096, nullptr);
                }
                AddFile(CStr(name));
            }
        }
    }
    CreateDirectoryW(folder.GetText(), nullptr);
    int result = 1;
    for (const CStr& name : files_) {
        CStr target = folder + u"\\" + name;
        // A read-only copy from an earlier run would make the overwrite fail.
        SetFileAttributesW(target.GetText(), FILE_ATTRIBUTE_NORMAL);
        // Source names are relative to the current directory. One failed copy sets the result to 0
        // but the rest are still copied; as both name forms are listed, 0 can simply mean that one
        // form does not exist.
        if (!CopyFileW(name.GetText(), target.GetText(), 0)) {
            result = 0;
        }
    }
    if (open) {
        SetupCloseInfFile(inf);
    }
    return result;
}

int CWin2000PnPDriver::Install() {
    if (hardwareIds_.empty()) {
        return 1;
    }
    char16_t system[260] = {0};
    UINT length = GetSystemDirectoryW(system, 260);
    CStr library = CStr(length == 0 || length >= 260 ? u"" : system) + u"\\newdev.dll";
    // Keeps the system from showing an error box during the load; the previous mode is restored
    // right after it.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    HMODULE module = LoadLibraryW(library.GetText());
    SetErrorMode(previous);
    if (module == nullptr) {
        return 2;
    }
    FARPROC address = GetProcAddress(module, "UpdateDriverForPlugAndPlayDevicesW");
    if (address == nullptr) {
        FreeLibrary(module);
        return 3;
    }
    WINAPI_UpdateDriverForPlugAndPlayDevicesW* update;
    std::memcpy(&update, &address, sizeof(update));
    CStr folder = StagingFolder();
    // Must come before the updates, which read the INF from this folder. The result is not used,
    // so a failed copy shows only through a failing update.
    StageFiles(folder);
    CStr infPath = folder + u"\\" + infFileName_;
    bool allGood = true;
    for (const CStr& id : hardwareIds_) {
        BOOL reboot = 0;
        // Without the force flag the system installs only a driver that fits better than the
        // present one. The call also fails when no present device has the id, which makes the
        // final result 4.
        BOOL done = update(nullptr, id.GetText(), infPath.GetText(), force_ ? INSTALLFLAG_FORCE : 0,
                           &reboot);
        // One id asking for a reboot is enough, and the flag is never cleared again.
        rebootNeeded_ |= reboot ? 1 : 0;
        // A failure is remembered but does not stop the remaining ids.
        allGood = allGood && done;
    }
    // The update function lives in this module, so it is released only after the last call.
    FreeLibrary(module);
    return allGood ? 0 : 4;
}

} // namespace Framework
