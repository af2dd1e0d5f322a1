/*
 * Defines the engine's globals from the value lists and, as a call begins, puts the per-call
 * counts back and begins the outcome records; options and texts stay as they were.
 */
#include "component/enclosureflash/engine/engine_state.h"

#include "component/enclosureflash/engine/engine_state_values.h"
#include "component/enclosureflash/engine/outcome/run_records.h"

const char kEngineBanner[] = "QZN Orvanel";
const char kEngineSeparator[] =
    "----------------------------------------------------------------------";
// The 71st byte is the terminating null.
static_assert(sizeof(kEngineSeparator) == 71, "the separator is 70 characters");

// Constant-initialised: every value holds at load, before any other code runs.
#define ENGINE_STATE_DEFINE(type, name, value) type name = value;
ENGINE_STATE_AT_LOAD(ENGINE_STATE_DEFINE)
#undef ENGINE_STATE_DEFINE

void BeginEngineCall() {
    ENGINE_STATE_PER_CALL(ENGINE_STATE_PUT_BACK)
    Outcome::BeginRecords();
}

void CountFailedStep() {
    if (gblFlashing != 0) {
        gblSomeFailed = 1;
    }
}
