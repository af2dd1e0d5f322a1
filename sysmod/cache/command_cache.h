// The command cache's request entry points: every concrete transport device
// hands its command's request to one of these with its node address.
//
// While the cache is switched off (as at load) each passes the request
// straight to the OS sender of its kind (sysmod/senders.h) and returns the
// sender's result. With the cache on, controller senses and data-in SCSI
// commands of a cached adapter are answered from the store (see
// docs/command_cache.md); the other requests always pass straight through.
#pragma once

#include "platform/types.h"
#include "sysmod/scsi_status.h"
#include "sysmod/sender_requests.h"

#include <string>

namespace Interface {
namespace SysMod {

// A controller command; cached like CachedSCSIRead, keyed by opcode,
// parameter and unit, with the transfer-size override part of a hit.
// Sender: SendBMICRequest.
bool CachedBMICRead(const std::string& path, TransportRequest& request, bool bypass,
                    bool noStore);

// A SCSI command; `bypass` and `noStore` are the command's cache controls
// (SCSIStatus::GetBypassCache, SCSIStatus::GetNoCacheStore). Sender:
// SendSCSIRequest.
bool CachedSCSIRead(const std::string& path, TransportRequest& request, bool bypass, bool noStore);

// An ATA command; ATA requests are never stored, so both controls are
// without effect. Sender: SendATARequest.
bool ForwardATARequest(const std::string& path, ATARequest& request, bool bypass, bool noStore);

// A CSMI command: the 8-byte payload, whose byte 0 is the code (not 0 pauses,
// 0 resumes). Sender: SendCSMIRequest.
bool ForwardCSMIRequest(const std::string& path, const Platform::BYTE* payload);

// Sender: SendNVMERequest.
bool ForwardNVMERequest(const std::string& path, NVMERequest& request);

// Sender: SendSMPRequest.
bool ForwardSMPRequest(const std::string& path, SMPRequest& request);

// Sender: SendLogicalIORequest.
bool ForwardLogicalIORequest(const std::string& path, LogicalIORequest& request);

// Sender: SendRescanBusRequest.
bool ForwardRescanBus(const std::string& path);

} // namespace SysMod
} // namespace Interface
