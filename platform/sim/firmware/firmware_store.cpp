/*
 * Turns WRITE BUFFER commands into firmware downloads held in memory. WriteBuffer checks the CDB
 * and buffer id, then hands the data to Receive or asks Activate to run a waiting image. Receive
 * joins segments in partial_ and, after each one, lets Install judge whether the bytes gathered so
 * far make a complete image. Install and Activate take a copy of the state with Hold before
 * changing it, and Kept puts that copy back when the change could not be kept. Outcomes travel
 * back up and become SCSI replies in ReplyOf.
 */
#include "platform/sim/firmware/firmware_store.h"

#include "platform/sim/firmware/firmware_changes.h"
#include "platform/sim/firmware/firmware_image.h"

#include <algorithm>

namespace Platform {
namespace Sim {

namespace {

// Reads p[0] to p[2], so the caller must have checked the length; 00 10 00 gives 4096.
uint32_t GetBE24(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// The empty test matters because all_of is true for an empty range.
bool OnlyLineBreaks(const Bytes& data) {
    return !data.empty() && std::all_of(data.begin(), data.end(),
                                        [](uint8_t c) { return c == '\r' || c == '\n'; });
}

} // namespace

bool FirmwareStore::StartsDownload(uint32_t offset, const Bytes& data) {
    const bool textAfterLineBreaks = offset <= 2 && !data.empty() && data[0] == 'S';
    return offset == 0 || textAfterLineBreaks;
}

void FirmwareStore::DropPartial() {
    partial_.clear();
    base_ = 0;
    textEnded_ = false;
}

FirmwareStore::Outcome FirmwareStore::Install(const Bytes& image, bool deferred) {
    std::string revision;
    ImageCheck check = CheckFirmwareImage(image, revision);
    // Incomplete also answers Good, but leaves partial_ as it is, and Receive relies on that to
    // tell "more to come" from "installed".
    if (check == ImageCheck::Incomplete) {
        return Outcome::Good;
    }
    DropPartial();
    if (check == ImageCheck::Corrupt) {
        return Outcome::InvalidParameterList;
    }
    // Taken before the first member changes, since Kept restores exactly this copy.
    const Held before = Hold();
    if (deferred) {
        deferred_ = revision;
        deferredImage_ = image;
    } else {
        revision_ = revision;
        installed_ = image;
        // A deferred image is counted later, when Activate takes it.
        ++activations_;
    }
    return Kept(before);
}

FirmwareStore::Outcome FirmwareStore::Receive(uint32_t offset, const Bytes& data, bool withOffsets,
                                              bool deferred) {
    if (!withOffsets) {
        DropPartial();
        if (offset != 0) {
            return Outcome::InvalidFieldInCdb;
        }
        // Checked here as well because Install would answer Good to an incomplete image, and
        // without offsets no later segment can complete it.
        std::string revision;
        if (CheckFirmwareImage(data, revision) != ImageCheck::Complete) {
            return Outcome::InvalidParameterList;
        }
        return Install(data, deferred);
    }
    // After a text of 100 bytes from offset 0, textEnd_ is 100: a segment of CR LF at 100 is
    // appended to the image and moves textEnd_ to 102, so further line breaks can follow.
    if (textEnded_ && offset == textEnd_ && lastBufferId_ == textBufferId_ &&
        OnlyLineBreaks(data)) {
        // Line ends after the end record of the text just installed belong to
        // that download, as they do when the text arrives in one piece.
        Bytes& image = textDeferred_ ? deferredImage_ : installed_;
        image.insert(image.end(), data.begin(), data.end());
        textEnd_ += data.size();
        return Outcome::Good;
    }
    textEnded_ = false;
    if (StartsDownload(offset, data)) {
        // A new download; whatever an earlier one left is dropped.
        DropPartial();
        // A text that starts at offset 2 has base_ 2, so after 100 bytes the next segment must
        // come at 102.
        base_ = offset;
    } else if (partial_.empty()) {
        return Outcome::SequenceError;
    } else if (static_cast<uint64_t>(offset) != base_ + static_cast<uint64_t>(partial_.size())) {
        DropPartial();
        return Outcome::SequenceError;
    }
    partial_.insert(partial_.end(), data.begin(), data.end());
    // A copy, because Install clears partial_ before it stores the image; `end` is likewise worked
    // out first, as base_ is reset too.
    Bytes image = partial_;
    const uint64_t end = base_ + static_cast<uint64_t>(partial_.size());
    Outcome outcome = Install(image, deferred);
    // Good with partial_ empty means the image was completed, not merely extended.
    if (outcome == Outcome::Good && partial_.empty() && !image.empty() && image[0] == 'S') {
        // Completed at its end record: line ends may still follow.
        textEnded_ = true;
        textEnd_ = end;
        textBufferId_ = lastBufferId_;
        textDeferred_ = deferred;
    }
    return outcome;
}

FirmwareStore::Outcome FirmwareStore::Activate() {
    // Once the deferred image has moved, later line breaks must not be appended to the buffer it
    // left.
    textEnded_ = false;
    // An image still arriving is not one to run: the activation fails and
    // the partial image is dropped, whatever an earlier download left.
    if (!partial_.empty()) {
        DropPartial();
        return Outcome::SequenceError;
    }
    if (deferred_.empty()) {
        return Outcome::SequenceError;
    }
    const Held before = Hold();
    revision_ = deferred_;
    deferred_.clear();
    // The swap avoids copying the image; the one that ran before lands in deferredImage_ and is
    // cleared next.
    installed_.swap(deferredImage_);
    deferredImage_.clear();
    ++activations_;
    return Kept(before);
}

FirmwareStore::Held FirmwareStore::Hold() const {
    return Held{revision_, deferred_, installed_, deferredImage_, activations_};
}

// Restores the revisions, images and count, but not partial_, which Install has already dropped:
// after a WriteError the host has to send the whole download again.
FirmwareStore::Outcome FirmwareStore::Kept(const Held& before) {
    if (KeepFirmwareChange()) {
        return Outcome::Good;
    }
    // The new image did not stay: the device runs (and waits with) what it
    // held before.
    revision_ = before.revision;
    deferred_ = before.deferred;
    installed_ = before.installed;
    deferredImage_ = before.deferredImage;
    activations_ = before.activations;
    return Outcome::WriteError;
}

ScsiReply FirmwareStore::ReplyOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::Good:
        return ScsiReply();
    case Outcome::InvalidFieldInCdb:
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    case Outcome::InvalidParameterList:
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x26, 0x00);
    case Outcome::SequenceError:
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x2C, 0x00);
    case Outcome::WriteError:
        return FirmwareWriteError();
    }
    return ScsiReply();
}

