/*
 * Sends a firmware image from the caller's memory to one enclosure processor and, behind an array
 * controller, waits for the processor to reappear. visit checks the arguments, captures the
 * identity with SEPPing, runs one or two FlashSESFirmware commands according to the mode, then
 * polls Ping and adds the unique id to the result. The identity must be captured before the first
 * download command, as the processor may drop out afterwards. The filter separately decides
 * whether the operation is offered for a device.
 */
#include "operations/flash/ses/write_flash_ses_firmware.h"

#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/pair.h"
#include "foundation/time.h"
#include "operations/flash/execute_and_record_scsi_command.h"
#include "operations/flash/flash_capability_classes.h"
#include "operations/flash/sep/sep_flash_filter.h"
#include "operations/flash/ses/sep_ping.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/commands/firmware_downloads.h"

#include <cstdint>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

constexpr int32_t kFlashPassMask = 7;
constexpr int kLogMask = 2;

constexpr uint8_t kModeActivate = 15;
constexpr uint8_t kModeDownloadDeferred = 14;
// This value does not go out as a WRITE BUFFER mode: visit turns it into a mode 14 download
// followed by a mode 15 activation.
constexpr uint8_t kModeDownloadThenActivate = 239;
constexpr int32_t kDefaultTransferSize = 4096;
// Held in 64 bits so that the sizes compared with it are widened first and cannot overflow.
constexpr int64_t kMaxWireField = 0xFFFFFF; // the 24-bit offset and length
constexpr uint32_t kWaitSeconds = 60;
// Must divide kWaitSeconds evenly: the wait loop subtracts it from an unsigned counter and stops
// only at exactly 0.
constexpr uint32_t kProbeIntervalSeconds = 15;

// Modes whose image is split into pieces of the transfer size. CreateCapability passes this same
// test on, so a change here affects the published capability too.
bool IsChunkedMode(uint8_t mode) {
    return mode == 1 || mode == 7 || mode == kModeDownloadDeferred ||
           mode == kModeDownloadThenActivate;
}

// Mode 5 carries its image in one command, so its whole length, not a chunk offset, has to fit the
// 24-bit field.
bool IsImageMode(uint8_t mode) {
    return mode == 5 || IsChunkedMode(mode);
}

// The argument a mode's sizes make unusable, or null. Only for modes that
// carry an image.
const char* UnusableArgument(uint8_t mode, int64_t address, int32_t size, int32_t transferSize) {
    // Has to come first, because the transfer size is the divisor further down and 0 must not
    // reach it.
    if (IsChunkedMode(mode) && (transferSize < 1 || transferSize > kMaxWireField)) {
        return ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE;
    }
    // Mode 239 needs an image because its second step activates what the first one stored; the
    // other image modes let size 0 through.
    if (size < 0 || (mode == kModeDownloadThenActivate && size == 0)) {
        return ATTR_NAME_BUFFER_SIZE;
    }
    // Subtracting 1 finds where the last chunk starts, even for exact multiples. Size 10000 with
    // transfer size 4096 gives 9999 / 4096 = 2, so offset 8192; size 8192 gives 4096, not 8192.
    if (size > 0) {
        // The offset of the last chunk (chunked) or the length (one command).
        const int64_t largest =
            IsChunkedMode(mode) ? (static_cast<int64_t>(size) - 1) / transferSize * transferSize
                                : static_cast<int64_t>(size);
        // With 4096-byte chunks an image of 16,777,216 bytes still passes, its last chunk starting
        // at 16,773,120; one byte more starts a chunk at 16,777,216 and is refused. In mode 5 the
        // limit is 16,777,215 bytes.
        if (largest > kMaxWireField) {
            return ATTR_NAME_BUFFER_SIZE;
        }
        if (address == 0) {
            return ATTR_NAME_BUFFER_ADDRESS;
        }
    }
    return nullptr;
}

} // namespace

// visit holds the transfer size only to the 24-bit field, not to this figure, so a caller choosing
// a size has to ask here.
uint32_t SESTransferSizeMaximum(const Common::shared_ptr<Core::Device>& sep) {
    return Operations::FlashTransferSizeMaximum(sep);
}

Core::FilterReturn WriteFlashSESFirmwareFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    bool behindAdapter = false;
    Common::shared_ptr<Core::Device> owner = ApplyOwnerStatus(device, verdict, behindAdapter);
    // Behind an adapter the controller firmware rules do not apply, so this branch returns before
    // they are reached.
    if (behindAdapter) {
        if (!owner->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA)) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        }
        return verdict;
    }
    // Asked only while the verdict is still available, so a reason set by the owner's status is
    // not overwritten.
    if (verdict.available && device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SEP) &&
        !MeetsFlashControllerFirmware(owner)) {
        SetUnavailableReason(verdict,
                             ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE);
    }
    return verdict;
}

