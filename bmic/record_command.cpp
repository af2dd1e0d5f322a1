/*
 * Sends a command and, when the send fails, turns the command's status fields into attributes of
 * the operation's result. Both BMIC entry points run through one helper and differ only in whether
 * an underrun counts as a failure; the SCSI entry point has its own path. RecordCommandFailure
 * writes the detail fields but only returns the status text, so that a caller can still correct it
 * before recording it under ATTR_NAME_STATUS.
 */
#include "bmic/record_command.h"

#include "core/constants/names.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"

#include <cstring>
#include <string>

namespace {

void Record(Core::OperationReturn& result, const char* name, const std::string& text) {
    result.SetAttributeIfNotEmpty(
        Common::pair<std::string, Core::AttributeValue>(name, Core::AttributeValue(text)), false);
}

std::string Unsigned(unsigned value) { return Common::NumberToString<unsigned int>(value); }

} // namespace

std::string RecordCommandFailure(const Interface::SysMod::SCSIStatus& command,
                                 Core::OperationReturn& result) {
    if (command.GetLowLevelStatus() != 0) {
        Record(result, ATTR_NAME_LOW_LEVEL_STATUS,
               Common::NumberToString<int>(static_cast<int>(command.GetLowLevelStatus())));
    } else {
        Record(result, ATTR_NAME_SCSI_COMMAND_STATUS, Unsigned(command.GetCommandStatus()));
        Record(result, ATTR_NAME_SCSI_STATUS, Unsigned(command.GetSCSIStatus()));
        Record(result, ATTR_NAME_SCSI_SENSE_KEY, Unsigned(command.GetSenseKey()));
        Record(result, ATTR_NAME_SCSI_ASC, Unsigned(command.GetASC()));
        Record(result, ATTR_NAME_SCSI_ASCQ, Unsigned(command.GetASCQ()));
    }
    std::string status = ATTR_VALUE_STATUS_FAILURE;
    if (command.HasStatusRule()) {
        status = command.GetStatusValue();
    }
    return status;
}

namespace {

// Nothing answered: no transport failure, no command or SCSI status, no sense.
bool IsAllZero(const Interface::SysMod::SCSIStatus& command) {
    return command.GetLowLevelStatus() == 0 && command.GetCommandStatus() == 0 &&
           command.GetSCSIStatus() == 0 && command.GetSenseKey() == 0 && command.GetASC() == 0 &&
           command.GetASCQ() == 0;
}

} // namespace

namespace {

bool ExecuteAndRecord(BmicCommand& command, BMICDevice& device, Core::OperationReturn& result,
                      bool underrunFails) {
    // True here means only that this step added no failure. The command was not sent, so its reply
    // holds nothing new, and a caller must look at the result to tell the two cases apart.
    if (!result.IsSuccess()) {
        return true;
    }
    bool sent = SendBmicCommand(command, device);
    // Tested whatever the send answered: a flash command with low-level status 0 and command
    // status 2 is recorded below even when sent is true.
    const bool underrun = underrunFails && command.GetLowLevelStatus() == 0 &&
                          command.GetCommandStatus() == kCommandStatusUnderrun;
    if (sent && !underrun) {
        return true;
    }
    std::string status = RecordCommandFailure(command, result);
    // An underrun has command status 2, so its record is never all zero and the unreachable case
    // below cannot apply to it. Only a success text is replaced; any other text from the rules is
    // kept.
    if (underrun) {
        // The controller took less than was sent: nothing the rules may
        // read as success.
        if (status == ATTR_VALUE_STATUS_SUCCESS) {
            status = ATTR_VALUE_STATUS_FAILURE;
        }
    } else if (status == ATTR_VALUE_STATUS_SUCCESS && IsAllZero(command)) {
        // A send that reached no controller leaves an all-zero record, which
        // the rules would read as success: it must not.
        status = ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE;
    }
    Record(result, ATTR_NAME_STATUS, status);
    // Always false after an underrun, as success was replaced above. Otherwise a failed send still
    // answers true when a rule maps its nonzero record to success.
    return status == ATTR_VALUE_STATUS_SUCCESS;
}

} // namespace

bool ExecuteAndRecordBmicCommand(BmicCommand& command, BMICDevice& device,
                                 Core::OperationReturn& result) {
    return ExecuteAndRecord(command, device, result, false);
}

bool ExecuteAndRecordFlashBmicCommand(BmicCommand& command, BMICDevice& device,
                                      Core::OperationReturn& result) {
    return ExecuteAndRecord(command, device, result, true);
}

bool ExecuteAndRecordScsiCommand(Interface::SysMod::ScsiCommand& command,
                                 Interface::SysMod::SCSIDevice* device,
                                 Core::OperationReturn& result) {
    if (!result.IsSuccess()) {
        return true;
    }
    // Stays in force for a null device, where the status is the only attribute recorded, without
    // detail fields.
    std::string status = ATTR_VALUE_STATUS_FAILURE;
    if (device != nullptr) {
        if (Interface::SysMod::ScsiCommand::Send(command, *device)) {
            return true;
        }
        status = RecordCommandFailure(command, result);
    }
    Record(result, ATTR_NAME_STATUS, status);
    return status == ATTR_VALUE_STATUS_SUCCESS;
}
