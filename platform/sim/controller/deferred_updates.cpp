/*
 * Takes drive updates in segments, holds one checked image per drive and runs the queued ones at a
 * restart. Segment gathers bytes in collecting_ until the last segment, then CheckImage decides
 * whether the image goes to held_. SetStatus marks a held image as queued, Sense reads its status
 * and request blocks back, and Restart sends its records to the drive in drives_. Restart and
 * Sense use the image's layout without testing it again, so an image must pass CheckImage before
 * it enters held_.
 */
#include "platform/sim/controller/deferred_updates.h"

#include "platform/sim/sense.h"

#include <zlib.h>

#include <algorithm>

namespace Platform {
namespace Sim {

namespace {

// Image offsets: header at 0, status at 48, request at 92, table at 204.
constexpr size_t kSignature = 0, kHeaderSize = 4, kHeaderCrc = 8, kStatusOffset = 12,
                 kStatusSize = 16, kStatusCrc = 20, kRequestOffset = 24, kRequestSize = 28,
                 kRequestCrc = 32, kDataOffset = 36, kDataSize = 40, kDataCrc = 44;
constexpr size_t kStatusFixedSize = 48;
constexpr size_t kRequestFixedSize = 92, kInstructionOff = 92 + 100, kInstructionCount = 92 + 104,
                 kInstructionSize = 92 + 108;
constexpr size_t kTable = 204, kRecordSize = 40;
// Record offsets.
constexpr size_t kRecordDataOffset = 8, kRecordDataLength = 12, kRecordRepeatCount = 16,
                 kRecordCdbLength = 23, kRecordCdb = 24, kRecordCommand = 24;

// zlib returns its start value, 0, for a null buffer, so an empty range has CRC 0. An image
// without data must therefore carry 0 as its data CRC.
uint32_t Crc(const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), size == 0 ? Z_NULL : bytes, static_cast<uInt>(size)));
}

ScsiReply InvalidFieldInCdb() {
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
}

ScsiReply InvalidParameterList() {
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x26, 0x00);
}

// Byte 9 is read unchecked, so callers first test that the block has 10 bytes. Bytes 0x05 and 0x01
// give 0x0105, drive 261.
uint16_t DriveOf(const ControllerCommand& command) {
    return static_cast<uint16_t>(command.cdb[2] | (command.cdb[9] << 8));
}

} // namespace

std::shared_ptr<DeferredUpdates> DeferredUpdates::Attach(ArrayController& controller) {
    // Each handler captures this pointer, so the object lives as long as the controller keeps a
    // handler, even if the caller drops the returned one.
    std::shared_ptr<DeferredUpdates> updates(new DeferredUpdates());
    controller.SetHandler(false, CONTROLLER_SENSE_DEFERRED_UPDATE,
                          [updates](const ControllerCommand& command) {
                              return updates->Sense(command);
                          });
    controller.SetHandler(true, CONTROLLER_WRITE_DEFERRED_UPDATE,
                          [updates](const ControllerCommand& command) {
                              return updates->Segment(command);
                          });
    controller.SetHandler(true, CONTROLLER_SET_DEFERRED_UPDATE_STATUS,
                          [updates](const ControllerCommand& command) {
                              return updates->SetStatus(command);
                          });
    return updates;
}

// Kept as a weak pointer: attaching does not keep the drive alive, and Restart treats a drive that
// is gone like one never attached.
void DeferredUpdates::AttachDrive(uint16_t number, std::shared_ptr<ScsiTarget> drive) {
    drives_[number] = drive;
}

void DeferredUpdates::FailSegment(uint16_t segment, const ScsiReply& reply, int times) {
    faults_.Add(segment, times, reply);
}

Bytes DeferredUpdates::Image(uint16_t drive) const {
    auto found = held_.find(drive);
    return found == held_.end() ? Bytes() : found->second.image;
}

bool DeferredUpdates::Queued(uint16_t drive) const {
    auto found = held_.find(drive);
    return found != held_.end() && found->second.queued;
}

size_t DeferredUpdates::CollectedSegments(uint16_t drive) const {
    auto found = collecting_.find(drive);
    // next is the number awaited: after segments 1 and 2 it is 3, and the answer is 2.
    return found == collecting_.end() ? 0 : found->second.next - 1u;
}

