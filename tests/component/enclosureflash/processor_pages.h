// Reply data of a simulated processor's pages, for the tests' machine
// descriptions.
#pragma once

#include <cstdio>
#include <string>

namespace EngineTest {

// The unit serial number page (VPD 80h) carrying `serial`, as hex digits.
inline std::string SerialPageHex(const std::string& serial) {
    std::string hex;
    for (char c : serial) {
        char byte[3];
        std::snprintf(byte, sizeof(byte), "%02X", static_cast<unsigned char>(c));
        hex += byte;
    }
    char length[5];
    std::snprintf(length, sizeof(length), "%04X", static_cast<unsigned>(serial.size()));
    return std::string("0080") + length + hex;
}

} // namespace EngineTest
