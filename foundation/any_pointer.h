// Raw pointers inside a Common::Any: a pointer to an object the holder does
// not own (a client's command or request handed to a pass-through
// operation). It is held as the pointer itself, of exactly the type stored,
// equal only to the same address, and printed as "0x" and sixteen hex
// digits. C texts (const char*) keep their own traits. Include this header
// wherever such a value is made or read.
#pragma once

#include "foundation/any.h"
#include "foundation/conversions.h"

#include <cstdint>
#include <string>

namespace Common {

template <class T> struct AnyValueTraits<T*> {
    static std::string ToString(T* value) {
        const std::uint64_t address = reinterpret_cast<std::uint64_t>(value);
        return "0x" + DwordToHexString(static_cast<std::uint32_t>(address >> 32)) +
               DwordToHexString(static_cast<std::uint32_t>(address));
    }
    static bool Equals(T* a, T* b) { return a == b; }
};

} // namespace Common
