/*
 * Reads, writes and deletes registry values and whole keys, on this or a remote machine. An object
 * keeps root, machine and path, and most operations open the key, do one thing and close it again.
 * Since opening starts by closing, such an operation also ends a handle the caller had opened
 * before. Deletion works depth first, with a separate object for each subkey.
 */
#include "component/framework/registry_key.h"

#include <cstring>
#include <vector>

#include "platform/os/security.h"

namespace Framework {

using namespace Platform;

CRegistryKey::CRegistryKey(const CStr& path) : path_(path) {}
CRegistryKey::CRegistryKey(const CStr& machine, const CStr& path) : machine_(machine), path_(path) {}
CRegistryKey::CRegistryKey(HKEY root, const CStr& path) : root_(root), path_(path) {}
CRegistryKey::CRegistryKey(HKEY root, const CStr& machine, const CStr& path)
    : root_(root), machine_(machine), path_(path) {}

CRegistryKey::~CRegistryKey() {
    Close();
}

int CRegistryKey::Connect() {
    // A null machine name connects to the local registry.
    if (RegConnectRegistryW(machine_.empty() ? nullptr : machine_.GetText(), root_, &connected_) !=
        0) {
        connected_ = nullptr;
        return 0;
    }
    return 1;
}

int CRegistryKey::Open() {
    Close();
    // An empty path is refused because the system would open the root key itself. Any failure
    // leaves both handles null.
    if (path_.empty() || !Connect()) {
        Close();
        return 0;
    }
    if (RegOpenKeyExW(connected_, path_.GetText(), 0, access_, &key_) != 0) {
        key_ = nullptr;
        Close();
        return 0;
    }
    return 1;
}

int CRegistryKey::CreateKey(DWORD options) {
    Close();
    if (path_.empty() || !Connect()) {
        Close();
        return 0;
    }
    DWORD disposition = 0;
    // Opens the key if it exists and creates missing parents otherwise. The options count only for
    // a new key: CreateVolatile does not make an existing one volatile.
    if (RegCreateKeyExW(connected_, path_.GetText(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr,
                        &key_, &disposition) != 0) {
        key_ = nullptr;
        Close();
        return 0;
    }
    return 1;
}

int CRegistryKey::Create() {
    return CreateKey(REG_OPTION_NON_VOLATILE);
}

int CRegistryKey::CreateVolatile() {
    return CreateKey(REG_OPTION_VOLATILE);
}

void CRegistryKey::Close() {
    if (key_ != nullptr) {
        RegCloseKey(key_);
        key_ = nullptr;
    }
    if (connected_ != nullptr) {
        RegCloseKey(connected_);
        connected_ = nullptr;
    }
}

int CRegistryKey::Exists() {
    // Also 0 when the key is there but cannot be opened with access_.
    int opened = Open();
    Close();
    return opened;
}

int CRegistryKey::ReadTyped(const char16_t* name, void* buffer, DWORD& size, DWORD& type) {
    if (!Open()) {
        return 0;
    }
    // On entry size is the buffer's capacity in bytes, on return the bytes stored or, when the
    // buffer is too small, the bytes needed.
    LSTATUS status = RegQueryValueExW(key_, name, nullptr, &type, static_cast<BYTE*>(buffer), &size);
    Close();
    return status == 0 ? 1 : 0;
}

int CRegistryKey::ReadDword(const char16_t* name, DWORD& value) {
    uint8_t bytes[4] = {0};
    DWORD size = sizeof(bytes);
    DWORD type = REG_NONE;
    if (!ReadTyped(name, bytes, size, type) || type != REG_DWORD || size != 4) {
        return 0;
    }
    // Least significant byte first: 10 27 00 00 gives 0x2710, 10000. The caller's value changes
    // only on success.
    value = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) |
            (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
    return 1;
}

int CRegistryKey::ReadString(const char16_t* name, CStr& text) {
    // Room for 130 units; longer data fails the read and leaves text untouched.
    uint8_t bytes[260] = {0};
    DWORD size = sizeof(bytes);
    DWORD type = REG_NONE;
    if (!ReadTyped(name, bytes, size, type) || type != REG_SZ) {
        return 0;
    }
    // Only the units returned, up to the first terminator.
    std::u16string value;
    for (DWORD i = 0; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        value.push_back(unit);
    }
    text = CStr(value);
    return 1;
}

int CRegistryKey::ReadBinary(const char16_t* name, void* buffer, DWORD& size) {
    DWORD type = REG_NONE;
    // The type is checked after the read, so buffer and size may have changed even when 0 is
    // returned.
    return ReadTyped(name, buffer, size, type) && type == REG_BINARY ? 1 : 0;
}

int CRegistryKey::ReadValue(const char16_t* name, void* buffer, DWORD& size) {
    DWORD type = REG_NONE;
    return ReadTyped(name, buffer, size, type);
}

DWORD CRegistryKey::GetValueSize(const char16_t* name) {
    // Does not open the key itself: Open or a create call must come first, with no read or write
    // in between.
    if (key_ == nullptr) {
        return 0;
    }
    DWORD size = 0;
    DWORD type = REG_NONE;
    return RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) == 0 ? size : 0;
}

int CRegistryKey::WriteDword(const char16_t* name, DWORD value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return WriteValue(name, bytes, REG_DWORD, 4);
}

int CRegistryKey::WriteValue(const char16_t* name, const void* data, DWORD type, DWORD size) {
    if (data == nullptr) {
        return 0;
    }
    const char16_t* text = static_cast<const char16_t*>(data);
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // The passed size is ignored for texts. The terminator counts: "ab" is stored as 6 bytes.
        size = static_cast<DWORD>((WideLength(text) + 1) * 2);
    } else if (type == REG_MULTI_SZ) {
        // The data must end with an empty text, or the scan runs past it. "a", 0, "b", 0, 0 stops
        // at unit 4 and gives 10 bytes; an empty list gives 2.
        std::size_t units = 0;
        // Up to the empty text that closes the list.
        while (!(text[units] == 0 && (units == 0 || text[units - 1] == 0))) {
            ++units;
        }
        size = static_cast<DWORD>((units + 1) * 2);
    }
    if (!Create()) {
        return 0;
    }
    LSTATUS status = RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size);
    Close();
    return status == 0 ? 1 : 0;
}

