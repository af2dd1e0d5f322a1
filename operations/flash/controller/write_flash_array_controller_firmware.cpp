/*
 * Transfers a firmware image to an array controller in segments and then tells the controller to
 * flash what it collected. visit chooses between a file and a caller's buffer; both forms validate
 * their input before the first command, then share SendSegments and SendFlash. One result object
 * runs through the whole sequence: the segment loop stops once it shows a failure, and the flash
 * command is sent only while it shows success. Background activity is paused before the transfer
 * and resumed after it on success and failure alike.
 */
#include "operations/flash/controller/write_flash_array_controller_firmware.h"

#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/operations/filter_return.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "operations/flash/controller/read_firmware_file.h"
#include "operations/flash/write_background_activity.h"
#include "schema/array_controller.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t kFlashPassMask = 7;
constexpr int kSegmentLogMask = 2;
constexpr Platform::DWORD kPukaFlashParameter = 2;
// The buffer form's time-out of the flash command without PUKA, in seconds.
constexpr Platform::DWORD kBufferFormFlashTimeout = 60;
// 16,384 * 65,535 = 1,073,725,440 bytes, the largest image whose segment count still fits the
// 16-bit count in the segment word. Both forms compare against it before sending.
constexpr uint64_t kMaxImageSize =
    static_cast<uint64_t>(kControllerImageSegmentSize) * kControllerImageMaxSegments;

class WriteFlashArrayControllerFirmwareFilter : public Core::Filter {
public:
    // Neither the controller's status nor its boot-password lock matters
    // here: only a firmware lock refuses the flash.
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        if (device->AttributeEquals(ATTR_NAME_ENCRYPTION_FW_LOCKED,
                                    ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE)) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED);
        }
        return verdict;
    }
};

// Rounds up so that a partial last segment is counted: 16,384 bytes give 1, 16,385 give 2 and
// 40,000 give 3 (56,383 / 16,384). The 64-bit parameter keeps the addition from wrapping for any
// 32-bit size.
Platform::DWORD SegmentCount(uint64_t size) {
    return static_cast<Platform::DWORD>((size + kControllerImageSegmentSize - 1) /
                                        kControllerImageSegmentSize);
}

// Sent and not looked at, like the pause and the resume.
void SendFreeCollectedBuffer(BMICDevice& controller) {
    NoTransferControllerCommand<FreeCollectedBufferTrait> freeBuffer(
        0, 0, FreeCollectedBufferTrait::Size);
    SendBmicCommand(freeBuffer, controller);
}

// Segments 1 to N while the result stays successful; the first failure is
// recorded and ends the transfer. Each segment is copied into the command's
// own buffer for its one send.
void SendSegments(BMICDevice& controller, const Platform::BYTE* image, Platform::DWORD size,
                  bool logSegments, Core::OperationReturn& result) {
    typedef SetControllerCommand<CollectBufferTrait> CollectCommand;
    const Platform::DWORD count = SegmentCount(size);
    Platform::DWORD offset = 0;
    // The result is tested before each segment, so it must already be successful on entry or
    // nothing is sent. A failed segment ends the loop here, even though offset has moved on.
    for (Platform::DWORD n = 1; n <= count && offset < size && result.IsSuccess(); ++n) {
        // A full segment, or what is left for the last one: 40,000 bytes go out as 16,384, 16,384
        // and 7,232. Comparing the remainder keeps the copy below from reading past the end of the
        // image.
        const Platform::DWORD bytes =
            size - offset < kControllerImageSegmentSize ? size - offset : kControllerImageSegmentSize;
        // The casts to 16 bits lose nothing because both callers refuse images above
        // kMaxImageSize, which keeps count at 65,535 or less.
        CollectCommand collect(ControllerSegmentWord(static_cast<Platform::WORD>(n),
                                                     static_cast<Platform::WORD>(count)),
                               0, CollectCommand::Buffer(bytes));
        std::memcpy(collect.Bytes(), image + offset, bytes);
        ExecuteAndRecordFlashCommand(collect, controller, result);
        // Logged after the send. Since the loop body is entered only with a successful result, a
        // failure seen here belongs to this segment.
        if (logSegments) {
            Common::Log().Printf(kSegmentLogMask, "Firmware segment (%u B) %u/%u %s",
                                 static_cast<unsigned>(bytes), static_cast<unsigned>(n),
                                 static_cast<unsigned>(count),
                                 result.IsSuccess() ? "transferred" : "failed to transfer");
        }
        offset += bytes;
    }
}

