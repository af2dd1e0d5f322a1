// The SCSI port driver's direct requests: SCSI and ATA pass-through direct,
// and the listing of the logical units it found on each bus.
// The request buffer is checked against the sizes passed; the caller's data is
// reached through the request's data pointer and never beyond the transfer
// length the request states.
#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/devices/devio.h"
#include "platform/sim/adapters/adapter.h"
#include "platform/sim/addresses.h"
#include "platform/sim/request_fault.h"
#include "platform/sim/wire.h"

namespace Platform {
namespace Sim {

namespace {

// The request carries the caller's buffer address as a 64-bit little-endian number. A zero field
// gives a null pointer, which the handlers refuse when the transfer length is above 0.
uint8_t* DataPointer(const uint8_t* request, size_t offset) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(GetLE64(request + offset)));
}

// The listing's layout: the bus count at 0, then 8 bytes per bus (units at
// +0, initiator id at +1, the offset of its first entry at +4); an entry is
// path, target, lun, claimed at 0..3, the INQUIRY length at 4, the offset of
// the next entry at 8 and the INQUIRY bytes from 12. Offsets count from the
// start of the output buffer.
constexpr size_t kBusTable = 4, kBusSize = 8, kBusFirstEntry = 4;
constexpr size_t kEntryLength = 4, kEntryNext = 8, kEntryInquiry = 12;
constexpr size_t kListedInquiry = 36;
constexpr uint8_t kInitiatorId = 7;

// Rounds up to a multiple of 8 and leaves a multiple as it is: 12 becomes 16, and 16 stays 16.
size_t Aligned(size_t offset) {
    return (offset + 7) & ~static_cast<size_t>(7);
}

// What a SCSI-to-ATA translation answers for an ATA device: a disk, vendor
// "ATA", the model (words 27-46) and the firmware revision (words 23-26),
// each word's two characters high byte first.
Bytes AtaInquiry(const AtaDevice& device) {
    Bytes data(kListedInquiry, 0);
    data[2] = 0x05;
    data[3] = 0x02;
    // The additional length counts the bytes after this one: 36 bytes in all, less the first 5, is
    // 31. Byte 0 stays 0 from the fill, which is the disk type.
    data[4] = 31;
    std::memcpy(&data[8], "ATA     ", 8);
    // Covers the model and the revision, bytes 16 to 35, so that text missing from a short
    // identify block reads as spaces.
    std::memset(&data[16], ' ', 20);
    const Bytes& identify = device.Identify();
    // Copies `count` words and swaps the two bytes of each. For word 27, byte 55 of the identify
    // data goes to position 16 and byte 54 to position 17. The loop stops where the identify data
    // ends.
    auto text = [&](size_t word, size_t count, size_t at) {
        for (size_t i = 0; i < count && (word + i) * 2 + 1 < identify.size(); ++i) {
            data[at + 2 * i] = identify[(word + i) * 2 + 1];
            data[at + 2 * i + 1] = identify[(word + i) * 2];
        }
    };
    // Only 8 words fit the product field, so the listing shows the first 16 of the model's 40
    // characters.
    text(27, 8, 16);
    text(23, 2, 32);
    return data;
}

} // namespace

