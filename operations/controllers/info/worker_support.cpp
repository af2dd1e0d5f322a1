/*
 * Reads text, bytes and double words out of raw controller replies without passing the end of the
 * buffer, and wraps values for the attribute setters. A feature record is located once, at
 * construction, and later reads are offsets from that position. What cannot be read comes back as
 * 0 or empty text, not as an error.
 */
#include "operations/controllers/info/worker_support.h"

#include "core/attributes/attribute_source.h"
#include "foundation/any.h"
#include "foundation/pair.h"
#include "schema/controller_value_texts.h"

namespace Operations {
namespace ControllerInfo {

std::string BoundedTextAt(const unsigned char* bytes, std::size_t size, std::size_t offset,
                          std::size_t width) {
    if (bytes == nullptr || offset >= size) {
        return std::string();
    }
    // Since offset is below size here, the subtraction cannot wrap. With size 100, offset 90 and
    // width 16, the limit is 10.
    std::size_t limit = size - offset < width ? size - offset : width;
    std::size_t length = 0;
    while (length < limit && bytes[offset + length] != 0) {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(bytes + offset), length);
}

// Only the pointer into the page list is kept, so the pages must outlive this object.
FeatureRecordBytes::FeatureRecordBytes(const FeaturePages& pages, Platform::BYTE page,
                             Platform::BYTE subPage)
    : bytes(pages.Bytes()), size(static_cast<std::size_t>(pages.ByteSize())), at(0), found(false),
      length(0) {
    found = bytes != nullptr && Schema::FindFeatureRecordOffset(bytes, size, page, subPage, at);
    // The length is the little-endian word at bytes 2 and 3. If the four-byte header does not fit
    // in the list, it stays 0 although the record counts as found.
    if (found && at + 4 <= size) {
        length = static_cast<Platform::WORD>(bytes[at + 2] | (bytes[at + 3] << 8));
    }
}

bool FeatureRecordBytes::InsideList(std::size_t offset, std::size_t count) const {
    return found && at + offset + count <= size;
}

Platform::BYTE FeatureRecordBytes::Byte(std::size_t offset, Platform::WORD minimumLength) const {
    if (!found || length < minimumLength || !InsideList(offset, 1)) {
        return 0;
    }
    return bytes[at + offset];
}

std::uint32_t FeatureRecordBytes::DoubleWord(std::size_t offset, Platform::WORD minimumLength) const {
    if (!found || length < minimumLength || !InsideList(offset, 4)) {
        return 0;
    }
    // Each byte is widened before its shift; as a plain int, a high top byte shifted by 24 would
    // run into the sign bit.
    const unsigned char* p = bytes + at + offset;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void SetValue(Core::AttributeSource& target, const std::string& attributeName,
              const Core::AttributeValue& value) {
    target.SetAttribute(Common::pair<std::string, Core::AttributeValue>(attributeName, value));
}

Core::AttributeValue Unsigned64Value(std::uint64_t value) {
    return Core::AttributeValue(Common::Any(static_cast<unsigned long long>(value)));
}

} // namespace ControllerInfo
} // namespace Operations
