/*
 * Forwards a device to the receiver's AddDevice or RemoveDevice, so whoever creates devices needs
 * only the subscriber interface.
 */
#include "core/device_publisher.h"

#include "core/device.h"
#include "core/device_subscriber.h"

namespace Core {

bool DevicePublisher::Publish(DeviceSubscriber& receiver, Common::shared_ptr<Device> device) {
    return receiver.AddDevice(device);
}

void DevicePublisher::Unpublish(DeviceSubscriber& receiver, Common::shared_ptr<Device> device) {
    receiver.RemoveDevice(device);
}

} // namespace Core
