#include "fuzz/host_run.h"

#include "fuzz/fuzz_support.h"

#include "component/enclosureflash/host_interface/component_testing.h"
#include "component/enclosureflash/host_interface/exports.h"
#include "platform/host_files.h"
#include "platform/process/command_line.h"
#include "platform/process/module_entry.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/threads/clock.h"
#include "sysmod/cache/cache_switches.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace VaskFuzz {

namespace {

namespace fs = std::filesystem;

// Puts the machine's package in the scratch folder, in place of another
// target's, at every run (the replay suite runs every target in one
// process, and other targets write their own "Config.xml" there).
void CopyPackage(const std::string& package) {
    static std::vector<std::string> copied;
    for (const std::string& name : copied) {
        std::remove((Scratch() + "/" + name).c_str());
    }
    copied.clear();
    for (const fs::directory_entry& entry : fs::directory_iterator(package)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        Expect(!bytes.empty(), "the package's files are there");
        const std::string name = entry.path().filename().string();
        WriteScratchFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        copied.push_back(name);
    }
    Expect(!copied.empty(), "the package is there");
    std::string folder = Scratch() + "/sandbox/c/vlmsystem";
    Platform::HostFiles::MakeFolder(folder, 0755);
    Platform::HostFiles::MakeFolder((folder + "/log"), 0755);
}

int PrintNothing(const char16_t*, ...) {
    return 0;
}

// Every enclosure processor of the machine runs the package's revision, now
// or (a deferred download) at its next power-on, and there are `count`.
bool EveryProcessorAt(const Platform::Sim::Machine& machine, size_t count,
                      const std::string& revision) {
    size_t seen = 0;
    size_t at = 0;
    Platform::Sim::ForEachSep(machine, [&](const std::string&, Platform::Sim::Sep& sep) {
        const std::string& deferred = sep.Firmware().DeferredRevision();
        ++seen;
        at += (deferred.empty() ? sep.Firmware().Revision() : deferred) == revision;
    });
    return seen == count && at == count;
}

// What one run of the host's calls gave.
struct Outcome {
    int32_t status = 0;
    int32_t result = 0;
    std::string state;      // the firmware revisions afterwards
    bool installed = false; // every processor at the package's revision
    Platform::Sim::Bytes recorded;
};

// The host's calls on a fresh machine: the replies come from the script, or
// (`script` null) from the devices, written down.
Outcome RunHost(const HostMachine& host, const Platform::Sim::Bytes* script) {
    ResetEnclosureFlashForTesting();
    Interface::SysMod::CacheResetForTesting();
    std::shared_ptr<Platform::Sim::Machine> machine = host.build();
    if (script != nullptr) {
        machine->SetReplyScript(*script);
    } else {
        machine->RecordReplies();
    }
    Platform::Sim::InstallMachine(machine);
    Platform::SetCommandLineOverride(u"vaskflash-host");

    Outcome outcome;
    DllMain(nullptr, Platform::DLL_PROCESS_ATTACH, nullptr);
    const int32_t kStatusUnits = 2052;
    std::vector<char16_t> record(kStatusUnits, 0);
    int32_t answered = GetProperty(5, record.data(), kStatusUnits, u"en");
    std::memcpy(&outcome.status, record.data(), sizeof(outcome.status));
    Expect(answered == 0 || answered == 1, "the property call answers 0 or 1");
    const int32_t status = outcome.status;
    Expect(status == 0 || status == 1 || status == 2 || status == 3 || status == 6 || status == 7,
           "the install status is one the component gives");

    const size_t kTextUnits = 64 * 1024; // the host's buffer
    const size_t kGuard = 16;
    std::vector<char16_t> text(kTextUnits + kGuard, 0x5A5A);
    std::fill(text.begin(), text.begin() + kTextUnits, 0); // as the host hands it over
    outcome.result = Install(0, &PrintNothing, text.data(), 0, nullptr);
    bool ended = false;
    for (size_t i = 0; i < kTextUnits && !ended; ++i) {
        ended = text[i] == 0;
    }
    Expect(ended, "the Install text ends inside its buffer");
    for (size_t i = kTextUnits; i < text.size(); ++i) {
        Expect(text[i] == 0x5A5A, "nothing is written past the Install text buffer");
    }
    Expect(outcome.result >= 0 && outcome.result <= 14,
           "Install answers a result the component gives");
    DllMain(nullptr, Platform::DLL_PROCESS_DETACH, nullptr);

    outcome.state = Platform::Sim::SaveSepFirmwareState(*machine);
    outcome.installed = EveryProcessorAt(*machine, host.processors, "2.00");
    outcome.recorded = machine->RecordedReplies();
    Platform::ClearCommandLineOverride();
    Platform::Sim::UninstallMachine();
    ResetEnclosureFlashForTesting();
    Interface::SysMod::CacheResetForTesting();
    return outcome;
}

// The longest input the fuzzer is given (scripts/fuzz.sh, -max_len).
const size_t kSeedBytes = 65536;

} // namespace

