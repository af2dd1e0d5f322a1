/*
 * Turns the run's events into device records and sends the changed ones to a host that wants them.
 * The free functions at the end pass their event to Change, which runs it under a lock on the one
 * Records object of the process. Processors are added when chosen, marked when their flash is
 * requested and answered, and judged when their product's end is told; read-backs, moves and
 * failure lists wait until then. Such an end covers the records added since the product's previous
 * end. Controllers and cache modules are judged as soon as their own operation answers or fails.
 */
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/version_number.h"

#include "platform/process/log_lines.h"
#include "platform/process/process_objects.h"
#include "platform/threads/clock.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace Outcome {

namespace {

// The cause of a processor whose whole image went out and whose activation
// failed; the failure's own cause follows.
const char kSentWholeActivationFailed[] = "its image was sent whole; the activation failed";
// Beside the cause of a command its target gave up on.
const char kMayHaveBeenCarriedOut[] = "the target gave up on a command the processor may have carried out";
// The cause of a processor its product's failure list does not name, beside
// a failure that names no processor.
const char kUnnamedFailure[] = "its product's flash named a failure without naming its processor";

// Strips spaces and tabs at both ends. A text of nothing else becomes empty, which the callers
// take for a missing id or an unknown revision.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Adds a cause unless the text already contains it: "a, b" joined with "b" stays "a, b". An empty
// second text is found in any text, so it adds no stray comma.
std::string Join(const std::string& first, const std::string& second) {
    if (first.empty()) {
        return second;
    }
    return first.find(second) != std::string::npos ? first : first + ", " + second;
}

std::string CauseOf(const std::vector<FailedElement>& elements) {
    std::string cause;
    for (const FailedElement& element : elements) {
        cause = Join(cause, element.Cause());
    }
    return cause;
}

// The records and what the run told of the flash under way.
class Records {
public:
    void Begin() {
        // chosen_, requestedNow_ and blockStart_ hold positions in devices_, and sent_ runs
        // parallel to it, so they are emptied together; a position left over would name another
        // run's device or lie past the end.
        devices_.clear();
        sent_.clear();
        blockStart_.clear();
        controllerModel_ = "unknown";
        controllerSlot_.clear();
        controllerId_.clear();
        controllerBefore_ = "unknown";
        controllerTarget_ = "unknown";
        cacheBefore_ = "unknown";
        cacheTarget_.clear();
        ClearFlash();
        leftListed_.clear();
        downloadBegan_.clear();
        atPowerOn_.clear();
        chosen_.clear();
        requestedNow_.clear();
        lost_ = false;
    }

    void End() {
        // A requested flash without an answer becomes possibly changed here. Other open records
        // stay open, and OutcomeWord words them by their stage.
        for (DeviceOutcome& device : devices_) {
            device.Settle();
        }
    }

    std::vector<Record> All() const {
        std::vector<Record> all;
        for (const DeviceOutcome& device : devices_) {
            all.push_back(device.Get());
        }
        return all;
    }

    // Sends every record changed since it was last sent.
    void SendChanged() {
        if (!Platform::LogLinesWanted()) {
            return; // no host asked for them
        }
        // New slots start at 0 while a DeviceOutcome starts at version 1, so a new record differs
        // from its slot and is sent.
        sent_.resize(devices_.size(), 0);
        for (size_t i = 0; i < devices_.size(); ++i) {
            if (sent_[i] != devices_[i].Version()) {
                const std::string line = RecordLine(devices_[i].Get());
                Platform::SendChannelRecord(line.data(), line.size());
                // Noted after the send: if building the line runs out of memory, the versions
                // still differ and the next event tries this record again.
                sent_[i] = devices_[i].Version();
            }
        }
    }

    // Records could not be kept: said once, with nothing allocated.
    void Lost() {
        if (!lost_) {
            lost_ = true;
            // The text opens with the byte of kRecordMark. sizeof counts the terminating zero,
            // which does not belong on the channel, hence the 1 taken off.
            static const char kLost[] = "\x1e{\"v\":1,\"type\":\"lost\"}\n";
            Platform::SendChannelRecord(kLost, sizeof(kLost) - 1);
        }
    }

    // ----------------------------------------------------------- processors
    void Chosen(const std::string& product, const std::string& port, const std::string& box,
                const std::string& uniqueId, const std::string& before, const std::string& target) {
        // The product is trimmed because later events look it up by its trimmed name. The unique
        // id is stored as given, so comparisons with it trim it first.
        DeviceOutcome& device = Add(Kind::Processor, Trimmed(product), [&](Record& record) {
            record.port = port;
            record.box = box;
            record.uniqueId = uniqueId;
            record.before = before.empty() ? "unknown" : before;
        });
        device.Choose(target);
        // The next flash request marks the devices listed here: those chosen since the last
        // request or the last end of a product.
        chosen_.push_back(devices_.size() - 1);
    }

    // Must come before the product's end is told: Update looks the name up then, and EndBlock
    // removes it, so the next flash of the product starts without it.
    void WaitsForPowerOn(const std::string& product) { atPowerOn_.insert(Trimmed(product)); }

