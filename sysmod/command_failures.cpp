/*
 * Collects, between a begin and an end, which commands failed and which devices the walks listed,
 * grouped by adapter path. Command outcomes are filtered by IsNotedOutcome before
 * NoteCommandFailure records them; a walk announces itself with NoteDeviceWalk and then reports
 * each device. One mutex guards the shared state, and notes made while no watch is open are
 * dropped. The two result functions return copies, so callers can go through them without holding
 * the lock.
 */
#include "sysmod/command_failures.h"

#include <algorithm>
#include <mutex>

namespace Interface {
namespace SysMod {

namespace {

// The lock covers the other three members. Both collections are vectors, which keeps adapters in
// the order they were first noted.
struct Watch {
    std::mutex lock;
    bool open = false;
    CommandFailureList failures;
    std::vector<AdapterListing> listings;
};

Watch& TheWatch() {
    // Built on first use, so a call made during static initialisation elsewhere still finds a
    // finished object.
    static Watch watch;
    return watch;
}

// The sense key of fixed or descriptor sense data; 0 when there is none.
Platform::BYTE SenseKeyOf(const Platform::BYTE* sense, Platform::DWORD length) {
    if (sense == nullptr || length < 2) {
        return 0;
    }
    // The mask drops the top bit, so 0xF0 is read as format 0x70. Descriptor formats keep the key
    // in byte 1, fixed formats in byte 2: both 72 05 and 70 00 05 give 5. That is why fixed data
    // needs a third byte.
    const Platform::BYTE format = sense[0] & 0x7F;
    if (format == 0x72 || format == 0x73) {
        return sense[1] & 0x0F;
    }
    if ((format == 0x70 || format == 0x71) && length >= 3) {
        return sense[2] & 0x0F;
    }
    return 0;
}

const Platform::BYTE kScsiStatusCheckCondition = 0x02;
const Platform::BYTE kSenseKeyIllegalRequest = 0x05;

} // namespace

void BeginCommandFailureWatch() {
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.open = true;
    watch.failures.clear();
    watch.listings.clear();
}

void EndCommandFailureWatch() {
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.open = false;
}

void NoteCommandFailure(const std::string& path, const std::string& what) {
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    if (!watch.open) {
        return;
    }
    auto adapter = std::find_if(watch.failures.begin(), watch.failures.end(),
                                [&path](const CommandFailureList::value_type& entry) {
                                    return entry.first == path;
                                });
    if (adapter == watch.failures.end()) {
        watch.failures.emplace_back(path, std::vector<std::string>());
        // emplace_back may move the vector's storage, so the position is taken again from the end.
        adapter = watch.failures.end() - 1;
    }
    if (std::find(adapter->second.begin(), adapter->second.end(), what) == adapter->second.end()) {
        adapter->second.push_back(what);
    }
}

bool IsNotedOutcome(bool sent, Platform::BYTE scsiStatus, Platform::WORD commandStatus,
                    const Platform::BYTE* sense, Platform::DWORD senseLength) {
    if (sent && scsiStatus == 0 && commandStatus == 0) {
        return false;
    }
    // Also applies when the send failed or the command status is not 0. Status 2 with sense 70 00
    // 05 is not noted, while the same status with 70 00 03, or with no sense at all, is. A GOOD
    // status with command status 3 is noted as well.
    if (scsiStatus == kScsiStatusCheckCondition &&
        SenseKeyOf(sense, senseLength) == kSenseKeyIllegalRequest) {
        return false; // the device answered: nothing of that kind there
    }
    return true;
}

void NoteCommandOutcome(const std::string& path, const char* what, bool sent,
                        Platform::BYTE scsiStatus, Platform::WORD commandStatus,
                        const Platform::BYTE* sense, Platform::DWORD senseLength) {
    if (IsNotedOutcome(sent, scsiStatus, commandStatus, sense, senseLength)) {
        NoteCommandFailure(path, what);
    }
}

CommandFailureList CommandFailures() {
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    return watch.failures;
}

namespace {

// The adapter's listing (added when missing); the watch's lock is held.
AdapterListing& ListingOf(Watch& watch, const std::string& path) {
    auto adapter = std::find_if(watch.listings.begin(), watch.listings.end(),
                                [&path](const AdapterListing& entry) { return entry.path == path; });
    if (adapter != watch.listings.end()) {
        return *adapter;
    }
    watch.listings.push_back(AdapterListing());
    watch.listings.back().path = path;
    // The reference points into the vector and holds only until another adapter is added, so
    // callers use it at once, under the lock.
    return watch.listings.back();
}

} // namespace

void NoteDeviceWalk(const std::string& path) {
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    if (watch.open) {
        // Only the latest addresses are dropped; devices keeps what earlier walks learned. A
        // device that has vanished is therefore in devices but not in latestWalk.
        ListingOf(watch, path).latestWalk.clear();
    }
}

void NoteListedDevice(const std::string& path, const std::string& address, ListedDevice what) {
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    if (!watch.open) {
        return;
    }
    AdapterListing& listing = ListingOf(watch, path);
    // Addresses add up until NoteDeviceWalk clears them, so each walk must call that first or the
    // previous walk's addresses remain.
    listing.latestWalk.insert(address);
    // emplace leaves an existing entry alone and returns its position, and the test below decides
    // on replacing it. Unread followed by Other becomes Other, and a later Processor replaces
    // that; a further Unread or Other changes nothing.
    auto known = listing.devices.emplace(address, what).first;
    if (known->second == ListedDevice::Unread ||
        (known->second == ListedDevice::Other && what == ListedDevice::Processor)) {
        known->second = what;
    }
}

std::vector<AdapterListing> DeviceListings() {
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    return watch.listings;
}

} // namespace SysMod
} // namespace Interface
