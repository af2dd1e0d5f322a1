/*
 * Builds SIDs and access lists in memory and applies a list to a simulated registry key. A caller
 * makes a SID with AllocateAndInitializeSid, puts it in a list with SetEntriesInAclW and passes
 * that list to SetSecurityInfo, which keeps no list on the key, just whether it amounted to a
 * reset. SIDs and lists share one set of live pointers, against which pointers from callers are
 * checked before use.
 */
#include "platform/os/security.h"

#include "platform/process/command_line.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/os/registry/registry_store.h"
#include "platform/process/process_objects.h"

namespace Platform {

// Entries hold copies of the SID bytes, so a SID may be freed once the list is built.
struct ACL {
    struct Entry {
        std::vector<uint8_t> sid;
        DWORD access;
        ACCESS_MODE mode;
    };
    std::vector<Entry> entries;
};

namespace {

// Guards Live(). It is not recursive, so IsLive must not be called with it held.
std::mutex& AllocationLock() {
    static std::mutex* lock = MakeProcessObject<std::mutex>();
    return *lock;
}

// Live SIDs and lists, so that a foreign pointer is refused.
std::set<void*>& Live() {
    static std::set<void*>* live = MakeProcessObject<std::set<void*>>();
    return *live;
}

// The length comes from the sub-authority count in byte 1: a count of 2 gives 8 + 4 * 2 = 16
// bytes. The pointer is read unchecked, so test it with IsLive first.
std::vector<uint8_t> SidBytes(PSID sid) {
    const uint8_t* bytes = static_cast<const uint8_t*>(sid);
    std::size_t length = 8 + 4 * static_cast<std::size_t>(bytes[1]);
    return std::vector<uint8_t>(bytes, bytes + length);
}

bool IsLive(void* pointer) {
    std::lock_guard<std::mutex> guard(AllocationLock());
    return Live().count(pointer) != 0;
}

const std::vector<uint8_t> administrators = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};

} // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                              PSID* sid) {
    if (authority == nullptr || sid == nullptr || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD parts[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    uint8_t* bytes = new uint8_t[8 + 4 * count];
    bytes[0] = 1;
    bytes[1] = count;
    std::memcpy(bytes + 2, authority->Value, 6);
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < 4; ++b) {
            // Low byte first: 0x220 is stored as 20 02 00 00.
            bytes[8 + 4 * i + b] = static_cast<uint8_t>(parts[i] >> (8 * b));
        }
    }
    {
        std::lock_guard<std::mutex> guard(AllocationLock());
        Live().insert(bytes);
    }
    *sid = bytes;
    return 1;
}

void* FreeSid(PSID sid) {
    if (sid == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(AllocationLock());
    // Erasing under the lock lets just one of two concurrent calls reach the delete. An unknown
    // pointer is handed back, which signals failure.
    if (Live().erase(sid) == 0) {
        return sid;
    }
    delete[] static_cast<uint8_t*>(sid);
    return nullptr;
}

DWORD SetEntriesInAclW(DWORD count, const EXPLICIT_ACCESS_W* entries, PACL oldAcl, PACL* newAcl) {
    // Merging into an existing list is not supported. A count of 0 gives an empty list.
    if (newAcl == nullptr || (count > 0 && entries == nullptr) || oldAcl != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    ACL* acl = new ACL;
    for (DWORD i = 0; i < count; ++i) {
        const EXPLICIT_ACCESS_W& entry = entries[i];
        PSID sid = reinterpret_cast<PSID>(entry.Trustee.ptstrName);
        // The form is tested first because ptstrName holds a SID pointer only in that form. On
        // failure *newAcl stays untouched.
        if (entry.Trustee.TrusteeForm != TRUSTEE_IS_SID || !IsLive(sid)) {
            delete acl;
            return ERROR_INVALID_PARAMETER;
        }
        acl->entries.push_back({SidBytes(sid), entry.grfAccessPermissions, entry.grfAccessMode});
    }
    {
        std::lock_guard<std::mutex> guard(AllocationLock());
        Live().insert(acl);
    }
    *newAcl = acl;
    return ERROR_SUCCESS;
}

void* LocalFree(void* memory) {
    if (memory == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(AllocationLock());
        if (Live().erase(memory) == 0) {
            // Runs with AllocationLock held, so ReleaseArgumentBlock must not take it.
            return ReleaseArgumentBlock(memory) ? nullptr : memory;
        }
    }
    delete static_cast<ACL*>(memory);
    return nullptr;
}

DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, DWORD information, PSID, PSID, PACL dacl,
                      PACL) {
    if (type != SE_REGISTRY_KEY || (information & DACL_SECURITY_INFORMATION) == 0 ||
        (dacl != nullptr && !IsLive(dacl))) {
        return ERROR_INVALID_PARAMETER;
    }
    // Held to the end, since the key pointer found below is valid only under this lock.
    std::lock_guard<std::mutex> guard(Os::RegistryLock());
    std::string machine;
    std::vector<std::u16string> path;
    REGSAM access = 0;
    if (!Os::ResolveKeyHandle(reinterpret_cast<HKEY>(handle), machine, path, access)) {
        return ERROR_INVALID_HANDLE;
    }
    // A handle opened with KEY_READ (0x00020019) lacks the 0x00040000 bit and is denied;
    // KEY_ALL_ACCESS has it.
    if ((access & WRITE_DAC) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    Os::RegKey* root = Os::MachineRoot(machine);
    Os::RegKey* key = root == nullptr ? nullptr : Os::WalkPath(root, path);
    if (key == nullptr) {
        return ERROR_KEY_DELETED;
    }
    // Reset means: full control for the Administrators group and nobody else.
    bool adminsOnly = dacl != nullptr && !dacl->entries.empty();
    if (dacl != nullptr) {
        for (const ACL::Entry& entry : dacl->entries) {
            // Every bit of KEY_ALL_ACCESS must be present; KEY_WRITE alone falls short.
            bool full = (entry.access & KEY_ALL_ACCESS) == KEY_ALL_ACCESS ||
                        (entry.access & GENERIC_ALL_ACCESS) != 0;
            if (entry.sid != administrators || !full ||
                (entry.mode != GRANT_ACCESS && entry.mode != SET_ACCESS)) {
                adminsOnly = false;
            }
        }
    }
    // Overwritten on each successful call, so a later null, empty or wider list withdraws an
    // earlier reset.
    key->accessListReset = adminsOnly;
    return ERROR_SUCCESS;
}

} // namespace Platform