ScsiReply FirmwareStore::WriteBuffer(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    // Must come first: the fields below are read from fixed positions up to byte 8.
    if (cdb.size() != 10) {
        DropPartial();
        return ReplyOf(Outcome::InvalidFieldInCdb);
    }
    uint8_t mode = cdb[1] & 0x1F;
    uint32_t offset = GetBE24(&cdb[3]);
    uint32_t length = GetBE24(&cdb[6]);
    bool sent = command.direction == DataDirection::Out || command.direction == DataDirection::Both;
    size_t dataLength = sent ? command.dataOut.size() : 0;
    if (length != dataLength) {
        DropPartial();
        return ReplyOf(Outcome::InvalidFieldInCdb);
    }
    if (mode != 0x0F) {
        const uint8_t bufferId = cdb[2];
        if (!bufferIds_.empty() &&
            std::find(bufferIds_.begin(), bufferIds_.end(), bufferId) == bufferIds_.end()) {
            DropPartial();
            return ReplyOf(Outcome::InvalidFieldInCdb);
        }
        // Set before Receive runs, which compares it with the buffer of the last completed text.
        lastBufferId_ = bufferId;
        const bool withOffsets = mode != 0x04 && mode != 0x05;
        // Compared before partialBufferId_ is overwritten below; a segment that starts a new
        // download may name another buffer.
        if (withOffsets && !partial_.empty() && !StartsDownload(offset, command.dataOut) &&
            bufferId != partialBufferId_) {
            DropPartial();
            return ReplyOf(Outcome::SequenceError);
        }
        partialBufferId_ = bufferId;
    }
    switch (mode) {
    case 0x01:
    case 0x06:
    case 0x07:
        return ReplyOf(Receive(offset, command.dataOut, true, false));
    case 0x04:
    case 0x05:
        return ReplyOf(Receive(offset, command.dataOut, false, false));
    case 0x0E:
        return ReplyOf(Receive(offset, command.dataOut, true, true));
    case 0x0F:
        if (length != 0) {
            return ReplyOf(Outcome::InvalidFieldInCdb);
        }
        return ReplyOf(Activate());
    default:
        DropPartial();
        return ReplyOf(Outcome::InvalidFieldInCdb);
    }
}

} // namespace Sim
} // namespace Platform

namespace Platform {
namespace Sim {

// Leaves a deferred image, a partial download and the activation count untouched.
void FirmwareStore::FallBackTo(const std::string& revision) {
    revision_ = revision;
    installed_.clear();
    NoteFirmwareChange();
}

} // namespace Sim
} // namespace Platform
