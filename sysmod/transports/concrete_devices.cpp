/*
 * Forwards each command's request to the sender for its kind and reduces the outcome to a bool.
 * The command executes share one shape: start a CommandTimer, forward the request with the node
 * address, write the timing line if timing is on, return the result. Statuses come back inside the
 * request object, which is passed by reference, so they can still be read there after a false
 * result.
 */
#include "sysmod/transports/concrete_devices.h"

#include "core/attributes/format_float.h"
#include "foundation/log.h"
#include "foundation/time.h"
#include "sysmod/cache/command_cache.h"
#include "sysmod/commands/ata_commands.h"
#include "sysmod/commands/nvme_commands.h"
#include "sysmod/commands/scsi_command.h"
#include "sysmod/commands/smp_csmi_commands.h"
#include "sysmod/scsi_status.h"
#include "sysmod/senders.h"
#include "sysmod/sis_requests.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

namespace {

// The tick a command started at, and the elapsed seconds of its timing line.
class CommandTimer {
public:
    // Construction takes the start tick, so the timer has to be declared before the request is
    // forwarded.
    CommandTimer() { Common::GetTickMilliseconds(start); }

    // Measures up to the moment of the call. The returned temporary lives until the enclosing
    // Print has finished, which keeps its c_str() valid there.
    std::string Elapsed() const { return FormatFloat(Common::ElapsedSecondsSince(start)); }

private:
    int32_t start = 0;
};

} // namespace

bool ConcreteSCSIDevice::ExecuteSCSI(ScsiCommand& command) {
    CommandTimer timer;
    TransportRequest* request = command.GetRequest();
    // The SCSI status counts only after a successful send. A command that was carried but ended in
    // CHECK CONDITION (status 2) gives false.
    bool result = CachedSCSIRead(nodeAddress, *request, command.GetBypassCache(),
                                 command.GetNoCacheStore()) &&
                  request->scsiStatus == 0;
    // A null or empty CDB is logged as opcode 0x00, the same text as TEST UNIT READY.
    Platform::BYTE opcode =
        (request->cdb != nullptr && request->cdbLength > 0) ? request->cdb[0] : 0;
    if (IsCommandTimingOn()) {
        Common::Log().Print("SCSI Command 0x%02X took %s seconds", opcode, timer.Elapsed().c_str());
    }
    return result;
}

bool ConcreteSCSIDevice::RescanBus() {
    return SendRescanBusRequest(nodeAddress);
}

bool ConcreteSCSIDevice::IsSISExpander() {
    return IsSISExpanderNode(nodeAddress);
}

bool ConcreteSCSIDevice::ExecuteSMP(SMPCommand& command) {
    CommandTimer timer;
    SMPRequest* request = command.GetRequest();
    bool result = ForwardSMPRequest(nodeAddress, *request);
    if (IsCommandTimingOn()) {
        Common::Log().Print("SMP Command 0x%02X took %s seconds", request->function,
                            timer.Elapsed().c_str());
    }
    return result;
}

bool ConcreteSCSIDevice::SendSISAPIControl(Platform::BYTE code) {
    return SendSISAPIControlRequest(nodeAddress, code);
}

bool ConcreteLogicalIODevice::Execute(LogicalIOCommand& command) {
    CommandTimer timer;
    LogicalIORequest* request = command.GetRequest();
    bool result = ForwardLogicalIORequest(nodeAddress, *request) && request->lowLevelStatus == 0;
    if (IsCommandTimingOn()) {
        Common::Log().Print("Logical IO Command took %s seconds", timer.Elapsed().c_str());
    }
    return result;
}

bool ConcreteATADevice::Execute(ATACommand& command) {
    CommandTimer timer;
    // The sender's result is returned as it is; no ATA status is judged here.
    bool result = ForwardATARequest(nodeAddress, *command.GetRequest(), command.GetBypassCache(),
                                    command.GetNoCacheStore());
    if (IsCommandTimingOn()) {
        Common::Log().Print("ATA Command took %s seconds", timer.Elapsed().c_str());
    }
    return result;
}

bool ConcreteCSMIDevice::Execute(Platform::BYTE* payload) {
    CommandTimer timer;
    bool result = ForwardCSMIRequest(nodeAddress, payload);
    if (IsCommandTimingOn()) {
        Common::Log().Print("CSMI Command took %s seconds", timer.Elapsed().c_str());
    }
    return result;
}

bool ConcreteNVMEDevice::Execute(NVMECommand& command) {
    CommandTimer timer;
    // Unlike the SCSI and ATA executes, this one hands on no cache flags.
    bool result = ForwardNVMERequest(nodeAddress, *command.GetRequest());
    if (IsCommandTimingOn()) {
        Common::Log().Print("NVME Command took %s seconds", timer.Elapsed().c_str());
    }
    return result;
}

} // namespace SysMod
} // namespace Interface