    void BelowMinimum(const std::string& product, const std::string& port, const std::string& box,
                      const std::string& before, const std::string& uniqueId, const std::string& minimum) {
        const std::string name = Trimmed(product);
        const std::string id = Trimmed(uniqueId);
        // A processor reported twice under the same product and id keeps its first record. Without
        // an id two reports cannot be told to be the same processor, so each gets a record.
        for (const DeviceOutcome& device : devices_) {
            const Record& record = device.Get();
            if (record.belowMinimum && record.product == name && !id.empty() && record.uniqueId == id) {
                return;
            }
        }
        DeviceOutcome& device = Add(Kind::Processor, name, [&](Record& record) {
            record.port = port;
            record.box = box;
            record.uniqueId = id;
            record.before = Trimmed(before).empty() ? "unknown" : Trimmed(before);
        });
        // A revision that reads as no version at all is said as such: no
        // intermediate image would bring it on.
        device.BelowMinimum(minimum, ReadsAsVersion(Trimmed(before))
                                         ? "below its product's minimum revision " + minimum +
                                               ": it needs an intermediate image first"
                                         : "its revision \"" + Trimmed(before) + "\" cannot be read as a version");
    }

    void ReadBack(const std::string& uniqueId, const std::string& revision) {
        // Held as evidence instead of being written to the record at once. Failed takes it as
        // proof that the image arrived, and ClearFlash drops it.
        runsAfter_.push_back({uniqueId, revision});
    }

    void NotReadBack(const std::string& uniqueId) { unreadAfter_.push_back(uniqueId); }

    void NotFoundAfterFlash(const std::string& uniqueId, const std::string& waited) {
        // An empty revision is the sign for "not found again", which Failed tests for. The waiting
        // time is filed under the trimmed id, the form in which Failed looks it up.
        runsAfter_.push_back({uniqueId, std::string()});
        if (!waited.empty()) {
            waited_[Trimmed(uniqueId)] = waited;
        }
    }

    void ReadAfterFailure(const std::string& uniqueId, const std::string& revision) {
        readAfterFailure_.push_back({uniqueId, revision});
    }

    void CameBackAt(const std::string& uniqueId, const std::string& newUniqueId, const std::string& port,
                    const std::string& box) {
        // The record keeps its old id until Move applies this at the product's end, so evidence
        // filed under the old id still finds it. A second report for the same id replaces the
        // first.
        moved_[Trimmed(uniqueId)] = Place{Trimmed(newUniqueId), port, box};
    }

    // The progress line of a processor waited for, when the host reads them.
    void Awaited(const std::string& uniqueId, uint64_t waited, uint64_t bound) {
        Progress progress;
        progress.event = Progress::Event::Waiting;
        progress.milliseconds = waited;
        progress.bound = bound;
        SendProgress(uniqueId, progress);
    }

    // The progress line of a download, the time counted from its first.
    void DownloadProgress(const std::string& uniqueId, uint64_t sent, uint64_t total, bool outstanding) {
        if (!Platform::LogLinesWanted()) {
            return;
        }
        const uint64_t now = Platform::TickMilliseconds();
        const std::string id = Trimmed(uniqueId);
        auto begun = downloadBegan_.find(id);
        // Reports of 0, 4096 and again 0 bytes with a chunk outstanding restart the count at the
        // third, as the one before it had sent something. Repeated reports of 0 keep the first
        // start, so a slow first chunk is counted in full.
        if (begun == downloadBegan_.end() || (sent == 0 && outstanding && begun->second.second != 0)) {
            // Its first chunk (again: a download begun anew) starts the count.
            begun = downloadBegan_.insert_or_assign(id, std::make_pair(now, uint64_t(0))).first;
        }
        // Stored only after the test above, which needs the bytes of the previous report.
        begun->second.second = sent;
        Progress progress;
        progress.event = Progress::Event::Download;
        progress.sent = sent;
        progress.total = total;
        progress.chunkOutstanding = outstanding;
        // A count begun at tick 5000 gives 750 milliseconds at tick 5750.
        progress.milliseconds = now - begun->second.first;
        SendProgress(uniqueId, progress);
    }

    // Counts only together with a failure that names this processor: Failed then calls it possibly
    // changed where it would otherwise have failed.
    void ActivationFailed(const std::string& uniqueId) { activationFailed_.push_back(uniqueId); }

    void NotFoundAgain(const std::string& uniqueId, const std::string& product) {
        DeviceOutcome& device = Add(Kind::Processor, Trimmed(product),
                                    [&](Record& record) { record.uniqueId = uniqueId; });
        // The record was just added and no flash was requested on it, so Leave decides it as
        // unchanged.
        device.Leave("not found again below its controller");
    }

    void FlashRequested() {
        // Both flags are set for the new request, so an answer to an earlier one cannot pass for
        // its answer.
        sepFlashRequested_ = true;
        sepFlashAnswered_ = false;
        for (size_t index : chosen_) {
            devices_[index].Request();
        }
        // The swap hands the marked devices to the answer to come. What an earlier request still
        // had waiting lands in chosen_ and is dropped by the clear, so the new answer does not
        // touch it.
        requestedNow_.swap(chosen_);
        chosen_.clear();
    }

    void NotSent(const std::string& reason, const std::string& product, const std::string& uniqueId) {
        const std::string name = Trimmed(product);
        const std::string id = Trimmed(uniqueId);
        DeviceOutcome* known = nullptr;
        // Looks through the whole run, not just the product's current block, and does not stop at
        // a match, so the last one wins. An empty id matches nothing and leads to a new record.
        for (DeviceOutcome& device : devices_) {
            const Record& record = device.Get();
            if (record.kind == Kind::Processor && record.product == name && !id.empty() &&
                Trimmed(record.uniqueId) == id) {
                known = &device; // the latest choice of it
            }
        }
        if (known == nullptr) {
            known = &Add(Kind::Processor, name, [&](Record& record) { record.uniqueId = id; });
        }
        known->NeverSent(reason);
    }

