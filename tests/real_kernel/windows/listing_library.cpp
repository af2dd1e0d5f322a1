// The component library for the Windows host's run in the real-kernel
// guest, under Wine: the same library as vaskflash.dll, but its storage
// back end's listing is its own. Wine's SetupAPI lists no storage device,
// while a device entry of its prefix, "scsi0:", linked to the guest's sg
// node of the enclosure processor, opens as "\\.\Scsi0:" and carries the
// pass-through as SG_IO. So on VASK_PLATFORM=windows the back end the
// settings made at load is replaced by one over the system's own calls
// (the open, DeviceIoControl, the close) whose listing is one SCSI adapter,
// "\\.\Scsi0:", named as the Linux kernel's loopback host 0 (instance id
// "SCSI\HOST_TCM_LOOPBACK\0", service "tcm_loopback"), and no volumes.
// Everything past the listing is the deployed library's road but two
// mends of the counts Wine answers, below.
//
// Wine 8 writes its answers whole but counts fewer bytes than it wrote:
// - IOCTL_SCSI_GET_INQUIRY_DATA: the adapter's listing (one bus, one unit,
//   its 36 bytes of INQUIRY data: 60 bytes), counted 36, the INQUIRY
//   data's length;
// - the pass-through of a command the device answers CHECK CONDITION: the
//   sense bytes at the request's sense offset, counted only up to the end
//   of the request's fixed part (56 bytes), not to the sense's end.
// The system reads no byte past the count it is given, so it would find the
// listing cut short (and say the adapter was not fully read) and a CHECK
// CONDITION without its sense. Each count is raised here to the end of what
// Wine wrote, as the answer's own offsets and lengths give it, within the
// buffer; VASK_WINE_COUNTS=as-given leaves Wine's counts as they are.
#include "platform/devices/device_back_end.h"
#include "platform/devices/devio.h"
#include "platform/process/module_entry.h"
#include "platform/win32/back_end.h"
#include "platform/win32/storage_calls.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Platform::Win32::Listing;
using Platform::Win32::StorageCalls;

class HandedInListing : public StorageCalls {
public:
    explicit HandedInListing(std::shared_ptr<StorageCalls> system) : system_(std::move(system)) {}

    Listing ListStorage() override {
        Platform::Win32::ListedNode adapter;
        adapter.instanceId = "SCSI\\HOST_TCM_LOOPBACK\\0";
        adapter.hardwareIds = {"SCSI\\HOST_TCM_LOOPBACK"};
        adapter.service = "tcm_loopback";
        adapter.description = "SCSI host 0 (tcm_loopback)";
        adapter.storagePortInterface = "\\\\.\\Scsi0:";
        Listing listing;
        listing.nodes.push_back(adapter);
        return listing;
    }

    uint32_t Open(const std::string& path, bool write, uint64_t& handle) override {
        return system_->Open(path, write, handle);
    }

    uint32_t Control(uint64_t handle, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t& returned) override {
        const uint32_t error = system_->Control(handle, code, in, inSize, out, outSize, returned);
        if (error != 0 || !MendCounts()) {
            return error;
        }
        uint32_t end = 0;
        if (code == Platform::IOCTL_SCSI_GET_INQUIRY_DATA) {
            end = ListingEnd(static_cast<const uint8_t*>(out), outSize);
        } else if (code == Platform::IOCTL_SCSI_PASS_THROUGH || code == Platform::IOCTL_SCSI_PASS_THROUGH_DIRECT) {
            end = SenseEnd(static_cast<const uint8_t*>(out), outSize);
        }
        if (end > returned) {
            returned = end;
        }
        return error;
    }

    void Close(uint64_t handle) override { system_->Close(handle); }

    std::vector<std::string> VolumeNames() override { return {}; }

    bool VolumePathNames(const std::string&, std::vector<std::string>& paths) override {
        paths.clear();
        return false;
    }

private:
    static bool MendCounts() {
        const char* setting = std::getenv("VASK_WINE_COUNTS");
        return setting == nullptr || std::strcmp(setting, "as-given") != 0;
    }

    static uint32_t LE32(const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }

    // The end of the listing's last entry within the buffer, 0 when it
    // cannot be followed there. The listing: the number of buses (byte 0),
    // then 8 bytes a bus from byte 4 (its units at +0, its first entry's
    // offset at +4); an entry: the INQUIRY data's length at +4, the next
    // entry's offset at +8, the data from +12.
    static uint32_t ListingEnd(const uint8_t* listing, uint32_t size) {
        if (size < 4) {
            return 0;
        }
        uint64_t end = 4 + 8ull * listing[0];
        if (end > size) {
            return 0;
        }
        for (unsigned bus = 0; bus < listing[0]; ++bus) {
            const uint8_t* data = listing + 4 + 8 * bus;
            uint64_t offset = LE32(data + 4);
            for (unsigned unit = 0; unit < data[0] && offset != 0; ++unit) {
                if (offset + 12 > size) {
                    return 0;
                }
                const uint64_t entryEnd = offset + 12 + LE32(listing + offset + 4);
                if (entryEnd > size) {
                    return 0;
                }
                end = entryEnd > end ? entryEnd : end;
                const uint64_t next = LE32(listing + offset + 8);
                if (next != 0 && next < entryEnd) {
                    return 0;
                }
                offset = next;
            }
        }
        return static_cast<uint32_t>(end);
    }

    // The end of the sense bytes of a pass-through answered with a status
    // other than GOOD, 0 when it has none within the buffer. The request
    // (64-bit): the SCSI status at byte 2, the sense's length at byte 7
    // (the driver's count of what it wrote), its offset at byte 32.
    static uint32_t SenseEnd(const uint8_t* request, uint32_t size) {
        if (size < 36 || request[2] == 0 || request[7] == 0) {
            return 0;
        }
        const uint64_t end = static_cast<uint64_t>(LE32(request + 32)) + request[7];
        return end <= size ? static_cast<uint32_t>(end) : 0;
    }

    std::shared_ptr<StorageCalls> system_;
};

Platform::BOOL Entry(void*, Platform::DWORD reason, void*) {
    const char* platform = std::getenv("VASK_PLATFORM");
    if (reason == Platform::DLL_PROCESS_ATTACH && platform != nullptr && std::strcmp(platform, "windows") == 0 &&
        Platform::InstalledBackEnd()) {
        Platform::InstallBackEnd(Platform::Win32::MakeWindowsBackEnd(
            std::make_shared<HandedInListing>(Platform::Win32::MakeSystemStorageCalls())));
    }
    return 1;
}

Platform::ModuleEntry libraryEntry(&Entry, reinterpret_cast<const void*>(&libraryEntry));

} // namespace
