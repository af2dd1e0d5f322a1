// One device's outcome record and the only ways it changes. Each method
// names an event of the run; none of them lets a device whose image may
// have reached it end "unchanged":
//   - Leave (an interrupt, a stop, nothing to flash) makes a device whose
//     flash was requested and never answered possibly changed;
//   - Settle, when the run ends or a reader takes the record as it stood,
//     does the same for one still open;
//   - Unchanged is given only by Leave before any request, and by NeverSent:
//     the flash operation answered that it never started on the device.
// A decided record keeps its outcome, save NeverSent's.
#pragma once

#include "component/enclosureflash/engine/outcome/device_outcome.h"

#include <cstdint>
#include <string>

namespace Outcome {

// The cause of a device whose flash was requested and whose end the run did
// not see: its image may have reached it.
extern const char kEndNotSeen[];

class DeviceOutcome {
public:
    // A record as it stands: a new one (found, open), or one read back.
    explicit DeviceOutcome(const Record& record);

    const Record& Get() const { return record_; }
    // Raised by every change, so a sender knows what to send again.
    uint64_t Version() const { return version_; }
    bool Open() const { return record_.result == Result::Open; }
    // Its flash was requested and the operation has not answered.
    bool AwaitingAnswer() const { return record_.stage == Stage::Requested && Open(); }

    // Chosen to be flashed to `target` (its line's "after" until an end says
    // otherwise).
    void Choose(const std::string& target);
    // Its flash was requested: from here its image may reach it.
    void Request();
    // The flash operation answered (its success, or its failure list).
    void Answer();
    // What it runs after the flash, read back.
    void ReadBack(const std::string& revision);
    // Found again at another place (a processor that came back as a new
    // device): named by it from now on.
    void MoveTo(const std::string& uniqueId, const std::string& port, const std::string& box);
    // Below its product's minimum revision: never flashed.
    void BelowMinimum(const std::string& minimum, const std::string& cause);

    // Took its new firmware: updated, or downgraded when the revision it
    // runs is below the one found; `note` is said after it.
    void Update(bool rebootRequired, const std::string& note = std::string());
    // Its flash failed; a device awaiting its answer may have changed.
    void Fail(const std::string& cause);
    // Its image reached it (or may have) and the end is no success.
    void ImageReached(const std::string& cause);
    // Left as it is (`after`: what its line says it runs): unchanged, or
    // possibly changed when its flash was requested and never answered.
    void Leave(const std::string& cause, const std::string& after = "unchanged");
    // The flash operation answered that it never started on this device:
    // it was sent nothing, whatever was said of it before.
    void NeverSent(const std::string& cause);
    // The run ended (or the record is read as it stood): a device awaiting
    // its flash's answer may have changed.
    void Settle();

private:
    void Decide(Result result, const std::string& cause);

    Record record_;
    uint64_t version_ = 1;
};

} // namespace Outcome
