/*
 * Sends firmware images to drives and enclosure processors with WRITE BUFFER or ATA DOWNLOAD
 * MICROCODE commands. A constructor sets up a request for the whole image; Execute looks at the
 * mode or subcommand and either sends that request as it is or has SetUpChunk rewrite it for one
 * chunk after another. The two drive classes share SendDriveDownload, while FlashSESFirmware has
 * its own loops with retries, progress reports and S-record splitting. The classes keep a pointer
 * to the image, so it must stay in place until Execute returns.
 */
#include "sysmod/commands/firmware_downloads.h"

#include "sysmod/commands/download_progress.h"

#include "foundation/time.h"
#include "sysmod/commands/byte_order.h"

#include <cctype>
#include <cstring>

namespace Interface {
namespace SysMod {

namespace {

using Platform::BYTE;
using Platform::DWORD;

typedef Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> LockGuard;

constexpr DWORD ATA_BLOCK = 512;

void* Mutable(const void* data) {
    return const_cast<void*>(data);
}

// The chunk loop of the drive downloads: full chunks while they fit (a failed
// one ends the download with false), then the rest as a last chunk.
template <class SetUp, class Run>
bool SendDriveChunks(const BYTE* image, DWORD length, DWORD chunkSize, SetUp setUp, Run run) {
    const BYTE* position = image;
    DWORD remaining = length;
    // 10,000 bytes in chunks of 4,096 go out as 4,096, 4,096 and 1,808. An exact multiple has no
    // short last chunk, and a length of 0 sends nothing and gives true. A chunkSize of 0 would
    // never move the loop forward, which is why SendDriveDownload refuses it first.
    while (remaining >= chunkSize) {
        setUp(position, chunkSize);
        bool sent = run();
        position += chunkSize;
        remaining -= chunkSize;
        if (!sent) {
            return false;
        }
    }
    if (remaining != 0) {
        setUp(position, remaining);
        return run();
    }
    return true;
}

// A drive download by its shape; a length without an image, a refused
// shape and chunks of 0 bytes are refused before anything is sent.
template <class Refuse, class Once, class SetUp>
bool SendDriveDownload(DownloadShape shape, const BYTE* image, DWORD length, DWORD chunkSize,
                       Refuse refuse, Once once, SetUp setUp) {
    // An empty image passes this test: the whole-image shape then sends one command of length 0,
    // and the chunked shape sends none.
    if ((image == nullptr && length != 0) || shape == DownloadShape::Refused ||
        (shape == DownloadShape::Chunked && chunkSize == 0)) {
        refuse();
        return false;
    }
    if (shape == DownloadShape::WholeImage) {
        return once();
    }
    return SendDriveChunks(image, length, chunkSize, setUp, once);
}

bool IsLineBreak(BYTE c) {
    return c == '\r' || c == '\n';
}

// Skips up to two line-break characters at `position`.
DWORD SkipLineBreaks(const BYTE* image, DWORD length, DWORD position) {
    // Two characters cover one CR LF pair; a third line break in a row stays and makes RecordEnd
    // refuse what follows.
    for (int i = 0; i < 2 && position < length && IsLineBreak(image[position]); ++i) {
        ++position;
    }
    return position;
}

int HexValue(BYTE c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The end of the record at `position` with the line breaks after it, or 0
// when no well-formed record starts there (not "S", byte count unreadable,
// or the record runs past the image).
DWORD RecordEnd(const BYTE* image, DWORD length, DWORD position) {
    // Callers pass a position below length, so the unsigned subtraction cannot wrap.
    if (length - position < 4 || image[position] != 'S') {
        return 0;
    }
    int high = HexValue(image[position + 2]);
    int low = HexValue(image[position + 3]);
    if (high < 0 || low < 0) {
        return 0;
    }
    // The byte count covers what follows it, at two digits a byte, and the 4 stands for the type
    // and the count itself: "S0030000FC" has 03, so 2 * 3 + 4 = 10 characters. A record is thus at
    // least 4 long, which leaves 0 free to mean failure.
    DWORD recordLength = 2 * static_cast<DWORD>(high * 16 + low) + 4;
    if (recordLength > length - position) {
        return 0;
    }
    return SkipLineBreaks(image, length, position + recordLength);
}

} // namespace

// A static local, made on the first call, so all who take the lock share the same one.
Common::Synchronization::ProcessMutex& WriteBufferLock() {
    static Common::Synchronization::ProcessMutex lock;
    return lock;
}

// Walks the image record by record and checks the structure alone; the digits after the byte count
// and the checksum are not looked at.
bool IsWellFormedSRecordImage(const BYTE* image, DWORD length) {
    if (image == nullptr) {
        return length == 0;
    }
    DWORD position = SkipLineBreaks(image, length, 0);
    while (position < length) {
        position = RecordEnd(image, length, position);
        if (position == 0) {
            return false;
        }
    }
    return true;
}

// --- WRITE BUFFER ------------------------------------------------------------

SCSIWriteBuffer::SCSIWriteBuffer(BYTE mode, const void* data, DWORD length, BYTE bufferId) {
    std::memset(cdb, 0, sizeof(cdb));
    cdb[0] = 0x3B;
    cdb[1] = mode;
    cdb[2] = bufferId;
    // A 3-byte big-endian field, with room for lengths up to 0xFFFFFF: 0x012345 is written as 01
    // 23 45.
    WriteBigEndian(cdb + 6, 3, length);
    DWORD direction = (data != nullptr || length != 0) ? DIRECTION_OUT : DIRECTION_NONE;
    SetUpRequest(cdb, sizeof(cdb), direction, Mutable(data), length);
}

void SCSIWriteBuffer::SetUpChunk(const BYTE* imageStart, const BYTE* position, DWORD length) {
    WriteBigEndian(cdb + 3, 3, static_cast<DWORD>(position - imageStart));
    WriteBigEndian(cdb + 6, 3, length);
    DWORD direction = (position != nullptr || length != 0) ? DIRECTION_OUT : DIRECTION_NONE;
    SetUpRequest(cdb, sizeof(cdb), direction, Mutable(position), length);
}

// The CDB gets the mode cut to a byte, while the full value is kept for choosing the shape, so
// 0x107 is refused here and not taken for 7.
FlashPhysicalDriveFirmware::FlashPhysicalDriveFirmware(DWORD mode, const BYTE* image,
                                                       DWORD imageLength, DWORD chunkSize,
                                                       BYTE bufferId)
    : SCSIWriteBuffer(static_cast<BYTE>(mode), image, imageLength, bufferId), mode(mode),
      imageStart(image), imageLength(imageLength), chunkSize(chunkSize) {}

DownloadShape WriteBufferDownloadShape(DWORD mode) {
    switch (mode) {
    case 4:
    case 5:
    case 15:
        return DownloadShape::WholeImage;
    case 1:
    case 6:
    case 7:
    case 14:
        return DownloadShape::Chunked;
    default:
        return DownloadShape::Refused;
    }
}

bool FlashPhysicalDriveFirmware::Execute(SCSIDevice& device) {
    return SendDriveDownload(
        WriteBufferDownloadShape(mode), imageStart, imageLength, chunkSize,
        [this]() { RefuseRequest(); }, [this, &device]() { return ExecuteOnce(device); },
        [this](const BYTE* position, DWORD length) { SetUpChunk(imageStart, position, length); });
}

// For the S-record modes 0x107 and 0x10E the cut to a byte leaves 0x07 and 0x0E in the CDB; the
// full value makes Execute choose the S-record splitting.
FlashSESFirmware::FlashSESFirmware(DWORD mode, const BYTE* image, DWORD imageLength,
                                   DWORD chunkSize, BYTE bufferId)
    : SCSIWriteBuffer(static_cast<BYTE>(mode), image, imageLength, 0), mode(mode),
      imageStart(image), imageLength(imageLength), chunkSize(chunkSize) {
    SetBufferId(bufferId);
}

// True says that the mode and image were accepted, not that all chunks went through: the send
// loops stop at a failed chunk without passing it on.
bool FlashSESFirmware::Execute(SCSIDevice& device) {
    additionalStatus = 0;
    if (imageStart == nullptr && imageLength != 0) {
        RefuseRequest(); // a length without an image
        return false;
    }
    switch (mode) {
    case 5:
    case 15:
        SendChunk(device, 0, imageLength);
        break;
    case 1:
    case 7:
    case 14:
        if (chunkSize == 0) {
            RefuseRequest();
            return false;
        }
        SendRawChunks(device);
        break;
    case 0x107:
    case 0x10E:
        // Checked in full before the first chunk, so a malformed text is refused before part of it
        // has gone out.
        if (!IsWellFormedSRecordImage(imageStart, imageLength)) {
            RefuseRequest();
            return false;
        }
        SendSRecordChunks(device);
        break;
    default:
        RefuseRequest();
        return false;
    }
    return true;
}

// Sends the chunk set up, telling how far the download got before and after.
bool FlashSESFirmware::SendChunk(SCSIDevice& device, DWORD before, DWORD length) {
    TellDownloadProgress(device, before, imageLength, true);
    const bool sent = SendWithRetry(device, additionalStatus);
    // After a failure the count stays at its value from before, so unanswered bytes are not told
    // as sent.
    TellDownloadProgress(device, sent ? before + length : before, imageLength, false);
    return sent;
}

void FlashSESFirmware::SendRawChunks(SCSIDevice& device) {
    const BYTE* position = imageStart;
    DWORD remaining = imageLength;
    for (;;) {
        if (remaining < chunkSize) {
            if (remaining != 0) {
                SetUpChunk(imageStart, position, remaining);
                LockGuard guard(WriteBufferLock());
                SendChunk(device, static_cast<DWORD>(position - imageStart), remaining);
            }
            return;
        }
        SetUpChunk(imageStart, position, chunkSize);
        bool sent;
        {
            // The inner block gives up the lock before the pause, so another user of
            // WriteBufferLock can get in between two chunks.
            LockGuard guard(WriteBufferLock());
            sent = SendChunk(device, static_cast<DWORD>(position - imageStart), chunkSize);
        }
        // Also done after a failed chunk; a last chunk shorter than chunkSize has no pause after
        // it.
        Common::SleepMilliseconds(WRITE_BUFFER_CHUNK_PAUSE_MS);
        position += chunkSize;
        remaining -= chunkSize;
        if (!sent) {
            return;
        }
    }
}

void FlashSESFirmware::SendSRecordChunks(SCSIDevice& device) {
    DWORD position = SkipLineBreaks(imageStart, imageLength, 0);
    while (position < imageLength) {
        DWORD begin = position;
        // Takes whole records until the chunk has reached SRECORD_CHUNK_CHARACTERS, so no record
        // is cut in two; the last one taken may run past that number.
        while (position < imageLength && position - begin < SRECORD_CHUNK_CHARACTERS) {
            DWORD end = RecordEnd(imageStart, imageLength, position);
            if (end == 0) {
                return; // cannot happen: the whole text was checked before
            }
            position = end;
        }
        SetUpChunk(imageStart, imageStart + begin, position - begin);
        if (!SendChunk(device, begin, position - begin)) {
            return;
        }
    }
}

// --- ATA DOWNLOAD MICROCODE -------------------------------------------------------

SCSIATADownloadMicrocode::SCSIATADownloadMicrocode(BYTE subcommand, const BYTE* image,
                                                   DWORD length) {
    static const BYTE TEMPLATE[16] = {0x85, 0x0A, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x92, 0x00};
    std::memcpy(cdb, TEMPLATE, sizeof(cdb));
    cdb[4] = subcommand;
    // The block count is split, low byte in 6 and high byte in 8: 131,072 bytes are 256 blocks,
    // giving 0x00 and 0x01.
    DWORD blocks = length / ATA_BLOCK;
    cdb[6] = static_cast<BYTE>(blocks);
    cdb[8] = static_cast<BYTE>(blocks >> 8);
    SetUpRequest(cdb, sizeof(cdb), DIRECTION_OUT, Mutable(image), length);
}

void SCSIATADownloadMicrocode::SetUpChunk(const BYTE* imageStart, const BYTE* position,
                                          DWORD length) {
    DWORD blocks = length / ATA_BLOCK;
    // The offset counts 512-byte blocks as well, so a chunk starting at byte 65,536 has offset
    // 128. The division drops any rest, so chunk sizes have to be multiples of 512 for the offsets
    // to be exact.
    DWORD offset = static_cast<DWORD>(position - imageStart) / ATA_BLOCK;
    cdb[6] = static_cast<BYTE>(blocks);
    cdb[8] = static_cast<BYTE>(blocks >> 8);
    cdb[10] = static_cast<BYTE>(offset);
    cdb[12] = static_cast<BYTE>(offset >> 8);
    SetUpRequest(cdb, sizeof(cdb), DIRECTION_OUT, Mutable(position), length);
}

FlashATAPhysicalDriveFirmware::FlashATAPhysicalDriveFirmware(DWORD subcommand, const BYTE* image,
                                                             DWORD imageLength, DWORD chunkSize)
    : SCSIATADownloadMicrocode(static_cast<BYTE>(subcommand), image, imageLength),
      subcommand(subcommand), imageStart(image), imageLength(imageLength), chunkSize(chunkSize) {}

DownloadShape DownloadMicrocodeShape(DWORD subcommand) {
    switch (subcommand) {
    case 7:
    case 15:
        return DownloadShape::WholeImage;
    case 3:
    case 14:
        return DownloadShape::Chunked;
    default:
        return DownloadShape::Refused;
    }
}

bool FlashATAPhysicalDriveFirmware::Execute(SCSIDevice& device) {
    // ExecuteOnce sends whatever request was set up last: the constructor's for a whole image,
    // SetUpChunk's for a chunk.
    return SendDriveDownload(
        DownloadMicrocodeShape(subcommand), imageStart, imageLength, chunkSize,
        [this]() { RefuseRequest(); }, [this, &device]() { return ExecuteOnce(device); },
        [this](const BYTE* position, DWORD length) { SetUpChunk(imageStart, position, length); });
}

} // namespace SysMod
} // namespace Interface
