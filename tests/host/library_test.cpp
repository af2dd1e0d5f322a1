// libvaskflash.so: exactly the five exports, the entry point run at load and
// unload through the platform layer.
#include "host/component_loader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#if defined(__has_include)
#if __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define VASK_HAVE_LSAN 1
#endif
#endif

namespace {

TEST(ComponentLibrary, ExportsOnlyTheFiveAndRunsItsEntryPoint) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vaskflash-lib-XXXXXX").string();
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    std::filesystem::path sandbox = std::filesystem::path(folder.data()) / "sandbox";
    std::filesystem::create_directories(sandbox);
    ::setenv("VASK_SANDBOX", sandbox.c_str(), 1);

    // The library's process-wide objects made at load are never released by
    // design; once it is unloaded they would read as leaks of this process.
#ifdef VASK_HAVE_LSAN
    __lsan_disable();
#endif
    void* handle = dlopen(VASK_COMPONENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
#ifdef VASK_HAVE_LSAN
    __lsan_enable();
#endif
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"GetInterfaceVersion", "GetProperty", "Install", "GetCurrentVersion", "UnInstall"}) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
    for (const char* name : {"DllMain", "RunFlashEngine", "GetNextOption", "SetUpLibrary", "gblFlashing",
                             "_ZN8Platform15GetCommandLineWEv"}) {
        EXPECT_EQ(dlsym(handle, name), nullptr) << name;
    }
    auto getCurrentVersion = reinterpret_cast<Host::GetCurrentVersionFunction>(dlsym(handle, "GetCurrentVersion"));
    char16_t buffer[16] = {0};
    // The component exists only once the entry point ran at load.
    EXPECT_EQ(getCurrentVersion(buffer, 16), 1);
    EXPECT_EQ(dlclose(handle), 0);
    // No call here took the machine lock: the unload writes none of the
    // machine's files.
    EXPECT_FALSE(std::filesystem::exists(sandbox / "vask-machine-state.txt"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "vask-requests.txt"));
    ::unsetenv("VASK_SANDBOX");
    std::filesystem::remove_all(folder.data());
}

} // namespace
