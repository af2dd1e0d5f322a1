// The registry's calls in plain types, for the comparison of the simulated
// registry with a real one (registry_compare_test.cpp): keys are numbers,
// 0 the comparison's own base key; answers are the calls' error codes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/os/handle_numbers.h"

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
template <class Handle> using KeyTable = CompareCalls::HandleNumbers<Handle>;

// The system's own registry (Windows; under Wine, Wine's), below a key of
// the comparison's own in HKEY_CURRENT_USER, removed when it ends; null on
// a system without one.
std::unique_ptr<RegistryCalls> MakeSystemRegistryCalls();

} // namespace RegistryCompare
