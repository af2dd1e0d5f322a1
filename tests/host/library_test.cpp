// libvaskflash.so: exactly the five exports, the entry point run at load and
// unload through the platform layer, and an unload that gives back what the
// library took.
#include "host/component_loader.h"
#include "platform/process/environment.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VASK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VASK_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// A folder of its own for the library, current while the case runs (the
// library writes its debug log and the status query's discovery report in
// the current folder), with the sandbox below it, named in VASK_SANDBOX, and
// the virtual clock: device waits cost no real time.
class ComponentLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        folder = TestSupport::MakeScratchFolder("vaskflash-lib");
        ASSERT_FALSE(folder.empty());
        sandbox = folder / "sandbox";
        std::filesystem::create_directories(sandbox);
        Platform::SetEnvironmentText("VASK_SANDBOX", sandbox.c_str());
        Platform::SetEnvironmentText("VASK_VIRTUAL_TIME", "1");
        std::filesystem::current_path(folder);
    }
    void TearDown() override {
        Platform::UnsetEnvironmentText("VASK_SANDBOX");
        Platform::UnsetEnvironmentText("VASK_VIRTUAL_TIME");
        std::filesystem::current_path(previous);
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    std::filesystem::path previous;
    std::filesystem::path folder;
    std::filesystem::path sandbox;
};

TEST_F(ComponentLibrary, ExportsOnlyTheFiveAndRunsItsEntryPoint) {
    void* handle = dlopen(VASK_COMPONENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name :
         {"GetInterfaceVersion", "GetProperty", "Install", "GetCurrentVersion", "UnInstall"}) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
    for (const char* name : {"DllMain", "RunFlashEngine", "GetNextOption", "SetUpLibrary",
                             "gblFlashing", "_ZN8Platform15GetCommandLineWEv"}) {
        EXPECT_EQ(dlsym(handle, name), nullptr) << name;
    }
    auto getCurrentVersion =
        reinterpret_cast<Host::GetCurrentVersionFunction>(dlsym(handle, "GetCurrentVersion"));
    char16_t buffer[16] = {0};
    // The component exists only once the entry point ran at load.
    EXPECT_EQ(getCurrentVersion(buffer, 16), 1);
    EXPECT_EQ(dlclose(handle), 0);
    // No call here took the machine lock: the unload writes none of the
    // machine's files.
    EXPECT_FALSE(std::filesystem::exists(sandbox / "vask-machine-state.txt"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "vask-requests.txt"));
}

// What the install-status query (property 5) answered: the call's answer and
// the record (a status, then a wide text).
struct StatusAnswer {
    int32_t answered = -1;
    std::vector<char16_t> record;
    bool operator==(const StatusAnswer& other) const {
        return answered == other.answered && record == other.record;
    }
};

// Loads the library as the host does, asks its install status and unloads
// it; false, with the loader's error, when it does not load.
bool LoadQueryUnload(StatusAnswer& answer, std::string& error) {
    Host::ComponentLibrary library;
    if (!library.Load(VASK_COMPONENT_LIBRARY, error)) {
        return false;
    }
    answer.record.assign(Host::kInstallStatusUnits, 0);
    answer.answered =
        library.getProperty(5, answer.record.data(), Host::kInstallStatusUnits, u"en");
    library.Unload();
    return true;
}

// The memory the process holds: the heap in use under AddressSanitizer
// (which keeps freed blocks resident in its quarantine for a while), else
// the resident set (/proc/self/statm).
long long MemoryInUse() {
#ifdef VASK_ADDRESS_SANITIZER
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    long long size = 0;
    long long resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%lld %lld", &size, &resident) != 2) {
        resident = -1;
    }
    if (statm != nullptr) {
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
#endif
}