    void LeftByInterrupt(const std::string& product, const std::string& port, const std::string& box,
                         const std::string& before, const std::string& uniqueId) {
        const std::string name = Trimmed(product);
        const std::string id = Trimmed(uniqueId);
        // Tells ProductLeftByInterrupt that the product's processors were named one by one, so
        // that it adds no record for the product as a whole.
        leftListed_.insert(name);
        DeviceOutcome* known = nullptr;
        for (DeviceOutcome& device : devices_) {
            const Record& record = device.Get();
            // A record with an id is matched by the id alone, one without by port and box.
            // Whole-product records have neither id nor place, and an event with an empty port and
            // box would match them if they were not shut out.
            const bool same = record.uniqueId.empty()
                                  ? record.port == port && record.box == box && !record.wholeProduct
                                  : !id.empty() && Trimmed(record.uniqueId) == id;
            if (known == nullptr && record.kind == Kind::Processor && record.product == name && same) {
                known = &device;
            }
        }
        if (known == nullptr) {
            known = &Add(Kind::Processor, name, [&](Record& record) {
                record.port = port;
                record.box = box;
                record.uniqueId = id;
                record.before = Trimmed(before).empty() ? "unknown" : Trimmed(before);
            });
        }
        // A record already decided keeps its outcome, and one whose flash was requested but not
        // answered becomes possibly changed, since Leave goes by the stage.
        known->Leave("run interrupted");
    }

    void Updated(const std::string& product) {
        for (DeviceOutcome* device : Pending(product)) {
            // Move acts on an open device only, so it must come before Update decides the record.
            Move(*device);
            Update(*device);
        }
        ClearFlash();
        EndBlock(product);
    }

    void FlashedDiscoveryIncomplete(const std::string& product) {
        for (DeviceOutcome* device : Pending(product)) {
            Move(*device);
            Update(*device, "the discovery was incomplete");
        }
        EndBlock(product);
    }

    void NothingFlashed(const std::string& product) {
        for (DeviceOutcome* device : Pending(product)) {
            // The cause stays empty for a device left unchanged. One still awaiting its answer is
            // given kEndNotSeen and counts as possibly changed.
            device->Leave(std::string());
        }
        EndBlock(product);
    }

    void StoppedBeforeStart(const std::string& product) {
        // The block is not ended here. A later end passes over these devices because they are
        // decided, yet AnyOfInBlock still finds them, so Failed adds no whole-product record
        // beside them.
        for (DeviceOutcome* device : Pending(product)) {
            device->Leave("stopped before it started");
        }
    }

    // Must be told before the product's failure, which reads it; ClearFlash forgets it. One name
    // is held at a time, so a later product replaces an earlier one.
    void Forced(const std::string& product) { forced_ = Trimmed(product); }

