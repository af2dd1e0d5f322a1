// Common::vector: a Common::map from position to element. Used
// as Common::vector<SensorData::SensorInfo*>. Virtual destructor only.
#pragma once

#include "foundation/map.h"

namespace Common {

template <class T> class vector {
public:
    typedef T value_type;
    typedef unsigned long long size_type;
    typedef map<unsigned long long, T> Positions;

    vector() : elements_() {}
    virtual ~vector() = default;
    vector(const vector& other) = default;
    vector& operator=(const vector& other) = default;

    // The element at position; a position never written yields a default
    // element, which is then stored (and counted by Size).
    T& operator[](unsigned long long position) { return elements_[position]; }

    // Number of stored entries.
    size_type Size() const { return elements_.Size(); }

    // Stores value at position Size() (the next free position when the
    // positions written so far are 0 .. Size()-1).
    void PushBack(const T& value) { elements_[Size()] = value; }

    // The (position, element) entries in ascending position order.
    const Positions& Entries() const { return elements_; }

    // Standard spellings.
    size_type size() const { return Size(); }
    bool empty() const { return elements_.empty(); }
    void push_back(const T& value) { PushBack(value); }

private:
    Positions elements_;
};

} // namespace Common
