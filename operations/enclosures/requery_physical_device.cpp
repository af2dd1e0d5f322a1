/*
 * Sends one device-management command that makes a controller query a single device, or every
 * device, again. Each visit overload chooses the specifier; Requery packs it with the detail code,
 * sends the command through the visited device and returns what was recorded. Name, kind and pass
 * mask come from the same operation-table row, and the filter judges availability from the owning
 * controller's attributes.
 */
#include "operations/enclosures/requery_physical_device.h"

#include "core/constants/attribute_values.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "schema/array_controller.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/controller_children.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::RequeryPhysicalDevice;
}

constexpr std::uint32_t kEveryDevice = 0xFFFFFFFFu;
constexpr std::uint32_t kRequeryDetail = 1;

} // namespace

namespace Operations {

RequeryPhysicalDevice::RequeryPhysicalDevice() : Core::DeviceOperation(Row().passMask) {}

RequeryPhysicalDevice::~RequeryPhysicalDevice() = default;

std::string RequeryPhysicalDevice::GetName() const {
    return Row().name;
}

int32_t RequeryPhysicalDevice::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> RequeryPhysicalDevice::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new RequeryPhysicalDeviceFilter());
}

Core::FilterReturn RequeryPhysicalDeviceFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    Common::shared_ptr<Core::Device> controller = FindOwningController(device);
    // A device with no owning controller is refused for the same reason as one whose controller
    // lacks the command. The null test must come first because the attribute call dereferences the
    // pointer.
    if (!controller || !controller->IsAttributeTrue(ATTR_NAME_REQUERY_COMMAND_SUPPORTED)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED);
    }
    return verdict;
}

std::uint32_t RequeryPhysicalDevice::DeviceSpecifier(const Core::Device& device) {
    if (!device.HasAttribute(ATTR_NAME_DEVICE_NUMBER)) {
        return kEveryDevice;
    }
    // The text is read as signed and then reinterpreted: "12" becomes 0x0000000C, and "-1" becomes
    // 0xFFFFFFFF, the same pattern as kEveryDevice.
    return static_cast<std::uint32_t>(
        Common::ParseSignedInt(device.GetAttributeText(ATTR_NAME_DEVICE_NUMBER)));
}

Core::OperationReturn RequeryPhysicalDevice::Requery(Core::Device& device,
                                                     std::uint32_t specifier) {
    Core::OperationReturn result;
    Common::copy_ptr<Dictionary::PERFORM_DEVICE_MANAGEMENT_BUFFER> data;
    unsigned char* bytes = data.Bytes();
    // Both values go out least significant byte first, whatever the host's byte order: detail 1
    // fills bytes 0 to 3 with 01 00 00 00, and specifier 0x00000102 fills bytes 4 to 7 with 02 01
    // 00 00.
    for (unsigned i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(kRequeryDetail >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(specifier >> (8 * i));
    }
    SetControllerCommand<PerformDeviceManagementTrait> command(0, 0, data);
    // The parameter has the general device type, so the BMIC interface is looked up at run time.
    // Without it no command is sent and the default-constructed result goes back.
    BMICDevice* transport = dynamic_cast<BMICDevice*>(&device);
    if (transport == nullptr) {
        return result;
    }
    ExecuteAndRecordCommand(command, *transport, result);
    return result;
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::ArrayController& device) {
    return Requery(device, kEveryDevice);
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::SEP& device) {
    return Requery(device, DeviceSpecifier(device));
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::Expander& device) {
    return Requery(device, DeviceSpecifier(device));
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::PhysicalDrive& device) {
    return Requery(device, DeviceSpecifier(device));
}

} // namespace Operations
