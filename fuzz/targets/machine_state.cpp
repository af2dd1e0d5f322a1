// The saved firmware state of the simulated machine's enclosure processors
// (the text a later process reads back): whatever the text, applying it
// ends; a text with a line the machine cannot read changes nothing, and is
// refused exactly when the reading that the host's set-up check uses refuses
// it; what the machine then saves reads back to itself, also with CRLF line
// ends or behind a byte-order mark.
#include "fuzz/fuzz_support.h"

#include "platform/sim/builders/default_machine.h"
#include "platform/sim/firmware/machine_state.h"

#include <algorithm>
#include <map>
#include <string>

using namespace Platform::Sim;

namespace {

Machine& TheMachine(std::string& initial) {
    static DefaultMachine built = BuildDefaultMachine();
    static const std::string state = SaveSepFirmwareState(*built.machine);
    initial = state;
    return *built.machine;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

} // namespace

VASK_FUZZ_TARGET(machine_state) {
    std::string initial;
    Machine& machine = TheMachine(initial);
    ApplySepFirmwareState(machine, initial); // back to the revisions at power-on
    VaskFuzz::Expect(SaveSepFirmwareState(machine) == initial, "the state at power-on reads back");

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> revisions;
    const std::string problem = ReadFirmwareState(text, revisions);
    VaskFuzz::Expect(problem.empty() || problem.rfind("line ", 0) == 0, "a refusal names its line");
    VaskFuzz::Expect(ApplySepFirmwareState(machine, text) == problem,
                     "the machine refuses exactly what the reading refuses");
    std::string saved = SaveSepFirmwareState(machine);
    VaskFuzz::Expect(problem.empty() || saved == initial, "a refused text changes nothing");
    VaskFuzz::Expect(ApplySepFirmwareState(machine, saved).empty(), "a saved state reads");
    VaskFuzz::Expect(SaveSepFirmwareState(machine) == saved, "a saved state reads back to itself");
    VaskFuzz::Expect(ApplySepFirmwareState(machine, WithCrLf(saved)).empty() &&
                         SaveSepFirmwareState(machine) == saved,
                     "a saved state with CRLF line ends reads back the same");
    VaskFuzz::Expect(ApplySepFirmwareState(machine, "\xEF\xBB\xBF" + saved).empty() &&
                         SaveSepFirmwareState(machine) == saved,
                     "a saved state behind a byte-order mark reads back the same");
    VaskFuzz::Expect(std::count(saved.begin(), saved.end(), '\n') ==
                         std::count(initial.begin(), initial.end(), '\n'),
                     "one line per processor, whatever was applied");
    return 0;
}
