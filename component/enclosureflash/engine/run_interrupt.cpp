#include "component/enclosureflash/engine/run_interrupt.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/text_helpers.h"

const char kInterruptNotice[] = "Interrupt received: the processor being flashed will finish, then "
                                "the run stops\n";
const char kSecondInterruptNotice[] = "Second interrupt: stopping now; a processor may be left "
                                      "mid-download\n";

bool NoticeInterrupt() {
    if (gblFlashInterrupt == 0 && Platform::InterruptReceived()) {
        gblFlashInterrupt = 1;
        PrintToLog(GetComponentLog(), "%s", kInterruptNotice);
    }
    return gblFlashInterrupt != 0;
}

void ReportLeftByInterrupt(const std::string& product) {
    PrintToLog(GetComponentLog(), "Not flashed (run interrupted): %s\n", TrimBlanksAndTabs(product).c_str());
    CountFailedStep();
}