    // The component's verdict on a product that failed: a failed flash
    // operation lists the processors that failed by unique id; the others of
    // its list were flashed. A failure of the list that names no processor
    // beside those that do may be any of the others': none of them is known
    // flashed, and each may have taken its image.
    void Failed(const std::string& product, const std::string& what) {
        // Take A, B and C pending and a failure list that names B: B fails, A and C are updated.
        // Add an entry without an id and A and C become possibly changed. If the answer holds only
        // entries without an id, all three fail with their causes, unless other evidence shows
        // that an image went out.
        const std::string name = Trimmed(product);
        std::vector<DeviceOutcome*> pending = Pending(name);
        bool namesDevices = false;
        bool namesEach = true; // every failure names its processor
        std::string operationCause;
        for (const FailedElement& element : sepFailures_) {
            namesDevices = namesDevices || !element.uniqueId.empty();
            if (element.uniqueId.empty()) {
                namesEach = false;
                operationCause = Join(operationCause, element.Cause());
            }
        }
        // A list that names at least one processor is taken as a report on each of them: those it
        // leaves out are not simply failed along with the product.
        const bool reported = sepFlashSucceeded_ || namesDevices;
        const bool unanswered = sepFlashRequested_ && !sepFlashAnswered_;
        for (DeviceOutcome* device : pending) {
            // Copied before Move can change it: the evidence of this flash is filed under the old
            // id.
            const std::string id = Trimmed(device->Get().uniqueId);
            std::string cause;
            bool named = false;
            bool imageSent = false;
            for (const FailedElement& element : sepFailures_) {
                if (!element.uniqueId.empty() && Trimmed(element.uniqueId) == id) {
                    named = true;
                    cause = Join(cause, element.Cause());
                    // NOT READY, LOGICAL UNIT COMMUNICATION FAILURE: the
                    // target gave up on the command, which the processor may
                    // still have carried out (its image may be in it).
                    if (Trimmed(element.senseKey) == "2" && Trimmed(element.asc) == "8") {
                        cause = Join(cause, kMayHaveBeenCarriedOut);
                        imageSent = true;
                    }
                }
            }
            // Its whole image went out and its activation failed: the image
            // is in it (running, or waiting for the next power-on).
            for (const std::string& activated : activationFailed_) {
                // Once imageSent is set, here or by the sense key above, the activation text is
                // not put in front again, so an id listed twice does not double it.
                if (named && Trimmed(activated) == id && !imageSent) {
                    cause = std::string(kSentWholeActivationFailed) + (cause.empty() ? "" : ": " + cause);
                    imageSent = true;
                }
            }
            // The re-read after a flash that reported success: whatever it
            // found, the image reached the processor.
            for (const std::string& unread : unreadAfter_) {
                if (Trimmed(unread) == id) {
                    cause = Join(cause, "could not be read back after the flash");
                    imageSent = true;
                }
            }
            for (const auto& runs : runsAfter_) {
                if (Trimmed(runs.first) == id) {
                    if (runs.second.empty()) {
                        const auto waited = waited_.find(id);
                        cause = Join(cause, "not found again after the flash" +
                                                (waited == waited_.end() ? std::string()
                                                                         : " (" + waited->second + ")"));
                    } else {
                        // ReadBack needs an open device, so it comes before the decisions below.
                        // If the device ends as updated, this revision and not the target is
                        // compared with `before`.
                        device->ReadBack(runs.second);
                    }
                    imageSent = true;
                }
            }
            // Read again after its flash failed: one that runs another
            // revision than before was changed by it. One its image may
            // have reached runs what it read (its line and `after` say it);
            // one it surely never reached runs what it ran.
            std::string readAfter;
            for (const auto& runs : readAfterFailure_) {
                if (Trimmed(runs.first) == id && !runs.second.empty()) {
                    readAfter = Trimmed(runs.second);
                    // Found at 2.60 and read at 2.74 after the failure, the device was changed.
                    // Read at 2.60 again, it proves nothing, and imageSent keeps the value it had.
                    if (readAfter != Trimmed(device->Get().before)) {
                        cause = Join(cause, "it runs " + readAfter + " after its flash failed");
                        imageSent = true;
                    }
                }
            }
            if (!readAfter.empty() && imageSent) {
                device->ReadBack(readAfter);
            }
            // Placed after the lookups by the old id and before the decision, because a decided
            // device is no longer moved.
            Move(*device);
            // The order of the cases is a ranking. A failure that names the device comes first,
            // then the forced stop, then what the operation reported; a product given up for time
            // is therefore not called updated even when its flash succeeded later.
            if (named) {
                FailOrReached(*device, cause, imageSent);
            } else if (forced_ == name) {
                // The run gave up waiting for the product's worker: the
                // component calls the product failed, whatever its flash
                // operation said after. One the operation then reported
                // flashed (it named only others failed), or whose operation
                // never answered, may have taken its image.
                FailOrReached(*device,
                              reported ? "out of time: the run stopped waiting; the flash operation "
                                         "then reported success"
                              : unanswered ? std::string("out of time: the run stopped waiting; ") + kEndNotSeen
                                           : "out of time, the flash was stopped",
                              reported || unanswered || imageSent);
            } else if (reported && namesEach) {
                // Each failure has its processor's name and this one is not among them, so it took
                // its image. A success leaves the list empty and comes here too.
                Update(*device);
            } else if (reported) {
                device->ImageReached(std::string(kUnnamedFailure) +
                                     (operationCause.empty() ? std::string() : ": " + operationCause));
            } else if (unanswered) {
                // The operation was performed and never answered (its worker
                // ended by an exception): its images may have gone out.
                device->ImageReached(kEndNotSeen);
            } else {
                // Reached when the flash was never requested, or when it answered without success
                // and named no processor. A read-back, or a changed revision after the failure,
                // still makes the device possibly changed through imageSent.
                FailOrReached(*device, operationCause.empty() ? "its product's flash failed" : operationCause,
                              imageSent);
            }
        }
        // Nothing is pending either when the product has no record or when its records are already
        // decided, for example because its processors were below the minimum revision.
        // AnyOfInBlock tells the two apart, so that decided processors are not followed by a
        // failed product.
        if (pending.empty() && !AnyOfInBlock(name)) {
            // Nothing of the product was chosen: its worker never ran.
            DeviceOutcome& device = Add(Kind::Processor, name, [](Record& record) {
                record.wholeProduct = true;
                record.after = "unchanged";
            });
            // No flash was requested on this new record, so Fail gives failed and not possibly
            // changed.
            device.Fail("Failed Updating: " + what);
        }
        ClearFlash();
        EndBlock(name);
    }

    void ProductLeftByInterrupt(const std::string& product) {
        const std::string name = Trimmed(product);
        std::vector<DeviceOutcome*> pending = Pending(name);
        // The events before it named the processors it left, if any.
        const bool listed = leftListed_.erase(name) != 0;
        // One record stands for the product only when nothing of it is pending and no processor
        // was named before; otherwise the same devices would be reported twice.
        if (pending.empty() && !listed) {
            // The controller's firmware and its cache module are left under
            // their own names (the model, "FBWC").
            DeviceOutcome* device = nullptr;
            // Controller() and CacheModule() return the open record if there is one. A flash
            // already requested on it thus keeps its stage, and Leave makes it possibly changed.
            if (name == Trimmed(controllerModel_)) {
                device = &Controller();
            } else if (name == "FBWC") {
                device = &CacheModule();
            } else {
                device = &Add(Kind::Processor, name, [](Record& record) { record.wholeProduct = true; });
            }
            device->Leave("run interrupted");
        }
        for (DeviceOutcome* device : pending) {
            // Passing the present `after` keeps the target there, where the default would write
            // "unchanged".
            device->Leave("run interrupted", device->Get().after);
        }
        EndBlock(name);
    }

