/*
 * Answers version, hardware, environment, module and locale queries from one replaceable record of
 * system facts. Most queries take a copy of the record through GetSystemFacts and work on it
 * without the lock, so one call sees consistent facts even if another thread replaces them. The
 * mutex is not recursive: code already holding it must not call GetSystemFacts or the setters.
 * LoadLibraryA yields a handle that carries a folded module name, which GetProcAddress matches
 * against a small export table after checking for scripted removals. VerSetConditionMask packs the
 * conditions that VerifyVersionInfoA later unpacks.
 */
#include "platform/os/system_info.h"

#include "platform/os/newdev.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/devices/handle.h"
#include "platform/process/process_objects.h"

namespace Platform {

namespace Os {

namespace {

// An entry appears once a module or one of its exports is removed; a module without an entry is
// unchanged. Because `present` starts as true, removing one export leaves the module loadable.
struct Module {
    bool present = true;
    std::set<std::string> removedExports;
};

struct FactState {
    std::mutex lock;
    SystemFacts facts;
    std::map<std::string, Module> modules; // by folded file name
};

FactState& State() {
    static FactState* state = MakeProcessObject<FactState>();
    return *state;
}

std::string Fold(const std::string& text) {
    return FoldText(text);
}

// The file name of a module path, folded.
std::string ModuleName(const std::string& path) {
    // Only what follows the last separator of either kind counts, so a full path and a bare name
    // share one entry. No extension is added: a name without ".dll" stays that way and does not
    // match knownModules.
    std::size_t cut = path.find_last_of("\\/");
    return Fold(cut == std::string::npos ? path : path.substr(cut + 1));
}

} // namespace

SystemFacts GetSystemFacts() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().facts;
}

void SetSystemFacts(const SystemFacts& facts) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().facts = facts;
}

// Replaces the first entry whose name matches without case, else appends. The lookups also stop at
// the first match, so appending a second entry for the same name would leave the old value in
// force.
void SetEnvironmentValue(const std::string& name, const std::u16string& value) {
    std::lock_guard<std::mutex> guard(State().lock);
    for (auto& entry : State().facts.environment) {
        if (EqualNoCase(entry.first, name)) {
            entry.second = value;
            return;
        }
    }
    State().facts.environment.emplace_back(name, value);
}

// Affects later loads only: GetProcAddress does not look at `present`, so a handle obtained
// earlier keeps resolving exports. Indexing the map creates the entry when there is none.
void RemoveModule(const std::string& module) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().modules[ModuleName(module)].present = false;
}

// The module name is folded but the export name is kept as given, since GetProcAddress looks it up
// case-sensitively.
void RemoveModuleExport(const std::string& module, const std::string& exportName) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().modules[ModuleName(module)].removedExports.insert(exportName);
}

void ResetSystemFacts() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().facts = SystemFacts();
    State().modules.clear();
}

} // namespace Os

namespace {

// Returns the length without the terminator when the text fits, and the size needed with it when
// it does not, leaving the buffer untouched. For a 10-character text, size 11 gives 10 and size 10
// gives 11, so a result below `size` means success. Narrow text is measured after conversion
// because its byte count can differ from the number of UTF-16 units.
template <class Char>
UINT CopyOut(const std::u16string& text, Char* buffer, UINT size, bool narrow) {
    std::string bytes = narrow ? NarrowText(text) : std::string();
    std::size_t length = narrow ? bytes.size() : text.size();
    if (buffer == nullptr || size < length + 1) {
        return static_cast<UINT>(length + 1);
    }
    for (std::size_t i = 0; i < length; ++i) {
        buffer[i] = narrow ? static_cast<Char>(bytes[i]) : static_cast<Char>(text[i]);
    }
    buffer[length] = 0;
    return static_cast<UINT>(length);
}

// Created anew by each successful LoadLibraryA. Being its own class lets the dynamic_cast in
// GetProcAddress and FreeLibrary turn down handles of other kinds.
class ModuleHandle : public HandleObject {
public:
    std::string name;
};

// Compared with folded names by exact match, so entries must be written in folded form.
const char* const knownModules[] = {"kernel32.dll", "ntdll.dll", "advapi32.dll", "version.dll",
                                    "newdev.dll"};

struct Export {
    const char* module;
    const char* name;
    FARPROC address;
};

// Copies the pointer's bits, as a static_cast cannot turn an object pointer into a function
// pointer. This relies on both kinds having the same size.
FARPROC Address(const void* function) {
    FARPROC result;
    std::memcpy(&result, &function, sizeof(result));
    return result;
}

// `have` is the system's value and `want` the caller's: with 10 and 6, VER_GREATER_EQUAL holds and
// VER_LESS does not. A type whose condition was never set, or one of the suite-only conditions,
// falls to the default and fails the check.
bool Compare(DWORD have, DWORD want, BYTE condition) {
    switch (condition) {
    case VER_EQUAL: return have == want;
    case VER_GREATER: return have > want;
    case VER_GREATER_EQUAL: return have >= want;
    case VER_LESS: return have < want;
    case VER_LESS_EQUAL: return have <= want;
    default: return false;
    }
}

// Expects a single type bit and turns its position into a shift of three bits per type. For type
// bit 0x04 the loop stops at index 2, so the condition is read from bits 6 to 8. The layout must
// agree with VerSetConditionMask.
BYTE ConditionOf(ULONGLONG conditions, DWORD typeBit) {
    int index = 0;
    while (index < 8 && (typeBit >> index) != 1) {
        ++index;
    }
    return static_cast<BYTE>((conditions >> (index * 3)) & 7);
}

} // namespace

