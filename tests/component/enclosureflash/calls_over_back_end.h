// The Windows storage back end's calls of the system (platform/win32/
// storage_calls.h) answered by another back end's devices, here the
// simulated machine's: its tree as the listing, its handles as the
// system's. The main job then runs through the Windows back end's listing,
// opens and pass-through on the simulated devices.
#pragma once

#include "platform/devices/device_back_end.h"
#include "platform/devices/devio.h"
#include "platform/win32/storage_calls.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace EngineTest {

// Handles are numbers given out by Open and looked up in open_, which owns the device objects
// until Close. The public counters let a test see how often the listing and the requests went
// through here.
class CallsOverBackEnd : public Platform::Win32::StorageCalls {
public:
    explicit CallsOverBackEnd(std::shared_ptr<Platform::DeviceBackEnd> devices) : devices_(std::move(devices)) {}

    Platform::Win32::Listing ListStorage() override {
        Platform::Win32::Listing listing;
        for (const Platform::DeviceNode& node : *devices_->CurrentDeviceTree()) {
            // The root of the tree is left out of the listing.
            if (node.instanceId == "HTREE\\ROOT\\0") {
                continue;
            }
            Platform::Win32::ListedNode listed;
            // Copies only the DeviceNode part; the fields that ListedNode adds are filled
            // separately.
            static_cast<Platform::DeviceNode&>(listed) = node;
            listed.hasDiskNumber = DiskNumber(node.diskInterface, listed.diskNumber);
            listing.nodes.push_back(listed);
        }
        ++listings;
        return listing;
    }

    // Returns 0 or the back end's error, and leaves the handle untouched on failure. Numbers start
    // at 1 and are not reused, so a closed handle can't come to mean a later device.
    uint32_t Open(const std::string& path, bool write, uint64_t& handle) override {
        Platform::DWORD error = 0;
        Platform::DeviceHandleObject* device = devices_->Open(
            path, Platform::GENERIC_READ | (write ? Platform::GENERIC_WRITE : 0), error);
        if (device == nullptr) {
            return error;
        }
        handle = ++last_;
        open_[handle].reset(device);
        return 0;
    }

    uint32_t Control(uint64_t handle, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t& returned) override {
        Platform::DWORD given = 0;
        // A handle that is not open makes at() throw std::out_of_range instead of returning an
        // error. The returned size is passed on even when the request fails.
        const Platform::DWORD error = open_.at(handle)->Control(code, in, inSize, out, outSize, &given);
        returned = given;
        ++requests;
        return error;
    }

    void Close(uint64_t handle) override { open_.erase(handle); }

    std::vector<std::string> VolumeNames() override { return devices_->VolumeNames(); }

    bool VolumePathNames(const std::string& volume, std::vector<std::string>& paths) override {
        return devices_->VolumePathNames(volume, paths);
    }

    size_t listings = 0;
    size_t requests = 0;

private:
    // The disk's number, as the listing reads it of its interface.
    bool DiskNumber(const std::string& path, uint32_t& number) {
        if (path.empty()) {
            return false;
        }
        Platform::DWORD error = 0;
        // Opened directly on the back end, so this takes no handle number, does not count in
        // requests, and closes on return.
        std::unique_ptr<Platform::DeviceHandleObject> disk(devices_->Open(path, Platform::GENERIC_READ, error));
        uint8_t answer[12] = {};
        Platform::DWORD returned = 0;
        // The null test must come first, since the request is made through the pointer. An answer
        // shorter than 12 bytes counts as no number.
        if (!disk ||
            disk->Control(Platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, answer, sizeof(answer), &returned) !=
                0 ||
            returned < sizeof(answer)) {
            return false;
        }
        // The answer holds three 32-bit fields, and the disk number is the second, low byte first:
        // bytes 02 01 00 00 give 0x102, disk 258.
        number = static_cast<uint32_t>(answer[4]) | static_cast<uint32_t>(answer[5]) << 8 |
                 static_cast<uint32_t>(answer[6]) << 16 | static_cast<uint32_t>(answer[7]) << 24;
        return true;
    }

    std::shared_ptr<Platform::DeviceBackEnd> devices_;
    std::map<uint64_t, std::unique_ptr<Platform::DeviceHandleObject>> open_;
    uint64_t last_ = 0;
};

} // namespace EngineTest