// A reply set in advance is returned as it is. Otherwise the units are gathered in a map first,
// because the bus count and the links between entries depend on their order, and then laid out one
// after the other.
Bytes Adapter::InquiryData() const {
    if (inquiryDataReply_) {
        return *inquiryDataReply_;
    }
    struct Unit {
        Bytes inquiry;
        bool claimed;
    };
    // The key sorts by bus, then target, then LUN. The layout loop needs this: units of one bus
    // must come together for their entries to be linked in one chain.
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, Unit> units;
    for (const auto& entry : scsiTargets_) {
        const auto* device = dynamic_cast<const ScsiDevice*>(entry.second.get());
        if (device == nullptr || !entry.second->Present()) {
            continue;
        }
        // A unit of peripheral type 0x0D is listed like the others, but shown as not claimed.
        const bool claimed = device->Identity().peripheralType != 0x0D;
        units[entry.first] = Unit{device->StandardInquiry(), claimed};
    }
    for (const auto& entry : ataDevices_) {
        // `emplace` does not replace an existing key, so a SCSI device listed at the same address
        // wins over the ATA device.
        units.emplace(entry.first, Unit{AtaInquiry(*entry.second), true});
    }
    // The count follows the highest bus number, not the number of buses in use. Units on buses 0
    // and 2 give 3 buses, a table ending at 4 + 24 = 28 and a first entry at 32. Bus 1 gets a row
    // with no units, and an empty listing still reports one bus.
    size_t buses = units.empty() ? 1 : static_cast<size_t>(std::get<0>(units.rbegin()->first)) + 1;
    Bytes reply(Aligned(kBusTable + kBusSize * buses), 0);
    reply[0] = static_cast<uint8_t>(buses);
    size_t previous = 0; // the entry before, on the same bus
    int bus = -1;
    for (const auto& entry : units) {
        const uint8_t path = std::get<0>(entry.first);
        const size_t offset = reply.size();
        uint8_t* busData = &reply[kBusTable + kBusSize * path];
        if (path != bus) {
            bus = path;
            PutLE32(busData + kBusFirstEntry, static_cast<uint32_t>(offset));
        } else {
            // Each further entry is linked from the one before it on the same bus. The last entry
            // of a bus keeps 0 as its next offset from the zero fill, which ends the chain.
            PutLE32(&reply[previous + kEntryNext], static_cast<uint32_t>(offset));
        }
        busData = &reply[kBusTable + kBusSize * path];
        busData[0] = static_cast<uint8_t>(busData[0] + 1);
        previous = offset;
        const Bytes& inquiry = entry.second.inquiry;
        // Growing the vector can move its bytes, so entries are remembered by offset and `busData`
        // is fetched again for each unit. A 36-byte INQUIRY makes an entry of 48 bytes, so the
        // next entry after one at 32 starts at 80.
        reply.resize(Aligned(offset + kEntryInquiry + inquiry.size()), 0);
        reply[offset] = path;
        reply[offset + 1] = std::get<1>(entry.first);
        reply[offset + 2] = std::get<2>(entry.first);
        reply[offset + 3] = entry.second.claimed ? 1 : 0;
        PutLE32(&reply[offset + kEntryLength], static_cast<uint32_t>(inquiry.size()));
        std::memcpy(&reply[offset + kEntryInquiry], inquiry.data(), inquiry.size());
    }
    for (size_t i = 0; i < buses; ++i) {
        // Done for every row of the table, so buses without units have an initiator id too.
        reply[kBusTable + kBusSize * i + 1] = kInitiatorId;
    }
    return reply;
}

DWORD Adapter::ScsiGetInquiryData(uint8_t* out, DWORD outSize, DWORD* bytesReturned) {
    Bytes reply = InquiryData();
    // A listing cut short by a fault: the bus count alone.
    if (TakeRequestFault(RequestFaultKind::ShortReply) && reply.size() > kBusTable) {
        reply.resize(kBusTable);
    }
    // The size is compared after the fault has cut the listing, so a shortened reply also fits a
    // small buffer. When the buffer is too small, neither it nor `bytesReturned` is touched.
    if (out == nullptr || outSize < reply.size()) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(out, reply.data(), reply.size());
    *bytesReturned = static_cast<DWORD>(reply.size());
    return ERROR_SUCCESS;
}

