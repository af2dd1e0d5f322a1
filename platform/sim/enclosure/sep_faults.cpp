/*
 * Scripts the same check condition on each enclosure processor of a machine whose product id
 * matches, walking them with ForEachSep and giving each its own skip and times.
 */
#include "platform/sim/enclosure/sep_faults.h"

#include "platform/sim/description/faults.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/machine_state.h"

namespace Platform {
namespace Sim {

int ScriptSepFault(Machine& machine, const std::string& product, const Sense& sense, int skip,
                   int times, int opcode) {
    int count = 0;
    const std::string wanted = TrimBlanks(product);
    ForEachSep(machine, [&](const std::string&, Sep& sep) {
        if (TrimBlanks(sep.Identity().product) == wanted) {
            sep.ScriptCheckConditionAfter(skip, sense, times, opcode);
            ++count;
        }
    });
    // Zero tells the caller that no processor matched.
    return count;
}

} // namespace Sim
} // namespace Platform
