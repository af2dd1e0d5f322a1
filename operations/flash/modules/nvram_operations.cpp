/*
 * Writes and reads a controller's NVRAM with one operation class for each direction. Each filter
 * calls its operation's CreateCapability, which probes the buses for the ids to offer and leaves
 * an unavailable reason on the root when there are none; the filter copies that reason into its
 * verdict. A visit takes its arguments as text, checks them, then sends its commands and reports
 * through one OperationReturn. Visits do not probe again: apart from the write's test of id 8, the
 * id given goes to the controller as it is.
 */
#include "operations/flash/modules/nvram_operations.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/operations/filter_return.h"
#include "foundation/any.h"
#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"
#include "operations/flash/filter_controller_status.h"
#include "operations/flash/flash_capability_classes.h"
#include "platform/crt/file_stream.h"
#include "schema/array_controller.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
typedef SetControllerCommand<NVRAMPassThroughTrait> NvramWrite;
typedef SenseControllerCommand<NVRAMPassThroughTrait> NvramRead;

constexpr int32_t kFlashPassMask = 7;
constexpr int kLogMask = 2;
constexpr Platform::DWORD kNvramBytes = 256;
constexpr Platform::DWORD kWriteSelector = 0x10000; // block byte 3 = 1
constexpr int32_t kLengthField = 0xFFFF;            // the block's 16-bit length
constexpr size_t kBayCount = 266;                   // in SENSE_BUS_PARAMETERS
constexpr uint8_t kIdOnlyWritten = 8;
constexpr Platform::BYTE kCheckCondition = 2;
constexpr Platform::BYTE kIllegalRequest = 5;

bool IsFamily(const Core::Device& controller, const char* family) {
    return controller.AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family);
}

// The write asks this both when it offers id 8 and when it accepts it, so the two stay in step.
// IsSupportedFamily builds on it, so a family added here also passes the family test of both
// filters.
bool OffersIdEight(const Core::Device& controller) {
    return IsFamily(controller, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT) ||
           IsFamily(controller, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL);
}

bool IsSupportedFamily(const Core::Device& controller) {
    return IsFamily(controller, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX) ||
           IsFamily(controller, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO) ||
           OffersIdEight(controller);
}

// Whether a failed probe is the controller's answer that the bus does not
// exist (CHECK CONDITION, ILLEGAL REQUEST) rather than a probe that failed.
bool NoSuchBus(const SenseControllerCommand<SenseBusParametersTrait>& probe) {
    // The status and sense key count only once the command has completed; a probe that never
    // completed is therefore no proof that the bus is absent.
    return probe.GetCompletion() && probe.GetSCSIStatus() == kCheckCondition &&
           probe.GetSenseKey() == kIllegalRequest;
}

