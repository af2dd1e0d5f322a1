/*
 * Keeps the fault of the request being served in a thread-local pointer and hands it out at most
 * once, to the first caller that asks for its kind. The rest turns values into text and back:
 * fault kinds and signals by their names in the machine description, and the machine's request log
 * into numbered lines. Both name parsers leave their output alone when they return false.
 */
#include "platform/sim/request_fault.h"

#include "platform/process/stop_signals.h"

#include "platform/sim/machine.h"
#include "platform/thread_local.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace Platform {
namespace Sim {

namespace {

// Requests are served on the caller's thread with the machine's lock held,
// so the fault lives for one request on that thread.
VASK_THREAD_LOCAL ActiveRequestFault* active = nullptr;

} // namespace

const char* RequestFaultKindName(RequestFaultKind kind) {
    switch (kind) {
    case RequestFaultKind::Failed:
        return "failed";
    case RequestFaultKind::ReturnCode:
        return "return-code";
    case RequestFaultKind::CheckCondition:
        return "check-condition";
    case RequestFaultKind::Busy:
        return "busy";
    case RequestFaultKind::UnitAttention:
        return "unit-attention";
    case RequestFaultKind::Vanish:
        return "vanish";
    case RequestFaultKind::ShortReply:
        return "short-reply";
    case RequestFaultKind::Throw:
        return "throw";
    case RequestFaultKind::GaveUp:
        return "gave-up";
    }
    return "?";
}

bool ParseRequestFaultKind(const std::string& name, RequestFaultKind& kind) {
    // Compares with the names the function above gives, so a new kind needs both a case there and
    // a place in kRequestFaultKinds to be found.
    for (RequestFaultKind candidate : kRequestFaultKinds) {
        if (name == RequestFaultKindName(candidate)) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

namespace {

const struct {
    const char* name;
    int signal;
} kSignalNames[] = {
    {"INT", kSignalInterrupt}, {"TERM", kSignalTerminate}, {"HUP", kSignalHangup},
    {"XCPU", kSignalCpuLimit}, {"PIPE", kSignalPipe},      {"KILL", kSignalKill},
    {"STOP", kSignalStop},
};

} // namespace

// Kept by hand next to the table above: a signal added there must be added here too for error
// texts to name it.
const char kSignalNameList[] = "INT, TERM, HUP, XCPU, PIPE, KILL or STOP";

bool ParseSignalName(const std::string& name, int& signal) {
    for (const auto& known : kSignalNames) {
        if (name == known.name) {
            signal = known.signal;
            return true;
        }
    }
    return false;
}

const char* SignalName(int signal) {
    for (const auto& known : kSignalNames) {
        if (signal == known.signal) {
            return known.name;
        }
    }
    return "?";
}

bool TakeRequestFault(RequestFaultKind kind) {
    // Asking for another kind does not use the fault up, so callers can ask for one kind after
    // another. The mark is set in the object the pointer leads to, so its owner can tell
    // afterwards whether the fault landed.
    if (active == nullptr || active->taken || active->kind != kind) {
        return false;
    }
    active->taken = true;
    return true;
}

// Only the pointer is kept, so the object must live until the pointer is set to null or to another
// fault.
void SetActiveRequestFault(ActiveRequestFault* fault) {
    active = fault;
}

namespace {

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value & 0xFFu);
    return text;
}

// The command a request carries: a controller command by direction and
// opcode, a SCSI command by its operation code, an SMP function.
std::string ClassOf(const LoggedRequest& entry) {
    const Bytes& cdb = entry.cdb;
    switch (entry.kind) {
    case RequestKind::CissPassThrough:
        // The opcode is read from byte 6, so seven bytes are needed: 0x26 with 0x11 in byte 6
        // gives ciss-0x26-0x11. A shorter one is named like a SCSI command.
        if (cdb.size() >= 7 && (cdb[0] == 0x26 || cdb[0] == 0x27)) {
            return "ciss-" + Hex(cdb[0]) + "-" + Hex(cdb[6]);
        }
        return cdb.empty() ? std::string("ciss") : "ciss-scsi-" + Hex(cdb[0]);
    case RequestKind::CsmiSmpPassThrough:
        return cdb.size() >= 2 ? "smp-" + Hex(cdb[1]) : std::string("smp");
    case RequestKind::CsmiSspPassThrough:
    case RequestKind::ScsiPassThroughDirect:
    case RequestKind::SisSrbPassThrough:
        return cdb.empty() ? std::string("scsi") : "scsi-" + Hex(cdb[0]);
    default:
        return RequestKindName(entry.kind);
    }
}

} // namespace

std::string DescribeControlRequests(const Machine& machine) {
    std::vector<LoggedRequest> log = machine.RequestLog();
    size_t controls = 0;
    for (const LoggedRequest& entry : log) {
        // Opens carry control code 0 and get no number.
        controls += entry.ioControlCode != 0;
    }
    // The log may have dropped the oldest requests: number from the count.
    size_t number = machine.RequestCount() >= controls ? machine.RequestCount() - controls : 0;
    std::string text;
    for (const LoggedRequest& entry : log) {
        if (entry.ioControlCode == 0) {
            continue;
        }
        // Raised before use: with 5000 requests counted and 4096 control requests still in the
        // log, the first line is number 905.
        ++number;
        // The dash stands in for an empty target, so that the fields after it keep their places.
        text += std::to_string(number) + " " + RequestKindName(entry.kind) + " " + entry.path +
                " " + (entry.target.empty() ? std::string("-") : entry.target) + " " +
                ClassOf(entry) + " result=" + std::to_string(entry.result) + "/" +
                std::to_string(entry.error) + "/" + std::to_string(entry.returnCode) + "/" +
                Hex(entry.scsiStatus) + "/" + std::to_string(entry.commandStatus) + "\n";
    }
    return text;
}

} // namespace Sim
} // namespace Platform
