// Event sources: a user of the library subscribes to a device through a
// source and receives the source's events, one Core::AttributeSource each, on
// the source's own thread.
//
//   Core::EventSource        any source (only a virtual destructor)
//   Core::DeviceEventSource  a source that watches devices
//   EventSubscriber          the receiver of events
//   SubscriberContext        an object a subscriber hands in with its
//                            subscription; the source keeps it with the
//                            subscription and releases it with it, never
//                            reading it
//   SubscriberEntry          one subscriber of a watched device with its context
#pragma once

#include "core/attributes/attribute_source.h"
#include "core/attributes/attribute_value.h"
#include "foundation/map.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Core {

class Device;

class EventSource {
public:
    virtual ~EventSource() = default;
};

} // namespace Core

class EventSubscriber {
public:
    virtual ~EventSubscriber() = default;
    // One event; the event is discarded when the call returns.
    virtual void Notify(Core::AttributeSource& event) = 0;
};

class SubscriberContext {
public:
    virtual ~SubscriberContext() = default;
};

struct SubscriberEntry {
    Common::shared_ptr<EventSubscriber> subscriber;
    Common::shared_ptr<SubscriberContext> context;
};

namespace Core {

class DeviceEventSource : public EventSource {
public:
    typedef Common::map<std::string, AttributeValue> Options;

    // Whether the source can watch the device.
    virtual bool IsSupported(Common::shared_ptr<Device> device) = 0;
    // Adds the subscriber (with its context) to the watchers of the device.
    virtual void Subscribe(Options& options, Common::shared_ptr<Device> device,
                           Common::shared_ptr<EventSubscriber> subscriber,
                           Common::shared_ptr<SubscriberContext> context) = 0;
    // Withdraws every subscription of that subscriber (the same object) to
    // the device.
    virtual void Unsubscribe(Common::shared_ptr<Device> device,
                             Common::shared_ptr<EventSubscriber> subscriber) = 0;
};

} // namespace Core
