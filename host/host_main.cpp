// vaskflash-host: the deployment host. Loads the component library, checks
// its interface version, asks the install status and calls Install only when
// an update applies (or straight away when discovery is asked with "-d" or
// "/d"), then prints the status text, the installed versions and exits with
// Install's return value. Its own command line is the component's: the
// component reads the host process's arguments itself.
#include "host/component_loader.h"
#include "host/wide_printf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kExpectedInterface = 100;
constexpr size_t kTextBufferUnits = 64 * 1024;
constexpr size_t kVersionUnits = 4096;

// The callback the component prints through.
int PrintCallback(const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = Host::FormatWide(format, arguments);
    va_end(arguments);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return static_cast<int>(text.size());
}

bool DiscoveryAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0 || std::strcmp(argv[i], "/d") == 0) {
            return true;
        }
    }
    return false;
}

// The exit code when Install is not called, on Install's own scale: 1
// (success, nothing to do) for status 1 and 3, 0 (failure) otherwise.
int ExitWithoutInstall(int32_t status) {
    return status == 1 || status == 3 ? 1 : 0;
}

void PrintVersions(Host::ComponentLibrary& library) {
    std::vector<char16_t> versions(kVersionUnits, 0);
    library.getCurrentVersion(versions.data(), static_cast<int32_t>(versions.size()));
    versions.back() = 0;
    std::printf("Current versions:%s\n", Host::Utf8Of(versions.data()).c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Host::ComponentLibrary library;
    std::string error;
    std::string path = Host::DefaultLibraryPath();
    if (!library.Load(path, error)) {
        std::fprintf(stderr, "vaskflash-host: %s\n", error.c_str());
        return 0;
    }
    // Unloaded by the process's exit, not before.
    library.LeaveLoadedUntilExit();
    int32_t interfaceVersion = 0;
    library.getInterfaceVersion(&interfaceVersion);
    if (interfaceVersion != kExpectedInterface) {
        std::fprintf(stderr, "vaskflash-host: interface version %d, expected %d\n", interfaceVersion,
                     kExpectedInterface);
        return 0;
    }

    if (!DiscoveryAsked(argc, argv)) {
        std::vector<char16_t> record(Host::kInstallStatusUnits, 0);
        int32_t answered = library.getProperty(5, record.data(), Host::kInstallStatusUnits, u"en");
        int32_t status = 0;
        std::memcpy(&status, record.data(), sizeof(status));
        std::printf("Install status: %d\n", status);
        if (answered == 0 || status != 2) {
            PrintVersions(library);
            return ExitWithoutInstall(status);
        }
    }

    std::vector<char16_t> text(kTextBufferUnits, 0);
    int32_t result = library.install(0, &PrintCallback, text.data(), 0, nullptr);
    text.back() = 0;
    std::printf("Install text:%s", Host::Utf8Of(text.data()).c_str());
    std::printf("Install returned: %d\n", result);
    PrintVersions(library);
    return result;
}
