/*
 * Passes download progress to one process-wide callback, called directly on the thread that
 * reports it.
 */
#include "sysmod/commands/download_progress.h"

#include "core/devices/device.h"
#include "sysmod/transports/transport_devices.h"

#include <atomic>

namespace Interface {
namespace SysMod {

namespace {

std::atomic<DownloadProgressSink> sink{nullptr};

} // namespace

void SetDownloadProgressSink(DownloadProgressSink to) {
    sink = to;
}

void TellDownloadProgress(SCSIDevice& device, uint64_t sent, uint64_t total, bool chunkOutstanding) {
    // Read once into a local, so the pointer tested for null is the one called even if another
    // thread changes the sink meanwhile.
    const DownloadProgressSink told = sink.load();
    if (told == nullptr || total == 0) {
        return;
    }
    DownloadProgress progress;
    progress.device = dynamic_cast<const Core::Device*>(&device);
    progress.sent = sent;
    progress.total = total;
    progress.chunkOutstanding = chunkOutstanding;
    told(progress);
}

} // namespace SysMod
} // namespace Interface
