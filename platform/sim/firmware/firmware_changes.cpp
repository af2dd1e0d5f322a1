/*
 * Counts firmware changes for the whole process and passes a change made during a request to the
 * keeper set for the current thread.
 */
#include "platform/sim/firmware/firmware_changes.h"

#include "platform/sim/sense.h"
#include "platform/thread_local.h"

#include <atomic>

namespace Platform {
namespace Sim {

namespace {

std::atomic<uint64_t> changes{0};

// The keeper of the machine serving a request on this thread.
VASK_THREAD_LOCAL const std::function<bool()>* activeKeeper = nullptr;

} // namespace

void NoteFirmwareChange() {
    // Relaxed order is enough because the count publishes no other data.
    changes.fetch_add(1, std::memory_order_relaxed);
}

uint64_t FirmwareChanges() {
    return changes.load(std::memory_order_relaxed);
}

bool KeepFirmwareChange() {
    // Counted first, so the count rises even when the keeper then fails.
    NoteFirmwareChange();
    return activeKeeper == nullptr || !*activeKeeper || (*activeKeeper)();
}

void SetFirmwareKeeper(const std::function<bool()>* keeper) {
    activeKeeper = keeper;
}

ScsiReply FirmwareWriteError() {
    return CheckCondition(SENSE_KEY_HARDWARE_ERROR, 0x0C, 0x00);
}

} // namespace Sim
} // namespace Platform
