// Firmware downloads: SCSI WRITE BUFFER for drives and enclosure processors,
// ATA DOWNLOAD MICROCODE tunnelled in ATA PASS-THROUGH(16) for ATA drives.
// Sent with ScsiCommand::Send like every SCSI command; one send may carry the
// image in many chunks. The outcome Send reports is that of the last command
// sent.
//
// A download that would send nothing where something is due (an unlisted
// mode or subcommand, a chunk size of 0 in a chunked mode, a malformed
// S-record image, a length without an image) sends nothing and is refused: the send fails with the
// low-level status LOW_LEVEL_STATUS_REQUEST_REFUSED and the completion flag
// cleared.
#pragma once

#include "foundation/mutex.h"
#include "platform/types.h"
#include "sysmod/commands/scsi_command.h"

namespace Interface {
namespace SysMod {

// The process-wide lock that serialises the raw-image chunks of enclosure
// processor downloads across threads.
Common::Synchronization::ProcessMutex& WriteBufferLock();

// The pause after each full raw-image chunk of an enclosure download.
constexpr uint32_t WRITE_BUFFER_CHUNK_PAUSE_MS = 50;

// S-record chunks close at the first record boundary at or after this many
// characters.
constexpr Platform::DWORD SRECORD_CHUNK_CHARACTERS = 0x2C00;

// WRITE BUFFER(10): 3B mode bufferId offset(3) length(3) 00, built at
// construction with offset 0; data out when a data pointer or a length is
// given, else no data. Executes as built.
class SCSIWriteBuffer : public ScsiCommand {
public:
    SCSIWriteBuffer(Platform::BYTE mode, const void* data, Platform::DWORD length,
                    Platform::BYTE bufferId);
    SCSIWriteBuffer(const SCSIWriteBuffer&) = delete;
    SCSIWriteBuffer& operator=(const SCSIWriteBuffer&) = delete;

    const Platform::BYTE* GetCDB() const { return cdb; }

protected:
    // Points the request and the CDB at `length` bytes at `position` of an
    // image starting at `imageStart`.
    void SetUpChunk(const Platform::BYTE* imageStart, const Platform::BYTE* position,
                    Platform::DWORD length);
    void SetBufferId(Platform::BYTE bufferId) { cdb[2] = bufferId; }

private:
    Platform::BYTE cdb[10];
};

// How a drive download sends its image, by its mode or subcommand: as one
// command, in chunks of the caller's size (a failed chunk ends the download,
// a size of 0 is refused), or not at all.
enum class DownloadShape { WholeImage, Chunked, Refused };

// A drive's WRITE BUFFER modes: 4, 5 and 15 as one command; 1, 6, 7 and 14 in
// chunks; every other mode refused.
DownloadShape WriteBufferDownloadShape(Platform::DWORD mode);
// An ATA drive's DOWNLOAD MICROCODE subcommands: 7 and 15 as one command; 3
// and 14 in chunks; every other subcommand refused.
DownloadShape DownloadMicrocodeShape(Platform::DWORD subcommand);

// A drive's firmware, sent as WriteBufferDownloadShape says.
class FlashPhysicalDriveFirmware : public SCSIWriteBuffer {
public:
    FlashPhysicalDriveFirmware(Platform::DWORD mode, const Platform::BYTE* image,
                               Platform::DWORD imageLength, Platform::DWORD chunkSize,
                               Platform::BYTE bufferId);
    bool Execute(SCSIDevice& device) override;

private:
    Platform::DWORD mode;
    const Platform::BYTE* imageStart;
    Platform::DWORD imageLength;
    Platform::DWORD chunkSize;
};

// An enclosure processor's firmware, every command through SendWithRetry:
//   5, 15        one command as built (15 without an image activates);
//   1, 7, 14     raw-image chunks, each under the write-buffer lock with its
//                retries, a 50 ms pause after each full chunk (outside the
//                lock); the first failed chunk ends the download;
//   0x107, 0x10E S-record text sent with mode 7 / 14 in chunks of whole
//                records closed at the first record boundary at or after
//                11,264 characters, without lock or pause. The text is
//                checked whole first: every record starts with "S", has a
//                readable hex byte count and lies inside the image. Up to
//                two line breaks before the first record and after each
//                record belong to it.
class FlashSESFirmware : public SCSIWriteBuffer {
public:
    FlashSESFirmware(Platform::DWORD mode, const Platform::BYTE* image, Platform::DWORD imageLength,
                     Platform::DWORD chunkSize, Platform::BYTE bufferId);
    bool Execute(SCSIDevice& device) override;

    // The information field of the sense of the last WRITE BUFFER that failed
    // for good (0 when none did).
    Platform::DWORD GetAdditionalStatus() const { return additionalStatus; }

private:
    void SendRawChunks(SCSIDevice& device);
    void SendSRecordChunks(SCSIDevice& device);
    // One chunk set up, `length` bytes from offset `before` of the image:
    // sent, and how far the download got told (download_progress.h).
    bool SendChunk(SCSIDevice& device, Platform::DWORD before, Platform::DWORD length);

    Platform::DWORD mode;
    const Platform::BYTE* imageStart;
    Platform::DWORD imageLength;
    Platform::DWORD chunkSize;
    Platform::DWORD additionalStatus = 0;
};

// Whether an S-record image is well formed (see FlashSESFirmware).
bool IsWellFormedSRecordImage(const Platform::BYTE* image, Platform::DWORD length);

// ATA PASS-THROUGH(16) carrying DOWNLOAD MICROCODE: 85 0A 06 00 SC 00 CL 00
// CH 00 OL 00 OH 00 92 00 (PIO data-out, count in 512-byte blocks). Executes
// as built.
class SCSIATADownloadMicrocode : public ScsiCommand {
public:
    SCSIATADownloadMicrocode(const SCSIATADownloadMicrocode&) = delete;
    SCSIATADownloadMicrocode& operator=(const SCSIATADownloadMicrocode&) = delete;

    const Platform::BYTE* GetCDB() const { return cdb; }

protected:
    SCSIATADownloadMicrocode(Platform::BYTE subcommand, const Platform::BYTE* image,
                             Platform::DWORD length);
    // Block count and block offset of a chunk, and the request's data.
    void SetUpChunk(const Platform::BYTE* imageStart, const Platform::BYTE* position,
                    Platform::DWORD length);

private:
    Platform::BYTE cdb[16];
};

// An ATA drive's firmware, sent as DownloadMicrocodeShape says.
class FlashATAPhysicalDriveFirmware : public SCSIATADownloadMicrocode {
public:
    FlashATAPhysicalDriveFirmware(Platform::DWORD subcommand, const Platform::BYTE* image,
                                  Platform::DWORD imageLength, Platform::DWORD chunkSize);
    bool Execute(SCSIDevice& device) override;

private:
    Platform::DWORD subcommand;
    const Platform::BYTE* imageStart;
    Platform::DWORD imageLength;
    Platform::DWORD chunkSize;
};

} // namespace SysMod
} // namespace Interface
