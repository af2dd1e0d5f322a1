// Access lists of registry keys: the calls that replace a key's
// discretionary access list. The simulated registry notes whether a key's
// list grants full control to the local Administrators group alone; a key
// that refuses deletion until its access list is reset then lets go.
#pragma once

#include "platform/os/registry/registry.h"
#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

typedef void* PSID;
struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;

// A SID: revision 1, `count` sub-authorities (at most 8).
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                              PSID* sid);
void* FreeSid(PSID sid);

enum ACCESS_MODE { NOT_USED_ACCESS = 0, GRANT_ACCESS = 1, SET_ACCESS = 2, DENY_ACCESS = 3, REVOKE_ACCESS = 4 };
enum TRUSTEE_FORM { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME = 1 };
enum TRUSTEE_TYPE {
    TRUSTEE_IS_UNKNOWN = 0,
    TRUSTEE_IS_USER = 1,
    TRUSTEE_IS_GROUP = 2,
    TRUSTEE_IS_WELL_KNOWN_GROUP = 5,
};
constexpr DWORD NO_INHERITANCE = 0;
constexpr DWORD GENERIC_ALL_ACCESS = 0x10000000u;

struct TRUSTEE_W {
    TRUSTEE_W* pMultipleTrustee;
    DWORD MultipleTrusteeOperation;
    TRUSTEE_FORM TrusteeForm;
    TRUSTEE_TYPE TrusteeType;
    WCHAR* ptstrName; // the PSID when TrusteeForm is TRUSTEE_IS_SID
};

struct EXPLICIT_ACCESS_W {
    DWORD grfAccessPermissions;
    ACCESS_MODE grfAccessMode;
    DWORD grfInheritance;
    TRUSTEE_W Trustee;
};

struct ACL;
typedef ACL* PACL;

// A new access list of the entries (the old list is not merged here; it must
// be null). Freed with LocalFree.
DWORD SetEntriesInAclW(DWORD count, const EXPLICIT_ACCESS_W* entries, PACL oldAcl, PACL* newAcl);
// LocalFree also frees the argument blocks of CommandLineToArgvW
// (platform/process/command_line.h); null on success, the memory when it is unknown.
void* LocalFree(void* memory);

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1, SE_SERVICE = 2, SE_REGISTRY_KEY = 4 };
constexpr DWORD DACL_SECURITY_INFORMATION = 0x00000004;

// Replaces the discretionary access list of an open registry key; the handle
// needs WRITE_DAC.
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, DWORD information, PSID owner,
                      PSID group, PACL dacl, PACL sacl);

} // namespace Platform
