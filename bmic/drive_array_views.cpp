/*
 * Turns a slice of a controller reply into indexed little-endian elements. Build, which the
 * derived views' constructors call, records the layout, allocates the buffer and loads it, or
 * leaves the view empty. GetElement then decodes from that buffer, not from the reply.
 */
#include "bmic/drive_array_views.h"

DriveArrayView::DriveArrayView() : elementWidth(1) {}

DriveArrayView::~DriveArrayView() = default;

std::uint64_t DriveArrayView::ElementCount() const {
    return elementWidth == 0 ? 0 : byteLength / elementWidth;
}

void DriveArrayView::ClearInStructure(unsigned char*, std::uint64_t) {}

bool DriveArrayView::GetElement(std::uint64_t index, std::uint32_t& value) const {
    const unsigned char* bytes = bitmap.Bytes();
    if (bytes == nullptr || index >= ElementCount() || elementWidth > 4) {
        return false;
    }
    std::uint64_t position = index * elementWidth;
    // ElementCount is virtual and may count bits: a 4-byte drive map reports 32 elements, so index
    // 5 passes the first test and is stopped here, as 5 + 1 exceeds 4.
    if (position + elementWidth > byteLength) {
        return false;
    }
    std::uint32_t result = 0;
    for (unsigned i = 0; i < elementWidth; ++i) {
        result |= static_cast<std::uint32_t>(bytes[position + i]) << (8 * i);
    }
    value = result;
    return true;
}

void DriveArrayView::Build(const unsigned char* reply, std::uint64_t size, std::uint64_t offset,
                           std::uint64_t length, bool scalarCopy, std::uint8_t fieldWidth,
                           unsigned width) {
    elementWidth = width;
    SetLayout(offset, length, scalarCopy, fieldWidth);
    if (length == 0) {
        MakeEmpty();
        return;
    }
    AllocateBitmap();
    if (!LoadFromBytes(reply, size)) {
        // Only the buffer and the length are dropped; offsetFieldWidth stays, so IsExtended still
        // tells which layout was chosen.
        MakeEmpty();
    }
}

void DriveArrayView::MakeEmpty() {
    bitmap = Common::copy_ptr<unsigned char>::WithoutBlock();
    byteLength = 0;
}

namespace DriveArrayLayout {

std::uint64_t ReadInside(const unsigned char* reply, std::uint64_t size, std::uint64_t offset,
                         unsigned width) {
    // The offset is tested first so that size - offset cannot wrap.
    if (reply == nullptr || offset > size || width > size - offset || width > 8) {
        return 0;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(reply[offset + i]) << (8 * i);
    }
    return value;
}

} // namespace DriveArrayLayout