// The I2C ids of the buses (0, then 1) whose bus parameters report bays. A
// bus the controller says it does not have holds no NVRAM; a probe that
// failed otherwise cannot rule the NVRAM out, so its id is offered (a write
// or read to an absent NVRAM then fails on its own command).
std::vector<uint8_t> ProbeNvramIds(const Common::shared_ptr<Core::Device>& device) {
    std::vector<uint8_t> ids;
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(device.get());
    // A null device, or one that is not an array controller, gives an empty list and no command is
    // sent.
    if (controller == nullptr) {
        return ids;
    }
    // Bus 0 stands for id 4 and bus 1 for id 5, so a controller with bays on both yields 4, 5 in
    // that order.
    for (Platform::DWORD bus = 0; bus < 2; ++bus) {
        SenseControllerCommand<SenseBusParametersTrait> probe(bus, 0);
        if (!SendBmicCommand(probe, *controller)) {
            if (!NoSuchBus(probe)) {
                ids.push_back(static_cast<uint8_t>(bus + 4));
            }
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(probe.GetBuffer().ByteSize());
        // The probe succeeded, so the bay count at offset 266 decides alone: zero leaves the bus
        // out, any other value adds its id.
        if (Operations::ReplyValue<unsigned char>(probe.Bytes(), size, kBayCount) != 0) {
            ids.push_back(static_cast<uint8_t>(bus + 4));
        }
    }
    return ids;
}

// No instance is marked default or current, so the class preselects no NVRAM and the id has to be
// chosen by the caller.
Common::shared_ptr<Core::Capability> IdClass(const std::vector<uint8_t>& ids) {
    Common::shared_ptr<Core::Capability> idClass = Operations::FlashArgumentClass(
        ATTR_NAME_BMIC_I2C_ID, ATTR_VALUE_INSTANCE_TYPE_STRING, ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    for (uint8_t id : ids) {
        // Widened to int so that the Any holds an ordinary integer and not an unsigned char.
        Operations::AddFlashInstance(*idClass, Core::AttributeValue(Common::Any(static_cast<int>(id))),
                                     false);
    }
    return idClass;
}

void SetNotFound(Core::Capability& capability) {
    capability.SetAttribute(
        Attribute(ATTR_NAME_UNAVAILABLE_REASON, ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND));
}

// Firmware version text as the runtime reads it (not a number: 0), narrowed
// to single precision.
float VersionOf(const Core::Device& controller) {
    return static_cast<float>(
        std::strtod(controller.GetAttributeText(ATTR_NAME_FIRMWARE_VERSION).c_str(), nullptr));
}

// Status filter, family, (read only) firmware version, then the capability's
// reason.
Core::FilterReturn ApplyNvramFilter(Core::DeviceOperation* operation,
                                    const Common::shared_ptr<Core::Device>& device,
                                    bool checkVersion) {
    // Each later test runs only while the verdict is still available. The first reason found is
    // thus the one reported, and a device refused for its status or family is not probed for
    // buses.
    FilterControllerStatus status;
    Core::FilterReturn verdict = Core::Filter::Apply(status, device);
    if (verdict.available && !IsSupportedFamily(*device)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED);
    }
    // A controller without a version attribute skips this test, while a version text that is no
    // number reads as 0 and is refused. "0.01" is refused too; "0.02" narrows to the same float as
    // the literal, is not below it, and passes.
    if (verdict.available && checkVersion && device->HasAttribute(ATTR_NAME_FIRMWARE_VERSION) &&
        VersionOf(*device) < 0.02f) {
        SetUnavailableReason(verdict,
                             ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE);
    }
    if (verdict.available) {
        // Building the capability sends the bus probes, which is why it comes after the cheaper
        // tests. The capability itself is dropped here; its unavailable reason is all the filter
        // needs.
        Common::shared_ptr<Core::Capability> capability = operation->CreateCapability(device);
        if (capability->HasAttribute(ATTR_NAME_UNAVAILABLE_REASON)) {
            SetUnavailableReason(
                verdict, capability->GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON).c_str());
        }
    }
    return verdict;
}

// Goes through the whole list without stopping at the first gap, so one call reports every missing
// argument. The visits then test the result for success before they read any argument text.
void ReportMissing(const Core::DeviceOperation& operation, std::initializer_list<const char*> names,
                   Core::OperationReturn& result) {
    for (const char* name : names) {
        if (!operation.HasArgument(name)) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, result);
        }
    }
}

// Builds a fresh result, so nothing the read command recorded in the visit's own result is carried
// into a file failure.
Core::OperationReturn FileWriteFailure(int error) {
    Core::OperationReturn failure(ATTR_VALUE_STATUS_FAILURE);
    failure.SetAttribute(Attribute(ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO,
                                   Core::AttributeValue(Common::Any(error))));
    return failure;
}

} // namespace