// Data moves directly between the target and the caller's own memory, while status, sense and
// counts go back through the output buffer. A SCSI failure is not an error of the request: it
// returns success with the status and sense filled in.
DWORD Adapter::ScsiPassThroughDirect(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                                     DWORD* bytesReturned, LoggedRequest& log) {
    if (in == nullptr || inSize < kSptdSize || outSize < kSptdSize) {
        return ERROR_INVALID_PARAMETER;
    }
    uint16_t length = GetLE16(in + kSptdLength);
    uint8_t bus = in[kSptdPathId];
    uint8_t targetId = in[kSptdTargetId];
    uint8_t lun = in[kSptdLun];
    uint8_t cdbLength = in[kSptdCdbLength];
    uint8_t senseInfoLength = in[kSptdSenseInfoLength];
    uint8_t dataIn = in[kSptdDataIn];
    uint32_t transferLength = GetLE32(in + kSptdDataTransferLength);
    uint32_t timeOut = GetLE32(in + kSptdTimeOut);
    uint8_t* data = DataPointer(in, kSptdDataBuffer);
    uint32_t senseInfoOffset = GetLE32(in + kSptdSenseInfoOffset);
    log.target = ScsiAddressText(bus, targetId, lun);
    // The stated length must equal the structure size. A null data pointer is accepted as long as
    // no bytes are to be transferred.
    if (length != kSptdSize || cdbLength == 0 || cdbLength > 16 ||
        dataIn > SCSI_IOCTL_DATA_UNSPECIFIED || timeOut == 0 ||
        (transferLength > 0 && data == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Sense goes behind the request, within the output buffer.
    if (senseInfoLength > 0 &&
        (senseInfoOffset < kSptdSize ||
         static_cast<uint64_t>(senseInfoOffset) + senseInfoLength > outSize)) {
        return ERROR_INVALID_PARAMETER;
    }
    ScsiCommand command;
    command.cdb.assign(in + kSptdCdb, in + kSptdCdb + cdbLength);
    log.cdb = command.cdb;
    std::shared_ptr<ScsiTarget> target = ScsiTargetAt(bus, targetId, lun);
    if (!target) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    // A write of zero bytes and an unspecified direction set no direction, so the caller's data is
    // not read for them.
    if (dataIn == SCSI_IOCTL_DATA_IN) {
        command.direction = DataDirection::In;
        command.dataInLength = transferLength;
    } else if (dataIn == SCSI_IOCTL_DATA_OUT && transferLength > 0) {
        command.direction = DataDirection::Out;
    }
    LentDataOut lent(dataOutBuffer_, command.dataOut);
    if (command.direction == DataDirection::Out) {
        command.dataOut.assign(data, data + transferLength);
        log.CaptureDataOut(command.dataOut);
    }
    ScsiReply reply = target->Execute(command);

    // The reply goes into the output buffer: the request as sent, then the
    // fields the driver updates.
    Bytes result(outSize, 0);
    // The reply is built apart and copied out last, so the request is still intact when it is read
    // here even if both buffers are the same memory.
    std::memcpy(result.data(), in, std::min<size_t>(inSize, outSize));
    // Without a read, the count reported is the one requested. A read replaces it with the bytes
    // that arrived, at most the transfer length.
    uint32_t transferred = transferLength;
    if (command.direction == DataDirection::In) {
        transferred = static_cast<uint32_t>(std::min<size_t>(reply.data.size(), transferLength));
        if (transferred > 0) {
            std::memcpy(data, reply.data.data(), transferred);
        }
    }
    size_t senseLength = 0;
    // Sense is handed back only with a status other than good; otherwise the length written below
    // is 0.
    if (reply.status != SCSI_STATUS_GOOD && senseInfoLength > 0) {
        senseLength = std::min<size_t>(reply.sense.size(), senseInfoLength);
        if (senseLength > 0) {
            std::memcpy(result.data() + senseInfoOffset, reply.sense.data(), senseLength);
        }
    }
    result[kSptdScsiStatus] = reply.status;
    // On input this field gives the room for sense, on output the bytes that were written. A room
    // of 32 and 18 bytes of sense give 18.
    result[kSptdSenseInfoLength] = static_cast<uint8_t>(senseLength);
    PutLE32(result.data() + kSptdDataTransferLength, transferred);
    // The full buffer is written, but the returned count ends with the structure or, if there is
    // sense, with its last byte: 18 bytes at offset 64 give 82.
    std::memcpy(out, result.data(), outSize);
    *bytesReturned =
        static_cast<DWORD>(senseLength > 0 ? senseInfoOffset + senseLength : kSptdSize);

    log.scsiStatus = reply.status;
    log.sense.assign(reply.sense.begin(), reply.sense.begin() + senseLength);
    log.dataInLength = command.direction == DataDirection::In ? transferred : 0;
    return ERROR_SUCCESS;
}

// Works like the SCSI request, but the result comes back as task file registers, and the returned
// count is the structure size alone.
DWORD Adapter::AtaPassThroughDirect(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                                    DWORD* bytesReturned, LoggedRequest& log) {
    if (in == nullptr || inSize < kAptdSize || outSize < kAptdSize) {
        return ERROR_INVALID_PARAMETER;
    }
    uint16_t length = GetLE16(in + kAptdLength);
    uint16_t flags = GetLE16(in + kAptdFlags);
    uint8_t bus = in[kAptdPathId];
    uint8_t targetId = in[kAptdTargetId];
    uint8_t lun = in[kAptdLun];
    uint32_t transferLength = GetLE32(in + kAptdDataTransferLength);
    uint32_t timeOut = GetLE32(in + kAptdTimeOut);
    uint8_t* data = DataPointer(in, kAptdDataBuffer);
    bool dataInFlag = (flags & ATA_FLAGS_DATA_IN) != 0;
    bool dataOutFlag = (flags & ATA_FLAGS_DATA_OUT) != 0;
    log.target = ScsiAddressText(bus, targetId, lun);
    // Sixteen bytes take in both task files, the previous one first, as the current one follows it
    // directly in the structure.
    log.cdb.assign(in + kAptdPreviousTaskFile, in + kAptdPreviousTaskFile + 16);
    // Both direction flags together are refused, and a transfer above 0 bytes needs one of them
    // and a data pointer. A flag with a length of 0 is accepted.
    if (length != kAptdSize || timeOut == 0 || (dataInFlag && dataOutFlag) ||
        (transferLength > 0 && (data == nullptr || (!dataInFlag && !dataOutFlag)))) {
        return ERROR_INVALID_PARAMETER;
    }
    std::shared_ptr<AtaDevice> device = AtaDeviceAt(bus, targetId, lun);
    if (!device) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    AtaCommand command;
    std::memcpy(command.previous, in + kAptdPreviousTaskFile, 8);
    std::memcpy(command.current, in + kAptdCurrentTaskFile, 8);
    command.dataIn = dataInFlag;
    command.dataOut = dataOutFlag;
    if (dataOutFlag) {
        command.dataOutBytes.assign(data, data + transferLength);
        log.CaptureDataOut(command.dataOutBytes);
    }
    if (dataInFlag) {
        command.dataInLength = transferLength;
    }
    AtaReply reply = device->Execute(command);

    Bytes result(outSize, 0);
    std::memcpy(result.data(), in, std::min<size_t>(inSize, outSize));
    // The count of bytes read goes only to the log; the transfer length in the returned structure
    // stays as the caller sent it.
    size_t transferred = 0;
    if (dataInFlag) {
        transferred = std::min<size_t>(reply.data.size(), transferLength);
        if (transferred > 0) {
            std::memcpy(data, reply.data.data(), transferred);
        }
    }
    // The device's registers replace the current task file that held the command. The previous
    // task file is replaced only if the device returned one; otherwise it comes back as sent.
    std::memcpy(result.data() + kAptdCurrentTaskFile, reply.registers, 8);
    if (reply.returnsPrevious) {
        std::memcpy(result.data() + kAptdPreviousTaskFile, reply.previous, 8);
    }
    std::memcpy(out, result.data(), outSize);
    *bytesReturned = static_cast<DWORD>(kAptdSize);
    log.dataInLength = transferred;
    log.scsiStatus = 0;
    return ERROR_SUCCESS;
}

} // namespace Sim
} // namespace Platform
