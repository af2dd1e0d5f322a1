// EventDelta: compares two states of a device sub-tree and hands each
// difference to a subscriber as one event.
//
// An event is a Core::AttributeSource holding, each only when its text is
// not empty: for new-device and deleted-device events a copy of every
// attribute of the device; then ATTR_NAME_EVENT_TIME_STAMP (the local time,
// "YYYY:MM:DD:hh:mm:ss"), the device's ATTR_NAME_TYPE, ATTR_NAME_EVENT_QUALIFIER
// (ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE, _DELETED_DEVICE or _CHANGED_DEVICE),
// the device's ATTR_NAME_UNIQUE_ID and, for changed-device events,
// ATTR_NAME_ATTR_NAME, ATTR_NAME_OLD_VALUE and ATTR_NAME_NEW_VALUE (copies of
// the values, so a text "5" and a number 5 keep their types). The later
// attributes overwrite copied device attributes of the same name.
//
// The devices compared belong to the caller's thread (the poller's private
// snapshot); nothing here locks.
#pragma once

#include "core/attributes/attribute_publisher.h"
#include "core/attributes/attribute_value.h"
#include "foundation/shared_ptr.h"

#include <string>

class EventSubscriber;

namespace Core {

class Device;

// Marks the classes that publish events and those that consume device
// clones. Nothing is called through them.
class EventPublisher {
public:
    virtual ~EventPublisher() = default;
};

class CloneConsumer {
public:
    virtual ~CloneConsumer() = default;
};

} // namespace Core

class EventDelta : public Core::AttributePublisher {
public:
    typedef Common::shared_ptr<Core::Device> DevicePointer;

    // Reports the differences between old and new (either may be empty),
    // depth first: the device itself (presence change, or attribute changes
    // when both are the same device, nothing when they are different
    // devices), then each old child paired with its same device among the
    // new children (or with none), then the new children left unpaired.
    void CompareTrees(EventSubscriber& subscriber, DevicePointer oldDevice,
                      DevicePointer newDevice);
    // A new-device event for new when old is empty, a deleted-device event
    // for old when new is empty; nothing otherwise.
    void ReportPresenceChange(EventSubscriber& subscriber, DevicePointer oldDevice,
                              DevicePointer newDevice);
    // One changed-device event per attribute removed, changed (different
    // held type or contents) or added, in name order: removed and changed
    // ones first, for the old device, then the added ones, for the new.
    void ReportAttributeChanges(EventSubscriber& subscriber, DevicePointer oldDevice,
                                DevicePointer newDevice);
    // Builds one event and hands it to the subscriber. With an empty
    // attribute name the device's attributes are copied into it.
    void SendEvent(EventSubscriber& subscriber, Core::Device& device, const std::string& qualifier,
                   const std::string& attributeName, const Core::AttributeValue& oldValue,
                   const Core::AttributeValue& newValue);
};
