/*
 * Checks the arguments of a firmware download for two wires, SCSI WRITE BUFFER and ATA, and runs
 * the download itself. Each check returns the name of the first unusable argument, or null when
 * all fit the command's fields. RunDownload does not repeat the checks, so they have to come
 * first; it gets its commands from the caller's maker and sends one, or two when activation is a
 * separate step.
 */
#include "operations/flash/drives/drive_downloads.h"

#include "core/constants/attribute_names.h"
#include "foundation/log.h"
#include "operations/flash/execute_and_record_scsi_command.h"

namespace {

constexpr int64_t kWireField24 = 0xFFFFFF;
constexpr int64_t kBlock = 512;
constexpr int64_t kBlockField16 = 0xFFFF;
constexpr uint8_t kDownloadDeferred = 14;
constexpr uint8_t kActivate = 15;
constexpr uint8_t kDownloadThenActivate = 239;
constexpr int kLogMask = 2;

// Size and address, the checks both wires share.
const char* UnusableImage(const Operations::DownloadArguments& download) {
    if (download.size < 0) {
        return ATTR_NAME_BUFFER_SIZE;
    }
    // An empty image needs no address, so size 0 passes.
    if (download.size > 0 && download.address == 0) {
        return ATTR_NAME_BUFFER_ADDRESS;
    }
    return nullptr;
}

// Where the last chunk starts (chunked) or the image's length (one command).
int64_t LargestField(const Operations::DownloadArguments& download) {
    if (!download.chunked) {
        return download.size;
    }
    if (download.size == 0) {
        return 0;
    }
    // Size 100000 in chunks of 32768 gives 99999 / 32768 = 3, so 98304. The - 1 keeps an exact
    // multiple from counting a chunk that is never sent: 65536 gives 32768.
    return (static_cast<int64_t>(download.size) - 1) / download.transferSize *
           download.transferSize;
}

} // namespace

namespace Operations {

const char* UnusableWriteBufferArgument(const DownloadArguments& download,
                                        const char* transferSizeName) {
    // Must come before LargestField, which divides by the transfer size.
    if (download.chunked && (download.transferSize < 1 || download.transferSize > kWireField24)) {
        return transferSizeName;
    }
    if (const char* image = UnusableImage(download)) {
        return image;
    }
    // In chunks of 32768 an image of 16777216 bytes still fits, as its last chunk starts at
    // 16744448; as one command it is refused.
    return LargestField(download) > kWireField24 ? ATTR_NAME_BUFFER_SIZE : nullptr;
}

const char* UnusableAtaDownloadArgument(const DownloadArguments& download,
                                        const char* transferSizeName) {
    // Offsets and lengths count 512-byte blocks, so 1000 is refused, and the largest chunk is
    // 65535 * 512 = 33553920 bytes.
    if (download.chunked && (download.transferSize < kBlock || download.transferSize % kBlock != 0 ||
                             download.transferSize / kBlock > kBlockField16)) {
        return transferSizeName;
    }
    if (const char* image = UnusableImage(download)) {
        return image;
    }
    if (download.size % kBlock != 0) {
        return ATTR_NAME_BUFFER_SIZE;
    }
    // One command carries the whole image in its block count; chunks carry
    // their block offset.
    return LargestField(download) / kBlock > kBlockField16 ? ATTR_NAME_BUFFER_SIZE : nullptr;
}

void RunDownload(uint8_t code, const Platform::BYTE* image, Platform::DWORD length,
                 Platform::DWORD chunk, Interface::SysMod::SCSIDevice* device,
                 Core::OperationReturn& result, const char* activateLine,
                 const DownloadCommandMaker& make,
                 const std::function<void(const Interface::SysMod::ScsiCommand&)>& afterSend) {
    const bool thenActivate = code == kDownloadThenActivate;
    // The combined code never reaches the maker: it is split into 14 here and 15 below. The maker
    // must not return null, since its result is dereferenced at once.
    std::unique_ptr<Interface::SysMod::ScsiCommand> download =
        make(thenActivate ? kDownloadDeferred : code, image, length, chunk);
    ExecuteAndRecordScsiCommand(*download, device, result);
    // The hook also runs after a failed send; an empty std::function would throw if called.
    if (afterSend) {
        afterSend(*download);
    }
    // After a failed download there is no complete image to activate, so the second command is
    // withheld.
    if (!thenActivate || !result.IsSuccess()) {
        return;
    }
    Common::Log().Printf(kLogMask, "%s", activateLine);
    // Activation carries no data, so the maker must accept a null image with zero length and
    // chunk.
    std::unique_ptr<Interface::SysMod::ScsiCommand> activate = make(kActivate, nullptr, 0, 0);
    ExecuteAndRecordScsiCommand(*activate, device, result);
    if (afterSend) {
        afterSend(*activate);
    }
}

} // namespace Operations
