// The Windows storage back end's calls on the system's own APIs: SetupAPI
// lists the present storage-port and disk interfaces, the Configuration
// Manager reads each node's properties and walks up to the root, the
// volumes come from FindFirstVolumeW, and the devices are opened with
// CreateFileW and asked with DeviceIoControl.
#include "platform/win32/storage_calls.h"

#include "platform/windows/wide_path.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <initguid.h>
#include <setupapi.h>
#include <winioctl.h>

#include <cwchar>
#include <vector>

namespace Platform {
namespace Win32 {

namespace {

using WindowsText::Narrow;
using WindowsText::Wide;

std::string NarrowOf(const std::wstring& text) {
    return Narrow(text.c_str(), static_cast<int>(text.size()));
}

// A node's registry property as wide text (a multi-text one as its parts).
bool NodeProperty(DEVINST node, ULONG property, std::vector<std::wstring>& parts) {
    // Cleared first, so a failed read never leaves the parts of an earlier property.
    parts.clear();
    ULONG type = 0;
    ULONG size = 0;
    // Without a buffer the call only tells the size in bytes, and "buffer too small" is the
    // expected answer. Anything else means there is no value to read.
    CONFIGRET answer = ::CM_Get_DevNode_Registry_PropertyW(node, property, &type, nullptr, &size, 0);
    if (answer != CR_BUFFER_SMALL || size == 0) {
        return false;
    }
    // Two units more than the value needs, and not offered to the second call, so zeros always
    // follow the text. A size of 10 bytes makes 7 units, of which 10 bytes are offered.
    std::vector<wchar_t> value(size / sizeof(wchar_t) + 2, L'\0');
    ULONG given = static_cast<ULONG>((value.size() - 2) * sizeof(wchar_t));
    if (::CM_Get_DevNode_Registry_PropertyW(node, property, &type, value.data(), &given, 0) != CR_SUCCESS) {
        return false;
    }
    const size_t units = std::min<size_t>(given / sizeof(wchar_t), value.size() - 2);
    // Bounded by what was given: the value need not end with a zero.
    size_t start = 0;
    // Runs one step past the last unit to close a part that has no zero after it. "AB", 0, "CD",
    // 0, 0 gives "AB" and "CD"; empty parts are dropped.
    for (size_t i = 0; i <= units; ++i) {
        if (i == units || value[i] == L'\0') {
            if (i > start) {
                parts.emplace_back(value.data() + start, i - start);
            }
            // A plain text ends at its first zero; only a multi-text goes on to further parts.
            if (type != REG_MULTI_SZ) {
                break;
            }
            start = i + 1;
        }
    }
    // True even when the value held no text, so callers check for empty parts themselves.
    return true;
}

// The first part of the property. A missing property and an empty one both give the empty text.
std::string TextProperty(DEVINST node, ULONG property) {
    std::vector<std::wstring> parts;
    return NodeProperty(node, property, parts) && !parts.empty() ? NarrowOf(parts.front()) : std::string();
}

std::string InstanceIdOf(DEVINST node) {
    ULONG length = 0;
    if (::CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS) {
        return std::string();
    }
    // The length told does not count the closing zero, hence one unit more.
    std::vector<wchar_t> id(length + 1, L'\0');
    if (::CM_Get_Device_IDW(node, id.data(), length + 1, 0) != CR_SUCCESS) {
        return std::string();
    }
    return Narrow(id.data(), static_cast<int>(wcsnlen(id.data(), length)));
}

// The driver's version, from its class key ("DriverVersion").
std::string DriverVersionOf(DEVINST node) {
    const std::string driver = TextProperty(node, CM_DRP_DRIVER);
    if (driver.empty()) {
        return std::string();
    }
    // The driver property is a path below the Class key, so it is simply appended.
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + Wide(driver);
    wchar_t value[256] = {};
    // One unit is held back so that the array always ends in a zero. A value that is too long or
    // not a plain text fails the call and gives an empty version.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DriverVersion", RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return std::string();
    }
    return Narrow(value, static_cast<int>(wcsnlen(value, sizeof(value) / sizeof(value[0]) - 1)));
}

// Reads what any node has; the interface paths and the disk number are left for ListInterfaces to
// fill. A property that cannot be read stays empty and does not fail the listing.
ListedNode NodeOf(DEVINST node) {
    ListedNode listed;
    listed.instanceId = InstanceIdOf(node);
    DEVINST parent = 0;
    // A child of the root gets the root's real id here, which MakeListed later turns into the
    // empty text.
    if (::CM_Get_Parent(&parent, node, 0) == CR_SUCCESS) {
        listed.parentId = InstanceIdOf(parent);
    }
    std::vector<std::wstring> ids;
    if (NodeProperty(node, CM_DRP_HARDWAREID, ids)) {
        for (const std::wstring& id : ids) {
            listed.hardwareIds.push_back(NarrowOf(id));
        }
    }
    listed.service = TextProperty(node, CM_DRP_SERVICE);
    listed.description = TextProperty(node, CM_DRP_FRIENDLYNAME);
    // The friendly name is preferred, with the device description as the fallback.
    if (listed.description.empty()) {
        listed.description = TextProperty(node, CM_DRP_DEVICEDESC);
    }
    listed.location = TextProperty(node, CM_DRP_LOCATION_INFORMATION);
    listed.driverVersion = DriverVersionOf(node);
    ULONG type = 0;
    DWORD number = 0;
    ULONG size = sizeof(number);
    // Taken only if exactly 4 bytes came back; the flag keeps a UI number of 0 apart from none.
    if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_UI_NUMBER, &type, &number, &size, 0) == CR_SUCCESS &&
        size == sizeof(number)) {
        listed.hasUiNumber = true;
        listed.uiNumber = number;
    }
    return listed;
}

