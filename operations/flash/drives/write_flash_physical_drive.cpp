/*
 * Turns the arguments of a drive flash into one firmware download, and publishes which arguments
 * the operation takes. visit picks the ATA or SCSI Road, reads the code, image address and size,
 * and hands them to Flash, which checks them against the wire limits and lets RunDownload build
 * and send the commands through a maker lambda. One result object, starting as a success, is
 * passed by reference through these steps and collects the outcome. CreateCapability builds the
 * matching argument tree with CodeInstance, so the codes listed there and those Flash accepts have
 * to change together.
 */
#include "operations/flash/drives/write_flash_physical_drive.h"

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
#include "operations/flash/execute_and_record_scsi_command.h"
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
constexpr uint8_t kDownloadDeferred = 14;
constexpr uint8_t kActivate = 15;
constexpr uint8_t kDownloadThenActivate = 239;
// Serves twice: TransferSize falls back to it when the argument is absent, and CodeInstance
// publishes it as the marked size, so the advertised default is the one really used.
constexpr int32_t kDefaultTransferSize = 32768;
// Published as the buffer-size maximum of the ATA subcommands, chunked or not; Flash does not
// compare the size with it.
constexpr uint32_t kAtaImageMaximum = 130560; // 255 blocks of 512 bytes

// A code has no fixed meaning without its Road: 7 sends the whole image here but chunks on the
// SCSI road. The values follow the field order of the struct, so the whole code comes before the
// chunked one.
const Operations::WriteFlashPhysicalDrive::Road kAtaRoad = {
    true, 7, 3, ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE,
    "Flash started ATA DOWNLOAD UCODE - mode:0x%02X", "Activating firmware ATA DOWNLOAD UCODE"};
const Operations::WriteFlashPhysicalDrive::Road kScsiRoad = {
    false, 5, 7, ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE,
    "Flash started SCSI WRITE BUFFER - mode:0x%02X", "Activating firmware SCSI WRITE BUFFER"};

// The address is one in this process and the image is not copied here, so the caller's buffer must
// stay valid until the operation returns.
const Platform::BYTE* ImageAt(int64_t address) {
    return reinterpret_cast<const Platform::BYTE*>(static_cast<uintptr_t>(address));
}

// Has to run after Flash, which may replace the whole result and would drop an id set earlier.
void AddUniqueId(Core::OperationReturn& result, const Core::Device& device) {
    result.SetAttributeIfNotEmpty(
        Attribute(ATTR_NAME_UNIQUE_ID, device.GetAttributeText(ATTR_NAME_UNIQUE_ID)), false);
}

// A code instance with, for chunked codes, its transfer-size class, then a
// buffer-size class with the maximum given.
Common::shared_ptr<Core::Capability> CodeInstance(uint8_t code, bool chunked, bool marked,
                                                  const char* transferSizeName,
                                                  uint32_t sizeMaximum,
                                                  const Common::shared_ptr<Core::Device>& device) {
    // `marked` is passed twice, once as default and once as current.
    Common::shared_ptr<Core::Capability> instance(
        new CapabilityInstance(Core::AttributeValue(static_cast<unsigned char>(code)), marked, marked));
    if (chunked) {
        Core::CapabilityPublisher::PublishCapability(
            *instance, Operations::FlashTransferSizeClass(transferSizeName, device,
                                                          kDefaultTransferSize));
    }
    // Each code gets a size class of its own because the maximum differs between codes; the
    // instance with empty text is neither default nor current.
    Common::shared_ptr<Core::Capability> size = Operations::FlashNumericClass(ATTR_NAME_BUFFER_SIZE);
    Operations::AddFlashInstance(*size, Core::AttributeValue(""), false);
    Operations::SetFlashMaximum(*size, sizeMaximum);
    Core::CapabilityPublisher::PublishCapability(*instance, size);
    return instance;
}

} // namespace

namespace Operations {

WriteFlashPhysicalDrive::WriteFlashPhysicalDrive() : Core::DeviceOperation(kFlashPassMask) {}
WriteFlashPhysicalDrive::~WriteFlashPhysicalDrive() = default;

std::string WriteFlashPhysicalDrive::GetName() const {
    return OPERATION_WRITE_FLASH_PHYSICAL_DRIVE;
}

int32_t WriteFlashPhysicalDrive::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

// Only an absent argument gives the default. A present value of 0 or less is passed on unchanged,
// so that the check in Flash can refuse it by name.
int32_t WriteFlashPhysicalDrive::TransferSize(const char* name) const {
    return HasArgument(name) ? Common::ParseSignedInt(GetArgumentText(name)) : kDefaultTransferSize;
}

Core::OperationReturn WriteFlashPhysicalDrive::visit(Schema::PhysicalDrive& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // The presence of this argument alone selects ATA; a SCSI mode given alongside it is then not
    // read.
    const bool ata = HasArgument(ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND);
    uint8_t code = kDefaultMode;
    if (ata) {
        code = Common::ParseDecimalUInt8(
            GetArgumentText(ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND));
    } else if (HasArgument(ATTR_NAME_SCSI_WRITE_BUFFER_MODE)) {
        code = Common::ParseDecimalUInt8(GetArgumentText(ATTR_NAME_SCSI_WRITE_BUFFER_MODE));
    }
    // Code 15 carries no image, so it is not asked for one. It passes this point and is refused in
    // Flash as an unknown code, not for a missing argument.
    if (code != kActivate) {
        // The loop goes on after a missing name, so both arguments are tested in one call.
        for (const char* name : {ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE}) {
            if (!HasArgument(name)) {
                ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, result);
            }
        }
    }
    if (!result.IsSuccess()) {
        return result;
    }
    // For code 15 both arguments may be absent; the values parsed here are then neither checked
    // nor sent.
    const int64_t address = Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS));
    const int32_t size = Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE));
    Flash(device, ata ? kAtaRoad : kScsiRoad, code, address, size, result);
    AddUniqueId(result, device);
    return result;
}

