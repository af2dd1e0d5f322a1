#include "platform/sim/firmware/firmware_changes.h"

#include <atomic>

namespace Platform {
namespace Sim {

namespace {

std::atomic<uint64_t> changes{0};

} // namespace

void NoteFirmwareChange() {
    changes.fetch_add(1, std::memory_order_relaxed);
}

uint64_t FirmwareChanges() {
    return changes.load(std::memory_order_relaxed);
}

} // namespace Sim
} // namespace Platform
