#include "platform/process/library_image.h"

#include "platform/windows/wide_path.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace Platform {
namespace LibraryImage {

namespace {

HMODULE ModuleOf(const void* addressInside) {
    HMODULE module = nullptr;
    if (addressInside == nullptr ||
        !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(addressInside), &module)) {
        return nullptr;
    }
    return module;
}

std::string PathOfModule(HMODULE module) {
    wchar_t path[32768];
    const DWORD length = ::GetModuleFileNameW(module, path, sizeof(path) / sizeof(path[0]));
    if (length == 0 || length >= sizeof(path) / sizeof(path[0])) {
        return std::string();
    }
    return WindowsText::Narrow(path, static_cast<int>(length));
}

} // namespace

void* LoadAddressOf(const void* addressInside) {
    return ModuleOf(addressInside);
}

std::string ProgramPath() {
    return PathOfModule(nullptr);
}

std::string PathOf(const void* addressInside) {
    const HMODULE module = ModuleOf(addressInside);
    return module != nullptr ? PathOfModule(module) : ProgramPath();
}

namespace {

// The exit's hook, set once by the first KeepLoaded.
std::atomic<void (*)()> beforeEndHook{nullptr};
std::atomic<bool> kept{false};
// A thread of the library's own that waits for ever: the system ends it
// with the process's exit status before it ends the process's libraries,
// so its exit code is the status the detach cannot otherwise read.
HANDLE exitWitness = nullptr;

DWORD WINAPI WaitForever(void* /*unused*/) {
    for (;;) {
        ::Sleep(INFINITE);
    }
}

void RunBeforeEnd() {
    if (void (*beforeEnd)() = beforeEndHook.exchange(nullptr)) {
        beforeEnd();
    }
}

// Run by the C runtime's exit (the table the program's exit runs, shared
// by every module on the runtime), while the process's threads still run.
int __cdecl AtRuntimeExit() {
    RunBeforeEnd();
    return 0;
}

using OnExit = int(__cdecl*)();
using RegisterOnExit = OnExit(__cdecl*)(OnExit);

bool HookRuntimeExit() {
    const HMODULE runtime = ::GetModuleHandleW(L"msvcrt.dll");
    if (runtime == nullptr) {
        return false;
    }
    const auto registerOnExit = reinterpret_cast<RegisterOnExit>(
        reinterpret_cast<void*>(::GetProcAddress(runtime, "_onexit")));
    return registerOnExit != nullptr && registerOnExit(&AtRuntimeExit) != nullptr;
}

void WriteError(const char* text) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        ::WriteFile(error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    }
}

} // namespace

bool KeepLoaded(const void* addressInside, void (*beforeEnd)()) {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         static_cast<LPCWSTR>(addressInside), &module);
    beforeEndHook.store(beforeEnd);
    exitWitness = ::CreateThread(nullptr, 64 * 1024, &WaitForever, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // Without the runtime's table the hook runs at the detach only, the
    // other threads ended wherever they were.
    const bool hooked = HookRuntimeExit();
    kept.store(exitWitness != nullptr);
    return hooked && exitWitness != nullptr;
}

void ProcessDetaching() {
    if (!kept.load()) {
        return;
    }
    // The process's other threads are ended (or being ended) by now.
    DWORD status = STILL_ACTIVE;
    if (::WaitForSingleObject(exitWitness, 5000) != WAIT_OBJECT_0 ||
        !::GetExitCodeThread(exitWitness, &status) || status == STILL_ACTIVE) {
        WriteError("vaskflash: the process's exit status could not be read at the exit: the library's "
                   "objects are destroyed beside a thread given up\n");
        RunBeforeEnd();
        return;
    }
    RunBeforeEnd(); // when the program ended without the runtime's exit
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), status);
}

} // namespace LibraryImage
} // namespace Platform