    void Answered(Operation operation, bool success, const std::vector<FailedElement>& failures) {
        switch (operation) {
        case Operation::ControllerFlash:
        case Operation::CacheModuleFlash: {
            DeviceOutcome& device = operation == Operation::ControllerFlash ? Controller() : CacheModule();
            // Answer must come before Fail. While the device still awaits its answer, Fail would
            // call it possibly changed although the operation reported a failure.
            device.Answer();
            if (success) {
                Update(device);
            } else {
                device.Fail(CauseOf(failures));
            }
            break;
        }
        case Operation::ProcessorFlash:
            // Nothing is decided for processors here: one operation covers several of them, and
            // the product's end sorts out which failed.
            sepFlashSucceeded_ = success;
            sepFlashAnswered_ = true;
            // Takes the devices out of the awaiting stage, so a later Fail can give failed, and
            // Leave or Settle no longer counts them as possibly changed for want of an answer.
            for (size_t index : requestedNow_) {
                devices_[index].Answer();
            }
            requestedNow_.clear();
            // Failures handed over beside a success are dropped, so Failed finds none to lay on a
            // processor.
            sepFailures_ = success ? std::vector<FailedElement>() : failures;
            break;
        case Operation::Other: break;
        }
    }

    // ----------------------------------------------------------- controllers
    void Mapped(const std::string& model, const std::string& slot, const std::string& uniqueId) {
        // Names the controller that later controller and cache events speak of. The revisions are
        // reset so that those of the previous controller do not pass to this one.
        controllerModel_ = model;
        controllerSlot_ = slot;
        controllerId_ = uniqueId;
        controllerBefore_ = "unknown";
        controllerTarget_ = "unknown";
    }

    void Revisions(const std::string& before, const std::string& target) {
        // Copied into the record when Controller() adds it; a record already open is not changed
        // by a later call.
        controllerBefore_ = before;
        controllerTarget_ = target;
    }

    DeviceOutcome& Controller() {
        // Request, answer and failure of one flash meet in the same record because the latest open
        // one of the mapped model is reused. Once it is decided, or another model is mapped, the
        // next call adds a new record.
        DeviceOutcome* last = Last(Kind::Controller);
        if (last != nullptr && last->Open() && last->Get().product == controllerModel_) {
            return *last;
        }
        DeviceOutcome& device = Add(Kind::Controller, controllerModel_, [&](Record& record) {
            record.slot = controllerSlot_;
            record.uniqueId = controllerId_;
            record.before = controllerBefore_;
            record.target = controllerTarget_;
            record.after = controllerTarget_;
        });
        return device;
    }

    void FailedStatus(const std::string& slot, const std::string& model, const std::string& status,
                      const std::string& unread) {
        DeviceOutcome& device = Add(Kind::Controller, model, [&](Record& record) { record.slot = slot; });
        // Added and decided within one event, so Controller(), which wants an open record, does
        // not take it up later.
        device.Leave("the controller failed, status " + status + ", could not read: " + unread);
    }

    // --------------------------------------------------------- cache modules
    void CacheCheckBegins(const std::string& target) {
        // Must come before CacheRevision, because it forgets the revision found. CacheModule
        // copies both values when it adds a record.
        cacheBefore_ = "unknown";
        cacheTarget_ = target;
    }

    void CacheRevision(const std::string& revision) { cacheBefore_ = revision; }

    DeviceOutcome& CacheModule() {
        // One module is handled at a time: the latest open record is returned whatever its owner,
        // so it has to be decided before the next module's flash begins.
        DeviceOutcome* last = Last(Kind::CacheModule);
        if (last != nullptr && last->Open()) {
            return *last;
        }
        // Names the controller mapped at this moment. A temporary controller record goes through
        // PlaceText, so the place is worded here as on the controller's own line.
        const std::string owner = "controller " + controllerModel_ + ", " +
                                  PlaceText([this] {
                                      Record controller;
                                      controller.kind = Kind::Controller;
                                      controller.slot = controllerSlot_;
                                      controller.uniqueId = controllerId_;
                                      return controller;
                                  }());
        return Add(Kind::CacheModule, "FBWC", [&](Record& record) {
            record.owner = owner;
            record.before = cacheBefore_;
            record.target = cacheTarget_;
            record.after = cacheTarget_.empty() ? "unknown" : cacheTarget_;
        });
    }

    void CacheNotChecked(const std::string& owner, const std::string& why) {
        DeviceOutcome& device = Add(Kind::CacheModule, "FBWC", [&](Record& record) { record.owner = owner; });
        device.Leave("not checked: " + why);
    }

    void NotFullyRead(const std::string& adapter, const std::string& unread) {
        DeviceOutcome& device = Add(Kind::Adapter, adapter, [](Record&) {});
        device.Leave("could not read: " + unread);
    }

private:
    template <typename Fill> DeviceOutcome& Add(Kind kind, const std::string& product, Fill fill) {
        Record record;
        // The first record gets 1. Records leave the list only in Begin, so a number is not given
        // twice in a run.
        record.id = static_cast<uint32_t>(devices_.size() + 1);
        record.kind = kind;
        record.product = product;
        // Runs before the record enters devices_: memory that runs out while it is filled leaves
        // the list as it was.
        fill(record);
        devices_.emplace_back(record);
        return devices_.back();
    }

