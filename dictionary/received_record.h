// Bounded reads of records received from a device.
//
// A reply may be shorter than its record (an older controller, a short
// transfer). Every read goes through the number of bytes actually received:
// a field is given only when the received length covers all of it, so no
// reader looks past the end of what arrived.
#pragma once

#include "dictionary/records.h"

#include <cstddef>
#include <cstring>

namespace Dictionary {

// Copies count bytes at offset of a received buffer into out when the
// received length covers them; otherwise leaves out unchanged and answers
// false. Used for the parts of a reply located at run time (the extended
// arrays that follow a fixed part).
bool ReadReceivedBytes(const void* bytes, std::size_t received, std::size_t offset,
                       std::size_t count, void* out);

// True when offset + count lies within the received length (no overflow).
bool ReceivedCovers(std::size_t received, std::size_t offset, std::size_t count);

// The bytes of one received Record and the number actually received, which
// may be less or more than sizeof(Record). Fields are named by their
// descriptors: Fields::IDENTIFY_CONTROLLER::dwDrivePresentMap.
template <typename Record>
class ReceivedRecord {
public:
    ReceivedRecord(const void* bytes, std::size_t received)
        : bytes(bytes), received(bytes != nullptr ? received : 0) {}

    std::size_t Received() const { return received; }

    template <typename T>
    bool Covers(const FieldAt<Record, T>& field) const {
        return ReceivedCovers(received, field.offset, sizeof(T));
    }

    // Copies the field into value when the received length covers it;
    // otherwise leaves value unchanged and answers false.
    template <typename T>
    bool Read(const FieldAt<Record, T>& field, T& value) const {
        return ReadReceivedBytes(bytes, received, field.offset, sizeof(T), &value);
    }

    // The field's value, or fallback when the received length does not
    // cover it. For single values; arrays go through Read.
    template <typename T>
    T ValueOr(const FieldAt<Record, T>& field, T fallback) const {
        T value = fallback;
        Read(field, value);
        return value;
    }

private:
    const void* bytes;
    std::size_t received;
};

} // namespace Dictionary
