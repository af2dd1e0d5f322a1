// A set of object addresses that takes no allocation per entry: the addresses
// sit in one array (open addressing, linear probing, at most half full). A
// removal shifts the entries of its probe run back so that no run is broken,
// so there are no tombstones and a lookup stops at the first free slot.
//
// The handle table keeps its live handles here: every device command opens
// and closes a handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform {

// Fibonacci hashing of an address into `bits` bits.
struct AddressHash {
    std::size_t operator()(uintptr_t key, unsigned bits) const {
        return static_cast<std::size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >>
                                        (64 - bits));
    }
};

template <class Hash = AddressHash> class AddressSet {
public:
    std::size_t Size() const { return count_; }

    // Adds the address (null is never kept); adding it again changes nothing.
    void Insert(const void* address) {
        if (address == nullptr) {
            return;
        }
        if ((count_ + 1) * 2 > slots_.size()) {
            Grow();
        }
        std::size_t at = Home(address);
        while (slots_[at] != nullptr) {
            if (slots_[at] == address) {
                return;
            }
            at = Next(at);
        }
        slots_[at] = address;
        ++count_;
    }

    bool Contains(const void* address) const { return Find(address) != kNone; }

    // False when the address is not in the set.
    bool Remove(const void* address) {
        std::size_t hole = Find(address);
        if (hole == kNone) {
            return false;
        }
        // An entry after the hole whose home does not lie cyclically in
        // (hole, at] could no longer be reached: it moves into the hole.
        for (std::size_t at = Next(hole); slots_[at] != nullptr; at = Next(at)) {
            std::size_t home = Home(slots_[at]);
            bool reachable = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
            if (!reachable) {
                slots_[hole] = slots_[at];
                hole = at;
            }
        }
        slots_[hole] = nullptr;
        --count_;
        return true;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr unsigned kFirstBits = 6;

    std::size_t Home(const void* address) const {
        return Hash()(reinterpret_cast<uintptr_t>(address), bits_) & (slots_.size() - 1);
    }
    std::size_t Next(std::size_t at) const { return (at + 1) & (slots_.size() - 1); }

    std::size_t Find(const void* address) const {
        if (address == nullptr || slots_.empty()) {
            return kNone;
        }
        for (std::size_t at = Home(address); slots_[at] != nullptr; at = Next(at)) {
            if (slots_[at] == address) {
                return at;
            }
        }
        return kNone;
    }

    void Grow() {
        std::vector<const void*> old;
        old.swap(slots_);
        bits_ = old.empty() ? kFirstBits : bits_ + 1;
        slots_.assign(std::size_t(1) << bits_, nullptr);
        count_ = 0;
        for (const void* address : old) {
            if (address != nullptr) {
                Insert(address);
            }
        }
    }

    std::vector<const void*> slots_; // null: free; the size is 1 << bits_
    std::size_t count_ = 0;
    unsigned bits_ = 0;
};

} // namespace Platform
