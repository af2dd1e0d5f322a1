/*
 * Checks whether a drive may take a deferred firmware update, reads the controller's update
 * status, and stages an update for the next reboot. The write path checks the arguments, has
 * PhysicalDriveCinder build the whole image in memory, sends it to the controller in numbered
 * segments of 32768 bytes and queues it once every segment has succeeded. Both operations receive
 * buffer addresses as argument text and use them as pointers in this process, so the caller's
 * memory must stay valid during the call. One filter serves both, with extra drive and port checks
 * for the write.
 */
#include "operations/flash/deferred/deferred_update_operations.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/operations/argument_error.h"
#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/devices/device_association.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/pair.h"
#include "operations/flash/deferred/physical_drive_cinder.h"
#include "operations/flash/flash_capability_classes.h"
#include "operations/flash/filter_controller_status.h"

#include <algorithm>
#include <cstring>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

constexpr int32_t kFlashPassMask = 7;
constexpr int kLogMask = 2;
constexpr int kSegmentLogMask = 0x1FFF;
constexpr uint32_t kSegmentSize = 32768;
constexpr uint32_t kPadding = 512;
constexpr uint32_t kMaximumSegments = 255; // one byte each for count and number
constexpr int64_t kMaximumPayload = 0xFFFFFF; // the WRITE BUFFER's 24-bit fields
constexpr size_t kDumpPiece = 2046;
constexpr int32_t kDefaultTransferSize = 32768;
constexpr uint32_t kMaximumTransferSize = 131072; // advertised; larger sizes are taken
constexpr uint8_t kDefaultMode = 7;
constexpr uint32_t kQueueOnReboot = 2;

// Names the same modes as `whole` in Cinder::BuildInstructions. If the two drift apart, a transfer
// size of 0 could pass the check below for a mode that splits the payload.
bool CarriesWhole(uint8_t mode) {
    return mode == 5 || mode == 10;
}

// The argument that makes the write unusable, or null.
const char* UnusableArgument(int64_t address, int32_t size, uint8_t mode, int32_t transferSize) {
    // Rejecting negative sizes first makes the later casts to unsigned types hold the true value.
    if (size < 0 || size > kMaximumPayload) {
        return ATTR_NAME_BUFFER_SIZE;
    }
    // An empty payload is allowed and makes the address and transfer size irrelevant; Build then
    // copies nothing.
    if (size == 0) {
        return nullptr;
    }
    if (address == 0) {
        return ATTR_NAME_BUFFER_ADDRESS;
    }
    // Also keeps the division below from a zero or negative divisor.
    if (!CarriesWhole(mode) && transferSize < 1) {
        return ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE;
    }
    // The image holds at least the fixed part, REQUEST SENSE, the segments
    // and the payload.
    const uint64_t segments =
        CarriesWhole(mode) ? 1 : (static_cast<uint64_t>(size) + transferSize - 1) / transferSize;
    // Small transfer sizes lengthen the table: 8000000 bytes at 512 need 15625 segments and
    // 8625244 bytes in all, over the limit of 255 x 32768 = 8355840, while at 32768 they need 245
    // segments and 8010044 bytes and fit. This is a lower bound, so that Build is not run for an
    // image that cannot fit.
    const uint64_t least = Cinder::kFixedSize + Cinder::kInstructionSize * (1 + segments) +
                           static_cast<uint64_t>(size);
    if (least > static_cast<uint64_t>(kMaximumSegments) * kSegmentSize) {
        return ATTR_NAME_BUFFER_SIZE;
    }
    return nullptr;
}

Platform::WORD DriveNumber(Core::Device& drive) {
    uint16_t number = 0;
    Common::ParseDecimalUInt16(drive.GetAttributeText(ATTR_NAME_DEVICE_NUMBER), number);
    return number;
}

// Goes through both names without stopping, so each missing argument is reported; the caller reads
// the outcome from `result`.
void MissingArguments(const Core::DeviceOperation& operation, Core::OperationReturn& result) {
    for (const char* name : {ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE}) {
        if (!operation.HasArgument(name)) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, result);
        }
    }
}

