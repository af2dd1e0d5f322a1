// The registry's calls in plain types, for the comparison of the simulated
// registry with a real one (registry_compare_test.cpp): keys are numbers,
// 0 the comparison's own base key; answers are the calls' error codes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace RegistryCompare {

class RegistryCalls {
public:
    virtual ~RegistryCalls() = default;
    virtual long Create(uint64_t parent, const std::u16string& sub, bool isVolatile, uint64_t& key,
                        uint32_t& disposition) = 0;
    virtual long Open(uint64_t parent, const std::u16string& sub, uint32_t access, uint64_t& key) = 0;
    virtual long SetValue(uint64_t key, const std::u16string& name, uint32_t type,
                          const std::vector<uint8_t>& data) = 0;
    // `data` null: the size alone.
    virtual long Query(uint64_t key, const std::u16string& name, uint32_t& type, uint8_t* data,
                       uint32_t& size) = 0;
    virtual long EnumKey(uint64_t key, uint32_t index, char16_t* name, uint32_t& length) = 0;
    virtual long DeleteKey(uint64_t parent, const std::u16string& sub) = 0;
    virtual long Close(uint64_t key) = 0;
};

// The open keys of a form, by the numbers the comparison names them with
// (0 the base key, set first).
template <class Handle> class KeyTable {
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

// The system's own registry (Windows; under Wine, Wine's), below a key of
// the comparison's own in HKEY_CURRENT_USER, removed when it ends; null on
// a system without one.
std::unique_ptr<RegistryCalls> MakeSystemRegistryCalls();

} // namespace RegistryCompare
