// Common::pair, Common::make_pair and Common::less.
//
// A pair is a Common::Convertible with the fields first and second, both held
// by value; its text form is empty. Destruction destroys second, then first.
// Structured bindings work: auto& [key, value] = entry;
#pragma once

#include "foundation/convertible.h"

#include <utility>

namespace Common {

template <class A, class B> class pair : public Convertible {
public:
    typedef A first_type;
    typedef B second_type;

    pair() : first(), second() {}
    pair(const A& a, const B& b) : first(a), second(b) {}
    pair(A&& a, B&& b) : first(std::move(a)), second(std::move(b)) {}
    pair(const pair& other) = default;
    pair& operator=(const pair& other) = default;
    pair(pair&& other) = default;
    pair& operator=(pair&& other) = default;
    // From a pair of convertible types (make_pair("name", 1) into pair<std::string, int>).
    template <class C, class D>
    pair(const pair<C, D>& other) : first(other.first), second(other.second) {}

    A first;
    B second;
};

template <class A, class B> pair<A, B> make_pair(A a, B b) {
    return pair<A, B>(a, b);
}

template <class A, class B> bool operator==(const pair<A, B>& x, const pair<A, B>& y) {
    return x.first == y.first && x.second == y.second;
}
template <class A, class B> bool operator!=(const pair<A, B>& x, const pair<A, B>& y) {
    return !(x == y);
}

// The key type's less-than. Texts compare as std::string: bytewise, the
// shorter text first on a common prefix.
template <class T> struct less {
    bool operator()(const T& a, const T& b) const { return a < b; }
};

} // namespace Common
