/*
 * Lists storage devices and volumes through StorageCalls and opens them, limited to what was
 * listed. CurrentDeviceTree records the tree with its interface paths and disk numbers,
 * VolumeNames and VolumePathNames record volume paths, and Open looks a path up in those records,
 * so a path has to be listed before it can be opened. One mutex guards the records and is not held
 * while the system is called. An opened handle has its own reference to the StorageCalls and can
 * outlive the back end.
 */
#include "platform/win32/back_end.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/devices/devio.h"
#include "platform/devices/said_once.h"
#include "platform/os/wide_text.h"

namespace Platform {
namespace Win32 {

namespace {

const char kPhysicalDrive[] = "\\\\.\\PhysicalDrive";

std::string ErrorText(uint32_t error) {
    return "error " + std::to_string(error);
}

// "\\.\PhysicalDriveN", N decimal without a sign or leading zero.
bool ParsePhysicalDrive(const std::string& path, uint32_t& number) {
    const size_t prefix = sizeof(kPhysicalDrive) - 1;
    // At most 9 digits, so the number cannot overflow 32 bits (999999999 fits). "0" alone passes,
    // "01" does not.
    if (path.size() <= prefix || !EqualNoCase(path.substr(0, prefix), kPhysicalDrive) ||
        path.size() - prefix > 9 || (path[prefix] == '0' && path.size() > prefix + 1)) {
        return false;
    }
    // Written even when a later character fails: a tail of "1x" leaves 1 here with the answer
    // false, so the number counts only after true.
    number = 0;
    for (size_t i = prefix; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint32_t>(path[i] - '0');
    }
    return true;
}

// What one listing made: the tree, and the paths it lets be opened.
struct Listed {
    std::shared_ptr<const DeviceTree> tree;
    std::vector<std::string> interfaces; // storage-port and disk interfaces
    std::vector<uint32_t> disks;         // their numbers
    std::vector<std::string> key;        // what the listing said, to compare
};

// One line per node, in the listing's order. \x1f parts the fields and \x1e starts a hardware id,
// so neighbouring texts cannot run together and look equal; "-" tells a missing number from 0. A
// field left out of the line could change without the tree being made anew.
std::vector<std::string> KeyOf(const Listing& listing) {
    std::vector<std::string> key;
    for (const ListedNode& node : listing.nodes) {
        std::string line = node.instanceId + '\x1f' + node.parentId + '\x1f' + node.service + '\x1f' +
                           node.driverVersion + '\x1f' + node.description + '\x1f' + node.location + '\x1f' +
                           (node.hasUiNumber ? std::to_string(node.uiNumber) : "-") + '\x1f' +
                           node.storagePortInterface + '\x1f' + node.diskInterface + '\x1f' +
                           (node.hasDiskNumber ? std::to_string(node.diskNumber) : "-");
        for (const std::string& id : node.hardwareIds) {
            line += '\x1e' + id;
        }
        key.push_back(std::move(line));
    }
    return key;
}

// Builds the tree and, in the same pass, the paths and disk numbers that Open will accept, so the
// two always come from one listing.
Listed MakeListed(const Listing& listing) {
    Listed listed;
    DeviceTree tree;
    DeviceNode root;
    root.instanceId = "HTREE\\ROOT\\0";
    tree.push_back(root);
    auto known = [&tree](const std::string& id) {
        for (const DeviceNode& node : tree) {
            if (EqualNoCase(node.instanceId, id)) {
                return true;
            }
        }
        return false;
    };
    for (const ListedNode& from : listing.nodes) {
        // A node passed over here gives no interface path or disk number either.
        if (from.instanceId.empty() || known(from.instanceId)) {
            continue;
        }
        // The copy keeps the DeviceNode part alone; the disk number goes to the disks list below.
        DeviceNode node = from;
        // A parent is known only if it came earlier, which is why the listing must give parents
        // first. The root's own id is turned into the empty text, the form for a child of the
        // root.
        node.parentId = known(from.parentId) && !EqualNoCase(from.parentId, root.instanceId) ? from.parentId : "";
        for (const std::string* path : {&from.storagePortInterface, &from.diskInterface}) {
            if (!path->empty()) {
                listed.interfaces.push_back(*path);
            }
        }
        if (!from.diskInterface.empty() && from.hasDiskNumber) {
            listed.disks.push_back(from.diskNumber);
        }
        tree.push_back(std::move(node));
    }
    // Const and shared: a caller still holding an earlier tree keeps it intact when a new one
    // takes its place.
    listed.tree = std::make_shared<const DeviceTree>(std::move(tree));
    // Made from the whole listing, not from the filtered tree, as CurrentDeviceTree compares it
    // with the key of a whole listing. Otherwise one skipped node would force a new tree on every
    // call.
    listed.key = KeyOf(listing);
    return listed;
}

// The answer of IOCTL_STORAGE_GET_DEVICE_NUMBER: the device type, the
// device number and the partition number, 32 bits each.
constexpr uint32_t kDeviceNumberSize = 12;

// Owns one open system handle and closes it when destroyed.
class WindowsDeviceHandle : public DeviceHandleObject {
public:
    WindowsDeviceHandle(std::shared_ptr<StorageCalls> calls, uint64_t handle, DWORD access, std::string path)
        : calls_(std::move(calls)), handle_(handle), access_(access), path_(std::move(path)) {}
    ~WindowsDeviceHandle() override { calls_->Close(handle_); }