    // The device took its new firmware. A controller and a cache module run
    // it after a reboot; a processor only when the engine said its product's
    // image waits for the next power-on (the others run it at once, whatever
    // the run's verdict).
    void Update(DeviceOutcome& device, const std::string& note = std::string()) {
        const Record& record = device.Get();
        // The product name is stored trimmed in both places, so the lookup matches. A product not
        // announced through WaitsForPowerOn gives a processor that needs no reboot.
        const bool reboot = record.kind == Kind::Controller || record.kind == Kind::CacheModule ||
                            (record.kind == Kind::Processor && atPowerOn_.count(record.product) != 0);
        device.Update(reboot, note);
    }

    // Sends the progress line of the processor's latest record, named as it
    // names it; nothing for a processor without one.
    void SendProgress(const std::string& uniqueId, Progress progress) {
        if (!Platform::LogLinesWanted()) {
            return;
        }
        const std::string id = Trimmed(uniqueId);
        // Searched from the end, because a processor flashed again in the run has several records
        // and the progress belongs to the newest.
        for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
            const Record& record = it->Get();
            if (record.kind == Kind::Processor && !id.empty() && Trimmed(record.uniqueId) == id) {
                progress.product = record.product;
                progress.place = PlaceText(record);
                const std::string line = ProgressLine(progress);
                Platform::SendChannelRecord(line.data(), line.size());
                return;
            }
        }
    }

    // A processor that came back at another place is named there.
    void Move(DeviceOutcome& device) {
        const auto moved = moved_.find(Trimmed(device.Get().uniqueId));
        if (moved != moved_.end() && device.Open()) {
            device.MoveTo(moved->second.uniqueId, moved->second.port, moved->second.box);
        }
    }

    static void FailOrReached(DeviceOutcome& device, const std::string& cause, bool imageSent) {
        // Evidence that the image arrived outweighs the stage: ImageReached gives possibly changed
        // even after the operation has answered, where Fail would give failed.
        if (imageSent) {
            device.ImageReached(cause);
        } else {
            device.Fail(cause);
        }
    }

    DeviceOutcome* Last(Kind kind) {
        for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
            if (it->Get().kind == kind) {
                return &*it;
            }
        }
        return nullptr;
    }

    // The processors of the product chosen since its last end (an end speaks
    // only of the flash of one controller or adapter) and not decided yet.
    std::vector<DeviceOutcome*> Pending(const std::string& product) {
        const std::string name = Trimmed(product);
        std::vector<DeviceOutcome*> pending;
        // The pointers gathered here stay valid while more records are added, up to the next
        // Begin. Other products may have records between them, so the name is still compared.
        for (size_t i = BlockStart(name); i < devices_.size(); ++i) {
            const Record& record = devices_[i].Get();
            if (record.kind == Kind::Processor && record.product == name && devices_[i].Open()) {
                pending.push_back(&devices_[i]);
            }
        }
        return pending;
    }

    bool AnyOfInBlock(const std::string& product) const {
        // Counts decided records as well, unlike Pending, and needs a name that is already
        // trimmed.
        for (size_t i = BlockStart(product); i < devices_.size(); ++i) {
            if (devices_[i].Get().kind == Kind::Processor && devices_[i].Get().product == product) {
                return true;
            }
        }
        return false;
    }

    size_t BlockStart(const std::string& product) const {
        auto found = blockStart_.find(product);
        // A product without an end so far is searched from the first record.
        return found == blockStart_.end() ? 0 : found->second;
    }

    void EndBlock(const std::string& product) {
        // With 5 records at this end, the product's next flash is looked for from index 5, and its
        // earlier devices are not judged again.
        blockStart_[Trimmed(product)] = devices_.size();
        atPowerOn_.erase(Trimmed(product));
        // Devices chosen but never requested must not be marked by the next product's flash
        // request.
        chosen_.clear();
    }

    // Drops the evidence of one flash. Left in place, an id that comes up again would be judged by
    // the read-backs, moves and failures of the flash before.
    void ClearFlash() {
        sepFailures_.clear();
        sepFlashSucceeded_ = false;
        sepFlashRequested_ = false;
        sepFlashAnswered_ = false;
        runsAfter_.clear();
        unreadAfter_.clear();
        activationFailed_.clear();
        readAfterFailure_.clear();
        waited_.clear();
        moved_.clear();
        forced_.clear();
    }

    // A deque, because adding at its end leaves references to its elements valid: Add, Controller
    // and Pending hand out references and pointers that a vector could break when it grows.
    std::deque<DeviceOutcome> devices_;
    std::vector<uint64_t> sent_; // per record, the version last sent
    std::map<std::string, size_t> blockStart_; // per product: where its current flash's devices begin
    std::string controllerModel_ = "unknown";
    std::string controllerSlot_;
    std::string controllerId_;
    std::string controllerBefore_ = "unknown";
    std::string controllerTarget_ = "unknown";
    std::string cacheBefore_ = "unknown";
    std::string cacheTarget_;
    // Stays empty after a success; otherwise it holds the failures of the latest processor flash
    // until the evidence is cleared.
    std::vector<FailedElement> sepFailures_;
    bool sepFlashSucceeded_ = false;
    // The product's flash operation was requested, and it answered.
    bool sepFlashRequested_ = false;
    bool sepFlashAnswered_ = false;
    // Unique id and the revision read after the flash; an empty revision means the processor was
    // not found again.
    std::vector<std::pair<std::string, std::string>> runsAfter_;
    // Kept apart from runsAfter_ because a revision read after a failed flash proves a change only
    // when it differs from the one before.
    std::vector<std::pair<std::string, std::string>> readAfterFailure_;
    std::map<std::string, std::string> waited_; // per unique id: how long it was waited for
    struct Place {
        std::string uniqueId;
        std::string port;
        std::string box;
    };
    // Keyed by the trimmed id the processor had before, while Place holds the new one.
    std::map<std::string, Place> moved_; // per unique id: where it came back
    // Per unique id: when its download began (the platform's ticks) and the
    // bytes it had sent at its latest progress.
    std::map<std::string, std::pair<uint64_t, uint64_t>> downloadBegan_;
    std::vector<std::string> unreadAfter_;
    // Processors whose whole image went out before their activation failed.
    std::vector<std::string> activationFailed_;
    std::string forced_;
    std::set<std::string> leftListed_; // products whose processors an interrupt left, named one by one
    std::set<std::string> atPowerOn_;  // products whose current flash waits for the next power-on
    // Processors chosen since the last flash request, and those of the
    // request not answered yet (indices in devices_).
    std::vector<size_t> chosen_;
    std::vector<size_t> requestedNow_;
    bool lost_ = false;
};

