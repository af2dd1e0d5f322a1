// The engine's result codes (engine/engine_state.h) as the run's verdicts
// (engine/outcome/run_verdict.h), and back: how the component's result table and
// the one verdict meet.
#pragma once

#include "component/enclosureflash/engine/outcome/run_verdict.h"

#include <cstdint>

// The verdict of an engine result's row of the result table.
Outcome::Verdict VerdictOfEngineResult(int32_t engineResult);
