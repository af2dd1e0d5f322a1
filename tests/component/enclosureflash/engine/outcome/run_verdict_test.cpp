// The run's verdict as a table: each answer, with the records and the facts
// each side knows, and the verdict and mend it leaves.
#include "component/enclosureflash/engine/outcome/run_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Outcome::Mend;
using Outcome::Record;
using Outcome::Result;
using Outcome::RunFacts;
using Outcome::Verdict;

// Checks how a run's answer is corrected against its device records and side facts. These helpers
// build the two inputs: a record list in which only the result of each device is filled in, and a
// RunFacts that starts from one answer and has single facts switched on. The table test pairs them
// row by row, passes each pair to DecideRun, and compares the verdict and mend that come back.
std::vector<Record> Devices(std::initializer_list<Result> results) {
    std::vector<Record> records;
    for (Result result : results) {
        Record record;
        record.result = result;
        records.push_back(record);
    }
    return records;
}

// Leaves the other facts at the defaults of RunFacts, so a row built on this shows just the facts
// that matter to it.
RunFacts Answer(Verdict answer) {
    RunFacts facts;
    facts.answer = answer;
    return facts;
}

// The engine's end rules' facts: a step failed, and whether a flash
// succeeded all the same.
RunFacts FailedStep(Verdict answer, bool flashedSomething) {
    // The flag picks the outcome in the table: an answer of NoDevice with something flashed
    // becomes Partial, while UpdatedRebootRequired with nothing flashed becomes Failed.
    RunFacts facts = Answer(answer);
    facts.failedStep = true;
    facts.flashedSomething = flashedSomething;
    return facts;
}

// The host's facts: its failure word says nothing changed.
RunFacts Host(Verdict answer, bool changeExpected = false, bool flashingAsked = true) {
    RunFacts facts = Answer(answer);
    // This fact separates the two sides: for the same updated records, an answer of Failed stays
    // Failed without it and becomes Partial with it.
    facts.failureMeansNothingChanged = true;
    facts.changeExpected = changeExpected;
    facts.flashingAsked = flashingAsked;
    return facts;
}

TEST(RunVerdict, OneRuleOverTheRecordsAndTheFacts) {
    RunFacts heldOff = Answer(Verdict::UpdatedRebootRequired);
    heldOff.flashingHeldOff = true;
    // An answer that is already Failed must come through unmended, even with flashing held off.
    RunFacts heldOffFailure = Answer(Verdict::Failed);
    heldOffFailure.flashingHeldOff = true;
    // Copied after flashingHeldOff is set, so it carries both facts; the row expects the mend to
    // name the held-off flashing, not the incomplete discovery.
    RunFacts heldOffIncomplete = heldOff;
    heldOffIncomplete.discoveryWhole = false;
    RunFacts discoveryIncomplete = Answer(Verdict::Discovered);
    discoveryIncomplete.discoveryWhole = false;
    RunFacts help = Answer(Verdict::UpdatedRebootRequired);
    help.helpShown = true;
    // Paired with records that do show an update, so the unreadable state alone turns this success
    // into SetupError.
    RunFacts unreadable = Host(Verdict::Updated);
    unreadable.stateUnreadable = true;
    const std::vector<Record> none;
    // The failed device beside the updated one checks that one change is enough to count, whatever
    // the others did.
    const std::vector<Record> updated = Devices({Result::Updated, Result::Failed});
    // PossiblyChanged counts as a change both ways: it turns a host failure into Partial, and it
    // lets a success stand where a change was expected.
    const std::vector<Record> possibly = Devices({Result::PossiblyChanged, Result::Unchanged});
    // Holds three results that must not count as a change, Open among them.
    const std::vector<Record> unchanged = Devices({Result::Unchanged, Result::Failed, Result::Open});
    const struct {
        const char* name;
        std::vector<Record> records;
        RunFacts facts;
        Verdict verdict;
        // None goes with the rows whose verdict equals the answer given; a row that expects
        // another verdict must name its reason here.
        Mend mend;
    } cases[] = {
        // The component's side.
        {"an update", updated, Answer(Verdict::Updated), Verdict::Updated, Mend::None},
        {"a failure, the component's row", updated, Answer(Verdict::Failed), Verdict::Failed, Mend::None},
        {"help", none, help, Verdict::Help, Mend::HelpShown},
        {"a discovery that could not read everything", none, discoveryIncomplete, Verdict::Failed,
         Mend::DiscoveryIncomplete},
        {"a whole discovery", none, Answer(Verdict::Discovered), Verdict::Discovered, Mend::None},
        {"flashing held off, nothing flashed", unchanged, heldOff, Verdict::Discovered, Mend::FlashingHeldOff},
        {"flashing held off, the discovery incomplete", none, heldOffIncomplete, Verdict::Failed,
         Mend::FlashingHeldOff},
        {"flashing held off, a failure answered", none, heldOffFailure, Verdict::Failed, Mend::None},
        {"a failed step, nothing flashed", none, FailedStep(Verdict::UpdatedRebootRequired, false), Verdict::Failed,
         Mend::FailedStep},
        {"a failed step, something flashed", none, FailedStep(Verdict::NoDevice, true), Verdict::Partial,
         Mend::FailedStep},
        {"a failed step beside a failure", none, FailedStep(Verdict::Failed, false), Verdict::Failed, Mend::None},
        // The host's side: exit 1 says nothing changed.
        {"a failure after an update", updated, Host(Verdict::Failed), Verdict::Partial, Mend::FailedAfterChange},
        {"a failure after an image may have reached a device", possibly, Host(Verdict::Failed), Verdict::Partial,
         Mend::FailedAfterChange},
        {"interrupted after an update", updated, Host(Verdict::Interrupted), Verdict::Partial,
         Mend::FailedAfterChange},
        {"no device, yet one changed", possibly, Host(Verdict::NoDevice), Verdict::Partial, Mend::FailedAfterChange},
        {"a failure, nothing changed", unchanged, Host(Verdict::Failed), Verdict::Failed, Mend::None},
        {"interrupted, nothing changed", unchanged, Host(Verdict::Interrupted), Verdict::Interrupted, Mend::None},
        {"a success with none changed where an update applied", unchanged, Host(Verdict::Updated, true),
         Verdict::Failed, Mend::SuccessWithoutChange},
        {"a success with one possibly changed where an update applied", possibly,
         Host(Verdict::UpdatedRebootRequired, true), Verdict::UpdatedRebootRequired, Mend::None},
        {"a success with none changed, no update expected", unchanged, Host(Verdict::Updated), Verdict::Updated,
         Mend::None},
        {"a discovery where a flash was asked", none, Host(Verdict::Discovered), Verdict::Failed,
         Mend::DiscoveredWhenFlashing},
        {"a discovery asked for", none, Host(Verdict::Discovered, false, false), Verdict::Discovered, Mend::None},
        {"partial stays partial", unchanged, Host(Verdict::Partial, true), Verdict::Partial, Mend::None},
        {"the machine's state unreadable", updated, unreadable, Verdict::SetupError, Mend::StateUnreadable},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share the same two checks.
        SCOPED_TRACE(c.name);
        const Outcome::Decision decision = Outcome::DecideRun(c.records, c.facts);
        // Compares the words, so a mismatch prints readable verdicts; as an EXPECT it also lets
        // the remaining rows run.
        EXPECT_STREQ(Outcome::VerdictWord(decision.verdict), Outcome::VerdictWord(c.verdict));
        EXPECT_EQ(decision.mend, c.mend);
    }
}

} // namespace
