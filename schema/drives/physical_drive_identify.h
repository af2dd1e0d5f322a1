// The identify-physical-drive record (PHYSICAL_DRIVE_STATUS, 2,560 bytes)
// and the value texts taken from it. Every operation fetches the record
// through IdentifyPhysicalDrive; the converters are pure and read only the
// bytes the record holds (a field past a short record reads as 0).
#pragma once

#include "bmic/bmic_device.h"
#include "core/devices/device.h"
#include "core/operations/operation_return.h"
#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "foundation/shared_ptr.h"
#include "platform/types.h"

#include <string>

typedef Common::copy_ptr<Dictionary::PHYSICAL_DRIVE_STATUS> PhysicalDriveRecord;

// Sends opcode 0x15 for the drive (low byte in the parameter's top byte,
// i.e. command block byte 2; high byte in byte 9) through the transport
// with ExecuteAndRecordCommand. The result starts as success and carries the
// command's failure; the record becomes a deep copy of the reply buffer
// whatever the outcome (it describes the drive only on success).
Core::OperationReturn IdentifyPhysicalDrive(Core::OperationReturn& result,
                                            Common::shared_ptr<Core::Device> device,
                                            BMICDevice& transport, Platform::WORD driveNumber,
                                            PhysicalDriveRecord& record);

std::string DeviceTypeInterfaceText(Platform::BYTE deviceType);
// Solid-state (dwRPM 1 or bit 5 of wExtraDeviceFlags) turns SATA and SAS
// (plain or logical) into their SSD texts.
std::string InterfaceTypeText(const PhysicalDriveRecord& record);
std::string ProtocolText(const PhysicalDriveRecord& record);
std::string MediaTypeText(const PhysicalDriveRecord& record);
std::string SmrSupportText(const PhysicalDriveRecord& record);
std::string LastFailureReasonText(Platform::BYTE reason);
std::string NegotiatedLinkRateText(Platform::BYTE code);
std::string NegotiatedPhysicalLinkRateText(Platform::BYTE code);
std::string MaximumLinkRateText(Platform::BYTE code);
