/*
 * Builds the capability trees that describe the arguments of the flash operations.
 * FlashArgumentClass makes a class, FlashNumericClass narrows it to open numeric ranges, and
 * SetFlashMaximum and AddFlashInstance fill it in. The larger builders combine these into
 * transfer-size, buffer-id, mode and file arguments, with size limits taken from the driver of the
 * owning controller. Nothing here sends a command or checks a caller's value; the trees only
 * advertise.
 */
#include "operations/flash/flash_capability_classes.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"

#include <string>

namespace {

constexpr uint32_t kRestrictedDriverMaximum = 258048;
// The largest 24-bit value, 16,777,215, which is as much as a WRITE BUFFER length can state.
constexpr uint32_t kWireFieldMaximum = 0xFFFFFF;

} // namespace

namespace Operations {

// The limit depends on the controller's driver, not on the drive: the two driver names below give
// 258,048 bytes, and any other driver, or no owning controller, gives the wire limit.
uint32_t FlashTransferSizeMaximum(const Common::shared_ptr<Core::Device>& device) {
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(device);
    if (controller && (controller->AttributeEquals(ATTR_NAME_DRIVER_NAME, "rezari.sys") ||
                       controller->AttributeEquals(ATTR_NAME_DRIVER_NAME, "sisraid"))) {
        return kRestrictedDriverMaximum;
    }
    return kWireFieldMaximum;
}

// The default is marked as both default and current; it is not compared with the maximum, so the
// caller must pass one that fits.
Common::shared_ptr<Core::Capability> FlashTransferSizeClass(
    const char* name, const Common::shared_ptr<Core::Device>& device, uint32_t defaultSize) {
    Common::shared_ptr<Core::Capability> transfer = FlashNumericClass(name);
    SetFlashMaximum(*transfer, FlashTransferSizeMaximum(device));
    AddFlashInstance(*transfer, Core::AttributeValue(static_cast<unsigned int>(defaultSize)), true);
    return transfer;
}

// `bareMode` names a mode published without any arguments under it, and 0 turns that exception
// off. `chunked` decides for each other mode whether it gets a transfer-size class and which size
// limit applies.
Common::shared_ptr<Core::Capability> BufferIdAndModesCapability(
    const Common::shared_ptr<Core::Device>& device, std::initializer_list<uint8_t> modes,
    bool (*chunked)(uint8_t mode), uint8_t bareMode, uint32_t defaultTransferSize) {
    const uint32_t chunkMaximum = FlashTransferSizeMaximum(device);
    Common::shared_ptr<Core::Capability> root(new Core::Capability());

    Common::shared_ptr<Core::Capability> bufferId = FlashNumericClass(ATTR_NAME_SCSI_WRITE_BUFFER_ID);
    // The buffer id is one byte wide, hence 255.
    SetFlashMaximum(*bufferId, 255);
    AddFlashInstance(*bufferId, Core::AttributeValue(static_cast<unsigned char>(0)), true);
    Core::CapabilityPublisher::PublishCapability(*root, bufferId);

    Common::shared_ptr<Core::Capability> modeClass = FlashArgumentClass(
        ATTR_NAME_SCSI_WRITE_BUFFER_MODE, ATTR_VALUE_INSTANCE_TYPE_STRING,
        ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    // Created once outside the loop and published under each mode that takes an image, so a later
    // change to this object would concern all of them.
    Common::shared_ptr<Core::Capability> address = FlashNumericClass(ATTR_NAME_BUFFER_ADDRESS);
    AddFlashInstance(*address, Core::AttributeValue(""), false);
    for (uint8_t mode : modes) {
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(
            Core::AttributeValue(static_cast<unsigned char>(mode)), false, false));
        if (bareMode == 0 || mode != bareMode) {
            if (chunked(mode)) {
                Core::CapabilityPublisher::PublishCapability(
                    *instance, FlashTransferSizeClass(ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, device,
                                                      defaultTransferSize));
            }
            Core::CapabilityPublisher::PublishCapability(*instance, address);
            Common::shared_ptr<Core::Capability> size = FlashNumericClass(ATTR_NAME_BUFFER_SIZE);
            // A whole image has to fit one transfer, so it gets the limit of the driver, such as
            // 258,048. A chunked image gets 4,294,967,295, because only its chunks are bound by
            // that limit.
            SetFlashMaximum(*size, chunked(mode) ? UINT32_MAX : chunkMaximum);
            AddFlashInstance(*size, Core::AttributeValue(""), false);
            Core::CapabilityPublisher::PublishCapability(*instance, size);
        }
        Core::CapabilityPublisher::PublishCapability(*modeClass, instance);
    }
    Core::CapabilityPublisher::PublishCapability(*root, modeClass);
    return root;
}

Common::shared_ptr<Core::Capability> FirmwareFileCapability() {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> file = FlashArgumentClass(
        ATTR_NAME_FIRMWARE_FILE_NAME, ATTR_VALUE_INSTANCE_TYPE_FILE, ATTR_VALUE_INSTANCE_RANGE_OPEN);
    // The empty file name is the default but not the current value, which needs the overload with
    // two separate flags.
    AddFlashInstance(*file, Core::AttributeValue(""), true, false);
    Core::CapabilityPublisher::PublishCapability(*root, file);
    return root;
}

Common::shared_ptr<Core::Capability> FlashArgumentClass(const char* name, const char* instanceType,
                                                        const char* range) {
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(instanceType),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE), Core::AttributeValue(range)));
}

Common::shared_ptr<Core::Capability> FlashNumericClass(const char* name) {
    return FlashArgumentClass(name, ATTR_VALUE_INSTANCE_TYPE_NUMERIC, ATTR_VALUE_INSTANCE_RANGE_OPEN);
}

// The maximum is stored as decimal text; unsigned formatting keeps UINT32_MAX as 4294967295.
void SetFlashMaximum(Core::Capability& capabilityClass, uint32_t maximum) {
    capabilityClass.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_MAXIMUM_VALUE, Common::FormatUnsignedDecimal(maximum)));
}

// Shorthand for an instance whose default and current flags are the same.
void AddFlashInstance(Core::Capability& owner, const Core::AttributeValue& value, bool marked) {
    AddFlashInstance(owner, value, marked, marked);
}

void AddFlashInstance(Core::Capability& owner, const Core::AttributeValue& value, bool isDefault,
                      bool isCurrent) {
    Core::CapabilityPublisher::PublishCapability(
        owner, Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, isCurrent)));
}

} // namespace Operations