// A host that loads the library, asks its install status and unloads it,
// over and over in one process (an agent asking every few minutes): every
// load starts as the first did, so every answer is the first one, and the
// process keeps a flat memory. benchmarks/load_cycles.cpp shows 200 loads
// of the release build (docs/benchmarks.md).
TEST_F(ComponentLibrary, LoadedQueriedAndUnloadedOverAndOverAnswersAlikeInFlatMemory) {
    constexpr int kWarmUp = 2; // the first loads fill the runtime's own caches
    constexpr int kLoads = 20;
    constexpr long long kGrowthLimit = 2 * 1024 * 1024;
    StatusAnswer first;
    std::string error;
    ASSERT_TRUE(LoadQueryUnload(first, error)) << error;
    ASSERT_EQ(first.answered, 1);
    long long before = 0;
    for (int load = 1; load < kLoads; ++load) {
        if (load == kWarmUp) {
            before = MemoryInUse();
        }
        StatusAnswer answer;
        ASSERT_TRUE(LoadQueryUnload(answer, error)) << "load " << load << ": " << error;
        ASSERT_TRUE(answer == first) << "load " << load << " answered " << answer.answered
                                     << ", status " << static_cast<int>(answer.record[0]);
    }
    const long long after = MemoryInUse();
    EXPECT_LE(after - before, kGrowthLimit)
        << "from " << before << " to " << after << " bytes over " << kLoads - kWarmUp << " loads";
}

// A VASK_PLATFORM that names no platform installs no device back end: the
// library says why at load, and its status query refuses to run (a
// failure, never a machine without devices), writing no machine file.
TEST_F(ComponentLibrary, AnUnknownPlatformLeavesTheLibraryWithoutDevices) {
    Platform::SetEnvironmentText("VASK_PLATFORM", "solaris");
    StatusAnswer answer;
    std::string error;
    ::testing::internal::CaptureStderr();
    const bool loaded = LoadQueryUnload(answer, error);
    const std::string said = ::testing::internal::GetCapturedStderr();
    Platform::UnsetEnvironmentText("VASK_PLATFORM");
    ASSERT_TRUE(loaded) << error;
    EXPECT_NE(said.find("VASK_PLATFORM: \"solaris\" is no platform (sim, linux or windows)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(
        said.find(
            "no machine to run on: VASK_PLATFORM: \"solaris\" is no platform (sim, linux or windows)\n"),
        std::string::npos)
        << said;
    EXPECT_EQ(answer.record[0], 7);
    EXPECT_FALSE(std::filesystem::exists(sandbox / "vask-machine-state.txt"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "vask-requests.txt"));
}

#ifdef VASK_ADDRESS_SANITIZER
// Once the library is unloaded, nothing it allocated is left: a leak check
// then finds no block that nothing points to.
TEST_F(ComponentLibrary, LeavesNothingAllocatedOnceUnloaded) {
    StatusAnswer answer;
    std::string error;
    ASSERT_TRUE(LoadQueryUnload(answer, error)) << error;
    EXPECT_EQ(answer.answered, 1);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif

// The library's thread-local data lies in the static TLS block
// (platform/thread_local.h): the library is marked for static TLS (DT_FLAGS
// holds DF_STATIC_TLS), and no relocation asks for its own module's dynamic
// block (a DTPMOD relocation or a TLS descriptor that names no symbol). Such
// data would be given lazily to each new thread, and glibc ends the process
// when it finds no memory for it. (A DTPMOD relocation naming a symbol
// reaches another module's data, the C++ runtime's, which is in the static
// block from the start.)
TEST_F(ComponentLibrary, ItsThreadLocalDataIsStaticNeverGivenLazily) {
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
            ASSERT_TRUE(
                read(section.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)));
            for (const Elf64_Dyn& entry : entries) {
                staticTls = staticTls ||
                            (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_STATIC_TLS) != 0);
            }
        } else if (section.sh_type == SHT_RELA) {
            std::vector<Elf64_Rela> entries(section.sh_size / sizeof(Elf64_Rela));
            ASSERT_TRUE(
                read(section.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Rela)));
            for (const Elf64_Rela& entry : entries) {
                const uint32_t type = ELF64_R_TYPE(entry.r_info);
                ownDynamic +=
                    (type == dynamicModule || type == descriptor) && ELF64_R_SYM(entry.r_info) == 0;
            }
        }
    }
    EXPECT_TRUE(staticTls);
    EXPECT_EQ(ownDynamic, 0u);
}

} // namespace
