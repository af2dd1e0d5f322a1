#include "platform/sim/enclosure/sep_faults.h"

#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/machine_state.h"

namespace Platform {
namespace Sim {

namespace {

std::string TrimBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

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
    return count;
}

} // namespace Sim
} // namespace Platform
