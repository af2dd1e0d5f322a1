/*
 * Decides whether a device may be flashed by running the controller status filter and then testing
 * the owning controller's encryption lock.
 */
#include "operations/flash/filter_controller_status.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "core/devices/device_queries.h"
#include "operations/controllers/filters/controller_filters.h"

namespace {

const char LOCKED_COMMENT[] = "The controller is locked due to a missing Encryption boot password "
                              "- (pBootPasswordStatus->wStatus & BIT1)";

} // namespace

Core::FilterReturn FilterControllerStatus::apply(Common::shared_ptr<Core::Device> device) {
    FilterControllerStatusNoEncryptionLockoutCheck status;
    Core::FilterReturn verdict = Core::Filter::Apply(status, device);
    // A status refusal returns first, so its own reason is kept and not overwritten by the lock
    // reason.
    if (!verdict.available) {
        return verdict;
    }
    // Without an owning controller there is no lock to test and the verdict stands.
    Common::shared_ptr<Core::Device> owner = FindOwningArrayController(device);
    if (owner && owner->AttributeEquals(ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED,
                                        ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED);
        SetUnavailableComment(verdict, LOCKED_COMMENT);
    }
    return verdict;
}
