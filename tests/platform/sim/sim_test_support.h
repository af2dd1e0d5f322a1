// Helpers of the simulator tests: requests are built byte by byte at the
// documented offsets, never from the platform's structures.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads/clock.h"
#include "platform/devices/devio.h"
#include "platform/sim/machine.h"

namespace SimTest {

typedef std::vector<uint8_t> Bytes;

inline void Put16(Bytes& b, size_t offset, uint16_t v) {
    b.at(offset) = static_cast<uint8_t>(v);
    b.at(offset + 1) = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void Put64(Bytes& b, size_t offset, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        b.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void PutBytes(Bytes& b, size_t offset, const Bytes& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        b.at(offset + i) = v[i];
    }
}
inline uint16_t Get16(const Bytes& b, size_t offset) {
    return static_cast<uint16_t>(b.at(offset) | (b.at(offset + 1) << 8));
}
inline uint32_t Get32(const Bytes& b, size_t offset) {
    return static_cast<uint32_t>(b.at(offset)) | (static_cast<uint32_t>(b.at(offset + 1)) << 8) |
           (static_cast<uint32_t>(b.at(offset + 2)) << 16) |
           (static_cast<uint32_t>(b.at(offset + 3)) << 24);
}
inline Bytes Slice(const Bytes& b, size_t offset, size_t length) {
    return Bytes(b.begin() + offset, b.begin() + offset + length);
}

// A miniport request of `size` bytes: header with the signature (8 bytes,
// NUL-padded), time-out, control code and Length = size - 28.
inline Bytes MiniportRequest(size_t size, const char* signature, uint32_t controlCode,
                             uint32_t timeout = 60) {
    Bytes b(size, 0);
    Put32(b, 0, 28);
    std::memcpy(&b[4], signature, std::min<size_t>(std::strlen(signature), 8));
    Put32(b, 12, timeout);
    Put32(b, 16, controlCode);
    Put32(b, 24, static_cast<uint32_t>(size - 28));
    return b;
}

// Controller pass-through ("VLMCISS" code 2): 148 bytes plus the data area;
// LUN at 28, time-out 36, CDB length 38, CDB 40, direction 56.
inline Bytes CissRequest(const Platform::Sim::LunAddress& lun, const Bytes& cdb,
                         uint32_t direction, size_t dataLength) {
    Bytes b = MiniportRequest(148 + dataLength, "VLMCISS", 2, 180);
    PutBytes(b, 28, Bytes(lun.begin(), lun.end()));
    Put16(b, 36, 180);
    b[38] = static_cast<uint8_t>(cdb.size());
    PutBytes(b, 40, cdb);
    Put32(b, 56, direction);
    return b;
}

// A 16-byte INQUIRY CDB prefix (6 bytes) with the allocation length.
inline Bytes InquiryCdb(uint16_t allocation, bool evpd = false, uint8_t page = 0) {
    return Bytes{0x12,
                 static_cast<uint8_t>(evpd ? 1 : 0),
                 page,
                 static_cast<uint8_t>(allocation >> 8),
                 static_cast<uint8_t>(allocation),
                 0};
}

// WRITE BUFFER(10): mode, 24-bit buffer offset and parameter list length.
inline Bytes WriteBufferCdb(uint8_t mode, uint32_t offset, uint32_t length) {
    return Bytes{0x3B,
                 mode,
                 0,
                 static_cast<uint8_t>(offset >> 16),
                 static_cast<uint8_t>(offset >> 8),
                 static_cast<uint8_t>(offset),
                 static_cast<uint8_t>(length >> 16),
                 static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length),
                 0};
}

// Installs a fresh machine on virtual time for each test and removes it after.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::SetVirtualTime(true);
        machine = std::make_shared<Platform::Sim::Machine>();
        Platform::Sim::InstallMachine(machine);
    }
    void TearDown() override {
        for (Platform::HANDLE handle : handles) {
            Platform::CloseHandle(handle);
        }
        Platform::Sim::UninstallMachine();
    }

    Platform::HANDLE Open(const std::string& path,
                          Platform::DWORD access = Platform::GENERIC_READ |
                                                   Platform::GENERIC_WRITE) {
        Platform::HANDLE handle = Platform::CreateFileA(
            path.c_str(), access, Platform::FILE_SHARE_READ | Platform::FILE_SHARE_WRITE, nullptr,
            Platform::OPEN_EXISTING, 0, nullptr);
        if (handle != Platform::INVALID_HANDLE_VALUE) {
            handles.push_back(handle);
        }
        return handle;
    }

    // Sends the buffer as input and output, as the miniport requests travel.
    bool SendInPlace(Platform::HANDLE handle, Platform::DWORD code, Bytes& buffer,
                     Platform::DWORD* returned = nullptr) {
        Platform::DWORD bytes = 0;
        Platform::BOOL ok = Platform::DeviceIoControl(
            handle, code, buffer.data(), static_cast<Platform::DWORD>(buffer.size()), buffer.data(),
            static_cast<Platform::DWORD>(buffer.size()), &bytes, nullptr);
        if (returned != nullptr) {
            *returned = bytes;
        }
        return ok != 0;
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::vector<Platform::HANDLE> handles;
};

} // namespace SimTest
