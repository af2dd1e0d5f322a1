// The simulated registry against a real one: the same calls on both, and
// every answer (the error, the type, the size, the bytes, the names in
// their order) the same. On Windows the real one is the system's (Wine's
// under the test command); elsewhere only the simulated one runs.
#include "platform/os/registry/registry.h"
#include "platform/os/registry/registry_sim.h"
#include "tests/platform/os/registry_calls.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace Platform;
using RegistryCompare::RegistryCalls;

// Plays one fixed script of registry calls through the RegistryCalls interface and compares the
// text it leaves for the simulated registry with that of the system's own. SimulatedRegistryCalls
// passes each call on to the Windows-named functions and keeps the handles in a table, so the
// script deals in numbers and no handle value reaches the text. Its constructor has to store the
// base key first, because the script's paths start from key 0. The registry is reset before and
// after the simulated run, as the dispositions depend on what already exists.
class SimulatedRegistryCalls : public RegistryCalls {
public:
    SimulatedRegistryCalls() {
        HKEY key = nullptr;
        // If this fails the table holds no 0, Find gives a null handle, and the errors that follow
        // show up in the transcript.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VaskRegistryCompare", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) == 0) {
            keys_.KeepBase(key);
        }
    }
    ~SimulatedRegistryCalls() override {
        // Covers the base key and whatever the script left open; keys already closed have left the
        // table.
        for (HKEY key : keys_.TakeAll()) {
            RegCloseKey(key);
        }
    }

    long Create(uint64_t parent, const std::u16string& sub, bool isVolatile, uint64_t& key,
                uint32_t& disposition) override {
        HKEY made = nullptr;
        DWORD how = 0;
        const LSTATUS answer =
            RegCreateKeyExW(keys_.Find(parent), sub.c_str(), 0, nullptr, isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &made, &how);
        disposition = how;
        // A failed call gives 0, which is also the base key's number. The answer tells failure,
        // not the key, and such a key must not go to Close.
        key = answer == 0 ? keys_.Keep(made) : 0;
        return answer;
    }
    long Open(uint64_t parent, const std::u16string& sub, uint32_t access, uint64_t& key) override {
        HKEY opened = nullptr;
        const LSTATUS answer = RegOpenKeyExW(keys_.Find(parent), sub.c_str(), 0, access, &opened);
        key = answer == 0 ? keys_.Keep(opened) : 0;
        return answer;
    }
    long SetValue(uint64_t key, const std::u16string& name, uint32_t type, const std::vector<uint8_t>& data) override {
        return RegSetValueExW(keys_.Find(key), name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    long Query(uint64_t key, const std::u16string& name, uint32_t& type, uint8_t* data, uint32_t& size) override {
        DWORD kind = 0;
        DWORD length = size;
        const LSTATUS answer = RegQueryValueExW(keys_.Find(key), name.c_str(), nullptr, &kind, data, &length);
        // Type and size are handed back on failure too: a buffer that is too small is answered
        // with an error and the size needed.
        type = kind;
        size = length;
        return answer;
    }
    long EnumKey(uint64_t key, uint32_t index, char16_t* name, uint32_t& length) override {
        // On the way in the length is the room with the terminator, on the way out the name
        // without it.
        DWORD units = length;
        const LSTATUS answer = RegEnumKeyExW(keys_.Find(key), index, name, &units, nullptr, nullptr, nullptr, nullptr);
        length = units;
        return answer;
    }
    long DeleteKey(uint64_t parent, const std::u16string& sub) override { return RegDeleteKeyW(keys_.Find(parent), sub.c_str()); }
    long Close(uint64_t key) override {
        HKEY handle = nullptr;
        // Taken out before it is closed, so a second Close of the number ends here and the
        // destructor does not close the handle again.
        if (!keys_.Take(key, handle)) {
            return static_cast<long>(ERROR_INVALID_HANDLE);
        }
        return RegCloseKey(handle);
    }

private:
    RegistryCompare::KeyTable<HKEY> keys_;
};

// Gives the bytes a string value is stored as: UTF-16, low byte first, with its terminator.
// "abcdef" becomes 14 bytes; a list gets a second zero unit, so "one\0two" becomes 9 units, 18
// bytes.
std::vector<uint8_t> Wide(const std::u16string& text, bool multi = false) {
    std::vector<uint8_t> bytes;
    std::u16string units = text;
    units.push_back(u'\0');
    if (multi) {
        units.push_back(u'\0');
    }
    for (char16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// The same calls on a registry, each answer written down.
std::string Transcript(RegistryCalls& calls) {
    std::string said;
    auto note = [&said](const std::string& what, long answer) {
        said += what + " -> " + std::to_string(answer) + "\n";
    };
    auto query = [&](uint64_t key, const std::u16string& name, uint32_t room, bool withData) {
        uint8_t data[64];
        // A known filling makes an untouched buffer visible: it reads as 85 in the text.
        for (uint8_t& byte : data) {
            byte = 0x55;
        }
        uint32_t type = 0;
        uint32_t size = room;
        const long answer = calls.Query(key, name, type, withData ? data : nullptr, size);
        std::string what = "query " + std::string(name.begin(), name.end()) + " room " + std::to_string(room) +
                           (withData ? "" : " (size only)") + ": type " + std::to_string(type) + " size " +
                           std::to_string(size) + " bytes";
        // The size may exceed what was offered, as with 14 bytes needed and room for 8, so the
        // loop also stops at the room and at the array's end.
        for (uint32_t i = 0; withData && i < size && i < room && i < sizeof(data); ++i) {
            what += " " + std::to_string(data[i]);
        }
        if (withData && room > 0) {
            what += " first " + std::to_string(data[0]);
        }
        note(what, answer);
    };

    uint64_t test = 0;
    uint32_t disposition = 0;
    note("create Test", calls.Create(0, u"Test", false, test, disposition));
    said += "disposition " + std::to_string(disposition) + "\n";
    uint64_t again = 0;
    // The name differs in case only, so this should open the first key and report disposition 2
    // instead of 1.
    note("create test again", calls.Create(0, u"test", false, again, disposition));
    said += "disposition " + std::to_string(disposition) + "\n";
    calls.Close(again);

    note("set Count", calls.SetValue(test, u"Count", REG_DWORD, {4, 3, 2, 1}));
    note("set Name", calls.SetValue(test, u"Name", REG_SZ, Wide(u"abcdef")));
    // The length 7 is given because the zero inside the text would otherwise end it after "one".
    note("set List", calls.SetValue(test, u"List", REG_MULTI_SZ, Wide(std::u16string(u"one\0two", 7), true)));
    note("set Blob", calls.SetValue(test, u"Blob", REG_BINARY, {9, 8, 7}));
    for (const char16_t* name : {u"count", u"NAME", u"List", u"Blob"}) {
        query(test, name, 64, true);
    }
    query(test, u"Name", 8, true);   // too small: the size, no data
    query(test, u"Name", 0, false);  // the size alone
    query(test, u"Missing", 64, true);

    uint64_t listing = 0;
    // Opened with the right to list and nothing more. The value calls just below test that limit,
    // and the enumeration further down uses the same handle.
    note("open Test to list", calls.Open(0, u"TEST", KEY_ENUMERATE_SUB_KEYS, listing));
    query(listing, u"Count", 64, true); // no right to read values
    note("set through it", calls.SetValue(listing, u"Count", REG_DWORD, {1, 0, 0, 0}));

    uint64_t child = 0;
    // Created before Alpha, so name order and creation order give different listings.
    note("create beta", calls.Create(test, u"beta", false, child, disposition));
    calls.Close(child);
    note("create Alpha", calls.Create(test, u"Alpha", false, child, disposition));
    calls.Close(child);
    // Two subkeys and three indexes: the last records how the end of the list is reported.
    for (uint32_t index = 0; index < 3; ++index) {
        char16_t name[16] = {};
        uint32_t length = 16;
        const long answer = calls.EnumKey(listing, index, name, length);
        // On failure the name and length are written as empty and 0, so leftovers in the buffer
        // cannot make the texts differ.
        note("enum " + std::to_string(index) + ": " + std::string(name, name + (answer == 0 ? length : 0)) +
                 " length " + std::to_string(answer == 0 ? length : 0),
             answer);
    }
    char16_t small[4] = {};
    uint32_t room = 4; // "beta" needs 5 with its terminator
    note("enum 1 into 4 units", calls.EnumKey(listing, 1, small, room));
    calls.Close(listing);

    note("delete Test with its subkeys", calls.DeleteKey(0, u"Test"));
    uint64_t doomed = 0;
    // Opened before the deletion, to keep a handle on a key that is then gone.
    note("open alpha", calls.Open(test, u"alpha", KEY_ALL_ACCESS, doomed));
    note("delete Alpha", calls.DeleteKey(test, u"ALPHA"));
    query(doomed, u"x", 0, false); // a handle of a deleted key
    calls.Close(doomed);
    // Not closed afterwards: once the open fails, doomed is 0 and names the base key.
    note("open the deleted key", calls.Open(test, u"Alpha", KEY_READ, doomed));

    uint64_t passing = 0;
    note("create a volatile key", calls.Create(test, u"Passing", true, passing, disposition));
    uint64_t lasting = 0;
    // A lasting key cannot stand below a volatile one. The refusal leaves lasting at 0 and the
    // next call replaces it.
    note("a lasting key below it", calls.Create(passing, u"Lasting", false, lasting, disposition));
    note("a volatile key below it", calls.Create(passing, u"Also", true, lasting, disposition));
    calls.Close(lasting);
    calls.Close(passing);
    note("delete beta", calls.DeleteKey(test, u"beta"));
    calls.Close(test);
    return said;
}

TEST(RegistryCompare, TheSimulatedRegistryAnswersAsTheSystemsOwnDoes) {
    Os::ResetRegistry();
    std::string simulated;
    {
        // The inner block ends this object, and so closes its handles, before the registry is
        // reset.
        SimulatedRegistryCalls calls;
        simulated = Transcript(calls);
    }
    Os::ResetRegistry();
    std::unique_ptr<RegistryCalls> system = RegistryCompare::MakeSystemRegistryCalls();
    if (!system) {
        // Only its own answers here: a few of the same the other tests hold.
        EXPECT_NE(simulated.find("disposition 1\n"), std::string::npos) << simulated;
        // Returns from the test, so the null pointer is not used below, and the run shows as
        // skipped instead of compared.
        GTEST_SKIP() << "no system registry to compare with on this system";
    }
    const std::string real = Transcript(*system);
    // One comparison of the whole text; each line names its call, so a difference points at the
    // step.
    EXPECT_EQ(simulated, real);
}

} // namespace
