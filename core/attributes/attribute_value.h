// Core::AttributeValue: one typed attribute value held in a Common::Any.
//
// A default value holds the empty text; texts (std::string or C text, whose
// characters are copied), small unsigned numbers, doubles, lists of values,
// nested attribute maps and lists of results are held as their own types.
// Every value reads as a text through ToString (never through the
// Common::Convertible interface, whose text stays empty for a value).
//
// Two values are equal when they hold the same type with equal contents
// (values holding an empty Common::Any equal nothing); a value compared with
// a text compares its text form.
#pragma once

#include "foundation/any.h"
#include "foundation/convertible.h"
#include "foundation/list.h"
#include "foundation/map.h"

#include <string>

namespace Core {

class OperationReturn;

class AttributeValue : public Common::Convertible {
public:
    AttributeValue();
    AttributeValue(const std::string& text);
    AttributeValue(std::string&& text);
    // The characters are copied; a null pointer gives the empty text.
    AttributeValue(const char* text);
    AttributeValue(unsigned char value);
    AttributeValue(unsigned short value);
    AttributeValue(unsigned int value);
    AttributeValue(double value);
    AttributeValue(const Common::list<AttributeValue>& values);
    AttributeValue(const Common::map<std::string, AttributeValue>& attributes);
    AttributeValue(const Common::list<OperationReturn>& results);
    // Holds a copy of whatever the holder holds (a 64-bit number, an int, a
    // C-text pointer made by the holder's own constructors; also nothing).
    explicit AttributeValue(const Common::Any& value);

    AttributeValue(const AttributeValue& other);
    AttributeValue& operator=(const AttributeValue& other);
    // Takes the other value's holder; the other value is left holding
    // nothing (its text reads empty).
    AttributeValue(AttributeValue&& other) noexcept;
    AttributeValue& operator=(AttributeValue&& other) noexcept;
    ~AttributeValue() override;

    // Gives ToString a parameter list of its own; never named by callers.
    struct HeldText {};

    // The held value's text; empty when nothing is held. Called as
    // value.ToString().
    //
    // Not an override: Common::Convertible's own virtual text conversion
    // stays the base's empty text for a value, as lists of values print
    // their elements. The defaulted tag parameter gives this function a
    // signature of its own, so it hides the base's without overriding it
    // (which GCC's -Woverloaded-virtual reports as intended hiding).
    std::string ToString(HeldText = HeldText()) const;
    // ToString().empty(), without making the text when a text is held.
    bool HasEmptyText() const;
    // Both values hold texts, and the same text.
    bool HoldsSameTextAs(const AttributeValue& other) const;

    // A copy of the held value when it is exactly a T, else T() (0 for
    // numbers, an empty list).
    template <class T> T Get() const { return value_.GetAs<T>(); }

    const Common::Any& GetAny() const { return value_; }

    bool operator==(const AttributeValue& other) const { return value_ == other.value_; }
    bool operator!=(const AttributeValue& other) const { return !(*this == other); }
    // Text comparisons: the value's text against the given text, byte for byte.
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator==(const std::string& text) const { return ToString() == text; }
    bool operator!=(const std::string& text) const { return !(*this == text); }

private:
    Common::Any value_;
};

inline bool operator==(const char* text, const AttributeValue& value) {
    return value == text;
}
inline bool operator!=(const char* text, const AttributeValue& value) {
    return value != text;
}
inline bool operator==(const std::string& text, const AttributeValue& value) {
    return value == text;
}
inline bool operator!=(const std::string& text, const AttributeValue& value) {
    return value != text;
}

} // namespace Core

namespace Common {

// A list of values prints its elements through the base text conversion
// (empty for each value), joined by blanks: n values read as n - 1 blanks.
// Equality is the generic containment test of the foundation.
template <> struct AnyValueTraits<list<Core::AttributeValue>> {
    static std::string ToString(const list<Core::AttributeValue>& values);
    static bool Equals(const list<Core::AttributeValue>& a, const list<Core::AttributeValue>& b);
};

// A list of results prints like a list of values (n - 1 blanks). Two lists
// are equal when their sizes agree and every result of the left list has a
// partner in the right list with the same success state.
template <> struct AnyValueTraits<list<Core::OperationReturn>> {
    static std::string ToString(const list<Core::OperationReturn>& results);
    static bool Equals(const list<Core::OperationReturn>& a, const list<Core::OperationReturn>& b);
};

} // namespace Common
