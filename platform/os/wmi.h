// WMI over COM, as far as the computer-system query needs it: COM start-up
// and security, the WMI locator, the namespace connection, the proxy
// blanket, one WQL query and the "Model" and "Name" properties of its rows.
// Interfaces are ours (same call shapes, our own vtables); rows come from the
// simulated OS, and any step can be made to fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

typedef int32_t HRESULT;
typedef uint32_t ULONG;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017u);
inline bool FAILED(HRESULT result) {
    return result < 0;
}

typedef GUID CLSID;
typedef GUID IID;
extern const CLSID CLSID_WbemLocator;
extern const IID IID_IWbemLocator;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD RPC_C_AUTHN_WINNT = 10;
constexpr DWORD RPC_C_AUTHZ_NONE = 0;
constexpr DWORD EOAC_NONE = 0;
constexpr long WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr long WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr long WBEM_INFINITE = -1;

typedef WCHAR* BSTR;
BSTR SysAllocString(const WCHAR* text);
void SysFreeString(BSTR text);

constexpr uint16_t VT_EMPTY = 0;
constexpr uint16_t VT_NULL = 1;
constexpr uint16_t VT_BSTR = 8;
struct VARIANT {
    uint16_t vt;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        BSTR bstrVal;
        int64_t llVal;
    };
};
void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);

class IUnknown {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IWbemClassObject : public IUnknown {
public:
    virtual HRESULT Get(const WCHAR* name, long flags, VARIANT* value, long* type, long* flavor) = 0;
};

class IEnumWbemClassObject : public IUnknown {
public:
    // S_OK with `count` objects, S_FALSE with fewer (none at the end).
    virtual HRESULT Next(long timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
};

class IWbemServices : public IUnknown {
public:
    virtual HRESULT ExecQuery(const WCHAR* language, const WCHAR* query, long flags, void* context,
                              IEnumWbemClassObject** result) = 0;
};

class IWbemLocator : public IUnknown {
public:
    virtual HRESULT ConnectServer(const WCHAR* nameSpace, const WCHAR* user, const WCHAR* password,
                                  const WCHAR* locale, long securityFlags, const WCHAR* authority,
                                  void* context, IWbemServices** services) = 0;
};

HRESULT CoInitializeEx(void* reserved, DWORD model);
void CoUninitialize();
HRESULT CoInitializeSecurity(void* descriptor, long authenticationServices, void* services,
                             void* reserved1, DWORD authenticationLevel, DWORD impersonationLevel,
                             void* authenticationList, DWORD capabilities, void* reserved3);
HRESULT CoCreateInstance(const CLSID& type, IUnknown* outer, DWORD context, const IID& interface,
                         void** object);
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authenticationService,
                          DWORD authorisationService, WCHAR* principal, DWORD authenticationLevel,
                          DWORD impersonationLevel, void* authenticationInfo, DWORD capabilities);

namespace Os {

enum class WmiStep { None, Initialize, Security, CreateLocator, Connect, ProxyBlanket, Query };

struct ComputerSystemRow {
    std::u16string model;
    std::u16string name;
    bool hasModel = true; // false: the property is null
    bool hasName = true;
};

// The rows of Win32_ComputerSystem (default: one row).
void SetComputerSystemRows(const std::vector<ComputerSystemRow>& rows);
// Makes one step fail with E_FAIL.
void FailWmiStep(WmiStep step);
// COM initialisations not yet balanced by CoUninitialize.
int ComInitialisations();
// Interfaces handed out and not yet released.
int LiveWmiObjects();
void ResetWmi();

} // namespace Os
} // namespace Platform
