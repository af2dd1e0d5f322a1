// CWmiComputerSystem: the computer-system rows (model and name) that WMI
// reports, for the component's dependency check.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/wmi.h"

namespace Framework {

// One row as the framework keeps it: 1,024 bytes.
struct ComputerSystemRecord {
    char16_t model[256];
    char16_t name[256];
};
static_assert(sizeof(ComputerSystemRecord) == 1024, "ComputerSystemRecord size");

class CWmiComputerSystem {
public:
    static constexpr int32_t ConnectError = 11;

    // Connects at once (Connect).
    CWmiComputerSystem();
    ~CWmiComputerSystem();
    CWmiComputerSystem(const CWmiComputerSystem&) = delete;
    CWmiComputerSystem& operator=(const CWmiComputerSystem&) = delete;

    // 1 connected; 0 with error 11 and its text when any step fails.
    int Connect();
    // Appends one record per row: 1; 0 (and no records) without a connection
    // or when the query fails.
    int RunQuery();
    // 1 when a record's model equals `model`, both without trailing blanks,
    // tabs and line breaks, letter case ignored.
    int ModelMatches(const char16_t* model) const;

    int MoveFirst();
    int MoveNext();
    // The current record copied into the object's record buffer; null past
    // the end.
    const ComputerSystemRecord* GetCurrent();

    int32_t GetErrorCode() const { return errorCode_; }
    const char16_t* GetErrorText() const { return errorText_; }
    std::size_t GetRecordCount() const { return records_.size(); }

private:
    void ReleaseAll();

    Platform::IWbemLocator* locator_ = nullptr;
    Platform::IWbemServices* services_ = nullptr;
    Platform::IEnumWbemClassObject* enumerator_ = nullptr;
    int32_t connected_ = 0;
    std::vector<ComputerSystemRecord> records_;
    std::size_t cursor_ = 0;
    ComputerSystemRecord* buffer_ = nullptr;
    int32_t errorCode_ = 0;
    char16_t errorText_[256] = {0};
    bool comInitialised_ = false;
};

} // namespace Framework
