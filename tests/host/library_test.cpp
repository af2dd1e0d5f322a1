// libvaskflash.so: exactly the five exports, the entry point run at load and
// unload through the platform layer.
#include "host/component_loader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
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

// The library's thread-local data lies in the static TLS block
// (platform/thread_local.h): the library is marked for static TLS (DT_FLAGS
// holds DF_STATIC_TLS), and no relocation asks for its own module's dynamic
// block (a DTPMOD relocation or a TLS descriptor that names no symbol). Such
// data would be given lazily to each new thread, and glibc ends the process
// when it finds no memory for it. (A DTPMOD relocation naming a symbol
// reaches another module's data, the C++ runtime's, which is in the static
// block from the start.)
TEST(ComponentLibrary, ItsThreadLocalDataIsStaticNeverGivenLazily) {
    std::ifstream file(VASK_COMPONENT_LIBRARY, std::ios::binary);
    ASSERT_TRUE(file.good());
    auto read = [&file](uint64_t offset, void* into, size_t size) {
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
        return file.good();
    };
    Elf64_Ehdr header{};
    ASSERT_TRUE(read(0, &header, sizeof(header)));
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    ASSERT_EQ(header.e_shentsize, sizeof(Elf64_Shdr));
#if defined(__x86_64__)
    const uint32_t dynamicModule = R_X86_64_DTPMOD64, descriptor = R_X86_64_TLSDESC;
#elif defined(__aarch64__)
    const uint32_t dynamicModule = R_AARCH64_TLS_DTPMOD, descriptor = R_AARCH64_TLSDESC;
#else
    GTEST_SKIP() << "no TLS relocation types known for this machine";
#endif
    bool staticTls = false;
    size_t ownDynamic = 0;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        ASSERT_TRUE(read(header.e_shoff + i * sizeof(Elf64_Shdr), &section, sizeof(section)));
        if (section.sh_type == SHT_DYNAMIC) {
            std::vector<Elf64_Dyn> entries(section.sh_size / sizeof(Elf64_Dyn));
            ASSERT_TRUE(read(section.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)));
            for (const Elf64_Dyn& entry : entries) {
                staticTls = staticTls || (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_STATIC_TLS) != 0);
            }
        } else if (section.sh_type == SHT_RELA) {
            std::vector<Elf64_Rela> entries(section.sh_size / sizeof(Elf64_Rela));
            ASSERT_TRUE(read(section.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Rela)));
            for (const Elf64_Rela& entry : entries) {
                const uint32_t type = ELF64_R_TYPE(entry.r_info);
                ownDynamic += (type == dynamicModule || type == descriptor) && ELF64_R_SYM(entry.r_info) == 0;
            }
        }
    }
    EXPECT_TRUE(staticTls);
    EXPECT_EQ(ownDynamic, 0u);
}

} // namespace
