// The main job run in process the way the deployment host runs it: the
// library loaded, the install-status property asked, Install called when it
// is 2, the library unloaded; on virtual time, in the engine fixture's folder
// with the log folder and a package copied in.
#pragma once

#include "component/enclosureflash/host_interface/component_testing.h"
#include "component/enclosureflash/host_interface/exports.h"
#include "platform/process/command_line.h"
#include "platform/process/module_entry.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine.h"
#include "platform/threads/clock.h"
#include "platform/wide_text.h"

#include "engine_fixture.h"
#include "tests/support/system.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace EngineTest {

// Processors of the machine at the package's 2.00 (now, or at their next
// power-on).
inline size_t ProcessorsAtPackageVersion(Platform::Sim::Machine& machine) {
    size_t count = 0;
    Platform::Sim::ForEachSep(machine, [&](const std::string&, Platform::Sim::Sep& sep) {
        const std::string& deferred = sep.Firmware().DeferredRevision();
        count += (deferred.empty() ? sep.Firmware().Revision() : deferred) == "2.00";
    });
    return count;
}

// The test program's own handler of a signal while it lives (the action
// before comes back after): the component's handlers stand in for it while
// a call lasts and hand the one stop they caught on to it when the call ends.
using OwnSignalHandler = TestSupport::OwnSignalHandler;

struct MainJobOutcome {
    int32_t status = -1; // the install-status property
    bool installed = false;
    int32_t installResult = -1;
    std::string installText;
};

class MainJobFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        wasVirtual_ = Platform::IsVirtualTime();
        Platform::SetVirtualTime(true);
        std::filesystem::create_directories("sandbox/c/vlmsystem/log");
    }
    void TearDown() override {
        Platform::Sim::UninstallMachine();
        Platform::ClearCommandLineOverride();
        Platform::SetVirtualTime(wasVirtual_);
        EngineFixture::TearDown();
    }

    // Copies the files of a folder of packages/ ("../package": the sample
    // package) into the current folder.
    void CopyPackage(const std::string& name) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(VASK_SAMPLE_PACKAGES) + "/" + name)) {
            // Removed first: the Windows runtime's copy takes two files
            // that both exist for one and refuses to overwrite.
            std::filesystem::remove(entry.path().filename());
            std::filesystem::copy_file(entry.path(), entry.path().filename());
        }
    }

    // One host process on the installed machine, from the engine's state at
    // load. `afterStatus` and `afterInstall` (when given) run while the
    // library is still loaded, after the status and after the Install.
    // `commandLine` is the host process's; without `askStatus` Install is
    // called at once (as the host does for a query or a discovery).
    MainJobOutcome RunMainJob(const std::function<void()>& afterStatus = nullptr,
                              const std::function<void()>& afterInstall = nullptr,
                              const std::u16string& commandLine = u"host.exe",
                              bool askStatus = true) {
        MainJobOutcome outcome;
        ResetEnclosureFlashForTesting();
        DllMain(nullptr, Platform::DLL_PROCESS_ATTACH, nullptr);
        Platform::SetCommandLineOverride(commandLine);
        std::vector<char16_t> record(2052, 0);
        if (askStatus &&
            GetProperty(5, record.data(), static_cast<int32_t>(record.size()), u"en") != 0) {
            std::memcpy(&outcome.status, record.data(), sizeof(outcome.status));
        }
        if (afterStatus) {
            afterStatus();
        }
        if (outcome.status == 2 || !askStatus) {
            std::vector<char16_t> text(64 * 1024, 0);
            outcome.installed = true;
            outcome.installResult = Install(0, &QuietCallback, text.data(), 0, u"en");
            text.back() = 0;
            outcome.installText = Platform::NarrowText(text.data());
            if (afterInstall) {
                afterInstall();
            }
        }
        DllMain(nullptr, Platform::DLL_PROCESS_DETACH, nullptr);
        return outcome;
    }

private:
    static int QuietCallback(const char16_t* /*format*/, ...) { return 0; }

    bool wasVirtual_ = false;
};

} // namespace EngineTest