int CRegistryKey::DeleteValue(const char16_t* name) {
    if (!Open()) {
        return 0;
    }
    LSTATUS status = RegDeleteValueW(key_, name);
    Close();
    return status == 0 ? 1 : 0;
}

int CRegistryKey::DeleteTree() {
    // A key that is already absent counts as deleted.
    if (!Exists()) {
        return 1;
    }
    return DeleteKeyRecursive();
}

int CRegistryKey::DeleteKeyRecursive() {
    if (!Open()) {
        return 0;
    }
    // Always the first subkey: each one deleted makes the next the first. A
    // subkey that stays (cannot be deleted) ends the walk, and the key with it.
    for (;;) {
        char16_t name[261] = {0};
        // The call overwrites the length, so it is set anew for each subkey.
        DWORD length = 261;
        LSTATUS status = RegEnumKeyExW(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != 0) {
            break; // ERROR_NO_MORE_ITEMS, or a subkey that cannot be listed
        }
        // The child opens its own handles and closes them before returning, so a deleted subkey is
        // gone at the next listing.
        CRegistryKey child(root_, machine_, CStr(path_ + u"\\" + name));
        if (!child.DeleteTree()) {
            break;
        }
    }
    // RegDeleteKeyW refuses a key that still has subkeys, hence the walk before it.
    LSTATUS status = RegDeleteKeyW(connected_, path_.GetText());
    // One retry, after the key's access list was replaced.
    if (status == static_cast<LSTATUS>(ERROR_ACCESS_DENIED) && GrantDeleteAccess()) {
        status = RegDeleteKeyW(connected_, path_.GetText());
    }
    Close();
    return status == 0 ? 1 : 0;
}

int CRegistryKey::GrantDeleteAccess() {
    HKEY connected = nullptr;
    if (RegConnectRegistryW(machine_.empty() ? nullptr : machine_.GetText(), root_, &connected) != 0) {
        return 0;
    }
    HKEY key = nullptr;
    int result = 0;
    // Asks only for the right to change the access list, which can be granted where deletion is
    // denied.
    if (RegOpenKeyExW(connected, path_.GetText(), 0, WRITE_DAC, &key) == 0) {
        PSID administrators = nullptr;
        if (AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                     DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
            EXPLICIT_ACCESS_W access;
            std::memset(&access, 0, sizeof(access));
            access.grfAccessPermissions = KEY_ALL_ACCESS;
            access.grfAccessMode = SET_ACCESS;
            access.grfInheritance = NO_INHERITANCE;
            access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
            access.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
            access.Trustee.ptstrName = static_cast<WCHAR*>(administrators);
            PACL acl = nullptr;
            // With no old list to merge, the new one holds just the administrators' entry, and the
            // key's former explicit entries are lost. If the retry fails too, the key stays that
            // way.
            if (SetEntriesInAclW(1, &access, nullptr, &acl) == ERROR_SUCCESS) {
                result = SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, acl, nullptr) == ERROR_SUCCESS
                             ? 1
                             : 0;
                LocalFree(acl);
            }
            FreeSid(administrators);
        }
        RegCloseKey(key);
    }
    RegCloseKey(connected);
    return result;
}

} // namespace Framework
