/*
 * Simulates the COM and WMI calls behind one query and answers it from rows held in memory. A
 * caller goes from CoCreateInstance to a Locator, by ConnectServer to Services, by ExecQuery to
 * Rows and by Next to a Row, whose Get fills a VARIANT. Each of these objects starts with one
 * reference, which the caller gives up through Release. A single WmiState, guarded by its mutex,
 * holds the rows, the step chosen to fail and the counters of start-ups and live objects. The
 * order of the start-up calls is not enforced: a locator can be created without CoInitializeEx.
 */
#include "platform/os/wmi.h"

#include "platform/process/process_objects.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace Platform {

const CLSID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

namespace Os {

namespace {

struct WmiState {
    std::mutex lock;
    std::vector<ComputerSystemRow> rows;
    WmiStep failing = WmiStep::None;
    int initialisations = 0;
    int live = 0;
};

std::vector<ComputerSystemRow> DefaultRows() {
    ComputerSystemRow row;
    row.model = u"Vask Server VS360 Gen2";
    row.name = u"VASKHOST";
    return {row};
}

// The static is initialised once even if several threads make the first call together. DefaultRows
// must not call State, as that would re-enter the initialisation.
WmiState& State() {
    static WmiState* state = [] {
        WmiState* s = MakeProcessObject<WmiState>();
        s->rows = DefaultRows();
        return s;
    }();
    return *state;
}

// Takes the lock itself, and std::mutex is not recursive, so a caller must not hold it already.
bool Fails(WmiStep step) {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().failing == step;
}

// Reference counting shared by the simulated interfaces.
template <class Interface>
class Counted : public Interface {
public:
    Counted() {
        // Because construction locks the state, a new Row, Rows, Services or Locator must be
        // created while the lock is not held.
        std::lock_guard<std::mutex> guard(State().lock);
        ++State().live;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // The local copy is needed because references_ no longer exists after delete this. The
        // atomic decrement lets just one caller see 0, so the object is deleted once, and it must
        // have come from new.
        ULONG left = --references_;
        if (left == 0) {
            {
                std::lock_guard<std::mutex> guard(State().lock);
                --State().live;
            }
            delete this;
        }
        return left;
    }

private:
    std::atomic<ULONG> references_{1};
};

class Row : public Counted<IWbemClassObject> {
public:
    explicit Row(const ComputerSystemRow& row) : row_(row) {}
    HRESULT Get(const WCHAR* name, long, VARIANT* value, long*, long*) override {
        if (name == nullptr || value == nullptr) {
            return E_INVALIDARG;
        }
        // Overwrites the VARIANT without freeing what it held, so a caller that reuses one must
        // run VariantClear on it first.
        VariantInit(value);
        std::u16string property = WideFrom(name);
        bool model = EqualNoCase(property, u"Model");
        if (!model && !EqualNoCase(property, u"Name")) {
            return WBEM_E_NOT_FOUND;
        }
        // A null property is a success with VT_NULL, whereas an unknown name fails and leaves
        // VT_EMPTY.
        if (model ? !row_.hasModel : !row_.hasName) {
            value->vt = VT_NULL;
            return S_OK;
        }
        value->vt = VT_BSTR;
        // The string is a fresh copy that the caller owns and frees through VariantClear.
        value->bstrVal = SysAllocString((model ? row_.model : row_.name).c_str());
        return S_OK;
    }

private:
    ComputerSystemRow row_;
};

class Rows : public Counted<IEnumWbemClassObject> {
public:
    explicit Rows(std::vector<ComputerSystemRow> rows) : rows_(std::move(rows)) {}
    HRESULT Next(long, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
        if (objects == nullptr || returned == nullptr) {
            return E_INVALIDARG;
        }
        *returned = 0;
        while (*returned < count && next_ < rows_.size()) {
            objects[(*returned)++] = new Row(rows_[next_++]);
        }
        // With one row and a count of 5 this returns S_FALSE and one object. FAILED is false for
        // S_FALSE, so callers must look at the returned count to notice the end.
        return *returned == count ? S_OK : S_FALSE;
    }

private:
    std::vector<ComputerSystemRow> rows_;
    std::size_t next_ = 0;
};

class Services : public Counted<IWbemServices> {
public:
    HRESULT ExecQuery(const WCHAR* language, const WCHAR* query, long, void*,
                      IEnumWbemClassObject** result) override {
        if (result == nullptr) {
            return E_INVALIDARG;
        }
        *result = nullptr;
        // The query text is compared whole, ignoring only ASCII case, so even an extra space is
        // refused. A forced failure gives the same code as a wrong query.
        if (Fails(WmiStep::Query) || !EqualNoCase(WideFrom(language), u"WQL") ||
            !EqualNoCase(WideFrom(query), u"SELECT * FROM Win32_ComputerSystem")) {
            return WBEM_E_INVALID_QUERY;
        }
        std::vector<ComputerSystemRow> rows;
        {
            // The rows are copied in a scope of their own because the Rows constructor takes the
            // same lock. The copy also keeps a running enumeration unaffected by later
            // SetComputerSystemRows calls.
            std::lock_guard<std::mutex> guard(State().lock);
            rows = State().rows;
        }
        *result = new Rows(rows);
        return S_OK;
    }
};

class Locator : public Counted<IWbemLocator> {
public:
    HRESULT ConnectServer(const WCHAR* nameSpace, const WCHAR*, const WCHAR*, const WCHAR*, long,
                          const WCHAR*, void*, IWbemServices** services) override {
        if (services == nullptr) {
            return E_INVALIDARG;
        }
        *services = nullptr;
        if (Fails(WmiStep::Connect)) {
            return E_FAIL;
        }
        if (!EqualNoCase(WideFrom(nameSpace), u"ROOT\\CIMV2")) {
            return WBEM_E_INVALID_NAMESPACE;
        }
        *services = new Services;
        return S_OK;
    }
};

} // namespace

void SetComputerSystemRows(const std::vector<ComputerSystemRow>& rows) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().rows = rows;
}

