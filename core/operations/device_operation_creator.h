// Creators of operations: the registration tables keep one per operation
// name and ask it for a new instance when an operation is enabled for a
// device type (and, to learn its name, when it is registered).
#pragma once

#include "core/operations/device_operation.h"
#include "foundation/shared_ptr.h"

class DeviceOperationCreatorBase {
public:
    virtual ~DeviceOperationCreatorBase() = default;
    // A newly made operation on every call.
    virtual Common::shared_ptr<Core::DeviceOperation> Create() = 0;
};

// Makes a Y with its default constructor (which passes Y's pass bits on to
// Core::DeviceOperation).
template <class Y> class DeviceOperationCreator : public DeviceOperationCreatorBase {
public:
    Common::shared_ptr<Core::DeviceOperation> Create() override {
        return Common::shared_ptr<Core::DeviceOperation>(new Y());
    }
};
