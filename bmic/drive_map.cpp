/*
 * Keeps a bitmap of drives, with bit n at bit n % 8 of byte n / 8, and can fill it from a
 * controller structure. byteLength is set first, AllocateBitmap sizes the buffer from it, and
 * LoadFromBytes fills that buffer, so the steps must come in this order. The source lies either at
 * a fixed offset or at a position read from an offset field. A load that fails its checks leaves
 * the buffer as it was.
 */
#include "bmic/drive_map.h"

#include <cstring>

namespace {

bool Inside(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    // Subtracting after the offset test keeps a huge offset or length from wrapping round: size
    // 10, offset 8, length 4 fails because 4 > 2.
    return offset <= size && length <= size - offset;
}

} // namespace

DriveMap::DriveMap()
    : bitmap(Common::copy_ptr<unsigned char>::WithoutBlock()), sourceOffset(0), byteLength(0),
      scalar(true), offsetFieldWidth(0) {}

DriveMap::DriveMap(const DriveMap& other)
    : bitmap(other.bitmap), sourceOffset(other.sourceOffset), byteLength(other.byteLength),
      scalar(other.scalar), offsetFieldWidth(other.offsetFieldWidth) {}

DriveMap& DriveMap::operator=(const DriveMap& other) {
    if (this != &other) {
        bitmap = other.bitmap;
        sourceOffset = other.sourceOffset;
        byteLength = other.byteLength;
        scalar = other.scalar;
        offsetFieldWidth = other.offsetFieldWidth;
    }
    return *this;
}

DriveMap::~DriveMap() = default;

std::uint64_t DriveMap::BitCount() const { return byteLength * 8; }

std::uint64_t DriveMap::CountSetBits() const {
    std::uint64_t count = 0;
    for (std::uint64_t bit = 0; bit < BitCount(); ++bit) {
        count += IsBitSet(bit) ? 1 : 0;
    }
    return count;
}

bool DriveMap::IsBitSet(std::uint64_t bit) const {
    // A number outside the map reads as clear; SetBit and ClearBit likewise ignore it.
    if (bit >= BitCount() || bitmap.Bytes() == nullptr) {
        return false;
    }
    return (bitmap.Bytes()[bit / 8] & (1u << (bit % 8))) != 0;
}

void DriveMap::SetBit(std::uint64_t bit) {
    if (bit < BitCount() && bitmap.Bytes() != nullptr) {
        bitmap.Bytes()[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
    }
}

void DriveMap::ClearBit(std::uint64_t bit) {
    if (bit < BitCount() && bitmap.Bytes() != nullptr) {
        bitmap.Bytes()[bit / 8] &= static_cast<unsigned char>(~(1u << (bit % 8)));
    }
}

void DriveMap::AllocateBitmap() { bitmap = Common::copy_ptr<unsigned char>(byteLength); }

void DriveMap::SetLayout(std::uint64_t offset, std::uint64_t length, bool scalarCopy,
                         std::uint8_t fieldWidth) {
    sourceOffset = offset;
    byteLength = length;
    scalar = scalarCopy;
    offsetFieldWidth = fieldWidth;
}

bool DriveMap::LoadFromBytes(const unsigned char* structure, std::uint64_t size) {
    // SetLayout changes byteLength without resizing the buffer, so a buffer allocated for a
    // shorter layout is refused here before the copy could overrun it.
    if (structure == nullptr || bitmap.Bytes() == nullptr || bitmap.ByteSize() < byteLength) {
        return false;
    }
    std::uint64_t start = sourceOffset;
    // With any other width, 0 included, sourceOffset itself is where the map starts.
    if (offsetFieldWidth == 1 || offsetFieldWidth == 2 || offsetFieldWidth == 4 ||
        offsetFieldWidth == 8) {
        if (!Inside(size, sourceOffset, offsetFieldWidth)) {
            return false;
        }
        std::uint64_t position = 0;
        for (unsigned i = 0; i < offsetFieldWidth; ++i) {
            position |= static_cast<std::uint64_t>(structure[sourceOffset + i]) << (8 * i);
        }
        if (position == 0) {
            return false; // no extended map: position 0 would be the structure's header
        }
        start = position;
    }
    if (!Inside(size, start, byteLength)) {
        return false;
    }
    // A scalar copy must have the size of an integer: 4 bytes pass, 16 do not. The constructor
    // sets scalar to true, so a longer map needs SetLayout with scalarCopy false before it can
    // load.
    if (scalar && byteLength != 1 && byteLength != 2 && byteLength != 4 && byteLength != 8) {
        return false;
    }
    // A little-endian scalar and a byte run copy the same bytes here: the
    // bitmap is little-endian too.
    std::memcpy(bitmap.Bytes(), structure + start, static_cast<std::size_t>(byteLength));
    return true;
}

namespace DriveMapLayout {

void ZeroInside(unsigned char* structure, std::uint64_t size, std::uint64_t offset,
                std::uint64_t length) {
    // All or nothing: an area that runs even one byte past the end is left untouched.
    if (structure != nullptr && Inside(size, offset, length)) {
        std::memset(structure + offset, 0, static_cast<std::size_t>(length));
    }
}

std::uint16_t Read16Inside(const unsigned char* structure, std::uint64_t size,
                           std::uint64_t offset) {
    if (structure == nullptr || !Inside(size, offset, 2)) {
        // Callers cannot tell this 0 from a stored 0; PhysicalDriveByteArrayTemplate2 takes both
        // as no extended array.
        return 0;
    }
    return static_cast<std::uint16_t>(structure[offset] | structure[offset + 1] << 8);
}

} // namespace DriveMapLayout

namespace {

std::uint64_t LogicalBytes(Platform::WORD maximum) {
    // Above the 32-drive minimum the size rounds up to whole bytes: 33 drives give 40 / 8 = 5.
    return maximum <= 32 ? 4 : (static_cast<std::uint64_t>(maximum) + 7) / 8;
}

std::uint64_t PhysicalBytes(Platform::WORD maximum) {
    return maximum <= 128 ? 16 : (static_cast<std::uint64_t>(maximum) + 7) / 8;
}

} // namespace

LogicalDriveMap::LogicalDriveMap(BMICDevice& device) {
    byteLength = LogicalBytes(device.GetMaxLogicalDrives());
    AllocateBitmap();
}

LogicalDriveMap::LogicalDriveMap(std::uint64_t length) {
    byteLength = length;
    AllocateBitmap();
}

PhysicalDriveMap::PhysicalDriveMap(BMICDevice& device) {
    byteLength = PhysicalBytes(device.GetMaxPhysicalDrives());
    AllocateBitmap();
}

PhysicalDriveMap::PhysicalDriveMap(std::uint64_t length) {
    byteLength = length;
    AllocateBitmap();
}

// The sizes 4 and 16 equal what LogicalBytes and PhysicalBytes give for up to 32 logical and 128
// physical drives.
_ArrayInfo::_ArrayInfo()
    : logicalDrives(4), dataDrives(16), transientDataDrives(16), spareDrives(16),
      activeSpareDrives(16), failedDrives(16), value(0), flag(false) {}
