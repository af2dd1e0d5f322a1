// The RAID capability of an array controller: the RAID levels a logical
// drive on it may use and, per level, the stripe sizes offered, one of them
// marked default. Built on demand from attributes and flags the controller
// already carries; sends no command and changes nothing on the controller.
//
// Neither routine takes the controller's lock of its own: the device finder
// locks each device while it tests it, and the attributes are read as the
// caller finds them (re-enumeration and the tree writer call with the tree
// held).
#pragma once

#include "core/attributes/capability.h"
#include "foundation/shared_ptr.h"

namespace Core {
class Device;
}

namespace Operations {

// The controller-information read's capability
// (ReadArrayControllerInfo::CreateCapability): the RAID tree when the
// device's owning controller is an array controller, the device itself a
// Schema::ArrayController in array mode; else an empty capability.
Common::shared_ptr<Core::Capability> CreateRaidCapability(Common::shared_ptr<Core::Device> device);

// The RAID tree of the first array controller found from the device's owning
// controller downwards; an empty root when there is none. A minimum stripe
// size of 0 (or held in another type) counts as absent (16), since a series
// from 0 never grows.
Common::shared_ptr<Core::Capability> BuildRaidCapability(Common::shared_ptr<Core::Device> device);

} // namespace Operations