// Holds one step at a time: a new call replaces the earlier choice, and WmiStep::None ends the
// failures.
void FailWmiStep(WmiStep step) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().failing = step;
}

int ComInitialisations() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().initialisations;
}

int LiveWmiObjects() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().live;
}

// The live count is kept, since objects still held will decrement it on their final Release and a
// cleared count would go negative.
void ResetWmi() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().rows = DefaultRows();
    State().failing = WmiStep::None;
    State().initialisations = 0;
}

} // namespace Os

BSTR SysAllocString(const WCHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    std::size_t length = WideLength(text);
    // Allocated with new[] and without a length prefix, so it must be freed by SysFreeString and
    // its length found by the terminator.
    WCHAR* copy = new WCHAR[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
    return copy;
}

void SysFreeString(BSTR text) {
    delete[] text;
}

void VariantInit(VARIANT* value) {
    if (value != nullptr) {
        std::memset(value, 0, sizeof(*value));
    }
}

HRESULT VariantClear(VARIANT* value) {
    if (value == nullptr) {
        return E_INVALIDARG;
    }
    if (value->vt == VT_BSTR) {
        SysFreeString(value->bstrVal);
    }
    // Zeroing sets vt to VT_EMPTY, so clearing the same VARIANT twice does not free the string
    // twice.
    VariantInit(value);
    return S_OK;
}

HRESULT CoInitializeEx(void*, DWORD) {
    // Checked before the guard below because Fails locks too. A failed start-up is not counted and
    // needs no CoUninitialize.
    if (Os::Fails(Os::WmiStep::Initialize)) {
        return E_FAIL;
    }
    std::lock_guard<std::mutex> guard(Os::State().lock);
    ++Os::State().initialisations;
    return S_OK;
}

void CoUninitialize() {
    std::lock_guard<std::mutex> guard(Os::State().lock);
    --Os::State().initialisations;
}

HRESULT CoInitializeSecurity(void*, long, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
    return Os::Fails(Os::WmiStep::Security) ? E_FAIL : S_OK;
}

// Only the WMI locator with its own interface and an in-process context is offered. The pointer is
// converted to IWbemLocator before it becomes void, so the caller must cast it back to exactly
// that type.
HRESULT CoCreateInstance(const CLSID& type, IUnknown*, DWORD context, const IID& interface,
                         void** object) {
    if (object == nullptr) {
        return E_INVALIDARG;
    }
    *object = nullptr;
    if (Os::Fails(Os::WmiStep::CreateLocator)) {
        return E_FAIL;
    }
    if (std::memcmp(&type, &CLSID_WbemLocator, sizeof(GUID)) != 0 ||
        std::memcmp(&interface, &IID_IWbemLocator, sizeof(GUID)) != 0 ||
        (context & CLSCTX_INPROC_SERVER) == 0) {
        return E_NOINTERFACE;
    }
    *object = static_cast<IWbemLocator*>(new Os::Locator);
    return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, WCHAR*, DWORD, DWORD, void*, DWORD) {
    if (proxy == nullptr) {
        return E_INVALIDARG;
    }
    return Os::Fails(Os::WmiStep::ProxyBlanket) ? E_FAIL : S_OK;
}

} // namespace Platform
