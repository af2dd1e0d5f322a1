// The 16-byte identifier shared by the Configuration Manager, SetupAPI and
// COM entry points of the platform.
#pragma once

#include <cstdint>

namespace Platform {

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

bool operator==(const GUID& a, const GUID& b);

} // namespace Platform
