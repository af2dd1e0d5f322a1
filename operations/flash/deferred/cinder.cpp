/*
 * Assembles one contiguous byte image from fixed blocks, a table of instruction records and the
 * payload, using the image itself as the working store: sizes and offsets are written into the
 * header and request blocks and read back by later steps. Build drives everything and its order
 * matters, since the instruction list decides how far the image grows and the finished table
 * decides where the payload lands. Checksums close the build because they cover bytes that the
 * earlier steps write. Subclasses steer the content through the virtual getters and
 * BuildInstructions.
 */
#include "operations/flash/deferred/cinder.h"

#include "core/library_version.h"
#include "dictionary/records.h"
#include "foundation/time.h"
#include "operations/flash/deferred/cinder_instructions.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Header, status and request field offsets within the image.
constexpr uint32_t kHeaderField(size_t offset) {
    return static_cast<uint32_t>(offset);
}
constexpr uint32_t kStatusField(size_t offset) {
    return Cinder::kStatusOffset + static_cast<uint32_t>(offset);
}
constexpr uint32_t kRequestField(size_t offset) {
    return Cinder::kRequestOffset + static_cast<uint32_t>(offset);
}

#define VASK_HEADER(field) kHeaderField(offsetof(Dictionary::DDFF_HEADER, field))
#define VASK_STATUS(field) kStatusField(offsetof(Dictionary::DDFF_STATUS, field))
#define VASK_REQUEST(field) kRequestField(offsetof(Dictionary::DDFF_REQUEST, field))

// With a null buffer zlib returns its starting value, so a length of 0 gives 0 and `bytes` may
// then be null.
uint32_t Crc(const uint8_t* bytes, uint32_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(crc32(crc, length == 0 ? Z_NULL : bytes, length));
}

// The leading decimal number of a text ("1.50b" gives 1.5), 0 without one.
float LeadingNumber(const std::string& text) {
    float value = 0;
    size_t at = 0;
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + static_cast<float>(text[at] - '0');
    }
    // Each further digit weighs a tenth of the one before: "1.50b" adds 0.1 x 5, then 0.01 x 0,
    // and stops at the b.
    if (at < text.size() && text[at] == '.') {
        float scale = 0.1f;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            value += scale * static_cast<float>(text[at] - '0');
            scale /= 10;
        }
    }
    return value;
}

} // namespace

Cinder::Cinder() = default;

Cinder::~Cinder() {
    Reset();
}

// Drops the instruction objects through their unique_ptrs but leaves `device` as it is. Pointers
// obtained from GetImage are invalid afterwards.
void Cinder::Reset() {
    image.clear();
    image.shrink_to_fit();
    instructions.clear();
    dataOffset = 0;
    dataBaseOffset = 0;
    imageSize = 0;
}

void Cinder::AddInstruction(InstructionInterface* instruction) {
    instructions.emplace_back(instruction);
}

// Copies bytes because a field in the byte vector need not be aligned for a uint32_t. There is no
// bounds check: the image must already reach offset + 4.
uint32_t Cinder::ReadField(uint32_t offset) const {
    uint32_t value = 0;
    std::memcpy(&value, &image[offset], sizeof(value));
    return value;
}

void Cinder::WriteField(uint32_t offset, uint32_t value) {
    std::memcpy(&image[offset], &value, sizeof(value));
}

void Cinder::Build(Common::shared_ptr<Core::Device> target, const void* payload, uint32_t size,
                   uint8_t mode, bool flag, uint32_t transferSize) {
    Reset();
    // The fixed blocks must exist, zeroed, before the writers below index into the image; fields
    // they skip stay 0.
    image.assign(kFixedSize, 0);
    imageSize = kFixedSize;
    device = target;
    WriteHeader();
    WriteStatus();
    WriteRequest(flag);
    BuildInstructions(payload, size, mode, flag, transferSize);
    GrowImage();
    WriteInstructions();
    const uint32_t dataSize = ReadField(VASK_HEADER(dwDataSize));
    if (payload != nullptr && size != 0) {
        // WriteInstructions has by now raised dwRequestSize by the table. With three records it is
        // 112 + 3 x 40 = 232, so the payload starts at 92 + 232 = 324. Without a payload
        // dwDataOffset stays 0, which WriteCrcs takes as no data.
        const uint32_t offset = ReadField(VASK_HEADER(dwRequestOffset)) +
                                ReadField(VASK_HEADER(dwRequestSize));
        WriteField(VASK_HEADER(dwDataOffset), offset);
        // Only what the records carry fits the image.
        const uint32_t room = dataSize > dataBaseOffset ? dataSize - dataBaseOffset : 0;
        std::memcpy(&image[offset + dataBaseOffset], payload, std::min(size, room));
    }
    WriteCrcs();
}

void Cinder::WriteHeader() {
    WriteField(VASK_HEADER(dwSignature), kSignature);
    WriteField(VASK_HEADER(dwHeaderSize), kHeaderSize);
    WriteField(VASK_HEADER(dwStatusOffset), kStatusOffset);
    WriteField(VASK_HEADER(dwStatusSize), kStatusSize);
    WriteField(VASK_HEADER(dwRequestOffset), kRequestOffset);
    WriteField(VASK_HEADER(dwRequestSize), kRequestFixedSize);
}