// The nodes above one, the root's child first, that the listing lacks.
void AddParents(DEVINST node, Listing& listing) {
    std::vector<DEVINST> above;
    DEVINST parent = 0;
    // Climbs one parent at a time and stops below the root, recognised by having no parent itself;
    // MakeListed adds its own root. The limit of 64 bounds the climb.
    for (DEVINST at = node; ::CM_Get_Parent(&parent, at, 0) == CR_SUCCESS && above.size() < 64; at = parent) {
        DEVINST grand = 0;
        if (::CM_Get_Parent(&grand, parent, 0) != CR_SUCCESS) {
            break; // the root itself
        }
        above.push_back(parent);
    }
    // The climb collected the nearest parent first, so it is walked backwards. For root, A, B,
    // disk it holds B, A and lists A, B, which keeps parents before children.
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        ListedNode listed = NodeOf(*it);
        bool known = false;
        // Devices on one adapter share the nodes above them, and these are to be listed once.
        for (const ListedNode& other : listing.nodes) {
            known = known || other.instanceId == listed.instanceId;
        }
        if (!known && !listed.instanceId.empty()) {
            listing.nodes.push_back(std::move(listed));
        }
    }
}

// Answers 0 when the disk cannot be asked, but 0 is also a real disk number, so the result counts
// only when known is true.
uint32_t DiskNumberOf(const std::wstring& path, bool& known) {
    known = false;
    // An access of 0 is enough for this query and needs no right to read the disk.
    HANDLE device = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return 0;
    }
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    known = ::DeviceIoControl(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number),
                              &returned, nullptr) &&
            returned >= sizeof(number) && number.DeviceType == FILE_DEVICE_DISK;
    ::CloseHandle(device);
    return number.DeviceNumber;
}

// Each present interface of the class: its node and its path.
uint32_t ListInterfaces(const GUID& kind, bool disk, Listing& listing) {
    HDEVINFO set = ::SetupDiGetClassDevsW(&kind, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return ::GetLastError();
    }
    uint32_t failure = 0;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA entry{};
        entry.cbSize = sizeof(entry);
        if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &kind, index, &entry)) {
            const DWORD error = ::GetLastError();
            // Running out of items is the normal end of the loop; any other error fails the
            // listing.
            failure = error == ERROR_NO_MORE_ITEMS ? 0 : error;
            break;
        }
        // An interface listed but not read fails the listing: a device
        // left out of it would be taken for one that is not there.
        DWORD size = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &size, nullptr);
        // The sizing call above reports failure by design, so its result is ignored and the size
        // is judged instead.
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            // The failure must not be 0 here, or a listing cut short would pass as complete.
            failure = ::GetLastError() != 0 ? ::GetLastError() : ERROR_INVALID_DATA;
            break;
        }
        std::vector<unsigned char> detailBytes(size + sizeof(wchar_t), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBytes.data());
        // SetupAPI expects the size of the fixed structure here, not that of the whole buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (!::SetupDiGetDeviceInterfaceDetailW(set, &entry, detail, size, nullptr, &device)) {
            failure = ::GetLastError() != 0 ? ::GetLastError() : ERROR_INVALID_DATA;
            break;
        }
        // The units that can lie behind the fixed part: a size of 24 with the path at offset 4
        // leaves room for 10. The search for the closing zero stays within them.
        const size_t pathUnits = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
        const std::wstring path(detail->DevicePath, wcsnlen(detail->DevicePath, pathUnits));
        // Has to come before the node itself is added, since MakeListed only recognises parents it
        // has already met.
        AddParents(device.DevInst, listing);
        ListedNode listed = NodeOf(device.DevInst);
        if (disk) {
            listed.diskInterface = NarrowOf(path);
            // Fills both fields: the number is returned and its flag is set through the reference.
            listed.diskNumber = DiskNumberOf(path, listed.hasDiskNumber);
        } else {
            listed.storagePortInterface = NarrowOf(path);
        }
        // Added without a check for a repeated id, which MakeListed makes.
        listing.nodes.push_back(std::move(listed));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return failure;
}

