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

size_t Aligned(size_t offset) {
    return (offset + 7) & ~static_cast<size_t>(7);
}

void PutLE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace

std::vector<uint8_t> BuildInquiryData(const std::vector<ScsiDevice>& devices) {
    std::vector<ScsiDevice> sorted = devices;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ScsiDevice& a, const ScsiDevice& b) {
        return a.channel != b.channel ? a.channel < b.channel
                                      : (a.target != b.target ? a.target < b.target : a.lun < b.lun);
    });
    unsigned buses = 1;
    for (const ScsiDevice& device : sorted) {
        buses = std::max(buses, device.channel + 1);
    }
    std::vector<uint8_t> answer(Aligned(kBusDataOffset + buses * sizeof(SCSI_BUS_DATA)), 0);
    answer[offsetof(SCSI_ADAPTER_BUS_INFO, NumberOfBuses)] = static_cast<uint8_t>(buses);
    for (unsigned bus = 0; bus < buses; ++bus) {
        answer[kBusDataOffset + bus * sizeof(SCSI_BUS_DATA) + offsetof(SCSI_BUS_DATA, InitiatorBusId)] =
            kUnknownInitiator;
    }
    size_t previous = 0; // the last entry of the bus being filled; 0: none yet
    unsigned previousBus = 0;
    for (const ScsiDevice& device : sorted) {
        const size_t entry = answer.size();
        const size_t busData = kBusDataOffset + device.channel * sizeof(SCSI_BUS_DATA);
        const size_t length = std::min<size_t>(device.inquiry.size(), 0xFF);
        if (answer[busData + offsetof(SCSI_BUS_DATA, NumberOfLogicalUnits)] == 0xFF) {
            continue;
        }
        answer.resize(Aligned(entry + kEntryHeader + length), 0);
        answer[entry + offsetof(SCSI_INQUIRY_DATA, PathId)] = static_cast<uint8_t>(device.channel);
        answer[entry + offsetof(SCSI_INQUIRY_DATA, TargetId)] = static_cast<uint8_t>(device.target);
        answer[entry + offsetof(SCSI_INQUIRY_DATA, Lun)] = static_cast<uint8_t>(device.lun);
        answer[entry + offsetof(SCSI_INQUIRY_DATA, DeviceClaimed)] = device.claimed ? 1 : 0;
        PutLE32(answer, entry + offsetof(SCSI_INQUIRY_DATA, InquiryDataLength), static_cast<uint32_t>(length));
        if (length > 0) {
            std::memcpy(&answer[entry + kEntryHeader], device.inquiry.data(), length);
        }
        if (previous != 0 && previousBus == device.channel) {
            PutLE32(answer, previous + offsetof(SCSI_INQUIRY_DATA, NextInquiryDataOffset),
                    static_cast<uint32_t>(entry));
        } else {
            PutLE32(answer, busData + offsetof(SCSI_BUS_DATA, InquiryDataOffset), static_cast<uint32_t>(entry));
        }
        ++answer[busData + offsetof(SCSI_BUS_DATA, NumberOfLogicalUnits)];
        previous = entry;
        previousBus = device.channel;
    }
    return answer;
}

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
