/*
 * Keeps the children of a device in an owning list and searches that list by pointer, while parent
 * pointers and deleted flags stay with the base class's RemoveDevice.
 */
#include "core/device_composite.h"

namespace Core {

DeviceComposite::DeviceComposite() = default;

DeviceComposite::DeviceComposite(const DeviceComposite& other) : Device(other) {}

DeviceComposite::~DeviceComposite() {
    // Must run while the children are still listed: the base destructor can no longer reach them
    // and removes only this device's own associations.
    RemoveAssociations(true);
    // A child that outlives this device (held elsewhere) must not point back
    // at it.
    for (ChildIterator it = children_.Begin(); it != children_.End(); ++it) {
        DetachFromParent(**it);
    }
    children_.Clear();
}

Device::ChildIterator DeviceComposite::ChildrenBegin() {
    return children_.Begin();
}

Device::ChildIterator DeviceComposite::ChildrenEnd() {
    return children_.End();
}

bool DeviceComposite::AddChild(Common::shared_ptr<Device> device) {
    children_.PushBack(device);
    return true;
}

Device::ChildIterator DeviceComposite::RemoveChild(Common::shared_ptr<Device> device) {
    for (ChildIterator it = children_.Begin(); it != children_.End(); ++it) {
        if (it->get() == device.get()) {
            return children_.Erase(it);
        }
    }
    return children_.End();
}

} // namespace Core
