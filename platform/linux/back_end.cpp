#include "platform/linux/back_end.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/devices/devio.h"
#include "platform/devices/said_once.h"
#include "platform/linux/inquiry_data.h"
#include "platform/linux/linux_testing.h"
#include "platform/linux/pass_through.h"
#include "platform/linux/sysfs.h"
#include "platform/os/wide_text.h"
#include "platform/process/process_objects.h"

namespace Platform {
namespace Linux {

namespace {

constexpr unsigned kEnclosureType = 0x0D;
// An INQUIRY for a device sysfs has no INQUIRY data of.
constexpr uint8_t kInquiryLength = 96;
constexpr DWORD kInquiryTimeOutSeconds = 10;
// The most sg nodes kept open between handles: one per enclosure processor
// on most machines, a small part of a process's descriptors.
constexpr size_t kKeptNodes = 64;
// A request when the host's devices cannot be listed, and one to a device
// sysfs lists without a node that may be opened: it failed, and no device
// is said to be gone.
constexpr DWORD kListingUnread = ERROR_IO_DEVICE;
constexpr DWORD kUnreachable = ERROR_IO_DEVICE;


std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value & 0xFFFFu);
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string PortPath(unsigned host) {
    return "\\\\.\\Scsi" + std::to_string(host) + ":";
}

DeviceNode NodeOfHost(const ScsiHost& host) {
    DeviceNode node;
    const std::string number = std::to_string(host.number);
    if (host.onPci) {
        const PciFunction& pci = host.pci;
        const std::string ids = "PCI\\VEN_" + Hex4(pci.vendorId) + "&DEV_" + Hex4(pci.deviceId);
        const std::string subsystem =
            ids + "&SUBSYS_" + Hex4(pci.subsystemDeviceId) + Hex4(pci.subsystemVendorId);
        node.instanceId = subsystem + "\\" + Upper(pci.address) + "&" + number;
        if (pci.hasRevision) {
            char revision[8];
            std::snprintf(revision, sizeof(revision), "%02X", pci.revision & 0xFFu);
            node.hardwareIds.push_back(subsystem + "&REV_" + revision);
        }
        node.hardwareIds.push_back(subsystem);
        node.hardwareIds.push_back(ids);
        node.location = "PCI bus " + std::to_string(pci.bus) + ", device " + std::to_string(pci.device) +
                        ", function " + std::to_string(pci.function);
        node.hasUiNumber = pci.hasSlot;
        node.uiNumber = pci.slot;
    } else {
        node.instanceId = "SCSI\\HOST_" + host.procName + "\\" + number;
        node.hardwareIds.push_back("SCSI\\HOST_" + host.procName);
    }
    node.service = host.driver;
    node.driverVersion = host.driverVersion;
    node.description = "SCSI host " + number + " (" + host.driver + ")";
    node.storagePortInterface = PortPath(host.number);
    return node;
}

// "\\.\ScsiN:" in any case: true with N.
bool ParsePortPath(const std::string& path, unsigned& host) {
    const std::string prefix = "\\\\.\\scsi";
    if (path.size() < prefix.size() + 2 || path.size() > prefix.size() + 10 || path.back() != ':' ||
        !EqualNoCase(path.substr(0, prefix.size()), prefix)) {
        return false;
    }
    const std::string digits = path.substr(prefix.size(), path.size() - prefix.size() - 1);
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    host = static_cast<unsigned>(std::stoul(digits));
    return true;
}

// An open sg node, closed when the last request that uses it ends and the
// back end no longer keeps it.
struct SgNode {
    SgNode(std::shared_ptr<SgTransport> transport, int descriptor)
        : transport(std::move(transport)), descriptor(descriptor) {}
    ~SgNode() { transport->Close(descriptor); }
    SgNode(const SgNode&) = delete;
    SgNode& operator=(const SgNode&) = delete;

