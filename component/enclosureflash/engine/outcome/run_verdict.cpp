#include "component/enclosureflash/engine/outcome/run_verdict.h"

namespace Outcome {

const char* VerdictWord(Verdict verdict) {
    switch (verdict) {
    case Verdict::Updated: return "updated";
    case Verdict::UpdatedRebootRequired: return "updated-reboot-required";
    case Verdict::Discovered: return "discovered";
    case Verdict::Help: return "help";
    case Verdict::Partial: return "partial";
    case Verdict::Failed: return "failed";
    case Verdict::NoDevice: return "no-device";
    case Verdict::Interrupted: return "interrupted";
    case Verdict::SetupError: return "setup-error";
    }
    return "failed";
}

bool AnyFlashed(const std::vector<Record>& records) {
    for (const Record& record : records) {
        if (record.result == Result::Updated || record.result == Result::Downgraded) {
            return true;
        }
    }
    return false;
}

int ChangedCount(const std::vector<Record>& records) {
    int changed = 0;
    for (const Record& record : records) {
        changed += Changed(record) ? 1 : 0;
    }
    return changed;
}

namespace {

bool IsSuccess(Verdict verdict) {
    return verdict == Verdict::Updated || verdict == Verdict::UpdatedRebootRequired;
}

bool IsFailure(Verdict verdict) {
    return verdict == Verdict::Failed || verdict == Verdict::NoDevice || verdict == Verdict::Interrupted;
}

} // namespace

Decision DecideRun(const std::vector<Record>& records, const RunFacts& facts) {
    const Verdict answer = facts.answer;
    if (facts.stateUnreadable) {
        return {Verdict::SetupError, Mend::StateUnreadable};
    }
    if (facts.helpShown) {
        return {Verdict::Help, answer == Verdict::Help ? Mend::None : Mend::HelpShown};
    }
    if (facts.failedStep && (IsSuccess(answer) || answer == Verdict::NoDevice)) {
        // Partial when something was flashed all the same, else a failure;
        // never a success or "nothing found".
        return {facts.flashedSomething ? Verdict::Partial : Verdict::Failed, Mend::FailedStep};
    }
    if (answer == Verdict::Discovered && !facts.discoveryWhole) {
        // The report holds what was read, but not everything could be: a
        // failure, as for a query of the same machine.
        return {Verdict::Failed, Mend::DiscoveryIncomplete};
    }
    if (facts.flashingHeldOff && IsSuccess(answer) && !AnyFlashed(records)) {
        // Flashing was held off and nothing was flashed: a discovery, never
        // an update done (a failure when the discovery could not read
        // everything).
        return {facts.discoveryWhole ? Verdict::Discovered : Verdict::Failed, Mend::FlashingHeldOff};
    }
    const int changed = ChangedCount(records);
    if (facts.failureMeansNothingChanged && IsFailure(answer) && changed > 0) {
        return {Verdict::Partial, Mend::FailedAfterChange};
    }
    if (facts.changeExpected && IsSuccess(answer) && changed == 0) {
        return {Verdict::Failed, Mend::SuccessWithoutChange};
    }
    if (facts.flashingAsked && answer == Verdict::Discovered) {
        // Asked to flash, the run only looked (an install-status query that
        // stopped before its answer leaves flashing held off): nothing was
        // flashed, no success.
        return {Verdict::Failed, Mend::DiscoveredWhenFlashing};
    }
    return {answer, Mend::None};
}

} // namespace Outcome
