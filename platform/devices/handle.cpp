/*
 * Issues object addresses as handles and tracks the live ones in a mutex-guarded set that
 * MakeHandle adds to, LookupHandle consults and CloseHandle removes from before deleting the
 * object.
 */
#include "platform/devices/handle.h"

#include <mutex>

#include "platform/handles/address_set.h"
#include "platform/process/process_objects.h"
#include "platform/thread_local.h"

namespace Platform {

HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

namespace {

VASK_THREAD_LOCAL DWORD lastError = ERROR_SUCCESS;

// Live handles; a handle is the address of its object, checked against this
// set so that a stale or foreign value is refused instead of dereferenced.
struct HandleTable {
    std::mutex lock;
    AddressSet<> live;
};

HandleTable& Table() {
    static HandleTable* table = MakeProcessObject<HandleTable>();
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
    // Null becomes the invalid handle with the last error left unchanged.
    if (object == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.live.Insert(object);
    return object;
}

HandleObject* LookupHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    HandleObject* object = static_cast<HandleObject*>(handle);
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // The lock covers only the lookup, so the handle must not be closed elsewhere while the caller
    // still uses the object.
    return table.live.Contains(object) ? object : nullptr;
}

BOOL CloseHandle(HANDLE handle) {
    HandleObject* object = nullptr;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        // Removal under the lock decides who deletes: of two threads closing one handle, one gets
        // the object and the other ERROR_INVALID_HANDLE.
        if (table.live.Remove(handle)) {
            object = static_cast<HandleObject*>(handle);
        }
    }
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Deleted after the lock is released, so a destructor may itself close other handles.
    delete object;
    return 1;
}

} // namespace Platform
