/*
 * Hands SMP and CSMI commands to their devices; each static Send resets per-call state before
 * running Execute.
 */
#include "sysmod/commands/smp_csmi_commands.h"

namespace Interface {
namespace SysMod {

bool SMPCommand::Execute(SCSIDevice& device) {
    return device.ExecuteSMP(*this) && request.lowLevelStatus == 0;
}

bool SMPCommand::Send(SMPCommand& command, SCSIDevice& device) {
    // A status left from an earlier send could otherwise fail this one.
    command.request.lowLevelStatus = 0;
    bool result = command.Execute(device);
    // Execute is virtual, so an override might return true without checking this status.
    if (command.request.lowLevelStatus != 0) {
        return false;
    }
    return result;
}

bool CSMIPauseResumeActivity::Execute(CSMIDevice& device, Platform::BYTE* payload) {
    payload[0] = code;
    return device.Execute(payload);
}

bool CSMIPauseResumeActivity::Send(CSMIPauseResumeActivity& command, CSMIDevice& device) {
    // Execute overwrites byte 0 only; the other seven reach the device as 0.
    Platform::BYTE payload[CSMI_PAYLOAD_LENGTH] = {0, 0, 0, 0, 0, 0, 0, 0};
    return command.Execute(device, payload);
}

} // namespace SysMod
} // namespace Interface
