// Common::Any: type-erased holder of one value.
//
// The holder owns one Common::Any::ValueInterface (null when empty). Each
// concrete Common::Any::Value<T> reports the type record of T, clones itself,
// prints and compares through Common::AnyValueTraits<T>. The foundation
// supplies traits for std::string, unsigned short, unsigned char, const char*,
// unsigned int, unsigned long long, double and int, and generic ones for
// Common::list<E> and Common::map<std::string, E> (used with
// E = Core::AttributeValue). The core layer adds the one for
// Common::list<Core::OperationReturn> (equality by success state) as an
// explicit specialization declared before first use.
//
// Equality: two holders are equal only when both are non-empty, hold the same
// type and the left value's Equals accepts the right; two empty holders are
// unequal.
#pragma once

#include "foundation/conversions.h"
#include "foundation/list.h"
#include "foundation/map.h"

#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Common {

// How a value of type T prints and compares inside an Any. Specialise for
// further value types.
template <class T> struct AnyValueTraits;

template <> struct AnyValueTraits<std::string> {
    static std::string ToString(const std::string& value) { return value; }
    static bool Equals(const std::string& a, const std::string& b) { return a == b; }
};

template <> struct AnyValueTraits<unsigned short> {
    static std::string ToString(unsigned short value) {
        return NumberToString<unsigned short>(value);
    }
    static bool Equals(unsigned short a, unsigned short b) { return a == b; }
};

template <> struct AnyValueTraits<unsigned char> {
    static std::string ToString(unsigned char value) { return FormatByteDecimal(value); }
    static bool Equals(unsigned char a, unsigned char b) { return a == b; }
};

// The pointer is held, not the characters: equal only when the pointers are
// the same; the text stops at the terminator; a null pointer prints empty.
template <> struct AnyValueTraits<const char*> {
    static std::string ToString(const char* value) { return StringFromCText(value); }
    static bool Equals(const char* a, const char* b) { return a == b; }
};

template <> struct AnyValueTraits<unsigned int> {
    static std::string ToString(unsigned int value) { return NumberToString<unsigned int>(value); }
    static bool Equals(unsigned int a, unsigned int b) { return a == b; }
};

template <> struct AnyValueTraits<unsigned long long> {
    static std::string ToString(unsigned long long value) { return FormatUnsignedDecimal(value); }
    static bool Equals(unsigned long long a, unsigned long long b) { return a == b; }
};

// "%f"; IEEE equality (NaN equals nothing, 0.0 equals -0.0).
template <> struct AnyValueTraits<double> {
    static std::string ToString(double value) { return NumberToString<double>(value); }
    static bool Equals(double a, double b) { return a == b; }
};

template <> struct AnyValueTraits<int> {
    static std::string ToString(int value) { return NumberToString<int>(value); }
    static bool Equals(int a, int b) { return a == b; }
};

// A list of values: the elements' ToString joined by single blanks; equal when
// the sizes agree and every element of the left list has an equal (==)
// element somewhere in the right list, searched from its first element
// (duplicates are not counted: [a, a] equals [a, b]).
template <class E> struct AnyValueTraits<list<E>> {
    static std::string ToString(const list<E>& value) {
        std::string text;
        bool first = true;
        for (const E& element : value) {
            if (!first) {
                text += " ";
            }
            first = false;
            text += element.ToString();
        }
        return text;
    }
    static bool Equals(const list<E>& a, const list<E>& b) {
        if (a.Size() != b.Size()) {
            return false;
        }
        for (const E& element : a) {
            if (Find(b.Begin(), b.End(), element) == b.End()) {
                return false;
            }
        }
        return true;
    }
};