    DWORD Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) override {
        if (bytesReturned != nullptr) {
            *bytesReturned = 0;
        }
        // A null buffer is accepted with a size of 0, for requests without input or output.
        if ((in == nullptr && inSize > 0) || (out == nullptr && outSize > 0)) {
            return ERROR_INVALID_PARAMETER;
        }
        // The system handle is open for reading at least, whatever the caller asked for, so the
        // narrower access has to be enforced here.
        if (!AccessAllows(access_, code)) {
            return ERROR_ACCESS_DENIED;
        }
        uint32_t returned = 0;
        const uint32_t error = calls_->Control(handle_, code, in, inSize, out, outSize, returned);
        // The caller's count is still 0 on this path: 16 bytes reported for a 12-byte buffer gives
        // ERROR_IO_DEVICE and a count of 0.
        if (returned > outSize) {
            SayOnce({path_ + ": request 0x" + HexOf(code) + " answered " + std::to_string(returned) +
                     " bytes into a buffer of " + std::to_string(outSize) + ": taken as failed"});
            return ERROR_IO_DEVICE;
        }
        // The count is passed on with an error as well, for requests that fail after writing part
        // of their output.
        if (bytesReturned != nullptr) {
            *bytesReturned = returned;
        }
        return error;
    }

private:
    static std::string HexOf(uint32_t value) {
        char text[12];
        std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
        return text;
    }

    std::shared_ptr<StorageCalls> calls_;
    uint64_t handle_;
    // The access the caller asked Open for, not the one the system handle was opened with.
    DWORD access_;
    std::string path_;
};

class WindowsBackEnd : public DeviceBackEnd {
public:
    explicit WindowsBackEnd(std::shared_ptr<StorageCalls> calls) : calls_(std::move(calls)) {}

    // Checks the path against the records, opens it, then checks a drive's identity. The handle
    // object is allocated with new, and error is written on failure only.
    DeviceHandleObject* Open(const std::string& path, DWORD access, DWORD& error) override {
        uint32_t number = 0;
        const bool drive = ParsePhysicalDrive(path, number);
        if (!(drive ? ListedDisk(number) : ListedPath(path))) {
            error = ERROR_FILE_NOT_FOUND; // nothing opened
            return nullptr;
        }
        // The system open knows two modes, so any access without a write bit, 0 included, opens
        // for reading.
        const bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
        uint64_t handle = 0;
        const uint32_t failure = calls_->Open(path, write, handle);
        if (failure != 0) {
            SayOnce({path + " could not be opened (" + ErrorText(failure) + ")" +
                     (failure == ERROR_ACCESS_DENIED ? ": run as an administrator" : "")});
            error = failure;
            return nullptr;
        }
        // The listing is older than this open, and a drive number may have passed to another
        // device since. Interface and volume paths are not checked this way.
        if (drive && !IsDisk(handle, number)) {
            calls_->Close(handle);
            SayOnce({path + " did not answer as disk " + std::to_string(number) + ": not used"});
            error = ERROR_DEVICE_NOT_CONNECTED;
            return nullptr;
        }
        return new WindowsDeviceHandle(calls_, handle, access, path);
    }

    std::shared_ptr<const DeviceTree> CurrentDeviceTree() override {
        const Listing listing = calls_->ListStorage();
        std::lock_guard<std::mutex> guard(lock_);
        if (listing.error != 0) {
            // None yet: null, a listing that failed (no empty machine).
            SayOnce({"the storage adapters and disks could not be listed (" + ErrorText(listing.error) +
                     "): the devices listed before are kept"});
            return listed_.tree;
        }
        // While nothing changed the same tree pointer is handed out. A change replaces paths and
        // disk numbers along with the tree, so a device that is gone can no longer be opened;
        // handles already open are not touched.
        if (!listed_.tree || KeyOf(listing) != listed_.key) {
            listed_ = MakeListed(listing);
        }
        return listed_.tree;
    }

