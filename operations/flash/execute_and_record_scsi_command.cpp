/*
 * Forwards a send to an enclosure processor as a plain SCSIDevice; the leading :: reaches the
 * global function, not this namespace's overloads.
 */
#include "operations/flash/execute_and_record_scsi_command.h"

namespace Operations {

bool ExecuteAndRecordScsiCommand(Interface::SysMod::ScsiCommand& command, Schema::SEP* sep,
                                 Core::OperationReturn& result) {
    return ::ExecuteAndRecordScsiCommand(command, static_cast<Interface::SysMod::SCSIDevice*>(sep),
                                         result);
}

} // namespace Operations