BOOL GetVersionExW(OSVERSIONINFOW* information) {
    // The size field is input: the caller sets it to say which of the two structures it passed,
    // and any other value is refused before anything is written.
    if (information == nullptr || (information->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                                   information->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    Os::SystemFacts facts = Os::GetSystemFacts();
    information->dwMajorVersion = facts.majorVersion;
    information->dwMinorVersion = facts.minorVersion;
    information->dwBuildNumber = facts.buildNumber;
    information->dwPlatformId = facts.platformId;
    std::memset(information->szCSDVersion, 0, sizeof(information->szCSDVersion));
    // Capped at 127 units so that a long text still leaves a zero from the memset above as its
    // terminator.
    std::size_t count = std::min<std::size_t>(facts.servicePackText.size(), 127);
    std::copy(facts.servicePackText.begin(), facts.servicePackText.begin() + static_cast<std::ptrdiff_t>(count),
              information->szCSDVersion);
    // The extra fields lie beyond the end of the smaller structure, so they are written only when
    // the caller declared the larger one.
    if (information->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
        OSVERSIONINFOEXW* ex = reinterpret_cast<OSVERSIONINFOEXW*>(information);
        ex->wServicePackMajor = facts.servicePackMajor;
        ex->wServicePackMinor = facts.servicePackMinor;
        ex->wSuiteMask = facts.suiteMask;
        ex->wProductType = facts.productType;
        ex->wReserved = 0;
    }
    return 1;
}

namespace {
void FillSystemInfo(SYSTEM_INFO* information, WORD architecture) {
    std::memset(information, 0, sizeof(*information));
    information->wProcessorArchitecture = architecture;
    information->dwPageSize = 4096;
    information->dwNumberOfProcessors = 4;
    information->dwAllocationGranularity = 65536;
    // One bit for each of the four processors reported above; the two values must change together.
    information->dwActiveProcessorMask = 0xF;
}
} // namespace

// Differs from GetNativeSystemInfo only in the architecture reported, so the facts can describe a
// process running under emulation on another architecture. Null is ignored in both.
void GetSystemInfo(SYSTEM_INFO* information) {
    if (information != nullptr) {
        FillSystemInfo(information, Os::GetSystemFacts().processArchitecture);
    }
}

void GetNativeSystemInfo(SYSTEM_INFO* information) {
    if (information != nullptr) {
        FillSystemInfo(information, Os::GetSystemFacts().nativeArchitecture);
    }
}

BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, DWORD* productType) {
    if (productType == nullptr) {
        return 0;
    }
    *productType = Os::GetSystemFacts().productInfoType;
    return 1;
}

int GetSystemMetrics(int index) {
    return index == SM_SERVERR2 ? Os::GetSystemFacts().serverR2 : 0;
}

UINT GetSystemDirectoryW(WCHAR* buffer, UINT size) {
    return CopyOut(Os::GetSystemFacts().systemDirectory, buffer, size, false);
}

UINT GetSystemDirectoryA(char* buffer, UINT size) {
    return CopyOut(Os::GetSystemFacts().systemDirectory, buffer, size, true);
}

// Follows CopyOut's return rule. A variable with an empty value also gives 0 when the buffer has
// room, so a caller tells it from a missing one by the last error, which is set here only for the
// missing one.
DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size) {
    std::string wanted = NarrowText(WideFrom(name));
    // The loop's range is a member of a temporary; binding to it directly keeps the whole copy
    // alive until the loop ends.
    for (const auto& entry : Os::GetSystemFacts().environment) {
        if (EqualNoCase(entry.first, wanted)) {
            return CopyOut(entry.second, buffer, size, false);
        }
    }
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
}

