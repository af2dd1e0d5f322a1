// How far an enclosure processor's download has got, told as its chunks go
// out, for whoever shows it to a person (the component sends it on to the
// host, which prints a progress line). One sink for the process, set once
// by the component; none by default, and then nothing is told.
#pragma once

#include <cstdint>

namespace Core {
class Device;
}

namespace Interface {
namespace SysMod {

class SCSIDevice;

struct DownloadProgress {
    // The device the download goes to: the tree's device (its unique id
    // names it), null when the transport is no device of the tree.
    const Core::Device* device = nullptr;
    uint64_t sent = 0;  // bytes of the image that went out and were answered
    uint64_t total = 0; // bytes of the whole image
    bool chunkOutstanding = false; // a chunk is out and not answered yet
};

using DownloadProgressSink = void (*)(const DownloadProgress& progress);
void SetDownloadProgressSink(DownloadProgressSink sink);

// Tells the sink, when there is one; a download of no bytes (an activation
// alone) tells nothing.
void TellDownloadProgress(SCSIDevice& device, uint64_t sent, uint64_t total, bool chunkOutstanding);

} // namespace SysMod
} // namespace Interface
