// WriteDeviceBlinkFilter: whether OPERATION_WRITE_DEVICE_BLINK is offered on
// a device, from its owning array controller and its port association. At
// most one refusal, each with its reason and comment:
//   NOT_APPLICABLE "Top level device must be a Tessel RAID/HBA controller or
//     support HBA mode blinking." - no owning array controller, or one that
//     cannot blink in HBA mode and whose adapter type is neither Tessel type
//   (a controller that can blink in HBA mode offers it everywhere below it)
//   CONTROLLER_IN_HBA_MODE, CONTROLLER_IN_PENDING_HBA_MODE
//   (without mixed-mode support: available)
//   ALL_PORTS_IN_HBA_MODE - no port below the controller in RAID or mixed mode
//   for physical drives, cages and enclosures: UNKNOWN_PORT_MODE without a
//     port association, PORT_IN_HBA_MODE when one of its ports is in HBA mode
#pragma once

#include "core/devices/device.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "foundation/shared_ptr.h"

namespace Operations {

class WriteDeviceBlinkFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

// True when the device has an ASSOCIATION_PORT_DEVICE association holding a
// port whose ATTR_NAME_PORT_MODE is ATTR_VALUE_PORT_MODE_HBA.
bool IsOnHbaModePort(Core::Device& device);

} // namespace Operations