struct Held {
    std::mutex lock;
    Records records;
};

Held& TheRecords() {
    // Initialised once even when several threads make the first call together, as the language
    // guarantees for a local static.
    static Held* held = Platform::MakeProcessObject<Held>();
    return *held;
}

// Runs one event under the lock and sends what it changed; memory that runs
// out loses the records (said to the host), never the run.
template <typename Event> void Change(Event event) {
    Held& held = TheRecords();
    // The mutex is not recursive: an event must work on the Records it is handed and not call this
    // file's public functions, which would lock it a second time.
    std::lock_guard<std::mutex> hold(held.lock);
    try {
        event(held.records);
        // Sent under the same lock, so the host receives the states in the order they were
        // reached. An event that changes a record several times sends its last state.
        held.records.SendChanged();
    } catch (const std::bad_alloc&) {
        // An event cut short keeps what it had already changed. Other exceptions pass on to the
        // caller, and the guard releases the lock.
        held.records.Lost();
    }
}

} // namespace

bool FailedElement::Empty() const {
    // The unique id does not count: an element that names a processor and says nothing else is
    // still empty.
    return status.empty() && details.empty() && senseKey.empty() && asc.empty();
}

std::string FailedElement::Cause() const {
    std::string more = details;
    // Details, when present, replace the sense data. Status "failed" with sense key "2" and no ASC
    // gives "failed: sense key 2, ASC ?".
    if (more.empty() && (!senseKey.empty() || !asc.empty())) {
        more = "sense key " + (senseKey.empty() ? std::string("?") : senseKey) + ", ASC " +
               (asc.empty() ? std::string("?") : asc);
    }
    if (status.empty()) {
        return more;
    }
    return more.empty() ? status : status + ": " + more;
}

// The labels must match exactly, letter case included. An unknown one becomes Other, which
// Answered ignores, so no device is marked as answered.
Operation OperationOfLabel(const std::string& label) {
    if (label == "SEP flash") {
        return Operation::ProcessorFlash;
    }
    if (label == "array flash") {
        return Operation::ControllerFlash;
    }
    if (label == "FBWC PIC flash") {
        return Operation::CacheModuleFlash;
    }
    return Operation::Other;
}

void BeginRecords() {
    Change([](Records& records) { records.Begin(); });
}

void EndRecords() {
    Change([](Records& records) { records.End(); });
}

// Returns copies as they stand, with open records not settled: a reader who needs an outcome for
// them goes through OutcomeWord. Memory that runs out here reaches the caller, as Change is not
// used.
std::vector<Record> CurrentRecords() {
    Held& held = TheRecords();
    std::lock_guard<std::mutex> hold(held.lock);
    return held.records.All();
}

void ProcessorChosen(const std::string& product, const std::string& port, const std::string& box,
                     const std::string& uniqueId, const std::string& before, const std::string& target) {
    // Must be told before the flash request, which marks only processors chosen by then.
    Change([&](Records& records) { records.Chosen(product, port, box, uniqueId, before, target); });
}

void ProductWaitsForPowerOn(const std::string& product) {
    Change([&](Records& records) { records.WaitsForPowerOn(product); });
}

void ProcessorBelowMinimum(const std::string& product, const std::string& port, const std::string& box,
                           const std::string& before, const std::string& uniqueId,
                           const std::string& minimum) {
    Change([&](Records& records) { records.BelowMinimum(product, port, box, before, uniqueId, minimum); });
}

void ProcessorReadBack(const std::string& uniqueId, const std::string& revision) {
    Change([&](Records& records) { records.ReadBack(uniqueId, revision); });
}

void ProcessorNotReadBack(const std::string& uniqueId) {
    Change([&](Records& records) { records.NotReadBack(uniqueId); });
}

void ProcessorNotFoundAfterFlash(const std::string& uniqueId, const std::string& waited) {
    Change([&](Records& records) { records.NotFoundAfterFlash(uniqueId, waited); });
}

void ProcessorReadAfterFailure(const std::string& uniqueId, const std::string& revision) {
    Change([&](Records& records) { records.ReadAfterFailure(uniqueId, revision); });
}

