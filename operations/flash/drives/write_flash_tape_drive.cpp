/*
 * Runs a tape drive firmware download from the caller's arguments and publishes the arguments it
 * takes. visit does the whole job in order: it reads mode and buffer id, demands the image
 * arguments, checks a known mode against the wire limits, and has RunDownload send the commands
 * built by its lambda. Whether a mode is chunked comes from IsWholeImageMode both in visit and in
 * CreateCapability, so sending and advertising agree. Every path past the missing-argument check
 * ends by adding the drive's unique id to the result.
 */
#include "operations/flash/drives/write_flash_tape_drive.h"

#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/operations/filter_return.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/pair.h"
#include "operations/flash/drives/drive_downloads.h"
#include "operations/flash/filter_controller_status.h"
#include "operations/flash/flash_capability_classes.h"
#include "schema/drives/drive_devices.h"
#include "sysmod/commands/firmware_downloads.h"

#include <cstdint>
#include <memory>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

constexpr int32_t kFlashPassMask = 7;
constexpr int kLogMask = 2;
constexpr uint8_t kDefaultMode = 7;
constexpr int32_t kDefaultTransferSize = 32768;
// Used only for the capability; visit takes kDefaultTransferSize when the argument is absent.
constexpr uint32_t kAdvertisedTransferSize = 4096;
// The modes visit will send. CreateCapability repeats the same list as a literal, so a new mode
// has to be added in both places.
constexpr uint8_t kModes[] = {4, 5, 6, 7, 14, 239};

// Asks the command layer for the shape of the mode, so no second table of whole and chunked modes
// is kept here.
bool IsWholeImageMode(uint8_t mode) {
    return Interface::SysMod::WriteBufferDownloadShape(mode) ==
           Interface::SysMod::DownloadShape::WholeImage;
}

bool IsKnownMode(uint8_t mode) {
    for (uint8_t known : kModes) {
        if (known == mode) {
            return true;
        }
    }
    return false;
}

// Handed to RunDownload as `afterSend`, so it also reports failed sends. For mode 239 it runs
// after the mode-14 download and again after the activation, if that is sent.
void LogStatusBlock(const Interface::SysMod::ScsiCommand& command) {
    Common::Log().Printf(
        kLogMask,
        "\nLowLevelStatus...%d\nCommandStatus....0x%X\nScsiStatus.......0x%02X\nSenseKey.........0x%02X"
        "\nASC..............0x%02X\nASCQ.............0x%02X\n",
        static_cast<int>(command.GetLowLevelStatus()), static_cast<unsigned>(command.GetCommandStatus()),
        command.GetSCSIStatus(), command.GetSenseKey(), command.GetASC(), command.GetASCQ());
}

} // namespace

namespace Operations {

WriteFlashTapeDrive::WriteFlashTapeDrive() : Core::DeviceOperation(kFlashPassMask) {}
WriteFlashTapeDrive::~WriteFlashTapeDrive() = default;

std::string WriteFlashTapeDrive::GetName() const {
    return OPERATION_WRITE_FLASH_TAPE_DRIVE;
}

int32_t WriteFlashTapeDrive::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

Core::OperationReturn WriteFlashTapeDrive::visit(Schema::TapeDrive& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    const uint8_t mode = HasArgument(ATTR_NAME_SCSI_WRITE_BUFFER_MODE)
                             ? Common::ParseDecimalUInt8(GetArgumentText(ATTR_NAME_SCSI_WRITE_BUFFER_MODE))
                             : kDefaultMode;
    const uint8_t bufferId = Common::ParseDecimalUInt8(GetArgumentText(ATTR_NAME_SCSI_WRITE_BUFFER_ID));
    // An activation alone needs no image; it is refused below all the same.
    if (mode != 15) {
        for (const char* name : {ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE}) {
            if (!HasArgument(name)) {
                ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, result);
            }
        }
    }
    // A missing argument ends the operation here, before the unique id is added and before
    // anything is logged.
    if (!result.IsSuccess()) {
        return result;
    }
    DownloadArguments download;
    download.address = Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS));
    download.size = Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE));
    // The transfer size below is read for whole-image modes too, but counts only when this is
    // true.
    download.chunked = !IsWholeImageMode(mode);
    download.transferSize = HasArgument(ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE)
                                ? Common::ParseSignedInt(GetArgumentText(ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE))
                                : kDefaultTransferSize;
    const bool known = IsKnownMode(mode);
    // Null has two meanings here: the arguments fit, or the mode is unknown and was not checked.
    // The test of `known` further down tells them apart.
    const char* unusable =
        known ? UnusableWriteBufferArgument(download, ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE) : nullptr;
    if (unusable != nullptr) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, unusable, result);
    } else {
        // Mode 9, for example, comes this way: it is unknown, so `unusable` is null, the start
        // line is logged, the result becomes ARGUMENT_INVALID and "Flash failed" follows.
        Common::Log log;
        log.Printf(kLogMask, "Flash started SCSI WRITE BUFFER - mode:0x%02X id:0x%02X", mode, bufferId);
        if (known) {
            const Platform::DWORD length = static_cast<Platform::DWORD>(download.size);
            // With mode 4 or 5 the chunk is the full length, so the image goes out in one command.
            const Platform::DWORD chunk =
                download.chunked ? static_cast<Platform::DWORD>(download.transferSize) : length;
            // The lambda holds the buffer id by value and puts it into each command it builds,
            // whichever code RunDownload asks for.
            RunDownload(mode, reinterpret_cast<const Platform::BYTE*>(static_cast<uintptr_t>(download.address)),
                        length, chunk, &device, result, "Activating firmware SCSI WRITE BUFFER",
                        [bufferId](uint8_t code, const Platform::BYTE* image, Platform::DWORD bytes,
                                   Platform::DWORD chunkSize) {
                            return std::unique_ptr<Interface::SysMod::ScsiCommand>(
                                new Interface::SysMod::FlashPhysicalDriveFirmware(
                                    code, image, bytes, chunkSize, bufferId));
                        },
                        LogStatusBlock);
        } else {
            result = Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);
        }
        log.Printf(kLogMask, result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    }
    // Set last because the refusal of an unknown mode replaces the whole result.
    result.SetAttributeIfNotEmpty(
        Attribute(ATTR_NAME_UNIQUE_ID, device.GetAttributeText(ATTR_NAME_UNIQUE_ID)), false);
    return result;
}

Common::shared_ptr<Core::Capability>
WriteFlashTapeDrive::CreateCapability(Common::shared_ptr<Core::Device> device) {
    // The lambda must stay without captures, since the parameter is a plain function pointer. The
    // 0 is the bare mode and means that no mode is published without its image arguments.
    return BufferIdAndModesCapability(
        device, {4, 5, 6, 7, 14, 239}, [](uint8_t mode) { return !IsWholeImageMode(mode); }, 0,
        kAdvertisedTransferSize);
}

Common::shared_ptr<Core::Filter> WriteFlashTapeDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashTapeDriveFilter());
}

} // namespace Operations

// The controller-status filter alone decides; its verdict is passed on as it is.
Core::FilterReturn WriteFlashTapeDriveFilter::apply(Common::shared_ptr<Core::Device> device) {
    FilterControllerStatus status;
    return Core::Filter::Apply(status, device);
}
