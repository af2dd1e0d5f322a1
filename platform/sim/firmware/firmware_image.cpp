/*
 * Builds firmware images and judges how much of one has arrived, as raw bytes or as S-record text.
 * CheckFirmwareImage picks the path by the first byte; the text path rebuilds the raw bytes and
 * hands them to CheckRaw, so both forms meet the same header, length and checksum rules. Each
 * check starts again from the first byte and keeps no state between calls. The revision is written
 * only when the result is Complete.
 */
#include "platform/sim/firmware/firmware_image.h"

#include <algorithm>
#include <cstring>

namespace Platform {
namespace Sim {

namespace {

const char kMagic[4] = {'V', 'F', 'W', 'I'};

void PutBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

uint32_t Checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    return sum;
}

ImageCheck CheckRaw(const Bytes& image, std::string& revision) {
    // With a short header, only the magic bytes received so far are compared: "VF" is Incomplete,
    // while "VX" is Corrupt at once.
    if (image.size() < kFirmwareHeaderSize) {
        // An empty image has no data to compare (and may have no buffer).
        size_t compare = std::min(image.size(), sizeof(kMagic));
        return compare == 0 || std::memcmp(image.data(), kMagic, compare) == 0
                   ? ImageCheck::Incomplete
                   : ImageCheck::Corrupt;
    }
    if (std::memcmp(image.data(), kMagic, sizeof(kMagic)) != 0) {
        return ImageCheck::Corrupt;
    }
    // The sum needs 64 bits: a length field of FFFFFFFFh plus 16 would wrap to 15 in 32 bits, and
    // a short image would seem too long.
    uint64_t total = kFirmwareHeaderSize + static_cast<uint64_t>(GetBE32(&image[8]));
    if (image.size() < total) {
        return ImageCheck::Incomplete;
    }
    if (image.size() > total ||
        Checksum(&image[kFirmwareHeaderSize], image.size() - kFirmwareHeaderSize) !=
            GetBE32(&image[12])) {
        return ImageCheck::Corrupt;
    }
    revision.assign(reinterpret_cast<const char*>(&image[4]), 4);
    return ImageCheck::Complete;
}

int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

const char kDigits[] = "0123456789ABCDEF";

void AppendHexByte(std::string& text, uint8_t value) {
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
}

std::string Record(char type, uint32_t address, int addressBytes, const uint8_t* data,
                   size_t size) {
    // The count covers address, data and checksum byte: 4 + 32 + 1 = 37, written as 25.
    uint8_t count = static_cast<uint8_t>(addressBytes + size + 1);
    uint32_t sum = count;
    std::string text = "S";
    text += type;
    AppendHexByte(text, count);
    for (int i = addressBytes - 1; i >= 0; --i) {
        uint8_t byte = static_cast<uint8_t>(address >> (8 * i));
        sum += byte;
        AppendHexByte(text, byte);
    }
    for (size_t i = 0; i < size; ++i) {
        sum += data[i];
        AppendHexByte(text, data[i]);
    }
    // For data "VFWI" at a 2-byte address 0, the sum is 07h + 13Ch = 143h, its low byte 43h, and
    // the checksum BCh.
    AppendHexByte(text, static_cast<uint8_t>(~sum));
    text += "\r\n";
    return text;
}

// Decodes S-record text into the raw image it carries.
ImageCheck CheckSRecords(const Bytes& text, std::string& revision) {
    Bytes raw;
    size_t position = 0;
    while (position < text.size()) {
        uint8_t c = text[position];
        if (c == '\r' || c == '\n') {
            ++position;
            continue;
        }
        if (c != 'S') {
            return ImageCheck::Corrupt;
        }
        // "S", the type and two count digits must be present before the record's length can be
        // known.
        if (text.size() - position < 4) {
            return ImageCheck::Incomplete;
        }
        char type = static_cast<char>(text[position + 1]);
        int high = HexDigit(text[position + 2]);
        int low = HexDigit(text[position + 3]);
        if (high < 0 || low < 0) {
            return ImageCheck::Corrupt;
        }
        size_t count = static_cast<size_t>(high * 16 + low);
        // Each counted byte takes two hex digits, so a count of 37 makes a record of 78 characters
        // without its line end.
        size_t length = 4 + 2 * count;
        if (text.size() - position < length) {
            return ImageCheck::Incomplete;
        }
        Bytes fields;
        uint32_t sum = 0;
        for (size_t i = 0; i < count; ++i) {
            int h = HexDigit(text[position + 4 + 2 * i]);
            int l = HexDigit(text[position + 5 + 2 * i]);
            if (h < 0 || l < 0) {
                return ImageCheck::Corrupt;
            }
            fields.push_back(static_cast<uint8_t>(h * 16 + l));
        }
        sum = static_cast<uint32_t>(count);
        // The last field is the checksum itself and stays out of the sum.
        for (size_t i = 0; i + 1 < fields.size(); ++i) {
            sum += fields[i];
        }
        if (fields.empty() || static_cast<uint8_t>(~sum) != fields.back()) {
            return ImageCheck::Corrupt;
        }
        position += length;
        int addressBytes = 0;
        switch (type) {
        // Header and count records must pass the checksum test above but add nothing to the image;
        // the number in a count record is not compared.
        case '0':
        case '5':
        case '6':
            continue;
        case '1':
        case '9':
            addressBytes = 2;
            break;
        case '2':
        case '8':
            addressBytes = 3;
            break;
        case '3':
        case '7':
            addressBytes = 4;
            break;
        default:
            return ImageCheck::Corrupt;
        }
        // Guarantees an address and a checksum byte, so the data range inserted below cannot run
        // backwards.
        if (fields.size() < static_cast<size_t>(addressBytes) + 1) {
            return ImageCheck::Corrupt;
        }
        // Types 7, 8 and 9 end the text: their address is ignored, and so is whatever follows
        // them.
        if (type >= '7') {
            return raw.empty() ? ImageCheck::Corrupt : CheckRaw(raw, revision);
        }
        uint32_t address = 0;
        for (int i = 0; i < addressBytes; ++i) {
            address = (address << 8) | fields[i];
        }
        // The address must equal the number of bytes collected, so after one 32-byte record the
        // next must start at 20h.
        if (address != raw.size()) {
            return ImageCheck::Corrupt; // a gap or an overlap in the image
        }
        raw.insert(raw.end(), fields.begin() + addressBytes, fields.end() - 1);
    }
    return ImageCheck::Incomplete;
}

} // namespace

Bytes BuildFirmwareImage(const std::string& revision, const Bytes& payload) {
    Bytes image(kFirmwareHeaderSize + payload.size(), 0);
    std::memcpy(image.data(), kMagic, sizeof(kMagic));
    // "1.2" is stored with one trailing blank, and "1.234" is cut to "1.23".
    for (size_t i = 0; i < 4; ++i) {
        image[4 + i] = i < revision.size() ? static_cast<uint8_t>(revision[i]) : ' ';
    }
    PutBE32(&image[8], static_cast<uint32_t>(payload.size()));
    PutBE32(&image[12], Checksum(payload.data(), payload.size()));
    std::copy(payload.begin(), payload.end(), image.begin() + kFirmwareHeaderSize);
    return image;
}

std::string BuildSRecordText(const Bytes& raw, size_t bytesPerRecord) {
    static const uint8_t kHeader[] = {'V', 'F', 'W', 'I'};
    std::string text = Record('0', 0, 2, kHeader, sizeof(kHeader));
    // bytesPerRecord must be 1 to 250: zero would never advance the offset, and 4 address bytes,
    // 250 data bytes and the checksum fill the one-byte count at 255.
    for (size_t offset = 0; offset < raw.size(); offset += bytesPerRecord) {
        size_t size = std::min(bytesPerRecord, raw.size() - offset);
        text += Record('3', static_cast<uint32_t>(offset), 4, &raw[offset], size);
    }
    text += Record('7', 0, 4, nullptr, 0);
    return text;
}

ImageCheck CheckFirmwareImage(const Bytes& received, std::string& revision) {
    // A raw image starts with "V", so one byte decides; empty input goes to CheckRaw, which
    // answers Incomplete.
    if (!received.empty() && received[0] == 'S') {
        return CheckSRecords(received, revision);
    }
    return CheckRaw(received, revision);
}

} // namespace Sim
} // namespace Platform