namespace Operations {

WriteFlashNVRAM::WriteFlashNVRAM() : Core::DeviceOperation(kFlashPassMask) {}
WriteFlashNVRAM::~WriteFlashNVRAM() = default;

std::string WriteFlashNVRAM::GetName() const {
    return OPERATION_WRITE_FLASH_NVRAM;
}

int32_t WriteFlashNVRAM::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

// Checks the arguments, copies the image, writes it, then reads the start of the NVRAM back and
// compares. Success therefore means that the controller accepted the write and that the compared
// bytes match, not merely that the command went out.
Core::OperationReturn WriteFlashNVRAM::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    ReportMissing(*this, {ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE, ATTR_NAME_BMIC_I2C_ID},
                  result);
    if (!result.IsSuccess()) {
        return result;
    }
    const int32_t signedSize = Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE));
    const int64_t address = Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS));
    const uint8_t id = Common::ParseDecimalUInt8(GetArgumentText(ATTR_NAME_BMIC_I2C_ID));
    // A negative size would read about 4 GiB of the caller's memory; the
    // block states the length in 16 bits.
    if (signedSize < 0 || signedSize > kLengthField) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE, result);
        return result;
    }
    // An empty image, a null address and id 8 on a family that does not offer it end with a bare
    // invalid-argument status that names no argument. This has to come before the copy below,
    // which reads through the address.
    if (signedSize == 0 || address == 0 || (id == kIdOnlyWritten && !OffersIdEight(device))) {
        return Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    }
    const Platform::DWORD size = static_cast<Platform::DWORD>(signedSize);
    NvramWrite::Buffer image(static_cast<std::uint64_t>(size));
    // The address is the text of a pointer in this process, so the caller must keep at least
    // `size` readable bytes there until the visit has made its copy. The write and the comparison
    // both use the copy, so they see the same image.
    std::memcpy(image.Bytes(), reinterpret_cast<const void*>(static_cast<intptr_t>(address)), size);

    Common::Log log;
    log.Printf(kLogMask, "Flashing NVRAM with I2C ID of %u", static_cast<unsigned>(id));
    // The id fills the top byte of the parameter: id 4 gives 0x04000000 for the read-back, and
    // with the write selector 0x04010000 for the write.
    const Platform::DWORD parameter = static_cast<Platform::DWORD>(id) << 24;
    NvramWrite write(parameter | kWriteSelector, 0, image, size);
    if (!ExecuteAndRecordCommand(write, device, result)) {
        log.Printf(kLogMask, "Failed to flash NVRAM");
        return result;
    }
    // The read-back asks for no more than its 256-byte block holds and
    // compares what both sides have.
    const Platform::DWORD compared = std::min(size, kNvramBytes);
    NvramRead readBack(parameter, 0, compared);
    if (!ExecuteAndRecordCommand(readBack, device, result)) {
        log.Printf(kLogMask, "Failed to verify (read back) NVRAM flash");
        return result;
    }
    // The reply's size is tested first so that memcmp never runs past a short reply; a short reply
    // counts as a mismatch.
    if (readBack.GetBuffer().ByteSize() >= compared &&
        std::memcmp(image.Bytes(), readBack.Bytes(), compared) == 0) {
        log.Printf(kLogMask, "NVRAM Flash verified");
    } else {
        log.Printf(kLogMask, "NVRAM Flash verification failed (data mismatch)");
        // Replaces the whole result, including what the two successful commands recorded in it.
        result = Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    }
    return result;
}

Common::shared_ptr<Core::Capability>
WriteFlashNVRAM::CreateCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> address = FlashNumericClass(ATTR_NAME_BUFFER_ADDRESS);
    AddFlashInstance(*address, Core::AttributeValue(Common::Any(0)), false);
    Common::shared_ptr<Core::Capability> size = FlashNumericClass(ATTR_NAME_BUFFER_SIZE);
    AddFlashInstance(*size, Core::AttributeValue(Common::Any(0)), false);
    std::vector<uint8_t> ids = ProbeNvramIds(device);
    const bool idEight = device && OffersIdEight(*device);
    // Id 8 is added without a probe and before the test for an empty list, so on these families
    // the write never reports the NVRAM as not found.
    if (idEight) {
        ids.push_back(kIdOnlyWritten);
    }
    if (ids.empty()) {
        SetNotFound(*root);
        return root;
    }
    Core::CapabilityPublisher::PublishCapability(*root, address);
    Core::CapabilityPublisher::PublishCapability(*root, size);
    Core::CapabilityPublisher::PublishCapability(*root, IdClass(ids));
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashNVRAM::pFilterImpl() {
    // The filter keeps this raw pointer and calls CreateCapability through it, so the operation
    // must outlive the filter.
    return Common::shared_ptr<Core::Filter>(new WriteFlashNVRAMFilter(this));
}

