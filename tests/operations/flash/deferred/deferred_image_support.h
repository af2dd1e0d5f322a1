// Reading deferred drive-update images at literal byte offsets, and their
// CRC-32s recomputed with zlib, for the image, operation and simulator tests.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace DeferredTests {

typedef std::vector<uint8_t> Bytes;

// Header (0), status (48) and request (92) offsets.
constexpr size_t H_SIGNATURE = 0, H_HEADER_SIZE = 4, H_CRC = 8, H_STATUS_OFFSET = 12,
                 H_STATUS_SIZE = 16, H_STATUS_CRC = 20, H_REQUEST_OFFSET = 24,
                 H_REQUEST_SIZE = 28, H_REQUEST_CRC = 32, H_DATA_OFFSET = 36, H_DATA_SIZE = 40,
                 H_DATA_CRC = 44;
constexpr size_t S_FIXED_SIZE = 48, S_GLOBAL_STATUS = 52, S_STATUS = 56, S_REQUEST_DATE = 60,
                 S_REQUEST_TIME = 64, S_OLD_ROM_VERSION = 76;
constexpr size_t R_FIXED_SIZE = 92, R_FLAGS = 96, R_COMPONENT_NAME = 100,
                 R_COMPONENT_VERSION = 132, R_COMPONENT_ROM_VERSION = 136,
                 R_MINIMUM_ENGINE = 140, R_VENDOR_ID = 144, R_PRODUCT_ID = 152,
                 R_FW_REVISION = 168, R_SERIAL_NUMBER = 172, R_INSTRUCTION_OFF = 192,
                 R_INSTRUCTION_COUNT = 196, R_INSTRUCTION_SIZE = 200, TABLE = 204;

inline uint32_t U32(const uint8_t* bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}
inline uint32_t U32(const Bytes& bytes, size_t at) {
    return U32(bytes.data(), at);
}
inline uint16_t U16(const Bytes& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
inline void Put32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
inline std::string Text(const Bytes& bytes, size_t at, size_t size) {
    return std::string(bytes.begin() + at, bytes.begin() + at + size);
}
inline uint32_t Crc(const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), size == 0 ? Z_NULL : bytes,
                                       static_cast<uInt>(size)));
}

// The 40-byte record i of the table.
inline Bytes Record(const Bytes& image, size_t i) {
    return Bytes(image.begin() + TABLE + 40 * i, image.begin() + TABLE + 40 * (i + 1));
}

// One record in a short form: tag, then for SCSI the CDB's first byte and
// mode (WRITE BUFFER) or for control the command and its first parameter.
inline std::string Kind(const Bytes& record) {
    if (record[0] == 'C') {
        if (record[24] == 1) {
            return "Sleep " + std::to_string(U16(record, 25));
        }
        return record[24] == 2 ? "BusDeviceReset" : "C?";
    }
    switch (record[24]) {
    case 0x03:
        return "RequestSense";
    case 0x3B:
        return record[25] == 0x0F ? "Activate" : "WriteBuffer";
    case 0x1B:
        return "StartStopUnit";
    case 0x00:
        return "TestUnitReady";
    }
    return "S?";
}

inline std::vector<std::string> Kinds(const Bytes& image) {
    std::vector<std::string> kinds;
    for (size_t i = 0; i < U32(image, R_INSTRUCTION_COUNT); ++i) {
        kinds.push_back(Kind(Record(image, i)));
    }
    return kinds;
}

// Checks the four CRCs of an image against zlib; "" when all hold, else the
// name of the first that does not.
inline std::string CrcMismatch(const Bytes& image) {
    if (U32(image, H_STATUS_CRC) != Crc(&image[48], 44)) {
        return "status";
    }
    if (U32(image, H_REQUEST_CRC) != Crc(&image[92], U32(image, H_REQUEST_SIZE))) {
        return "request";
    }
    const uint32_t dataSize = U32(image, H_DATA_SIZE);
    if (U32(image, H_DATA_CRC) !=
        Crc(dataSize == 0 ? nullptr : &image[U32(image, H_DATA_OFFSET)], dataSize)) {
        return "data";
    }
    if (U32(image, H_CRC) != Crc(&image[12], 36)) {
        return "header";
    }
    return "";
}

} // namespace DeferredTests
