// The present devices with their plug-and-play hardware ids, and the
// plug-and-play driver install: the INF and the files it names staged into
// the driver folder, then the system's driver update once per hardware id.
#pragma once

#include <cstdint>
#include <vector>

#include "component/framework/cstr.h"
#include "platform/os/setupapi.h"

namespace Framework {

// One enumerated device: its set and its device data (copied by value).
class W2KDEVINST {
public:
    W2KDEVINST();
    W2KDEVINST(Platform::HDEVINFO set, const Platform::SP_DEVINFO_DATA& data);
    W2KDEVINST(const W2KDEVINST&) = default;
    W2KDEVINST& operator=(const W2KDEVINST&) = default;
    virtual ~W2KDEVINST();

    int GetRegistryProperty(Platform::DWORD property, Platform::DWORD* type, Platform::BYTE* buffer,
                            Platform::DWORD size, Platform::DWORD* required);
    Platform::HDEVINFO GetSetHandle() const { return set_; }

private:
    Platform::HDEVINFO set_;
    Platform::SP_DEVINFO_DATA data_;
};

// The setup classes enumerated one by one, in this order.
extern const Platform::GUID DeviceListClasses[17];

class CWin2000DeviceList {
public:
    CWin2000DeviceList() = default;
    CWin2000DeviceList(const CWin2000DeviceList&) = delete;
    CWin2000DeviceList& operator=(const CWin2000DeviceList&) = delete;
    virtual ~CWin2000DeviceList();

    void Enumerate(int allClasses);
    std::size_t GetDeviceCount() const { return devices_.size(); }
    // 1 with the id list in `buffer`; else 0 with the size needed in *size.
    int GetHardwareIds(std::size_t index, Platform::BYTE* buffer, Platform::DWORD* size);
    // Matching ids, one per device at most, in a new array ended by null;
    // null when nothing matches. Released with FreeIdArray.
    char16_t** FindMatchingIds(const char16_t* id);
    static void FreeIdArray(char16_t** ids);

private:
    void AddSet(Platform::HDEVINFO set);

    std::vector<Platform::HDEVINFO> sets_;
    std::vector<W2KDEVINST> devices_;
};

// The ids of a hardware-id list (zero-terminated texts ended by an empty one)
// read from at most `bytes` bytes.
std::vector<CStr> SplitIdList(const Platform::BYTE* buffer, std::size_t bytes);

class CWin2000PnPDriver {
public:
    CWin2000PnPDriver(const CStr& infFileName, int force);
    CWin2000PnPDriver(const CWin2000PnPDriver&) = delete;
    CWin2000PnPDriver& operator=(const CWin2000PnPDriver&) = delete;
    virtual ~CWin2000PnPDriver();

    void AddHardwareId(const CStr& id);
    void AddDeviceData(const CStr& digits);
    // 0 success, 1 no hardware id, 2 no driver-update library, 3 no
    // driver-update function, 4 an update failed.
    int Install();
    int GetRebootFlag() const { return rebootNeeded_; }
    int StageFiles(const CStr& folder);
    void AddFile(const CStr& name);

    const std::vector<CStr>& GetHardwareIds() const { return hardwareIds_; }
    const std::vector<CStr>& GetFiles() const { return files_; }

    // The system drive + "\\VLMSYSTEM\\pnpdrvs".
    static CStr StagingFolder();

private:
    std::vector<CStr> hardwareIds_;
    std::vector<CStr> files_;
    CStr infFileName_;
    int rebootNeeded_ = 0;
    int force_ = 0;
};

} // namespace Framework
