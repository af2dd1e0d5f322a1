// Something that visits one device and reports a result: every operation
// (through double dispatch to the visitor of the device's class) and the
// device-tree writers.
#pragma once

#include "core/operations/operation_return.h"

namespace Core {

class Device;

class VisitorDevice {
public:
    virtual ~VisitorDevice() = default;
    virtual OperationReturn visit(Device& device) = 0;
};

} // namespace Core
