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
// gives; the Install text ends inside its buffer; a script of no chunks
// (the devices' own answers) installs the package on every processor.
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
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const char* const kPackageFiles[] = {"Config.xml", "sep01-2.00.bin", "sep02-2.00.bin", "vk00042.xml"};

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
bool EveryProcessorAt(const Platform::Sim::Machine& machine, const std::string& revision) {
    std::string state = Platform::Sim::SaveSepFirmwareState(machine);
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

} // namespace

VASK_FUZZ_TARGET(device_replies) {
    CopyPackage();
    const bool virtualTime = Platform::IsVirtualTime();
    Platform::SetVirtualTime(true);
    ResetEnclosureFlashForTesting();
    Interface::SysMod::CacheResetForTesting();

    std::shared_ptr<Platform::Sim::Machine> machine = Platform::Sim::MainJobMachine();
    machine->SetReplyScript(Platform::Sim::Bytes(data, data + size));
    Platform::Sim::InstallMachine(machine);
    Platform::SetCommandLineOverride(u"vaskflash-host");

    DllMain(nullptr, Platform::DLL_PROCESS_ATTACH, nullptr);
    const int32_t kStatusUnits = 2052;
    std::vector<char16_t> record(kStatusUnits, 0);
    int32_t answered = GetProperty(5, record.data(), kStatusUnits, u"en");
    int32_t status = 0;
    std::memcpy(&status, record.data(), sizeof(status));
    VaskFuzz::Expect(answered == 0 || answered == 1, "the property call answers 0 or 1");
    VaskFuzz::Expect(status == 0 || status == 1 || status == 2 || status == 3 || status == 6 || status == 7,
                     "the install status is one the component gives");

    const size_t kTextUnits = 64 * 1024;
    const size_t kGuard = 16;
    std::vector<char16_t> text(kTextUnits + kGuard, 0x5A5A);
    std::fill(text.begin(), text.begin() + kTextUnits, 0); // as the host hands it over
    int32_t result = Install(0, &PrintNothing, text.data(), 0, nullptr);
    bool ended = false;
    for (size_t i = 0; i < kTextUnits && !ended; ++i) {
        ended = text[i] == 0;
    }
    VaskFuzz::Expect(ended, "the Install text ends inside its buffer");
    for (size_t i = kTextUnits; i < text.size(); ++i) {
        VaskFuzz::Expect(text[i] == 0x5A5A, "nothing is written past the Install text buffer");
    }
    VaskFuzz::Expect(result >= 0 && result <= 14, "Install answers a result the component gives");
    if (size == 0 || (size == 1 && (data[0] & 1) == 0)) { // no chunk: the devices answer
        VaskFuzz::Expect(EveryProcessorAt(*machine, "2.00"), "the devices' own answers install the package");
    }
    DllMain(nullptr, Platform::DLL_PROCESS_DETACH, nullptr);

    Platform::ClearCommandLineOverride();
    Platform::Sim::UninstallMachine();
    ResetEnclosureFlashForTesting();
    Interface::SysMod::CacheResetForTesting();
    Platform::SetVirtualTime(virtualTime);
    return 0;
}
