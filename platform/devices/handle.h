// Handle table: every OS handle the platform hands out is a HandleObject.
#pragma once

#include "platform/types.h"

namespace Platform {

class HandleObject {
public:
    virtual ~HandleObject() = default;
};

// A handle WaitForSingleObject can wait on besides a thread (a simulated
// process): WAIT_OBJECT_0 or WAIT_TIMEOUT on the system clock.
class WaitableObject : public HandleObject {
public:
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

// Wraps an object into a handle; the handle owns it until CloseHandle.
HANDLE MakeHandle(HandleObject* object);

// The object behind a handle, or null for a null, invalid or closed handle.
HandleObject* LookupHandle(HANDLE handle);

// Closes any handle; false (ERROR_INVALID_HANDLE) for an unknown one.
BOOL CloseHandle(HANDLE handle);

} // namespace Platform
