#include "component/enclosureflash/host_interface/exports.h"

#include "component/enclosureflash/discovery_info.h"
#include "component/enclosureflash/host_interface/vask_flash_component.h"
#include "component/framework/os_utilities.h"
#include "platform/process/module_entry.h"

#include <cstring>

extern "C" {

Platform::BOOL DllMain(void* instance, Platform::DWORD reason, void* /*reserved*/) {
    try {
        if (reason == Platform::DLL_PROCESS_ATTACH) {
            Framework::SetModuleHandle(instance);
            VaskFlashComponent* component = new VaskFlashComponent();
            SetVaskFlashComponent(component);
            component->Initialise();
        } else if (reason == Platform::DLL_PROCESS_DETACH) {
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

int32_t Install(int32_t first, Framework::HostTextCallback callback, char16_t* buffer,
                int32_t second, const char16_t* language) {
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

int32_t GetCurrentVersion(char16_t* buffer, int32_t length) {
    VaskFlashComponent* component = GetVaskFlashComponent();
    if (component == nullptr) {
        return 0;
    }
    return component->GetVersionText(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

int32_t UnInstall() {
    return 1;
}
}