// A numeric class with one instance of empty value, neither default nor
// current, and a maximum when given.
Common::shared_ptr<Core::Capability> OpenNumericClass(const char* name, uint32_t maximum = 0) {
    Common::shared_ptr<Core::Capability> numeric = Operations::FlashNumericClass(name);
    // 0 stands for no maximum, not for a maximum of 0.
    if (maximum != 0) {
        Operations::SetFlashMaximum(*numeric, maximum);
    }
    Operations::AddFlashInstance(*numeric, Core::AttributeValue(""), false);
    return numeric;
}

// The array controller of the filter: from the drive's owning controller,
// the first array controller at or below it.
Common::shared_ptr<Core::Device> FilterArrayController(Common::shared_ptr<Core::Device> drive) {
    Common::shared_ptr<Core::Device> owner = FindOwningController(drive);
    // A drive without an owner gives a null controller, which the filter treats like a missing
    // DDFF version.
    if (!owner) {
        return owner;
    }
    Core::DeviceFinder finder(owner);
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_ARRAY_CONTROLLER)));
    return finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
}

std::string TextOr(const Common::shared_ptr<Core::Device>& device, const char* name,
                   const char* otherwise) {
    // A null device and a missing attribute both give the fallback, so callers can pass the result
    // of a failed lookup.
    return device && device->HasAttribute(name) ? device->GetAttributeText(name) : otherwise;
}

Common::shared_ptr<Core::Device> AttachedPort(Core::Device& drive) {
    Common::shared_ptr<Core::DeviceAssociation> association =
        drive.GetAssociation(ASSOCIATION_PORT_DEVICE);
    // A missing or empty association gives null; TextOr then reports the port modes as unknown.
    if (!association || association->DevicesBegin() == association->DevicesEnd()) {
        return Common::shared_ptr<Core::Device>();
    }
    return *association->DevicesBegin();
}

} // namespace

// The checks run from general to specific and the first failure sets the reason. The status filter
// comes first, then the controller's DDFF version, the drive's interface and, for the write, the
// drive type and the HBA modes.
Core::FilterReturn SenseDeferredUpdateFilter::apply(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Device> controller = FilterArrayController(device);
    FilterControllerStatus status;
    Core::FilterReturn verdict = Core::Filter::Apply(status, device);
    if (!verdict.available) {
        return verdict;
    }
    const std::string interface = TextOr(device, ATTR_NAME_INTERFACE, "");
    const bool sas = interface == ATTR_VALUE_INTERFACE_SAS || interface == ATTR_VALUE_INTERFACE_SAS_SSD;
    const bool sata =
        interface == ATTR_VALUE_INTERFACE_SATA || interface == ATTR_VALUE_INTERFACE_SATA_SSD;
    if (!controller || !controller->HasAttribute(ATTR_NAME_DDFF_VERSION)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE);
        return verdict;
    }
    const std::string version = controller->GetAttributeText(ATTR_NAME_DDFF_VERSION);
    // SSD variants count with their interface. The SAS-only version refuses a SATA drive, the
    // SAS-and-SATA version accepts it, and a version text that is neither of the two restricts
    // nothing here.
    if ((version == ATTR_VALUE_DDFF_VERSION_SAS_ONLY && !sas) ||
        (version == ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA && !sas && !sata)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF);
        return verdict;
    }
    // Reading the status needs no more; the drive-type and mode rules apply to writing alone.
    if (!write) {
        return verdict;
    }
    if (!device->HasAttribute(ATTR_NAME_DRIVE_TYPE)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_UNAVAILABLE);
        return verdict;
    }
    const std::string type = device->GetAttributeText(ATTR_NAME_DRIVE_TYPE);
    Common::shared_ptr<Core::Device> port = AttachedPort(*device);
    const std::string controllerMode =
        TextOr(controller, ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_UNKNOWN);
    const std::string pendingControllerMode = TextOr(
        controller, ATTR_NAME_PENDING_CONTROLLER_MODE, ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN);
    const std::string portMode = TextOr(port, ATTR_NAME_PORT_MODE, ATTR_VALUE_PORT_MODE_UNKNOWN);
    const std::string pendingPortMode =
        TextOr(port, ATTR_NAME_PENDING_PORT_MODE, ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN);
    // One match is enough, and pending modes count like current ones, so a switch to HBA that is
    // still waiting already blocks the write.
    const bool hba = type == ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID ||
                     type == ATTR_VALUE_DRIVE_TYPE_HBA_MODE ||
                     type == ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING ||
                     controllerMode == ATTR_VALUE_CONTROLLER_MODE_HBA ||
                     pendingControllerMode == ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA ||
                     portMode == ATTR_VALUE_PORT_MODE_HBA ||
                     pendingPortMode == ATTR_VALUE_PENDING_PORT_MODE_HBA;
    // On a mixed port just the unassigned drives are refused; a drive of another type passes
    // unless the HBA test catches it.
    const bool unassignedOnMixed = type == ATTR_VALUE_DRIVE_TYPE_UNASSIGNED &&
                                   (portMode == ATTR_VALUE_PORT_MODE_MIXED ||
                                    pendingPortMode == ATTR_VALUE_PENDING_PORT_MODE_MIXED);
    if (hba || unassignedOnMixed) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA);
    }
    return verdict;
}