    std::shared_ptr<SgTransport> transport;
    int descriptor;
};

// Opens a device's node the listing found, once the node says it is that
// device: null with the OS error. sg minors are reused (the listed device
// gone and another come at its node between the listing and the open), and
// /dev need not match sysfs (nodes made by hand, a container): a node that
// is another device, or no sg node, is closed unused, as a device not
// there.
std::shared_ptr<SgNode> OpenNode(const ScsiDevice& device, DWORD& error) {
    std::shared_ptr<SgTransport> transport = CurrentSgTransport();
    const std::string path = "/dev/" + device.sgName;
    int failure = 0;
    int descriptor = transport->Open(path, failure);
    if (descriptor < 0) {
        error = ErrorOfErrno(failure);
        return nullptr;
    }
    std::shared_ptr<SgNode> node = std::make_shared<SgNode>(std::move(transport), descriptor);
    struct sg_scsi_id opened = {};
    failure = node->transport->Identify(descriptor, opened);
    std::string other;
    if (failure == ENOTTY || failure == EINVAL) {
        other = std::string("it does not say which device it is: ") + std::strerror(failure);
    } else if (failure != 0) {
        error = ErrorOfErrno(failure);
        return nullptr;
    } else if (opened.host_no < 0 || static_cast<unsigned>(opened.host_no) != device.host || opened.channel < 0 ||
               static_cast<unsigned>(opened.channel) != device.channel || opened.scsi_id < 0 ||
               static_cast<unsigned>(opened.scsi_id) != device.target || opened.lun < 0 ||
               static_cast<unsigned>(opened.lun) != device.lun) {
        other = "it is " + std::to_string(opened.host_no) + ":" + std::to_string(opened.channel) + ":" +
                std::to_string(opened.scsi_id) + ":" + std::to_string(opened.lun);
    }
    if (!other.empty()) {
        SayOnce({path + " is not SCSI device " + DeviceAddressText(device) + " (" + other + "): not used"});
        error = ERROR_DEVICE_NOT_CONNECTED;
        return nullptr;
    }
    return node;
}

unsigned AddressKey(unsigned channel, unsigned target, unsigned lun) {
    return (channel << 16) | (target << 8) | lun;
}

// One device's open node: its address key (AddressKey) and the node.
struct DeviceNodeOf {
    unsigned key = 0;
    std::shared_ptr<SgNode> node; // null: none
};

// The sg nodes opened for earlier handles, kept open for the next ones. The
// senders open the adapter for every command, and reading the host's
// listing again and opening and closing the device's node each time cost
// the command about three times what the kernel and the device take for it
// (docs/benchmarks.md). A kept node is taken again only while the sg
// driver says its device is still there (SgTransport::Attached, no hang-up):
// then it is the device at that address, as a fresh listing would find it
// (a device keeps its address; one that comes back gets a node of its
// own). A node whose device went, or a request on it answered
// ERROR_DEVICE_NOT_CONNECTED, is dropped, and its slot taken by the next
// node kept. At most kKeptNodes are kept; with no slot free, the one taken
// longest ago is replaced. They are closed when the back end ends (the
// library's unload).
class KeptNodes {
public:
    // The node kept for a device, null when there is none or its device went.
    std::shared_ptr<SgNode> Find(unsigned host, unsigned key) {
        return Take(host, [key](const Entry& entry) { return entry.key == key; }).node;
    }

    // The node of the host's device taken last, while it is still there:
    // then the host is there too (the kernel takes a host's devices away
    // before the host).
    DeviceNodeOf FindOfHost(unsigned host) {
        return Take(host, [](const Entry&) { return true; });
    }

    // Keeps the device's node, in place of the one kept for it before.
    void Keep(unsigned host, unsigned key, const std::shared_ptr<SgNode>& node) {
        std::shared_ptr<SgNode> replaced; // closed outside the lock
        std::lock_guard<std::mutex> guard(lock_);
        Entry* slot = nullptr;
        Entry* empty = nullptr; // the first slot whose node was dropped
        for (Entry& entry : entries_) {
            if (entry.node && entry.host == host && entry.key == key) {
                slot = &entry;
            } else if (!entry.node && empty == nullptr) {
                empty = &entry;
            }
        }
        if (slot == nullptr) {
            slot = empty;
        }
        if (slot == nullptr && entries_.size() < kKeptNodes) {
            entries_.emplace_back();
            slot = &entries_.back();
        }
        if (slot == nullptr) {
            slot = &*std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                return a.taken < b.taken;
            });
        }
        replaced = std::move(slot->node);
        slot->host = host;
        slot->key = key;
        slot->node = node;
        slot->taken = ++taken_;
    }