void ProcessorCameBackAt(const std::string& uniqueId, const std::string& newUniqueId, const std::string& port,
                         const std::string& box) {
    Change([&](Records& records) { records.CameBackAt(uniqueId, newUniqueId, port, box); });
}

void ProcessorDownloadProgress(const std::string& uniqueId, uint64_t sent, uint64_t total, bool chunkOutstanding) {
    Change([&](Records& records) { records.DownloadProgress(uniqueId, sent, total, chunkOutstanding); });
}

void ProcessorAwaited(const std::string& uniqueId, uint64_t waited, uint64_t bound) {
    Change([&](Records& records) { records.Awaited(uniqueId, waited, bound); });
}

void ProcessorActivationFailed(const std::string& uniqueId) {
    Change([&](Records& records) { records.ActivationFailed(uniqueId); });
}

void ProcessorNotFoundAgain(const std::string& uniqueId, const std::string& product) {
    Change([&](Records& records) { records.NotFoundAgain(uniqueId, product); });
}

void ProcessorFlashRequested() {
    // Told before the flash goes out, this keeps an interrupted or lost flash from ending as
    // unchanged.
    Change([](Records& records) { records.FlashRequested(); });
}

void ProcessorNotSent(const std::string& reason, const std::string& product, const std::string& uniqueId) {
    Change([&](Records& records) { records.NotSent(reason, product, uniqueId); });
}

void ProcessorLeftByInterrupt(const std::string& product, const std::string& port, const std::string& box,
                              const std::string& before, const std::string& uniqueId) {
    Change([&](Records& records) { records.LeftByInterrupt(product, port, box, before, uniqueId); });
}

void ProductUpdated(const std::string& product) {
    Change([&](Records& records) { records.Updated(product); });
}

void ProductFlashedDiscoveryIncomplete(const std::string& product) {
    Change([&](Records& records) { records.FlashedDiscoveryIncomplete(product); });
}

void ProductFailed(const std::string& product, const std::string& what) {
    // Called after the operation's answer and the read-backs, since it judges by what was gathered
    // up to this point and then clears it.
    Change([&](Records& records) { records.Failed(product, what); });
}

void ProductNothingFlashed(const std::string& product) {
    Change([&](Records& records) { records.NothingFlashed(product); });
}

void ProductStoppedBeforeStart(const std::string& product) {
    Change([&](Records& records) { records.StoppedBeforeStart(product); });
}

void ProductForced(const std::string& product) {
    Change([&](Records& records) { records.Forced(product); });
}

void ProductLeftByInterrupt(const std::string& product) {
    Change([&](Records& records) { records.ProductLeftByInterrupt(product); });
}

void OperationAnswered(const std::string& label, bool success, const std::vector<FailedElement>& failures) {
    const Operation operation = OperationOfLabel(label);
    // For a processor flash this only stores the answer, so the product's end must still follow; a
    // controller or cache module is decided at once.
    Change([&](Records& records) { records.Answered(operation, success, failures); });
}

void ControllerMapped(const std::string& model, const std::string& slot, const std::string& uniqueId) {
    // Has to come before the revisions, which it resets, and before the controller's flash is
    // requested.
    Change([&](Records& records) { records.Mapped(model, slot, uniqueId); });
}

void ControllerRevisions(const std::string& before, const std::string& target) {
    Change([&](Records& records) { records.Revisions(before, target); });
}

void ControllerFlashRequested() {
    // Adds the controller's record if none is open, without a Choose: the target was filled in
    // from ControllerRevisions.
    Change([](Records& records) { records.Controller().Request(); });
}

void ControllerFailed(const std::string& cause) {
    // Before the request this gives failed; after a request without an answer it gives possibly
    // changed.
    Change([&](Records& records) { records.Controller().Fail(cause); });
}

void ControllerOffersNoFlash() {
    Change([](Records& records) {
        DeviceOutcome& device = records.Controller();
        // Passes the revision found as `after`, so the line shows that revision and not the target
        // filled in when the record was added.
        device.Leave("the controller offers no firmware flash", device.Get().before);
    });
}

void ControllerFailedStatus(const std::string& slot, const std::string& model, const std::string& status,
                            const std::string& unread) {
    Change([&](Records& records) { records.FailedStatus(slot, model, status, unread); });
}

void CacheModuleCheckBegins(const std::string& target) {
    Change([&](Records& records) { records.CacheCheckBegins(target); });
}

void CacheModuleRevision(const std::string& revision) {
    Change([&](Records& records) { records.CacheRevision(revision); });
}

void CacheModuleFlashRequested() {
    // Creates or reuses the open record, so the check and the revision must have been told before;
    // later values would not reach it.
    Change([](Records& records) { records.CacheModule().Request(); });
}

void CacheModuleFailed(const std::string& cause) {
    // As with a controller, the stage decides: a request still without an answer makes this
    // possibly changed, not failed.
    Change([&](Records& records) { records.CacheModule().Fail(cause); });
}

void CacheModuleNotChecked(const std::string& owner, const std::string& why) {
    // The owner comes from the caller and not from the mapped controller, so this works for a
    // controller that was never mapped.
    Change([&](Records& records) { records.CacheNotChecked(owner, why); });
}

void AdapterNotFullyRead(const std::string& adapter, const std::string& unread) {
    Change([&](Records& records) { records.NotFullyRead(adapter, unread); });
}

} // namespace Outcome
