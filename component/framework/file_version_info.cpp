/*
 * Reads a file's size, write time and version resource into one object, or takes such numbers from
 * the caller, and compares objects by file version. The path constructor completes a bare name
 * with the module's directory and then calls ReadFile, which fills the numbers first and derives
 * the version, date and time texts from them. The text getters and comparisons work on the stored
 * values and do not go back to the file.
 */
#include "component/framework/file_version_info.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "component/framework/os_utilities.h"
#include "platform/os/files/files.h"
#include "platform/os/system_info.h"
#include "platform/os/files/version_resource.h"

namespace Framework {

namespace {

CStr VersionText(uint32_t most, uint32_t least) {
    char text[260];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(most >> 16),
                  static_cast<int>(most & 0xFFFF), static_cast<int>(least >> 16),
                  static_cast<int>(least & 0xFFFF));
    return CStr(Platform::WidenText(text));
}

// A string value of the resource, bounded by the units it says it has.
bool ReadString(const std::vector<uint8_t>& block, const char16_t* name, CStr& out) {
    // Only this one string table is searched; when the lookup fails, out keeps its previous value.
    std::u16string query = std::u16string(u"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    Platform::UINT length = 0;
    if (!Platform::VerQueryValueW(block.data(), query.c_str(), &value, &length) ||
        value == nullptr) {
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    // The value pointer lies inside block, so its offset lets the loop stop at the block's end
    // even if the stated length runs further. Units are put together from bytes, low byte first,
    // which needs no alignment.
    std::size_t offset = static_cast<std::size_t>(bytes - block.data());
    std::u16string text;
    for (std::size_t i = 0; i < length && offset + 2 * i + 1 < block.size(); ++i) {
        char16_t unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    out = CStr(text);
    return true;
}

} // namespace

CFileVersionInfo::CFileVersionInfo() = default;

CFileVersionInfo::CFileVersionInfo(uint32_t productVersionMS, uint32_t productVersionLS,
                                   uint32_t fileVersionMS, uint32_t fileVersionLS,
                                   uint32_t fileTimeHigh, uint32_t fileTimeLow,
                                   const CStr& companyName, int32_t spareValue, uint32_t fileSize)
    : companyName_(companyName),
      fileVersionMS_(fileVersionMS),
      fileVersionLS_(fileVersionLS),
      productVersionMS_(productVersionMS),
      productVersionLS_(productVersionLS),
      fileTimeHigh_(fileTimeHigh),
      fileTimeLow_(fileTimeLow),
      spareValue_(spareValue),
      fileSize_(fileSize) {}

CFileVersionInfo::CFileVersionInfo(const CStr& path) : path_(path) {
    // A colon in second place marks a path that already names its drive; other paths are appended
    // to the module's directory. An empty path is left alone so that ReadFile can reject it.
    if (!path_.empty() && (path_.size() < 2 || path_[1] != u':')) {
        char16_t folder[260] = {0};
        GetModuleDirectory(folder, 260);
        std::u16string directory(folder);
        // The library's directory is a host path here; it keeps its own separator.
        const char16_t* separator = !directory.empty() && directory[0] == u'/' ? u"/" : u"\\";
        path_ = CStr(directory + separator + path_);
    }
    ReadFile();
}

// Returns 0 for an empty path or when no version information is found, and 1 once a version block
// has been sized, even if reading it then fails. Size and write time are stored before that point,
// so they can be set although the result is 0.
int CFileVersionInfo::ReadFile() {
    if (path_.empty()) {
        return 0;
    }
    Platform::WIN32_FILE_ATTRIBUTE_DATA data;
    if (Platform::GetFileAttributesExW(path_.GetText(), Platform::GetFileExInfoStandard, &data)) {
        fileSize_ = data.nFileSizeLow;
        Platform::FILETIME local;
        // Stored as local time, so the date and time texts formed below need no further
        // conversion.
        if (Platform::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) {
            fileTimeHigh_ = local.dwHighDateTime;
            fileTimeLow_ = local.dwLowDateTime;
        }
    }
    Platform::DWORD handle = 0;
    Platform::DWORD size = Platform::GetFileVersionInfoSizeW(path_.GetText(), &handle);
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> block(size, 0);
    if (!Platform::GetFileVersionInfoW(path_.GetText(), handle, size, block.data())) {
        return 1;
    }
    void* value = nullptr;
    Platform::UINT length = 0;
    if (!Platform::VerQueryValueW(block.data(), u"\\", &value, &length) || value == nullptr ||
        length < sizeof(Platform::VS_FIXEDFILEINFO)) {
        return 1;
    }
    Platform::VS_FIXEDFILEINFO fixed;
    // Copied out rather than cast, because a byte vector promises no alignment for the structure.
    std::memcpy(&fixed, value, sizeof(fixed));
    fileVersionMS_ = fixed.dwFileVersionMS;
    fileVersionLS_ = fixed.dwFileVersionLS;
    productVersionMS_ = fixed.dwProductVersionMS;
    productVersionLS_ = fixed.dwProductVersionLS;
    ReadString(block, u"CompanyName", companyName_);
    ReadString(block, u"InternalName", internalName_);
    productVersionText_ = VersionText(productVersionMS_, productVersionLS_);
    fileVersionText_ = VersionText(fileVersionMS_, fileVersionLS_);

    Platform::FILETIME local;
    local.dwHighDateTime = fileTimeHigh_;
    local.dwLowDateTime = fileTimeLow_;
    Platform::SYSTEMTIME when;
    if (Platform::FileTimeToSystemTime(&local, &when)) {
        char16_t text[255] = {0};
        if (Platform::GetDateFormatW(Platform::LOCALE_SYSTEM_DEFAULT, Platform::DATE_SHORTDATE,
                                     &when, nullptr, text, 255) > 0) {
            dateText_ = CStr(text);
        }
        text[0] = 0;
        if (Platform::GetTimeFormatW(Platform::LOCALE_SYSTEM_DEFAULT, Platform::TIME_NOSECONDS,
                                     &when, nullptr, text, 255) > 0) {
            timeText_ = CStr(text);
        }
    }
    return 1;
}

// A write time alone counts as data, so an object can pass this test with all its version numbers
// zero.
int CFileVersionInfo::HasData() const {
    return (fileVersionMS_ | fileVersionLS_ | productVersionMS_ | productVersionLS_ |
            fileTimeHigh_ | fileTimeLow_) != 0
               ? 1
               : 0;
}

CStr CFileVersionInfo::GetFileVersionText() const {
    return HasData() ? fileVersionText_ : CStr();
}

CStr CFileVersionInfo::GetProductVersionText() const {
    return HasData() ? productVersionText_ : CStr();
}

int CFileVersionInfo::IsSameVersion(const CFileVersionInfo& other) const {
    return fileVersionMS_ == other.fileVersionMS_ && fileVersionLS_ == other.fileVersionLS_ ? 1 : 0;
}

int CFileVersionInfo::IsNewerThan(const CFileVersionInfo& other) const {
    if (IsSameVersion(other)) {
        return 0;
    }
    return fileVersionMS_ > other.fileVersionMS_ ||
                   (fileVersionMS_ == other.fileVersionMS_ && fileVersionLS_ > other.fileVersionLS_)
               ? 1
               : 0;
}

int CFileVersionInfo::IsOlderThan(const CFileVersionInfo& other) const {
    if (IsSameVersion(other)) {
        return 0;
    }
    // Mirrors IsNewerThan. Equal versions answer 0 to both, so a 0 here does not by itself mean
    // newer.
    return fileVersionMS_ < other.fileVersionMS_ ||
                   (fileVersionMS_ == other.fileVersionMS_ && fileVersionLS_ < other.fileVersionLS_)
               ? 1
               : 0;
}

} // namespace Framework