namespace Operations {

// The sense of the controller's deferred-update status.

SenseDeferredUpdate::SenseDeferredUpdate() : Core::DeviceOperation(kFlashPassMask) {}
SenseDeferredUpdate::~SenseDeferredUpdate() = default;

std::string SenseDeferredUpdate::GetName() const {
    return OPERATION_SENSE_DEFERRED_UPDATE_STATUS;
}

int32_t SenseDeferredUpdate::GetKind() const {
    return Core::DeviceOperation::KIND_READ;
}

Core::OperationReturn SenseDeferredUpdate::visit(Schema::PhysicalDrive& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    MissingArguments(*this, result);
    if (!result.IsSuccess()) {
        return result;
    }
    const Platform::WORD number = DriveNumber(device);
    const int32_t size = Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE));
    const int64_t address = Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS));
    // The size must be exactly 156: the reply is copied in up to that length, and the caller's
    // buffer has to hold it.
    if (size != static_cast<int32_t>(Cinder::kStatusReplySize)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE, result);
        return result;
    }
    if (address == 0) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_ADDRESS, result);
        return result;
    }
    SenseControllerCommand<SenseDeferredUpdateStatusTrait> sense(
        PhysicalDriveParameter(number), PhysicalDriveByte9(number), Cinder::kStatusReplySize);
    // The caller's memory is written only after full success; on a failed command it keeps its old
    // content.
    if (ExecuteAndRecordCommand(sense, device, result) && result.IsSuccess()) {
        const size_t held = static_cast<size_t>(sense.GetBuffer().ByteSize());
        // The smaller of the two sizes bounds the copy, so it reads no further than the command's
        // buffer and writes no more than 156 bytes.
        std::memcpy(reinterpret_cast<void*>(static_cast<intptr_t>(address)), sense.Bytes(),
                    std::min<size_t>(held, Cinder::kStatusReplySize));
    }
    return result;
}

Common::shared_ptr<Core::Capability> SenseDeferredUpdate::CreateCapability(
    Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Core::CapabilityPublisher::PublishCapability(*root, OpenNumericClass(ATTR_NAME_BUFFER_ADDRESS));
    Core::CapabilityPublisher::PublishCapability(*root, OpenNumericClass(ATTR_NAME_BUFFER_SIZE));
    return root;
}

Common::shared_ptr<Core::Filter> SenseDeferredUpdate::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new SenseDeferredUpdateFilter(false));
}

// The write of a deferred update.

PhysicalDriveWriteDeferredUpdate::PhysicalDriveWriteDeferredUpdate()
    : Core::DeviceOperation(kFlashPassMask) {}
PhysicalDriveWriteDeferredUpdate::~PhysicalDriveWriteDeferredUpdate() = default;

std::string PhysicalDriveWriteDeferredUpdate::GetName() const {
    return OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE;
}

int32_t PhysicalDriveWriteDeferredUpdate::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