void SendFlash(BMICDevice& controller, Platform::DWORD parameter, Platform::DWORD timeout,
               Core::OperationReturn& result) {
    NoTransferControllerCommand<FlashControllerFirmwareTrait> flash(
        parameter, 0, FlashControllerFirmwareTrait::Size);
    // A timeout of 0 means no override: the command keeps the time-out it was constructed with.
    if (timeout != 0) {
        flash.SetTimeout(timeout);
    }
    ExecuteAndRecordFlashCommand(flash, controller, result);
}

} // namespace

// Splits both numbers into bytes and interleaves them. Segment 1 of 3 gives 0x00000301; segment
// 0x0102 of 0x0304 gives 0x03010402. Each byte is widened to an unsigned DWORD before shifting, so
// a high count byte of 0x80 or more does not shift into the sign bit of an int.
Platform::DWORD ControllerSegmentWord(Platform::WORD segment, Platform::WORD count) {
    return static_cast<Platform::DWORD>(segment & 0xFF) |
           static_cast<Platform::DWORD>(count & 0xFF) << 8 |
           static_cast<Platform::DWORD>(segment >> 8) << 16 |
           static_cast<Platform::DWORD>(count >> 8) << 24;
}

namespace Operations {

WriteFlashArrayControllerFirmware::WriteFlashArrayControllerFirmware()
    : Core::DeviceOperation(kFlashPassMask) {}

WriteFlashArrayControllerFirmware::~WriteFlashArrayControllerFirmware() = default;

std::string WriteFlashArrayControllerFirmware::GetName() const {
    return OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE;
}

int32_t WriteFlashArrayControllerFirmware::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

Core::OperationReturn WriteFlashArrayControllerFirmware::visit(Schema::ArrayController& device) {
    // Both buffer arguments are needed to select the buffer form. With only one of them the file
    // form runs, and it reports a missing file name if none was given either.
    if (HasArgument(ATTR_NAME_BUFFER_ADDRESS) && HasArgument(ATTR_NAME_BUFFER_SIZE)) {
        return FlashFromBuffer(device);
    }
    return FlashFromFile(device);
}

Platform::DWORD WriteFlashArrayControllerFirmware::FlashParameter() const {
    // An absent argument or any value other than the enabling one yields 0, the ordinary flash.
    return ArgumentEquals(ATTR_NAME_PUKA, ATTR_VALUE_PUKA_ENABLE) ? kPukaFlashParameter : 0;
}

Core::OperationReturn WriteFlashArrayControllerFirmware::FlashFromFile(BMICDevice& controller) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    if (!HasArgument(ATTR_NAME_FIRMWARE_FILE_NAME)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_FIRMWARE_FILE_NAME,
                            result);
        return result;
    }
    Platform::DWORD size = 0;
    std::unique_ptr<Platform::BYTE[]> image;
    // On failure the result has already been replaced with the read error, so it is returned as it
    // stands and the controller has received nothing.
    if (!ReadFirmwareFile(GetArgumentText(ATTR_NAME_FIRMWARE_FILE_NAME), size, image, result)) {
        return result;
    }
    // The size is known only after the read, so this check comes here, still ahead of the pause
    // and the first segment.
    if (size > kMaxImageSize) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_FIRMWARE_FILE_NAME,
                            result);
        return result;
    }
    SendPauseBackgroundActivity(controller, 0);
    // Empties the collection before segment 1, so that data left from an earlier transfer does not
    // mix with this image.
    SendFreeCollectedBuffer(controller);
    SendSegments(controller, image.get(), size, false, result);
    // A partly transferred image must not be flashed, so a failed segment skips this command. The
    // clean-up and the resume below stand outside the condition and run either way; without the
    // resume, background activity would stay paused after a failure.
    if (result.IsSuccess()) {
        SendFlash(controller, FlashParameter(), 0, result);
    }
    SendFreeCollectedBuffer(controller);
    SendResumeBackgroundActivity(controller, 0);
    return result;
}

