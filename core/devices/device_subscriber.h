// Core::DeviceSubscriber: receiver of published devices (a parent device, an
// association).
#pragma once

#include "foundation/list.h"
#include "foundation/shared_ptr.h"

namespace Core {

class Device;

class DeviceSubscriber {
public:
    typedef Common::list<Common::shared_ptr<Device>> DeviceList;

    virtual ~DeviceSubscriber() = default;
    virtual bool AddDevice(Common::shared_ptr<Device> device) = 0;
    // The position after the removed device (the end position when it was
    // not held).
    virtual DeviceList::iterator RemoveDevice(Common::shared_ptr<Device> device) = 0;
};

} // namespace Core
