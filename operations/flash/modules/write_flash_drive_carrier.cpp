/*
 * Writes a caller-supplied image to the carrier of a physical drive through an array controller
 * reached from that drive. CarrierController does the lookup for both the filter and visit, so the
 * controller whose firmware family is judged is found the same way as the one that receives the
 * command. visit checks the image arguments, splits the drive's device number over two fields of
 * the command and lets SendPassThroughImage record a failure in the result.
 */
#include "operations/flash/modules/write_flash_drive_carrier.h"

#include "bmic/command_traits.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "core/operations/filter_return.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/flash/flash_capability_classes.h"
#include "operations/flash/modules/pass_through_image.h"
#include "schema/array_controller.h"
#include "schema/drives/drive_devices.h"

namespace {

constexpr int32_t kFlashPassMask = 7;
constexpr Platform::DWORD kCarrierSelector = 0x10000; // block byte 3 = 1

// The drive's owning controller, then the first array controller at or
// below it.
Common::shared_ptr<Core::Device> CarrierController(const Common::shared_ptr<Core::Device>& drive) {
    Common::shared_ptr<Core::Device> owner = FindOwningController(drive);
    // Without an owner there is nothing to search from; the empty pointer goes back and both
    // callers test for it.
    if (!owner) {
        return owner;
    }
    Core::DeviceFinder finder(owner);
    finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
    return finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
}

} // namespace

namespace Operations {

WriteFlashDriveTesselCarrier::WriteFlashDriveTesselCarrier() : Core::DeviceOperation(kFlashPassMask) {}
WriteFlashDriveTesselCarrier::~WriteFlashDriveTesselCarrier() = default;

std::string WriteFlashDriveTesselCarrier::GetName() const {
    return OPERATION_WRITE_FLASH_DRIVE_TESSEL_CARRIER;
}

int32_t WriteFlashDriveTesselCarrier::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

Core::OperationReturn WriteFlashDriveTesselCarrier::visit(Schema::PhysicalDrive& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    if (!ReportMissingImage(*this, result)) {
        return result;
    }
    uint16_t number = 0;
    Common::ParseDecimalUInt16(device.GetAttributeText(ATTR_NAME_DEVICE_NUMBER), number);
    // Null covers three cases: no owner, no array controller found from it, and a found device
    // that is not an ArrayController object.
    Schema::ArrayController* controller =
        dynamic_cast<Schema::ArrayController*>(CarrierController(device.GetSharedThis()).get());
    if (controller == nullptr) {
        return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    }
    // The 16-bit number is split: its low byte goes to the top of the parameter, its high byte to
    // byte 9. Device number 0x0123 gives the parameter 0x23000000 | 0x10000 = 0x23010000 and byte
    // 9 0x01.
    SendPassThroughImage<FlashDriveTesselCarrierTrait>(
        *this, *controller, (static_cast<Platform::DWORD>(number & 0xFF) << 24) | kCarrierSelector,
        static_cast<Platform::BYTE>(number >> 8), result);
    return result;
}

Common::shared_ptr<Core::Capability>
WriteFlashDriveTesselCarrier::CreateCapability(Common::shared_ptr<Core::Device>) {
    return FirmwareFileCapability();
}

Common::shared_ptr<Core::Filter> WriteFlashDriveTesselCarrier::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashDriveTesselCarrierFilter());
}

} // namespace Operations

Core::FilterReturn WriteFlashDriveTesselCarrierFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    Common::shared_ptr<Core::Device> controller = CarrierController(device);
    // The null test stands first so that the family is never asked of an empty pointer. Either
    // family is enough, and a drive without a controller gets the same reason as one with another
    // family.
    if (!controller ||
        (!controller->AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                      ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO) &&
         !controller->AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                      ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA))) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED);
        SetUnavailableComment(verdict,
                              "The operation is only supported for FW families QUARVO and DURNA");
        // Stops here so that the carrier test cannot put its own reason on a verdict already
        // refused for the family.
        return verdict;
    }
    if (!device->AttributeEquals(ATTR_NAME_CARRIER_AUTHENTICATION_STATUS,
                                 ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK)) {
        SetUnavailableReason(verdict,
                             ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK);
        SetUnavailableComment(
            verdict, "The carrier authentication status is not OK - pPhysicalDriveStatus->bDriveAuthenticati");
    }
    return verdict;
}
