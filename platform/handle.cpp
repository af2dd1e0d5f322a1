#include "platform/handle.h"

#include <mutex>
#include <unordered_set>

namespace Platform {

HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// Live handles; a handle is the address of its object, checked against this set
// so that a stale or foreign value is refused instead of dereferenced.
struct HandleTable {
    std::mutex lock;
    std::unordered_set<HandleObject*> live;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable; // lives until the process ends
    return *table;
}

} // namespace

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}

HANDLE MakeHandle(HandleObject* object) {
    if (object == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> guard(Table().lock);
    Table().live.insert(object);
    return object;
}

HandleObject* LookupHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    HandleObject* object = static_cast<HandleObject*>(handle);
    std::lock_guard<std::mutex> guard(Table().lock);
    return Table().live.count(object) ? object : nullptr;
}

BOOL CloseHandle(HANDLE handle) {
    HandleObject* object = nullptr;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        std::lock_guard<std::mutex> guard(Table().lock);
        auto found = Table().live.find(static_cast<HandleObject*>(handle));
        if (found != Table().live.end()) {
            object = *found;
            Table().live.erase(found);
        }
    }
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    delete object;
    return 1;
}

} // namespace Platform
