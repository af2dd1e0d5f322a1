/*
 * Forwards a device to the receiver's AddDevice or RemoveDevice; the receiver's class decides what
 * taking it in or giving it back involves.
 */
#include "core/devices/device_publisher.h"

#include "core/devices/device.h"
#include "core/devices/device_subscriber.h"

namespace Core {

bool DevicePublisher::Publish(DeviceSubscriber& receiver, Common::shared_ptr<Device> device) {
    return receiver.AddDevice(device);
}

void DevicePublisher::Unpublish(DeviceSubscriber& receiver, Common::shared_ptr<Device> device) {
    receiver.RemoveDevice(device);
}

} // namespace Core
