// A request to stop an enclosure-processor flash between processors.
//
// The flash engine runs the SEP flash operation on a worker thread with a time
// budget. When the budget runs out the engine never terminates the worker (it
// may be mid-download and hold library locks); it asks it to stop instead. The
// worker binds the engine's FlashStopRequest to its own thread for the length
// of the perform (FlashStopScope); the serial flash loop asks
// IsFlashStopRequested() before it starts each processor and, once asked,
// starts no further processor: each one not started gets
// MakeNotStartedResult() in the operation's return list, so it reads as a
// failure. A processor already downloading always finishes.
//
// A request can also follow the interrupt of the process (SIGINT, SIGTERM,
// SIGHUP while an Install runs, platform/process/interrupts.h): it then counts as
// made from the moment the signal arrived, so the worker starts no further
// processor even before the engine has noticed the interrupt.
//
// The loop notes on the request each processor it did not start: sent no
// image, it keeps its firmware, though the return list names it failed. It
// also notes each processor whose whole image went out (the download's last
// segment accepted) and whose activation then failed: the return list names
// it failed, yet its new image may be in it. The notes are made and read on
// the worker's thread.
//
// A thread with no bound request is never asked to stop.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/operation_return.h"
#include "platform/process/interrupts.h"
#include "platform/thread_local.h"

#include <atomic>
#include <string>
#include <vector>

namespace Operations {

// One stop request, shared by the thread that asks and the worker that polls.
class FlashStopRequest {
public:
    void Request() { requested_.store(true); }
    // From now on an interrupt of the process counts as the request.
    void FollowInterrupts() { followsInterrupts_.store(true); }
    bool IsRequested() const {
        return requested_.load() || (followsInterrupts_.load() && Platform::InterruptReceived());
    }
    // The processors the request kept from starting, by unique id.
    void NoteNotStarted(const std::string& uniqueId) { notStarted_.push_back(uniqueId); }
    const std::vector<std::string>& NotStarted() const { return notStarted_; }
    // The processors whose whole image went out before their activation
    // failed, by unique id.
    void NoteActivationFailed(const std::string& uniqueId) { activationFailed_.push_back(uniqueId); }
    const std::vector<std::string>& ActivationFailed() const { return activationFailed_; }

private:
    std::atomic<bool> requested_{false};
    std::atomic<bool> followsInterrupts_{false};
    std::vector<std::string> notStarted_;
    std::vector<std::string> activationFailed_;
};

namespace FlashStopDetail {
inline VASK_THREAD_LOCAL FlashStopRequest* boundRequest = nullptr;
} // namespace FlashStopDetail

// Binds a request to the calling thread while the scope lives (restoring the
// previous binding after).
class FlashStopScope {
public:
    explicit FlashStopScope(FlashStopRequest* request)
        : previous_(FlashStopDetail::boundRequest) {
        FlashStopDetail::boundRequest = request;
    }
    ~FlashStopScope() { FlashStopDetail::boundRequest = previous_; }
    FlashStopScope(const FlashStopScope&) = delete;
    FlashStopScope& operator=(const FlashStopScope&) = delete;

private:
    FlashStopRequest* previous_;
};

// True when the request bound to the calling thread has been made. The serial
// loop asks this before each processor.
inline bool IsFlashStopRequested() {
    const FlashStopRequest* request = FlashStopDetail::boundRequest;
    return request != nullptr && request->IsRequested();
}

// Notes a processor the loop did not start on the request bound to the
// calling thread (nothing without one).
inline void NoteProcessorNotStarted(const std::string& uniqueId) {
    if (FlashStopDetail::boundRequest != nullptr) {
        FlashStopDetail::boundRequest->NoteNotStarted(uniqueId);
    }
}

// The processors noted so far on the request bound to the calling thread.
inline std::vector<std::string> ProcessorsNotStarted() {
    const FlashStopRequest* request = FlashStopDetail::boundRequest;
    return request != nullptr ? request->NotStarted() : std::vector<std::string>();
}

// Notes a processor whose whole image went out and whose activation (its
// reset, its rediscovery) then failed, on the request bound to the calling
// thread (nothing without one).
inline void NoteProcessorActivationFailed(const std::string& uniqueId) {
    if (FlashStopDetail::boundRequest != nullptr) {
        FlashStopDetail::boundRequest->NoteActivationFailed(uniqueId);
    }
}

// The processors so noted on the request bound to the calling thread.
inline std::vector<std::string> ProcessorsActivationFailed() {
    const FlashStopRequest* request = FlashStopDetail::boundRequest;
    return request != nullptr ? request->ActivationFailed() : std::vector<std::string>();
}

// The result recorded for a processor the loop did not start because a stop
// was requested: a plain failure, so the processor never reads as flashed,
// naming the processor by its unique id (when given), as the loop's failures
// do.
inline Core::OperationReturn MakeNotStartedResult(const std::string& uniqueId = std::string()) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_FAILURE);
    if (!uniqueId.empty()) {
        result.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_UNIQUE_ID, Core::AttributeValue(uniqueId)));
    }
    return result;
}

} // namespace Operations
