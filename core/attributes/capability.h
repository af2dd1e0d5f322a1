// Capabilities: how a write operation describes, for one device, the
// arguments it accepts. A description is a small tree: a root
// (Core::Capability), one CapabilityClass per argument (its name, value
// type, cardinality, action and range), and below each class the allowed
// values as CapabilityInstances, flagged as default or current.
//
// An instance added to a class is tied to it: it takes the class's argument
// name as its attribute (ATTR_NAME_BUS_RESCAN_TYPE = the value, in place of
// ATTR_NAME_CAPABILITY_INSTANCE), and an earlier instance of the same value
// is dropped, so each value is listed once, the latest winning.
//
// Descriptions are built afresh for each request and owned by the caller.
#pragma once

#include "core/attributes/attribute_publisher.h"
#include "core/attributes/attribute_source.h"
#include "core/attributes/attribute_value.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Core {

class Capability;

class CapabilitySubscriber {
public:
    virtual ~CapabilitySubscriber() = default;
    virtual void AddCapability(Common::shared_ptr<Capability> capability) = 0;
    virtual void RemoveCapability(Common::shared_ptr<Capability> capability) = 0;
};

// Marks the operations that publish capabilities.
class CapabilityPublisher {
public:
    virtual ~CapabilityPublisher() = default;

    // The subscriber's AddCapability with a copy of the pointer.
    static void PublishCapability(CapabilitySubscriber& subscriber,
                                  Common::shared_ptr<Capability> capability);
};

class Capability : public AttributePublisher, public AttributeSource, public CapabilitySubscriber {
public:
    typedef Common::list<Common::shared_ptr<Capability>> CapabilityList;

    // A plain capability (the root of a description): kind
    // ATTR_NAME_CAPABILITY, no attributes, no children.
    Capability();
    ~Capability() override;

    // The kind: ATTR_NAME_CAPABILITY, ATTR_NAME_CAPABILITY_CLASS or
    // ATTR_NAME_CAPABILITY_INSTANCE.
    std::string GetCapabilityName() const { return capabilityName; }

    // The children in the order added (a root's classes, a class's
    // instances).
    CapabilityList::iterator InstancesBegin() { return children.Begin(); }
    CapabilityList::iterator InstancesEnd() { return children.End(); }

    // Appends the child; an instance added to a class is first tied to it
    // (see above).
    void AddCapability(Common::shared_ptr<Capability> capability) override;
    // Removes the first child that is this very object; nothing otherwise.
    void RemoveCapability(Common::shared_ptr<Capability> capability) override;

protected:
    explicit Capability(const std::string& kind);

    std::string capabilityName;
    CapabilityList children;
};

} // namespace Core

// One argument of a write operation. Sets, in order, ATTR_NAME_ATTRIBUTE_NAME
// (the argument's ATTR_NAME_* name), ATTR_NAME_INSTANCE_TYPE,
// ATTR_NAME_CARDINALITY, ATTR_NAME_ACTION and ATTR_NAME_INSTANCE_RANGE.
class CapabilityClass : public Core::Capability {
public:
    CapabilityClass(const Core::AttributeValue& attributeName,
                    const Core::AttributeValue& instanceType,
                    const Core::AttributeValue& cardinality, const Core::AttributeValue& action,
                    const Core::AttributeValue& instanceRange);
};

// One allowed value: ATTR_NAME_CAPABILITY_INSTANCE = the value, and
// ATTR_NAME_CURRENT_VALUE / ATTR_NAME_DEFAULT_VALUE = ..._TRUE when the flag
// is set (nothing when it is not).
class CapabilityInstance : public Core::Capability {
public:
    CapabilityInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent);
};

// Finds a child of a capability by its attributes.
class CapabilityInstanceFinder {
public:
    explicit CapabilityInstanceFinder(Common::shared_ptr<Core::Capability> capability);

    // Adds or replaces a criterion.
    void AddAttribute(const Common::pair<std::string, Core::AttributeValue>& criterion);
    // The first child, in child order, carrying every criterion attribute
    // with a text equal to the criterion value's text; empty when none.
    Common::shared_ptr<Core::Capability> FindFirst();

private:
    Common::shared_ptr<Core::Capability> capability_;
    Common::map<std::string, Core::AttributeValue> attributes_;
};
