// The outcome records of one engine call, one per device the run acted on
// or left, in the order the run named them. Each event of the run that
// decides something about a device is one method here, called where the run
// decides it (beside the log line that says so: the log is for people,
// these records are what the host reads). Each record goes to the host over
// the component log's channel (platform/process/log_lines.h) every time it
// changes, so a run cut short leaves the host the records as they stood.
//
// Process-wide, under a lock: the flash worker and the thread waiting for it
// both report. An allocation that fails here loses the records, never the
// run: the host is told its list is not whole.
#pragma once

#include "component/enclosureflash/engine/outcome/device_outcome_record.h"

#include <string>
#include <vector>

namespace Outcome {

// One element of a failed operation's list: the device it names (its unique
// id, when it names one) and its cause.
struct FailedElement {
    std::string uniqueId;
    std::string status;  // "failure", "communication error", ...
    std::string details; // sense texts, the revision read again, ...
    std::string senseKey;
    std::string asc;

    bool Empty() const;
    std::string Cause() const;
};

// The flash operations the engine performs, by the label its log gives them.
enum class Operation { ProcessorFlash, ControllerFlash, CacheModuleFlash, Other };
Operation OperationOfLabel(const std::string& label);

// A new engine call: no record yet.
void BeginRecords();
// The call's end: every record still awaiting its flash's answer may have
// changed (Settle), and is sent as it now stands.
void EndRecords();
// The records of the call as they stand (tests).
std::vector<Record> CurrentRecords();

// ------------------------------------------------------------- processors
// Chosen to be flashed from `before` to `target`.
void ProcessorChosen(const std::string& product, const std::string& port, const std::string& box,
                     const std::string& uniqueId, const std::string& before, const std::string& target);
// The product's processors flashed now run their new image only after the
// next power-on.
void ProductWaitsForPowerOn(const std::string& product);
// Below its product's minimum revision: never flashed (named once, however
// many paths lead to it).
void ProcessorBelowMinimum(const std::string& product, const std::string& port, const std::string& box,
                           const std::string& before, const std::string& uniqueId,
                           const std::string& minimum);
// The re-read after a flash that reported success: runs `revision` (empty:
// it was not found again), or could not be read at all.
void ProcessorReadBack(const std::string& uniqueId, const std::string& revision);
void ProcessorNotReadBack(const std::string& uniqueId);
// The same re-read, of a processor not found again after it was waited for
// (`waited` says how long, "" when it was not).
void ProcessorNotFoundAfterFlash(const std::string& uniqueId, const std::string& waited);
// The re-read after a failed flash: the processor runs `revision`, and its
// failure stands; a revision other than the one it ran before tells that
// the flash changed it.
void ProcessorReadAfterFailure(const std::string& uniqueId, const std::string& revision);
// Found again as another device (`newUniqueId`) at `port` and `box`: its
// record names it there once decided, and it is one device.
void ProcessorCameBackAt(const std::string& uniqueId, const std::string& newUniqueId, const std::string& port,
                         const std::string& box);
// How far the processor's download got: `sent` of `total` bytes, a chunk
// outstanding or not. Told to the host (a progress line, with the time since
// its download began), never recorded.
void ProcessorDownloadProgress(const std::string& uniqueId, uint64_t sent, uint64_t total, bool chunkOutstanding);
// Not found again after its flash and waited for: `waited` of `bound`
// milliseconds so far. Told to the host (a progress line), never recorded.
void ProcessorAwaited(const std::string& uniqueId, uint64_t waited, uint64_t bound);
// The flash operation sent the processor its whole image, then its
// activation failed: the failure its list names leaves the image in it.
void ProcessorActivationFailed(const std::string& uniqueId);
// Found by the scan, gone from below its controller when its flash began.
void ProcessorNotFoundAgain(const std::string& uniqueId, const std::string& product);
// The processors chosen since the last request: their flash is requested.
void ProcessorFlashRequested();
// The flash operation never started on the processor (a stop came first):
// `reason` "run interrupted" or "out of time".
void ProcessorNotSent(const std::string& reason, const std::string& product, const std::string& uniqueId);
// An interrupt left the processor unflashed.
void ProcessorLeftByInterrupt(const std::string& product, const std::string& port, const std::string& box,
                              const std::string& before, const std::string& uniqueId);
// The end of a product's flash on one controller or adapter. `what` names
// it for a product none of whose processors was chosen ("<product> to <v>").
void ProductUpdated(const std::string& product);
void ProductFlashedDiscoveryIncomplete(const std::string& product);
void ProductFailed(const std::string& product, const std::string& what);
void ProductNothingFlashed(const std::string& product);
void ProductStoppedBeforeStart(const std::string& product);
// The run gave up waiting for the product's worker (its budget ran out).
void ProductForced(const std::string& product);
// An interrupt left the product (or the controller, the cache module, by
// their names) unflashed.
void ProductLeftByInterrupt(const std::string& product);

// ------------------------------------------- the answer of a flash operation
void OperationAnswered(const std::string& label, bool success, const std::vector<FailedElement>& failures);

// ------------------------------------------------------------- controllers
void ControllerMapped(const std::string& model, const std::string& slot, const std::string& uniqueId);
void ControllerRevisions(const std::string& before, const std::string& target);
void ControllerFlashRequested();
void ControllerFailed(const std::string& cause);
void ControllerOffersNoFlash();
void ControllerFailedStatus(const std::string& slot, const std::string& model, const std::string& status,
                            const std::string& unread);

// ----------------------------------------------------------- cache modules
// `target`: the package's version for it ("" when it has none).
void CacheModuleCheckBegins(const std::string& target);
void CacheModuleRevision(const std::string& revision);
void CacheModuleFlashRequested();
void CacheModuleFailed(const std::string& cause);
void CacheModuleNotChecked(const std::string& owner, const std::string& why);

// --------------------------------------------------------------- adapters
void AdapterNotFullyRead(const std::string& adapter, const std::string& unread);

} // namespace Outcome
