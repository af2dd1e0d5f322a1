// Core::DeviceAssociationSubscriber: receiver of associations (a device).
#pragma once

#include "foundation/list.h"
#include "foundation/shared_ptr.h"

namespace Core {

class DeviceAssociation;

class DeviceAssociationSubscriber {
public:
    typedef Common::list<Common::shared_ptr<DeviceAssociation>> AssociationList;

    virtual ~DeviceAssociationSubscriber() = default;
    virtual bool AddAssociation(Common::shared_ptr<DeviceAssociation> association) = 0;
    // The position after the removed association (the end position when it
    // was not held).
    virtual AssociationList::iterator
    RemoveAssociation(Common::shared_ptr<DeviceAssociation> association) = 0;
};

} // namespace Core
