/*
 * Lays out a host's devices as one flat answer: a header, one record per bus, then the device
 * entries, linked by offsets counted from the answer's first byte. The sorted devices are gone
 * through twice: the first pass counts what each bus can chain, as the bus records stand before
 * the entries, and the second appends and links the entries. Both passes must judge by the same
 * limits, or a bus would state a count its chain does not bear out.
 */
#include "platform/linux/inquiry_data.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/devices/devio.h"

namespace Platform {
namespace Linux {

namespace {

constexpr size_t kBusDataOffset = offsetof(SCSI_ADAPTER_BUS_INFO, BusData);
constexpr size_t kEntryHeader = offsetof(SCSI_INQUIRY_DATA, InquiryData);
constexpr uint8_t kUnknownInitiator = 0xFF;
// A listing's most buses and a bus's most units: what a byte counts.
constexpr unsigned kMostBuses = 0xFF;
constexpr unsigned kMostUnits = 0xFF;

// Rounds up to a multiple of 8 and leaves a multiple as it is: 13 gives 16, 16 stays 16.
size_t Aligned(size_t offset) {
    return (offset + 7) & ~static_cast<size_t>(7);
}

// Writes the lowest byte first, whatever the machine's byte order: 0x130 becomes 30 01 00 00. The
// four bytes must already be within the vector, which is not grown here.
void PutLE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace

std::vector<uint8_t> BuildInquiryData(const std::vector<ScsiDevice>& devices, std::vector<std::string>& notes) {
    std::vector<ScsiDevice> sorted = devices;
    // Sorting puts a bus's units side by side, which the linking below counts on: it remembers
    // just the last entry made.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ScsiDevice& a, const ScsiDevice& b) {
        return a.channel != b.channel ? a.channel < b.channel
                                      : (a.target != b.target ? a.target < b.target : a.lun < b.lun);
    });
    // Each bus's units that fit an entry, and whether one is left out.
    std::vector<unsigned> fitting(1, 0);
    // Both vectors begin with bus 0, so an empty device list still answers one bus, with no units.
    std::vector<bool> leftOut(1, false);
    for (const ScsiDevice& device : sorted) {
        const unsigned bus = device.channel < kMostBuses ? device.channel : 0;
        if (bus >= fitting.size()) {
            fitting.resize(bus + 1, 0);
            leftOut.resize(bus + 1, false);
        }
        if (device.channel >= kMostBuses || device.target > 0xFF || device.lun > 0xFF) {
            leftOut[bus] = true;
        } else {
            ++fitting[bus];
        }
    }
    const size_t buses = fitting.size();
    // A bus with a unit left out chains at most one fewer than a bus holds,
    // and states one more than it chains.
    std::vector<unsigned> room(buses, 0);
    for (size_t bus = 0; bus < buses; ++bus) {
        leftOut[bus] = leftOut[bus] || fitting[bus] > kMostUnits;
        // 300 fitting units give a chain of 254 and a stated 255; 3 fitting units and one with LUN
        // 300 give a chain of 3 and a stated 4. Without the cut to 254, the extra one could
        // overflow the count's byte.
        room[bus] = leftOut[bus] ? std::min(fitting[bus], kMostUnits - 1) : fitting[bus];
    }
    std::vector<uint8_t> answer(Aligned(kBusDataOffset + buses * sizeof(SCSI_BUS_DATA)), 0);
    answer[offsetof(SCSI_ADAPTER_BUS_INFO, NumberOfBuses)] = static_cast<uint8_t>(buses);
    for (size_t bus = 0; bus < buses; ++bus) {
        const size_t busData = kBusDataOffset + bus * sizeof(SCSI_BUS_DATA);
        answer[busData + offsetof(SCSI_BUS_DATA, InitiatorBusId)] = kUnknownInitiator;
        answer[busData + offsetof(SCSI_BUS_DATA, NumberOfLogicalUnits)] =
            static_cast<uint8_t>(room[bus] + (leftOut[bus] ? 1 : 0));
    }
    std::vector<unsigned> chained(buses, 0);
    size_t previous = 0; // the last entry of the bus being filled; 0: none yet
    unsigned previousBus = 0;
    for (const ScsiDevice& device : sorted) {
        const std::string address = DeviceAddressText(device);
        const bool fits = device.channel < kMostBuses && device.target <= 0xFF && device.lun <= 0xFF;
        // The fit is tested first, as a channel above 254 has no element in these two vectors.
        if (!fits || chained[device.channel] == room[device.channel]) {
            std::string why = "its bus lists as many units as a listing holds";
            if (!fits && !device.unread.empty()) {
                why = device.unread;
            } else if (device.channel >= kMostBuses) {
                why = "its channel is above 254, beyond a listing's buses";
            } else if (!fits) {
                why = "its target or LUN is above 255, beyond a listing's entries";
            }
            notes.push_back("SCSI device " + address + " is left out of its host's listing, which says a unit is " +
                            "missing: " + why);
            continue;
        }
        const std::vector<uint8_t> none;
        const std::vector<uint8_t>& inquiry = device.unread.empty() ? device.inquiry : none;
        if (!device.unread.empty()) {
            notes.push_back("SCSI device " + address + " is listed without its INQUIRY data, as not read: " +
                            device.unread);
        }
        // The answer's size is kept a multiple of 8, so its end is where the next entry may start.
        // Positions are held as offsets, not pointers, because growing the vector may move its
        // bytes.
        const size_t entry = answer.size();
        const size_t busData = kBusDataOffset + device.channel * sizeof(SCSI_BUS_DATA);
        const size_t length = std::min<size_t>(inquiry.size(), 0xFF);
        // The added bytes are zero, so the last entry of a bus keeps a NextInquiryDataOffset of 0,
        // which ends the chain.
        answer.resize(Aligned(entry + kEntryHeader + length), 0);
        answer[entry + offsetof(SCSI_INQUIRY_DATA, PathId)] = static_cast<uint8_t>(device.channel);
        answer[entry + offsetof(SCSI_INQUIRY_DATA, TargetId)] = static_cast<uint8_t>(device.target);
        answer[entry + offsetof(SCSI_INQUIRY_DATA, Lun)] = static_cast<uint8_t>(device.lun);
        answer[entry + offsetof(SCSI_INQUIRY_DATA, DeviceClaimed)] = device.claimed ? 1 : 0;
        PutLE32(answer, entry + offsetof(SCSI_INQUIRY_DATA, InquiryDataLength), static_cast<uint32_t>(length));
        if (length > 0) {
            std::memcpy(&answer[entry + kEntryHeader], inquiry.data(), length);
        }
        // The test for 0 is needed because previousBus starts out equal to bus 0. A bus's first
        // entry is linked from its bus record; a bus without entries keeps offset 0 there.
        if (previous != 0 && previousBus == device.channel) {
            PutLE32(answer, previous + offsetof(SCSI_INQUIRY_DATA, NextInquiryDataOffset),
                    static_cast<uint32_t>(entry));
        } else {
            PutLE32(answer, busData + offsetof(SCSI_BUS_DATA, InquiryDataOffset), static_cast<uint32_t>(entry));
        }
        ++chained[device.channel];
        previous = entry;
        previousBus = device.channel;
    }
    return answer;
}

// Copies all or nothing: a buffer that is too small is left untouched, with 0 bytes reported.
DWORD DeliverInquiryData(const std::vector<uint8_t>& answer, void* out, DWORD outSize,
                         DWORD* bytesReturned) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    if (out == nullptr || outSize < answer.size()) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(out, answer.data(), answer.size());
    if (bytesReturned != nullptr) {
        *bytesReturned = static_cast<DWORD>(answer.size());
    }
    return ERROR_SUCCESS;
}

} // namespace Linux
} // namespace Platform
