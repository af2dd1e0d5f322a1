// Enclosure processing and the enclosure-processor flash: the engine's main
// road for one array controller or host bus adapter. processEnclosures has
// CheckEnclosure examine every flashable processor of every enclosure, then
// examines the same way the processors the controller or adapter holds
// outside every enclosure, records them, chooses the versions to flash and,
// per product id to flash, runs FlashSEP on one worker thread while the
// calling thread waits for it in slices of 250 ms, pumping its window
// messages between slices.
//
// The worker has a time budget: the flash time-out times the processors of
// the product, in 64 bits. When it runs out the worker is never terminated
// (it may be mid-download, holding library locks): it is asked to stop
// (operations/flash/flash_stop_request.h) and waited for, still in pumped
// slices, until it ends; the product is reported as failed (8). The worker
// stops only before it performs, or between two processors of the serial
// flash. The block handed to the worker is shared, so it stays valid for as
// long as either side uses it.
//
// An interrupt of the Install (engine/run_interrupt.h) stops the worker the
// same way, at once (its stop request follows the interrupt): the product
// is then not the controller's failure but left by the interrupt ("Not
// flashed (run interrupted)"), and no later product's worker starts. A
// worker whose work ended by an exception after it requested its flash is
// not: its images may have gone out, and its product is failed ("Failed
// Updating:"), as without the interrupt; never named left by it.
//
// A worker that cannot end (it waits on something that never comes) would
// hold the run for ever: once the budget has run out and the run is
// interrupted, the worker still running after one more slice is given up
// (left running, its handle closed, its block left to it). The product is
// failed (8), and the run reads no device after it (the worker may hold the
// tree's lock): the later products are named left by the interrupt and the
// walk ends (FlashWorkerGivenUp).
#pragma once

#include "core/devices/device.h"
#include "core/operations/operation_return.h"
#include "foundation/shared_ptr.h"
#include "operations/flash/flash_stop_request.h"
#include "platform/types.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

// One examined, supported processor of an enclosure.
struct EnclosureSep {
    float version = 0.0f;
    std::string firmwareText;
    uint8_t upgrade = 0;
    std::string productId;
    std::string displayName;
    std::string wwid;
    std::string uniqueId;
    uint8_t valid = 1;
    std::string box;
    std::string port;
};

// One enclosure of a scan.
struct EnclosureEntry {
    std::string port;
    std::string box;
    std::list<EnclosureSep> seps;
    uint8_t supported = 0;
};

// A processor the flash operation was asked to flash: its unique id and its
// WWID (empty when it has none worth comparing).
struct FlashedProcessor {
    std::string uniqueId;
    std::string wwid;
};

// The block a worker works on, shared between the worker and the thread that
// waits for it.
struct FlashThreadParams {
    Common::shared_ptr<Core::Device> controller;
    // The product id, padded with blanks to 16 characters ("%-16s"), held
    // whole however long.
    std::string tag;
    std::set<float>* sepVersions = nullptr;
    int32_t result = 8;
    // True once the worker performed the flash operation.
    bool performed = false;
    // True once the worker was about to perform it: its images may go out
    // from then on.
    bool requested = false;
    // True once the worker's work returned; a worker that ended without it
    // (its work ended by an exception) has no known end.
    bool ended = false;
    // The processors of the product that the scan found below the
    // controller (FlashSEP's `expected`).
    std::vector<FlashedProcessor> expected;
    // FlashSEP's `unflashed`: what an interrupt left of a performed flash.
    std::vector<FlashedProcessor> unflashed;
    Operations::FlashStopRequest stop;
    // Set by the worker once it took its share of the block (and freed the
    // pointer it was handed); a thread that ended without it never ran.
    std::atomic<bool> taken{false};
};

// The processors of the product being flashed.
extern int32_t gblSepCount;
// The WWIDs of the processors flashed in this process (appended only).
extern std::list<std::string> gblFlashedWwids;

// "CheckHBA" and processEnclosures of the adapter (declared in checks.h).
int32_t processEnclosures(const Common::shared_ptr<Core::Device>& controller);
bool CheckEnclosure(const Common::shared_ptr<Core::Device>& enclosure, EnclosureEntry& entry);

// Worker body: its argument is a heap copy of a std::shared_ptr<FlashThreadParams>,
// which it releases; answers 0.
unsigned FlashThreadStart(void* parameters);

// After a flash whose image runs at once (activated with the last segment,
// or downloaded and activated by the operation), the controller's tree is
// read again and each processor, found by unique id or WWID, must run the
// configured version. Answers success, or a failure list with one flash
// error per processor left at another revision or not found again, as a
// refused download reports it.
Core::OperationReturn CheckRunningRevisions(const Common::shared_ptr<Core::Device>& controller,
                                            const std::vector<FlashedProcessor>& processors,
                                            float configured);

// The flash of one product below the controller, on the calling thread.
// `performed` (optional) tells whether the flash operation was performed.
// `expected` (optional): the processors of the product the scan found; one
// the worker no longer finds below the controller (a re-read after an
// earlier product's flash could not read its enclosure) is not flashed, and
// the product's flash fails (10) with a log line naming it, also when the
// processors found were flashed. `unflashed` (optional): when an interrupt
// stopped the flash performed between two processors, the chosen processors
// its failures name (none when a failure names no processor: what it stands
// for is not known); empty otherwise. `requested` (optional) is set just
// before the flash operation is performed: from then on its images may reach
// the processors, whatever becomes of the call.
int32_t FlashSEP(const Common::shared_ptr<Core::Device>& controller, const std::string& tag,
                 bool* performed = nullptr,
                 const std::vector<FlashedProcessor>* expected = nullptr,
                 std::vector<FlashedProcessor>* unflashed = nullptr, bool* requested = nullptr);

// Whether the last processEnclosures ended with a product whose flash failed
// (a worker's failure, a worker not started or stopped at its time budget).
// The engine's walk clears it before a controller's check and reads it
// after: a controller whose check failed only there does not end the walk.
bool EnclosureFlashFailed();
void SetEnclosureFlashFailed(bool failed);

// Whether processEnclosures gave up waiting for a worker (after its budget
// and an interrupt) since the flag was cleared: the worker may still run,
// holding the tree's lock, so the run reads no device after it. The walk
// clears it as it begins and ends once it is set.
bool FlashWorkerGivenUp();
void SetFlashWorkerGivenUp(bool givenUp);

// True when the worker has ended (a null handle; a signalled wait, which
// closes the handle) or the wait failed; false on a time-out. `signalled`
// (optional) tells the first apart from a failed wait.
bool WaitForFlashThread(Platform::HANDLE& thread, Platform::DWORD milliseconds,
                        bool* signalled = nullptr);

// Removes, translates and dispatches the calling thread's queued messages
// when paint or timer messages are queued; false when one was the quit
// message.
bool PumpWindowMessages();

// The whole file in a zero-filled buffer one byte longer than the file; the
// size is the file's. False when the file does not open, its size cannot be
// told or fewer bytes than its size could be read.
bool ReadWholeImage(const std::string& path, std::vector<uint8_t>& buffer, size_t& size);

// The display name of an enclosure processor's product id.
std::string EnclosureDisplayName(const std::string& productId);

// Tests only.
void ClearSepFlashStateForTesting();