// Keeps no state of its own; system handles travel through the interface as 64-bit numbers.
class SystemStorageCalls : public StorageCalls {
public:
    // Adapters are listed before disks, and a failure there skips the disks. Nodes found before a
    // failure stay in the listing, so the error has to be looked at first.
    Listing ListStorage() override {
        Listing listing;
        listing.error = ListInterfaces(GUID_DEVINTERFACE_STORAGEPORT, false, listing);
        if (listing.error == 0) {
            listing.error = ListInterfaces(GUID_DEVINTERFACE_DISK, true, listing);
        }
        return listing;
    }

    uint32_t Open(const std::string& path, bool write, uint64_t& handle) override {
        // Sharing reading and writing lets the open succeed beside other programs that use the
        // device.
        const HANDLE device = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            // 0 stands for success in this interface, so a failure without an error code gets a
            // general one.
            return error != 0 ? error : ERROR_GEN_FAILURE;
        }
        handle = reinterpret_cast<uint64_t>(device);
        return 0;
    }

    uint32_t Control(uint64_t handle, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t& returned) override {
        DWORD given = 0;
        const BOOL done = ::DeviceIoControl(reinterpret_cast<HANDLE>(handle), code, in, inSize, out, outSize,
                                            &given, nullptr);
        // Set before the result is looked at, so the count also reaches the caller when the
        // request failed.
        returned = given;
        if (done) {
            return 0;
        }
        const DWORD error = ::GetLastError();
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }

    void Close(uint64_t handle) override { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

    std::vector<std::string> VolumeNames() override {
        std::vector<std::string> names;
        wchar_t name[MAX_PATH + 1] = {};
        // The array is one unit longer than the size given, so a zero always follows the name.
        HANDLE search = ::FindFirstVolumeW(name, MAX_PATH);
        if (search == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            names.push_back(Narrow(name, static_cast<int>(wcsnlen(name, MAX_PATH))));
        } while (::FindNextVolumeW(search, name, MAX_PATH));
        ::FindVolumeClose(search);
        return names;
    }

    bool VolumePathNames(const std::string& volume, std::vector<std::string>& paths) override {
        paths.clear();
        const std::wstring name = Wide(volume);
        DWORD needed = 0;
        ::GetVolumePathNamesForVolumeNameW(name.c_str(), nullptr, 0, &needed);
        // Asked without a buffer, the call is expected to fail and tell the units needed; 0 means
        // it could not even do that.
        if (needed == 0) {
            return false;
        }
        std::vector<wchar_t> list(needed + 2, L'\0');
        if (!::GetVolumePathNamesForVolumeNameW(name.c_str(), list.data(), needed, &needed)) {
            return false;
        }
        // The paths follow one another, each closed by a zero, with an empty one at the end.
        // "C:\", 0, "C:\m\", 0, 0 is read at 0 and at 4, and the zero at 10 ends the loop.
        for (size_t start = 0; start < needed && list[start] != L'\0';) {
            const size_t length = wcsnlen(list.data() + start, needed - start);
            paths.push_back(Narrow(list.data() + start, static_cast<int>(length)));
            start += length + 1;
        }
        return true;
    }
};

} // namespace

std::shared_ptr<StorageCalls> MakeSystemStorageCalls() {
    return std::make_shared<SystemStorageCalls>();
}

} // namespace Win32
} // namespace Platform
