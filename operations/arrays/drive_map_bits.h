// Drive-map arithmetic of the array operations: maps of different lengths
// combine over the shorter length only (bit i of one map meets bit i of the
// other; bits past the shorter map are left as they are).
#pragma once

#include "bmic/drive_map.h"

#include <algorithm>
#include <cstdint>

namespace Operations {
namespace DriveMapBits {

inline std::uint64_t SharedBitCount(const DriveMap& a, const DriveMap& b) {
    return std::min(a.BitCount(), b.BitCount());
}

// target |= source.
inline void OrInto(DriveMap& target, const DriveMap& source) {
    std::uint64_t bits = SharedBitCount(target, source);
    for (std::uint64_t i = 0; i < bits; ++i) {
        if (source.IsBitSet(i)) {
            target.SetBit(i);
        }
    }
}

// target &= ~source.
inline void ClearBitsOf(DriveMap& target, const DriveMap& source) {
    std::uint64_t bits = SharedBitCount(target, source);
    for (std::uint64_t i = 0; i < bits; ++i) {
        if (source.IsBitSet(i)) {
            target.ClearBit(i);
        }
    }
}

// Whether a bit is set in both.
inline bool ShareABit(const DriveMap& a, const DriveMap& b) {
    std::uint64_t bits = SharedBitCount(a, b);
    for (std::uint64_t i = 0; i < bits; ++i) {
        if (a.IsBitSet(i) && b.IsBitSet(i)) {
            return true;
        }
    }
    return false;
}

} // namespace DriveMapBits
} // namespace Operations
