/*
 * Keeps one in-memory tree of keys per machine and serves it two ways: RegistryTree methods name
 * keys by text path, and the Reg functions work through handles. A handle holds a machine, a path
 * and access rights instead of a pointer, so each call resolves it again and notices a key deleted
 * meanwhile. One mutex guards the trees; outer functions take it, and the tree-walking helpers
 * expect it to be held already. Values are stored as raw bytes with text in UTF-16 little-endian,
 * which the A functions convert on the way in and out.
 */
#include "platform/os/registry/registry.h"

#include <algorithm>
#include <cstring>

#include "platform/os/registry/registry_store.h"
#include "platform/process/process_objects.h"

namespace Platform {

// A fixed value that stands for the local root. ResolveKeyHandle and RegCloseKey compare against
// it before they look anything up, because no handle object lies behind it.
HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

namespace Os {

namespace {

struct RegistryState {
    std::mutex lock;
    // Keys are names as FoldMachine returns them; a name in another form would not be found. Each
    // root owns its whole tree.
    std::map<std::string, std::unique_ptr<RegKey>> machines; // "" = local
};

RegistryState& State() {
    static RegistryState* state = [] {
        RegistryState* s = MakeProcessObject<RegistryState>();
        // The local root exists as soon as the state does, so MachineRoot("") finds a key even
        // before the defaults are written.
        s->machines[""] = std::make_unique<RegKey>();
        return s;
    }();
    return *state;
}

// Drops leading slashes and lowers ASCII letters, so \\SERVER1 and server1 both give server1. A
// name that is empty or only slashes gives the empty string, which is the local machine. Folding a
// folded name changes nothing, so callers may fold twice.
std::string FoldMachine(const std::string& name) {
    std::string out;
    std::size_t start = 0;
    while (start < name.size() && (name[start] == '\\' || name[start] == '/')) {
        ++start;
    }
    for (std::size_t i = start; i < name.size(); ++i) {
        char c = name[i];
        out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// Creates every missing key of the path. Sets `created` when the last key is new.
// Null when a non-volatile key would go below a volatile one.
RegKey* CreatePath(RegKey* root, const std::vector<std::u16string>& path, bool isVolatile,
                   bool& created, DWORD& error) {
    RegKey* key = root;
    created = false;
    error = ERROR_SUCCESS;
    for (const std::u16string& part : path) {
        auto found = key->children.find(FoldName(part));
        if (found != key->children.end()) {
            key = found->second.get();
            // Cleared at each existing key, so that the flag speaks for the last part alone. An
            // empty path creates nothing and returns the root.
            created = false;
            continue;
        }
        // This can fail only at the first missing part. Keys made after it share the requested
        // volatility, so the test cannot fail halfway and leave part of a path behind.
        if (key->isVolatile && !isVolatile) {
            error = ERROR_CHILD_MUST_BE_VOLATILE;
            return nullptr;
        }
        auto child = std::make_unique<RegKey>();
        child->name = part;
        child->isVolatile = isVolatile;
        // The raw pointer is taken before the move, since child is empty once the map owns the
        // key.
        RegKey* next = child.get();
        key->children[FoldName(part)] = std::move(child);
        key = next;
        created = true;
    }
    return key;
}

void DropVolatile(RegKey* key) {
    for (auto it = key->children.begin(); it != key->children.end();) {
        if (it->second->isVolatile) {
            // Erasing a volatile key takes its whole subtree with it, so only the keys that stay
            // need a recursive visit. The iterator comes from erase because the old one is no
            // longer valid.
            it = key->children.erase(it);
        } else {
            DropVolatile(it->second.get());
            ++it;
        }
    }
}

// Expects a fresh root: the value is appended without a search for an existing one, so a second
// run on the same tree would store ProductSuite twice.
void PutDefaults(RegKey* root) {
    bool created = false;
    DWORD error = 0;
    RegKey* options = CreatePath(root,
                                 SplitRegistryPath(u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions"),
                                 false, created, error);
    RegValue suite;
    suite.name = u"ProductSuite";
    suite.type = REG_MULTI_SZ;
    const char16_t text[] = u"Enterprise\0Terminal Server\0";
    // The size comes from the array, not from a string length, which would stop at the first zero.
    // It counts 10 + 1 + 15 + 1 characters plus the literal's own terminator, 28 in all or 56
    // bytes, and so ends with the double zero that a multi-string needs.
    suite.data.resize(sizeof(text));
    std::memcpy(suite.data.data(), text, sizeof(text));
    options->values.push_back(suite);
    CreatePath(root, SplitRegistryPath(u"SYSTEM\\CurrentControlSet\\Services"), false, created,
               error);
    CreatePath(root, SplitRegistryPath(u"SYSTEM\\CurrentControlSet\\Enum\\Root"), false, created,
               error);
    CreatePath(root, SplitRegistryPath(u"HARDWARE\\ACPI\\DSDT"), false, created, error);
    CreatePath(root, SplitRegistryPath(u"SOFTWARE"), false, created, error);
}

std::vector<uint8_t> WideBytes(const std::u16string& text) {
    // The extra character, already zero, is the terminator: "AB" becomes the six bytes 41 00 42 00
    // 00 00, and empty text becomes two zero bytes.
    std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    return bytes;
}

} // namespace

// Compares names without regard to case and returns a pointer into the values vector. The pointer
// is good only until a value is added or removed, and only while the registry lock is held.
RegValue* RegKey::FindValue(const std::u16string& valueName) {
    for (RegValue& value : values) {
        if (EqualNoCase(value.name, valueName)) {
            return &value;
        }
    }
    return nullptr;
}

// The mutex is not recursive. Code that holds it must use helpers such as MachineRoot, WalkPath
// and FindKey, not the RegistryTree methods or Reg functions, which would lock it again.
std::mutex& RegistryLock() {
    return State().lock;
}

// Takes a folded name and expects the lock to be held. Null means that the machine was never added
// or has been forgotten by ResetRegistry.
RegKey* MachineRoot(const std::string& machine) {
    auto found = State().machines.find(machine);
    return found == State().machines.end() ? nullptr : found->second.get();
}

std::u16string FoldName(const std::u16string& name) {
    return FoldText(name);
}

std::vector<std::u16string> SplitRegistryPath(const std::u16string& path) {
    return SplitBackslashPath(path);
}

// Returns null as soon as a part is missing and creates nothing. An empty path gives the root
// itself, which is how an empty subkey comes to mean the handle's own key.
RegKey* WalkPath(RegKey* root, const std::vector<std::u16string>& path) {
    RegKey* key = root;
    for (const std::u16string& part : path) {
        if (key == nullptr) {
            return nullptr;
        }
        auto found = key->children.find(FoldName(part));
        key = found == key->children.end() ? nullptr : found->second.get();
    }
    return key;
}

// Turns a handle into a machine, a path and rights without checking that the key still exists;
// FindKey does that. The local root resolves to the empty machine name and an empty path with full
// access. On false the outputs are left as they were.
bool ResolveKeyHandle(HKEY key, std::string& machine, std::vector<std::u16string>& path,
                      REGSAM& access) {
    if (key == HKEY_LOCAL_MACHINE) {
        machine.clear();
        path.clear();
        access = KEY_ALL_ACCESS;
        return true;
    }
    RegKeyHandle* handle = dynamic_cast<RegKeyHandle*>(LookupHandle(key));
    if (handle == nullptr) {
        return false;
    }
    machine = handle->machine;
    path = handle->path;
    access = handle->access;
    return true;
}

// ---------------------------------------------------------------------------
// Configuration views.

namespace {

// Runs `work` on the key of a view's path (created when asked); lock held.
template <class Work>
void WithKey(const std::string& machine, const std::string& path, bool create, Work work) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    RegKey* root = MachineRoot(FoldMachine(machine));
    // For an unknown machine the work does not run at all, so callers set their result to the "not
    // found" answer beforehand.
    if (root == nullptr) {
        return;
    }
    std::vector<std::u16string> parts = SplitRegistryPath(WidenText(path));
    RegKey* key = nullptr;
    if (create) {
        bool created = false;
        DWORD error = 0;
        RegKey* parent = WalkPath(root, parts);
        // Missing keys are created as non-volatile, which is refused below a volatile key; the
        // work then receives null, as it does for a missing key when creation was not asked for. A
        // key that exists is used whatever its volatility.
        key = parent != nullptr ? parent : CreatePath(root, parts, false, created, error);
    } else {
        key = WalkPath(root, parts);
    }
    // The lock is still held here, so the work must not call anything that takes it again.
    work(key);
}

void PutValue(RegKey* key, const std::string& name, DWORD type, std::vector<uint8_t> bytes) {
    if (key == nullptr) {
        return;
    }
    std::u16string wideName = WidenText(name);
    RegValue* value = key->FindValue(wideName);
    if (value == nullptr) {
        key->values.push_back(RegValue());
        // Taken after the append, because growing the vector may move its elements.
        value = &key->values.back();
        // Only a new value takes its name from the caller; overwriting keeps the spelling that was
        // stored first, even if the case differs.
        value->name = wideName;
    }
    value->type = type;
    value->data = std::move(bytes);
}

} // namespace

void RegistryTree::CreateKey(const std::string& path, bool isVolatile) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    RegKey* root = MachineRoot(FoldMachine(machine_));
    if (root != nullptr) {
        bool created = false;
        DWORD error = 0;
        // Volatility applies only to keys made by this call. Keys already on the path keep theirs,
        // and the outcome is not passed back to the caller.
        CreatePath(root, SplitRegistryPath(WidenText(path)), isVolatile, created, error);
    }
}

void RegistryTree::SetDword(const std::string& path, const std::string& name, DWORD value) {
    // Stored with the low byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34
    // 12. ReadDword puts it together the same way.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 24)};
    SetRaw(path, name, REG_DWORD, bytes);
}

void RegistryTree::SetString(const std::string& path, const std::string& name,
                             const std::u16string& text, DWORD type) {
    SetRaw(path, name, type, WideBytes(text));
}

void RegistryTree::SetString(const std::string& path, const std::string& name,
                             const std::string& utf8) {
    SetString(path, name, WidenText(utf8), REG_SZ);
}

void RegistryTree::SetMultiString(const std::string& path, const std::string& name,
                                  const std::vector<std::u16string>& texts) {
    std::vector<uint8_t> bytes;
    for (const std::u16string& text : texts) {
        std::vector<uint8_t> one = WideBytes(text);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    // Each text already carries its own terminator, and these two bytes add the empty string that
    // ends the list. {"AB", "C"} takes 6 + 4 + 2 = 12 bytes, and an empty list is just the two
    // zeros.
    bytes.push_back(0);
    bytes.push_back(0);
    SetRaw(path, name, REG_MULTI_SZ, bytes);
}

void RegistryTree::SetBinary(const std::string& path, const std::string& name,
                             const std::vector<uint8_t>& bytes) {
    SetRaw(path, name, REG_BINARY, bytes);
}

void RegistryTree::SetRaw(const std::string& path, const std::string& name, DWORD type,
                          const std::vector<uint8_t>& bytes) {
    WithKey(machine_, path, true, [&](RegKey* key) { PutValue(key, name, type, bytes); });
}

bool RegistryTree::KeyExists(const std::string& path) const {
    bool exists = false;
    WithKey(machine_, path, false, [&](RegKey* key) { exists = key != nullptr; });
    return exists;
}

bool RegistryTree::IsVolatile(const std::string& path) const {
    bool result = false;
    WithKey(machine_, path, false, [&](RegKey* key) { result = key != nullptr && key->isVolatile; });
    return result;
}

// True for a value of any type or size, since the data is read and then thrown away.
bool RegistryTree::ValueExists(const std::string& path, const std::string& name) const {
    DWORD type = 0;
    std::vector<uint8_t> data;
    return ReadValue(path, name, type, data);
}

bool RegistryTree::ReadValue(const std::string& path, const std::string& name, DWORD& type,
                             std::vector<uint8_t>& data) const {
    bool found = false;
    WithKey(machine_, path, false, [&](RegKey* key) {
        RegValue* value = key == nullptr ? nullptr : key->FindValue(WidenText(name));
        if (value != nullptr) {
            type = value->type;
            data = value->data;
            found = true;
        }
    });
    return found;
}

bool RegistryTree::ReadDword(const std::string& path, const std::string& name,
                             DWORD& value) const {
    DWORD type = 0;
    std::vector<uint8_t> data;
    // A value of another type, or with fewer than four bytes, counts as unreadable and leaves the
    // output untouched.
    if (!ReadValue(path, name, type, data) || type != REG_DWORD || data.size() < 4) {
        return false;
    }
    value = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
            (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
    return true;
}

bool RegistryTree::ReadString(const std::string& path, const std::string& name,
                              std::u16string& text) const {
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (!ReadValue(path, name, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    text.clear();
    // Stops at the first zero character or at the end of the data, so a value stored without a
    // terminator still reads. The i + 1 bound drops a lone last byte.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) {
            break;
        }
        text.push_back(c);
    }
    return true;
}

std::vector<std::string> RegistryTree::SubkeyNames(const std::string& path) const {
    std::vector<std::string> names;
    WithKey(machine_, path, false, [&](RegKey* key) {
        if (key != nullptr) {
            for (const auto& child : key->children) {
                // Reports the spelling used when the key was created, not the folded name under
                // which the parent files it.
                names.push_back(NarrowText(child.second->name));
            }
        }
    });
    return names;
}

void RegistryTree::RemoveKey(const std::string& path) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    RegKey* root = MachineRoot(FoldMachine(machine_));
    std::vector<std::u16string> parts = SplitRegistryPath(WidenText(path));
    // An empty path names the root, which has no parent entry to erase, so the call does nothing.
    if (root == nullptr || parts.empty()) {
        return;
    }
    std::u16string last = parts.back();
    parts.pop_back();
    RegKey* parent = WalkPath(root, parts);
    if (parent != nullptr) {
        // Removes the key with all its subkeys and looks at neither the refusal setting nor the
        // children. DeleteKey, behind the Reg functions, checks both.
        parent->children.erase(FoldName(last));
    }
}

void RegistryTree::RemoveValue(const std::string& path, const std::string& name) {
    WithKey(machine_, path, false, [&](RegKey* key) {
        if (key == nullptr) {
            return;
        }
        std::u16string wideName = WidenText(name);
        // Erasing every match is the same as erasing one here, as the setters look a name up
        // without regard to case before they add it.
        key->values.erase(std::remove_if(key->values.begin(), key->values.end(),
                                         [&](const RegValue& v) { return EqualNoCase(v.name, wideName); }),
                          key->values.end());
    });
}

void RegistryTree::RefuseDeletion(const std::string& path, DeleteRefusal refusal) {
    WithKey(machine_, path, true, [&](RegKey* key) {
        if (key != nullptr) {
            key->refusal = refusal;
            // Clears an earlier reset, so that an UntilAccessReset refusal holds again from now
            // on. The key is created if it was missing.
            key->accessListReset = false;
        }
    });
}

bool RegistryTree::AccessListReset(const std::string& path) const {
    bool result = false;
    WithKey(machine_, path, false,
            [&](RegKey* key) { result = key != nullptr && key->accessListReset; });
    return result;
}

// Removes the volatile keys of this tree's machine only. Handles still open on them stay valid
// objects, but their next use answers ERROR_KEY_DELETED.
void RegistryTree::DropVolatileKeys() {
    std::lock_guard<std::mutex> guard(RegistryLock());
    RegKey* root = MachineRoot(FoldMachine(machine_));
    if (root != nullptr) {
        DropVolatile(root);
    }
}

RegistryTree LocalRegistry() {
    return RegistryTree(std::string());
}

RegistryTree AddRemoteMachine(const std::string& name) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    std::string folded = FoldMachine(name);
    // Adding a known machine keeps its tree, and an empty name gives a view of the local one. A
    // new machine starts with a bare root, without the default keys that the local machine has.
    if (!folded.empty() && State().machines.find(folded) == State().machines.end()) {
        State().machines[folded] = std::make_unique<RegKey>();
    }
    return RegistryTree(folded);
}

bool RemoteMachineExists(const std::string& name) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    std::string folded = FoldMachine(name);
    // An empty name is the local machine and therefore counts as present.
    return folded.empty() || MachineRoot(folded) != nullptr;
}

void ResetRegistry() {
    std::lock_guard<std::mutex> guard(RegistryLock());
    // Destroys each tree, remote machines included, so no RegKey pointer may be kept past the
    // lock. Open handles hold paths and simply resolve against the new tree.
    State().machines.clear();
    State().machines[""] = std::make_unique<RegKey>();
    PutDefaults(State().machines[""].get());
}

namespace {
// The local machine's defaults are in place before the first call.
const bool defaultsInstalled = [] {
    // Runs during static initialization. State() builds its object on first use, so this does not
    // depend on the order of other variables in this unit.
    ResetRegistry();
    return true;
}();
} // namespace

} // namespace Os

// ---------------------------------------------------------------------------
// Entry points.

using Os::RegKey;
using Os::RegKeyHandle;
using Os::RegValue;

namespace {

// Null becomes empty text. As a subkey that means the handle's own key, as a value name the
// unnamed value, and as a machine name the local machine.
std::u16string WideArg(const char* text) {
    return text == nullptr ? std::u16string() : WidenText(text);
}

// The key a handle names plus a relative path, with the handle's machine,
// full path and access; `key` is null and `status` says why when it is
// missing. Lock held.
struct KeyRef {
    std::string machine;
    // The full path from the machine's root, not just the part below the handle, so it can go
    // straight into a new handle.
    std::vector<std::u16string> path;
    REGSAM access = 0;
    RegKey* key = nullptr;
    LSTATUS status = 0;
};

// Resolves in stages so that each failure has its own status: a bad handle, an unknown machine, a
// handle whose own key is gone, or a missing subkey. It does not test access rights; FindKeyFor
// adds that.
KeyRef FindKey(HKEY handle, const std::u16string& subKey = std::u16string()) {
    KeyRef ref;
    if (!Os::ResolveKeyHandle(handle, ref.machine, ref.path, ref.access)) {
        ref.status = static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
        return ref;
    }
    RegKey* root = Os::MachineRoot(ref.machine);
    if (root == nullptr) {
        ref.status = static_cast<LSTATUS>(ERROR_BAD_NETPATH);
        return ref;
    }
    // The handle's own key is walked first and apart from the subkey, to tell a deleted key from
    // one that was never there. If a key was made again at the same path, the old handle works
    // once more.
    RegKey* base = Os::WalkPath(root, ref.path);
    if (base == nullptr) {
        ref.status = static_cast<LSTATUS>(ref.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
        return ref;
    }
    std::vector<std::u16string> more = Os::SplitRegistryPath(subKey);
    ref.key = Os::WalkPath(base, more);
    if (ref.key == nullptr) {
        ref.status = static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        return ref;
    }
    // Extended only on success. A handle on SYSTEM with subkey A\B ends up with the three parts
    // SYSTEM, A and B.
    ref.path.insert(ref.path.end(), more.begin(), more.end());
    return ref;
}

// As FindKey, and the handle must carry `right` (else ERROR_ACCESS_DENIED).
KeyRef FindKeyFor(HKEY handle, REGSAM right) {
    KeyRef ref = FindKey(handle);
    // One shared bit is enough to pass, so callers should ask for a single right. A lookup that
    // has already failed keeps its own status.
    if (ref.key != nullptr && (ref.access & right) == 0) {
        ref.key = nullptr;
        ref.status = static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    }
    return ref;
}

// Stores copies of the path and rights, never a RegKey pointer, so a handle cannot dangle when its
// key is removed.
HKEY NewHandle(const std::string& machine, const std::vector<std::u16string>& path,
               REGSAM access) {
    RegKeyHandle* handle = new RegKeyHandle;
    handle->machine = machine;
    handle->path = path;
    handle->access = access;
    return reinterpret_cast<HKEY>(MakeHandle(handle));
}

LSTATUS OpenKey(HKEY key, const std::u16string& subKey, REGSAM access, HKEY* result) {
    if (result == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    // The result was set to null above, so a failure from here on leaves the caller with no
    // handle. The requested access is stored in the new handle and comes into play when FindKeyFor
    // checks a later call.
    std::lock_guard<std::mutex> guard(Os::RegistryLock());
    KeyRef ref = FindKey(key, subKey);
    if (ref.key == nullptr) {
        return ref.status;
    }
    *result = NewHandle(ref.machine, ref.path, access);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS CreateKey(HKEY key, const std::u16string& subKey, DWORD options, REGSAM access,
                  HKEY* result, DWORD* disposition) {
    if (result == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    std::lock_guard<std::mutex> guard(Os::RegistryLock());
    KeyRef ref = FindKey(key);
    RegKey* base = ref.key;
    if (base == nullptr) {
        return ref.status;
    }
    std::vector<std::u16string> more = Os::SplitRegistryPath(subKey);
    // Walk what exists, then create the rest with the requested volatility.
    RegKey* current = base;
    // The index carries over between the loops. For A\B\C where only A exists, the first loop
    // stops at 1, created is true, and the second loop makes B and C. When everything exists, or
    // the subkey is empty, the second loop does not run.
    std::size_t i = 0;
    for (; i < more.size(); ++i) {
        auto found = current->children.find(Os::FoldName(more[i]));
        if (found == current->children.end()) {
            break;
        }
        current = found->second.get();
    }
    bool isVolatile = (options & REG_OPTION_VOLATILE) != 0;
    bool created = i < more.size();
    for (; i < more.size(); ++i) {
        // As in CreatePath, only the first new key can fail this test, so a refusal leaves the
        // tree unchanged.
        if (current->isVolatile && !isVolatile) {
            return static_cast<LSTATUS>(ERROR_CHILD_MUST_BE_VOLATILE);
        }
        auto child = std::make_unique<RegKey>();
        child->name = more[i];
        child->isVolatile = isVolatile;
        RegKey* next = child.get();
        current->children[Os::FoldName(more[i])] = std::move(child);
        current = next;
    }
    ref.path.insert(ref.path.end(), more.begin(), more.end());
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *result = NewHandle(ref.machine, ref.path, access);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// Reads a value as stored (narrow = false) or with text data in UTF-8.
LSTATUS QueryValue(HKEY key, const std::u16string& name, bool narrow, DWORD* type, BYTE* data,
                   DWORD* size) {
    std::lock_guard<std::mutex> guard(Os::RegistryLock());
    KeyRef ref = FindKeyFor(key, KEY_QUERY_VALUE);
    RegKey* found = ref.key;
    if (found == nullptr) {
        return ref.status;
    }
    RegValue* value = found->FindValue(name);
    if (value == nullptr) {
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    // Works on a copy, so that the conversion below does not alter the stored value.
    std::vector<uint8_t> bytes = value->data;
    if (narrow && (value->type == REG_SZ || value->type == REG_EXPAND_SZ ||
                   value->type == REG_MULTI_SZ)) {
        std::u16string units;
        // Pairs bytes into characters, low byte first. A leftover odd byte is dropped in this
        // narrow form, while the wide form returns the data exactly as stored.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
        std::string text;
        // Each terminated piece converts on its own so the terminators stay.
        std::u16string piece;
        for (char16_t c : units) {
            if (c == 0) {
                text += NarrowText(piece);
                text.push_back('\0');
                piece.clear();
            } else {
                piece.push_back(c);
            }
        }
        // Adds text that has no terminator behind it; none is made up for it. After a terminated
        // string the piece is empty here.
        text += NarrowText(piece);
        bytes.assign(text.begin(), text.end());
    }
    if (type != nullptr) {
        *type = value->type;
    }
    // Without a size only the type can be asked for, so a data buffer with no size is refused. The
    // type has already been written by then.
    if (size == nullptr) {
        return static_cast<LSTATUS>(data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
    }
    // Counts bytes after conversion, so the two forms can differ: a lone U+00E9 with its
    // terminator is 4 bytes wide but 3 in UTF-8.
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        *size = needed;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    // A short buffer receives no data, only the needed size: with 12 bytes needed and 8 offered,
    // the caller gets ERROR_MORE_DATA and 12, and can call again.
    if (*size < needed) {
        *size = needed;
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (needed > 0) {
        std::memcpy(data, bytes.data(), needed);
    }
    *size = needed;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS SetValue(HKEY key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size,
                 bool narrow) {
    // Null data is fine with size 0, which stores an empty value.
    if (data == nullptr && size != 0) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    std::vector<uint8_t> bytes;
    if (size > 0) {
        bytes.assign(data, data + size);
    }
    if (narrow && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
        // Built from the byte range rather than a C string, so that zeros inside a multi-string
        // are not taken as its end. No terminator is added; the caller's size decides whether one
        // is stored.
        std::u16string units = WidenText(std::string(bytes.begin(), bytes.end()));
        bytes.clear();
        for (char16_t c : units) {
            bytes.push_back(static_cast<uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
    }
    // Locked only now, as the conversion above touches no registry state.
    std::lock_guard<std::mutex> guard(Os::RegistryLock());
    KeyRef ref = FindKeyFor(key, KEY_SET_VALUE);
    RegKey* found = ref.key;
    if (found == nullptr) {
        return ref.status;
    }
    RegValue* value = found->FindValue(name);
    if (value == nullptr) {
        found->values.push_back(RegValue());
        // Fetched after the append, which may have moved the older values.
        value = &found->values.back();
        value->name = name;
    }
    value->type = type;
    value->data = std::move(bytes);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS DeleteValue(HKEY key, const std::u16string& name) {
    std::lock_guard<std::mutex> guard(Os::RegistryLock());
    // Deleting needs the same right as writing.
    KeyRef ref = FindKeyFor(key, KEY_SET_VALUE);
    RegKey* found = ref.key;
    if (found == nullptr) {
        return ref.status;
    }
    for (auto it = found->values.begin(); it != found->values.end(); ++it) {
        if (EqualNoCase(it->name, name)) {
            // The loop must end here, since erase makes the iterator invalid.
            found->values.erase(it);
            return static_cast<LSTATUS>(ERROR_SUCCESS);
        }
    }
    return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
}

// The name of subkey `index`, or the status.
LSTATUS EnumKey(HKEY key, DWORD index, std::u16string& name) {
    std::lock_guard<std::mutex> guard(Os::RegistryLock());
    KeyRef ref = FindKeyFor(key, KEY_ENUMERATE_SUB_KEYS);
    RegKey* found = ref.key;
    if (found == nullptr) {
        return ref.status;
    }
    // Checked before advancing, as stepping past the end of the container is undefined. This
    // status is also how a caller counting up from 0 learns that it is done.
    if (index >= found->children.size()) {
        return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
    }
    auto it = found->children.begin();
    // The position is counted afresh on each call, so subkeys added or removed between calls can
    // shift what an index refers to.
    std::advance(it, index);
    name = it->second->name;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS DeleteKey(HKEY key, const std::u16string& subKey) {
    std::lock_guard<std::mutex> guard(Os::RegistryLock());
    // An empty subkey targets the handle's own key; afterwards that handle answers
    // ERROR_KEY_DELETED.
    KeyRef ref = FindKey(key, subKey);
    RegKey* found = ref.key;
    if (found == nullptr) {
        return ref.status;
    }
    if (ref.path.empty()) {
        return static_cast<LSTATUS>(ERROR_ACCESS_DENIED); // a machine's root stays
    }
    // A key with subkeys is refused, so a tree has to be deleted from the leaves up. The other two
    // cases come from RefuseDeletion: one lasts, the other gives way once accessListReset is set.
    if (!found->children.empty() || found->refusal == Os::DeleteRefusal::Always ||
        (found->refusal == Os::DeleteRefusal::UntilAccessReset && !found->accessListReset)) {
        return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    }
    std::vector<std::u16string> parentPath(ref.path.begin(), ref.path.end() - 1);
    // Cannot be null: the key was just found through this parent, and the lock has been held
    // since. For SOFTWARE\Foo the parent path is SOFTWARE, and the entry erased is the folded Foo.
    RegKey* parent = Os::WalkPath(Os::MachineRoot(ref.machine), parentPath);
    parent->children.erase(Os::FoldName(ref.path.back()));
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS Connect(const std::u16string& machineName, HKEY root, HKEY* result) {
    if (result == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    if (root != HKEY_LOCAL_MACHINE) {
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    }
    // Folded as in AddRemoteMachine, so case and leading slashes do not matter. An empty name
    // connects to the local machine, through an ordinary handle with an empty path that
    // RegCloseKey releases.
    std::string folded = Os::FoldMachine(NarrowText(machineName));
    std::lock_guard<std::mutex> guard(Os::RegistryLock());
    if (Os::MachineRoot(folded) == nullptr) {
        return static_cast<LSTATUS>(ERROR_BAD_NETPATH);
    }
    *result = NewHandle(folded, std::vector<std::u16string>(), KEY_ALL_ACCESS);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// Copies a name into a caller's buffer of `*length` characters.
template <class Char, class Text>
LSTATUS CopyName(const Text& text, Char* buffer, DWORD* length) {
    if (length == nullptr || buffer == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    // On entry the length is the buffer's room with the terminator, and on return it is the name's
    // length without it: Root needs at least 5 and reports 4. When the room is too small, neither
    // buffer nor length changes.
    if (text.size() + 1 > *length) {
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    *length = static_cast<DWORD>(text.size());
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

} // namespace

// In each pair of entry points the A form widens its text and the W form copies it, and both then
// share one helper, so a change of behaviour belongs in the helper. Unnamed parameters are
// ignored.
LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM access, HKEY* result) {
    return OpenKey(key, WideArg(subKey), access, result);
}
LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD, REGSAM access, HKEY* result) {
    return OpenKey(key, WideFrom(subKey), access, result);
}

LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD options,
                        REGSAM access, void*, HKEY* result, DWORD* disposition) {
    return CreateKey(key, WideArg(subKey), options, access, result, disposition);
}
LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD, WCHAR*, DWORD options,
                        REGSAM access, void*, HKEY* result, DWORD* disposition) {
    return CreateKey(key, WideFrom(subKey), options, access, result, disposition);
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data,
                         DWORD* size) {
    // The true flag asks for text values in UTF-8, sizes included.
    return QueryValue(key, WideArg(name), true, type, data, size);
}
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* name, DWORD*, DWORD* type, BYTE* data,
                         DWORD* size) {
    return QueryValue(key, WideFrom(name), false, type, data, size);
}

LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data,
                       DWORD size) {
    // The true flag widens text data before it is stored, so both forms leave the same kind of
    // bytes behind.
    return SetValue(key, WideArg(name), type, data, size, true);
}
LSTATUS RegSetValueExW(HKEY key, const WCHAR* name, DWORD, DWORD type, const BYTE* data,
                       DWORD size) {
    return SetValue(key, WideFrom(name), type, data, size, false);
}

LSTATUS RegDeleteValueA(HKEY key, const char* name) {
    return DeleteValue(key, WideArg(name));
}
LSTATUS RegDeleteValueW(HKEY key, const WCHAR* name) {
    return DeleteValue(key, WideFrom(name));
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char*,
                      DWORD*, void*) {
    std::u16string wide;
    LSTATUS status = EnumKey(key, index, wide);
    if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) {
        return status;
    }
    // Length and room count UTF-8 bytes here, which can be more than the characters of the wide
    // name.
    return CopyName(NarrowText(wide), name, nameLength);
}
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD*, WCHAR*,
                      DWORD*, void*) {
    std::u16string wide;
    LSTATUS status = EnumKey(key, index, wide);
    if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) {
        return status;
    }
    return CopyName(wide, name, nameLength);
}

LSTATUS RegDeleteKeyA(HKEY key, const char* subKey) {
    return DeleteKey(key, WideArg(subKey));
}
LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey) {
    return DeleteKey(key, WideFrom(subKey));
}

LSTATUS RegCloseKey(HKEY key) {
    // The predefined root is not an object that can be closed, so this succeeds however often it
    // is called.
    if (key == HKEY_LOCAL_MACHINE) {
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    // Checks the kind first, so that a process handle or the like passed by mistake is refused
    // instead of closed.
    if (dynamic_cast<RegKeyHandle*>(LookupHandle(key)) == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    }
    CloseHandle(key);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegConnectRegistryA(const char* machine, HKEY root, HKEY* result) {
    return Connect(WideArg(machine), root, result);
}
LSTATUS RegConnectRegistryW(const WCHAR* machine, HKEY root, HKEY* result) {
    return Connect(WideFrom(machine), root, result);
}

} // namespace Platform