Core::OperationReturn PhysicalDriveWriteDeferredUpdate::visit(Schema::PhysicalDrive& device) {
    Common::Log log;
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    MissingArguments(*this, result);
    if (result.IsSuccess()) {
        // Transfer size and mode are optional; without them the write uses 32768 and mode 7. The
        // mode is not compared here with the advertised list, so mode 10 or 13 is taken as well.
        const int32_t transferSize =
            HasArgument(ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE)
                ? Common::ParseSignedInt(GetArgumentText(ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE))
                : kDefaultTransferSize;
        const uint8_t mode =
            HasArgument(ATTR_NAME_SCSI_WRITE_BUFFER_MODE)
                ? Common::ParseDecimalUInt8(GetArgumentText(ATTR_NAME_SCSI_WRITE_BUFFER_MODE))
                : kDefaultMode;
        const int32_t size = Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE));
        const int64_t address = Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS));
        // Has to come before Build, which reads `size` bytes from the address.
        const char* unusable = UnusableArgument(address, size, mode, transferSize);
        if (unusable != nullptr) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, unusable, result);
        } else {
            PhysicalDriveCinder builder;
            builder.Build(device.GetSharedThis(),
                          reinterpret_cast<const void*>(static_cast<intptr_t>(address)),
                          static_cast<uint32_t>(size), mode, false,
                          static_cast<uint32_t>(transferSize));
            // The earlier estimate was a minimum. The finished image is measured again because the
            // builder's list may hold more records, such as an activation for mode 14, and the
            // segment count must fit one byte.
            if (builder.GetImageSize() > kMaximumSegments * kSegmentSize) {
                ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE,
                                    result);
            } else {
                const std::string text = builder.ToText();
                log.Printf(kLogMask, "Flash Started Cinder Deferred");
                result = SendImage(device, builder);
                if (!result.IsSuccess()) {
                    // Written in pieces: a dump of 5000 characters gives 2046, 2046 and 908.
                    for (size_t at = 0; at < text.size(); at += kDumpPiece) {
                        log.Printf(kSegmentLogMask, "\n%s", text.substr(at, kDumpPiece).c_str());
                    }
                } else {
                    // Runs after all segments have succeeded; its result replaces the transfer's,
                    // so a failed queue command fails the whole write.
                    result = QueueUpdate(device);
                }
            }
        }
    }
    // Reached on every path, so rejected arguments are logged as a failure too.
    log.Printf(kLogMask, result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    return result;
}

Core::OperationReturn PhysicalDriveWriteDeferredUpdate::SendImage(Schema::PhysicalDrive& drive,
                                                                  const Cinder& builder) {
    Common::Log log;
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    const Platform::WORD number = DriveNumber(drive);
    const uint32_t size = builder.GetImageSize();
    // An image of 65860 bytes pads to 66048, which holds 2 full segments; 2 x 32768 = 65536 is
    // less than 65860, so the count becomes 3. Since 32768 is a multiple of 512, the result equals
    // the size divided by the segment size, rounded up.
    const uint32_t padded = (size + kPadding - 1) / kPadding * kPadding;
    uint32_t count = padded / kSegmentSize;
    if (count * kSegmentSize < size) {
        ++count;
    }
    log.Printf(kSegmentLogMask, "size:%d padded:%d chunksize:%d chunks:%d\n",
               static_cast<int>(size), static_cast<int>(padded), static_cast<int>(kSegmentSize),
               static_cast<int>(count));
    typedef SetControllerCommand<WriteDeferredUpdateTrait> SegmentCommand;
    SegmentCommand::Buffer staging(static_cast<std::uint64_t>(kSegmentSize));
    const uint8_t* image = builder.GetImage();
    uint32_t offset = 0;
    uint32_t imageLeft = size;
    // Segments count from 1, and the first failure ends the loop, leaving the rest unsent.
    for (uint32_t segment = 1; segment <= count && result.IsSuccess(); ++segment) {
        // In the 65860-byte example the third segment takes 324 bytes, which leaves 32444 of the
        // staging buffer to clear.
        const uint32_t taken = std::min(kSegmentSize, imageLeft);
        if (taken != 0) {
            std::memcpy(staging.Bytes(), image + offset, taken);
        }
        // Past the image the segment carries zeros, the padding and beyond.
        std::memset(staging.Bytes() + taken, 0, kSegmentSize - taken);
        // The count sits in bits 16-23 and the number in bits 8-15, so segment 2 of 3 adds
        // 0x00030200. The 255-segment limit checked before sending keeps the masks from cutting
        // either value.
        const Platform::DWORD parameter = PhysicalDriveParameter(number) |
                                          ((count & 0xFF) << 16) | ((segment & 0xFF) << 8);
        SegmentCommand command(parameter, PhysicalDriveByte9(number), staging);
        ExecuteAndRecordCommand(command, drive, result);
        log.Printf(kSegmentLogMask,
                   result.IsSuccess() ? "Cinder segment %d/%d transferred"
                                      : "Cinder segment %d/%d transfer FAILED",
                   static_cast<int>(segment), static_cast<int>(count));
        offset += taken;
        imageLeft -= taken;
    }
    return result;
}

