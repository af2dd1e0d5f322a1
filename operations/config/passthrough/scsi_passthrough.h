// The shared body of the two SCSI pass-through operations (ReadSCSICommand
// and WriteSCSICommand). Both send either a raw 64-byte SCSI request the
// client filled (ATTR_NAME_SCSI_REQUEST, an Interface::SysMod::TransportRequest*)
// or, when that argument is absent, a ready command (ATTR_NAME_SCSI_COMMAND, a
// ScsiCommand*), through the device's SCSI transport, and record how it ended
// (ExecuteAndRecordScsiCommand). The raw request is copied over the command's
// own request at execution, so the client's time-out and sense buffer are
// used and the transport's status fields land in the copy only.
//
// The twins differ in four ways:
//   device without SCSI transport: read fails (ATTR_VALUE_STATUS_FAILURE with
//     ATTR_NAME_OPERATION_FAILURE_REASON INVALID_SCSI_DEVICE); write does the
//     same, never a success with nothing sent;
//   raw request and the command cache: read bypasses it and stores nothing;
//     write uses it as any data-in request does;
//   after a raw request: read sets ATTR_NAME_SCSI_STATUS from the request and,
//     when it is not GOOD, sends REQUEST SENSE (128 bytes) and on success sets
//     the sense key, ASC and ASCQ from bytes 2, 12 and 13; write does nothing;
//   neither argument: read ATTR_VALUE_STATUS_ARGUMENT_INVALID, write
//     ATTR_VALUE_STATUS_ARGUMENT_MISSING, both naming ATTR_NAME_SCSI_COMMAND.
#pragma once

#include "core/devices/device.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "core/operations/operation_return.h"

namespace Operations {
namespace PassThrough {

enum class ScsiVariant { Read, Write };

Core::OperationReturn PerformScsiPassThrough(Core::DeviceOperation& operation,
                                             Core::Device& device, ScsiVariant variant);

// ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE for a device without SCSI
// transport.
Common::shared_ptr<Core::Filter> MakeScsiPassThroughFilter();

} // namespace PassThrough
} // namespace Operations
