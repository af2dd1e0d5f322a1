// Core::DeviceAssociation: a named set of devices that a device holds to
// record a relation the tree's shape does not show (the drives of a logical
// drive, the port of a drive, ...). Devices are added to it the way children
// are published to a parent. It owns shared pointers to its devices, so it
// can keep them alive after they left the tree; devices drop their
// associations at every re-enumeration and at destruction.
//
// No lock of its own: it is changed under the owning device's (tree's) lock.
#pragma once

#include "core/devices/device_association_subscriber.h"
#include "core/devices/device_subscriber.h"
#include "foundation/list.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Core {

class DeviceAssociation : public DeviceSubscriber {
public:
    explicit DeviceAssociation(const std::string& name);
    ~DeviceAssociation() override;

    // Appends the device (duplicates are not prevented here); true.
    bool AddDevice(Common::shared_ptr<Device> device) override;
    // Unlinks the element holding that device; the position after it, or the
    // end position when the device is not in the set.
    DeviceList::iterator RemoveDevice(Common::shared_ptr<Device> device) override;

    DeviceList::iterator DevicesBegin() { return devices_.Begin(); }
    DeviceList::iterator DevicesEnd() { return devices_.End(); }
    std::string GetName() const { return name_; }

private:
    const std::string name_;
    DeviceList devices_;
};

// Marks the operations that publish associations. Publish hands an
// association to a device, which attaches it (replacing one of the same
// name; an empty association is refused).
class DeviceAssociationPublisher {
public:
    virtual ~DeviceAssociationPublisher() = default;

    // The receiver's AddAssociation answer.
    static bool Publish(DeviceAssociationSubscriber& receiver,
                        Common::shared_ptr<DeviceAssociation> association);
};

} // namespace Core