// Sends the queue value for the drive in the first four bytes of the command's buffer. It does not
// check that an image was sent; keeping that order is up to visit.
Core::OperationReturn PhysicalDriveWriteDeferredUpdate::QueueUpdate(Schema::PhysicalDrive& drive) {
    Common::Log log;
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    const Platform::WORD number = DriveNumber(drive);
    log.Printf(kLogMask, "Queuing update on next reboot");
    typedef SetPhysicalDriveCommand<SetDeferredUpdateStatusTrait, 0> QueueCommand;
    QueueCommand::Buffer value;
    const uint32_t queue = kQueueOnReboot;
    std::memcpy(value.Bytes(), &queue, sizeof(queue));
    QueueCommand command(number, value);
    ExecuteAndRecordCommand(command, drive, result);
    return result;
}

// Publishes under a mode's instance instead of the root, so the transfer size is offered just for
// the modes that split the payload.
void PhysicalDriveWriteDeferredUpdate::AddTransferSizeCapability(Core::Capability& mode) {
    Common::shared_ptr<Core::Capability> transfer =
        FlashNumericClass(ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE);
    SetFlashMaximum(*transfer, kMaximumTransferSize);
    AddFlashInstance(*transfer,
                     Core::AttributeValue(static_cast<unsigned int>(kDefaultTransferSize)), true);
    Core::CapabilityPublisher::PublishCapability(mode, transfer);
}

Common::shared_ptr<Core::Capability> PhysicalDriveWriteDeferredUpdate::CreateCapability(
    Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Core::CapabilityPublisher::PublishCapability(*root, OpenNumericClass(ATTR_NAME_BUFFER_ADDRESS));
    Common::shared_ptr<Core::Capability> modes = FlashArgumentClass(
        ATTR_NAME_SCSI_WRITE_BUFFER_MODE, ATTR_VALUE_INSTANCE_TYPE_STRING,
        ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    for (uint8_t mode : {5, 7, 14, 239}) {
        // `chosen` marks mode 7 as default and as current, the value visit falls back to without
        // the argument.
        const bool chosen = mode == kDefaultMode;
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(
            Core::AttributeValue(static_cast<unsigned char>(mode)), chosen, chosen));
        // Mode 5 sends the payload in one segment, so a transfer size would have no effect.
        if (mode != 5) {
            AddTransferSizeCapability(*instance);
        }
        // Nested under the mode because the maximum depends on it: 16777215 (0xFFFFFF) for mode 5.
        // These figures are advertised; UnusableArgument applies its own limits whatever the mode.
        Core::CapabilityPublisher::PublishCapability(
            *instance,
            OpenNumericClass(ATTR_NAME_BUFFER_SIZE, mode == 5 ? 16777215u : 4294967295u));
        Core::CapabilityPublisher::PublishCapability(*modes, instance);
    }
    Core::CapabilityPublisher::PublishCapability(*root, modes);
    return root;
}

Common::shared_ptr<Core::Filter> PhysicalDriveWriteDeferredUpdate::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new SenseDeferredUpdateFilter(true));
}

} // namespace Operations
