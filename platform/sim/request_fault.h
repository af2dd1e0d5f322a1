// One fault at one numbered device request of a machine: the request fails,
// or the driver, the addressed target or its transport answers it with a
// fault. Used to try every request of a run with each kind of fault.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {
namespace Sim {

class Machine;

enum class RequestFaultKind {
    Failed,         // DeviceIoControl fails with ERROR_IO_DEVICE before the driver sees it
    ReturnCode,     // a miniport request completes with ReturnCode 1 (failed), not carried out
    CheckCondition, // the addressed SCSI target answers CHECK CONDITION, 04/44h/00h
    Busy,           // the addressed SCSI target answers BUSY
    UnitAttention,  // the addressed SCSI target answers CHECK CONDITION, UNIT ATTENTION 29h/00h
                    // (as after a reset or a power-on): the command was not carried out
    Vanish,         // the addressed SCSI target is gone from this request on, for a while
    ShortReply,     // the addressed SCSI target's reply carries no data, an SMP response no frame
    Throw,          // DeviceIoControl throws std::bad_alloc before the driver sees it, as an
                    // allocation that finds no memory (an exception out of a request)
    GaveUp,         // the addressed SCSI target carries the command out, then answers CHECK
                    // CONDITION, NOT READY, 08h/00h (LOGICAL UNIT COMMUNICATION FAILURE), as a
                    // target or an adapter that gave up on a slow device answers
};

// The kinds in order, with their names in the machine description.
const RequestFaultKind kRequestFaultKinds[] = {
    RequestFaultKind::Failed, RequestFaultKind::ReturnCode, RequestFaultKind::CheckCondition,
    RequestFaultKind::Busy,   RequestFaultKind::Vanish,     RequestFaultKind::ShortReply,
    RequestFaultKind::Throw,  RequestFaultKind::UnitAttention, RequestFaultKind::GaveUp,
};
const char* RequestFaultKindName(RequestFaultKind kind);
// False when the name is none of the kinds.
bool ParseRequestFaultKind(const std::string& name, RequestFaultKind& kind);

// The signal a request fault of kind "signal" raises, by its name in the
// machine description: "INT" (SIGINT), "TERM" (SIGTERM), "HUP" (SIGHUP: the
// terminal or session hung up), "PIPE" (SIGPIPE: as a write to a pipe whose
// reader closed raises it), "KILL" (SIGKILL: the process ends at once, as
// a user's or a service manager's kill would end it: no handler, no unload,
// no file closed in order) or "STOP" (SIGSTOP: the process stops until a
// SIGCONT, so that a test can change the run's files at a chosen point);
// false for any other name. Not one of the kinds
// above: the signal is raised as the request arrives, before it is carried
// out (Machine::ScriptRequestSignal). kSignalNameList names them for an
// error text.
extern const char kSignalNameList[];
bool ParseSignalName(const std::string& name, int& signal);
const char* SignalName(int signal);

// How long a vanished target stays away, in virtual milliseconds.
const long long kVanishedMilliseconds = 30000;

// The fault of the request being served on this thread, while the machine
// serves one that carries a fault; taken at most once. The drivers and
// targets ask for the kinds they can give; true when the fault is of the kind
// and was not taken yet (it is then taken and counts as landed).
bool TakeRequestFault(RequestFaultKind kind);

// Set by the machine around one request (null after it).
struct ActiveRequestFault {
    RequestFaultKind kind;
    bool taken = false;
};
void SetActiveRequestFault(ActiveRequestFault* fault);

// One line per control request the machine's log still holds, oldest first,
// numbered as ScriptRequestFault counts them: "<n> <kind> <path> <target>
// <class>", the class being the request's command (e.g. "ciss-0x26-0x11" for
// a controller sense with opcode 0x11, "scsi-0x12" for an INQUIRY,
// "smp-0x10" for an SMP DISCOVER) or its kind.
std::string DescribeControlRequests(const Machine& machine);

} // namespace Sim
} // namespace Platform
