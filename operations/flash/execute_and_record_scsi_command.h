// Sending one SCSI command to a device of the tree and recording its failure
// in an operation's result: the SCSI counterpart of ExecuteAndRecordCommand,
// shared by the enclosure-processor, SES, drive and tape flashes.
//
// Nothing is sent once the result has failed (the call answers true), so a
// chain of sends on one result stops at the first failure and keeps it. A
// failed send writes ATTR_NAME_LOW_LEVEL_STATUS ("%d") when the request did
// not complete, else ATTR_NAME_SCSI_COMMAND_STATUS, ATTR_NAME_SCSI_STATUS,
// ATTR_NAME_SCSI_SENSE_KEY, ATTR_NAME_SCSI_ASC and ATTR_NAME_SCSI_ASCQ
// ("%u"), then ATTR_NAME_STATUS from the command-status rules
// (ATTR_VALUE_STATUS_FAILURE when none applies); the answer is whether that
// status is ATTR_VALUE_STATUS_SUCCESS (a rule may map a failure to success).
// A null device fails the result with ATTR_VALUE_STATUS_FAILURE, unsent.
#pragma once

#include "core/operation_return.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/commands/scsi_command.h"
#include "sysmod/transports/transport_devices.h"

namespace Operations {

bool ExecuteAndRecordScsiCommand(Interface::SysMod::ScsiCommand& command, Schema::SEP* sep,
                                 Core::OperationReturn& result);

// The same with any SCSI transport in the place of the SEP (drives, tape
// drives).
bool ExecuteAndRecordScsiCommand(Interface::SysMod::ScsiCommand& command,
                                 Interface::SysMod::SCSIDevice* device,
                                 Core::OperationReturn& result);

} // namespace Operations
