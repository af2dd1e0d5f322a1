#include "core/attributes/attribute_source.h"

#include <utility>

namespace Core {

AttributeSource::AttributeSource() = default;

AttributeSource::AttributeSource(const AttributeSource& other)
    : AttributeSubscriber(other), attributes_(other.attributes_) {}

AttributeSource& AttributeSource::operator=(const AttributeSource& other) {
    if (this != &other) {
        attributes_ = other.attributes_;
    }
    return *this;
}

AttributeSource::AttributeSource(AttributeSource&& other) noexcept
    : AttributeSubscriber(other), attributes_(std::move(other.attributes_)) {}

AttributeSource& AttributeSource::operator=(AttributeSource&& other) noexcept {
    if (this != &other) {
        attributes_ = std::move(other.attributes_);
    }
    return *this;
}

AttributeSource::~AttributeSource() = default;

void AttributeSource::SetAttribute(const Common::pair<std::string, AttributeValue>& attribute) {
    AttributeMap::iterator found = attributes_.FindReadOnly(attribute.first);
    if (found == attributes_.End()) {
        // No entry has this name, so the pair is none of this set's entries:
        // it is copied straight into the new entry.
        attributes_.Insert(attribute);
        return;
    }
    // The same text again leaves the held value as it is (a copy of it would
    // read the same).
    if (&*found != &attribute && !found->second.HoldsSameTextAs(attribute.second)) {
        found->second = attribute.second;
    }
    // Replaced in place; remember the name with its entry, as a new entry
    // would have been remembered.
    attributes_.Find(found->first);
}

void AttributeSource::SetAttributeMoved(Common::pair<std::string, AttributeValue>&& attribute) {
    if (!attributes_.Insert(std::move(attribute)).second) {
        // Only the value was taken: the name is still the temporary's.
        attributes_.Find(attribute.first);
    }
}

bool AttributeSource::RemoveAttribute(const std::string& name) {
    return attributes_.Erase(name);
}

void AttributeSource::SetAttributeIfNotEmpty(
    const Common::pair<std::string, AttributeValue>& attribute, bool allowEmpty) {
    if (!allowEmpty && attribute.second.HasEmptyText()) {
        return;
    }
    SetAttribute(attribute);
}

void AttributeSource::SetAttributes(const AttributeSource& other) {
    for (const_iterator it = other.AttributesBegin(); it != other.AttributesEnd(); ++it) {
        SetAttribute(*it);
    }
}

void AttributeSource::ClearAttributes() {
    attributes_.Clear();
}

AttributeValue AttributeSource::GetAttribute(const std::string& name) const {
    iterator found = attributes_.Find(name);
    if (found == attributes_.End()) {
        return AttributeValue();
    }
    return found->second;
}

std::string AttributeSource::GetAttributeText(const std::string& name) const {
    iterator found = attributes_.Find(name);
    if (found == attributes_.End()) {
        return std::string();
    }
    return found->second.ToString();
}

bool AttributeSource::HasAttribute(const std::string& name) const {
    return attributes_.Find(name) != attributes_.End();
}

bool AttributeSource::AttributeEquals(const std::string& name, const std::string& text) const {
    return HasAttribute(name) && GetAttributeText(name) == text;
}

bool AttributeSource::IsAttributeTrue(const std::string& name) const {
    return ValueSuffixIs(name, "_TRUE");
}

bool AttributeSource::IsAttributeFalse(const std::string& name) const {
    return ValueSuffixIs(name, "_FALSE");
}

bool AttributeSource::ValueSuffixIs(const std::string& name, const char* suffix) const {
    if (!HasAttribute(name)) {
        return false;
    }
    std::string text = GetAttributeText(name);
    std::size_t skipped = name.size() + 1;
    if (text.size() <= skipped) {
        return false;
    }
    return text.compare(skipped, std::string::npos, suffix) == 0;
}

} // namespace Core
