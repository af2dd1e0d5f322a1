// Sending one SCSI command to a device of the tree and recording its failure
// in an operation's result, for the enclosure-processor, SES, drive and tape
// flashes: the shared step of the controller command layer
// (bmic/record_command.h), named here with an enclosure processor as the
// device as well.
#pragma once

#include "bmic/record_command.h"
#include "core/operations/operation_return.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/commands/scsi_command.h"
#include "sysmod/transports/transport_devices.h"

namespace Operations {

bool ExecuteAndRecordScsiCommand(Interface::SysMod::ScsiCommand& command, Schema::SEP* sep,
                                 Core::OperationReturn& result);

// Any SCSI transport in the place of the SEP (drives, tape drives).
inline bool ExecuteAndRecordScsiCommand(Interface::SysMod::ScsiCommand& command,
                                        Interface::SysMod::SCSIDevice* device,
                                        Core::OperationReturn& result) {
    return ::ExecuteAndRecordScsiCommand(command, device, result);
}

} // namespace Operations
