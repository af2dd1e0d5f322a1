/*
 * Decides whether an operation may be offered on a device by examining the array controller that
 * owns it. A verdict starts out available, and a filter writes to it only to refuse, with a reason
 * and a comment. DiscoverArrayFilter chains the other two: the status check runs first, and the
 * HBA-mode check runs only when the status check lets the device through. The filters keep no
 * state between calls.
 */
#include "operations/controllers/filters/controller_filters.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/pair.h"

namespace {

const char STATUS_NOT_OK_COMMENT[] = "Controller attr ATTR_NAME_STATUS is not OK";
const char HBA_MODE_COMMENT[] =
    "Controller is in HBA mode, or scheduled to be in HBA mode after the next reboot";
const char MISMATCHED_PORTS_COMMENT[] =
    "The controller has connected physical drives with mismatched port modes.";

// Reason and comment are set together, so that no refusal here carries one without the other.
void Refuse(Core::FilterReturn& verdict, const char* reason, const char* comment) {
    SetUnavailableReason(verdict, reason);
    SetUnavailableComment(verdict, comment);
}

} // namespace

Core::FilterReturn
FilterControllerStatusNoEncryptionLockoutCheck::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    Common::shared_ptr<Core::Device> owner = FindOwningArrayController(device);
    // The null test must come first, as it guards the dereference. A missing owner gets the same
    // refusal as a bad status.
    if (!owner || !owner->AttributeEquals(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK)) {
        Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK,
               STATUS_NOT_OK_COMMENT);
    }
    return verdict;
}

Core::FilterReturn FilterControllerStatusHBAMode::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    Common::shared_ptr<Core::Device> owner = FindOwningArrayController(device);
    if (!owner) {
        return verdict; // no controller, no HBA mode to refuse for
    }
    const bool pendingHba = owner->IsAttributeTrue(ATTR_NAME_HBA_MODE_ENABLED);
    const bool mixedModeSupported = owner->IsAttributeTrue(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED);
    if (owner->AttributeEquals(ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA) ||
        pendingHba) {
        Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE, HBA_MODE_COMMENT);
    }
    // Skipped after an HBA-mode refusal, so the port check can't overwrite that reason. One
    // mismatched drive is enough to refuse.
    if (verdict.available && mixedModeSupported) {
        Core::DeviceFinder finder(owner);
        finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE));
        finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_DRIVE_PORTS_MATCH, ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE));
        if (finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN)) {
            Refuse(verdict, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_HAS_MISMATCHED_PORTS,
                   MISMATCHED_PORTS_COMMENT);
        }
    }
    return verdict;
}

Core::FilterReturn DiscoverArrayFilter::apply(Common::shared_ptr<Core::Device> device) {
    FilterControllerStatusNoEncryptionLockoutCheck status;
    Core::FilterReturn verdict = Core::Filter::Apply(status, device);
    if (verdict.available) {
        FilterControllerStatusHBAMode hbaMode;
        // Replacing the whole verdict loses nothing, because the earlier one was available.
        verdict = Core::Filter::Apply(hbaMode, device);
    }
    return verdict;
}

namespace Operations {
Common::shared_ptr<Core::Filter> MakeDiscoverArrayFilter() {
    return Common::shared_ptr<Core::Filter>(new DiscoverArrayFilter());
}
} // namespace Operations
