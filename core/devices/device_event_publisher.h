// Core::DeviceEventPublisher: the process-wide publisher told of every device
// about to be re-enumerated. Its subscribers receive the device in list
// order; the library itself subscribes nobody.
#pragma once

#include "foundation/list.h"
#include "foundation/shared_ptr.h"

namespace Core {

class Device;

class DeviceEventSubscriber {
public:
    virtual ~DeviceEventSubscriber() = default;
    virtual void Notify(Common::shared_ptr<Device> device) = 0;
};

class DeviceEventPublisher {
public:
    virtual ~DeviceEventPublisher();

    // The one publisher of the process, made when the library is loaded.
    static Common::shared_ptr<DeviceEventPublisher> GetInstance();

    void Subscribe(Common::shared_ptr<DeviceEventSubscriber> subscriber);
    // Hands a copy of the device pointer to every subscriber in order.
    void Notify(Common::shared_ptr<Device> device);

private:
    Common::list<Common::shared_ptr<DeviceEventSubscriber>> subscribers_;
};

} // namespace Core