    std::vector<std::string> VolumeNames() override {
        std::vector<std::string> names = calls_->VolumeNames();
        std::lock_guard<std::mutex> guard(lock_);
        // Replaces the whole record, drive paths added by VolumePathNames included; those come
        // back when it is called again.
        volumes_ = names;
        return names;
    }

    bool VolumePathNames(const std::string& volume, std::vector<std::string>& paths) override {
        if (!calls_->VolumePathNames(volume, paths)) {
            return false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        // Only drive roots are recorded: a volume mounted in a folder, such as "C:\data\", adds no
        // device path. The search keeps repeated calls from adding a drive twice.
        for (const std::string& path : paths) {
            // "C:\" gives "\\.\C:".
            if (path.size() == 3 && path[1] == ':' && path[2] == '\\') {
                const std::string device = "\\\\.\\" + path.substr(0, 2);
                if (std::find(volumes_.begin(), volumes_.end(), device) == volumes_.end()) {
                    volumes_.push_back(device);
                }
            }
        }
        return true;
    }

private:
    bool ListedPath(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const std::string& listed : listed_.interfaces) {
            if (EqualNoCase(listed, path)) {
                return true;
            }
        }
        // Taken by value, since the trailing separator is cut off for the comparison and the
        // record must keep it.
        for (std::string volume : volumes_) {
            // A volume's name ends with a separator its device path has not.
            if (!volume.empty() && volume.back() == '\\') {
                volume.pop_back();
            }
            if (EqualNoCase(volume, path)) {
                return true;
            }
        }
        return false;
    }

    bool ListedDisk(uint32_t number) {
        std::lock_guard<std::mutex> guard(lock_);
        for (uint32_t disk : listed_.disks) {
            if (disk == number) {
                return true;
            }
        }
        return false;
    }

    // Asks the open device itself for its type and number. A failed request or an answer shorter
    // than 12 bytes counts as no match.
    bool IsDisk(uint64_t handle, uint32_t number) {
        uint8_t answer[kDeviceNumberSize] = {};
        uint32_t returned = 0;
        if (calls_->Control(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, answer, sizeof(answer),
                            returned) != 0 ||
            returned < kDeviceNumberSize) {
            return false;
        }
        // Puts 4 bytes together with the lowest first: 01 01 00 00 gives 257. The type lies at
        // offset 0 and the number at 4; the partition number at 8 is not compared.
        auto field = [&answer](size_t offset) {
            return static_cast<uint32_t>(answer[offset]) | static_cast<uint32_t>(answer[offset + 1]) << 8 |
                   static_cast<uint32_t>(answer[offset + 2]) << 16 | static_cast<uint32_t>(answer[offset + 3]) << 24;
        };
        return field(0) == FILE_DEVICE_DISK && field(4) == number;
    }

    const std::shared_ptr<StorageCalls> calls_;
    std::mutex lock_;
    // The tree in it is null until a listing has succeeded.
    Listed listed_;
    std::vector<std::string> volumes_; // device paths of the volumes listed
};

} // namespace

std::shared_ptr<DeviceBackEnd> MakeWindowsBackEnd(std::shared_ptr<StorageCalls> calls) {
    return std::make_shared<WindowsBackEnd>(std::move(calls));
}

// Tries the interfaces directly on the StorageCalls, without a back end or its records. Failures
// other than denied access are not reported.
std::vector<std::string> StorageAccessProblems(StorageCalls& calls) {
    std::vector<std::string> problems;
    // The loop's range is a member of the returned Listing, which keeps that temporary alive until
    // the loop ends.
    for (const ListedNode& node : calls.ListStorage().nodes) {
        if (node.storagePortInterface.empty()) {
            continue;
        }
        uint64_t handle = 0;
        // Opened for writing too, as read access alone would not show that the rights suffice.
        const uint32_t failure = calls.Open(node.storagePortInterface, true, handle);
        if (failure == 0) {
            calls.Close(handle);
        } else if (failure == ERROR_ACCESS_DENIED) {
            problems.push_back(node.storagePortInterface + " (" +
                               (node.description.empty() ? node.instanceId : node.description) +
                               "): cannot be opened for reading and writing (access denied); run as an "
                               "administrator");
        }
    }
    return problems;
}

} // namespace Win32
} // namespace Platform
