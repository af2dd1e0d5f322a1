// SCSI routing: how one SCSI command block reaches a device, chosen by the
// node's protocol number and the form of its protocol address.
//
// Protocol numbers (node field 20):
//   0 "CISS", 1 "CISS_PQI"  the array driver's controller pass-through, by the
//                           device's 8-byte LUN address
//   2 "SIS"                 the SIS adapter's request-block pass-through; devices
//                           behind the adapter's own controller get the command
//                           wrapped in a controller command (opcode 0x68)
//   3 "CSMI"                CSMI SSP pass-through by port and SAS address
//   4 "CSMI_PQI"            CSMI SSP pass-through by port 0 and the LUN address
//   5 "SCSI"                SCSI pass-through direct by bus, target and LUN
//
// Protocol address forms (node fields 21 and 24; the first four characters
// decide, the value starts at position 5):
//   "CISS:" hex             the 8-byte LUN address
//   "BMIC:" decimal n       the LUN address {n low, n high, 0x00, 0x40, 0, 0, 0, 0}
//   "SCSI:" b ":" t ":" l   bus, target and LUN
//   "CSMI:" port ":" hex    port and 8-byte SAS address
//
// A request the router does not send (no usable address for the protocol, an
// unknown protocol number, a malformed request) fails with a non-zero
// low-level status, so that it never reads as a device's answer.
#pragma once

#include "platform/types.h"
#include "sysmod/node_address.h"
#include "sysmod/sender_requests.h"

#include <string>

namespace Interface {
namespace SysMod {

// The log name of a protocol number: "CISS", "CISS_PQI", "SIS", "CSMI",
// "CSMI_PQI", "SCSI", or "Unknown".
const char* ProtocolName(Platform::WORD protocolNumber);

// What the router reads from one protocol address text.
struct ProtocolAddress {
    bool hasLunAddress = false;  // "CISS" or "BMIC"
    bool hasScsiAddress = false; // "SCSI"
    bool hasCsmiAddress = false; // "CSMI" with a non-empty port followed by ":"
    Platform::BYTE lunAddress[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    Platform::BYTE bus = 0;
    Platform::BYTE target = 0xFF;
    Platform::BYTE lun = 0;
    Platform::BYTE port = 0;
    Platform::BYTE sasAddress[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

ProtocolAddress ReadProtocolAddress(const std::string& text);

// The two addresses the router reads from a node: its own protocol address
// (field 21) and, from a "SCSI:" parent protocol address (field 24), the
// parent's bus, target and LUN (0, 0xFF, 0 otherwise). Read once per node
// text and kept by the senders, so that a command does not read them again.
struct RouteAddresses {
    ProtocolAddress own;
    Platform::BYTE parentBus = 0;
    Platform::BYTE parentTarget = 0xFF;
    Platform::BYTE parentLun = 0;
};

RouteAddresses ReadRouteAddresses(const std::string& protocolAddress,
                                  const std::string& parentProtocolAddress);

// From the text after its first five characters: bus ":" target ":" LUN.
// Without a ":" nothing is set; with only one, only the bus.
void SplitSCSIAddress(const std::string& address, Platform::BYTE& bus, Platform::BYTE& target,
                      Platform::BYTE& lun);

// The router. `dataLength` may come back lowered to the bytes transferred
// (CSMI routes; the controller pass-through on an underrun, by its residual
// count); `senseLength` may come back lowered to the sense returned
// (SCSI pass-through direct). `commandStatus` (may be null) receives the
// controller command status of the controller pass-through, 0 when that
// request failed; the other routes leave it alone.
bool SendSCSIPassThrough(Platform::DWORD& lowLevelStatus, const NodeHandle& node,
                         Platform::WORD protocolNumber, const std::string& protocolAddress,
                         const std::string& parentProtocolAddress, const std::string& deviceType,
                         Platform::DWORD direction, const Platform::BYTE* cdb,
                         Platform::BYTE cdbLength, void* data, Platform::DWORD& dataLength,
                         Platform::DWORD timeout, Platform::BYTE* sense,
                         Platform::DWORD& senseLength, Platform::BYTE& scsiStatus,
                         Platform::WORD* commandStatus);

// The router with the node's addresses already read (ReadRouteAddresses of
// the same two texts gives the same outcome as the form above).
bool SendSCSIPassThrough(Platform::DWORD& lowLevelStatus, const NodeHandle& node,
                         Platform::WORD protocolNumber, const RouteAddresses& addresses,
                         Platform::DWORD direction, const Platform::BYTE* cdb,
                         Platform::BYTE cdbLength, void* data, Platform::DWORD& dataLength,
                         Platform::DWORD timeout, Platform::BYTE* sense,
                         Platform::DWORD& senseLength, Platform::BYTE& scsiStatus,
                         Platform::WORD* commandStatus);

// SMP pass-through: only SIS adapters (protocol 2) carry it, as a controller
// command (opcode 0x68, CSMI SMP pass-through) to the controller addressed by
// field 21 for an "ARRAY_CONTROLLER" device type, else by field 24.
bool SendSMPPassThrough(Platform::DWORD& lowLevelStatus, const NodeHandle& node,
                        Platform::WORD protocolNumber, const std::string& protocolAddress,
                        const std::string& parentProtocolAddress, const std::string& deviceType,
                        SMPRequest& request);

} // namespace SysMod
} // namespace Interface
