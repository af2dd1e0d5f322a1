// Common::set: unique values in ascending order over a Common::map from the
// value to a byte that is always 0 and never read. Used as
// Common::set<std::string>. Not a Common::Convertible; virtual destructor only.
#pragma once

#include "foundation/map.h"
#include "foundation/pair.h"

#include <cstddef>
#include <iterator>

namespace Common {

// A position in a set; dereferencing gives the (read-only) value.
template <class T> class SetIterator {
public:
    typedef typename map<T, char>::const_iterator MapPosition;
    typedef std::bidirectional_iterator_tag iterator_category;
    typedef T value_type;
    typedef std::ptrdiff_t difference_type;
    typedef const T* pointer;
    typedef const T& reference;

    SetIterator() : position_() {}
    explicit SetIterator(MapPosition position) : position_(position) {}

    const T& operator*() const { return position_->first; }
    const T* operator->() const { return &position_->first; }
    SetIterator& operator++() {
        ++position_;
        return *this;
    }
    SetIterator operator++(int) {
        SetIterator before(*this);
        ++position_;
        return before;
    }
    SetIterator& operator--() {
        --position_;
        return *this;
    }
    SetIterator operator--(int) {
        SetIterator before(*this);
        --position_;
        return before;
    }
    bool operator==(const SetIterator& other) const { return position_ == other.position_; }
    bool operator!=(const SetIterator& other) const { return position_ != other.position_; }

    MapPosition GetMapPosition() const { return position_; }

private:
    MapPosition position_;
};

template <class T> class set {
public:
    typedef T value_type;
    typedef SetIterator<T> iterator;
    typedef SetIterator<T> const_iterator;
    typedef typename map<T, char>::size_type size_type;

    set() : map_() {}
    virtual ~set() = default;
    set(const set& other) = default;
    set& operator=(const set& other) = default;

    // Adds the value: (its position, true) when added, (position, false)
    // when it was already present (the set is then unchanged).
    pair<iterator, bool> Insert(const T& value) {
        pair<typename map<T, char>::iterator, bool> added = map_.Insert(value, 0);
        return pair<iterator, bool>(iterator(added.first), added.second);
    }

    // Read-only lookup: the value's position, or End.
    iterator Find(const T& value) const { return iterator(map_.FindReadOnly(value)); }

    // Removes the value; false when it was absent.
    bool Erase(const T& value) { return map_.Erase(value); }
    void Clear() { map_.Clear(); }

    size_type Size() const { return map_.Size(); }
    iterator Begin() const { return iterator(map_.Begin()); }
    iterator End() const { return iterator(map_.End()); }

    // Standard spellings.
    iterator begin() const { return Begin(); }
    iterator end() const { return End(); }
    size_type size() const { return Size(); }
    bool empty() const { return map_.empty(); }

private:
    map<T, char> map_;
};

} // namespace Common