    // Drops the device's node, when it is the one kept.
    void Forget(unsigned host, unsigned key, const std::shared_ptr<SgNode>& node) {
        std::shared_ptr<SgNode> dropped; // closed outside the lock
        std::lock_guard<std::mutex> guard(lock_);
        for (Entry& entry : entries_) {
            if (entry.node == node && entry.host == host && entry.key == key) {
                dropped = std::move(entry.node);
            }
        }
    }

private:
    struct Entry {
        unsigned host = 0;
        unsigned key = 0;
        std::shared_ptr<SgNode> node;
        uint64_t taken = 0; // when it was kept or taken last
    };

    // The host's node taken last among those `chosen` says, while its
    // device is still there; one whose device went is dropped.
    template <class Chosen> DeviceNodeOf Take(unsigned host, Chosen chosen) {
        DeviceNodeOf found;
        {
            std::lock_guard<std::mutex> guard(lock_);
            Entry* last = nullptr;
            for (Entry& entry : entries_) {
                if (entry.node && entry.host == host && chosen(entry) && (!last || entry.taken > last->taken)) {
                    last = &entry;
                }
            }
            if (last == nullptr) {
                return found;
            }
            last->taken = ++taken_;
            found.key = last->key;
            found.node = last->node;
        }
        if (!found.node->transport->Attached(found.node->descriptor)) {
            Forget(host, found.key, found.node);
            found.node.reset();
        }
        return found;
    }

    std::mutex lock_;
    std::vector<Entry> entries_;
    uint64_t taken_ = 0;
};

class LinuxDeviceHandle : public DeviceHandleObject {
public:
    // `checked`: a kept node of the host whose device was there as the
    // handle was opened, which its first request to that device takes
    // without asking again.
    LinuxDeviceHandle(unsigned host, DWORD access, std::shared_ptr<KeptNodes> kept, DeviceNodeOf checked)
        : host_(host), access_(access), kept_(std::move(kept)) {
        if (checked.node) {
            nodes_.emplace(checked.key, std::move(checked.node));
        }
    }