void Cinder::StampRequestTime() {
    Common::time now;
    const std::tm& local = now.Local();
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections. The year fills the upper
    // 16 bits, month and day one byte each.
    const uint32_t date = (static_cast<uint32_t>(local.tm_year + 1900) << 16) |
                          (static_cast<uint32_t>(local.tm_mon + 1) << 8) |
                          static_cast<uint32_t>(local.tm_mday);
    // Packed like the date: 13:45:30 becomes 0x000D2D1E.
    const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 16) |
                          (static_cast<uint32_t>(local.tm_min) << 8) |
                          static_cast<uint32_t>(local.tm_sec);
    WriteField(VASK_STATUS(dwRequestDate), date);
    WriteField(VASK_STATUS(dwRequestTime), time);
}

void Cinder::WriteStatus() {
    WriteField(VASK_STATUS(dwFixedSize), kStatusSize);
    StampRequestTime();
    WriteField(VASK_STATUS(dwStatus), 1);
    const std::string revision = GetDeviceFirmwareRevision();
    // Up to four characters are kept; a shorter revision leaves zero bytes here, whereas the
    // request block pads with blanks.
    std::memcpy(&image[VASK_STATUS(sOldRomVersion)], revision.data(),
                std::min<size_t>(revision.size(), 4));
}

// Compares the drive's revision a with the component's version b: equal texts give 0x04, a lower
// component version 0x02, a higher one neither.
void Cinder::SetRequestFlags(bool flag) {
    const std::string a = GetDeviceFirmwareRevision();
    const std::string b = GetComponentVersion();
    uint32_t flags = 0;
    if (a == b) {
        flags |= 0x04;
    } else {
        const float numberA = LeadingNumber(a);
        const float numberB = LeadingNumber(b);
        // Numbers decide when both texts start with one above 0, since as text "10.0" would sort
        // below "9.0". Otherwise the texts are compared, so b "AB12" is lower than a "AB13". "1.5"
        // against "1.50" sets neither flag: the texts differ but the numbers are equal.
        const bool lower = numberA > 0 && numberB > 0 ? numberB < numberA : b < a;
        if (lower) {
            flags |= 0x02;
        }
    }
    if (flag) {
        flags |= 0x10;
    }
    WriteField(VASK_REQUEST(dwFlags), flags);
}

void Cinder::WriteRequest(bool flag) {
    struct TextField {
        uint32_t offset;
        size_t width;
        std::string text;
    };
    WriteField(VASK_REQUEST(dwFixedSize), kRequestFixedSize);
    SetRequestFlags(flag);
    const std::string version = GetComponentVersion();
    const std::string model = GetDeviceModel();
    const TextField blankFilled[] = {
        {VASK_REQUEST(sComponentName), 32, GetComponentName()},
        {VASK_REQUEST(sComponentVersion), 4, version},
        {VASK_REQUEST(sComponentROMVersion), 4, version},
        {VASK_REQUEST(sMinimumEngineVersion), 4, GetMinimumEngineVersion()},
        {VASK_REQUEST(sDeviceVendorId), 8, model.substr(0, 8)},
    };
    for (const TextField& field : blankFilled) {
        std::memset(&image[field.offset], ' ', field.width);
        std::memcpy(&image[field.offset], field.text.data(),
                    std::min(field.width, field.text.size()));
    }
    // The product id is the model past its vendor part, or nothing at all.
    if (model.size() > 8) {
        const std::string product = model.substr(8, 16);
        std::memset(&image[VASK_REQUEST(sDeviceProductId)], ' ', 16);
        std::memcpy(&image[VASK_REQUEST(sDeviceProductId)], product.data(), product.size());
    }
    const std::string revision = GetDeviceFirmwareRevision();
    std::memset(&image[VASK_REQUEST(sDeviceFWRevision)], ' ', 4);
    std::memcpy(&image[VASK_REQUEST(sDeviceFWRevision)], revision.data(),
                std::min<size_t>(revision.size(), 4));
    // Right-aligned in 16 characters: "ABC" gets 13 leading blanks. Serials of 16 to 20 characters
    // are copied unchanged and longer ones lose what follows the twentieth.
    std::string serial = GetDeviceSerialNumber();
    if (serial.size() < 16) {
        serial.insert(0, 16 - serial.size(), ' ');
    }
    std::memcpy(&image[VASK_REQUEST(sDeviceSerialNumber)], serial.data(),
                std::min<size_t>(serial.size(), 20));
    // Counted from the start of the request block, not of the image: 92 + 112 = 204, right after
    // the fixed part.
    WriteField(VASK_REQUEST(dwInstructionOff), kRequestFixedSize);
    WriteField(VASK_REQUEST(dwInstructionSize), kInstructionSize);
}

