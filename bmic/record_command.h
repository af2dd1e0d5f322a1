// Recording a failed controller command in an operation's result.
//
// ExecuteAndRecordCommand sends only while the result is successful, so a
// chain of calls on one result stops at the first failure and keeps it. A
// failed send writes ATTR_NAME_LOW_LEVEL_STATUS ("%d") when the request did
// not complete, else the command status, SCSI status, sense key, ASC and ASCQ
// ("%u"), then ATTR_NAME_STATUS from the command-status rules.
//
// A send that failed while its record is all zero (it reached no controller:
// the chain ended at a host bus adapter, a failed controller or the root) is
// recorded as ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE even when the rules
// would read that record as success. A real answer that a rule maps to
// success is success: the fields are recorded and the call answers true.
//
// ExecuteAndRecordScsiCommand is the same step for SCSI commands, through
// ScsiCommand::Send; a null device fails the result with
// ATTR_VALUE_STATUS_FAILURE, unsent.
#pragma once

#include "bmic/bmic_command.h"
#include "bmic/bmic_device.h"
#include "core/operations/operation_return.h"
#include "sysmod/commands/scsi_command.h"
#include "sysmod/scsi_status.h"
#include "sysmod/transports/transport_devices.h"

#include <string>

// Writes a failed command's fields into the result (ATTR_NAME_LOW_LEVEL_STATUS
// when the request did not complete, else the five SCSI values) and answers
// the status text of the command-status rules (ATTR_VALUE_STATUS_FAILURE when
// none applies). ATTR_NAME_STATUS is left to the caller.
std::string RecordCommandFailure(const Interface::SysMod::SCSIStatus& command,
                                 Core::OperationReturn& result);

// True when nothing was sent (the result had failed already), the send
// succeeded, or the recorded status is ATTR_VALUE_STATUS_SUCCESS.
bool ExecuteAndRecordBmicCommand(BmicCommand& command, BMICDevice& device,
                                 Core::OperationReturn& result);

// Any command class; the device is a BMICDevice or a device class that is one.
template <class Command>
bool ExecuteAndRecordCommand(Command& command, BMICDevice& device, Core::OperationReturn& result) {
    return ExecuteAndRecordBmicCommand(command, device, result);
}

// The same for a flash command, one that hands data or an image to the
// controller to keep (collect buffer, flash, flash pass-through): an answer
// with command status 2 (underrun) means the controller took less than was
// sent, so it is recorded as a failure (ATTR_VALUE_STATUS_FAILURE where the
// rules would read success) and answers false. A command that reads data
// keeps the rule that an underrun is success.
constexpr Platform::WORD kCommandStatusUnderrun = 2;
bool ExecuteAndRecordFlashBmicCommand(BmicCommand& command, BMICDevice& device,
                                      Core::OperationReturn& result);

template <class Command>
bool ExecuteAndRecordFlashCommand(Command& command, BMICDevice& device,
                                  Core::OperationReturn& result) {
    return ExecuteAndRecordFlashBmicCommand(command, device, result);
}

// True when nothing was sent (the result had failed already), the send
// succeeded, or the recorded status is ATTR_VALUE_STATUS_SUCCESS.
bool ExecuteAndRecordScsiCommand(Interface::SysMod::ScsiCommand& command,
                                 Interface::SysMod::SCSIDevice* device,
                                 Core::OperationReturn& result);
