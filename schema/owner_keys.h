// The key prefixes of devices below a controller. Each search starts at the
// device's parent (read under the device's own lock) and reads the owner's
// key under the owner's lock, so locks go from the device upwards. A device
// without a parent, or without such an owner above it, gets the empty text.
#pragma once

#include "core/devices/device.h"

#include <string>

namespace Schema {

// Key of the owning controller: nearest array controller, else host bus
// adapter, else failed array controller (FindOwningController).
std::string OwningControllerKey(const Core::Device& device);
// Key of the owning array controller (FindOwningArrayController).
std::string OwningArrayControllerKey(const Core::Device& device);
// Key of the parent itself.
std::string ParentKey(const Core::Device& device);
// Identity by key: the other's key first, then this one's, one lock at a
// time.
bool HaveSameKey(Core::Device& self, Core::Device& other);
// HasParent on a device seen through a const key slot.
bool HasParentDevice(const Core::Device& device);

} // namespace Schema
