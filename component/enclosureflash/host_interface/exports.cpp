#include "component/enclosureflash/host_interface/exports.h"

#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/host_interface/call_turn.h"
#include "component/enclosureflash/host_interface/vask_flash_component.h"
#include "component/framework/os_utilities.h"
#include "platform/process/escaped_exceptions.h"
#include "platform/process/module_entry.h"
#include "platform/process/process_objects.h"
#include "platform/threads/thread.h"

#include <cstring>

namespace {

// An exception that would leave an export ends the program that called it
// (std::terminate), whatever the run had done: the call fails instead (0),
// and standard error says why. The call runs in its turn (call_turn.h); a
// call refused its turn answers what `refused` answers.
template <class Call, class Refused>
int32_t Guarded(const char* name, Call call, Refused refused) {
    try {
        if (Platform::LibraryKeptForGivenUpThreads()) {
            // A flash worker of an earlier call was given up: stopped for
            // good, it may hold the device tree and its locks, and a run
            // would wait on them for ever.
            Platform::WriteToStandardError(
                {"vaskflash: ", name, " refused: a flash worker of an earlier call in this process was given up "
                 "and may hold the library's devices; load the library in a new process\n"});
            return refused();
        }
        CallTurn turn(name);
        if (!turn.Taken()) {
            return refused();
        }
        const int32_t answer = call();
        // The threads the call waited for are on their way out: ended
        // here, none is left for an unload to wait for.
        Platform::JoinEndedThreads();
        return answer;
    } catch (...) {
        Platform::WriteToStandardError(
            {"vaskflash: ", name, " failed: ", Platform::CurrentExceptionText(), "\n"});
        return 0;
    }
}

int32_t AnswerProperty(int32_t type, void* record, int32_t length, const char16_t* language) {
    VaskFlashComponent* component = GetVaskFlashComponent();
    if (component == nullptr) {
        return 0;
    }
    size_t units = length > 0 ? static_cast<size_t>(length) : 0;
    bool answered = component->GetProperty(type, record, units, language) != 0;
    if (type == 5) {
        int status = QueryInstallStatus();
        if (record != nullptr && units >= 2) {
            int32_t value = status;
            std::memcpy(record, &value, sizeof(value));
        }
        return answered ? 1 : 0;
    }
    if (type == 3) {
        // The second ask starts 2 units into the record: it gets 2 units less.
        char16_t* shifted = record != nullptr ? static_cast<char16_t*>(record) + 2 : nullptr;
        size_t room = units >= 2 ? units - 2 : 0;
        return component->GetVersionText(shifted, room) != 0 ? 1 : 0;
    }
    return answered ? 1 : 0;
}

int32_t RunInstall(int32_t first, Framework::HostTextCallback callback, char16_t* buffer, int32_t second,
                   const char16_t* language) {
    static const char16_t kStarted[] = u"Install Started\n\n";
    static const char16_t kFinished[] = u"\nInstall Finished\n";
    if (callback != nullptr) {
        callback(kStarted);
    }
    AppendToHostText(buffer, kStarted);
    VaskFlashComponent* component = GetVaskFlashComponent();
    int32_t result = component != nullptr ? component->Install(first, callback, buffer, second, language) : 0;
    if (callback != nullptr) {
        callback(kFinished);
    }
    AppendToHostText(buffer, kFinished);
    return result;
}

int32_t AnswerCurrentVersion(char16_t* buffer, int32_t length) {
    VaskFlashComponent* component = GetVaskFlashComponent();
    if (component == nullptr) {
        return 0;
    }
    return component->GetVersionText(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

} // namespace

extern "C" {

Platform::BOOL DllMain(void* instance, Platform::DWORD reason, void* reserved) {
    try {
        if (reason == Platform::DLL_PROCESS_ATTACH) {
            Framework::SetModuleHandle(instance);
            PrepareCallTurn();
            VaskFlashComponent* component = new VaskFlashComponent();
            SetVaskFlashComponent(component);
            component->Initialise();
        } else if (reason == Platform::DLL_PROCESS_DETACH) {
            if (reserved != nullptr) {
                // The process is ending: beside a flash worker given up it
                // ends here, before anything the worker may hold is destroyed.
                Platform::EndAtDetachBesideGivenUpThreads();
            }
            DestroyDiscoveryInfo();
            VaskFlashComponent* component = GetVaskFlashComponent();
            SetVaskFlashComponent(nullptr);
            delete component;
        }
    } catch (...) {
    }
    return 1;
}

int32_t GetInterfaceVersion(int32_t* version) {
    if (version != nullptr) {
        *version = 100;
    }
    return 1;
}

int32_t GetProperty(int32_t type, void* record, int32_t length, const char16_t* language) {
    return Guarded(
        "GetProperty", [&] { return AnswerProperty(type, record, length, language); },
        [&] {
            if (type == 5 && record != nullptr && length >= 2) {
                const int32_t failure = 7;
                std::memcpy(record, &failure, sizeof(failure));
            }
            return 0;
        });
}

int32_t Install(int32_t first, Framework::HostTextCallback callback, char16_t* buffer,
                int32_t second, const char16_t* language) {
    return Guarded(
        "Install", [&] { return RunInstall(first, callback, buffer, second, language); },
        [&] { return RefuseInstall(buffer); });
}

int32_t GetCurrentVersion(char16_t* buffer, int32_t length) {
    return Guarded(
        "GetCurrentVersion", [&] { return AnswerCurrentVersion(buffer, length); }, [] { return 0; });
}

int32_t UnInstall() {
    return 1;
}
}
