// The saved firmware state of the simulated machine's enclosure processors
// (the text a later process reads back): whatever the text, applying it
// ends, and what the machine then saves reads back to itself.
#include "fuzz/fuzz_support.h"

#include "platform/sim/builders/default_machine.h"
#include "platform/sim/firmware/machine_state.h"

#include <algorithm>
#include <string>

using namespace Platform::Sim;

namespace {

Machine& TheMachine(std::string& initial) {
    static DefaultMachine built = BuildDefaultMachine();
    static const std::string state = SaveSepFirmwareState(*built.machine);
    initial = state;
    return *built.machine;
}

} // namespace

VASK_FUZZ_TARGET(machine_state) {
    std::string initial;
    Machine& machine = TheMachine(initial);
    ApplySepFirmwareState(machine, initial); // back to the revisions at power-on
    VaskFuzz::Expect(SaveSepFirmwareState(machine) == initial, "the state at power-on reads back");

    ApplySepFirmwareState(machine, std::string(reinterpret_cast<const char*>(data), size));
    std::string saved = SaveSepFirmwareState(machine);
    ApplySepFirmwareState(machine, saved);
    VaskFuzz::Expect(SaveSepFirmwareState(machine) == saved, "a saved state reads back to itself");
    VaskFuzz::Expect(std::count(saved.begin(), saved.end(), '\n') ==
                         std::count(initial.begin(), initial.end(), '\n'),
                     "one line per processor, whatever was applied");
    return 0;
}
