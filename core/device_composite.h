// Core::DeviceComposite: a device with children, owned through the shared
// pointers of its child list (in insertion order unless a class orders them
// itself). Base of every device class.
#pragma once

#include "core/device.h"

namespace Core {

class DeviceComposite : public Device {
public:
    DeviceComposite();
    // As Device's copy: attributes and the shares-parent-lock flag, no
    // children.
    DeviceComposite(const DeviceComposite& other);
    // Removes the associations of the whole sub-tree first (breaking the
    // cycles they may form), then releases the children.
    ~DeviceComposite() override;

    ChildIterator ChildrenBegin() override;
    ChildIterator ChildrenEnd() override;
    // Appends the child; true.
    bool AddChild(Common::shared_ptr<Device> device) override;
    ChildIterator RemoveChild(Common::shared_ptr<Device> device) override;

protected:
    DeviceList children_;
};

} // namespace Core