ScsiReply DeferredUpdates::Sense(const ControllerCommand& command) const {
    if (command.cdb.size() < 10 || command.direction != DataDirection::In) {
        return InvalidFieldInCdb();
    }
    ScsiReply reply;
    auto found = held_.find(DriveOf(command));
    if (found != held_.end()) {
        const Bytes& image = found->second.image;
        // The status block ends at 48 + 44 = 92, where the request block starts, so one copy of
        // 156 bytes covers both. A held image has at least 204 bytes.
        reply.data.assign(image.begin() + 48, image.begin() + 48 + kDeferredStatusSize);
    } else {
        reply.data.assign(kDeferredStatusSize, 0);
        PutLE32(&reply.data[0], 44);
        PutLE32(&reply.data[44], 112);
    }
    return reply;
}

std::string DeferredUpdates::CheckImage(const Bytes& received, size_t& imageLength) {
    imageLength = 0;
    if (received.size() < kTable) {
        return "shorter than its fixed part";
    }
    const uint8_t* at = received.data();
    if (GetLE32(at + kSignature) != 0x436C4272) {
        return "signature";
    }
    if (GetLE32(at + kHeaderSize) != 48 || GetLE32(at + kStatusOffset) != 48 ||
        GetLE32(at + kStatusSize) != 44 || GetLE32(at + kRequestOffset) != 92 ||
        GetLE32(at + kStatusFixedSize) != 44 || GetLE32(at + kRequestFixedSize) != 112 ||
        GetLE32(at + kInstructionOff) != 112 || GetLE32(at + kInstructionSize) != 40) {
        return "fixed sizes and offsets";
    }
    // Widened to 64 bits so that sums and products of the image's 32-bit fields can't wrap and
    // pass the tests. Two records give a request of 112 + 80 = 192 bytes and put the data at 92 +
    // 192 = 284.
    const uint64_t count = GetLE32(at + kInstructionCount);
    const uint64_t requestSize = GetLE32(at + kRequestSize);
    if (requestSize != 112 + kRecordSize * count) {
        return "request size";
    }
    const uint64_t dataSize = GetLE32(at + kDataSize);
    const uint64_t dataOffset = GetLE32(at + kDataOffset);
    const uint64_t dataStart = 92 + requestSize;
    if ((dataSize == 0 && dataOffset != 0) || (dataSize != 0 && dataOffset != dataStart)) {
        return "data offset";
    }
    const uint64_t length = dataStart + dataSize;
    if (length > received.size()) {
        return "image beyond the segments";
    }
    // Padding must be shorter than one segment. If the image ends at 1,284, one segment leaves
    // 31,484 bytes and passes, while two leave 64,252 and are refused.
    if (received.size() - length >= kDeferredSegmentSize) {
        return "segments beyond the image";
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* record = at + kTable + kRecordSize * i;
        if (record[0] == 'S') {
            const uint64_t end = static_cast<uint64_t>(GetLE32(record + kRecordDataOffset)) +
                                 GetLE32(record + kRecordDataLength);
            // A record has 16 bytes for the command block, 24 to 39; a greater length would make
            // Restart read into the next record.
            if (end > dataSize || record[kRecordCdbLength] == 0 || record[kRecordCdbLength] > 16) {
                return "SCSI record";
            }
        } else if (record[0] != 'C') {
            return "record tag";
        }
    }
    // The CRCs come after the size tests, which keep the summed ranges inside the received bytes.
    // The header CRC starts at byte 12 and so leaves itself out.
    if (GetLE32(at + kStatusCrc) != Crc(at + 48, 44)) {
        return "status CRC";
    }
    if (GetLE32(at + kRequestCrc) != Crc(at + 92, requestSize)) {
        return "request CRC";
    }
    if (GetLE32(at + kDataCrc) != Crc(dataSize == 0 ? nullptr : at + dataOffset, dataSize)) {
        return "data CRC";
    }
    if (GetLE32(at + kHeaderCrc) != Crc(at + 12, 36)) {
        return "header CRC";
    }
    imageLength = static_cast<size_t>(length);
    return "";
}

