// Faults of a machine description (<fault>, docs/simulator.md): one
// element names its target, what fails and how, and is scripted on the
// machine through the same calls a test makes in code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sim/addresses.h"
#include "platform/sim/request_log.h"
#include "platform/sim/scsi_target.h"
#include "platform/sim/sense.h"

namespace Platform {
namespace Sim {

class Machine;

enum class FaultAddress { None, Ciss, Sas, Scsi };

struct FaultSpec {
    // The element that spelled it (<fault> or an alias), named in errors.
    std::string element = "fault";
    // Only enclosure processors of the product take it (<sep-fault>).
    bool sepsOnly = false;
    // The target: the `request`-th control request of the machine (0: not
    // that); every SCSI device whose product (trimmed of blanks) is
    // `product`; or the adapter of `adapter` itself, or the device at the
    // address on it.
    size_t request = 0;
    std::string product;
    std::string adapter;
    FaultAddress address = FaultAddress::None;
    LunAddress ciss{};
    SasAddress sas{};
    uint8_t bus = 0, target = 0, lun = 0;
    // What fails: commands of the opcode (kAnyOpcode: any), requests of the
    // kind (Any: every kind), after `skip` passed, `times` times (kForever:
    // every one).
    int opcode = kAnyOpcode;
    bool hasRequestKind = false;
    RequestKind requestKind = RequestKind::Any;
    int skip = 0;
    int times = 1;
    // How: the kind's name and its values.
    std::string kind;
    Sense sense;
    uint16_t status = 0;        // SCSI status, command status or NVMe status
    uint32_t error = 0;         // OS error, ReturnCode or ATA error register
    size_t bytes = 0;           // short-reply
    int after = 0;              // vanish: commands still answered
    int64_t milliseconds = 0;   // leave: away for (kForever: for good)
    bool hasSense = false;      // controller-reply: sense given
    bool carriedOut = false;    // check-condition: the command is carried out first
    int commandStatus = -1;     // controller-reply
    int signal = 0;             // signal: the signal raised at the request
};

// The kinds a <fault> can name, in the order documented.
extern const char* const kFaultKindNames[];
extern const size_t kFaultKindCount;

// Scripts the fault on the machine; false with `error` set when the machine
// has no such target or the kind does not fit it (nothing is scripted then).
bool ScriptFault(Machine& machine, const FaultSpec& spec, std::string& error);

// The text without its leading and trailing blanks (products are compared so).
std::string TrimBlanks(const std::string& text);

// The request kind of a name as the request log writes it ("CissPassThrough");
// false when there is none.
bool ParseRequestKind(const std::string& name, RequestKind& kind);

} // namespace Sim
} // namespace Platform
