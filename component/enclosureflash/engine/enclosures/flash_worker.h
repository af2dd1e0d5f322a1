// The worker of one product's enclosure-processor flash: FlashSEP
// (engine/enclosures/product_flash.h) runs on a thread of its own while the calling
// thread waits for it in slices of 250 ms, pumping its window messages and
// handing the worker's report lines over between slices.
//
// The worker has a time budget: the flash time-out times the processors of
// the product, in 64 bits. When it runs out the worker is never terminated
// (it may be mid-download, holding library locks): it is asked to stop
// (operations/flash/flash_stop_request.h) and waited for, still in pumped
// slices, until it ends; the product is then failed (8). The worker stops
// only before it performs, or between two processors of the serial flash.
// The block handed to the worker is shared, so it stays valid for as long as
// either side uses it.
//
// An interrupt of the Install (engine/run_interrupt.h) stops the worker the
// same way, at once (its stop request follows the interrupt).
//
// A worker that cannot end (it waits on something that never comes) would
// hold the run for ever: once the budget has run out and the run is
// interrupted, the worker still running after one more slice is given up
// (left running, its handle closed, its block left to it): the run reads no
// device after it (the worker may hold the tree's lock; FlashWorkerGivenUp).
#pragma once

#include "component/enclosureflash/engine/enclosures/product_flash.h"
#include "core/devices/device.h"
#include "foundation/shared_ptr.h"
#include "operations/flash/flash_stop_request.h"
#include "platform/types.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The block a worker works on, shared between the worker and the thread that
// waits for it.
struct FlashThreadParams {
    Common::shared_ptr<Core::Device> controller;
    // The product id, padded with blanks to 16 characters ("%-16s"), held
    // whole however long.
    std::string tag;
    // The processors of the product that the scan found below the
    // controller (SepFlashRequest::expected).
    std::vector<FlashedProcessor> expected;
    // Their number, set before the worker starts; FlashSEP adds the
    // processors it chooses to it (SepFlashRequest::processorCount).
    int32_t processorCount = 0;
    // What the worker's FlashSEP answered; its code stays a failure (8)
    // when the worker ended without an answer.
    SepFlashResult flash;
    // True once the worker was about to perform the flash operation: its
    // images may go out from then on (set by FlashSEP's onRequested, so it
    // stands when an exception ended the worker's work).
    bool requested = false;
    // True once the worker's work returned; a worker that ended without it
    // (its work ended by an exception) has no known end.
    bool ended = false;
    Operations::FlashStopRequest stop;
    // Set by the worker once it took its share of the block (and freed the
    // pointer it was handed); a thread that ended without it never ran.
    std::atomic<bool> taken{false};
};

// Worker body: its argument is a heap copy of a std::shared_ptr<FlashThreadParams>,
// which it releases; answers 0.
unsigned FlashThreadStart(void* parameters);

// How one product's worker ended, as the thread that waited for it knows it.
struct FlashWorkerEnd {
    enum class Road : uint8_t {
        NotStarted, // no block or no thread: nothing was flashed
        Ended,      // the worker ended: what it did is below
        GivenUp,    // out of budget and interrupted, still running: given up
        WaitFailed, // the wait failed: the worker may still run
    };
    Road road = Road::NotStarted;
    // The product's engine result: the worker's answer when it ended in its
    // budget, else a failure (8).
    int32_t outcome = EngineResult::ConfigurationError;
    // Road::Ended only: the worker performed the flash operation; the
    // processors an interrupt left of it (SepFlashResult::unflashed).
    bool performed = false;
    std::vector<FlashedProcessor> unflashed;
    // Road::Ended only: the worker's work ended by an exception after it
    // requested the flash; its images may have gone out.
    bool endUnknown = false;
};

// Runs the flash of one product (`name`, the product id) below the
// controller on a worker of its own and waits for it, within its budget, as
// above. `expected`: the scan's processors of the product (at least one).
FlashWorkerEnd RunFlashWorker(const Common::shared_ptr<Core::Device>& controller,
                              const std::string& name, std::vector<FlashedProcessor> expected);

// Whether RunFlashWorker gave up waiting for a worker (after its budget and
// an interrupt) since the flag was cleared: the worker may still run,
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
