// Node addresses: the one text that names every object the OS layer can reach
// (an adapter, an OS disk, a device behind a controller or a CSMI adapter, a
// logical drive), and opening the OS device a node address names.
//
// A node address is exactly 28 fields joined by "\r\n" (27 separators, none
// after the last field). The fields:
//   0 PCI device id         1 PCI subsystem id     2 reserved
//   3 OS device instance id (the command cache key; copied into every node
//     below an adapter)     4 OS device path (what OpenNode opens)
//   5 slot                  6 serial number        7 firmware version
//   8 BIOS version          9 adapter status (an expander behind a CSMI
//     adapter: "INCOMPLETE" when the walk could not read all its phys)
//                                                  10 reserved
//   11 driver id            12 driver name         13 driver version
//   14 driver supports VORNIX                       15 PCI location
//   16 physical-drive path  17 description         18 unique identifier
//   19 device number        20 protocol number     21 protocol address
//   22 transport kind       23 device type         24 parent protocol address
//   25 model                26 in use              27 channel location
#pragma once

#include "platform/types.h"

#include <array>
#include <cstddef>
#include <string>

namespace Interface {
namespace SysMod {

constexpr std::size_t NODE_ADDRESS_FIELD_COUNT = 28;

// Indexes of the fields the OS layer reads by name.
enum NodeAddressField : std::size_t {
    NODE_FIELD_PCI_DEVICE_ID = 0,
    NODE_FIELD_PCI_SUBSYSTEM_ID = 1,
    NODE_FIELD_INSTANCE_ID = 3,
    NODE_FIELD_DEVICE_PATH = 4,
    NODE_FIELD_SLOT = 5,
    NODE_FIELD_SERIAL_NUMBER = 6,
    NODE_FIELD_FIRMWARE_VERSION = 7,
    NODE_FIELD_BIOS_VERSION = 8,
    NODE_FIELD_ADAPTER_STATUS = 9,
    NODE_FIELD_DRIVER_ID = 11,
    NODE_FIELD_DRIVER_NAME = 12,
    NODE_FIELD_DRIVER_VERSION = 13,
    NODE_FIELD_DRIVER_SUPPORTS_VORNIX = 14,
    NODE_FIELD_PCI_LOCATION = 15,
    NODE_FIELD_PHYSICAL_DRIVE_PATH = 16,
    NODE_FIELD_DESCRIPTION = 17,
    NODE_FIELD_UNIQUE_IDENTIFIER = 18,
    NODE_FIELD_DEVICE_NUMBER = 19,
    NODE_FIELD_PROTOCOL_NUMBER = 20,
    NODE_FIELD_PROTOCOL_ADDRESS = 21,
    NODE_FIELD_TRANSPORT_KIND = 22,
    NODE_FIELD_DEVICE_TYPE = 23,
    NODE_FIELD_PARENT_PROTOCOL_ADDRESS = 24,
    NODE_FIELD_MODEL = 25,
    NODE_FIELD_IN_USE = 26,
    NODE_FIELD_CHANNEL_LOCATION = 27,
};

// The split form of a node address. Writers start from 28 empty texts.
typedef std::array<std::string, NODE_ADDRESS_FIELD_COUNT> NodeAddressFields;

// The result of opening a node. The owner closes it with CloseNode on every
// way out; a NodeHandle is never shared between callers.
struct NodeHandle {
    Platform::DWORD errorCode = 0; // 0, or the OS error of the failed open
    Platform::HANDLE handle = Platform::INVALID_HANDLE_VALUE;
    int32_t csmiDeviceId = -1; // from a ":CSMIDEVID:" path suffix, else -1
    std::string path;          // the OS path opened (without the suffix)
};

// Field 0, then "\r\n" and each following field.
std::string JoinNodeAddress(const NodeAddressFields& fields);

// Empties all 28 fields, then fills them in order from the text. A text with
// more than 27 separators keeps its surplus (separators included) in field 27,
// so that nothing past the record is stored and nothing is lost.
void SplitNodeAddress(std::string nodeAddress, NodeAddressFields& fields);

// Same OS device instance (field 3) and same protocol address (field 21),
// exact texts; every other field is ignored.
bool IsSameNode(std::string a, std::string b);

// Field 3: the command cache's per-device key.
std::string NormalizeNodePath(std::string nodeAddress);

// Device-map kind from field 23: "SEP" 6, "EXPANDER" 5, "PHYSICAL_DRIVE" 0,
// "TAPE_DRIVE" 1, anything else 8.
Platform::BYTE GetNodeDeviceKind(std::string nodeAddress);

// Field 19 as a decimal number.
Platform::WORD GetNodeDeviceNumber(std::string nodeAddress);

// For a "CISS:" address in field 21: LUN byte 2 for logical devices, LUN byte 3
// without its two high bits for any other type; 0 for any other address.
Platform::BYTE GetCISSDeviceIndex(std::string nodeAddress);

// Port and SAS-address text of a "CSMI:" port ":" address in field 24;
// 0 and the empty text for any other form.
Platform::BYTE GetCsmiPortNumber(std::string nodeAddress);
std::string GetCsmiSasAddress(std::string nodeAddress);

// As GetCsmiPortNumber, from field 21.
Platform::BYTE GetCsmiPortNumberOfSecondField(std::string nodeAddress);

// The hex part of field 21: after "CSMI:" port ":", or after "CISS:"; empty
// for any other form.
std::string GetProtocolAddressText(std::string nodeAddress);

// GetProtocolAddressText as 8 bytes (bytes the text does not cover keep their
// value).
void GetProtocolAddressBytes(std::string nodeAddress, Platform::BYTE* address8);

// Opens the path of field 4 (read-only: GENERIC_READ, else read and write).
// A path ending in ":CSMIDEVID:" and a decimal number opens the path before
// the marker and returns that number as the CSMI device id. A failed open
// keeps the OS error code and writes one log line at mask 0x10F0.
NodeHandle OpenNode(const NodeAddressFields& fields, bool readOnly);
// The same for a path that is not part of a node address (OS volume paths).
NodeHandle OpenNodePath(std::string path, bool readOnly);

// Closes the handle when it is valid and marks it invalid; a second call does
// nothing.
void CloseNode(NodeHandle& node);

bool IsNodeOpen(const NodeHandle& node);

} // namespace SysMod
} // namespace Interface