namespace Operations {

WriteFlashSESFirmware::WriteFlashSESFirmware() : Core::DeviceOperation(kFlashPassMask) {}

WriteFlashSESFirmware::~WriteFlashSESFirmware() = default;

std::string WriteFlashSESFirmware::GetName() const {
    return OPERATION_WRITE_FLASH_SES_FIRMWARE;
}

int32_t WriteFlashSESFirmware::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

Core::OperationReturn WriteFlashSESFirmware::visit(Schema::SEP& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // A missing argument does not return at once: the remaining presence checks run too, and the
    // IsSuccess test after the capture ends the call before any download command.
    if (!HasArgument(ATTR_NAME_SCSI_WRITE_BUFFER_MODE)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_SCSI_WRITE_BUFFER_MODE,
                            result);
    }
    const uint8_t mode = Common::ParseDecimalUInt8(GetArgumentText(ATTR_NAME_SCSI_WRITE_BUFFER_MODE));
    // Activation is the one mode that needs no address and size. An unsupported mode must have
    // them too before it reaches the final branch and is refused there.
    if (mode != kModeActivate) {
        for (const char* name : {ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE}) {
            if (!HasArgument(name)) {
                ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, result);
            }
        }
    }
    Common::shared_ptr<Core::Device> sep = device.GetSharedThis();
    Common::shared_ptr<Core::Device> owner = FindOwningController(sep);
    const bool viaArrayController =
        owner && !owner->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA);
    SEPPing ping(sep); // captures the identity before anything is sent
    if (!result.IsSuccess()) {
        return result;
    }

    const int64_t address = Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS));
    const int32_t size = Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE));
    const int32_t transferSize = HasArgument(ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE)
                                     ? Common::ParseSignedInt(
                                           GetArgumentText(ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE))
                                     : kDefaultTransferSize;
    const uint8_t bufferId = Common::ParseDecimalUInt8(GetArgumentText(ATTR_NAME_SCSI_WRITE_BUFFER_ID));
    // Runs before the casts to DWORD below, where a negative size would turn into a very large
    // length.
    if (IsImageMode(mode)) {
        const char* unusable = UnusableArgument(mode, address, size, transferSize);
        if (unusable != nullptr) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, unusable, result);
            return result;
        }
    }

    Common::Log log;
    log.Printf(kLogMask, "Flash started SCSI WRITE BUFFER - mode:0x%02X,ts:%d", mode, transferSize);
    // The address arrives as a number in text form and is used directly as a pointer, so the
    // caller's buffer must be in this process and stay readable until visit returns.
    const Platform::BYTE* image =
        reinterpret_cast<const Platform::BYTE*>(static_cast<uintptr_t>(address));
    const Platform::DWORD imageLength = static_cast<Platform::DWORD>(size);
    const Platform::DWORD chunkSize = static_cast<Platform::DWORD>(transferSize);
    if (mode == kModeDownloadThenActivate) {
        Interface::SysMod::FlashSESFirmware download(kModeDownloadDeferred, image, imageLength,
                                                     chunkSize, bufferId);
        ExecuteAndRecordScsiCommand(download, &device, result);
        // Of the three sending branches, this one alone adds the command's additional status, and
        // only for a device flash error.
        if (result.GetAttributeText(ATTR_NAME_STATUS) == ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR) {
            result.SetAttribute(
                Attribute(ATTR_NAME_ADDITIONAL_STATUS, Common::FormatUnsignedDecimal(download.GetAdditionalStatus())));
            log.Printf(kLogMask, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
        }
        // Activation follows only a successful download; after a failure the result keeps the
        // download's status.
        if (result.IsSuccess()) {
            Interface::SysMod::FlashSESFirmware activate(kModeActivate, nullptr, 0, 0, 0);
            ExecuteAndRecordScsiCommand(activate, &device, result);
        }
    } else if (mode == kModeActivate) {
        Interface::SysMod::FlashSESFirmware activate(kModeActivate, nullptr, 0, 0, 0);
        ExecuteAndRecordScsiCommand(activate, &device, result);
    } else if (IsImageMode(mode)) {
        Interface::SysMod::FlashSESFirmware download(mode, image, imageLength, chunkSize, bufferId);
        ExecuteAndRecordScsiCommand(download, &device, result);
    } else {
        // Reached by modes outside the supported set, such as 2. Unlike the size checks, this
        // result names no argument.
        result = Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    }

    if (result.IsSuccess() && viaArrayController) {
        log.Printf(kLogMask, "Waiting for device (max %d seconds)", static_cast<int>(kWaitSeconds));
        uint32_t left = kWaitSeconds;
        // Probes come first and sleeps after: with 60 and 15 seconds there are up to five probes,
        // at about 0, 15, 30, 45 and 60 seconds, and four sleeps. The time the probes take is not
        // counted.
        while (!ping.Ping()) {
            if (left == 0) {
                log.Printf(kLogMask, "WARNING: Device did not answer ping after 60 seconds!");
                break;
            }
            Common::SleepMilliseconds(kProbeIntervalSeconds * 1000);
            left -= kProbeIntervalSeconds;
        }
    }
    // Judges the commands alone, so "Flash succeeded" can follow the warning about a processor
    // that did not come back.
    log.Printf(kLogMask, result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    // Added after failed commands as well, but not when visit returned early over its arguments.
    if (sep) {
        result.SetAttributeIfNotEmpty(
            Attribute(ATTR_NAME_UNIQUE_ID, sep->GetAttributeText(ATTR_NAME_UNIQUE_ID)), false);
    }
    return result;
}

// The mode list must change together with the branches in visit, since a mode offered here but not
// handled there ends as an invalid argument.
Common::shared_ptr<Core::Capability>
WriteFlashSESFirmware::CreateCapability(Common::shared_ptr<Core::Device> device) {
    // Mode 15 (activation) takes no argument.
    return Operations::BufferIdAndModesCapability(device, {1, 5, 7, 14, 239, 15}, IsChunkedMode,
                                                  kModeActivate,
                                                  static_cast<uint32_t>(kDefaultTransferSize));
}

Common::shared_ptr<Core::Filter> WriteFlashSESFirmware::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashSESFirmwareFilter());
}

} // namespace Operations
