// A controller reply seen as one 16-bit little-endian word per physical drive
// number. The words start at the position held in a little-endian field of
// the reply (OffsetField, OffsetWidth bytes wide) and number the reply's
// wMaximumPhysicalDevicesSupported; the array exists only when the reply's
// dwFixedStructureLength is not 0. A word is given only when it lies wholly
// inside the reply; nothing is read outside it.
#pragma once

#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

template <class Holder, std::size_t OffsetField, std::size_t OffsetWidth>
class PhysicalDriveWordArrayTemplate1 {
public:
    typedef typename std::remove_reference<decltype(*std::declval<Holder>())>::type Structure;
    static_assert(OffsetWidth >= 1 && OffsetWidth <= 4, "the offset field is 1 to 4 bytes");

    explicit PhysicalDriveWordArrayTemplate1(const Holder& reply)
        : bytes(reply.Bytes()), size(reply.Bytes() != nullptr ? reply.ByteSize() : 0) {
        const std::uint32_t fixedLength = static_cast<std::uint32_t>(
            ReadInside(offsetof(Structure, dwFixedStructureLength), 4));
        if (fixedLength == 0 || !Inside(OffsetField, OffsetWidth)) {
            return;
        }
        present = true;
        start = ReadInside(OffsetField, OffsetWidth);
        count = static_cast<std::uint16_t>(
            ReadInside(offsetof(Structure, wMaximumPhysicalDevicesSupported), 2));
    }

    // Whether the reply carries the array at all.
    bool IsPresent() const { return present; }
    std::uint16_t GetCount() const { return count; }

    // The word of the drive: false when there is no array, the drive number
    // is at or beyond the count, or the word lies outside the reply.
    bool Get(Platform::WORD drive, std::uint16_t& word) const {
        if (!present || drive >= count) {
            return false;
        }
        const std::uint64_t at = start + 2ull * drive;
        if (!Inside(at, 2)) {
            return false;
        }
        word = static_cast<std::uint16_t>(ReadInside(at, 2));
        return true;
    }

private:
    bool Inside(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size && length <= size - offset;
    }
    std::uint64_t ReadInside(std::uint64_t offset, std::size_t width) const {
        if (!Inside(offset, width)) {
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
        }
        return value;
    }

    const unsigned char* bytes;
    std::uint64_t size;
    bool present = false;
    std::uint64_t start = 0;
    std::uint16_t count = 0;
};

// The per-drive erase words of SENSE DRIVE ERASE PROGRESS (0xE5): the
// position field is the 4 bytes at 0.
typedef PhysicalDriveWordArrayTemplate1<Common::copy_ptr<Dictionary::ERASE_STATE>, 0, 4>
    DriveEraseWords;
