// Core::DevicePublisher marks the classes that create devices (every
// operation). Publish hands a device to its receiver: a parent device's
// subscriber face, or an association.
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
};

} // namespace Core
