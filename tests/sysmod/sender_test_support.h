// Helpers of the sender, routing, SIS-request and logical-IO tests: node
// addresses of simulated devices, expected request bytes written field by
// field, and the control requests a machine received.
#pragma once

#include "platform/sim/machine.h"
#include "platform/types.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace SenderTests {

using Platform::Sim::Bytes;
using Platform::Sim::LoggedRequest;

// A node address with the fields the senders read.
inline std::string Node(const std::string& path, const std::string& protocol,
                        const std::string& address, const std::string& parent = std::string(),
                        const std::string& deviceType = std::string(),
                        const std::string& transport = std::string()) {
    // The instance ID is fixed for every node built here, so tests choose a route by path,
    // protocol number, addresses, transport kind and device type alone. Fields the caller leaves
    // out are set to empty text.
    Interface::SysMod::NodeAddressFields fields;
    fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = "PCI\\TEST";
    fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH] = path;
    fields[Interface::SysMod::NODE_FIELD_PROTOCOL_NUMBER] = protocol;
    fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] = address;
    fields[Interface::SysMod::NODE_FIELD_TRANSPORT_KIND] = transport;
    fields[Interface::SysMod::NODE_FIELD_DEVICE_TYPE] = deviceType;
    fields[Interface::SysMod::NODE_FIELD_PARENT_PROTOCOL_ADDRESS] = parent;
    return Interface::SysMod::JoinNodeAddress(fields);
}

// Writes little-endian, low byte first: 88 becomes 58 00. The checked at() throws on an offset
// past the end, so a wrong layout ends the test instead of corrupting memory.
inline void Put16(Bytes& bytes, std::size_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

// Little-endian as well: 0x42264 is stored as 64 22 04 00.
inline void Put32(Bytes& bytes, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline void PutBytes(Bytes& bytes, std::size_t offset, const void* data, std::size_t size) {
    // A failed ASSERT returns from this helper only. The copy is then skipped, and the calling
    // test runs on with the failure recorded.
    ASSERT_LE(offset + size, bytes.size());
    std::memcpy(bytes.data() + offset, data, size);
}

// The miniport header: HeaderLength 28, signature, time-out, control code,
// ReturnCode 0, Length.
inline Bytes MiniportRequest(std::size_t size, const char* signature, uint32_t timeout,
                             uint32_t controlCode, uint32_t length) {
    // The zero fill supplies ReturnCode at 20 and every byte a caller does not set later, so
    // whole-request comparisons also check the padding.
    Bytes bytes(size, 0);
    Put32(bytes, 0, 28);
    // The field holds 8 bytes without a terminator; "SISAPI" leaves bytes 10 and 11 zero.
    std::memcpy(bytes.data() + 4, signature, std::min<std::size_t>(std::strlen(signature), 8));
    Put32(bytes, 12, timeout);
    Put32(bytes, 16, controlCode);
    Put32(bytes, 24, length);
    return bytes;
}

// Control requests the machine received, opens left out.
inline std::vector<LoggedRequest> ControlRequests(const Platform::Sim::Machine& machine) {
    // The entries are copies in log order, so they stay usable after the machine's log is cleared.
    std::vector<LoggedRequest> requests;
    for (const LoggedRequest& request : machine.RequestLog()) {
        if (request.kind != Platform::Sim::RequestKind::Open) {
            requests.push_back(request);
        }
    }
    return requests;
}

// Two upper-case digits a byte, separated by single spaces: {0x0A, 0xFF} gives "0A FF", and no
// bytes give empty text.
inline std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

inline std::string Hex(const uint8_t* bytes, std::size_t size) {
    return Hex(Bytes(bytes, bytes + size));
}

} // namespace SenderTests
