#include "host/run_report.h"

#include "platform/process/log_lines.h"

#include <map>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <sstream>

namespace Host {

namespace {

// The cause of a device whose flash was requested and whose end the run did
// not see (the operation ended by an exception before it answered): its
// image may have reached it.
const char kEndNotSeen[] = "its flash ended before it reported: what it runs is not known";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const char* wanted) {
    for (const std::string& line : lines) {
        if (line == wanted) {
            return true;
        }
    }
    return false;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The text between `open` and the next `close` after it (empty when either
// is missing); `from` moves past `close`.
std::string Between(const std::string& text, const std::string& open, const std::string& close,
                    size_t& from) {
    size_t start = text.find(open, from);
    if (start == std::string::npos) {
        return std::string();
    }
    start += open.size();
    size_t end = close.empty() ? text.size() : text.find(close, start);
    if (end == std::string::npos) {
        return std::string();
    }
    from = end + close.size();
    return text.substr(start, end - start);
}

// "ATTR_VALUE_STATUS_COMMUNICATION_ERROR" -> "communication error".
std::string StatusWords(const std::string& value) {
    std::string text = value;
    const std::string prefix = "ATTR_VALUE_STATUS_";
    if (StartsWith(text, prefix)) {
        text = text.substr(prefix.size());
    }
    for (char& c : text) {
        c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// "3.000000" -> "3.00"; any other text unchanged.
std::string TwoDecimals(const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) {
        return text;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%0.2f", value);
    return buffer;
}

// Whether both texts are numbers and `after` is below `before`.
bool NumericallyBelow(const std::string& after, const std::string& before) {
    char* afterEnd = nullptr;
    char* beforeEnd = nullptr;
    const double low = std::strtod(after.c_str(), &afterEnd);
    const double high = std::strtod(before.c_str(), &beforeEnd);
    return !after.empty() && !before.empty() && *afterEnd == '\0' && *beforeEnd == '\0' && low < high;
}

struct Device {
    std::string kind;     // "processor", "controller", "cache module", "adapter"
    std::string product;
    std::string location;
    std::string uniqueId; // processors: to match the component's failure lists
    std::string before = "unknown";
    std::string after = "unknown";
    std::string target;   // the revision it was chosen to run, when known
    std::string outcome;  // empty while the run has not decided it
    std::string reason;   // a failure's cause, once known
    // Flashed: the outcome is "updated" or "downgraded" (said when the line
    // is made, from the versions), "- active after reboot" when the new
    // firmware runs only after a reboot, then the note.
    bool flashed = false;
    bool afterReboot = false;
    std::string note;
    bool belowMinimum = false; // left as it is: below its product's minimum revision
    // Failed, but its image reached it: its flash reported success, then it
    // could not be read back, was not found again or ran another revision;
    // or the flash reported success after the run stopped waiting for it; or
    // the flash never answered. For the verdict it may have changed.
    bool imageSent = false;
    // Its flash was requested ("Requesting flash...", "Requesting array
    // flash.", "Requesting FBWC PIC flash."): its image may reach it from
    // then on. `answered`: a processor's flash operation answered since
    // (its success, or its failure list).
    bool requested = false;
    bool answered = false;

    // Its flash was requested and the run saw no end of it: no answer and
    // no outcome. What it runs is not known; it is never "unchanged".
    bool EndUnknown() const { return requested && !answered && outcome.empty(); }

    std::string Outcome() const {
        if (!flashed) {
            return outcome.empty() ? "outcome not recorded" : outcome;
        }
        return std::string(NumericallyBelow(after, before) ? "downgraded" : "updated") +
               (afterReboot ? " - active after reboot" : "") + note;
    }
};

// What one failed operation's list said: per element its unique id (when it
// names one) and its cause.
struct FailedElement {
    std::string uniqueId;
    std::string status;  // "failure", "communication error", ...
    std::string details; // sense texts, the revision read again, ...
    std::string senseKey;
    std::string asc;

    bool Empty() const { return status.empty() && details.empty() && senseKey.empty() && asc.empty(); }
    std::string Cause() const {
        std::string more = details;
        if (more.empty() && (!senseKey.empty() || !asc.empty())) {
            more = "sense key " + (senseKey.empty() ? std::string("?") : senseKey) + ", ASC " +
                   (asc.empty() ? std::string("?") : asc);
        }
        if (status.empty()) {
            return more;
        }
        return more.empty() ? status : status + ": " + more;
    }
};

// The text inside the first parentheses of an outcome ("not flashed (run
// interrupted)" -> "run interrupted"); the rest of it after them.
std::string CauseIn(const std::string& outcome) {
    const size_t open = outcome.find(" (");
    if (open == std::string::npos || outcome.back() != ')') {
        return std::string();
    }
    return outcome.substr(open + 2, outcome.size() - open - 3);
}

// The record of a device as the lines tell it; `location` is its line's.
Outcome::Record RecordOf(const Device& device, const std::string& location, size_t number) {
    Outcome::Record record;
    record.id = static_cast<uint32_t>(number);
    record.kind = device.kind == "controller"     ? Outcome::Kind::Controller
                  : device.kind == "cache module" ? Outcome::Kind::CacheModule
                  : device.kind == "adapter"      ? Outcome::Kind::Adapter
                                                  : Outcome::Kind::Processor;
    record.product = device.product;
    record.uniqueId = Trimmed(device.uniqueId);
    // The place as the line gives it, in the record's fields.
    size_t at = 0;
    if (StartsWith(location, "port ") && location.find(", box ") != std::string::npos) {
        record.port = Between(location, "port ", ", box ", at);
        const size_t comma = location.find(", ", at);
        record.box = location.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    } else if (StartsWith(location, "on controller ")) {
        const size_t slot = location.find(", slot ");
        record.owner = location.substr(14, slot == std::string::npos ? std::string::npos : slot - 14);
        if (slot != std::string::npos) {
            const size_t comma = location.find(", ", slot + 7);
            record.slot = location.substr(slot + 7, comma == std::string::npos ? std::string::npos : comma - slot - 7);
        }
    } else if (StartsWith(location, "on ")) {
        record.owner = location.substr(3);
    } else if (StartsWith(location, "slot ")) {
        const size_t comma = location.find(", ");
        record.slot = location.substr(5, comma == std::string::npos ? std::string::npos : comma - 5);
        if (comma != std::string::npos && record.uniqueId.empty()) {
            record.uniqueId = location.substr(comma + 2);
        }
    }
    record.before = device.before;
    record.target = device.target;
    record.belowMinimum = device.belowMinimum;
    // What it runs after the run: the revision flashed; one read back after
    // a flash that may have reached it; else what it ran (its image never
    // changed it), and unknown while the run has not decided it.
    const std::string outcome = device.Outcome();
    if (device.flashed) {
        record.stage = Outcome::Stage::Decided;
        record.result = NumericallyBelow(device.after, device.before) ? Outcome::Result::Downgraded
                                                                      : Outcome::Result::Updated;
        record.after = device.after;
        record.rebootRequired = device.afterReboot;
        record.cause = CauseIn(device.note);
    } else if (device.imageSent) {
        record.stage = Outcome::Stage::Decided;
        record.result = Outcome::Result::PossiblyChanged;
        record.after = device.after != device.target ? device.after : "unknown";
        record.cause = CauseIn(outcome);
    } else if (device.outcome.empty()) {
        record.stage = device.requested ? Outcome::Stage::Requested : Outcome::Stage::Chosen;
        record.cause = outcome;
    } else {
        record.stage = Outcome::Stage::Decided;
        record.result = StartsWith(outcome, "failed") ? Outcome::Result::Failed : Outcome::Result::Unchanged;
        record.after = device.before;
        record.cause = CauseIn(outcome);
        if (record.cause.empty() && outcome != "failed") {
            record.cause = outcome;
        }
    }
    if (device.belowMinimum) {
        const size_t from = outcome.find("minimum revision ");
        if (from != std::string::npos) {
            const size_t end = outcome.find(':', from);
            record.minimum = outcome.substr(from + 17, end == std::string::npos ? std::string::npos : end - from - 17);
        }
    }
    return record;
}

class LogReader {
public:
    explicit LogReader(const RunFacts& facts) : facts_(facts) {}

    void Read(const std::string& log) {
        for (const std::string& line : Lines(log)) {
            if (inFailure_ && StartsWith(line, "   ")) {
                FailureDetail(line);
                continue;
            }
            if (inFailure_) {
                EndFailure();
            }
            Line(line);
        }
        if (inFailure_) {
            EndFailure();
        }
        // A flash requested whose end the log never told (its operation, or
        // the run, ended by an exception before it answered).
        for (Device& device : devices_) {
            MayHaveChanged(device);
        }
    }

    DeviceReport Result() const {
        DeviceReport report;
        for (const Device& device : devices_) {
            // Two processors of a product in one box are told apart by
            // their unique ids.
            std::string location = device.location;
            int sharing = 0;
            for (const Device& other : devices_) {
                sharing += other.kind == device.kind && other.product == device.product &&
                                   other.location == device.location
                               ? 1
                               : 0;
            }
            if (sharing > 1 && !device.uniqueId.empty() &&
                location.find(device.uniqueId) == std::string::npos) {
                location += ", " + device.uniqueId;
            }
            const std::string line = device.kind + " " + device.product + " (" + location + "): " +
                                     device.before + " -> " + device.after + ", " + device.Outcome();
            report.lines.push_back(line);
            report.records.push_back(RecordOf(device, location, report.records.size() + 1));
            if (device.belowMinimum) {
                report.mayNotFlash.push_back(line);
            }
            report.activeAfterReboot += device.flashed && device.afterReboot ? 1 : 0;
            report.changed += device.flashed || device.imageSent ? 1 : 0;
        }
        return report;
    }

private:
    // The device took its new firmware. A controller and a cache module run
    // it after a reboot; a processor only when the component said its
    // product's image waits for the next power-on (the others run it at
    // once, whatever the run's verdict: the component asks a reboot after
    // any flash).
    void Updated(Device& device, const std::string& note = std::string()) {
        if (device.outcome.empty()) {
            device.outcome = "updated";
            device.flashed = true;
            device.afterReboot = device.kind == "controller" || device.kind == "cache module" ||
                                 (device.kind == "processor" && atPowerOn_.count(device.product) != 0);
            device.note = note;
        }
    }

    void Decide(Device& device, const std::string& outcome) {
        if (device.outcome.empty()) {
            device.outcome = outcome;
        }
    }

    void Fail(Device& device, const std::string& cause) {
        Decide(device, "failed" + (cause.empty() ? std::string() : " (" + cause + ")"));
    }

    // A device whose flash was requested with no end seen is failed, and
    // may have changed; true when it was such a device.
    bool MayHaveChanged(Device& device) {
        if (!device.EndUnknown()) {
            return false;
        }
        device.imageSent = true;
        Fail(device, kEndNotSeen);
        return true;
    }

    // A device the component says an interrupt left: the outcome (and
    // "unchanged" when `unchanged`), unless its flash was requested and
    // never answered.
    void LeftUnflashed(Device& device, const std::string& outcome, bool unchanged) {
        if (!MayHaveChanged(device) && device.outcome.empty()) {
            device.after = unchanged ? "unchanged" : device.after;
            Decide(device, outcome);
        }
    }

    Device* Last(const std::string& kind) {
        for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
            if (it->kind == kind) {
                return &*it;
            }
        }
        return nullptr;
    }

    Device& Add(const std::string& kind, const std::string& product, const std::string& location) {
        devices_.push_back(Device());
        devices_.back().kind = kind;
        devices_.back().product = product;
        devices_.back().location = location;
        return devices_.back();
    }

    // The processors of a product whose outcome is still open.
    // The processors of the product chosen since its last end line (its
    // "Updated:", "Failed Updating:", ...) and not decided yet: an end line
    // speaks only of the flash of one controller or adapter.
    std::vector<Device*> Pending(const std::string& product) {
        std::vector<Device*> pending;
        for (size_t i = BlockStart(product); i < devices_.size(); ++i) {
            Device& device = devices_[i];
            if (device.kind == "processor" && device.product == product && device.outcome.empty()) {
                pending.push_back(&device);
            }
        }
        return pending;
    }

    size_t BlockStart(const std::string& product) const {
        auto found = blockStart_.find(product);
        return found == blockStart_.end() ? 0 : found->second;
    }

    // The product's flash on this controller or adapter has ended.
    void EndBlock(const std::string& product) {
        blockStart_[product] = devices_.size();
        atPowerOn_.erase(product);
        chosen_.clear();
    }

    void Line(const std::string& line) {
        size_t at = 0;
        if (StartsWith(line, "Device: ")) {
            // An attribute listing of a controller or adapter begins.
            slot_.clear();
            blockId_.clear();
        } else if (StartsWith(line, "   SLOT = ")) {
            slot_ = line.substr(10);
        } else if (StartsWith(line, "   UNIQUE ID = ")) {
            blockId_ = line.substr(15);
        } else if (StartsWith(line, "## Setting UNIQUE_ID: ")) {
            pendingId_ = Between(line, "## Setting UNIQUE_ID: ", " ##", at);
        } else if (StartsWith(line, "Updating: ")) {
            Processor(line);
        } else if (StartsWith(line, "Processors of ") &&
                   EndsWith(line, " run the new image after the next power-on")) {
            atPowerOn_.insert(Trimmed(Between(line, "Processors of ", " run the new image", at)));
        } else if (StartsWith(line, "Processor below the minimum revision: ")) {
            BelowMinimum(line);
        } else if (StartsWith(line, "Processor ") && line.find(" runs ") != std::string::npos &&
                   line.find(" after the flash, not ") != std::string::npos) {
            const std::string id = Between(line, "Processor ", " runs ", at);
            const std::string revision = Between(line, "", " after the flash, not ", at);
            runsAfter_.push_back({id, revision});
        } else if (StartsWith(line, "Processor ") && EndsWith(line, " was not found again after the flash")) {
            runsAfter_.push_back({Between(line, "Processor ", " was not found again", at), std::string()});
        } else if (StartsWith(line, "Processor ") && EndsWith(line, " could not be read back after the flash")) {
            // What it runs now is not known: its line names no revision.
            unreadAfter_.push_back(Between(line, "Processor ", " could not be read back", at));
        } else if (StartsWith(line, "Processor ") &&
                   line.find(" not found again below its controller, not flashed") != std::string::npos) {
            const std::string id = Between(line, "Processor ", " of ", at);
            const std::string product = Trimmed(Between(line, "", " not found again below", at));
            Device& device = Add("processor", product, "unique id " + id);
            device.uniqueId = id;
            device.after = "unchanged";
            Decide(device, "not flashed (not found again below its controller)");
        } else if (StartsWith(line, "The ") && EndsWith(line, " operation failed:")) {
            inFailure_ = true;
            failureLabel_ = line.substr(4, line.size() - 4 - std::string(" operation failed:").size());
            failed_.clear();
            element_ = FailedElement();
        } else if (StartsWith(line, "The ") && EndsWith(line, " operation succeeded.")) {
            Succeeded(line.substr(4, line.size() - 4 - std::string(" operation succeeded.").size()));
        } else if (StartsWith(line, "Updated: ")) {
            ProductDone(Trimmed(Between(line, "Updated: ", " to ", at)), true,
                        line.substr(std::string("Updated: ").size()));
        } else if (StartsWith(line, "Flashed the processors found of ")) {
            const std::string product = Trimmed(Between(line, "Flashed the processors found of ", " to ", at));
            for (Device* device : Pending(product)) {
                Updated(*device, " (the discovery was incomplete)");
            }
            EndBlock(product);
        } else if (StartsWith(line, "Nothing flashed for ")) {
            // Its worker chose processors, then flashed none (a zoned
            // controller): they keep what they run.
            const std::string product = Trimmed(line.substr(std::string("Nothing flashed for ").size()));
            for (Device* device : Pending(product)) {
                device->after = "unchanged";
                Decide(*device, "not flashed");
            }
            EndBlock(product);
        } else if (StartsWith(line, "Requesting flash...") || StartsWith(line, "Requesting flash - ")) {
            // A product's flash operation begins: its images go out from
            // here, to the processors chosen for it.
            sepFlashRequested_ = true;
            sepFlashAnswered_ = false;
            for (size_t index : chosen_) {
                devices_[index].requested = devices_[index].outcome.empty();
                devices_[index].answered = false;
            }
            requestedNow_.swap(chosen_);
            chosen_.clear();
        } else if (StartsWith(line, "Failed Updating: ")) {
            ProductDone(Trimmed(Between(line, "Failed Updating: ", " to ", at)), false,
                        line.substr(std::string("Failed Updating: ").size()));
        } else if (StartsWith(line, "Forcing the device: ")) {
            forced_ = Trimmed(Between(line, "Forcing the device: ", " thread flash to terminate", at));
        } else if (StartsWith(line, "Flash of ") && EndsWith(line, " stopped before it started")) {
            const std::string product = Trimmed(Between(line, "Flash of ", " stopped before it started", at));
            for (Device* device : Pending(product)) {
                device->after = "unchanged";
                Decide(*device, "not flashed (stopped before it started)");
            }
        } else if (StartsWith(line, "Not sent an image (")) {
            NotSent(line);
        } else if (StartsWith(line, "Left by the interrupt: ")) {
            LeftByInterrupt(line);
        } else if (StartsWith(line, "Not flashed (run interrupted): ")) {
            const std::string product = Trimmed(line.substr(std::string("Not flashed (run interrupted): ").size()));
            std::vector<Device*> pending = Pending(product);
            // The lines before it named the processors it left, if any.
            const bool listed = leftListed_.erase(product) != 0;
            if (pending.empty() && !listed) {
                // The controller's firmware and its cache module are left
                // under their own names (the model, "FBWC").
                Device* device = nullptr;
                if (!controllerModel_.empty() && product == Trimmed(controllerModel_)) {
                    device = &Controller();
                } else if (product == "FBWC" && !controllerModel_.empty()) {
                    device = &CacheModule();
                } else {
                    device = &Add("processor", product, "every processor of the product");
                }
                LeftUnflashed(*device, "not flashed (run interrupted)", true);
            }
            for (Device* device : pending) {
                LeftUnflashed(*device, "not flashed (run interrupted)", false);
            }
            EndBlock(product);
        } else if (StartsWith(line, "mapped Controller ")) {
            controllerModel_ = line.substr(18);
            controllerLocation_ = "slot " + (slot_.empty() ? std::string("unknown") : slot_) +
                                  (blockId_.empty() ? std::string() : ", " + blockId_);
            controllerBefore_ = "unknown";
            controllerTarget_ = "unknown";
        } else if (StartsWith(line, "Unit has ") && line.find(" vs ") != std::string::npos) {
            controllerBefore_ = Between(line, "Unit has ", " vs ", at);
            controllerTarget_ = line.substr(at);
        } else if (StartsWith(line, "Requesting array flash.")) {
            Controller().requested = true;
        } else if (StartsWith(line, "Error: Firmware Info/Image read error for ")) {
            Fail(Controller(), "its image could not be read");
        } else if (StartsWith(line, "Device refused OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE")) {
            Device& device = Controller();
            device.after = device.before;
            Decide(device, "not flashed (the controller offers no firmware flash)");
        } else if (StartsWith(line, "######## BOGUS ERROR STATE TRIGGERED")) {
            Fail(Controller(), "error testing mode");
        } else if (StartsWith(line, "Controller ") && line.find(") failed, status ") != std::string::npos) {
            FailedController(line);
        } else if (line.find("Inside checkArrayForFBWC") != std::string::npos) {
            cacheBefore_ = "unknown";
        } else if (line.find("FBWC Version : ") != std::string::npos) {
            cacheBefore_ = TwoDecimals(Trimmed(line.substr(line.find("FBWC Version : ") + 15)));
        } else if (StartsWith(line, "Requesting FBWC PIC flash.")) {
            CacheModule().requested = true;
        } else if (StartsWith(line, "FlashPIC: Firmware Info/Image not found for FBWC")) {
            Fail(CacheModule(), "its image could not be read");
        } else if (StartsWith(line, "Cache module of ") && line.find(" not checked, ") != std::string::npos) {
            const std::string owner = Between(line, "Cache module of ", " not checked, ", at);
            Device& device = Add("cache module", "FBWC", "on " + owner);
            device.after = "unchanged";
            Decide(device, "not flashed (not checked: " + line.substr(at) + ")");
        } else if (StartsWith(line, "Discovery of ") && line.find(" incomplete, could not read: ") != std::string::npos) {
            const std::string adapter = Between(line, "Discovery of ", " incomplete, could not read: ", at);
            Device& device = Add("adapter", adapter, "discovery");
            device.after = "unchanged";
            Decide(device, "not fully read (could not read: " + line.substr(at) + ")");
        }
    }

    static bool EndsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    void Processor(const std::string& line) {
        size_t at = 0;
        const std::string product = Trimmed(Between(line, "Updating: ", " PORT: ", at));
        const std::string port = Between(line, "", " BOX: ", at);
        const std::string box = Between(line, "", " from [", at);
        const std::string before = Between(line, "", "] to [", at);
        const std::string target = Between(line, "", "]", at);
        Device& device = Add("processor", product, "port " + port + ", box " + box);
        device.uniqueId = pendingId_;
        device.before = before.empty() ? "unknown" : before;
        device.after = target.empty() ? "unknown" : target;
        device.target = target;
        pendingId_.clear();
        chosen_.push_back(devices_.size() - 1);
    }

    // A processor the package may not flash: below its product's minimum
    // revision. Named once, however many paths lead to it.
    void BelowMinimum(const std::string& line) {
        size_t at = 0;
        const std::string product =
            Trimmed(Between(line, "Processor below the minimum revision: ", " PORT: ", at));
        const std::string port = Between(line, "", " BOX: ", at);
        const std::string box = Between(line, "", " at [", at);
        const std::string before = Trimmed(Between(line, "", "] UNIQUE ID: ", at));
        const std::string id = Trimmed(Between(line, "", ", minimum ", at));
        const std::string minimum = Trimmed(line.substr(at));
        for (const Device& device : devices_) {
            if (device.belowMinimum && device.product == product && !id.empty() && device.uniqueId == id) {
                return;
            }
        }
        Device& device = Add("processor", product, "port " + port + ", box " + box);
        device.uniqueId = id;
        device.before = before.empty() ? "unknown" : before;
        device.after = "unchanged";
        device.belowMinimum = true;
        Decide(device, "not flashed (below its product's minimum revision " + minimum +
                           ": it needs an intermediate image first)");
    }

    // A processor the flash operation never started (an interrupt or the
    // time limit stopped it first): it was sent nothing and keeps its
    // firmware, though the operation's list names it failed.
    void NotSent(const std::string& line) {
        size_t at = 0;
        const std::string reason = Between(line, "Not sent an image (", "): ", at);
        const std::string product = Trimmed(Between(line, "", " UNIQUE ID: ", at));
        const std::string id = Trimmed(line.substr(at));
        Device* known = nullptr;
        for (Device& device : devices_) {
            if (device.kind == "processor" && device.product == product && !id.empty() &&
                Trimmed(device.uniqueId) == id) {
                known = &device; // the latest choice of it
            }
        }
        if (known == nullptr) {
            known = &Add("processor", product, "unique id " + id);
            known->uniqueId = id;
        }
        known->after = "unchanged";
        known->flashed = false;
        known->outcome = "not flashed (" + reason + ")";
    }

    // A processor an interrupt left unflashed, named before its product's
    // "Not flashed (run interrupted)" line; one the log listed already
    // keeps its place (and an outcome decided before).
    void LeftByInterrupt(const std::string& line) {
        size_t at = 0;
        const std::string product = Trimmed(Between(line, "Left by the interrupt: ", " PORT: ", at));
        const std::string port = Between(line, "", " BOX: ", at);
        const std::string box = Between(line, "", " at [", at);
        const std::string before = Trimmed(Between(line, "", "]", at));
        const std::string id = Trimmed(Between(line, " UNIQUE ID: ", "", at));
        const std::string location = "port " + port + ", box " + box;
        leftListed_.insert(product);
        Device* known = nullptr;
        for (Device& device : devices_) {
            const bool same = device.uniqueId.empty() ? device.location == location
                                                      : !id.empty() && Trimmed(device.uniqueId) == id;
            if (known == nullptr && device.kind == "processor" && device.product == product && same) {
                known = &device;
            }
        }
        if (known == nullptr) {
            known = &Add("processor", product, location);
            known->uniqueId = id;
            known->before = before.empty() ? "unknown" : before;
        }
        LeftUnflashed(*known, "not flashed (run interrupted)", true);
    }

    Device& Controller() {
        Device* last = Last("controller");
        if (last != nullptr && last->outcome.empty() && last->product == controllerModel_) {
            return *last;
        }
        Device& device = Add("controller", controllerModel_, controllerLocation_);
        device.before = controllerBefore_;
        device.after = controllerTarget_;
        device.target = controllerTarget_ == "unknown" ? std::string() : controllerTarget_;
        return device;
    }

    Device& CacheModule() {
        Device* last = Last("cache module");
        if (last != nullptr && last->outcome.empty()) {
            return *last;
        }
        Device& device = Add("cache module", "FBWC", "on controller " + controllerModel_ + ", " + controllerLocation_);
        device.before = cacheBefore_;
        device.after = facts_.cacheModuleVersion.empty() ? "unknown" : TwoDecimals(facts_.cacheModuleVersion);
        device.target = device.after == "unknown" ? std::string() : device.after;
        return device;
    }

    void FailedController(const std::string& line) {
        size_t at = 0;
        const std::string slot = Between(line, " (slot ", ", ", at);
        const std::string model = Between(line, "", ") failed, status ", at);
        const std::string status = Between(line, "", ", could not read: ", at);
        const std::string unread = line.substr(at);
        Device& device = Add("controller", model, "slot " + slot);
        device.after = "unchanged";
        Decide(device, "not flashed (the controller failed, status " + status + ", could not read: " +
                           unread + ")");
    }

    void Succeeded(const std::string& label) {
        if (label == "array flash") {
            Updated(Controller());
        } else if (label == "FBWC PIC flash") {
            Updated(CacheModule());
        } else if (label == "SEP flash") {
            sepFlashSucceeded_ = true;
            SepFlashAnswered();
            sepFailures_.clear();
        }
    }

    // One indented line of a failed operation's listing.
    void FailureDetail(const std::string& line) {
        const std::string text = Trimmed(line);
        if (StartsWith(text, "ATTR_NAME_STATUS = ")) {
            element_.status = StatusWords(text.substr(19));
        } else if (StartsWith(text, "ATTR_NAME_FIRMWARE_REVISION = ")) {
            element_.details = Join(element_.details, "runs " + text.substr(30) + " after the flash");
        } else if (StartsWith(text, "ATTR_NAME_SCSI_SENSE_KEY = ")) {
            element_.senseKey = text.substr(27);
        } else if (StartsWith(text, "ATTR_NAME_SCSI_ASC = ")) {
            element_.asc = text.substr(21);
        } else if (StartsWith(text, "ATTR_NAME_UNIQUE_ID = ")) {
            element_.uniqueId = text.substr(22);
            failed_.push_back(element_);
            element_ = FailedElement();
        } else if (StartsWith(line, "      ")) {
            // A sense text: "Invalid ROM image."
            std::string sense = text;
            if (!sense.empty() && sense.back() == '.') {
                sense.pop_back();
            }
            element_.details = Join(element_.details, sense);
        } else if (text == "No status information is available.") {
            element_.details = Join(element_.details, "no status information");
        } else if (StartsWith(text, "critical error: ")) {
            element_.details = Join(element_.details, text);
        }
    }

    static std::string Join(const std::string& first, const std::string& second) {
        if (first.empty()) {
            return second;
        }
        return first.find(second) != std::string::npos ? first : first + ", " + second;
    }

    void EndFailure() {
        inFailure_ = false;
        if (!element_.Empty() || failed_.empty()) {
            failed_.push_back(element_); // the operation's own cause, naming no device
        }
        element_ = FailedElement();
        if (failureLabel_ == "array flash") {
            Fail(Controller(), CauseOf(failed_));
        } else if (failureLabel_ == "FBWC PIC flash") {
            Fail(CacheModule(), CauseOf(failed_));
        } else if (failureLabel_ == "SEP flash") {
            sepFlashSucceeded_ = false;
            SepFlashAnswered();
            sepFailures_ = failed_;
        }
        failed_.clear();
    }

    // The flash operation requested last answered: its processors' end is
    // told by its answer and their product's end line.
    void SepFlashAnswered() {
        sepFlashAnswered_ = true;
        for (size_t index : requestedNow_) {
            devices_[index].answered = true;
        }
        requestedNow_.clear();
    }

    static std::string CauseOf(const std::vector<FailedElement>& elements) {
        std::string cause;
        for (const FailedElement& element : elements) {
            cause = Join(cause, element.Cause());
        }
        return cause;
    }

    // The component's verdict on a product: every processor of it the run
    // chose gets its outcome. A failed flash operation lists the processors
    // that failed by unique id; the others of its list were flashed.
    void ProductDone(const std::string& product, bool updated, const std::string& what) {
        std::vector<Device*> pending = Pending(product);
        if (updated) {
            for (Device* device : pending) {
                Updated(*device);
            }
            if (pending.empty() && !AnyOfInBlock(product)) {
                // The processors were not listed (the log was not verbose).
                size_t at = 0;
                Device& device = Add("processor", product, "every processor of the product chosen");
                device.after = Between(what, " to ", "", at);
                Updated(device);
            }
        } else {
            bool namesDevices = false;
            std::string operationCause;
            for (const FailedElement& element : sepFailures_) {
                namesDevices = namesDevices || !element.uniqueId.empty();
                if (element.uniqueId.empty()) {
                    operationCause = Join(operationCause, element.Cause());
                }
            }
            for (Device* device : pending) {
                std::string cause;
                bool named = false;
                for (const FailedElement& element : sepFailures_) {
                    if (!element.uniqueId.empty() && Trimmed(element.uniqueId) == Trimmed(device->uniqueId)) {
                        named = true;
                        cause = Join(cause, element.Cause());
                    }
                }
                // The re-read after a flash that reported success: whatever
                // it found, the image reached the processor.
                for (const std::string& unread : unreadAfter_) {
                    if (Trimmed(unread) == Trimmed(device->uniqueId)) {
                        cause = Join(cause, "could not be read back after the flash");
                        device->imageSent = true;
                    }
                }
                for (const auto& runs : runsAfter_) {
                    if (Trimmed(runs.first) == Trimmed(device->uniqueId)) {
                        if (runs.second.empty()) {
                            cause = Join(cause, "not found again after the flash");
                        } else {
                            device->after = runs.second;
                        }
                        device->imageSent = true;
                    }
                }
                const bool unanswered = sepFlashRequested_ && !sepFlashAnswered_;
                if (named) {
                    Fail(*device, cause);
                } else if (forced_ == product) {
                    // The run gave up waiting for the product's worker: the
                    // component calls the product failed, whatever its flash
                    // operation said after. One the operation then reported
                    // flashed (it named only others failed), or whose
                    // operation never answered, may have taken its image.
                    const bool reported = sepFlashSucceeded_ || namesDevices;
                    device->imageSent = reported || unanswered;
                    Fail(*device,
                         reported
                             ? "out of time: the run stopped waiting; the flash operation then "
                               "reported success"
                         : unanswered ? std::string("out of time: the run stopped waiting; ") + kEndNotSeen
                                      : "out of time, the flash was stopped");
                } else if (sepFlashSucceeded_ || namesDevices) {
                    Updated(*device);
                } else if (unanswered) {
                    // The operation was performed and never answered (its
                    // worker ended by an exception): its images may have
                    // gone out.
                    device->imageSent = true;
                    Fail(*device, kEndNotSeen);
                } else {
                    Fail(*device, operationCause.empty() ? "its product's flash failed" : operationCause);
                }
            }
            if (pending.empty() && !AnyOfInBlock(product)) {
                // Nothing of the product was chosen: its worker never ran.
                Device& device = Add("processor", product, "every processor of the product");
                device.after = "unchanged";
                Fail(device, "Failed Updating: " + what);
            }
        }
        sepFailures_.clear();
        sepFlashSucceeded_ = false;
        sepFlashRequested_ = false;
        runsAfter_.clear();
        unreadAfter_.clear();
        forced_.clear();
        EndBlock(product);
    }

    bool AnyOfInBlock(const std::string& product) const {
        for (size_t i = BlockStart(product); i < devices_.size(); ++i) {
            if (devices_[i].kind == "processor" && devices_[i].product == product) {
                return true;
            }
        }
        return false;
    }

    const RunFacts& facts_;
    std::vector<Device> devices_;
    std::map<std::string, size_t> blockStart_; // per product: where its current flash's devices begin
    std::string pendingId_;
    std::string slot_;
    std::string blockId_;
    std::string controllerModel_ = "unknown";
    std::string controllerLocation_ = "slot unknown";
    std::string controllerBefore_ = "unknown";
    std::string controllerTarget_ = "unknown";
    std::string cacheBefore_ = "unknown";
    bool inFailure_ = false;
    std::string failureLabel_;
    FailedElement element_;
    std::vector<FailedElement> failed_;
    std::vector<FailedElement> sepFailures_;
    bool sepFlashSucceeded_ = false;
    // The product's flash operation was requested, and it answered (success
    // or a failure listing).
    bool sepFlashRequested_ = false;
    bool sepFlashAnswered_ = false;
    std::vector<std::pair<std::string, std::string>> runsAfter_;
    std::vector<std::string> unreadAfter_; // processors whose revision could not be read back
    std::string forced_;
    std::set<std::string> leftListed_; // products named by "Left by the interrupt:" lines
    std::set<std::string> atPowerOn_;  // products whose current flash waits for the next power-on
    // Processors chosen ("Updating:") since the last flash request, and
    // those of the request not answered yet (indices in devices_).
    std::vector<size_t> chosen_;
    std::vector<size_t> requestedNow_;
};

} // namespace

const char kHostHelp[] =
    "\n"
    "The host (vaskflash-host, or scripts/run.sh) runs in the folder that holds\n"
    "Config.xml and the images it names. -h, --help, -?, /? and /h show this help;\n"
    "an option the component does not know is refused before anything runs.\n"
    "\n"
    "--json gives the report as one JSON document on standard output, everything\n"
    "else on standard error; --json=FILE writes it to FILE (whole or not at all)\n"
    "and leaves standard output as it is. A run refused before it starts, and one\n"
    "a second interrupt ends (cut_short), write one too:\n"
    "  vaskflash-host --json=report.json; python3 -m json.tool report.json\n"
    "\n"
    "When Install is called: -d and -q call it at once. Otherwise the host asks\n"
    "the install status first and calls Install when it is 2 (an update applies),\n"
    "or whatever it is when -f (-force, /force: every supported processor), -g\n"
    "(downgrade) or -e (the same version again) is given; the verdict is then\n"
    "Install's. A SIGINT, SIGTERM, SIGHUP or SIGXCPU (the CPU-time limit) before\n"
    "Install ends the run there (interrupted): Install is not called; during\n"
    "Install the download under way finishes and no new one starts. Output that\n"
    "cannot be written (a closed pipe, a full device) ends nothing: the run goes\n"
    "on to its end and says so on standard error. Install brings every supported\n"
    "processor to the package's version, a newer one included (its line says\n"
    "\"downgraded\"). \"active after reboot\" marks a device whose new firmware waits\n"
    "for a reboot, whatever the verdict: a processor of a product whose image runs\n"
    "at the next power-on, a controller, a cache module; the others run theirs\n"
    "already. A line counts the devices a reboot activates. Such a line is not\n"
    "read back by this run: a cut or wrong image shows only when the next run\n"
    "finds the old revision and flashes it again. A processor the run sent no\n"
    "image (an interrupt or the time limit came first) says \"not flashed\". A\n"
    "processor below its product's minimum revision is never flashed (it needs an\n"
    "intermediate image first): every run lists it, one that ends at the install\n"
    "status under \"Devices the package may not flash:\".\n"
    "\n"
    "Exit status (the last line printed is \"Result: <word>\"). Exit 1 says the run\n"
    "changed nothing: a run that changed a device, or may have (its image reached\n"
    "it, or its flash was requested and the run did not see it end), is partial\n"
    "(4), whatever the component answered, and its lines name each such device.\n"
    "A success says a device changed: one answered with none changed, where the\n"
    "install status said an update applies and the device list is whole, is\n"
    "failed (1).\n"
    "  0      updated, nothing-to-do, newer-installed, discovered, help: success\n"
    "  3      updated-reboot-required: success, reboot required\n"
    "  4      partial: partial success, some devices failed (or the run was\n"
    "         interrupted, or stopped by the CPU-time limit, after something was\n"
    "         flashed), or any failure of Install after a device was changed\n"
    "  1      failed, no-device, interrupted: failure, and no device changed\n"
    "         (failed: also a success answered with no device changed where an\n"
    "         update applied, and an install-status query that could not run\n"
    "         or finish, out of memory or without its machine; no-device: only\n"
    "         when the install status found no supported device; interrupted:\n"
    "         also a signal or the CPU-time limit during the install-status\n"
    "         query or before Install)\n"
    "  2      usage-error: an unknown option, a missing option argument, a stray\n"
    "         argument, an option argument the component rewrites (-d -force),\n"
    "         that is one of its options (-d /q) or a help spelling (-l -?), a /d\n"
    "         path over 255 bytes: nothing ran\n"
    "  5      setup-error: the library, Config.xml (an entry's file name empty\n"
    "         or not plain text, its version not a number), an image it names,\n"
    "         the run folder or the component log's folder not writable, the /d\n"
    "         target's folder missing or the target a folder, VASK_MACHINE not\n"
    "         usable (unreadable, or a description the simulator refuses),\n"
    "         or the machine's state file, request log or lock in the\n"
    "         sandbox not a regular file (a folder, FIFO, device or link),\n"
    "         a line of the state file the machine cannot read, or the\n"
    "         component log at the file-size limit (ulimit -f): nothing ran\n"
    "  128+N  ended by a second interrupt: a second SIGINT (130, Ctrl+C pressed\n"
    "         again), 200 ms or more after the first SIGINT; a repeat sooner (as\n"
    "         timeout -s INT sends) and any SIGTERM or SIGHUP, however late, is\n"
    "         the same stop: the download under way finishes and the run ends\n"
    "         with its lines. A processor may be left mid-download. The CPU-time\n"
    "         limit (ulimit -t) stops the run at its soft limit (SIGXCPU, as an\n"
    "         interrupt, never a second one); its hard limit kills it (SIGKILL)\n"
    "\n"
    "Settings:\n"
    "  VASK_LIBRARY       the component library (default: libvaskflash.so beside\n"
    "                     the program)\n"
    "  VASK_SANDBOX       the folder standing for the drives (default: sandbox in\n"
    "                     the run folder)\n"
    "  VASK_MACHINE       a machine description (XML) replacing the default machine\n"
    "  VASK_VIRTUAL_TIME  1: device waits cost no real time\n"
    "\n"
    "Logs:\n"
    "  component log      <sandbox>/c/vlmsystem/log/R2470.log (\"C:\\vlmsystem\\log\\R2470.log\"),\n"
    "                     or the file given with -l\n"
    "  library debug log  vasklog.txt in the run folder\n"
    "  A file the run could not write in full (a full disk, the file-size limit\n"
    "  of ulimit -f) is named on standard error; when it is the component log, the\n"
    "  device list says it is incomplete.\n";

LostWrites::LostWrites(const std::string& componentLog, const std::string& stateFile)
    : componentLog_(Platform::AbsoluteHostPath(componentLog)), stateFile_(Platform::AbsoluteHostPath(stateFile)) {}

void LostWrites::Add(const std::vector<Platform::WriteFailure>& told) {
    for (const Platform::WriteFailure& failure : told) {
        if (failure.path == Platform::kLogLinesChannelName) {
            // Told once per stall, and a stall belongs to the call it came in.
            channelDrop_ = failure.error;
            continue;
        }
        bool known = false;
        for (const Platform::WriteFailure& held : failures_) {
            known = known || held.path == failure.path;
        }
        if (!known) {
            failures_.push_back(failure);
            told_.push_back(false);
        }
    }
}

std::string LostWrites::TakeChannelDrop() {
    std::string why;
    why.swap(channelDrop_);
    return why;
}

std::string LostWrites::DeviceListNote(bool fromChannel, const std::string& whyNotWhole) {
    if (!whyNotWhole.empty()) {
        return " (incomplete: " + whyNotWhole + ")";
    }
    for (size_t i = 0; i < failures_.size(); ++i) {
        if (failures_[i].path != componentLog_) {
            continue;
        }
        if (fromChannel) {
            listCameWhole_ = true;
            return std::string();
        }
        told_[i] = true;
        return " (incomplete: the component log " + componentLog_ + " could not be written in full: " +
               failures_[i].error + ")";
    }
    return std::string();
}

std::vector<std::string> LostWrites::TakeLines() {
    std::vector<std::string> lines;
    for (size_t i = 0; i < failures_.size(); ++i) {
        if (told_[i]) {
            continue;
        }
        told_[i] = true;
        const Platform::WriteFailure& failure = failures_[i];
        if (failure.path == componentLog_) {
            lines.push_back("the component log " + failure.path + " could not be written in full: " +
                            failure.error +
                            (listCameWhole_ ? "; the device list came whole from the run"
                                            : "; what the run did is not all in it"));
        } else if (failure.path == stateFile_) {
            lines.push_back("the machine's state file " + failure.path + " could not be written: " +
                            failure.error +
                            "; the processors whose new firmware it could not keep were not updated");
        } else {
            lines.push_back(failure.path + " could not be written in full: " + failure.error);
        }
    }
    return lines;
}

Verdict VerdictOfStatus(int32_t answered, int32_t status) {
    if (answered == 0) {
        return {kExitFailure, "failed"};
    }
    switch (status) {
    case 1: return {kExitSuccess, "nothing-to-do"};
    case 3: return {kExitSuccess, "newer-installed"};
    case 6: return {kExitFailure, "no-device"};
    default: return {kExitFailure, "failed"};
    }
}

std::string StatusFailureLine(int32_t answered, int32_t status) {
    if (std::string(VerdictOfStatus(answered, status).word) != "failed") {
        return std::string();
    }
    const std::string value = std::to_string(status);
    if (answered == 0) {
        return "the install-status query failed (GetProperty answered 0; the record's status " + value +
               " is not an answer): Install was not called";
    }
    if (status == 7) {
        return "the install-status query could not tell the status (7, a failure): Install was not called";
    }
    return "the install-status query answered " + value +
           ", no status the component gives: failed; Install was not called";
}

namespace {

// The verdict of Install's answer alone.
Verdict VerdictOfAnswer(int32_t returned, const std::string& text) {
    const std::vector<std::string> lines = Lines(text);
    switch (returned) {
    case 2: return {kExitRebootRequired, "updated-reboot-required"};
    case 1:
        if (HasLine(lines, "Discovery Successful")) {
            return {kExitSuccess, "discovered"};
        }
        if (HasLine(lines, "UPGRADE- OK")) {
            return {kExitSuccess, "updated"};
        }
        return {kExitFailure, "failed"}; // a success value without a success text
    case 0:
        if (HasLine(lines, "Partial Success")) {
            return {kExitPartial, "partial"};
        }
        if (HasLine(lines, "No Device Found")) {
            return {kExitFailure, "no-device"};
        }
        if (HasLine(lines, "User Interrupted")) {
            return {kExitFailure, "interrupted"};
        }
        return {kExitFailure, "failed"};
    default: return {kExitFailure, "failed"};
    }
}

} // namespace

Verdict VerdictOfInstall(int32_t returned, const std::string& text, int changedDevices,
                         bool changeExpected) {
    const Verdict answered = VerdictOfAnswer(returned, text);
    if (answered.exitCode == kExitFailure && changedDevices > 0) {
        return {kExitPartial, "partial"};
    }
    const bool success =
        answered.exitCode == kExitRebootRequired ||
        (answered.exitCode == kExitSuccess && std::string(answered.word) == "updated");
    if (success && changeExpected && changedDevices == 0) {
        return {kExitFailure, "failed"};
    }
    return answered;
}

std::string AnswerOf(const std::string& text) {
    std::string answer;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line != "Install Started" && line != "Install Finished") {
            answer += (answer.empty() ? "" : "; ") + line;
        }
    }
    return answer;
}

std::vector<std::string> VersionLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) {
                lines.push_back(line);
            }
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

int RunReportingExceptions(int (*body)(int, char**), int argc, char** argv) {
    std::string what;
    try {
        return body(argc, argv);
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
        what = "an exception of unknown type";
    }
    std::fflush(stdout);
    std::fprintf(stderr, "vaskflash-host: %s\n", what.c_str());
    std::printf("Result: failed\n");
    std::fflush(stdout);
    return kExitFailure;
}

DeviceReport ReadDevices(const std::string& log, const RunFacts& facts) {
    LogReader reader(facts);
    reader.Read(log);
    return reader.Result();
}

std::vector<std::string> DeviceLines(const std::string& log, const RunFacts& facts) {
    return ReadDevices(log, facts).lines;
}

std::string RebootLine(int devices) {
    if (devices <= 0) {
        return std::string();
    }
    return "A reboot activates the new firmware of " + std::to_string(devices) +
           (devices == 1 ? " device." : " devices.");
}

} // namespace Host