// Scans left to right, replacing each "%NAME%" that is known. Inserted values go straight to the
// output and are not scanned again, so a value containing percent signs cannot cause endless
// expansion.
DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* destination, DWORD size) {
    if (source == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string in = WideFrom(source);
    std::u16string out;
    Os::SystemFacts facts = Os::GetSystemFacts();
    std::size_t at = 0;
    while (at < in.size()) {
        std::size_t open = in.find(u'%', at);
        // With no opening sign `close` becomes npos too, so the one test below covers both missing
        // signs and copies the rest as it is.
        std::size_t close = open == std::u16string::npos ? open : in.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            out += in.substr(at);
            break;
        }
        out += in.substr(at, open - at);
        std::string name = NarrowText(in.substr(open + 1, close - open - 1));
        bool known = false;
        for (const auto& entry : facts.environment) {
            if (EqualNoCase(entry.first, name)) {
                out += entry.second;
                known = true;
                break;
            }
        }
        if (known) {
            at = close + 1;
        } else {
            // With only PATH known, as "X", the text "%NO%PATH%" first yields "%NO" and resumes at
            // the second percent sign, which then opens "%PATH%"; the result is "%NOX". `close` is
            // always past `at`, so the loop advances.
            out += in.substr(open, close - open); // "%NAME" stays; the closing % may open the next
            at = close;
        }
    }
    // Unlike CopyOut, both outcomes count the terminator: "abc" gives 4 whether or not it fits,
    // and the caller compares the result with `size`.
    if (destination == nullptr || size < out.size() + 1) {
        return static_cast<DWORD>(out.size() + 1);
    }
    std::copy(out.begin(), out.end(), destination);
    destination[out.size()] = 0;
    return static_cast<DWORD>(out.size() + 1);
}

HMODULE LoadLibraryA(const char* name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string module = Os::ModuleName(name);
    // Called before the module is looked up, so loads that go on to fail are included.
    Os::RecordModuleLoadErrorMode();
    bool known = std::find(std::begin(knownModules), std::end(knownModules), module) !=
                 std::end(knownModules);
    {
        std::lock_guard<std::mutex> guard(Os::State().lock);
        // A map entry can only take a module away. Removing an export of a name outside
        // knownModules creates an entry for it but does not make it loadable.
        auto found = Os::State().modules.find(module);
        if (found != Os::State().modules.end() && !found->second.present) {
            known = false;
        }
    }
    if (!known) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ModuleHandle* handle = new ModuleHandle;
    handle->name = module;
    return reinterpret_cast<HMODULE>(MakeHandle(handle));
}