ScsiReply DeferredUpdates::Segment(const ControllerCommand& command) {
    if (command.cdb.size() < 10) {
        return InvalidFieldInCdb();
    }
    const uint16_t drive = DriveOf(command);
    const uint8_t count = command.cdb[3];
    const uint8_t number = command.cdb[4];
    // A scripted fault answers before the segment is looked at, so the collection stays as it was
    // and the same number can be sent again.
    if (std::optional<ScsiReply> fault = faults_.TakeIf([number](uint16_t segment) {
            return segment == number;
        })) {
        return *fault;
    }
    Collection& collection = collecting_[drive];
    // Segment 1 fixes the count for the rest. A new segment 1 in the middle of a collection is
    // refused too, since next is past 1; it drops the old segments and must be sent once more to
    // start over.
    const bool fits = command.direction == DataDirection::Out && command.cdb[5] == 0 &&
                      count != 0 && command.dataOut.size() == kDeferredSegmentSize &&
                      number == collection.next &&
                      (collection.next == 1 || count == collection.count);
    if (!fits) {
        collecting_.erase(drive);
        return InvalidFieldInCdb();
    }
    collection.count = count;
    collection.bytes.insert(collection.bytes.end(), command.dataOut.begin(),
                            command.dataOut.end());
    ++collection.next;
    if (number < count) {
        return ScsiReply();
    }
    // The bytes are taken out first because erase destroys collection. A bad image leaves an
    // earlier held one and its queued flag untouched.
    Bytes received;
    received.swap(collection.bytes);
    collecting_.erase(drive);
    size_t length = 0;
    if (!CheckImage(received, length).empty()) {
        return InvalidParameterList();
    }
    received.resize(length);
    Held& held = held_[drive];
    held.image.swap(received);
    // A new image needs its own queue command, even if the one it replaces was queued.
    held.queued = false;
    return ScsiReply();
}

ScsiReply DeferredUpdates::SetStatus(const ControllerCommand& command) {
    if (command.cdb.size() < 10 || command.direction != DataDirection::Out ||
        command.dataOut.size() != 4) {
        return InvalidFieldInCdb();
    }
    if (GetLE32(command.dataOut.data()) != 2) {
        return InvalidParameterList();
    }
    auto found = held_.find(DriveOf(command));
    if (found == held_.end()) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x2C, 0x00);
    }
    found->second.queued = true;
    return ScsiReply();
}

std::vector<DeferredStep> DeferredUpdates::Restart() {
    std::vector<DeferredStep> steps;
    for (auto& entry : held_) {
        if (!entry.second.queued) {
            continue;
        }
        // Cleared before the records run, so a failed image is not tried again unless it is queued
        // anew. The image stays held and Sense still reports it.
        entry.second.queued = false;
        const Bytes& image = entry.second.image;
        std::shared_ptr<ScsiTarget> drive;
        auto attached = drives_.find(entry.first);
        if (attached != drives_.end()) {
            drive = attached->second.lock();
        }
        const uint32_t count = GetLE32(&image[kInstructionCount]);
        const uint32_t dataOffset = GetLE32(&image[kDataOffset]);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* record = &image[kTable + kRecordSize * i];
            DeferredStep step;
            step.drive = entry.first;
            step.tag = static_cast<char>(record[0]);
            if (step.tag == 'C') {
                step.command = record[kRecordCommand];
                steps.push_back(step);
                continue;
            }
            ScsiCommand scsi;
            scsi.cdb.assign(record + kRecordCdb, record + kRecordCdb + record[kRecordCdbLength]);
            const uint32_t length = GetLE32(record + kRecordDataLength);
            if (length != 0) {
                const size_t from = dataOffset + GetLE32(record + kRecordDataOffset);
                scsi.direction = DataDirection::Out;
                scsi.dataOut.assign(image.begin() + from, image.begin() + from + length);
            }
            step.cdb = scsi.cdb;
            step.dataOut = length;
            // The repeat count adds to the first try: 2 means at most 3 attempts.
            const unsigned tries = 1u + GetLE16(record + kRecordRepeatCount);
            ScsiReply reply;
            // Preset to a failure, so a missing drive yields a step with 0 attempts and ends the
            // image below. Other queued images still run.
            reply.status = SCSI_STATUS_CHECK_CONDITION;
            while (drive && drive->Present() && step.attempts < tries &&
                   (step.attempts == 0 || reply.status != SCSI_STATUS_GOOD)) {
                reply = drive->Execute(scsi);
                ++step.attempts;
            }
            step.status = reply.status;
            steps.push_back(step);
            if (reply.status != SCSI_STATUS_GOOD) {
                break;
            }
        }
    }
    return steps;
}

} // namespace Sim
} // namespace Platform