ReadNVRAM::ReadNVRAM() : Core::DeviceOperation(kFlashPassMask) {}
ReadNVRAM::~ReadNVRAM() = default;

std::string ReadNVRAM::GetName() const {
    return OPERATION_READ_NVRAM;
}

int32_t ReadNVRAM::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

// Reads the NVRAM before it opens the file, so a failed command leaves an existing output file
// untouched; "wb" would have emptied it.
Core::OperationReturn ReadNVRAM::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    ReportMissing(*this, {ATTR_NAME_OUTPUT_FILE_NAME, ATTR_NAME_BMIC_I2C_ID}, result);
    if (!result.IsSuccess()) {
        return result;
    }
    const uint8_t id = Common::ParseDecimalUInt8(GetArgumentText(ATTR_NAME_BMIC_I2C_ID));
    NvramRead read(static_cast<Platform::DWORD>(id) << 24, 0, kNvramBytes);
    if (!ExecuteAndRecordCommand(read, device, result)) {
        return result;
    }
    // Cleared so that an error left by an earlier call is not reported as this file's.
    errno = 0;
    std::FILE* file = Platform::Crt::FileOpen(GetArgumentText(ATTR_NAME_OUTPUT_FILE_NAME), "wb");
    if (file == nullptr) {
        return FileWriteFailure(errno);
    }
    const std::size_t written = Platform::Crt::FileWrite(read.Bytes(), 1, kNvramBytes, file);
    // Saved before the close, which may change errno.
    int error = errno;
    const int closed = Platform::Crt::FileClose(file);
    // Buffered bytes may reach the disk only at the close, so a failed close fails the operation
    // even after a full write. Its errno is taken only when the write left none, which keeps the
    // first error.
    if (closed != 0 && error == 0) {
        error = errno;
    }
    if (written != kNvramBytes || closed != 0) {
        return FileWriteFailure(error);
    }
    return result;
}

Common::shared_ptr<Core::Capability>
ReadNVRAM::CreateCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    const std::vector<uint8_t> ids = ProbeNvramIds(device);
    if (ids.empty()) {
        SetNotFound(*root);
        return root;
    }
    Common::shared_ptr<Core::Capability> file = FlashArgumentClass(
        ATTR_NAME_OUTPUT_FILE_NAME, ATTR_VALUE_INSTANCE_TYPE_STRING, ATTR_VALUE_INSTANCE_RANGE_OPEN);
    // The empty name is the default but not current, so it does not read as a file already chosen.
    AddFlashInstance(*file, Core::AttributeValue(""), true, false);
    Core::CapabilityPublisher::PublishCapability(*root, file);
    Core::CapabilityPublisher::PublishCapability(*root, IdClass(ids));
    return root;
}

Common::shared_ptr<Core::Filter> ReadNVRAM::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new ReadNVRAMFilter(this));
}

} // namespace Operations

Core::FilterReturn WriteFlashNVRAMFilter::apply(Common::shared_ptr<Core::Device> device) {
    // The write does without the firmware version test; only the read passes true.
    return ApplyNvramFilter(operation, device, false);
}

Core::FilterReturn ReadNVRAMFilter::apply(Common::shared_ptr<Core::Device> device) {
    return ApplyNvramFilter(operation, device, true);
}
