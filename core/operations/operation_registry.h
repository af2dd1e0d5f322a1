// Core::OperationRegistry: how a device reaches the operations of its class.
// Every device class implements it through DeviceOperationRegistry<X>, whose
// list is class-wide: all devices of one class share one list of operation
// instances. Re-enumeration finds it by a run-time cast of the device.
#pragma once

#include "foundation/list.h"
#include "foundation/shared_ptr.h"

namespace Core {

class DeviceOperation;

class OperationRegistry {
public:
    typedef Common::list<Common::shared_ptr<DeviceOperation>> OperationList;

    virtual OperationList::iterator Begin() = 0;
    virtual OperationList::iterator End() = 0;
    // Appends the operation (no duplicate check).
    virtual void Add(Common::shared_ptr<DeviceOperation> operation) = 0;
    virtual ~OperationRegistry() = default;
};

} // namespace Core
