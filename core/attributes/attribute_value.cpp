/*
 * Stores each constructor argument in one typed holder and answers text and comparison questions
 * by reading that holder back. C text passed directly becomes a std::string first, because the
 * text shortcuts recognise only a held std::string. The trait functions at the end give the holder
 * its text and equality when it holds a list of values or of results.
 */
#include "core/attributes/attribute_value.h"

#include "core/operations/operation_return.h"

#include <cstring>
#include <utility>

namespace Core {

// Holds an empty std::string rather than nothing, so two default values are equal, which two
// values holding nothing are not.
AttributeValue::AttributeValue() : value_(std::string()) {}

AttributeValue::AttributeValue(const std::string& text) : value_(text) {}

AttributeValue::AttributeValue(std::string&& text) : value_(std::move(text)) {}

// Null is replaced before the std::string is built, since constructing one from a null pointer is
// undefined.
AttributeValue::AttributeValue(const char* text)
    : value_(std::string(text == nullptr ? "" : text)) {}

AttributeValue::AttributeValue(unsigned char value) : value_(value) {}

AttributeValue::AttributeValue(unsigned short value) : value_(value) {}

AttributeValue::AttributeValue(unsigned int value) : value_(value) {}

AttributeValue::AttributeValue(double value) : value_(value) {}

AttributeValue::AttributeValue(const Common::list<AttributeValue>& values) : value_(values) {}

AttributeValue::AttributeValue(const Common::map<std::string, AttributeValue>& attributes)
    : value_(attributes) {}

AttributeValue::AttributeValue(const Common::list<OperationReturn>& results) : value_(results) {}

AttributeValue::AttributeValue(const Common::Any& value) : value_(value) {}

AttributeValue::AttributeValue(const AttributeValue& other)
    : Common::Convertible(other), value_(other.value_) {}

AttributeValue& AttributeValue::operator=(const AttributeValue& other) {
    value_ = other.value_;
    return *this;
}

AttributeValue::AttributeValue(AttributeValue&& other) noexcept
    : Common::Convertible(other), value_(std::move(other.value_)) {}

AttributeValue& AttributeValue::operator=(AttributeValue&& other) noexcept {
    value_ = std::move(other.value_);
    return *this;
}

AttributeValue::~AttributeValue() = default;

std::string AttributeValue::ToString(HeldText) const {
    return value_.ToString();
}

// False unless both sides hold a std::string, even when a number and a text would read alike.
bool AttributeValue::HoldsSameTextAs(const AttributeValue& other) const {
    const std::string* own = value_.Peek<std::string>();
    const std::string* others = other.value_.Peek<std::string>();
    return own != nullptr && others != nullptr && *own == *others;
}

bool AttributeValue::HasEmptyText() const {
    if (const std::string* text = value_.Peek<std::string>()) {
        return text->empty();
    }
    // Other types are judged by the text they make: a list of one value reads empty (true), a list
    // of two reads as one blank (false).
    return ToString().empty();
}

bool AttributeValue::operator==(const char* text) const {
    std::string own = ToString();
    if (text == nullptr) {
        return false;
    }
    std::size_t length = std::strlen(text);
    // The size test comes first, so memcmp stays inside both texts, and a held text of "a", a zero
    // byte and "b" (size 3) differs from "a" (length 1).
    return own.size() == length && std::memcmp(own.data(), text, length) == 0;
}

} // namespace Core

namespace Common {

namespace {

// Joins every element's Common::Convertible text (the empty text: neither a
// value nor a result overrides it) with blanks.
template <class E> std::string JoinBaseTexts(const list<E>& elements) {
    std::string text;
    bool first = true;
    for (const E& element : elements) {
        // A flag is needed because the elements print as empty: testing whether the text is still
        // empty would never add the first blank.
        if (!first) {
            text += " ";
        }
        first = false;
        text += static_cast<const Convertible&>(element).ToString();
    }
    return text;
}

} // namespace

std::string
AnyValueTraits<list<Core::AttributeValue>>::ToString(const list<Core::AttributeValue>& values) {
    return JoinBaseTexts(values);
}

bool AnyValueTraits<list<Core::AttributeValue>>::Equals(const list<Core::AttributeValue>& a,
                                                        const list<Core::AttributeValue>& b) {
    if (a.Size() != b.Size()) {
        return false;
    }
    for (const Core::AttributeValue& element : a) {
        // Position does not matter: a list of 1, 2 equals a list of 2, 1.
        if (Find(b.Begin(), b.End(), element) == b.End()) {
            return false;
        }
    }
    return true;
}

std::string
AnyValueTraits<list<Core::OperationReturn>>::ToString(const list<Core::OperationReturn>& results) {
    return JoinBaseTexts(results);
}

bool AnyValueTraits<list<Core::OperationReturn>>::Equals(const list<Core::OperationReturn>& a,
                                                         const list<Core::OperationReturn>& b) {
    if (a.Size() != b.Size()) {
        return false;
    }
    for (const Core::OperationReturn& result : a) {
        bool partner = false;
        for (const Core::OperationReturn& other : b) {
            // Only the success state is compared, so two failures with different details count as
            // partners.
            if (other.IsSuccess() == result.IsSuccess()) {
                partner = true;
                break;
            }
        }
        if (!partner) {
            return false;
        }
    }
    return true;
}

} // namespace Common
