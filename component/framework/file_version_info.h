// CFileVersionInfo: the version resource, size and last-write time of one
// file, as numbers and texts.
#pragma once

#include <cstdint>

#include "component/framework/cstr.h"

namespace Framework {

class CFileVersionInfo {
public:
    CFileVersionInfo();
    // Stores the values; no file is read and no text is built.
    CFileVersionInfo(uint32_t productVersionMS, uint32_t productVersionLS, uint32_t fileVersionMS,
                     uint32_t fileVersionLS, uint32_t fileTimeHigh, uint32_t fileTimeLow,
                     const CStr& companyName, int32_t spareValue, uint32_t fileSize);
    // A path whose second unit is not ":" is taken below the library's own
    // directory; then the file is read.
    explicit CFileVersionInfo(const CStr& path);

    // 0 for an empty path or a file without a version resource, else 1.
    int ReadFile();
    // 1 when a version word or a file-time part is non-zero.
    int HasData() const;

    CStr GetFileVersionText() const;
    CStr GetProductVersionText() const;
    const CStr& GetCompanyName() const { return companyName_; }
    const CStr& GetInternalName() const { return internalName_; }
    const CStr& GetDateText() const { return dateText_; }
    const CStr& GetTimeText() const { return timeText_; }
    const CStr& GetPath() const { return path_; }
    int32_t GetSpareValue() const { return spareValue_; }
    uint32_t GetFileSize() const { return fileSize_; }
    uint32_t GetFileVersionMS() const { return fileVersionMS_; }
    uint32_t GetFileVersionLS() const { return fileVersionLS_; }

    // Comparisons of the file version words only.
    int IsSameVersion(const CFileVersionInfo& other) const;
    int IsNewerThan(const CFileVersionInfo& other) const;
    int IsOlderThan(const CFileVersionInfo& other) const;

private:
    CStr path_;
    CStr productVersionText_;
    CStr fileVersionText_;
    CStr companyName_;
    CStr internalName_;
    CStr dateText_;
    CStr timeText_;
    uint32_t fileVersionMS_ = 0;
    uint32_t fileVersionLS_ = 0;
    uint32_t productVersionMS_ = 0;
    uint32_t productVersionLS_ = 0;
    uint32_t fileTimeHigh_ = 0;
    uint32_t fileTimeLow_ = 0;
    int32_t spareValue_ = 0;
    uint32_t fileSize_ = 0;
};

} // namespace Framework
