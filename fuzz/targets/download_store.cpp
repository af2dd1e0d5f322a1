// The simulated device's download store. The first byte chooses the game:
//
// even: an image made from the input (revision, payload, raw or S-record
// text with 0-3 trailing line ends) is sent whole and then in segments cut
// where the input says; segmenting never changes the outcome: the same
// replies (all GOOD), the same revision, the same installed bytes.
//
// odd: the rest is a stream of WRITE BUFFER commands (mode, buffer id,
// 24-bit offset, length byte, data); the running revision changes only on a
// GOOD reply, and whatever runs checks as a complete image.
#include "fuzz/fuzz_support.h"

#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/firmware/firmware_store.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace Platform::Sim;

namespace {

ScsiCommand WriteBuffer(uint8_t mode, uint8_t bufferId, uint32_t offset, const Bytes& data) {
    ScsiCommand command;
    command.cdb = Bytes(10, 0);
    command.cdb[0] = 0x3B;
    command.cdb[1] = mode;
    command.cdb[2] = bufferId;
    command.cdb[3] = static_cast<uint8_t>(offset >> 16);
    command.cdb[4] = static_cast<uint8_t>(offset >> 8);
    command.cdb[5] = static_cast<uint8_t>(offset);
    command.cdb[6] = static_cast<uint8_t>(data.size() >> 16);
    command.cdb[7] = static_cast<uint8_t>(data.size() >> 8);
    command.cdb[8] = static_cast<uint8_t>(data.size());
    command.direction = data.empty() ? DataDirection::None : DataDirection::Out;
    command.dataOut = data;
    return command;
}

// Input: flags, bytes per record, cut count, cuts..., 4 revision bytes, payload.
void SegmentingKeepsTheOutcome(const uint8_t* data, size_t size) {
    if (size < 3) {
        return;
    }
    const uint8_t flags = data[0];
    const size_t perRecord = 1 + data[1] % 64;
    const size_t cutCount = std::min<size_t>(data[2] % 8, size - 3);
    const uint8_t* cutBytes = data + 3;
    const uint8_t* rest = cutBytes + cutCount;
    size_t left = static_cast<size_t>(data + size - rest);
    std::string revision(reinterpret_cast<const char*>(rest), std::min<size_t>(left, 4));
    Bytes payload(rest + revision.size(), data + size);
    Bytes image = BuildFirmwareImage(revision, payload);
    if (flags & 0x02) {
        std::string text = BuildSRecordText(image, perRecord);
        static const char* const kTrailing[] = {"", "\r\n", "\n", "\r\n\r\n"};
        text += kTrailing[(flags >> 2) & 3];
        image.assign(text.begin(), text.end());
    }
    const uint8_t mode = (flags & 0x10) ? 0x0E : 0x07;
    const size_t n = image.size();
    std::set<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i) {
        // High bit: counted from the end, so the last bytes can travel alone.
        size_t cut = (cutBytes[i] & 0x80) ? n - std::min<size_t>(n, cutBytes[i] & 0x7F)
                                          : cutBytes[i] * n / 128;
        if (cut > 0 && cut < n) {
            cuts.insert(cut);
        }
    }
    cuts.insert(n);

    FirmwareStore whole("1.00");
    ScsiReply wholeReply = whole.WriteBuffer(WriteBuffer(mode, 0, 0, image));
    FirmwareStore segmented("1.00");
    size_t from = 0;
    for (size_t end : cuts) {
        ScsiReply reply = segmented.WriteBuffer(
            WriteBuffer(mode, 0, static_cast<uint32_t>(from), Bytes(image.begin() + from, image.begin() + end)));
        VaskFuzz::Expect(wholeReply.status != SCSI_STATUS_GOOD || reply.status == SCSI_STATUS_GOOD,
                         "a segment of an image accepted whole is accepted");
        from = end;
    }
    if (mode == 0x0E) {
        VaskFuzz::Expect(whole.DeferredRevision() == segmented.DeferredRevision(),
                         "segmenting defers the same revision");
        whole.WriteBuffer(WriteBuffer(0x0F, 0, 0, Bytes()));
        segmented.WriteBuffer(WriteBuffer(0x0F, 0, 0, Bytes()));
    }
    const std::string padded = (revision + "    ").substr(0, 4);
    VaskFuzz::Expect(wholeReply.status != SCSI_STATUS_GOOD || whole.Revision() == padded,
                     "an image accepted whole is installed");
    VaskFuzz::Expect(whole.Revision() == segmented.Revision() &&
                         whole.InstalledImage() == segmented.InstalledImage(),
                     "segmenting installs the same image");
}

// Input: records of mode, buffer id, 3 offset bytes, length, data.
void CommandStream(const uint8_t* data, size_t size) {
    FirmwareStore store("1.00");
    size_t at = 0;
    while (size - at >= 6) {
        const uint8_t* record = data + at;
        uint32_t offset = (static_cast<uint32_t>(record[2]) << 16) | (record[3] << 8) | record[4];
        size_t length = std::min<size_t>(record[5], size - at - 6);
        Bytes segment(record + 6, record + 6 + length);
        at += 6 + length;
        std::string before = store.Revision();
        ScsiReply reply = store.WriteBuffer(WriteBuffer(record[0] & 0x1F, record[1] & 3, offset, segment));
        VaskFuzz::Expect(reply.status == SCSI_STATUS_GOOD || store.Revision() == before,
                         "a refused command installs nothing");
        if (store.Activations() > 0) {
            std::string installed;
            VaskFuzz::Expect(CheckFirmwareImage(store.InstalledImage(), installed) == ImageCheck::Complete &&
                                 installed == store.Revision(),
                             "what runs checks as a complete image of the running revision");
        }
        VaskFuzz::Expect(store.PartialSize() <= size, "a partial image holds only bytes sent");
    }
}

} // namespace

VASK_FUZZ_TARGET(download_store) {
    if (size == 0) {
        return 0;
    }
    if (data[0] & 1) {
        CommandStream(data + 1, size - 1);
    } else {
        SegmentingKeepsTheOutcome(data + 1, size - 1);
    }
    return 0;
}
