// The firmware a simulated SEP or drive runs, and the downloads it is given.
//
// Downloads arrive in segments. With offsets, a segment at offset 0 starts a
// new download (so does an S-record text starting at 1 or 2: the host skips
// the line breaks before its first record) and each later one continues where
// the one before ended. Line breaks following the end record of an S-record
// text belong to its download, whether they arrive with it or in later
// segments, so segmenting a download never changes its outcome. A gap, an
// overlap, a corrupt image or a mismatched length drops the partial image. A
// complete image is installed at once (immediate modes) or kept
// until an activation (deferred modes); a partial, corrupt or unactivated one
// leaves the running revision alone. What is installed lasts as long as the
// store (the life of the machine). Each image installed, deferred image taken
// and activation is noted (firmware_changes.h).
#pragma once

#include <string>
#include <vector>

#include "platform/sim/bytes.h"
#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

class FirmwareStore {
public:
    explicit FirmwareStore(std::string revision = "1.00") : revision_(std::move(revision)) {}

    // The running revision.
    const std::string& Revision() const { return revision_; }
    // The revision a completed deferred download would install, "" when none.
    const std::string& DeferredRevision() const { return deferred_; }
    size_t PartialSize() const { return partial_.size(); }
    // The bytes of the running image as they were downloaded (an S-record
    // text from its first record); empty until a download installs one.
    const Bytes& InstalledImage() const { return installed_; }
    unsigned Activations() const { return activations_; }

    // WriteError: the image could not be kept (firmware_changes.h); the
    // device holds what it held before.
    enum class Outcome { Good, InvalidFieldInCdb, InvalidParameterList, SequenceError, WriteError };

    // One segment. `withOffsets` false: the segment is the whole image and
    // `offset` must be 0. `deferred`: a complete image waits for Activate.
    Outcome Receive(uint32_t offset, const Bytes& data, bool withOffsets, bool deferred);
    // Installs the deferred image; SequenceError when there is none or a
    // download is still incomplete (the partial image is dropped).
    Outcome Activate();
    void DropPartial();
    // Runs `revision` again, its image dropped: a device whose new image did
    // not start falls back to the one it ran.
    void FallBackTo(const std::string& revision);

    // The buffer ids the device has (empty, the default: any id).
    void AcceptBufferIds(std::vector<uint8_t> ids) { bufferIds_ = std::move(ids); }
    const std::vector<uint8_t>& AcceptedBufferIds() const { return bufferIds_; }
    // The buffer id of the last WRITE BUFFER that carried data.
    uint8_t LastBufferId() const { return lastBufferId_; }

    // A WRITE BUFFER(10) (mode in byte 1 bits 4-0, buffer id 2, buffer offset 3-5 and
    // parameter list length 6-8, 24-bit big-endian): modes 1, 6, 7 with
    // offsets, installed when complete; 4, 5 whole images installed at once;
    // 0x0E with offsets, deferred; 0x0F activates. A parameter list length
    // other than the data sent, another mode or a CDB of another length:
    // ILLEGAL REQUEST 24h (the partial image dropped); a corrupt image 26h; a
    // gap, overlap or activation without a deferred image 2Ch. A buffer id the
    // device lacks: 24h; a segment continuing a download in another buffer
    // than the one it started in: 2Ch. Mode 0x0F ignores the buffer id.
    ScsiReply WriteBuffer(const ScsiCommand& command);

    // The ILLEGAL REQUEST answer of an outcome (GOOD for Good; the write
    // error's HARDWARE ERROR 0Ch for WriteError).
    static ScsiReply ReplyOf(Outcome outcome);

private:
    // A segment at offset 0, or S-record text at 1 or 2, starts a download.
    static bool StartsDownload(uint32_t offset, const Bytes& data);
    Outcome Install(const Bytes& image, bool deferred);
    // What an install or activation changes, to undo it when the change
    // could not be kept.
    struct Held {
        std::string revision;
        std::string deferred;
        Bytes installed;
        Bytes deferredImage;
        unsigned activations;
    };
    Held Hold() const;
    // Good when the change was kept; else the store back as `before`.
    Outcome Kept(const Held& before);

    std::string revision_;
    std::string deferred_;
    Bytes installed_;
    Bytes deferredImage_;
    Bytes partial_;
    uint32_t base_ = 0;
    unsigned activations_ = 0;
    std::vector<uint8_t> bufferIds_;
    uint8_t lastBufferId_ = 0;
    uint8_t partialBufferId_ = 0;
    // An S-record text completed with offsets: a later segment at `textEnd_`
    // in the same buffer holding only line breaks still belongs to it.
    bool textEnded_ = false;
    uint64_t textEnd_ = 0;
    uint8_t textBufferId_ = 0;
    bool textDeferred_ = false;
};

} // namespace Sim
} // namespace Platform