    DWORD Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* bytesReturned) override {
        if (bytesReturned != nullptr) {
            *bytesReturned = 0;
        }
        if ((in == nullptr && inSize > 0) || (out == nullptr && outSize > 0)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (!AccessAllows(access_, code)) {
            return ERROR_ACCESS_DENIED;
        }
        switch (code) {
        case IOCTL_SCSI_PASS_THROUGH_DIRECT:
            return PassThrough(in, inSize, out, outSize, bytesReturned);
        case IOCTL_SCSI_GET_INQUIRY_DATA:
            return InquiryData(out, outSize, bytesReturned);
        case IOCTL_SCSI_RESCAN_BUS: {
            int failure = WriteHostScan(host_, "- - -");
            return failure == 0 ? ERROR_SUCCESS : ErrorOfErrno(failure);
        }
        default:
            return ERROR_INVALID_FUNCTION;
        }
    }

private:
    DWORD PassThrough(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) {
        PassThroughAddress address;
        DWORD error = CheckPassThrough(in, inSize, outSize, address);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        std::shared_ptr<SgNode> node = Node(address.channel, address.target, address.lun, error);
        if (!node) {
            return error;
        }
        error = SendPassThrough(*node->transport, node->descriptor, in, inSize, out, outSize, bytesReturned);
        if (error == ERROR_DEVICE_NOT_CONNECTED) {
            Forget(address.channel, address.target, address.lun, node);
        }
        return error;
    }

    DWORD InquiryData(void* out, DWORD outSize, DWORD* bytesReturned) {
        std::vector<std::string> notes;
        std::vector<ScsiDevice> devices;
        int failure = 0;
        if (!ListScsiDevices(host_, devices, notes, failure)) {
            SayOnce(notes);
            return kListingUnread;
        }
        for (ScsiDevice& device : devices) {
            if (device.unread.empty() && device.inquiry.empty()) {
                DWORD error = AskInquiry(device);
                if (error != ERROR_SUCCESS) {
                    char why[64];
                    std::snprintf(why, sizeof(why), "OS error %u", static_cast<unsigned>(error));
                    device.unread = "sysfs has no INQUIRY data of it, and an INQUIRY through " + device.sgName +
                                    " failed (" + why + ")";
                }
            }
        }
        std::vector<uint8_t> answer = BuildInquiryData(devices, notes);
        SayOnce(notes);
        return DeliverInquiryData(answer, out, outSize, bytesReturned);
    }

    // A standard INQUIRY on the device's node, for the data sysfs lacks.
    DWORD AskInquiry(ScsiDevice& device) {
        uint8_t data[kInquiryLength] = {};
        uint8_t request[sizeof(SCSI_PASS_THROUGH_DIRECT) + 32] = {};
        SCSI_PASS_THROUGH_DIRECT header = {};
        header.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
        header.PathId = static_cast<uint8_t>(device.channel);
        header.TargetId = static_cast<uint8_t>(device.target);
        header.Lun = static_cast<uint8_t>(device.lun);
        header.CdbLength = 6;
        header.SenseInfoLength = 32;
        header.DataIn = SCSI_IOCTL_DATA_IN;
        header.DataTransferLength = sizeof(data);
        header.TimeOutValue = kInquiryTimeOutSeconds;
        header.DataBuffer = data;
        header.SenseInfoOffset = sizeof(SCSI_PASS_THROUGH_DIRECT);
        header.Cdb[0] = 0x12; // INQUIRY
        header.Cdb[4] = kInquiryLength;
        std::memcpy(request, &header, sizeof(header));
        DWORD returned = 0;
        DWORD error = PassThrough(request, sizeof(request), request, sizeof(request), &returned);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        std::memcpy(&header, request, sizeof(header));
        if (header.ScsiStatus != 0 || header.DataTransferLength < 5) {
            return ERROR_IO_DEVICE;
        }
        device.inquiry.assign(data, data + header.DataTransferLength);
        return ERROR_SUCCESS;
    }

    // The open node of a device of the host: this handle's, else the one
    // the back end kept for it, else the one the listing names, opened now.
    std::shared_ptr<SgNode> Node(unsigned channel, unsigned target, unsigned lun, DWORD& error) {
        const unsigned key = AddressKey(channel, target, lun);
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = nodes_.find(key);
            if (found != nodes_.end()) {
                return found->second;
            }
        }
        std::shared_ptr<SgNode> node = kept_->Find(host_, key);
        if (!node) {
            std::vector<std::string> notes;
            std::vector<ScsiDevice> devices;
            int failure = 0;
            const bool listed = ListScsiDevices(host_, devices, notes, failure);
            SayOnce(notes);
            if (!listed) {
                error = kListingUnread;
                return nullptr;
            }
            auto device = std::find_if(devices.begin(), devices.end(), [&](const ScsiDevice& one) {
                return one.channel == channel && one.target == target && one.lun == lun;
            });
            if (device == devices.end()) {
                error = ERROR_DEVICE_NOT_CONNECTED;
                return nullptr;
            }
            if (device->sgName.empty()) {
                error = kUnreachable; // there, but no node of it may be opened
                return nullptr;
            }
            node = OpenNode(*device, error);
            if (!node) {
                return nullptr;
            }
            kept_->Keep(host_, key, node);
        }
        std::lock_guard<std::mutex> guard(lock_);
        // Another request may have found one meanwhile: one stays.
        return nodes_.emplace(key, node).first->second;
    }

    // A node whose device is gone: the next request opens what the listing
    // then names.
    void Forget(unsigned channel, unsigned target, unsigned lun, const std::shared_ptr<SgNode>& node) {
        const unsigned key = AddressKey(channel, target, lun);
        kept_->Forget(host_, key, node);
        std::lock_guard<std::mutex> guard(lock_);
        auto found = nodes_.find(key);
        if (found != nodes_.end() && found->second == node) {
            nodes_.erase(found);
        }
    }

    const unsigned host_;
    const DWORD access_;
    const std::shared_ptr<KeptNodes> kept_;
    std::mutex lock_;
    std::map<unsigned, std::shared_ptr<SgNode>> nodes_;
};

