// Small device classes for the forwarding tests: a plain composite (a root,
// a host bus adapter), a controller carrying a ConcreteBMICDevice and a
// device below it carrying a BMICForwardDevice.
#pragma once

#include "bmic/bmic_device.h"
#include "core/constants/names.h"
#include "core/devices/device_composite.h"
#include "foundation/cloneable.h"
#include "foundation/shared_ptr.h"

#include <string>
#include <utility>

namespace BmicTests {

template <class Self>
class KeyedNode
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, Self> {
public:
    explicit KeyedNode(const std::string& key) : key_(key) {}
    std::string GetKey() const override { return key_; }
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override {
        return other.get() != nullptr && other->GetKey() == key_;
    }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice&) override {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }

private:
    std::string key_;
};

class PlainNode : public KeyedNode<PlainNode> {
public:
    using KeyedNode<PlainNode>::KeyedNode;
};

class ControllerDevice : public KeyedNode<ControllerDevice>, public ConcreteBMICDevice {
public:
    ControllerDevice(const std::string& key, const std::string& node, Platform::WORD maxLogical,
                     Platform::WORD maxPhysical)
        : KeyedNode<ControllerDevice>(key), ConcreteBMICDevice(node, maxLogical, maxPhysical) {}
};

class ForwardingDevice : public KeyedNode<ForwardingDevice>, public BMICForwardDevice {
public:
    using KeyedNode<ForwardingDevice>::KeyedNode;
};

template <class T, class... Args> Common::shared_ptr<T> Make(Args&&... args) {
    return Common::shared_ptr<T>(new T(std::forward<Args>(args)...));
}

// Adds the child below the parent and returns it.
template <class T>
Common::shared_ptr<T> Attach(const Common::shared_ptr<Core::Device>& parent,
                             const Common::shared_ptr<T>& child) {
    parent->AddDevice(child);
    return child;
}

} // namespace BmicTests
