// Device replies to every sender: the input is the reply script of a fresh
// default machine (platform/sim/reply_script.h: one chunk per control
// request, then the devices' own answers or empty ones), and the component
// runs as the host runs it: the install-status query (a discovery that
// reads the controllers, arrays, logical drives, drives, enclosures,
// expanders, phys and adapter properties) and one Install of the sample
// package. Every reply buffer is read only within what was received; the
// sanitizers catch a read past it.
//
// Checks: the status record and Install's answers are values the component
// gives; the Install text ends inside its buffer and nothing is written past
// it. The empty input runs the devices' own answers, which install the
// package on every processor, records them as a script and plays that back:
// the same status, result and revisions (VASK_RECORD_REPLIES=<file> keeps
// the recorded script, the seed "recorded-own-answers").
#include "fuzz/fuzz_support.h"

#include "component/enclosureflash/engine_testing.h"
#include "component/enclosureflash/host_interface/exports.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/module_entry.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/main_job_machine.h"
#include "platform/sim/machine.h"
#include "sysmod/cache/cache_switches.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const char* const kPackageFiles[] = {"Config.xml", "sep01-2.00.bin", "sep02-2.00.bin", "sep20-2.00.bin",
                                     "vk00042.xml"};

void CopyPackage() {
    static bool copied = false;
    if (copied) {
        return;
    }
    VaskFuzz::Scratch();
    for (const char* name : kPackageFiles) {
        std::ifstream in(std::string(VASK_PACKAGE_DIR) + "/" + name, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        VaskFuzz::Expect(!bytes.empty(), "the sample package is there");
        VaskFuzz::WriteScratchFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::string folder = VaskFuzz::Scratch() + "/sandbox/c/vlmsystem";
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/log").c_str(), 0755);
    copied = true;
}

int PrintNothing(const char16_t*, ...) {
    return 0;
}

// Every processor of the machine at the package's revision.
bool EveryProcessorAt(const std::string& state, const std::string& revision) {
    size_t lines = 0;
    size_t at = 0;
    for (size_t start = 0; start < state.size();) {
        size_t end = state.find('\n', start);
        std::string line = state.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++lines;
        at += line.size() >= revision.size() &&
              line.compare(line.size() - revision.size(), revision.size(), revision) == 0;
        start = end == std::string::npos ? state.size() : end + 1;
    }
    return lines > 0 && at == lines;
}

// What one run of the host's calls gave.
struct Outcome {
    int32_t status = 0;
    int32_t result = 0;
    std::string state; // the processors' revisions afterwards
    Platform::Sim::Bytes recorded;
};

// The host's calls on a fresh default machine: the replies come from the
// script, or (`script` null) from the devices, written down.
Outcome RunHost(const Platform::Sim::Bytes* script) {
    ResetEnclosureFlashForTesting();
    Interface::SysMod::CacheResetForTesting();
    std::shared_ptr<Platform::Sim::Machine> machine = Platform::Sim::MainJobMachine();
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
    VaskFuzz::Expect(answered == 0 || answered == 1, "the property call answers 0 or 1");
    const int32_t status = outcome.status;
    VaskFuzz::Expect(status == 0 || status == 1 || status == 2 || status == 3 || status == 6 || status == 7,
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
    VaskFuzz::Expect(ended, "the Install text ends inside its buffer");
    for (size_t i = kTextUnits; i < text.size(); ++i) {
        VaskFuzz::Expect(text[i] == 0x5A5A, "nothing is written past the Install text buffer");
    }
    VaskFuzz::Expect(outcome.result >= 0 && outcome.result <= 14, "Install answers a result the component gives");
    DllMain(nullptr, Platform::DLL_PROCESS_DETACH, nullptr);

    outcome.state = Platform::Sim::SaveSepFirmwareState(*machine);
    outcome.recorded = machine->RecordedReplies();
    Platform::ClearCommandLineOverride();
    Platform::Sim::UninstallMachine();
    ResetEnclosureFlashForTesting();
    Interface::SysMod::CacheResetForTesting();
    return outcome;
}

} // namespace

VASK_FUZZ_TARGET(device_replies) {
    CopyPackage();
    const bool virtualTime = Platform::IsVirtualTime();
    Platform::SetVirtualTime(true);
    // The first run of a process sets the library up and asks differently
    // from the later ones: run it once with the devices' own answers, so
    // that every input meets the same process.
    static bool warm = false;
    if (!warm) {
        warm = true;
        RunHost(nullptr);
    }
    if (size == 0) {
        // The devices' own answers install the package; written down and
        // played back, they give the same run.
        Outcome own = RunHost(nullptr);
        VaskFuzz::Expect(EveryProcessorAt(own.state, "2.00"), "the devices' own answers install the package");
        const char* keep = std::getenv("VASK_RECORD_REPLIES");
        if (keep != nullptr) {
            std::ofstream(keep, std::ios::binary)
                .write(reinterpret_cast<const char*>(own.recorded.data()),
                       static_cast<std::streamsize>(own.recorded.size()));
        }
        Outcome played = RunHost(&own.recorded);
        if (played.status != own.status || played.result != own.result || played.state != own.state) {
            std::fprintf(stderr, "own answers: status %d, result %d, revisions\n%splayed back: status %d, result %d, revisions\n%s",
                         own.status, own.result, own.state.c_str(), played.status, played.result, played.state.c_str());
        }
        VaskFuzz::Expect(played.status == own.status && played.result == own.result && played.state == own.state,
                         "the recorded replies played back give the same run");
    } else {
        Platform::Sim::Bytes script(data, data + size);
        RunHost(&script);
    }
    Platform::SetVirtualTime(virtualTime);
    return 0;
}
