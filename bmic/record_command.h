// Recording a failed controller command in an operation's result.
//
// ExecuteAndRecordCommand sends only while the result is successful, so a
// chain of calls on one result stops at the first failure and keeps it. A
// failed send writes ATTR_NAME_LOW_LEVEL_STATUS ("%d") when the request did
// not complete, else the command status, SCSI status, sense key, ASC and ASCQ
// ("%u"), then ATTR_NAME_STATUS from the command-status rules.
//
// A send that failed while its record translates to success (it reached no
// controller: the chain ended at a host bus adapter, a failed controller or
// the root, leaving an all-zero record) is recorded as
// ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE, never as success.
#pragma once

#include "bmic/bmic_command.h"
#include "bmic/bmic_device.h"
#include "core/operation_return.h"
#include "sysmod/scsi_status.h"

#include <string>

// Writes a failed command's fields into the result (ATTR_NAME_LOW_LEVEL_STATUS
// when the request did not complete, else the five SCSI values) and answers
// the status text of the command-status rules (ATTR_VALUE_STATUS_FAILURE when
// none applies). ATTR_NAME_STATUS is left to the caller.
std::string RecordCommandFailure(const Interface::SysMod::SCSIStatus& command,
                                 Core::OperationReturn& result);

// True when nothing was sent (the result had failed already) or the send
// succeeded; false when a failure was recorded.
bool ExecuteAndRecordBmicCommand(BmicCommand& command, BMICDevice& device,
                                 Core::OperationReturn& result);

// Any command class; the device is a BMICDevice or a device class that is one.
template <class Command>
bool ExecuteAndRecordCommand(Command& command, BMICDevice& device, Core::OperationReturn& result) {
    return ExecuteAndRecordBmicCommand(command, device, result);
}
