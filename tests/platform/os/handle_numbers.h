// The handles a form of a comparison's calls holds open (registry keys,
// service handles), by the numbers the comparison names them with; 0 may
// be a handle the form opened itself (KeepBase).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace CompareCalls {

template <class Handle> class HandleNumbers {
public:
    Handle Find(uint64_t key) const {
        auto found = keys_.find(key);
        return found != keys_.end() ? found->second : Handle();
    }
    uint64_t Keep(Handle key) {
        keys_[++last_] = key;
        return last_;
    }
    void KeepBase(Handle key) { keys_[0] = key; }
    // Takes the key out of the table: false for a number it does not hold.
    bool Take(uint64_t key, Handle& handle) {
        auto found = keys_.find(key);
        if (found == keys_.end()) {
            return false;
        }
        handle = found->second;
        keys_.erase(found);
        return true;
    }
    // Every key still open, taken out.
    std::vector<Handle> TakeAll() {
        std::vector<Handle> all;
        for (auto& entry : keys_) {
            all.push_back(entry.second);
        }
        keys_.clear();
        return all;
    }

private:
    std::map<uint64_t, Handle> keys_;
    uint64_t last_ = 0;
};

} // namespace CompareCalls