class LinuxBackEnd : public DeviceBackEnd {
public:
    DeviceHandleObject* Open(const std::string& path, DWORD access, DWORD& error) override {
        unsigned host = 0;
        if (!ParsePortPath(path, host)) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        // A device of the host still there says the host is: one question
        // to the sg driver, and none to sysfs, for the open and the command
        // after it.
        DeviceNodeOf checked = kept_->FindOfHost(host);
        if (!checked.node && !ScsiHostPresent(host)) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        return new LinuxDeviceHandle(host, access, kept_, std::move(checked));
    }

    std::shared_ptr<const DeviceTree> CurrentDeviceTree() override {
        std::vector<ScsiHostEntry> entries = ListScsiHostEntries();
        if (tree_ && readWhole_ && entries == entries_) {
            return tree_;
        }
        std::vector<std::string> notes;
        std::vector<ScsiHost> hosts = ListScsiHosts(notes);
        // A host skipped or read in part (a read that failed, maybe only
        // for a moment) is read again at the next call.
        readWhole_ = notes.empty();
        DeviceTree tree;
        DeviceNode root;
        root.instanceId = "HTREE\\ROOT\\0";
        tree.push_back(root);
        for (const ScsiHost& host : hosts) {
            tree.push_back(NodeOfHost(host));
            notes.push_back("SCSI host " + std::to_string(host.number) + " (driver " + host.driver + ", " +
                            PortPath(host.number) +
                            ") is reached as a plain adapter: only its SCSI devices are reached (the "
                            "array-controller and CSMI requests are not available on Linux)");
        }
        SayOnce(notes);
        entries_ = std::move(entries);
        tree_ = std::make_shared<const DeviceTree>(std::move(tree));
        return tree_;
    }

    std::vector<std::string> VolumeNames() override { return std::vector<std::string>(); }

    bool VolumePathNames(const std::string& /*volume*/, std::vector<std::string>& /*paths*/) override {
        return false;
    }

private:
    std::vector<ScsiHostEntry> entries_; // what tree_ was made from
    bool readWhole_ = false;             // and whether every host read whole
    std::shared_ptr<const DeviceTree> tree_;
    const std::shared_ptr<KeptNodes> kept_ = std::make_shared<KeptNodes>();
};

} // namespace

void ForgetSaidLinesForTesting() {
    Platform::ForgetSaidLinesForTesting();
}

std::shared_ptr<DeviceBackEnd> MakeLinuxBackEnd() {
    return std::make_shared<LinuxBackEnd>();
}

std::vector<std::string> EnclosureNodeAccessProblems() {
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    std::shared_ptr<SgTransport> transport = CurrentSgTransport();
    for (const ScsiHost& host : ListScsiHosts(notes)) {
        std::vector<ScsiDevice> devices;
        int failure = 0;
        ListScsiDevices(host.number, devices, notes, failure);
        for (const ScsiDevice& device : devices) {
            if (device.type != kEnclosureType || device.sgName.empty()) {
                continue;
            }
            const std::string node = "/dev/" + device.sgName;
            int failure = 0;
            int descriptor = transport->Open(node, failure);
            if (descriptor >= 0) {
                transport->Close(descriptor);
                continue;
            }
            if (failure == EACCES || failure == EPERM) {
                problems.push_back(node + " (enclosure processor " + DeviceAddressText(device) +
                                   "): cannot be opened for reading and writing (" + std::strerror(failure) +
                                   "); run as root, or with read-write access to " + node);
            }
        }
    }
    return problems;
}

} // namespace Linux
} // namespace Platform
