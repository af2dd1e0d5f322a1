// Core::DeviceFactory: hands out the process-wide root device. The first
// request creates the root and refreshes it; every later request, from any
// factory object, returns the same root. The root lives until the process
// ends and the last share is released.
#pragma once

#include "foundation/shared_ptr.h"

namespace Core {

class Device;

class DeviceFactory {
public:
    virtual Common::shared_ptr<Device> GetRootDevice();
    virtual ~DeviceFactory();
};

} // namespace Core
