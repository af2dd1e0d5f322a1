#include "platform/sim/description/faults.h"

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine.h"
#include "platform/sim/request_fault.h"
#include "platform/sim/adapters/sas_expander.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace Platform {
namespace Sim {

const char* const kFaultKindNames[] = {
    "os-error",   "return-code", "check-condition", "unit-attention", "status",
    "busy",       "short-reply", "vanish",          "leave",          "command-status",
    "controller-reply", "nvme-status", "ata-error",
};
const size_t kFaultKindCount = sizeof(kFaultKindNames) / sizeof(kFaultKindNames[0]);

std::string TrimBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

namespace {

std::shared_ptr<ScsiTarget> FindBehindExpander(const SasExpander& expander, const SasAddress& address,
                                               int depth) {
    if (depth > 16) {
        return nullptr; // a cascade that loops
    }
    for (uint8_t i = 0; i < expander.PhyCount(); ++i) {
        const ExpanderPhy& phy = expander.Phy(i);
        if (phy.target && phy.address == address) {
            return phy.target;
        }
        if (phy.expander) {
            if (auto found = FindBehindExpander(*phy.expander, address, depth + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The device at the fault's address on the adapter, present or not.
std::shared_ptr<ScsiTarget> FindTarget(const Adapter& adapter, const FaultSpec& spec) {
    switch (spec.address) {
    case FaultAddress::Ciss: {
        auto found = adapter.CissTargets().find(spec.ciss);
        if (found != adapter.CissTargets().end()) {
            return found->second;
        }
        // Behind a SIS adapter's controller.
        auto controller = adapter.CissTargets().find(LunAddress{});
        if (controller != adapter.CissTargets().end()) {
            if (auto* array = dynamic_cast<ArrayController*>(controller->second.get())) {
                return array->LunTarget(spec.ciss);
            }
        }
        return nullptr;
    }
    case FaultAddress::Sas:
        for (const SasAttachment& attachment : adapter.SasTargets()) {
            if (attachment.address == spec.sas && attachment.target) {
                return attachment.target;
            }
        }
        for (const auto& entry : adapter.Expanders()) {
            if (auto found = FindBehindExpander(*entry.second, spec.sas, 0)) {
                return found;
            }
        }
        return nullptr;
    case FaultAddress::Scsi: {
        auto found = adapter.ScsiTargets().find(std::make_tuple(spec.bus, spec.target, spec.lun));
        return found == adapter.ScsiTargets().end() ? nullptr : found->second;
    }
    case FaultAddress::None:
        break;
    }
    return nullptr;
}

std::string AddressText(const FaultSpec& spec) {
    char text[64];
    const uint8_t* bytes = spec.address == FaultAddress::Ciss ? spec.ciss.data() : spec.sas.data();
    if (spec.address == FaultAddress::Scsi) {
        std::snprintf(text, sizeof(text), "bus %u target %u lun %u", spec.bus, spec.target, spec.lun);
    } else {
        std::snprintf(text, sizeof(text), "%s %02X%02X%02X%02X%02X%02X%02X%02X",
                      spec.address == FaultAddress::Ciss ? "ciss-lun" : "sas-address", bytes[0],
                      bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    }
    return text;
}

// Scripts a device fault on one target; false when the kind is none of the
// device kinds or does not fit the target.
bool FitsTarget(ScsiTarget& target, const FaultSpec& spec, std::string& error) {
    static const char* const kinds[] = {"check-condition", "unit-attention", "status", "busy",
                                        "short-reply",     "vanish",         "leave"};
    for (const char* kind : kinds) {
        if (spec.kind == kind) {
            return true;
        }
    }
    if (spec.kind == "command-status" || spec.kind == "controller-reply") {
        if (dynamic_cast<ArrayController*>(&target) == nullptr) {
            error = "a " + spec.kind + " fault needs an array controller as its target";
            return false;
        }
        return true;
    }
    error = "a " + spec.kind + " fault does not apply to a device";
    return false;
}

// Scripts a device fault on one target (FitsTarget said it fits).
void ScriptOnTarget(ScsiTarget& target, const FaultSpec& spec) {
    const std::string& kind = spec.kind;
    if (kind == "check-condition") {
        target.ScriptCheckConditionAfter(spec.skip, spec.sense, spec.times, spec.opcode);
    } else if (kind == "unit-attention") {
        target.ScriptUnitAttention(spec.times, spec.sense.asc, spec.sense.ascq, spec.sense.format);
    } else if (kind == "status" || kind == "busy") {
        target.ScriptStatusAfter(spec.skip, kind == "busy" ? SCSI_STATUS_BUSY
                                                           : static_cast<uint8_t>(spec.status),
                                 spec.times, spec.opcode);
    } else if (kind == "short-reply") {
        target.ScriptShortReply(spec.bytes, spec.times, spec.opcode);
    } else if (kind == "vanish") {
        target.VanishAfter(spec.after);
    } else if (kind == "leave") {
        target.LeaveFor(spec.milliseconds);
    } else if (auto* controller = dynamic_cast<ArrayController*>(&target)) {
        if (kind == "command-status") {
            controller->ScriptCommandStatus(spec.status, spec.times, spec.opcode);
        } else {
            ScsiReply reply;
            reply.status = static_cast<uint8_t>(spec.status);
            if (spec.hasSense) {
                reply.sense = BuildSense(spec.sense);
            }
            reply.commandStatus = spec.commandStatus;
            controller->ScriptControllerReply(reply, spec.times, spec.opcode);
        }
    }
}

// Faults of the adapter itself, before its driver or in it.
bool ScriptOnAdapter(Adapter& adapter, const FaultSpec& spec, std::string& error) {
    if (spec.kind == "os-error") {
        if (spec.hasRequestKind && spec.requestKind == RequestKind::Open) {
            adapter.FailOpen(spec.error, spec.times);
        } else if (spec.opcode != kAnyOpcode) {
            adapter.FailControllerCommands(static_cast<uint8_t>(spec.opcode), spec.error, spec.times);
        } else {
            adapter.FailRequests(spec.requestKind, spec.error, spec.times);
        }
    } else if (spec.kind == "return-code") {
        adapter.SetReturnCode(spec.requestKind, spec.error, spec.times);
    } else if (spec.kind == "nvme-status") {
        if (!adapter.Nvme()) {
            error = "adapter '" + adapter.Path() + "' has no NVMe device";
            return false;
        }
        adapter.Nvme()->ScriptStatus(spec.status, spec.times, spec.opcode);
    } else {
        error = "a " + spec.kind + " fault needs a device address or a product";
        return false;
    }
    return true;
}

} // namespace

bool ParseRequestKind(const std::string& name, RequestKind& kind) {
    for (int i = static_cast<int>(RequestKind::Any); i <= static_cast<int>(RequestKind::Other); ++i) {
        if (name == RequestKindName(static_cast<RequestKind>(i))) {
            kind = static_cast<RequestKind>(i);
            return true;
        }
    }
    return false;
}

bool ScriptFault(Machine& machine, const FaultSpec& spec, std::string& error) {
    if (spec.request != 0 && spec.kind == "signal") {
        if (std::string(SignalName(spec.signal)) == "?") {
            error = std::string("a signal fault raises ") + kSignalNameList;
            return false;
        }
        machine.ScriptRequestSignal(spec.request, spec.signal);
        return true;
    }
    if (spec.request != 0) {
        RequestFaultKind kind;
        if (!ParseRequestFaultKind(spec.kind, kind)) {
            error = "a fault at a request number takes kind failed, return-code, check-condition, "
                    "busy, vanish, short-reply, throw or signal, not '" + spec.kind + "'";
            return false;
        }
        machine.ScriptRequestFault(spec.request, kind);
        return true;
    }
    if (!spec.product.empty()) {
        std::vector<ScsiTarget*> targets;
        const std::string wanted = TrimBlanks(spec.product);
        ForEachScsiTarget(machine, [&](const std::string&, ScsiTarget& target) {
            auto* device = dynamic_cast<ScsiDevice*>(&target);
            if (device != nullptr && TrimBlanks(device->Identity().product) == wanted) {
                targets.push_back(&target);
            }
        });
        if (targets.empty()) {
            error = "no device of product '" + spec.product + "'";
            return false;
        }
        for (ScsiTarget* target : targets) {
            if (!FitsTarget(*target, spec, error)) {
                return false;
            }
        }
        for (ScsiTarget* target : targets) {
            ScriptOnTarget(*target, spec);
        }
        return true;
    }
    std::shared_ptr<Adapter> adapter = machine.FindAdapter(spec.adapter);
    if (!adapter) {
        error = "no adapter '" + spec.adapter + "'";
        return false;
    }
    if (spec.kind == "ata-error") {
        std::shared_ptr<AtaDevice> device =
            spec.address == FaultAddress::Scsi ? adapter->AtaDeviceAt(spec.bus, spec.target, spec.lun)
                                               : nullptr;
        if (!device) {
            error = "no ATA device at " + AddressText(spec) + " of '" + spec.adapter + "'";
            return false;
        }
        device->ScriptError(static_cast<uint8_t>(spec.error), spec.times, spec.opcode);
        return true;
    }
    if (spec.address == FaultAddress::None) {
        return ScriptOnAdapter(*adapter, spec, error);
    }
    std::shared_ptr<ScsiTarget> target = FindTarget(*adapter, spec);
    if (!target) {
        error = "no device at " + AddressText(spec) + " of '" + spec.adapter + "'";
        return false;
    }
    if (!FitsTarget(*target, spec, error)) {
        return false;
    }
    ScriptOnTarget(*target, spec);
    return true;
}

} // namespace Sim
} // namespace Platform
