/*
 * Maps an engine result code to a verdict with one switch; several codes, Success and Help among
 * them, share the verdict that asks for a reboot.
 */
#include "component/enclosureflash/engine/outcome/engine_verdict.h"

#include "component/enclosureflash/engine/engine_state.h"

Outcome::Verdict VerdictOfEngineResult(int32_t engineResult) {
    switch (engineResult) {
    case EngineResult::UpgradeCompleted: return Outcome::Verdict::Updated;
    case EngineResult::Success:
    case EngineResult::Flashed:
    case EngineResult::Help:
    case EngineResult::DowngradeCompleted: return Outcome::Verdict::UpdatedRebootRequired;
    case EngineResult::NoDeviceFound: return Outcome::Verdict::NoDevice;
    case EngineResult::Interrupted: return Outcome::Verdict::Interrupted;
    case EngineResult::DiscoveryWritten: return Outcome::Verdict::Discovered;
    case EngineResult::PartialSuccess: return Outcome::Verdict::Partial;
    // A code without a case of its own counts as a failure, never as a success.
    default: return Outcome::Verdict::Failed;
    }
}
