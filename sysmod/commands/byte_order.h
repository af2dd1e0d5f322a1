// In-place conversion of big-endian fields of a device reply to host order,
// and big-endian writes of CDB fields.
#pragma once

#include <cstdint>
#include <cstring>

namespace Interface {
namespace SysMod {

inline uint64_t ReadBigEndian(const uint8_t* bytes, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

inline void WriteBigEndian(uint8_t* bytes, int size, uint64_t value) {
    for (int i = size - 1; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Replaces the big-endian field of 2, 4 or 8 bytes with the same value in
// host order.
template <class T> void FieldToHostOrder(uint8_t* field) {
    T value = static_cast<T>(ReadBigEndian(field, sizeof(T)));
    std::memcpy(field, &value, sizeof(T));
}

} // namespace SysMod
} // namespace Interface