// A map of named values: the map's own text (empty); equal when the sizes
// agree and every entry of the left map has an entry in the right map (searched
// linearly) with the same name and an equal (==) value.
template <class K, class E, class C> struct AnyValueTraits<map<K, E, C>> {
    static std::string ToString(const map<K, E, C>& value) { return value.ToString(); }
    static bool Equals(const map<K, E, C>& a, const map<K, E, C>& b) {
        if (a.Size() != b.Size()) {
            return false;
        }
        for (const auto& entry : a) {
            bool partner = false;
            for (const auto& other : b) {
                if (other.first == entry.first && other.second == entry.second) {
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
};

// The type an Any stores for an argument of type T: T itself, with arrays and
// char pointers held as const char* (a C text is held by its pointer).
template <class T> struct AnyStoredType {
    typedef typename std::decay<T>::type Decayed;
    typedef
        typename std::conditional<std::is_same<Decayed, char*>::value, const char*, Decayed>::type
            type;
};

class Any {
public:
    // The held value. Slots: destructor, Type, Clone, ToString, Equals.
    class ValueInterface {
    public:
        virtual ~ValueInterface() = default;
        // Type record of the held type T (not of the value class).
        virtual const std::type_info& Type() const = 0;
        // A new value object of the same class holding a copy.
        virtual ValueInterface* Clone() const = 0;
        virtual std::string ToString() const = 0;
        // False unless other is of the same concrete class and the values
        // compare equal.
        virtual bool Equals(const ValueInterface& other) const = 0;
    };

    template <class T> class Value : public ValueInterface {
    public:
        explicit Value(const T& value) : value_(value) {}
        explicit Value(T&& value) : value_(std::move(value)) {}
        const std::type_info& Type() const override { return typeid(T); }
        ValueInterface* Clone() const override { return new Value(value_); }
        std::string ToString() const override { return AnyValueTraits<T>::ToString(value_); }
        bool Equals(const ValueInterface& other) const override {
            const Value* same = dynamic_cast<const Value*>(&other);
            if (same == nullptr) {
                return false;
            }
            return AnyValueTraits<T>::Equals(value_, same->value_);
        }
        const T& Get() const { return value_; }
        T& Get() { return value_; }

    private:
        T value_;
    };

    // Empty.
    Any() : value_(nullptr) {}

    // Holds a copy of the value (for a C text: the pointer; a string literal
    // is held as const char*). T must have AnyValueTraits.
    template <class T, class = typename std::enable_if<
                           !std::is_same<typename std::decay<T>::type, Any>::value>::type>
    explicit Any(const T& value) : value_(new Value<typename AnyStoredType<T>::type>(value)) {}

    // Holds the text, moved in.
    explicit Any(std::string&& text) : value_(new Value<std::string>(std::move(text))) {}

    Any(const Any& other) : value_(other.value_ == nullptr ? nullptr : other.value_->Clone()) {}
    // Takes the other holder's value; the other holder is left empty.
    Any(Any&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }

    ~Any() { delete value_; }

    // Self-assignment leaves the holder unchanged. A text assigned over a
    // text is copied into the held one.
    Any& operator=(const Any& other) {
        if (Holds<std::string>() && other.Holds<std::string>()) {
            static_cast<Value<std::string>*>(value_)->Get() =
                static_cast<const Value<std::string>*>(other.value_)->Get();
            return *this;
        }
        if (this != &other) {
            ValueInterface* copy = other.value_ == nullptr ? nullptr : other.value_->Clone();
            delete value_;
            value_ = copy;
        }
        return *this;
    }

    Any& operator=(Any&& other) noexcept {
        if (this != &other) {
            delete value_;
            value_ = other.value_;
            other.value_ = nullptr;
        }
        return *this;
    }

    // Replaces the held value by a copy of value (a std::string, a C-text
    // pointer, or any type with AnyValueTraits).
    template <class T, class = typename std::enable_if<
                           !std::is_same<typename std::decay<T>::type, Any>::value>::type>
    Any& operator=(const T& value) {
        ValueInterface* fresh = new Value<typename AnyStoredType<T>::type>(value);
        delete value_;
        value_ = fresh;
        return *this;
    }

    // Empty holders are unequal to everything, including each other.
    bool operator==(const Any& other) const {
        if (value_ == nullptr || other.value_ == nullptr) {
            return false;
        }
        if (value_->Type() != other.value_->Type()) {
            return false;
        }
        return value_->Equals(*other.value_);
    }
    bool operator!=(const Any& other) const { return !(*this == other); }

    // The held value's text; empty when empty.
    std::string ToString() const { return value_ == nullptr ? std::string() : value_->ToString(); }

    // A copy of the held value when it is a T; otherwise T().
    template <class T> T GetAs() const {
        const T* held = Peek<T>();
        return held == nullptr ? T() : *held;
    }

    // The held value when it is a T; otherwise null.
    template <class T> const T* Peek() const {
        if (value_ == nullptr || value_->Type() != typeid(T)) {
            return nullptr;
        }
        return &static_cast<const Value<T>*>(value_)->Get();
    }
    template <class T> T* Peek() {
        if (value_ == nullptr || value_->Type() != typeid(T)) {
            return nullptr;
        }
        return &static_cast<Value<T>*>(value_)->Get();
    }

    template <class T> bool Holds() const {
        return value_ != nullptr && value_->Type() == typeid(T);
    }
    bool IsEmpty() const { return value_ == nullptr; }
    // Type record of the held type; typeid(void) when empty.
    const std::type_info& Type() const { return value_ == nullptr ? typeid(void) : value_->Type(); }

private:
    ValueInterface* value_;
};

} // namespace Common
