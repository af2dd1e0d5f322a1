/*
 * Keeps shares of devices in a list under a fixed name, appending without a check for duplicates,
 * and forwards a finished association to the device that is to hold it.
 */
#include "core/devices/device_association.h"

#include "core/devices/device.h"

namespace Core {

DeviceAssociation::DeviceAssociation(const std::string& name) : name_(name) {}

DeviceAssociation::~DeviceAssociation() = default;

bool DeviceAssociation::AddDevice(Common::shared_ptr<Device> device) {
    devices_.PushBack(device);
    return true;
}

DeviceSubscriber::DeviceList::iterator
DeviceAssociation::RemoveDevice(Common::shared_ptr<Device> device) {
    for (DeviceList::iterator it = devices_.Begin(); it != devices_.End(); ++it) {
        // Compares addresses, not keys, and stops at the first hit: a device added twice is still
        // held once after one removal.
        if (it->get() == device.get()) {
            return devices_.Erase(it);
        }
    }
    return devices_.End();
}

bool DeviceAssociationPublisher::Publish(DeviceAssociationSubscriber& receiver,
                                         Common::shared_ptr<DeviceAssociation> association) {
    return receiver.AddAssociation(association);
}

} // namespace Core
