// The OS senders: one per kind of transport request. Each takes the node
// address text of the device, opens the node (read and write), routes the
// request by the node's protocol number and address (sysmod/routing.h),
// writes the outcome into the request and closes the node on every way out.
//
// The outcome: the result, the low-level status (0 when the request reached
// the device, else an OS error, the node's open error or one of the refusal
// codes of sysmod/passthrough.h), the SCSI status and the sense data; the
// controller command status only through the controller pass-through of a
// controller command (protocol 0).
#pragma once

#include "platform/types.h"
#include "sysmod/scsi_status.h"
#include "sysmod/sender_requests.h"

#include <string>

namespace Interface {
namespace SysMod {

// A SCSI command (the SCSI form of the request). Writes the request and
// outcome trace lines and, at level mask 0x20, "Protocol (%s) Address: %s"
// and, when the parent address differs, "Parent Protocol Address: %s".
// The data length is left as given; the sense length may be lowered to what
// the device returned; receivedLength gets the data bytes received.
bool SendSCSIRequest(const std::string& nodeAddress, TransportRequest& request);

// Notes, for the discovery marks, that the reply of a SCSI command the send
// reported taken was cut short of what it states (see command_failures.h):
// the same text as a failed send of it ("SCSI command 0xNN to <address>").
void NoteCutReply(const std::string& nodeAddress, const TransportRequest& request);

// A controller command (the controller form of the request), as the 10-byte
// controller command block sent to the node's own address. The command
// status is kept only for protocol 0; receivedLength gets the data bytes
// received.
bool SendBMICRequest(const std::string& nodeAddress, TransportRequest& request);

// The 10-byte controller command block: 0x26 (direction 0) or 0x27, unit low
// byte, parameter (most significant byte first), opcode, transfer length
// (most significant byte first: the transfer-size override when not 0, else
// the low 16 bits of the data length), unit high byte.
void BuildControllerCommandBlock(const TransportRequest& request, Platform::BYTE* block10);

// A register-level ATA command. Devices with a "CISS:" or "CSMI:" address, and
// devices without an address on a "SCSI"/"SCSIPT" transport, get it as an ATA
// PASS-THROUGH(16) command with the check condition requested; the result is
// true when the device answered with that check condition and the returned
// ATA status has no error, and the returned registers are decoded into r0 to
// r11 of the request. Other devices without an address get the ATA
// pass-through direct request. Devices with another address form are refused.
bool SendATARequest(const std::string& nodeAddress, ATARequest& request);

// ATA PASS-THROUGH(16) of an ATA request into a 16-byte buffer; false (and
// nothing written) unless size is 16.
bool BuildATAPassThrough16CDB(const ATARequest& request, Platform::BYTE* cdb, Platform::DWORD size);

// Whether the returned sense data report an ATA status without the error bit:
// descriptor sense with an ATA status return descriptor, fixed sense, or no
// sense (response code 0).
bool IsATAStatusGood(const Platform::BYTE* sense, Platform::DWORD length);

// Decodes the ATA registers returned in descriptor or fixed sense into r0 to
// r11 (see ATARequest).
void DecodeATARegisters(const Platform::BYTE* sense, Platform::DWORD length,
                        Platform::BYTE* registers12);

// An SMP request; only SIS adapters (protocol 2) carry it.
bool SendSMPRequest(const std::string& nodeAddress, SMPRequest& request);

// Pause (code not 0) or resume (code 0) of a device with a "CSMI:" port ":"
// address.
bool SendCSMIRequest(const std::string& nodeAddress, Platform::BYTE code);

bool SendNVMERequest(const std::string& nodeAddress, NVMERequest& request);

bool SendLogicalIORequest(const std::string& nodeAddress, LogicalIORequest& request);

bool SendRescanBusRequest(const std::string& nodeAddress);

// The one-byte adapter control of SIS adapters is SendSISAPIControlRequest
// (sysmod/sis_requests.h).

// A SIS adapter's expander: protocol number 2 and device type "EXPANDER".
bool IsSISExpanderNode(const std::string& nodeAddress);

} // namespace SysMod
} // namespace Interface
