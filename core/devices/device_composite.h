// Core::DeviceComposite: a device with children, owned through the shared
// pointers of its child list (in insertion order unless a class orders them
// itself). Base of every device class.
//
// The composite keeps an index of its children, by the address of each
// child and by key, made on first need and kept up as children are
// appended; any other change to the list (an element removed, a class
// changing children_ itself) is seen by the list's version and the index is
// made again on the next lookup. Publishing and the parent lookups thus take
// constant time per device instead of a walk of the siblings.
#pragma once

#include "core/devices/device.h"

#include <memory>
#include <string>
#include <unordered_map>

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
    ChildIterator FindSameChild(const Common::shared_ptr<Device>& device) override;
    ChildIterator FindChildHolding(const Device* child) override;
    void ChildKeyChanged() override;

    DeviceList children_;

private:
    struct ChildIndex {
        DeviceList::size_type version = 0;
        bool keysMade = false;
        // Some child is held by more than one element (only a class adding
        // children itself can do that); removals then make the index again.
        bool repeated = false;
        // The first element holding each child.
        std::unordered_map<const Device*, ChildIterator> byAddress;
        // Every child by its key.
        std::unordered_multimap<std::string, ChildIterator> byKey;
    };

    // The index, current with the child list (made again when it is not);
    // with keys, the key part made too.
    ChildIndex& CurrentIndex(bool keys);

    std::unique_ptr<ChildIndex> index_;
};

} // namespace Core
