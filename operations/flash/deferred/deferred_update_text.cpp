/*
 * Turns a deferred-update image or a controller reply into a text dump. FormatDeferredUpdateText
 * uses the signature to tell which of the two it holds, prints the header, status and request
 * blocks in order, then the instruction records, and stops at the first part the length cuts off.
 * AppendBlock checks the bounds of the blocks, the record loop checks its own, and both print
 * through FormatReversedHexDump. No state is kept between calls.
 */
#include "operations/flash/deferred/cinder.h"

#include "dictionary/records.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

const char* const kTruncated = "<TRUNCATED>";

// Reads in the host's byte order from an offset that need not be aligned. The length is not
// checked here, so callers must first establish that four bytes are present.
uint32_t FieldAt(const uint8_t* bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

// Appends the block's dump; false (with the covered part and the truncation
// mark) when the length ends inside it.
bool AppendBlock(std::string& text, const uint8_t* bytes, size_t length, size_t start,
                 size_t size) {
    if (start + size <= length) {
        text += FormatReversedHexDump(bytes + start, size);
        return true;
    }
    // A block that begins past the end would make length - start wrap to a huge unsigned count;
    // then only the mark is added.
    if (start < length) {
        text += FormatReversedHexDump(bytes + start, length - start);
    }
    text += kTruncated;
    return false;
}

} // namespace

std::string FormatReversedHexDump(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) {
        return "";
    }
    // The offset of the last row sets the width of the offset column: 156 bytes give 155 & ~15 =
    // 144 (0x90), so two digits, and that row holds 12 bytes behind 12 blanks.
    const size_t lastRow = (length - 1) & ~static_cast<size_t>(15);
    int width = 1;
    for (size_t rest = lastRow >> 4; rest != 0; rest >>= 4) {
        ++width;
    }
    std::string text = "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 | ";
    text += std::string(static_cast<size_t>(width), ' ');
    text += " | 0123456789ABCDEF\n";
    text += "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | ";
    text += std::string(static_cast<size_t>(width), '-');
    text += " | ----------------\n";
    for (size_t row = 0; row < length; row += 16) {
        const size_t count = length - row < 16 ? length - row : 16;
        text += std::string(3 * (16 - count), ' ');
        char hex[4];
        // Highest offset first, so a little-endian field reads as a number: 04 03 02 01 in memory
        // prints as 01 02 03 04.
        for (size_t i = count; i-- > 0;) {
            std::snprintf(hex, sizeof(hex), "%02X ", bytes[row + i]);
            text += hex;
        }
        text += "| ";
        for (int digit = width; digit-- > 0;) {
            text += "0123456789ABCDEF"[(row >> (4 * digit)) & 0xF];
        }
        text += " | ";
        for (size_t i = 0; i < count; ++i) {
            const uint8_t byte = bytes[row + i];
            text += byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
        }
        text += std::string(16 - count, ' ');
        text += "\n";
    }
    return text;
}

std::string FormatDeferredUpdateText(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) {
        length = 0;
    }
    const bool isImage = length >= 4 && FieldAt(bytes, 0) == Cinder::kSignature;
    const size_t status = isImage ? Cinder::kStatusOffset : 0;
    const size_t request = status + Cinder::kStatusSize;
    const size_t fixed = request + Cinder::kRequestFixedSize;

    std::string text = "Cinder Header:\n";
    if (isImage) {
        if (!AppendBlock(text, bytes, length, 0, Cinder::kHeaderSize)) {
            return text;
        }
    } else {
        text += "N/A\n";
    }
    text += "\nCinder Status:\n";
    if (!AppendBlock(text, bytes, length, status, Cinder::kStatusSize)) {
        return text;
    }
    text += "\nCinder Request:\n";
    if (!AppendBlock(text, bytes, length, request, Cinder::kRequestFixedSize)) {
        return text;
    }
    // Past this point both blocks are known to be whole, so the field reads below stay in range
    // and length - fixed cannot wrap.
    if (length <= fixed) {
        return text;
    }
    size_t extra = length - fixed;
    const uint32_t count =
        FieldAt(bytes, request + offsetof(Dictionary::DDFF_REQUEST, dwInstructionCount));
    const uint32_t size =
        FieldAt(bytes, request + offsetof(Dictionary::DDFF_REQUEST, dwInstructionSize));
    const uint32_t tableOffset =
        FieldAt(bytes, request + offsetof(Dictionary::DDFF_REQUEST, dwFixedSize));
    text += "\nCinder Instructions:\n";
    // No more records than bytes: a record size of 0 cannot run for ever.
    for (uint64_t i = 0; i < count && i <= length; ++i) {
        // The sum is 64-bit so that large 32-bit fields cannot wrap back into the buffer; the
        // bounds test must stay ahead of the tag read.
        const uint64_t at = request + static_cast<uint64_t>(tableOffset) + i * size;
        if (extra < size || at + Cinder::kInstructionSize > length) {
            text += kTruncated;
            break;
        }
        const uint8_t tag = bytes[at];
        if (tag != 'C' && tag != 'S') {
            continue;
        }
        text += tag == 'C' ? "CTRL Instruction (" : "SCSI Instruction (";
        // The number is the table position, so skipped records leave gaps.
        text += std::to_string(i + 1) + "/" + std::to_string(count) + "):\n";
        text += FormatReversedHexDump(bytes + at, Cinder::kInstructionSize);
        extra = extra >= Cinder::kInstructionSize ? extra - Cinder::kInstructionSize : 0;
    }
    return text;
}