// Ends in one of three ways: a known code with an unusable argument is refused before any log
// line, an unknown code is logged as started and then failed, and any other download leaves its
// outcome in `result` through RunDownload.
void WriteFlashPhysicalDrive::Flash(Schema::PhysicalDrive& device, const Road& road, uint8_t code,
                                    int64_t address, int32_t size, Core::OperationReturn& result) {
    // Two codes depend on the road and two are common to both. Code 3 is therefore known on the
    // ATA road but refused as a WRITE BUFFER mode, and code 5 the other way round.
    const bool known = code == road.wholeCode || code == road.chunkedCode ||
                       code == kDownloadDeferred || code == kDownloadThenActivate;
    DownloadArguments download;
    download.address = address;
    download.size = size;
    // Codes 14 and 239 count as chunked too, since only the road's whole code sends the image in
    // one command.
    download.chunked = code != road.wholeCode;
    download.transferSize = TransferSize(road.transferSizeName);
    // Unknown codes skip this check, so their refusal below names no argument even when the size
    // is unusable as well.
    if (known) {
        const char* unusable = road.ata
                                   ? UnusableAtaDownloadArgument(download, road.transferSizeName)
                                   : UnusableWriteBufferArgument(download, road.transferSizeName);
        if (unusable != nullptr) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, unusable, result);
            return;
        }
    }
    Common::Log log;
    log.Printf(kLogMask, road.startLine, code);
    if (known) {
        // A negative size was refused above, so the conversion to unsigned keeps the value.
        const Platform::DWORD length = static_cast<Platform::DWORD>(size);
        // For a whole-image code the chunk equals the image: 100,000 bytes with SCSI mode 5 give a
        // chunk of 100,000, while mode 7 without a transfer size gives 32,768.
        const Platform::DWORD chunk =
            download.chunked ? static_cast<Platform::DWORD>(download.transferSize) : length;
        const bool ata = road.ata;
        // The maker receives the code to send, not the one requested: for 239 it is called with 14
        // and, after a success, with 15. It captures only the road's flag, and RunDownload owns
        // the commands it returns.
        RunDownload(code, ImageAt(address), length, chunk, &device, result, road.activateLine,
                    [ata](uint8_t command, const Platform::BYTE* image, Platform::DWORD bytes,
                          Platform::DWORD chunkSize) -> std::unique_ptr<Interface::SysMod::ScsiCommand> {
                        if (ata) {
                            return std::unique_ptr<Interface::SysMod::ScsiCommand>(
                                new Interface::SysMod::FlashATAPhysicalDriveFirmware(
                                    command, image, bytes, chunkSize));
                        }
                        return std::unique_ptr<Interface::SysMod::ScsiCommand>(
                            new Interface::SysMod::FlashPhysicalDriveFirmware(command, image, bytes,
                                                                              chunkSize, 0));
                    },
                    nullptr);
    } else {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    }
    log.Printf(kLogMask, result.IsSuccess() ? "Flash succeeded" : "Flash failed");
}

Common::shared_ptr<Core::Capability>
WriteFlashPhysicalDrive::CreateCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());

    Common::shared_ptr<Core::Capability> address = FlashNumericClass(ATTR_NAME_BUFFER_ADDRESS);
    AddFlashInstance(*address, Core::AttributeValue(""), false);
    Core::CapabilityPublisher::PublishCapability(*root, address);

    Common::shared_ptr<Core::Capability> modes = FlashArgumentClass(
        ATTR_NAME_SCSI_WRITE_BUFFER_MODE, ATTR_VALUE_INSTANCE_TYPE_STRING,
        ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    for (uint8_t mode : {5, 7, 14, 239}) {
        // Mode 5 sends the image in one command, so the image is limited to what one transfer may
        // hold. The chunked modes publish 4,294,967,295, as their limit lies in the transfer-size
        // class instead.
        const uint32_t sizeMaximum = mode == 5 ? FlashTransferSizeMaximum(device) : UINT32_MAX;
        Core::CapabilityPublisher::PublishCapability(
            *modes, CodeInstance(mode, mode != 5, mode == kDefaultMode,
                                 ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, sizeMaximum, device));
    }
    Core::CapabilityPublisher::PublishCapability(*root, modes);

    // Without a device, or for another interface, only the WRITE BUFFER modes are offered.
    if (device && (device->AttributeEquals(ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SATA) ||
                   device->AttributeEquals(ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SATA_SSD))) {
        Common::shared_ptr<Core::Capability> subcommands = FlashArgumentClass(
            ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
            ATTR_VALUE_INSTANCE_RANGE_CLOSED);
        // No subcommand is marked as default, in line with visit, which takes the SCSI road with
        // mode 7 when neither argument is given.
        for (uint8_t subcommand : {3, 7, 14, 239}) {
            Core::CapabilityPublisher::PublishCapability(
                *subcommands,
                CodeInstance(subcommand, subcommand != 7, false,
                             ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE,
                             kAtaImageMaximum, device));
        }
        Core::CapabilityPublisher::PublishCapability(*root, subcommands);
    }
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashPhysicalDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashPhysicalDriveFilter());
}

} // namespace Operations

// Adds no condition of its own; the verdict of the controller-status filter is returned unchanged.
Core::FilterReturn WriteFlashPhysicalDriveFilter::apply(Common::shared_ptr<Core::Device> device) {
    FilterControllerStatus status;
    return Core::Filter::Apply(status, device);
}
