#include "operations/flash/execute_and_record_scsi_command.h"

#include "bmic/record_command.h"
#include "core/constants/names.h"
#include "foundation/pair.h"

#include <string>

namespace Operations {

bool ExecuteAndRecordScsiCommand(Interface::SysMod::ScsiCommand& command, Schema::SEP* sep,
                                 Core::OperationReturn& result) {
    return ExecuteAndRecordScsiCommand(command, static_cast<Interface::SysMod::SCSIDevice*>(sep),
                                       result);
}

bool ExecuteAndRecordScsiCommand(Interface::SysMod::ScsiCommand& command,
                                 Interface::SysMod::SCSIDevice* device,
                                 Core::OperationReturn& result) {
    if (!result.IsSuccess()) {
        return true;
    }
    std::string status = ATTR_VALUE_STATUS_FAILURE;
    if (device != nullptr) {
        if (Interface::SysMod::ScsiCommand::Send(command, *device)) {
            return true;
        }
        status = RecordCommandFailure(command, result);
    }
    result.SetAttributeIfNotEmpty(
        Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_STATUS,
                                                        Core::AttributeValue(status)),
        false);
    return status == ATTR_VALUE_STATUS_SUCCESS;
}

} // namespace Operations
