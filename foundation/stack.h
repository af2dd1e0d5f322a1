// Common::stack: elements leave in the order they were pushed (first in,
// first out). Used as
// Common::stack<unsigned short>. Base Common::Convertible; text form empty.
#pragma once

#include "foundation/convertible.h"
#include "foundation/list.h"

namespace Common {

template <class T> class stack : public Convertible {
public:
    typedef T value_type;
    typedef typename list<T>::size_type size_type;

    stack() : elements_() {}
    ~stack() override { elements_.Clear(); }
    stack(const stack& other) = default;
    stack& operator=(const stack& other) = default;

    // Appends at the back.
    void Push(const T& value) { elements_.PushBack(value); }
    // The first (earliest pushed) element. On an empty stack this is the
    // list's never-exposed default value; callers check Empty first.
    T& Top() { return *elements_.Begin(); }
    const T& Top() const { return *elements_.Begin(); }
    // Removes the first (earliest pushed) element; nothing when empty.
    void Pop() {
        if (!elements_.empty()) {
            elements_.Erase(elements_.Begin());
        }
    }

    size_type Size() const { return elements_.Size(); }
    bool Empty() const { return elements_.empty(); }

    // Standard spellings.
    size_type size() const { return Size(); }
    bool empty() const { return Empty(); }

private:
    list<T> elements_;
};

} // namespace Common
