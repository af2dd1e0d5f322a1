// What the feature workers add to the readers' shared inputs: bounded reads
// of replies by field and text, raw bytes of one feature record (for fields
// whose minimum wPageLength is not the byte's own, and for several bytes at
// once), and a few setters.
//
// Every read stays inside what the buffer holds: a field past the end of a
// reply reads as 0 (a text as empty), and a feature-record field is read only
// when the record's wPageLength reaches it and it lies inside the list.
#pragma once

#include "core/attributes/attribute_value.h"
#include "dictionary/received_record.h"
#include "operations/controllers/info/controller_info_inputs.h"
#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Core {
class AttributeSource;
}

namespace Operations {
namespace ControllerInfo {

// Fields of a received reply; anything the buffer does not hold reads as 0.
template <class Record> class ReplyFields {
public:
    explicit ReplyFields(const Common::copy_ptr<Record>& reply)
        : bytes(reply.Bytes()), size(static_cast<std::size_t>(reply.ByteSize())),
          record(reply.Bytes(), static_cast<std::size_t>(reply.ByteSize())) {}
    ReplyFields(const unsigned char* data, std::size_t length)
        : bytes(data), size(length), record(data, length) {}

    template <class T> T Get(const Dictionary::FieldAt<Record, T>& field) const {
        return record.ValueOr(field, T());
    }
    // Byte n of an array field.
    template <class T>
    Platform::BYTE ByteOf(const Dictionary::FieldAt<Record, T>& field, std::size_t n) const {
        Platform::BYTE value = 0;
        if (n < sizeof(T)) {
            Dictionary::ReadReceivedBytes(bytes, size, field.offset + n, 1, &value);
        }
        return value;
    }
    // A character field's text: up to its first NUL, never past the field or
    // the bytes received.
    template <class T> std::string Text(const Dictionary::FieldAt<Record, T>& field) const {
        return TextAt(field.offset, sizeof(T));
    }
    std::string TextAt(std::size_t offset, std::size_t width) const;

private:
    const unsigned char* bytes;
    std::size_t size;
    Dictionary::ReceivedRecord<Record> record;
};

// Text of at most `width` bytes at the offset, cut at the first NUL and at
// the end of the buffer.
std::string BoundedTextAt(const unsigned char* bytes, std::size_t size, std::size_t offset,
                          std::size_t width);

template <class Record>
std::string ReplyFields<Record>::TextAt(std::size_t offset, std::size_t width) const {
    return BoundedTextAt(bytes, size, offset, width);
}

// One record of the feature-page list (found by page and sub-page).
class FeatureRecordBytes {
public:
    FeatureRecordBytes(const FeaturePages& pages, Platform::BYTE page, Platform::BYTE subPage);

    bool Found() const { return found; }
    // wPageLength (0 when not found).
    Platform::WORD Length() const { return length; }
    // The byte at the offset within the record (header included) when
    // wPageLength reaches `minimumLength` and the byte lies in the list;
    // else 0.
    Platform::BYTE Byte(std::size_t offset, Platform::WORD minimumLength) const;
    // The little-endian double word likewise.
    std::uint32_t DoubleWord(std::size_t offset, Platform::WORD minimumLength) const;
    // True when `count` bytes at the offset within the record lie in the list.
    bool InsideList(std::size_t offset, std::size_t count) const;

private:
    const unsigned char* bytes;
    std::size_t size;
    std::size_t at;
    bool found;
    Platform::WORD length;
};

// SetAttribute of any value.
void SetValue(Core::AttributeSource& target, const std::string& attributeName,
              const Core::AttributeValue& value);
// An unsigned 64-bit value (decimal text).
Core::AttributeValue Unsigned64Value(std::uint64_t value);

// One yes/no attribute taken from one bit.
struct BitFlag {
    unsigned bit;
    const char* name;
};
// PublishBoolean of each row from its bit of the value, in row order.
template <std::size_t N>
void SetBitFlags(Core::AttributeSource& target, std::uint32_t value, const BitFlag (&rows)[N]) {
    for (const BitFlag& row : rows) {
        PublishBoolean(target, row.name, BitOf(value, row.bit));
    }
}

} // namespace ControllerInfo
} // namespace Operations
