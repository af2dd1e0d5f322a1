/*
 * Reads the fault elements of a description and scripts them on the simulated machine. For most of
 * them a start function fills a FaultSpec from the attributes, checks it and passes it through
 * Script to ScriptFault. That function sends it to a numbered request, to the devices of a
 * product, or to an adapter and what is attached to it. Thread, disk, allocation and reply-script
 * elements skip the spec and set the machine directly. Targets are looked up at once, so a device
 * must already be in the machine when its fault is read.
 */
#include "platform/sim/description/faults.h"

#include "platform/sim/description/description_reader.h"
#include "platform/sim/enclosure/sep.h"

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine.h"
#include "platform/sim/request_fault.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace Platform {
namespace Sim {

// The kinds StartFault accepts for a product or an adapter. Faults at a request number have their
// own names, which ParseRequestFaultKind knows.
const char* const kFaultKindNames[] = {
    "os-error",  "return-code",    "check-condition",  "unit-attention",
    "status",    "busy",           "short-reply",      "vanish",
    "leave",     "command-status", "controller-reply", "nvme-status",
    "ata-error",
};
const size_t kFaultKindCount = sizeof(kFaultKindNames) / sizeof(kFaultKindNames[0]);

// Strips blanks at both ends but keeps those inside, and leaves tabs alone. For "  AB C " the
// first other character is at 2 and the last at 5, so 5 - 2 + 1 = 4 characters remain: "AB C".
std::string TrimBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    // Text of blanks alone has no first character; without this return, substr would throw on
    // npos.
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

namespace {

std::shared_ptr<ScsiTarget> FindBehindExpander(const SasExpander& expander,
                                               const SasAddress& address, int depth) {
    if (depth > 16) {
        return nullptr; // a cascade that loops
    }
    // Goes depth first in phy order, looking at a phy's own device before the expander behind it,
    // so the first match wins when an address appears twice.
    for (uint8_t i = 0; i < expander.PhyCount(); ++i) {
        const ExpanderPhy& phy = expander.Phy(i);
        // The device is tested too, so that an empty phy carrying the same address does not end
        // the search.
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
        // An entry on the adapter itself wins over one of the same LUN behind its controller.
        auto found = adapter.CissTargets().find(spec.ciss);
        if (found != adapter.CissTargets().end()) {
            return found->second;
        }
        // Behind a SIS adapter's controller.
        auto controller = adapter.CissTargets().find(LunAddress{});
        // The controller is expected at the all-zero LUN. The cast gives null for any other device
        // there, and the search then ends without a result.
        if (controller != adapter.CissTargets().end()) {
            if (auto* array = dynamic_cast<ArrayController*>(controller->second.get())) {
                return array->LunTarget(spec.ciss);
            }
        }
        return nullptr;
    }
    case FaultAddress::Sas:
        // Directly attached devices come first, then the trees behind the expanders, each started
        // at depth 0.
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
    // For a bus/target/lun address this pointer is set but not read. The longest text,
    // "sas-address" with 16 hex digits, takes 29 characters with its end and fits the buffer.
    const uint8_t* bytes = spec.address == FaultAddress::Ciss ? spec.ciss.data() : spec.sas.data();
    if (spec.address == FaultAddress::Scsi) {
        std::snprintf(text, sizeof(text), "bus %u target %u lun %u", spec.bus, spec.target,
                      spec.lun);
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
    // Only decides and leaves the target untouched, which lets ScriptFault ask about several
    // targets before it changes the first one. `error` is set only when the answer is false.
    static const char* const kinds[] = {"check-condition", "unit-attention", "status", "busy",
                                        "short-reply",     "vanish",         "leave"};
    for (const char* kind : kinds) {
        if (spec.kind == kind) {
            return true;
        }
    }
    if (spec.kind == "command-status" || spec.kind == "controller-reply") {
        // These two kinds are scripted through methods of ArrayController, so a plain device
        // cannot take them.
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
    // Must come before the plain check-condition below, which has the same kind and would
    // otherwise take this fault too.
    if (kind == "check-condition" && spec.carriedOut) {
        target.ScriptCheckConditionCarriedOut(spec.skip, spec.sense, spec.times, spec.opcode);
    } else if (kind == "check-condition") {
        target.ScriptCheckConditionAfter(spec.skip, spec.sense, spec.times, spec.opcode);
    } else if (kind == "unit-attention") {
        // Uses only the count and the ASC, ASCQ and format of the sense; `skip`, `opcode` and the
        // sense key have no effect on this kind.
        target.ScriptUnitAttention(spec.times, spec.sense.asc, spec.sense.ascq, spec.sense.format);
    } else if (kind == "status" || kind == "busy") {
        // A busy fault is a status fault with the status fixed, so `status` is ignored for it
        // while `skip`, `times` and `opcode` count for both.
        target.ScriptStatusAfter(
            spec.skip, kind == "busy" ? SCSI_STATUS_BUSY : static_cast<uint8_t>(spec.status),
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
            // Without sense the reply carries just the status and the command status.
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
    // An os-error has three destinations, tried in this order: a named Open request fails the
    // opening itself, a given opcode fails just those controller commands, and anything else fails
    // requests by their kind. A fault with request kind Open therefore ignores its opcode.
    if (spec.kind == "os-error") {
        if (spec.hasRequestKind && spec.requestKind == RequestKind::Open) {
            adapter.FailOpen(spec.error, spec.times);
        } else if (spec.opcode != kAnyOpcode) {
            adapter.FailControllerCommands(static_cast<uint8_t>(spec.opcode), spec.error,
                                           spec.times);
        } else {
            adapter.FailRequests(spec.requestKind, spec.error, spec.times);
        }
    } else if (spec.kind == "return-code") {
        adapter.SetReturnCode(spec.requestKind, spec.error, spec.times);
    } else if (spec.kind == "nvme-status") {
        // The path alone does not say whether the adapter has an NVMe device, so that is checked
        // before the script is placed on it.
        if (!adapter.Nvme()) {
            error = "adapter '" + adapter.Path() + "' has no NVMe device";
            return false;
        }
        adapter.Nvme()->ScriptStatus(spec.status, spec.times, spec.opcode);
    } else {
        // Device kinds such as vanish arrive here when a fault names an adapter but no address.
        error = "a " + spec.kind + " fault needs a device address or a product";
        return false;
    }
    return true;
}

} // namespace

// Compares the name with that of each enumerator from Any to Other, both included. The enumerators
// must therefore stay contiguous with Any first and Other last, or a kind could no longer be found
// by name. On false, `kind` keeps its old value.
bool ParseRequestKind(const std::string& name, RequestKind& kind) {
    for (int i = static_cast<int>(RequestKind::Any); i <= static_cast<int>(RequestKind::Other);
         ++i) {
        if (name == RequestKindName(static_cast<RequestKind>(i))) {
            kind = static_cast<RequestKind>(i);
            return true;
        }
    }
    return false;
}

// Tries the destinations in a fixed order: request number, product, adapter. Request 0 and an
// empty product mean "not given", so the readers have to refuse them when they are spelled out. On
// false, `error` says why and the fault has not been scripted.
bool ScriptFault(Machine& machine, const FaultSpec& spec, std::string& error) {
    // Handled before the other request faults because a signal is not one of the kinds
    // ParseRequestFaultKind is asked about; it goes to the machine by a call of its own.
    if (spec.request != 0 && spec.kind == "signal") {
        // A spec need not come from ParseSignalName, so the number is checked through its name,
        // "?" standing for a signal without one.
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
                    "busy, vanish, short-reply, throw, unit-attention, gave-up or signal, not '" +
                    spec.kind + "'";
            return false;
        }
        // The machine refuses a second fault at the same request; `element` is used so that the
        // message names the spelling the description used.
        if (!machine.AddRequestFault(spec.request, kind)) {
            error = "a second <" + spec.element + "> at request " + std::to_string(spec.request) +
                    ": a request carries one fault";
            return false;
        }
        return true;
    }
    // With `sepsOnly` this path is taken even for an empty product, so such a fault never falls
    // through to the adapter lookup.
    if (!spec.product.empty() || spec.sepsOnly) {
        std::vector<ScsiTarget*> targets;
        // Both sides are trimmed, so a product padded with blanks in a device's identity matches
        // the bare name.
        const std::string wanted = TrimBlanks(spec.product);
        ForEachScsiTarget(machine, [&](const std::string&, ScsiTarget& target) {
            // The cast also filters: a SEP fault passes over disks of the same product, and
            // targets that are not a ScsiDevice have no identity to compare.
            auto* device =
                spec.sepsOnly ? dynamic_cast<Sep*>(&target) : dynamic_cast<ScsiDevice*>(&target);
            if (device != nullptr && TrimBlanks(device->Identity().product) == wanted) {
                targets.push_back(&target);
            }
        });
        if (targets.empty()) {
            error = std::string(spec.sepsOnly ? "no SEP" : "no device") + " of product '" +
                    spec.product + "'";
            return false;
        }
        // Checks every match before scripting any. If the third of three devices does not fit, the
        // first two stay as they were.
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
    // ATA devices have their own lookup, by bus/target/lun alone, so other address forms find
    // nothing. This comes before the test for a missing address, which would hand the fault to the
    // adapter.
    if (spec.kind == "ata-error") {
        std::shared_ptr<AtaDevice> device =
            spec.address == FaultAddress::Scsi
                ? adapter->AtaDeviceAt(spec.bus, spec.target, spec.lun)
                : nullptr;
        if (!device) {
            error = "no ATA device at " + AddressText(spec) + " of '" + spec.adapter + "'";
            return false;
        }
        device->ScriptError(static_cast<uint8_t>(spec.error), spec.times, spec.opcode);
        return true;
    }
    // Without an address the fault belongs to the adapter itself; from here on there is a device
    // to find.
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

// The reading of the fault elements (docs/simulator.md).
namespace {

// Every spelling of a fault ends here: scripted on the machine built so far.
void Script(DescriptionReader& r, const FaultSpec& spec) {
    std::string error;
    // After an earlier failure the spec may be half filled, so it does not reach the machine. An
    // error from ScriptFault becomes the reader's failure.
    if (!r.failed() && !ScriptFault(*r.machine, spec, error)) {
        r.Fail(error);
    }
}

// <sep-fault>: a check-condition <fault> on the SEPs of the product alone.
void StartSepFault(DescriptionReader& r) {
    FaultSpec spec;
    spec.element = "sep-fault";
    spec.kind = "check-condition";
    spec.sepsOnly = true;
    std::string format = r.Text("format");
    if (!format.empty() && format != "descriptor" && format != "fixed") {
        r.Fail("'format' must be descriptor or fixed");
    }
    // An absent format means fixed; so does a bad one, but the reading has then failed already.
    spec.sense.format = format == "descriptor" ? SenseFormat::Descriptor : SenseFormat::Fixed;
    spec.sense.key = r.Byte("key", true);
    spec.sense.asc = r.Byte("asc", true);
    spec.sense.ascq = r.Byte("ascq");
    spec.times = r.Times();
    spec.skip = static_cast<int>(r.Number("skip", 1000000));
    // Asking with Has matters because Byte gives 0 for an absent attribute, and 0 is an opcode in
    // its own right.
    spec.opcode = r.Has("opcode") ? r.Byte("opcode") : kAnyOpcode;
    spec.product = r.Text("product", true);
    spec.carriedOut = r.Flag("carried-out", false);
    Script(r, spec);
}

// <controller-fault path=...>: a command-status or (with `key`) a
// controller-reply <fault> of CHECK CONDITION on the array controller of
// the adapter at `path` (its ciss-lun 0): its next `times` commands with the
// opcode are answered with the command status (no data, not carried out: 2
// on a flash command is an underrun) or with the sense key, ASC and ASCQ.
void StartControllerFault(DescriptionReader& r) {
    FaultSpec spec;
    spec.element = "controller-fault";
    spec.adapter = r.Text("path", true);
    spec.opcode = r.Has("opcode") ? r.Byte("opcode") : kAnyOpcode;
    spec.times = r.Times();
    bool status = r.Has("command-status");
    bool sense = r.Has("key");
    // Equal means both were given or neither was; exactly one is needed to choose the kind.
    if (!r.failed() && status == sense) {
        r.Fail("controller-fault needs either 'command-status' or 'key'");
    }
    if (status) {
        spec.kind = "command-status";
        spec.status = r.Word("command-status");
    } else {
        // Also entered when neither attribute was given, after the failure above; the return below
        // stops that spec from going further.
        spec.kind = "controller-reply";
        spec.status = SCSI_STATUS_CHECK_CONDITION;
        spec.hasSense = true;
        spec.sense.key = sense ? r.Byte("key") : 0;
    }
    spec.sense.asc = r.Byte("asc");
    spec.sense.ascq = r.Byte("ascq");
    if (r.failed()) {
        return;
    }
    spec.address = FaultAddress::Ciss;
    spec.ciss = LunAddress{};
    // Looked up here only to give a message fitting this element. The target stays null for an
    // unknown adapter, an empty LUN 0 or another device there, so all three report the same text.
    std::shared_ptr<ScsiTarget> target;
    if (std::shared_ptr<Adapter> adapter = r.machine->FindAdapter(spec.adapter)) {
        auto found = adapter->CissTargets().find(spec.ciss);
        if (found != adapter->CissTargets().end()) {
            target = found->second;
        }
    }
    if (dynamic_cast<ArrayController*>(target.get()) == nullptr) {
        r.Fail("no array controller on '" + spec.adapter + "'");
        return;
    }
    Script(r, spec);
}

// A fault at the thread start the element's "thread" numbers (1: the
// first the library starts); one per machine.
void StartThreadFault(DescriptionReader& r, Platform::ThreadFault fault) {
    // An attribute given as empty text passes as present and yields the fallback 0, which the next
    // test refuses.
    const unsigned long thread = r.Number("thread", 0xFFFFFFFFu, true, 0);
    if (!r.failed() && thread == 0) {
        r.Fail("'thread' counts from 1");
    }
    // The machine keeps one thread fault whichever element set it, so <thread-start-failure> and
    // the thread stages of <allocation-failure> exclude each other.
    if (!r.failed() && r.machine->HasThreadFault()) {
        r.Fail("one thread fault per machine");
    }
    if (!r.failed()) {
        r.machine->ScriptThreadFault(static_cast<unsigned>(thread), fault);
    }
}

// <request-fault request=N kind=...>: a <fault request=N>, its kind one of
// the request kinds (or a signal).
void StartRequestFault(DescriptionReader& r) {
    FaultSpec spec;
    spec.element = "request-fault";
    spec.request = r.Number("request", 0xFFFFFFFFu, true, 0);
    spec.kind = r.Text("kind", true);
    // Parsed only to refuse an unknown name early. The spec carries the text, and ScriptFault
    // parses it again.
    RequestFaultKind kind = RequestFaultKind::Failed;
    if (spec.kind == "signal") {
        std::string name = r.Text("signal", true);
        if (!r.failed() && !ParseSignalName(name, spec.signal)) {
            r.Fail("unknown signal '" + name + "' (" + kSignalNameList + ")");
        }
    } else if (!r.failed() && !ParseRequestFaultKind(spec.kind, kind)) {
        r.Fail("unknown request fault kind '" + spec.kind + "'");
    }
    // In a spec, request 0 means that no request was named, so ScriptFault would go on to look for
    // an adapter.
    if (!r.failed() && spec.request == 0) {
        r.Fail("'request' counts from 1");
    }
    Script(r, spec);
}

// One fault of any kind (description/faults.h), scripted on the machine
// built so far.
void StartFault(DescriptionReader& r) {
    FaultSpec spec;
    spec.kind = r.Text("kind", true);
    // Each Has adds 0 or 1, so the sum counts the targets named: `request` with `adapter` gives 2
    // and is refused, as is 0.
    int targets = r.Has("request") + r.Has("product") + r.Has("adapter");
    if (!r.failed() && targets != 1) {
        r.Fail("a <fault> names one target: request, product or adapter");
        return;
    }
    spec.request = r.Number("request", 0xFFFFFFFFu);
    if (r.Has("request") && spec.request == 0 && !r.failed()) {
        r.Fail("'request' counts from 1");
    }
    if (spec.kind == "signal") {
        std::string name = r.Text("signal", true);
        if (!r.failed() && !r.Has("request")) {
            r.Fail("a signal fault names a request");
        } else if (!r.failed() && !ParseSignalName(name, spec.signal)) {
            r.Fail("unknown signal '" + name + "' (" + kSignalNameList + ")");
        }
    }
    spec.product = r.Text("product");
    // An empty product would count as not given in ScriptFault, which would then report a missing
    // adapter instead.
    if (r.Has("product") && spec.product.empty() && !r.failed()) {
        r.Fail("'product' is empty");
    }
    spec.adapter = r.Text("adapter");
    // The bus, target and lun attributes count as one form together: bus with target gives 1, but
    // ciss-lun with lun gives 2 and is refused.
    int addresses = r.Has("ciss-lun") + r.Has("sas-address") +
                    (r.Has("bus") || r.Has("target") || r.Has("lun"));
    if (!r.failed() && (addresses > 1 || (addresses == 1 && !r.Has("adapter")))) {
        r.Fail(
            "a <fault> address (ciss-lun, sas-address or bus/target/lun) goes with one 'adapter'");
        return;
    }
    if (r.Has("ciss-lun")) {
        spec.address = FaultAddress::Ciss;
        spec.ciss = r.Address("ciss-lun");
    } else if (r.Has("sas-address")) {
        spec.address = FaultAddress::Sas;
        spec.sas = r.Address("sas-address");
    } else if (addresses == 1) {
        spec.address = FaultAddress::Scsi;
        spec.bus = r.Byte("bus");
        spec.target = r.Byte("target");
        spec.lun = r.Byte("lun");
    }
    spec.opcode = r.Has("opcode") ? r.Byte("opcode") : kAnyOpcode;
    std::string requestKind = r.Text("request-kind");
    if (r.Has("request-kind")) {
        // The flag is set apart from the value so that ScriptOnAdapter can tell a named Open from
        // a spec that names no request kind.
        spec.hasRequestKind = true;
        if (!ParseRequestKind(requestKind, spec.requestKind) && !r.failed()) {
            r.Fail("unknown request kind '" + requestKind + "'");
        }
    }
    spec.skip = static_cast<int>(r.Number("skip", 1000000));
    spec.times = r.Times();
    std::string format = r.Text("format");
    if (!format.empty() && format != "descriptor" && format != "fixed" && !r.failed()) {
        r.Fail("'format' must be descriptor or fixed");
    }
    spec.sense.format = format == "descriptor" ? SenseFormat::Descriptor : SenseFormat::Fixed;
    spec.hasSense = r.Has("key");
    // A check-condition on a device needs its key and ASC. At a request number only the kind is
    // passed on, so there they may be left out.
    const bool senseNeeded = spec.kind == "check-condition" && !r.Has("request");
    spec.sense.key = r.Byte("key", senseNeeded);
    // A unit attention without `asc` gets 0x29; other kinds get 0.
    spec.sense.asc = r.Byte("asc", senseNeeded, spec.kind == "unit-attention" ? 0x29 : 0);
    spec.sense.ascq = r.Byte("ascq");
    spec.status = r.Word("status");
    // `error` in the spec is filled from `code` for a return-code, 1 if absent, and from `error`
    // otherwise. Only the attribute asked for counts as read, so the other one stays out of
    // Used().
    if (spec.kind == "return-code") {
        spec.error = static_cast<uint32_t>(r.Number("code", 0xFFFFFFFFu, false, 1));
    } else {
        spec.error = static_cast<uint32_t>(
            r.Number("error", 0xFFFFFFFFu, spec.kind == "os-error" || spec.kind == "ata-error"));
    }
    spec.bytes = r.Number("bytes", 0xFFFFFFFFu);
    spec.after = static_cast<int>(r.Number("after", 1000000));
    // The word is compared before the number is parsed, because Number64 would refuse it.
    spec.milliseconds = r.Text("milliseconds") == "forever"
                            ? kForever
                            : static_cast<int64_t>(r.Number64("milliseconds"));
    // Assigned only when given, so that the spec's own initial value stands otherwise.
    if (r.Has("command-status")) {
        spec.commandStatus = r.Word("command-status");
    }
    spec.carriedOut = r.Flag("carried-out", false);
    // Only the device form of a check-condition looks at this flag; on other faults it would be
    // silently ignored, so it is refused.
    if (spec.carriedOut && (spec.kind != "check-condition" || r.Has("request")) && !r.failed()) {
        r.Fail("'carried-out' goes with a check-condition of a device");
    }
    // `status` was read above as optional and gives 0 when absent, so its presence has to be
    // tested by name.
    if (spec.kind == "status" && !r.Has("status") && !r.failed()) {
        r.Fail("missing attribute 'status'");
    }
    if (spec.kind == "command-status" && !r.Has("status") && !r.failed()) {
        r.Fail("missing attribute 'status'");
    }
    // Starts true for a fault at a request, whose kind ScriptFault checks against the request
    // kinds. For the others the loop looks the name up in the table.
    bool known = r.Has("request");
    for (size_t i = 0; i < kFaultKindCount; ++i) {
        known = known || spec.kind == kFaultKindNames[i];
    }
    if (!known && !r.failed()) {
        r.Fail("unknown fault kind '" + spec.kind + "'");
    }
    Script(r, spec);
}

void StartReplyScript(DescriptionReader& r) {
    Bytes script = r.Hex("data");
    if (!r.failed()) {
        r.machine->SetReplyScript(script);
    }
}

// The disk fills after this many bytes of file writes (applied when the
// library loads the machine).
void StartDiskFull(DescriptionReader& r) {
    // The upper limit is 48 bits, 281474976710655 bytes. It must be given, since 0 is a valid
    // value: a disk full from the start.
    const uint64_t bytes = r.Number("after-bytes", 0xFFFFFFFFFFFFull, true);
    if (!r.failed()) {
        r.machine->SetDiskFullAfter(bytes);
    }
}

// An allocation that fails at the named stage of the library (std::bad_alloc
// thrown there).
void StartAllocationFailure(DescriptionReader& r) {
    const std::string at = r.Text("at", true);
    // The load and unload stages need nothing more, while the two thread stages also read `thread`
    // through StartThreadFault, which reports its own faults.
    if (!r.failed() && at == "unload") {
        r.machine->SetAllocationFailureAtUnload();
    } else if (!r.failed() && at == "load") {
        r.machine->SetAllocationFailureAtLoad();
    } else if (!r.failed() && (at == "thread-start" || at == "thread-work")) {
        StartThreadFault(r, at == "thread-start" ? Platform::ThreadFault::NoMemoryAtStart
                                                 : Platform::ThreadFault::NoMemoryInWork);
    } else if (!r.failed()) {
        r.Fail("unknown stage '" + at +
               "' of <allocation-failure> (load, unload, thread-start, thread-work)");
    }
}

void StartThreadStartFailure(DescriptionReader& r) {
    StartThreadFault(r, Platform::ThreadFault::NotStarted);
}

} // namespace

// All of these stand directly under <machine> and have no end function, so each does its whole
// work at the start, while its attributes are the current ones.
void AddFaultRules(ElementRules& rules) {
    rules.insert(rules.end(),
                 {
                     {"fault", "machine", StartFault, nullptr},
                     {"controller-fault", "machine", StartControllerFault, nullptr},
                     {"sep-fault", "machine", StartSepFault, nullptr},
                     {"request-fault", "machine", StartRequestFault, nullptr},
                     {"reply-script", "machine", StartReplyScript, nullptr},
                     {"disk-full", "machine", StartDiskFull, nullptr},
                     {"allocation-failure", "machine", StartAllocationFailure, nullptr},
                     {"thread-start-failure", "machine", StartThreadStartFailure, nullptr},
                 });
}

} // namespace Sim
} // namespace Platform
