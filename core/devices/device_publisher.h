// Core::DevicePublisher marks the classes that create devices (every
// operation). Publish hands a device to its receiver: a parent device's
// subscriber face, or an association; Unpublish takes it back.
#pragma once

#include "foundation/shared_ptr.h"

namespace Core {

class Device;
class DeviceSubscriber;

class DevicePublisher {
public:
    virtual ~DevicePublisher() = default;

    // The receiver's AddDevice answer: for a parent, true when the device was
    // added as a new child and false when it was merged into an equal child.
    static bool Publish(DeviceSubscriber& receiver, Common::shared_ptr<Device> device);
    // The receiver's RemoveDevice: a parent detaches the device with its
    // whole sub-tree (every descendant marked deleted); a device that is not
    // the receiver's child is left as it is.
    static void Unpublish(DeviceSubscriber& receiver, Common::shared_ptr<Device> device);
};

} // namespace Core
