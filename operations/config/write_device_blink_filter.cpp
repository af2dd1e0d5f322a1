/*
 * Settles whether LED blinking is offered by testing the owning array controller from the broadest
 * rule to the narrowest, and then, for some device types, the ports the device is attached to. The
 * order carries meaning: a controller that can blink in HBA mode is accepted before its modes are
 * looked at, and port modes count only once mixed mode is known to be supported. Each refusal
 * returns at once or is the last step, so a verdict holds a single reason, and a verdict that was
 * not refused is returned as constructed.
 */
#include "operations/config/write_device_blink_filter.h"

#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_association.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/pair.h"

namespace Operations {

namespace {

const char kTopLevelComment[] =
    "Top level device must be a Tessel RAID/HBA controller or support HBA mode blinking.";

// Sets reason and comment together, so that a refusal does not go out with one of them lacking. It
// does not end apply; the caller still has to return.
void Refuse(Core::FilterReturn& verdict, const char* reason, const char* comment) {
    SetUnavailableReason(verdict, reason);
    SetUnavailableComment(verdict, comment);
}

// One port in either mode is enough, and the search stops there. A controller with no ports below
// it gives false, which apply reports as all ports being in HBA mode.
bool HasRaidOrMixedPort(Common::shared_ptr<Core::Device> controller) {
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(
        Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PORT));
    Core::DeviceFinder::DeviceList ports;
    finder.FindAll(ports, Core::DeviceFinder::SEARCH_DOWN);
    for (auto it = ports.Begin(); it != ports.End(); ++it) {
        if ((*it)->AttributeEquals(ATTR_NAME_PORT_MODE, ATTR_VALUE_PORT_MODE_TESSELARRAY) ||
            (*it)->AttributeEquals(ATTR_NAME_PORT_MODE, ATTR_VALUE_PORT_MODE_MIXED)) {
            return true;
        }
    }
    return false;
}

} // namespace

// A missing association gives false, just as a port in another mode does, so apply checks the
// association first to tell an unknown mode from a usable one.
bool IsOnHbaModePort(Core::Device& device) {
    if (!device.HasAssociation(ASSOCIATION_PORT_DEVICE)) {
        return false;
    }
    Common::shared_ptr<Core::DeviceAssociation> ports = device.GetAssociation(ASSOCIATION_PORT_DEVICE);
    if (!ports) {
        return false;
    }
    for (auto it = ports->DevicesBegin(); it != ports->DevicesEnd(); ++it) {
        // Empty entries are skipped, and one HBA port decides: a device on one RAID port and one
        // HBA port gives true.
        if (*it && (*it)->AttributeEquals(ATTR_NAME_PORT_MODE, ATTR_VALUE_PORT_MODE_HBA)) {
            return true;
        }
    }
    return false;
}

Core::FilterReturn WriteDeviceBlinkFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(device);
    if (!controller) {
        // Nothing to read the modes from, and nothing to send the blink to.
        Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE, kTopLevelComment);
        return verdict;
    }
    if (controller->IsAttributeTrue(ATTR_NAME_HBA_MODE_LED_SUPPORT)) {
        return verdict;
    }
    if (!controller->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY) &&
        !controller->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_TESSEL_HBA)) {
        Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE, kTopLevelComment);
        return verdict;
    }
    if (controller->AttributeEquals(ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA)) {
        Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE,
               "Cannot blink LEDs in HBA mode");
        return verdict;
    }
    if (controller->AttributeEquals(ATTR_NAME_PENDING_CONTROLLER_MODE,
                                    ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA)) {
        Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_PENDING_HBA_MODE,
               "Cannot blink LEDs if the controller is scheduled to be in HBA mode after the "
               "next reboot");
        return verdict;
    }
    if (!controller->IsAttributeTrue(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED)) {
        return verdict;
    }
    if (!HasRaidOrMixedPort(controller)) {
        Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_ALL_PORTS_IN_HBA_MODE,
               "Cannot blink LEDs if all ports are in HBA mode");
        return verdict;
    }
    // Other types, such as arrays and logical drives, pass without a look at their ports.
    if (device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE) ||
        device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE) ||
        device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_DRIVE_CAGE)) {
        if (!device->HasAssociation(ASSOCIATION_PORT_DEVICE)) {
            Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN_PORT_MODE,
                   "Cannot determine mode for associated port.");
        } else if (IsOnHbaModePort(*device)) {
            Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_PORT_IN_HBA_MODE,
                   "Device is connected to HBA mode port");
        }
    }
    return verdict;
}

} // namespace Operations
