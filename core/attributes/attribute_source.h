// Core::AttributeSource: a set of named attributes kept in ascending byte
// order of their names, each name at most once. The common base of devices,
// results, filter verdicts and capabilities.
//
// Lookups go through the map's one-entry cache: the reads (HasAttribute,
// GetAttribute, GetAttributeText and the tests built on them) remember their
// answer, so even a read changes the set's cache. The set takes no lock: an
// owner shared between threads guards it with its own lock.
#pragma once

#include "core/attributes/attribute_subscriber.h"
#include "core/attributes/attribute_value.h"
#include "foundation/map.h"
#include "foundation/pair.h"

#include <string>

namespace Core {

class AttributeSource : public AttributeSubscriber {
public:
    typedef Common::map<std::string, AttributeValue> AttributeMap;
    typedef AttributeMap::iterator iterator;
    typedef AttributeMap::const_iterator const_iterator;

    AttributeSource();
    // Copies every attribute; the copy's lookup cache starts empty.
    AttributeSource(const AttributeSource& other);
    AttributeSource& operator=(const AttributeSource& other);
    // Takes the other set's attributes; the other set is left empty.
    AttributeSource(AttributeSource&& other) noexcept;
    AttributeSource& operator=(AttributeSource&& other) noexcept;
    ~AttributeSource() override;

    // Inserts the attribute in name order or replaces the value of that name.
    void SetAttribute(const Common::pair<std::string, AttributeValue>& attribute) override;
    // True when the attribute existed.
    bool RemoveAttribute(const std::string& name) override;
    // SetAttribute of a temporary attribute, moved in, without going through
    // the virtual slot: only for a set whose class does not override
    // SetAttribute (results and verdicts made by value, a set under
    // construction).
    void SetAttributeMoved(Common::pair<std::string, AttributeValue>&& attribute);

    // With allowEmpty false an attribute whose text is empty is skipped (an
    // existing attribute of that name keeps its value); otherwise SetAttribute.
    void SetAttributeIfNotEmpty(const Common::pair<std::string, AttributeValue>& attribute,
                                bool allowEmpty);
    // SetAttribute for every attribute of the other set, in its name order;
    // attributes the other set lacks stay.
    void SetAttributes(const AttributeSource& other);
    void ClearAttributes();

    iterator AttributesBegin() { return attributes_.Begin(); }
    iterator AttributesEnd() { return attributes_.End(); }
    const_iterator AttributesBegin() const { return attributes_.Begin(); }
    const_iterator AttributesEnd() const { return attributes_.End(); }

    // A copy of the value; the empty text for an absent name.
    AttributeValue GetAttribute(const std::string& name) const;
    // The value's text; empty for an absent name.
    std::string GetAttributeText(const std::string& name) const;
    bool HasAttribute(const std::string& name) const;
    // Present and its text equals the given text; an absent attribute equals
    // nothing, not even the empty text.
    bool AttributeEquals(const std::string& name, const std::string& text) const;

    // Boolean attributes: ATTR_NAME_<stem> holds ATTR_VALUE_<stem>_TRUE or
    // ATTR_VALUE_<stem>_FALSE, so the value text up to the suffix is one
    // character longer than the name. True when what follows the first
    // (name length + 1) characters of the text is exactly "_TRUE" (resp.
    // "_FALSE"); the text before is not examined. Absent: false to both.
    bool IsAttributeTrue(const std::string& name) const;
    bool IsAttributeFalse(const std::string& name) const;

private:
    bool ValueSuffixIs(const std::string& name, const char* suffix) const;

    // Reads record their answer in the map's cache, hence mutable.
    mutable AttributeMap attributes_;
};

} // namespace Core
