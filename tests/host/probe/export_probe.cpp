// A program that loads the component library VASK_LIBRARY names, as the
// host does, and calls one of its exports once, while its own operator new
// (foundation/failing_allocator/failing_allocator.h), which the library
// allocates through too, can fail at a chosen allocation of the call: what
// an export answers when memory runs out in its body is then seen on the
// real library.
//
//   VASK_PROBE_EXPORT   "GetProperty" (the install status, property 5),
//                       "Install" or "GetCurrentVersion"
//   VASK_PROBE_FAIL_AT  n: the call's n-th allocation on this thread fails
//                       (absent or 0: none)
//   VASK_PROBE_THEN_STATUS "1": the install status is asked once more after
//                       the call ("then GetProperty answered <n>", "then
//                       status <s>")
//   VASK_PROBE_UNLOAD   "1": the library is unloaded (dlclose) after the
//                       call, and "unloaded" printed once that returned;
//                       else it stays loaded until the program exits
//
// Prints "<export> answered <n>" and "allocations <count>" (those of the
// call on this thread), and for the install status "status <s>"; exits 0
// when the export was called, 2 when it could not be. The component reads
// this program's arguments as a host's.
#include "foundation/failing_allocator/failing_allocator.h"
#include "host/component_loader.h"
#include "host/host_os.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Install's text callback: nothing printed, nothing allocated.
int Quiet(const char16_t* /*format*/, ...) {
    return 0;
}

} // namespace

int main() {
    // Its lines the same bytes on every system.
    Host::HostOs::BinaryStandardStreams();
    const char* library = std::getenv("VASK_LIBRARY");
    const char* call = std::getenv("VASK_PROBE_EXPORT");
    const char* failAt = std::getenv("VASK_PROBE_FAIL_AT");
    const char* unload = std::getenv("VASK_PROBE_UNLOAD");
    if (library == nullptr || call == nullptr) {
        std::fprintf(stderr, "export_probe: VASK_LIBRARY and VASK_PROBE_EXPORT must be set\n");
        return 2;
    }
    Host::ComponentLibrary component;
    std::string error;
    if (!component.Load(library, error)) {
        std::fprintf(stderr, "export_probe: %s\n", error.c_str());
        return 2;
    }
    const bool unloads = unload != nullptr && std::strcmp(unload, "1") == 0;
    if (!unloads) {
        component.LeaveLoadedUntilExit();
    }
    std::vector<char16_t> record(Host::kInstallStatusUnits, 0);
    std::vector<char16_t> text(64 * 1024, 0);
    const uint64_t failing = failAt != nullptr ? std::strtoull(failAt, nullptr, 10) : 0;
    const std::string name = call;
    int32_t answered = -1;
    FailingAllocator::FailAt(failing);
    if (name == "GetProperty") {
        answered = component.getProperty(5, record.data(), Host::kInstallStatusUnits, u"en");
    } else if (name == "Install") {
        answered = component.install(0, &Quiet, text.data(), 0, nullptr);
    } else if (name == "GetCurrentVersion") {
        answered = component.getCurrentVersion(text.data(), static_cast<int32_t>(text.size()));
    }
    const uint64_t allocations = FailingAllocator::Counted();
    FailingAllocator::FailAt(0);
    if (answered == -1) {
        std::fprintf(stderr, "export_probe: no export %s\n", call);
        return 2;
    }
    std::printf("%s answered %d\nallocations %llu\n", call, static_cast<int>(answered),
                static_cast<unsigned long long>(allocations));
    if (name == "GetProperty") {
        int32_t status = 0;
        std::memcpy(&status, record.data(), sizeof(status));
        std::printf("status %d\n", static_cast<int>(status));
    }
    const char* thenStatus = std::getenv("VASK_PROBE_THEN_STATUS");
    if (thenStatus != nullptr && std::strcmp(thenStatus, "1") == 0) {
        std::vector<char16_t> again(Host::kInstallStatusUnits, 0);
        const int32_t then =
            component.getProperty(5, again.data(), Host::kInstallStatusUnits, u"en");
        int32_t status = 0;
        std::memcpy(&status, again.data(), sizeof(status));
        std::printf("then GetProperty answered %d\nthen status %d\n", static_cast<int>(then),
                    static_cast<int>(status));
    }
    if (unloads) {
        std::fflush(stdout);
        component.Unload();
        std::printf("unloaded\n");
    }
    return 0;
}
