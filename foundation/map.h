// Common::map: ordered map over a Common::list of pairs with a one-entry
// lookup cache.
//
// Entries are kept in ascending key order by Compare (Common::less<K>). The
// cache is {valid; key; node of the key, or the end position for a key known
// to be absent}. Two lookup forms:
//   - Find (non-const): the recording form, for plain reads; writes its
//     answer into the cache;
//   - FindReadOnly (and Find on a const map): leaves the cache untouched;
//     Insert, operator[] and Erase use it.
// Insertion of a new key and erasure write the cache; replacing a value
// leaves it alone. Copies start with an empty cache. All lookups are linear.
#pragma once

#include "foundation/convertible.h"
#include "foundation/list.h"
#include "foundation/pair.h"

#include <cstddef>
#include <utility>

namespace Common {

template <class K, class V, class Compare = less<K>> class map : public Convertible {
public:
    typedef K key_type;
    typedef V mapped_type;
    typedef pair<K, V> value_type;
    typedef list<value_type> Entries;
    typedef typename Entries::iterator iterator;
    typedef typename Entries::const_iterator const_iterator;
    typedef typename Entries::size_type size_type;

    map() : entries_(), cacheValid_(false), cacheKey_(), cacheNode_() {}

    // The entries in order; the new map's cache is empty.
    map(const map& other)
        : Convertible(other), entries_(other.entries_), cacheValid_(false), cacheKey_(),
          cacheNode_() {}

    map& operator=(const map& other) {
        if (this != &other) {
            // Emptied first: copying frees the old entries, and a copy that
            // fails part-way must not leave the cache naming a freed node.
            cacheValid_ = false;
            entries_ = other.entries_;
        }
        return *this;
    }

    // Takes the other map's entries; both caches start empty.
    map(map&& other) noexcept
        : Convertible(other), entries_(std::move(other.entries_)), cacheValid_(false), cacheKey_(),
          cacheNode_() {
        other.cacheValid_ = false;
    }

    map& operator=(map&& other) noexcept {
        if (this != &other) {
            cacheValid_ = false;
            other.cacheValid_ = false;
            entries_ = std::move(other.entries_);
        }
        return *this;
    }

    ~map() override = default;

    // Recording lookup: the key's position, or End when absent; the answer
    // (also "absent") is recorded in the cache.
    iterator Find(const K& key) {
        iterator answer = FindReadOnly(key);
        cacheValid_ = true;
        cacheKey_ = key;
        cacheNode_ = answer;
        return answer;
    }

    // Read-only lookup: consults the cache but never writes it.
    iterator FindReadOnly(const K& key) {
        iterator end = entries_.End();
        if (cacheValid_ && cacheKey_ == key) {
            return cacheNode_;
        }
        for (iterator it = entries_.Begin(); it != end; ++it) {
            if (it->first == key) {
                return it;
            }
        }
        return end;
    }
    const_iterator FindReadOnly(const K& key) const {
        return const_cast<map*>(this)->FindReadOnly(key);
    }
    const_iterator Find(const K& key) const { return FindReadOnly(key); }

    // Insert-or-assign. Returns (position, true) for a new entry, placed in
    // key order, and (position, false) when an existing value was replaced
    // (the size is then unchanged and the cache untouched).
    pair<iterator, bool> Insert(const value_type& entry) { return InsertOrAssign(entry); }
    // The same, moving the entry in.
    pair<iterator, bool> Insert(value_type&& entry) { return InsertOrAssign(std::move(entry)); }
    pair<iterator, bool> Insert(const K& key, const V& value) {
        return Insert(value_type(key, value));
    }

    // The value for the key; an absent key is first inserted with V().
    V& operator[](const K& key) {
        iterator found = FindReadOnly(key);
        if (found == entries_.End()) {
            found = InsertNew(value_type(key, V()));
        }
        return found->second;
    }

    // False when absent; otherwise records the key as absent in the cache,
    // removes the entry and returns true.
    bool Erase(const K& key) {
        iterator found = FindReadOnly(key);
        if (found == entries_.End()) {
            return false;
        }
        Erase(found);
        return true;
    }

    // Removes the entry at position (not End); returns the following position.
    iterator Erase(iterator position) {
        cacheValid_ = true;
        cacheKey_ = position->first;
        cacheNode_ = entries_.End();
        return entries_.Erase(position);
    }

    // Removes every entry and empties the cache.
    void Clear() {
        cacheValid_ = false;
        entries_.Clear();
    }

    size_type Size() const { return entries_.Size(); }
    iterator Begin() { return entries_.Begin(); }
    iterator End() { return entries_.End(); }
    const_iterator Begin() const { return entries_.Begin(); }
    const_iterator End() const { return entries_.End(); }

    // Standard spellings.
    iterator begin() { return Begin(); }
    iterator end() { return End(); }
    const_iterator begin() const { return Begin(); }
    const_iterator end() const { return End(); }
    size_type size() const { return Size(); }
    bool empty() const { return entries_.empty(); }

    // Inspection of the one-entry cache (for tests and diagnostics).
    bool CacheValid() const { return cacheValid_; }
    const K& CacheKey() const { return cacheKey_; }
    const_iterator CacheNode() const { return cacheNode_; }

private:
    // Insert (a copied or a moved entry).
    template <class E> pair<iterator, bool> InsertOrAssign(E&& entry) {
        iterator found = FindReadOnly(entry.first);
        if (found != entries_.End()) {
            found->second = std::forward<E>(entry).second;
            return pair<iterator, bool>(found, false);
        }
        return pair<iterator, bool>(InsertNew(std::forward<E>(entry)), true);
    }

    // Links a new entry (copied or moved in) before the first entry whose
    // key is not less than the new key and records it in the cache.
    template <class E> iterator InsertNew(E&& entry) {
        Compare less_than;
        iterator place = entries_.Begin();
        iterator end = entries_.End();
        while (place != end && less_than(place->first, entry.first)) {
            ++place;
        }
        iterator inserted = entries_.Insert(place, std::forward<E>(entry));
        cacheValid_ = true;
        cacheKey_ = inserted->first;
        cacheNode_ = inserted;
        return inserted;
    }

    Entries entries_;
    bool cacheValid_;
    K cacheKey_;
    iterator cacheNode_;
};

} // namespace Common
