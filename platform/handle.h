// Handle table: every OS handle the platform hands out is a HandleObject.
#pragma once

#include "platform/types.h"

namespace Platform {

class HandleObject {
public:
    virtual ~HandleObject() = default;
};

// Wraps an object into a handle; the handle owns it until CloseHandle.
HANDLE MakeHandle(HandleObject* object);

// The object behind a handle, or null for a null, invalid or closed handle.
HandleObject* LookupHandle(HANDLE handle);

// Closes any handle; false (ERROR_INVALID_HANDLE) for an unknown one.
BOOL CloseHandle(HANDLE handle);

} // namespace Platform
