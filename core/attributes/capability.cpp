/*
 * Builds a tree of capabilities in which a class capability holds its possible values as instance
 * children, and searches such children by attribute. An instance is created with its value under a
 * provisional name; adding it to a class moves that value to the attribute name the class
 * declares. The finder then matches children on those final names, so instances have to be added
 * before they can be found that way.
 */
#include "core/attributes/capability.h"

#include "core/constants/names.h"

namespace Core {

namespace {

typedef Common::pair<std::string, AttributeValue> Attribute;

} // namespace

void CapabilityPublisher::PublishCapability(CapabilitySubscriber& subscriber,
                                            Common::shared_ptr<Capability> capability) {
    subscriber.AddCapability(capability);
}

Capability::Capability() : capabilityName(ATTR_NAME_CAPABILITY) {}

Capability::Capability(const std::string& kind) : capabilityName(kind) {}

Capability::~Capability() = default;

// Null is ignored. The kind names, not the C++ types, decide whether the instance handling
// applies; any other pairing is just appended. The capability is shared, so a rewritten instance
// changes for the caller too.
void Capability::AddCapability(Common::shared_ptr<Capability> capability) {
    if (!capability) {
        return;
    }
    if (capabilityName == ATTR_NAME_CAPABILITY_CLASS &&
        capability->capabilityName == ATTR_NAME_CAPABILITY_INSTANCE) {
        std::string argument = GetAttributeText(ATTR_NAME_ATTRIBUTE_NAME);
        // The value must be read before the provisional attribute is removed. For a class
        // declaring the name N, an instance holding 5 ends up with N = "5", kept as text. Adding
        // the same instance again would read an empty value and overwrite N with it.
        std::string value = capability->GetAttributeText(ATTR_NAME_CAPABILITY_INSTANCE);
        capability->SetAttribute(Attribute(argument, AttributeValue(value)));
        capability->RemoveAttribute(ATTR_NAME_CAPABILITY_INSTANCE);
        // Each value once: the latest instance replaces an earlier one.
        CapabilityList::iterator it = children.Begin();
        while (it != children.End()) {
            if ((*it)->AttributeEquals(argument, value)) {
                // Erase returns the following element, so the iterator advances only in the other
                // branch. The new instance is not in the list yet and cannot remove itself: adding
                // 5 to 5, 10 leaves 10, 5.
                it = children.Erase(it);
            } else {
                ++it;
            }
        }
    }
    children.PushBack(capability);
}

void Capability::RemoveCapability(Common::shared_ptr<Capability> capability) {
    for (CapabilityList::iterator it = children.Begin(); it != children.End(); ++it) {
        // Matches the object itself, not its attributes, so an equal copy removes nothing.
        // Returning right after the erase avoids using the erased iterator.
        if (it->get() == capability.get()) {
            children.Erase(it);
            return;
        }
    }
}

} // namespace Core

CapabilityClass::CapabilityClass(const Core::AttributeValue& attributeName,
                                 const Core::AttributeValue& instanceType,
                                 const Core::AttributeValue& cardinality,
                                 const Core::AttributeValue& action,
                                 const Core::AttributeValue& instanceRange)
    : Core::Capability(ATTR_NAME_CAPABILITY_CLASS) {
    typedef Common::pair<std::string, Core::AttributeValue> Attribute;
    SetAttribute(Attribute(ATTR_NAME_ATTRIBUTE_NAME, attributeName));
    SetAttribute(Attribute(ATTR_NAME_INSTANCE_TYPE, instanceType));
    SetAttribute(Attribute(ATTR_NAME_CARDINALITY, cardinality));
    SetAttribute(Attribute(ATTR_NAME_ACTION, action));
    SetAttribute(Attribute(ATTR_NAME_INSTANCE_RANGE, instanceRange));
}

CapabilityInstance::CapabilityInstance(const Core::AttributeValue& value, bool isDefault,
                                       bool isCurrent)
    : Core::Capability(ATTR_NAME_CAPABILITY_INSTANCE) {
    typedef Common::pair<std::string, Core::AttributeValue> Attribute;
    SetAttribute(Attribute(ATTR_NAME_CAPABILITY_INSTANCE, value));
    // A flag is written only when true. Otherwise the attribute is absent, and a search for its
    // false value finds nothing.
    if (isCurrent) {
        SetAttribute(Attribute(ATTR_NAME_CURRENT_VALUE, ATTR_VALUE_CURRENT_VALUE_TRUE));
    }
    if (isDefault) {
        SetAttribute(Attribute(ATTR_NAME_DEFAULT_VALUE, ATTR_VALUE_DEFAULT_VALUE_TRUE));
    }
}

CapabilityInstanceFinder::CapabilityInstanceFinder(Common::shared_ptr<Core::Capability> capability)
    : capability_(capability) {}

void CapabilityInstanceFinder::AddAttribute(
    const Common::pair<std::string, Core::AttributeValue>& criterion) {
    // A second criterion with the same name replaces the first.
    attributes_[criterion.first] = criterion.second;
}

// Returns the first child meeting every criterion, shared rather than copied, or null. Without
// criteria the first child matches. A child lacking a named attribute fails, even when the
// criterion is the empty text.
Common::shared_ptr<Core::Capability> CapabilityInstanceFinder::FindFirst() {
    if (capability_) {
        for (Core::Capability::CapabilityList::iterator child = capability_->InstancesBegin();
             child != capability_->InstancesEnd(); ++child) {
            bool matches = true;
            for (Common::map<std::string, Core::AttributeValue>::iterator it = attributes_.Begin();
                 matches && it != attributes_.End(); ++it) {
                matches = (*child)->AttributeEquals(it->first, it->second.ToString());
            }
            if (matches) {
                return *child;
            }
        }
    }
    return Common::shared_ptr<Core::Capability>();
}
