/*
 * Turns the platform's interrupt mark into the engine's own flag and log lines. A scope gives its
 * call's pair of notices to the platform's catcher and leaves the first of them in loggedNotice,
 * where NoticeInterrupt finds it without knowing the scope. Products the stop leaves out then go
 * to the log, the outcome records and the failed-step count.
 */
#include "component/enclosureflash/engine/run_interrupt.h"

#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/text_helpers.h"

const char kInterruptNotice[] = "Interrupt received: the processor being flashed will finish, then "
                                "the run stops\n";
const char kSecondInterruptNotice[] = "Second interrupt: stopping now; a processor may be left "
                                      "mid-download\n";
const char kQueryInterruptNotice[] = "Interrupt received: the run stops\n";
const char kQuerySecondInterruptNotice[] = "Second interrupt: stopping now\n";

namespace {

// The notice the engine logs: the innermost scope's (an Install's when none
// lives, as for the engine run on its own).
const char* loggedNotice = kInterruptNotice;

bool IsQuery(InterruptedCall call) {
    return call == InterruptedCall::StatusQuery;
}

} // namespace

InstallInterruptScope::InstallInterruptScope(InterruptedCall call)
    : loggedBefore_(loggedNotice),
      catcher_(IsQuery(call) ? kQueryInterruptNotice : kInterruptNotice,
               IsQuery(call) ? kQuerySecondInterruptNotice : kSecondInterruptNotice) {
    // The initialiser list has already saved the outer notice in loggedBefore_, so nested scopes
    // must end in reverse order for the right one to come back.
    loggedNotice = IsQuery(call) ? kQueryInterruptNotice : kInterruptNotice;
}

InstallInterruptScope::~InstallInterruptScope() {
    loggedNotice = loggedBefore_;
}

bool NoticeInterrupt() {
    // The flag is tested first: once it is set the platform is not asked again, so repeated calls
    // log the notice once and go on answering true.
    if (gblFlashInterrupt == 0 && Platform::InterruptReceived()) {
        gblFlashInterrupt = 1;
        PrintToLog(GetComponentLog(), "%s", loggedNotice);
    }
    return gblFlashInterrupt != 0;
}

void ReportLeftByInterrupt(const std::string& product) {
    PrintToLog(GetComponentLog(), "Not flashed (run interrupted): %s\n", TrimBlanksAndTabs(product).c_str());
    Outcome::ProductLeftByInterrupt(product);
    CountFailedStep();
}
