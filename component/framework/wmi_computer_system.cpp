/*
 * Asks WMI for the computer-system rows and keeps model and name of each in memory. The
 * constructor already connects; RunQuery then appends the rows to records_, and from there
 * ModelMatches searches them all while MoveFirst, MoveNext and GetCurrent walk them with a shared
 * cursor. Connect and the destructor both clean up through ReleaseAll. After a failed Connect,
 * RunQuery returns 0 and the error code and text tell why.
 */
#include "component/framework/wmi_computer_system.h"

#include <algorithm>
#include <cstring>

#include "component/framework/cstr.h"

namespace Framework {

using namespace Platform;

namespace {

// Copied into the 256-unit errorText_ without a length check, so it must stay at 255 units or
// fewer.
const char16_t* const connectErrorText = u"An error occurred initializing the COM environment.";

// Copies a property into a 256-unit field: at most 255 units and a terminator.
void CopyProperty(IWbemClassObject* row, const char16_t* name, char16_t (&field)[256]) {
    VARIANT value;
    VariantInit(&value);
    // Emptied first, so a missing property or one that is not text leaves an empty field. A
    // 300-unit text is cut to units 0 to 254, with the terminator at 255.
    field[0] = 0;
    if (!FAILED(row->Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
        value.bstrVal != nullptr) {
        std::size_t length = std::min<std::size_t>(WideLength(value.bstrVal), 255);
        std::copy(value.bstrVal, value.bstrVal + length, field);
        field[length] = 0;
    }
    // Frees the text the variant holds, so it must come after the copy.
    VariantClear(&value);
}

// A model text cut at 255 units, without trailing blanks, tabs and line breaks.
CStr Trimmed(const char16_t* text) {
    // Cut before trimming, as the stored model was cut too; otherwise a longer text could not
    // equal its own record. Leading blanks stay: " X1 \t" becomes " X1".
    std::u16string value = std::u16string(text).substr(0, 255);
    while (!value.empty() && (value.back() == u' ' || value.back() == u'\t' ||
                              value.back() == u'\n' || value.back() == u'\r')) {
        value.pop_back();
    }
    return CStr(value);
}

} // namespace

CWmiComputerSystem::CWmiComputerSystem() {
    buffer_ = new ComputerSystemRecord;
    std::memset(buffer_, 0, sizeof(*buffer_));
    Connect();
}

CWmiComputerSystem::~CWmiComputerSystem() {
    records_.clear();
    ReleaseAll();
    delete buffer_;
}

// Gives back the interfaces in reverse order of their creation and leaves COM last, since no
// interface may be released after CoUninitialize. Each pointer is cleared, so a second call does
// nothing.
void CWmiComputerSystem::ReleaseAll() {
    if (enumerator_ != nullptr) {
        enumerator_->Release();
        enumerator_ = nullptr;
    }
    if (services_ != nullptr) {
        services_->Release();
        services_ = nullptr;
    }
    if (locator_ != nullptr) {
        locator_->Release();
        locator_ = nullptr;
    }
    if (comInitialised_) {
        CoUninitialize();
        comInitialised_ = false;
    }
    connected_ = 0;
}

int CWmiComputerSystem::Connect() {
    ReleaseAll();
    // Each step runs only if those before it succeeded, which keeps locator_ and services_ from
    // being used while null. The flag is kept apart from the final result: CoUninitialize must
    // match a successful CoInitializeEx even when a later step fails.
    bool ok = !FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    comInitialised_ = ok;
    ok = ok && !FAILED(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr));
    ok = ok && !FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWbemLocator, reinterpret_cast<void**>(&locator_)));
    ok = ok && !FAILED(locator_->ConnectServer(u"ROOT\\CIMV2", nullptr, nullptr, nullptr, 0,
                                               nullptr, nullptr, &services_));
    ok = ok && !FAILED(CoSetProxyBlanket(services_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                         RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE,
                                         nullptr, EOAC_NONE));
    if (!ok) {
        ReleaseAll();
        errorCode_ = ConnectError;
        std::u16string text(connectErrorText);
        std::copy(text.begin(), text.end(), errorText_);
        errorText_[text.size()] = 0;
        return 0;
    }
    connected_ = 1;
    return 1;
}

int CWmiComputerSystem::RunQuery() {
    if (!connected_ || services_ == nullptr) {
        return 0; // nothing to ask without a connection
    }
    // The enumerator of an earlier query is dropped, but its records stay and the new ones follow
    // them.
    if (enumerator_ != nullptr) {
        enumerator_->Release();
        enumerator_ = nullptr;
    }
    if (FAILED(services_->ExecQuery(u"WQL", u"SELECT * FROM Win32_ComputerSystem",
                                    WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                    &enumerator_)) ||
        enumerator_ == nullptr) {
        enumerator_ = nullptr;
        return 0;
    }
    for (;;) {
        IWbemClassObject* row = nullptr;
        ULONG returned = 0;
        // ExecQuery returns before the rows are ready, so the wait happens here. A returned count
        // of 0 ends the loop.
        enumerator_->Next(WBEM_INFINITE, 1, &row, &returned);
        if (returned == 0 || row == nullptr) {
            break;
        }
        ComputerSystemRecord record;
        std::memset(&record, 0, sizeof(record));
        CopyProperty(row, u"Model", record.model);
        CopyProperty(row, u"Name", record.name);
        records_.push_back(record);
        row->Release();
    }
    return 1;
}

// Looks at every record and leaves the cursor alone. A blank `model` equals a record whose model
// is empty.
int CWmiComputerSystem::ModelMatches(const char16_t* model) const {
    if (model == nullptr) {
        return 0;
    }
    CStr wanted = Trimmed(model);
    for (const ComputerSystemRecord& record : records_) {
        if (Trimmed(record.model).CompareNoCase(wanted.GetText()) == 0) {
            return 1;
        }
    }
    return 0;
}

int CWmiComputerSystem::MoveFirst() {
    cursor_ = 0;
    return records_.empty() ? 0 : 1;
}

// The cursor stops one past the last record. With two records the calls after MoveFirst give 1,
// then 0, and 0 from then on.
int CWmiComputerSystem::MoveNext() {
    if (cursor_ < records_.size()) {
        ++cursor_;
    }
    return cursor_ < records_.size() ? 1 : 0;
}

// The same buffer serves every call, so the next one overwrites the earlier result; the object
// owns it and frees it in its destructor.
const ComputerSystemRecord* CWmiComputerSystem::GetCurrent() {
    if (cursor_ >= records_.size()) {
        return nullptr;
    }
    *buffer_ = records_[cursor_];
    return buffer_;
}

} // namespace Framework
