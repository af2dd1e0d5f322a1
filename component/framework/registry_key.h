// CRegistryKey: one registry key, local or on a named machine. Every
// operation opens what it needs and closes it again, except Open, whose key
// stays open until Close.
#pragma once

#include "component/framework/cstr.h"
#include "platform/os/registry/registry.h"

namespace Framework {

class CRegistryKey {
public:
    explicit CRegistryKey(const CStr& path);
    CRegistryKey(const CStr& machine, const CStr& path);
    CRegistryKey(Platform::HKEY root, const CStr& path);
    CRegistryKey(Platform::HKEY root, const CStr& machine, const CStr& path);
    ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    void SetAccess(Platform::REGSAM access) { access_ = access; }

    int Open();
    int Create();
    int CreateVolatile();
    void Close();
    int Exists();

    // 1 only when the read succeeded and the value has the type named.
    int ReadDword(const char16_t* name, Platform::DWORD& value);
    // Reads into 260 bytes: at most 129 characters and the terminator.
    int ReadString(const char16_t* name, CStr& text);
    // `size`: the buffer's bytes in, the value's bytes out.
    int ReadBinary(const char16_t* name, void* buffer, Platform::DWORD& size);
    int ReadValue(const char16_t* name, void* buffer, Platform::DWORD& size);
    // Bytes of a value of the key left open by Open; 0 when none.
    Platform::DWORD GetValueSize(const char16_t* name);

    int WriteDword(const char16_t* name, Platform::DWORD value);
    // REG_SZ and REG_EXPAND_SZ write the text's length plus one wide units;
    // REG_MULTI_SZ up to and with its empty closing text; other types `size`
    // bytes.
    int WriteValue(const char16_t* name, const void* data, Platform::DWORD type,
                   Platform::DWORD size = 0);
    int DeleteValue(const char16_t* name);

    // 1 when the key does not open; else deletes it with every subkey.
    int DeleteTree();
    const CStr& GetPath() const { return path_; }

private:
    int Connect();
    int CreateKey(Platform::DWORD options);
    int ReadTyped(const char16_t* name, void* buffer, Platform::DWORD& size, Platform::DWORD& type);
    int DeleteKeyRecursive();
    int GrantDeleteAccess();

    Platform::HKEY root_ = Platform::HKEY_LOCAL_MACHINE;
    Platform::HKEY key_ = nullptr;
    Platform::HKEY connected_ = nullptr;
    CStr machine_;
    CStr path_;
    Platform::REGSAM access_ = Platform::KEY_ALL_ACCESS;
};

} // namespace Framework
