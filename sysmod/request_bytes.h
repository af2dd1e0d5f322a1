// Field writers and readers of the request buffers handed to the drivers.
//
// Driver requests are little-endian at fixed offsets; command blocks carry
// their numbers big-endian. Every reader takes a pointer into a buffer that the
// caller has already bounded (see ReceivedFrom).
#pragma once

#include "platform/types.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Interface {
namespace SysMod {

inline void PutWord(Platform::BYTE* at, Platform::WORD value) {
    at[0] = static_cast<Platform::BYTE>(value);
    at[1] = static_cast<Platform::BYTE>(value >> 8);
}

inline void PutDword(Platform::BYTE* at, Platform::DWORD value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<Platform::BYTE>(value >> (8 * i));
    }
}

// A data pointer as the 64-bit field of a request.
inline void PutPointer(Platform::BYTE* at, const void* pointer) {
    uint64_t value = reinterpret_cast<uintptr_t>(pointer);
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<Platform::BYTE>(value >> (8 * i));
    }
}

// The low `bytes` bytes of a value, most significant first (command blocks).
inline void PutBigEndian(Platform::BYTE* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<Platform::BYTE>(value >> (8 * (bytes - 1 - i)));
    }
}

inline Platform::WORD GetWord(const Platform::BYTE* at) {
    return static_cast<Platform::WORD>(at[0] | (at[1] << 8));
}

inline Platform::DWORD GetDword(const Platform::BYTE* at) {
    return static_cast<Platform::DWORD>(at[0]) | (static_cast<Platform::DWORD>(at[1]) << 8) |
           (static_cast<Platform::DWORD>(at[2]) << 16) |
           (static_cast<Platform::DWORD>(at[3]) << 24);
}

// True when a fixed request part and a data area together fit the 32-bit size
// of a control request.
inline bool FitsRequest(Platform::DWORD fixedSize, Platform::DWORD dataLength) {
    return dataLength <= 0xFFFFFFFFu - fixedSize;
}

// Bytes of a reply field at `offset` that the driver actually returned.
inline Platform::DWORD ReceivedFrom(Platform::DWORD bytesReturned, Platform::DWORD bufferSize,
                                    Platform::DWORD offset) {
    Platform::DWORD received = std::min(bytesReturned, bufferSize);
    return received > offset ? received - offset : 0;
}

// A zeroed request buffer of `size` bytes: in place for the requests of
// everyday commands, on the heap for a large data area.
class RequestBuffer {
public:
    explicit RequestBuffer(Platform::DWORD size) {
        if (size <= sizeof(inPlace)) {
            std::memset(inPlace, 0, size);
            bytes = inPlace;
        } else {
            large.assign(size, 0);
            bytes = large.data();
        }
    }
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;

    Platform::BYTE* data() { return bytes; }

private:
    Platform::BYTE inPlace[512];
    std::vector<Platform::BYTE> large;
    Platform::BYTE* bytes;
};

} // namespace SysMod
} // namespace Interface