void Cinder::BuildInstructions(const void* payload, uint32_t size, uint8_t mode, bool flag,
                               uint32_t transferSize) {
    RequestSenseInstruction* sense = new RequestSenseInstruction();
    AddInstruction(sense);
    // REQUEST SENSE has data length 0, so both offsets start at 0 and the payload opens the data
    // area.
    dataOffset = sense->GetDataLength();
    dataBaseOffset = sense->GetDataLength();
    const bool whole = mode == 5 || mode == 10;
    uint32_t remaining = payload != nullptr ? size : 0;
    uint32_t bufferOffset = 0;
    while (remaining != 0) {
        // A size of 70000 with transfer size 32768 gives lengths 32768, 32768 and 4464; `whole`
        // makes a single segment of it.
        const uint32_t length = std::min(whole ? size : transferSize, remaining);
        if (length == 0) {
            break; // no progress: a transfer size of 0 carries nothing
        }
        // The CDB carries the position within the payload, the record the position within the
        // image's data area; they differ when dataBaseOffset is not 0.
        WriteBufferInstruction* segment = new WriteBufferInstruction(mode, bufferOffset, length);
        segment->SetDataOffset(dataOffset);
        segment->SetDataLength(length);
        AddInstruction(segment);
        dataOffset += length;
        bufferOffset += length;
        remaining -= length;
    }
    if (mode == 13 || mode == 14) {
        WriteBufferInstruction* activation = new WriteBufferInstruction(0x0F, 0, 0);
        if (flag) {
            activation->SetScsiParameterFlags(0x64);
        }
        AddInstruction(activation);
    }
    // GrowImage, Build and WriteCrcs read this field back, so a subclass's replacement list has to
    // write it too.
    WriteField(VASK_HEADER(dwDataSize), dataOffset);
}

void Cinder::GrowImage() {
    const uint32_t dataSize = ReadField(VASK_HEADER(dwDataSize));
    // Added in 64 bits so that a large payload cannot wrap the sum. The resize keeps the blocks
    // already written and zeroes the new bytes, but may move the buffer.
    const uint64_t size = static_cast<uint64_t>(kFixedSize) +
                          static_cast<uint64_t>(kInstructionSize) * instructions.size() + dataSize;
    image.resize(static_cast<size_t>(size), 0);
    imageSize = static_cast<uint32_t>(size);
}

void Cinder::WriteInstructions() {
    WriteField(VASK_REQUEST(dwInstructionCount), 0);
    uint32_t index = 0;
    for (const std::unique_ptr<InstructionInterface>& instruction : instructions) {
        const uint32_t at = ReadField(VASK_HEADER(dwRequestOffset)) +
                            ReadField(VASK_REQUEST(dwInstructionOff)) +
                            index * ReadField(VASK_REQUEST(dwInstructionSize));
        // An instruction without a command yields null; its slot stays zero but is still counted,
        // matching the space GrowImage reserved.
        const uint8_t* record = instruction->Serialize();
        if (record != nullptr) {
            std::memcpy(&image[at], record, instruction->GetSize());
        }
        // Growing the request size here brings the table under the request checksum and pushes the
        // payload behind it.
        WriteField(VASK_HEADER(dwRequestSize),
                   ReadField(VASK_HEADER(dwRequestSize)) + ReadField(VASK_REQUEST(dwInstructionSize)));
        WriteField(VASK_REQUEST(dwInstructionCount), ReadField(VASK_REQUEST(dwInstructionCount)) + 1);
        ++index;
    }
}

void Cinder::WriteCrcs() {
    WriteField(VASK_HEADER(dwStatusCRC), Crc(&image[kStatusOffset], kStatusSize));
    WriteField(VASK_HEADER(dwRequestCRC),
               Crc(&image[kRequestOffset], ReadField(VASK_HEADER(dwRequestSize))));
    const uint32_t dataSize = ReadField(VASK_HEADER(dwDataSize));
    const uint32_t data = ReadField(VASK_HEADER(dwDataOffset));
    WriteField(VASK_HEADER(dwDataCRC),
               dataSize == 0 || data == 0 ? Crc(nullptr, 0) : Crc(&image[data], dataSize));
    // Goes last: it covers the header from byte 12 on, so changing a field there later would leave
    // it stale.
    WriteField(VASK_HEADER(dwCRC), Crc(&image[12], kHeaderSize - 12));
}

std::string Cinder::GetDeviceModel() {
    return "";
}

std::string Cinder::GetDeviceFirmwareRevision() {
    return "";
}

std::string Cinder::GetDeviceSerialNumber() {
    return "";
}

std::string Cinder::GetMinimumEngineVersion() {
    return "";
}

// Unless a subclass overrides this, both texts compare equal in SetRequestFlags and the request
// carries flag 0x04.
std::string Cinder::GetComponentVersion() {
    return GetDeviceFirmwareRevision();
}

std::string Cinder::GetComponentName() {
    // The library's version text, 2.70.8.0.
    return "RERURUR " + std::to_string(GetLibraryVersionMajor()) + "." +
           std::to_string(GetLibraryVersionMinor()) + "." +
           std::to_string(GetLibraryVersionBuild()) + "." +
           std::to_string(GetLibraryVersionRevision());
}

std::string Cinder::ToText() const {
    return FormatDeferredUpdateText(GetImage(), imageSize);
}
