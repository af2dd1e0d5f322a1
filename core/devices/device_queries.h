// Searches every operation below a controller leans on: the controller its
// commands travel through, and the devices of a kind below a device. All are
// device finders with one ATTR_NAME_TYPE (or given) criterion; devices marked
// deleted are skipped and not searched through.
#pragma once

#include "core/attributes/attribute_value.h"
#include "foundation/list.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Core {
class Device;
}

// The nearest array controller at or above the device; else the nearest
// failed array controller; else empty.
Common::shared_ptr<Core::Device> FindOwningArrayController(Common::shared_ptr<Core::Device> device);

// As FindOwningArrayController, with host bus adapters between the two: an
// array controller anywhere above wins over a nearer host bus adapter, and a
// failed array controller is taken only when neither exists.
Common::shared_ptr<Core::Device> FindOwningController(Common::shared_ptr<Core::Device> device);

// The device and every device below it (depth first, a device before its
// children) whose attribute matches the criterion.
Common::list<Common::shared_ptr<Core::Device>>
FindDevices(Common::shared_ptr<Core::Device> start,
            const Common::pair<std::string, Core::AttributeValue>& criterion);

// FindDevices with ATTR_NAME_TYPE = ATTR_VALUE_TYPE_ARRAY.
Common::list<Common::shared_ptr<Core::Device>>
FindArrays(Common::shared_ptr<Core::Device> start);

// FindDevices with ATTR_NAME_TYPE = ATTR_VALUE_TYPE_LOGICAL_DRIVE.
Common::list<Common::shared_ptr<Core::Device>>
FindLogicalDrives(Common::shared_ptr<Core::Device> start);
