/*
 * Moves one record through its stages to a result and counts its changes, so that a sender can
 * tell an old copy from a new one. Events other than MoveTo and NeverSent act on an open record
 * and do nothing once it is decided, so the first decision stands. What a failure or a leave
 * amounts to depends on the stage, so Request and Answer must be told before the end.
 */
#include "component/enclosureflash/engine/outcome/device_outcome_record.h"

#include <cstdlib>

namespace Outcome {

const char kEndNotSeen[] = "its flash ended before it reported: what it runs is not known";

namespace {

// Whether both texts are numbers and `after` is below `before`.
bool NumericallyBelow(const std::string& after, const std::string& before) {
    // strtod leaves its end pointer on the terminator of an empty text, which would then pass for
    // the number 0.
    if (after.empty() || before.empty()) {
        return false;
    }
    char* afterEnd = nullptr;
    char* beforeEnd = nullptr;
    const double low = std::strtod(after.c_str(), &afterEnd);
    const double high = std::strtod(before.c_str(), &beforeEnd);
    // "2.60" after "2.74" is below it; "unknown" stops at its first letter, so the answer is false
    // and Update says updated.
    return *afterEnd == '\0' && *beforeEnd == '\0' && low < high;
}

} // namespace

DeviceOutcome::DeviceOutcome(const Record& record) : record_(record) {}

void DeviceOutcome::Decide(Result result, const std::string& cause) {
    record_.result = result;
    record_.cause = cause;
    record_.stage = Stage::Decided;
    ++version_;
}

void DeviceOutcome::Choose(const std::string& target) {
    if (!Open()) {
        return;
    }
    record_.target = target;
    record_.after = target.empty() ? "unknown" : target;
    record_.stage = Stage::Chosen;
    ++version_;
}

void DeviceOutcome::Request() {
    if (Open()) {
        record_.stage = Stage::Requested;
        ++version_;
    }
}

void DeviceOutcome::Answer() {
    if (AwaitingAnswer()) {
        record_.stage = Stage::Answered;
        ++version_;
    }
}

void DeviceOutcome::ReadBack(const std::string& revision) {
    if (Open() && !revision.empty()) {
        record_.after = revision;
        ++version_;
    }
}

void DeviceOutcome::MoveTo(const std::string& uniqueId, const std::string& port, const std::string& box) {
    record_.uniqueId = uniqueId;
    record_.port = port;
    record_.box = box;
    ++version_;
}

void DeviceOutcome::BelowMinimum(const std::string& minimum, const std::string& cause) {
    if (!Open()) {
        return;
    }
    record_.belowMinimum = true;
    record_.minimum = minimum;
    record_.after = "unchanged";
    Decide(Result::Unchanged, cause);
}

void DeviceOutcome::Update(bool rebootRequired, const std::string& note) {
    if (!Open()) {
        return;
    }
    record_.rebootRequired = rebootRequired;
    // `after` holds the revision read back if ReadBack came first, else the target.
    Decide(NumericallyBelow(record_.after, record_.before) ? Result::Downgraded : Result::Updated, note);
}

void DeviceOutcome::Fail(const std::string& cause) {
    if (Open()) {
        Decide(AwaitingAnswer() ? Result::PossiblyChanged : Result::Failed, cause);
    }
}

void DeviceOutcome::ImageReached(const std::string& cause) {
    if (Open()) {
        Decide(Result::PossiblyChanged, cause);
    }
}

void DeviceOutcome::Leave(const std::string& cause, const std::string& after) {
    if (!Open()) {
        return;
    }
    // Tested before `after` is written, so a possibly changed device keeps its target or read-back
    // revision there.
    if (AwaitingAnswer()) {
        Decide(Result::PossiblyChanged, kEndNotSeen);
        return;
    }
    record_.after = after;
    Decide(Result::Unchanged, cause);
}

void DeviceOutcome::NeverSent(const std::string& cause) {
    // There is no test of Open() here: an update already decided is undone, its reboot flag with
    // it.
    record_.after = "unchanged";
    record_.rebootRequired = false;
    Decide(Result::Unchanged, cause);
}

void DeviceOutcome::Settle() {
    // A device found, chosen or answered but not ended stays open.
    if (AwaitingAnswer()) {
        Decide(Result::PossiblyChanged, kEndNotSeen);
    }
}

} // namespace Outcome
