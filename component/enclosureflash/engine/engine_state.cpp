#include "component/enclosureflash/engine/engine_state.h"

#include "component/enclosureflash/engine/engine_state_values.h"
#include "component/enclosureflash/engine/run_records.h"

const char kEngineBanner[] = "QZN Orvanel";
const char kEngineSeparator[] =
    "----------------------------------------------------------------------";
static_assert(sizeof(kEngineSeparator) == 71, "the separator is 70 characters");

// Constant-initialised: every value holds at load, before any other code runs.
#define ENGINE_STATE_DEFINE(type, name, value) type name = value;
ENGINE_STATE_AT_LOAD(ENGINE_STATE_DEFINE)
#undef ENGINE_STATE_DEFINE

void BeginEngineCall() {
    gblFound = 0;
    gblUpgrades = 0;
    gblDowngrades = 0;
    gblRefresh = 0;
    gblFlashed = 0;
    gblFlashInterrupt = 0;
    gblSomeSucceeded = 0;
    gblSomeFailed = 0;
    Outcome::BeginRecords();
}

void CountFailedStep() {
    if (gblFlashing != 0) {
        gblSomeFailed = 1;
    }
}