HMODULE LoadLibraryW(const WCHAR* name) {
    // Null must be caught here: c_str() of the converted text is never null, so LoadLibraryA could
    // not notice it.
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(NarrowText(WideFrom(name)).c_str());
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    ModuleHandle* handle = dynamic_cast<ModuleHandle*>(LookupHandle(module));
    if (handle == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The addresses are this program's own functions, to be cast back to their real signatures by
    // the caller. A module that loads but has no row here, such as "version.dll", fails every
    // lookup with ERROR_PROC_NOT_FOUND.
    const Export exports[] = {
        {"kernel32.dll", "GetNativeSystemInfo", Address(reinterpret_cast<const void*>(&GetNativeSystemInfo))},
        {"kernel32.dll", "GetProductInfo", Address(reinterpret_cast<const void*>(&GetProductInfo))},
        {"kernel32.dll", "VerifyVersionInfoA", Address(reinterpret_cast<const void*>(&VerifyVersionInfoA))},
        {"ntdll.dll", "VerSetConditionMask", Address(reinterpret_cast<const void*>(&VerSetConditionMask))},
        {"newdev.dll", "UpdateDriverForPlugAndPlayDevicesW",
         Address(reinterpret_cast<const void*>(&UpdateDriverForPlugAndPlayDevicesW))},
    };
    {
        // Checked before the table, so a scripted removal hides an export that is listed there.
        std::lock_guard<std::mutex> guard(Os::State().lock);
        auto found = Os::State().modules.find(handle->name);
        if (found != Os::State().modules.end() && found->second.removedExports.count(name)) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    }
    for (const Export& entry : exports) {
        if (handle->name == entry.module && std::strcmp(entry.name, name) == 0) {
            return entry.address;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// The type check comes first so that a handle of another kind is refused rather than closed.
BOOL FreeLibrary(HMODULE module) {
    if (dynamic_cast<ModuleHandle*>(LookupHandle(module)) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return CloseHandle(module);
}

// Stores the condition in the three-bit slot of every type named in `typeMask`. Type bit 0x02 with
// condition 3 gives index 1 and adds 3 << 3, or 0x18. The slot is cleared first, so a repeated
// call for a type replaces its condition instead of mixing the two.
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) {
    for (int index = 0; index < 8; ++index) {
        if (typeMask & (1u << index)) {
            mask &= ~(static_cast<ULONGLONG>(7) << (index * 3));
            mask |= static_cast<ULONGLONG>(condition & 7) << (index * 3);
        }
    }
    return mask;
}

// Checks just the fields named in `typeMask`, each with its own condition, and all of them must
// hold. A well-formed request that does not match gives ERROR_OLD_WIN_VERSION, which sets it apart
// from the ERROR_INVALID_PARAMETER of a bad one.
BOOL VerifyVersionInfoA(OSVERSIONINFOEXA* information, DWORD typeMask, ULONGLONG conditions) {
    if (information == nullptr || information->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA) ||
        typeMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Os::SystemFacts facts = Os::GetSystemFacts();
    bool ok = true;
    if (typeMask & VER_MAJORVERSION)
        ok = ok && Compare(facts.majorVersion, information->dwMajorVersion, ConditionOf(conditions, VER_MAJORVERSION));
    if (typeMask & VER_MINORVERSION)
        ok = ok && Compare(facts.minorVersion, information->dwMinorVersion, ConditionOf(conditions, VER_MINORVERSION));
    if (typeMask & VER_BUILDNUMBER)
        ok = ok && Compare(facts.buildNumber, information->dwBuildNumber, ConditionOf(conditions, VER_BUILDNUMBER));
    if (typeMask & VER_PLATFORMID)
        ok = ok && Compare(facts.platformId, information->dwPlatformId, ConditionOf(conditions, VER_PLATFORMID));
    if (typeMask & VER_SERVICEPACKMAJOR)
        ok = ok && Compare(facts.servicePackMajor, information->wServicePackMajor, ConditionOf(conditions, VER_SERVICEPACKMAJOR));
    if (typeMask & VER_SERVICEPACKMINOR)
        ok = ok && Compare(facts.servicePackMinor, information->wServicePackMinor, ConditionOf(conditions, VER_SERVICEPACKMINOR));
    if (typeMask & VER_PRODUCT_TYPE)
        ok = ok && Compare(facts.productType, information->wProductType, ConditionOf(conditions, VER_PRODUCT_TYPE));
    if (typeMask & VER_SUITENAME) {
        // Suites are bit sets, so ordering conditions fail here. With 0x110 present and 0x300
        // wanted, the common part is 0x100: VER_AND fails because a wanted bit is missing, while
        // VER_OR passes.
        BYTE condition = ConditionOf(conditions, VER_SUITENAME);
        WORD want = information->wSuiteMask;
        if (condition == VER_AND) {
            ok = ok && (facts.suiteMask & want) == want;
        } else if (condition == VER_OR) {
            ok = ok && (facts.suiteMask & want) != 0;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        SetLastError(ERROR_OLD_WIN_VERSION);
        return 0;
    }
    return 1;
}

namespace {
// Size 0 asks for the room needed; otherwise the text is copied whole or not at all. Both
// successes count the terminator, so "4/5/2024" gives 9. Unlike CopyOut, a short buffer gives 0
// and an error, and a negative size ends there too.
int CopyLocaleText(const std::u16string& text, WCHAR* buffer, int size) {
    int needed = static_cast<int>(text.size() + 1);
    if (size == 0) {
        return needed;
    }
    if (buffer == nullptr || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return needed;
}
} // namespace

int GetLocaleInfoW(LCID, LCTYPE type, WCHAR* buffer, int size) {
    if (type != LOCALE_SENGLANGUAGE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyLocaleText(Os::GetSystemFacts().languageName, buffer, size);
}

// Uses a fixed month/day/year order without padding; the locale, flags and format arguments have
// no effect.
int GetDateFormatW(LCID, DWORD, const SYSTEMTIME* date, const WCHAR*, WCHAR* buffer, int size) {
    if (date == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text = std::to_string(date->wMonth) + "/" + std::to_string(date->wDay) + "/" +
                       std::to_string(date->wYear);
    return CopyLocaleText(WidenText(text), buffer, size);
}

int GetTimeFormatW(LCID, DWORD flags, const SYSTEMTIME* time, const WCHAR*, WCHAR* buffer,
                   int size) {
    if (time == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Hours 0 and 12 both show as 12, and 15 shows as 3; AM or PM is taken from the original hour.
    int hour = time->wHour % 12 == 0 ? 12 : time->wHour % 12;
    char text[32];
    // For 15:04:09 the flag gives "3:04 PM" and its absence "3:04:09 PM".
    if (flags & TIME_NOSECONDS) {
        std::snprintf(text, sizeof(text), "%d:%02d %s", hour, time->wMinute, time->wHour < 12 ? "AM" : "PM");
    } else {
        std::snprintf(text, sizeof(text), "%d:%02d:%02d %s", hour, time->wMinute, time->wSecond,
                      time->wHour < 12 ? "AM" : "PM");
    }
    return CopyLocaleText(WidenText(text), buffer, size);
}

} // namespace Platform
