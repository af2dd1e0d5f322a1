/*
 * Passes each notified device on to the subscribers of one process-wide list, one after the other
 * on the caller's thread. A constant at namespace scope calls GetInstance during static
 * initialization, so the publisher is made then.
 */
#include "core/devices/device_event_publisher.h"

#include "core/devices/device.h"

namespace Core {

namespace {

// Forces the publisher into being at load, before any call.
const bool publisherMade = (DeviceEventPublisher::GetInstance(), true);

} // namespace

DeviceEventPublisher::~DeviceEventPublisher() = default;

Common::shared_ptr<DeviceEventPublisher> DeviceEventPublisher::GetInstance() {
    // A local static is initialized once even when first calls race; callers share its ownership.
    static const Common::shared_ptr<DeviceEventPublisher> instance(new DeviceEventPublisher());
    return instance;
}

void DeviceEventPublisher::Subscribe(Common::shared_ptr<DeviceEventSubscriber> subscriber) {
    subscribers_.PushBack(subscriber);
}

void DeviceEventPublisher::Notify(Common::shared_ptr<Device> device) {
    for (auto it = subscribers_.Begin(); it != subscribers_.End(); ++it) {
        (*it)->Notify(device);
    }
}

} // namespace Core