std::vector<Platform::Sim::Bytes> ReplyWindows(const Platform::Sim::Bytes& recorded, size_t limit) {
    std::vector<Platform::Sim::Bytes> chunks; // each with its length field
    for (size_t at = 1; at + 2 <= recorded.size();) {
        const size_t length = recorded[at] | static_cast<size_t>(recorded[at + 1]) << 8;
        const size_t end = std::min(recorded.size(), at + 2 + length);
        chunks.emplace_back(recorded.begin() + static_cast<std::ptrdiff_t>(at),
                            recorded.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    std::vector<Platform::Sim::Bytes> windows;
    for (size_t first = 0; first < chunks.size();) {
        Platform::Sim::Bytes seed(1, 0);
        seed.resize(1 + 2 * first, 0); // the earlier requests: own answers
        size_t next = first;
        while (next < chunks.size() &&
               (next == first || seed.size() + chunks[next].size() <= limit)) {
            seed.insert(seed.end(), chunks[next].begin(), chunks[next].end());
            ++next;
        }
        windows.push_back(seed);
        first = next;
    }
    return windows;
}

int RunDeviceReplies(const HostMachine& host, const uint8_t* data, size_t size) {
    CopyPackage(host.package);
    const bool virtualTime = Platform::IsVirtualTime();
    Platform::SetVirtualTime(true);
    // The first run of a process sets the library up and asks differently
    // from the later ones: run it once with the devices' own answers, so
    // that every input meets the same process.
    static bool warm = false;
    if (!warm) {
        warm = true;
        RunHost(host, nullptr);
    }
    if (size == 0) {
        // The devices' own answers install the package; written down and
        // played back, they give the same run.
        Outcome own = RunHost(host, nullptr);
        Expect(own.installed, "the devices' own answers install the package");
        const char* keep = std::getenv("VASK_RECORD_REPLIES");
        if (keep != nullptr) {
            const std::vector<Platform::Sim::Bytes> windows =
                ReplyWindows(own.recorded, kSeedBytes);
            for (size_t i = 0; i < windows.size(); ++i) {
                char name[32];
                std::snprintf(name, sizeof(name), "-%02zu", i + 1);
                std::ofstream(std::string(keep) + name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(windows[i].data()),
                           static_cast<std::streamsize>(windows[i].size()));
            }
        }
        Outcome played = RunHost(host, &own.recorded);
        if (played.status != own.status || played.result != own.result ||
            played.state != own.state) {
            std::fprintf(stderr,
                         "own answers: status %d, result %d, revisions\n%splayed back: status %d, "
                         "result %d, "
                         "revisions\n%s",
                         own.status, own.result, own.state.c_str(), played.status, played.result,
                         played.state.c_str());
        }
        Expect(played.status == own.status && played.result == own.result &&
                   played.state == own.state,
               "the recorded replies played back give the same run");
    } else {
        Platform::Sim::Bytes script(data, data + size);
        RunHost(host, &script);
    }
    Platform::SetVirtualTime(virtualTime);
    return 0;
}

} // namespace VaskFuzz
