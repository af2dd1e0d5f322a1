// The machine description: whatever the text, reading it ends with a machine
// or with an error naming a line, never both; a second reading gives the
// same answer and a machine with the same processors.
#include "fuzz/fuzz_support.h"

#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine_xml.h"

#include <string>

using namespace Platform::Sim;

VASK_FUZZ_TARGET(machine_xml) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::shared_ptr<Machine> machine = ReadMachineXml(text, error);
    VaskFuzz::Expect((machine != nullptr) == error.empty(), "a machine or an error, never both");
    VaskFuzz::Expect(error.empty() || error.compare(0, 5, "line ") == 0, "an error names its line");
    std::string againError;
    std::shared_ptr<Machine> again = ReadMachineXml(text, againError);
    VaskFuzz::Expect(againError == error, "a second reading gives the same answer");
    if (machine != nullptr && again != nullptr) {
        VaskFuzz::Expect(SaveSepFirmwareState(*machine) == SaveSepFirmwareState(*again),
                         "a second reading gives the same processors");
    }
    return 0;
}
