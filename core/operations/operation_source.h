// Core::OperationSource: the operations available on a device, and the entry
// of double dispatch: AcceptOperation hands the device to the visitor
// interface of its own class.
#pragma once

#include "foundation/list.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Core {

class DeviceOperation;
class OperationReturn;
class VisitorDevice;

class OperationSource {
public:
    typedef Common::list<Common::shared_ptr<DeviceOperation>> OperationList;

    virtual OperationList::iterator OperationsBegin() = 0;
    virtual OperationList::iterator OperationsEnd() = 0;
    virtual bool HasOperation(const std::string& name) = 0;
    // The first available operation of that name; empty when none.
    virtual Common::shared_ptr<DeviceOperation> GetOperation(const std::string& name) = 0;
    virtual ~OperationSource() = default;
    // Each device class: the result starts as
    // ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE; when the visitor is one of the
    // class's own visitor interface, the result becomes that visit's return.
    virtual void AcceptOperation(OperationReturn& result, VisitorDevice& visitor) = 0;
};

} // namespace Core
