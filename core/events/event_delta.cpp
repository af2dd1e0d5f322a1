/*
 * Walks an old and a new device tree side by side and turns what differs into events, delivered
 * synchronously through the subscriber's Notify. CompareTrees recurses over the children and
 * chooses between the presence report and the attribute report; both build their events through
 * SendEvent. No state is kept between calls: children and attributes still to be matched sit in
 * local copies, so matching does not alter the devices compared.
 */
#include "core/events/event_delta.h"

#include "core/attributes/attribute_source.h"
#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/events/event_source.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "foundation/time.h"

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

} // namespace

// A missing side stays missing all the way down, so a removed device yields a deleted event for
// itself and then one for each descendant, parents first. Two different devices give no event of
// their own, yet their children are still matched.
void EventDelta::CompareTrees(EventSubscriber& subscriber, DevicePointer oldDevice,
                              DevicePointer newDevice) {
    if (!oldDevice || !newDevice) {
        ReportPresenceChange(subscriber, oldDevice, newDevice);
    } else if (oldDevice->IsSameDevice(newDevice)) {
        ReportAttributeChanges(subscriber, oldDevice, newDevice);
    }

    // A copy of the child list, since matched entries are erased. With old children A, B and new
    // children B, C: A finds no partner and is reported deleted, B is compared with B and erased,
    // and C is left over as new.
    Core::Device::DeviceList unpaired;
    if (newDevice) {
        for (Core::Device::ChildIterator it = newDevice->ChildrenBegin();
             it != newDevice->ChildrenEnd(); ++it) {
            unpaired.PushBack(*it);
        }
    }
    if (oldDevice) {
        for (Core::Device::ChildIterator it = oldDevice->ChildrenBegin();
             it != oldDevice->ChildrenEnd(); ++it) {
            DevicePointer child = *it;
            Core::Device::ChildIterator partner =
                Core::FindSameDevice(unpaired.Begin(), unpaired.End(), child);
            if (partner != unpaired.End()) {
                CompareTrees(subscriber, child, *partner);
                // Erased only after the recursion, whose argument is read through this iterator;
                // once gone, it cannot pair with a second old child.
                unpaired.Erase(partner);
            } else {
                CompareTrees(subscriber, child, DevicePointer());
            }
        }
    }
    for (Core::Device::ChildIterator it = unpaired.Begin(); it != unpaired.End(); ++it) {
        CompareTrees(subscriber, DevicePointer(), *it);
    }
}

void EventDelta::ReportPresenceChange(EventSubscriber& subscriber, DevicePointer oldDevice,
                                      DevicePointer newDevice) {
    // The empty attribute name passed below makes SendEvent copy the device's attributes, so a
    // deleted device is still described from its old state.
    const Core::AttributeValue none;
    if (!oldDevice && newDevice) {
        SendEvent(subscriber, *newDevice, ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE, std::string(),
                  none, none);
    } else if (oldDevice && !newDevice) {
        SendEvent(subscriber, *oldDevice, ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE, std::string(),
                  none, none);
    }
}

void EventDelta::ReportAttributeChanges(EventSubscriber& subscriber, DevicePointer oldDevice,
                                        DevicePointer newDevice) {
    const Core::AttributeValue none;
    // Holds the new attributes not yet matched. Old a=1, b=2, c=3 against new b=2, c=4, d=5: a is
    // reported as removed, b is equal and silent, c goes from 3 to 4, and d remains for the last
    // loop as added.
    Core::AttributeSource::AttributeMap remaining;
    for (Core::AttributeSource::iterator it = newDevice->AttributesBegin();
         it != newDevice->AttributesEnd(); ++it) {
        remaining.Insert(it->first, it->second);
    }
    for (Core::AttributeSource::iterator it = oldDevice->AttributesBegin();
         it != oldDevice->AttributesEnd(); ++it) {
        Core::AttributeSource::AttributeMap::iterator found = remaining.Find(it->first);
        if (found == remaining.End()) {
            SendEvent(subscriber, *oldDevice, ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE, it->first,
                      it->second, none);
            continue;
        }
        if (found->second != it->second) {
            SendEvent(subscriber, *oldDevice, ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE, it->first,
                      it->second, found->second);
        }
        // Equal and changed attributes are both erased, or the last loop would report them again
        // as added.
        remaining.Erase(found);
    }
    for (Core::AttributeSource::AttributeMap::iterator it = remaining.Begin();
         it != remaining.End(); ++it) {
        SendEvent(subscriber, *newDevice, ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE, it->first,
                  none, it->second);
    }
}

void EventDelta::SendEvent(EventSubscriber& subscriber, Core::Device& device,
                           const std::string& qualifier, const std::string& attributeName,
                           const Core::AttributeValue& oldValue,
                           const Core::AttributeValue& newValue) {
    const bool skipEmpty = false;
    Core::AttributeSource event;
    if (attributeName.empty()) {
        for (Core::AttributeSource::iterator it = device.AttributesBegin();
             it != device.AttributesEnd(); ++it) {
            event.SetAttributeIfNotEmpty(*it, skipEmpty);
        }
    }
    event.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_EVENT_TIME_STAMP, Common::time().ToString()),
                                 skipEmpty);
    event.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_TYPE, device.GetAttributeText(ATTR_NAME_TYPE)),
                                 skipEmpty);
    event.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_EVENT_QUALIFIER, qualifier), skipEmpty);
    event.SetAttributeIfNotEmpty(
        Attribute(ATTR_NAME_UNIQUE_ID, device.GetAttributeText(ATTR_NAME_UNIQUE_ID)), skipEmpty);
    event.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_ATTR_NAME, attributeName), skipEmpty);
    event.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_OLD_VALUE, oldValue), skipEmpty);
    event.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_NEW_VALUE, newValue), skipEmpty);
    subscriber.Notify(event);
}
