// The comparison's registry calls on the system's own registry.
#include "tests/platform/os/registry_calls.h"

#include <windows.h>

#include <map>

namespace RegistryCompare {

namespace {

// Gives a view of the string's own units, not a copy, so the pointer holds only while the string
// lives unchanged.
const wchar_t* WideOf(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Runs the comparison's registry calls under a key of its own in HKEY_CURRENT_USER, named by the
// process id. Callers work with numbers, and keys_ turns each into the HKEY behind it. Create and
// Open add handles to that table, and Close takes them out. The system's answers go back
// unchanged.
class SystemRegistryCalls : public RegistryCalls {
public:
    SystemRegistryCalls() {
        base_ = u"Software\\VaskRegistryCompare-" + Number(::GetCurrentProcessId());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, WideOf(base_));
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, WideOf(base_), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr) == ERROR_SUCCESS) {
            // The base key enters the table only when it was made, so a failed create leaves no
            // null handle there.
            keys_.KeepBase(key);
        }
    }
    ~SystemRegistryCalls() override {
        // Handles are closed before the tree is deleted, since a deleted key lingers until its
        // last open handle closes.
        for (HKEY key : keys_.TakeAll()) {
            ::RegCloseKey(key);
        }
        ::RegDeleteTreeW(HKEY_CURRENT_USER, WideOf(base_));
        ::RegDeleteKeyW(HKEY_CURRENT_USER, WideOf(base_));
    }

    long Create(uint64_t parent, const std::u16string& sub, bool isVolatile, uint64_t& key,
                uint32_t& disposition) override {
        HKEY made = nullptr;
        // The system sets this to 1 for a new key and 2 for one that existed. An existing key is
        // opened as it is, whatever isVolatile asks.
        DWORD how = 0;
        const LONG answer = ::RegCreateKeyExW(keys_.Find(parent), WideOf(sub), 0, nullptr,
                                              isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                                              KEY_ALL_ACCESS, nullptr, &made, &how);
        disposition = how;
        key = answer == ERROR_SUCCESS ? keys_.Keep(made) : 0;
        return answer;
    }

    long Open(uint64_t parent, const std::u16string& sub, uint32_t access, uint64_t& key) override {
        HKEY opened = nullptr;
        const LONG answer = ::RegOpenKeyExW(keys_.Find(parent), WideOf(sub), 0, access, &opened);
        // Number 0 stands for no key on failure. A kept key has just the rights asked for here,
        // while Create takes full access.
        key = answer == ERROR_SUCCESS ? keys_.Keep(opened) : 0;
        return answer;
    }

    long SetValue(uint64_t key, const std::u16string& name, uint32_t type,
                  const std::vector<uint8_t>& data) override {
        return ::RegSetValueExW(keys_.Find(key), WideOf(name), 0, type, data.data(), static_cast<DWORD>(data.size()));
    }

    long Query(uint64_t key, const std::u16string& name, uint32_t& type, uint8_t* data, uint32_t& size) override {
        DWORD kind = 0;
        // Goes in as the buffer's size in bytes and comes out as the value's. A 4-byte value with
        // 2 bytes of room answers ERROR_MORE_DATA and size 4; null data asks for the size alone.
        DWORD length = size;
        const LONG answer = ::RegQueryValueExW(keys_.Find(key), WideOf(name), nullptr, &kind, data, &length);
        type = kind;
        size = length;
        return answer;
    }

    long EnumKey(uint64_t key, uint32_t index, char16_t* name, uint32_t& length) override {
        // Counted in characters, with the terminator going in and without it coming out: the name
        // Abc needs 4 and reports 3.
        DWORD units = length;
        const LONG answer = ::RegEnumKeyExW(keys_.Find(key), index, reinterpret_cast<wchar_t*>(name), &units, nullptr,
                                            nullptr, nullptr, nullptr);
        length = units;
        return answer;
    }

    long DeleteKey(uint64_t parent, const std::u16string& sub) override {
        // RegDeleteKeyW refuses a key that still has subkeys, so callers delete from the bottom
        // up.
        return ::RegDeleteKeyW(keys_.Find(parent), WideOf(sub));
    }

    long Close(uint64_t key) override {
        HKEY handle = nullptr;
        // A number without a handle is answered here, without asking the registry.
        if (!keys_.Take(key, handle)) {
            return ERROR_INVALID_HANDLE;
        }
        return ::RegCloseKey(handle);
    }

private:
    static std::u16string Number(DWORD value) {
        std::u16string text;
        // Digits come lowest first and go in at the front: 4120 adds 0, 2, 1, 4. The body runs
        // once even for 0, giving "0".
        do {
            text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
            value /= 10;
        } while (value != 0);
        return text;
    }

    std::u16string base_;
    RegistryCompare::KeyTable<HKEY> keys_;
};

} // namespace

std::unique_ptr<RegistryCalls> MakeSystemRegistryCalls() {
    return std::unique_ptr<RegistryCalls>(new SystemRegistryCalls());
}

} // namespace RegistryCompare
