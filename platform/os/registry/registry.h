// The registry: Windows-named entry points over the simulated OS registry.
//
// Keys live under HKEY_LOCAL_MACHINE of the local machine and of the remote
// machines a test adds (platform/os/os_state.h). Names of keys and values
// compare without regard to ASCII letter case; subkeys enumerate in
// case-folded name order. Values keep their bytes as written: REG_SZ and
// REG_MULTI_SZ data are 2-byte wide units. The narrow ("A") forms convert
// names and text data between UTF-8 and those units.
#pragma once

#include <cstdint>

#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

struct HKEY__;
typedef HKEY__* HKEY;
typedef int32_t LSTATUS;
typedef DWORD REGSAM;

extern HKEY const HKEY_LOCAL_MACHINE;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Create options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Errors the registry answers besides those of platform/types.h.
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_CHILD_MUST_BE_VOLATILE = 1021;

// Opens an existing key below `key`. A null or empty sub-key opens `key` again.
LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* result);

// Opens or creates a key (and the missing keys on its path). A non-volatile key
// cannot be created below a volatile one (ERROR_CHILD_MUST_BE_VOLATILE).
LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass,
                        DWORD options, REGSAM access, void* security, HKEY* result,
                        DWORD* disposition);
LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass,
                        DWORD options, REGSAM access, void* security, HKEY* result,
                        DWORD* disposition);

// Reads a value. With null data only the type and size are returned; a buffer
// smaller than the value gives ERROR_MORE_DATA, the needed size and no data.
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);

// Writes a value with exactly `size` bytes of data.
LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegSetValueExW(HKEY key, const WCHAR* name, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD size);

LSTATUS RegDeleteValueA(HKEY key, const char* name);
LSTATUS RegDeleteValueW(HKEY key, const WCHAR* name);

// The name of subkey `index`. `nameLength` holds the buffer's size in
// characters and receives the name's length without the terminator;
// ERROR_MORE_DATA when it does not fit, ERROR_NO_MORE_ITEMS past the last.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                      char* keyClass, DWORD* classLength, void* lastWriteTime);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved,
                      WCHAR* keyClass, DWORD* classLength, void* lastWriteTime);

// Deletes a key without subkeys. A key with subkeys, or one whose access list
// refuses deletion, gives ERROR_ACCESS_DENIED.
LSTATUS RegDeleteKeyA(HKEY key, const char* subKey);
LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey);

LSTATUS RegCloseKey(HKEY key);

// HKEY_LOCAL_MACHINE of a machine: a null or empty name is the local machine;
// a remote machine answers only when the test added it (ERROR_BAD_NETPATH).
// Names may carry leading "\\\\".
LSTATUS RegConnectRegistryA(const char* machine, HKEY root, HKEY* result);
LSTATUS RegConnectRegistryW(const WCHAR* machine, HKEY root, HKEY* result);

} // namespace Platform