Core::OperationReturn WriteFlashArrayControllerFirmware::FlashFromBuffer(BMICDevice& controller) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    const int64_t address = Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS));
    const int32_t size = Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE));
    // Negative sizes must be refused before the unsigned conversions further down, where -1 would
    // turn into a huge value.
    if (size < 0) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE, result);
        return result;
    }
    // An empty image counts as success with nothing sent. This comes before the address check, so
    // address 0 together with size 0 is accepted.
    if (size == 0) {
        return result;
    }
    if (address == 0) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_ADDRESS, result);
        return result;
    }
    if (static_cast<uint64_t>(size) > kMaxImageSize) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE, result);
        return result;
    }
    // The caller's image, only read.
    const Platform::BYTE* image =
        reinterpret_cast<const Platform::BYTE*>(static_cast<uintptr_t>(address));
    SendPauseBackgroundActivity(controller, 0);
    SendFreeCollectedBuffer(controller);
    SendSegments(controller, image, static_cast<Platform::DWORD>(size), true, result);
    if (result.IsSuccess()) {
        const Platform::DWORD parameter = FlashParameter();
        // The 60-second limit goes with parameter 0. With parameter 2 the argument is 0, which
        // makes SendFlash leave the command's time-out alone.
        SendFlash(controller, parameter, parameter == 0 ? kBufferFormFlashTimeout : 0, result);
    }
    SendResumeBackgroundActivity(controller, 0);
    return result;
}

// Builds a tree: the root holds a class for the file name and, on controllers that qualify, a
// second class for the PUKA choice. The buffer arguments are not published here, although visit
// accepts them.
Common::shared_ptr<Core::Capability>
WriteFlashArrayControllerFirmware::CreateCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> file(new CapabilityClass(
        Core::AttributeValue(ATTR_NAME_FIRMWARE_FILE_NAME),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_FILE),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_OPEN)));
    Core::CapabilityPublisher::PublishCapability(
        *file, Common::shared_ptr<Core::Capability>(
                   new CapabilityInstance(Core::AttributeValue(""), true, false)));
    Core::CapabilityPublisher::PublishCapability(*root, file);
    // The null test comes first, so a call without a device still returns the file part. The PUKA
    // class needs both the matching firmware family and the support attribute.
    if (device &&
        device->AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM) &&
        device->AttributeEquals(ATTR_NAME_IS_PUKA_SUPPORTED, ATTR_VALUE_IS_PUKA_SUPPORTED_TRUE)) {
        Common::shared_ptr<Core::Capability> puka(new CapabilityClass(
            Core::AttributeValue(ATTR_NAME_PUKA), Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_STRING),
            Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
            Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
            Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
        Core::CapabilityPublisher::PublishCapability(
            *puka, Common::shared_ptr<Core::Capability>(
                       new CapabilityInstance(Core::AttributeValue(ATTR_VALUE_PUKA_ENABLE), false, false)));
        // Choosing this value makes FlashParameter return 0, the same as leaving the argument out.
        Core::CapabilityPublisher::PublishCapability(
            *puka, Common::shared_ptr<Core::Capability>(
                       new CapabilityInstance(Core::AttributeValue(ATTR_VALUE_PUKA_DISABLE), true, true)));
        Core::CapabilityPublisher::PublishCapability(*root, puka);
    }
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashArrayControllerFirmware::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashArrayControllerFirmwareFilter());
}

} // namespace Operations
