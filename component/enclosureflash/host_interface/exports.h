// The library's face towards the deployment host: the entry point and the
// five exported functions, with C linkage. Only these five leave the shared
// library (libvaskflash.so); the entry point is called through the platform
// layer at load and unload (platform/process/module_entry.h). No exception
// leaves any of them: one that reaches GetProperty, Install or
// GetCurrentVersion makes the call answer 0 and is said on standard error
// ("vaskflash: Install failed: <what>"). GetProperty, Install and
// GetCurrentVersion run one at a time in a process (call_turn.h): a call
// from another thread waits, one from within a call on its own thread is
// refused (Install: "\nError\n" appended and 0; GetProperty: 0, status 7
// for property 5; GetCurrentVersion: 0).
#pragma once

#include "component/framework/base_component.h"
#include "platform/types.h"

#include <cstdint>

extern "C" {

// Reason 1: hands the instance to the framework, creates and initialises the
// component. Reason 0: destroys the device configuration and the component.
// Always 1; exceptions are swallowed.
Platform::BOOL DllMain(void* instance, Platform::DWORD reason, void* reserved);

// Writes 100; 1.
int32_t GetInterfaceVersion(int32_t* version);
// The framework's property answer; type 5 overwrites the status with the
// install-status run's answer; type 3 asks for the version text a second time
// (2 units into the record).
int32_t GetProperty(int32_t type, void* record, int32_t length, const char16_t* language);
// "Install Started\n\n", the component's Install, "\nInstall Finished\n".
int32_t Install(int32_t first, Framework::HostTextCallback callback, char16_t* buffer,
                int32_t second, const char16_t* language);
// The component's version text.
int32_t GetCurrentVersion(char16_t* buffer, int32_t length);
// Nothing; 1.
int32_t UnInstall();
}
