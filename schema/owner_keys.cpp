/*
 * Builds the keys of a device's owners and compares devices by key. The two owner lookups share
 * KeyOfOwner and differ just in the search function passed in; ParentKey skips the search.
 */
#include "schema/owner_keys.h"

#include "core/devices/device_queries.h"

namespace Schema {

namespace {

// The key slot is const; the parent lookup takes the device's lock.
Core::Device& Mutable(const Core::Device& device) {
    return const_cast<Core::Device&>(device);
}

// The shared pointers keep parent and owner alive until the key has been copied out.
template <class Search> std::string KeyOfOwner(const Core::Device& device, Search search) {
    Common::shared_ptr<Core::Device> parent = Mutable(device).GetParent();
    if (!parent) {
        return std::string();
    }
    Common::shared_ptr<Core::Device> owner = search(parent);
    return owner ? owner->ToString() : std::string();
}

} // namespace

std::string OwningControllerKey(const Core::Device& device) {
    return KeyOfOwner(device, FindOwningController);
}

std::string OwningArrayControllerKey(const Core::Device& device) {
    return KeyOfOwner(device, FindOwningArrayController);
}

std::string ParentKey(const Core::Device& device) {
    Common::shared_ptr<Core::Device> parent = Mutable(device).GetParent();
    return parent ? parent->ToString() : std::string();
}

bool HaveSameKey(Core::Device& self, Core::Device& other) {
    // Storing this key first completes one ToString call before the next begins.
    std::string otherKey = other.ToString();
    return otherKey == self.ToString();
}

bool HasParentDevice(const Core::Device& device) {
    return Mutable(device).HasParent();
}

} // namespace Schema
