// The main job at a run's edges, in process: an image that cannot be opened
// beside what the run did flash, an Install called again in the same process
// after an interrupted one, and an interrupt during the install-status query.
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "component/enclosureflash/host_interface/exports.h"
#include "core/devices/device.h"
#include "core/devices/device_factory.h"
#include "platform/process/command_line.h"
#include "platform/process/module_entry.h"
#include "platform/sim/builders/controller_flash_machine.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/builders/sample_machines.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine.h"
#include "platform/sim/request_fault.h"
#include "platform/wide_text.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/support/fault_sweep_cases.h"

#include "main_job_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Machine;

using EngineTest::ProcessorsAtPackageVersion;

// The test program's own SIGINT handler: counts, never ends the test
// process. The component's handlers stand in for it while a run lasts and
// hand the one signal they caught on to it when the run ends.
std::atomic<int> uncaughtInterrupts{0};
void CountUncaught(int) {
    ++uncaughtInterrupts;
}

class RunEdgesMainJob : public EngineTest::MainJobFixture {
protected:
    void SetUp() override {
        MainJobFixture::SetUp();
        ownHandler_.reset(new EngineTest::OwnSignalHandler(SIGINT, &CountUncaught));
        uncaughtInterrupts = 0;
    }
    void TearDown() override {
        ownHandler_.reset();
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
        MainJobFixture::TearDown();
    }

    // A fresh machine installed, from an empty tree.
    void PowerOn(const std::shared_ptr<Machine>& machine) {
        machine->SetRequestLogLimits(1u << 20, 64);
        Platform::Sim::InstallMachine(machine);
        Interface::SysMod::CacheResetForTesting();
        Core::DeviceFactory().GetRootDevice()->Reset();
    }

    // Config.xml with an empty File for each product named.
    void EmptyFiles(const std::vector<std::string>& products) {
        std::string config = ReadFile("Config.xml");
        for (const std::string& product : products) {
            config = std::regex_replace(config, std::regex("(<Name>" + product + "</Name><File>)[^<]*"), "$1");
        }
        WriteFile("Config.xml", config);
    }

    // The calls of one host process: attach, `calls`, detach.
    void InProcess(const std::function<void()>& calls) {
        ResetEnclosureFlashForTesting();
        DllMain(nullptr, Platform::DLL_PROCESS_ATTACH, nullptr);
        Platform::SetCommandLineOverride(u"host.exe");
        calls();
        DllMain(nullptr, Platform::DLL_PROCESS_DETACH, nullptr);
    }

    static int32_t Status() {
        std::vector<char16_t> record(2052, 0);
        int32_t status = -1;
        if (GetProperty(5, record.data(), static_cast<int32_t>(record.size()), u"en") != 0) {
            std::memcpy(&status, record.data(), sizeof(status));
        }
        return status;
    }

    static int32_t CallInstall(std::string& text) {
        std::vector<char16_t> buffer(64 * 1024, 0);
        int32_t result = ::Install(0, &Quiet, buffer.data(), 0, u"en");
        buffer.back() = 0;
        text = Platform::NarrowText(buffer.data());
        return result;
    }

    // The writers' temporary files and the status run's report in the folder.
    std::vector<std::string> ReportFilesLeft() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
            const std::string name = entry.path().filename().string();
            if (name == "discover.xml" || name.find(".tmp") != std::string::npos) {
                found.push_back(name);
            }
        }
        return found;
    }

    // The request number of the first WRITE BUFFER of an Install called at
    // once on a fresh default machine.
    size_t FirstWriteBufferOfAnInstall() {
        std::shared_ptr<Machine> machine = Platform::Sim::BuildDefaultMachine().machine;
        PowerOn(machine);
        InProcess([] {
            std::string text;
            CallInstall(text);
        });
        size_t total = 0;
        for (const FaultSweep::Request& request :
             FaultSweep::ReadRequests(Platform::Sim::DescribeControlRequests(*machine), total)) {
            if (request.command.size() >= 5 && request.command.compare(request.command.size() - 5, 5, "-0x3B") == 0) {
                Platform::Sim::UninstallMachine();
                return request.number;
            }
        }
        Platform::Sim::UninstallMachine();
        return 0;
    }

private:
    static int Quiet(const char16_t* /*format*/, ...) { return 0; }

    std::unique_ptr<EngineTest::OwnSignalHandler> ownHandler_;
};

// A product the package configures whose image cannot be opened (an empty
// File) is a failed step: beside what the run flashed the answer is
// "Partial Success", never "No Device Found"; with nothing flashed it is a
// failure, never a success.
TEST_F(RunEdgesMainJob, AnImageThatCannotBeOpenedIsAFailedStep) {
    struct Case {
        const char* label;
        const char* package;
        std::vector<std::string> emptied;
        bool controllers; // the controller-flash machine, else the default one
        const char* logged;
        const char* text;
        bool somethingFlashed;
    } cases[] = {
        {"one enclosure product", "../package", {"SEP-PRODUCT-20"}, false, "Unable to open the Config file\n",
         "\nPartial Success\n", true},
        {"every enclosure product", "../package", {"SEP-PRODUCT-01", "SEP-PRODUCT-02", "SEP-PRODUCT-20"}, false,
         "Unable to open the Config file\n", "\nError\n", false},
        {"the cache module", "controller-flash", {"FBWC"}, true,
         "FlashPIC: Firmware Info/Image not found for FBWC\n", "\nPartial Success\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CopyPackage(c.package);
        EmptyFiles(c.emptied);
        ClearLog();
        Platform::Sim::ControllerFlashMachine controllers;
        std::shared_ptr<Machine> machine;
        if (c.controllers) {
            controllers = Platform::Sim::BuildControllerFlashMachine();
            machine = controllers.machine;
        } else {
            machine = Platform::Sim::BuildDefaultMachine().machine;
        }
        PowerOn(machine);
        EngineTest::MainJobOutcome outcome = RunMainJob();
        EXPECT_EQ(outcome.status, 2);
        ASSERT_TRUE(outcome.installed);
        EXPECT_EQ(outcome.installResult, 0);
        EXPECT_NE(outcome.installText.find(c.text), std::string::npos) << outcome.installText;
        EXPECT_NE(LogText().find(c.logged), std::string::npos);
        if (c.controllers) {
            EXPECT_EQ(!controllers.cacheFirmware->InstalledImage().empty(), c.somethingFlashed);
            EXPECT_EQ(controllers.cacheModule->Revision(), Platform::Sim::kControllerFlashMachineCacheRevision);
        } else {
            // Every processor but those of the product without an image.
            EXPECT_EQ(ProcessorsAtPackageVersion(*machine), c.somethingFlashed ? 6u : 0u);
        }
        Core::DeviceFactory().GetRootDevice()->Reset();
        Platform::Sim::UninstallMachine();
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
            if (entry.is_regular_file() && entry.path().filename() != "vasklog.txt") {
                std::filesystem::remove(entry.path());
            }
        }
    }
}

// The interrupt belongs to the Install it stopped: a host that calls Install
// again in the same process gets a whole run, which flashes what the first
// left, not "User Interrupted". Its answer is its own run's: it flashed the
// rest and nothing failed in it, a success.
TEST_F(RunEdgesMainJob, AnInstallAfterAnInterruptedOneRunsWhole) {
    CopyPackage("../package");
    const size_t firstWriteBuffer = FirstWriteBufferOfAnInstall();
    ASSERT_NE(firstWriteBuffer, 0u);
    std::shared_ptr<Machine> machine = Platform::Sim::BuildDefaultMachine().machine;
    PowerOn(machine);
    machine->ScriptRequestSignal(firstWriteBuffer, SIGINT);
    ClearLog();
    std::string first, second;
    int32_t secondResult = -1;
    size_t flashedByTheFirst = 0;
    std::string secondLog;
    testing::internal::CaptureStderr();
    InProcess([&] {
        CallInstall(first);
        flashedByTheFirst = ProcessorsAtPackageVersion(*machine);
        ClearLog();
        secondResult = CallInstall(second);
        secondLog = LogText();
    });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(uncaughtInterrupts, 1); // handed on once, after the first Install
    // The first stopped after the processor it was flashing.
    EXPECT_NE(first.find("\nPartial Success\n"), std::string::npos) << first;
    EXPECT_LT(flashedByTheFirst, 7u);
    // The second flashed the rest, uninterrupted.
    EXPECT_EQ(second.find("User Interrupted"), std::string::npos) << second;
    EXPECT_EQ(secondResult, 2) << second;
    EXPECT_NE(second.find("\nComplete Success - Requires Reboot\n"), std::string::npos) << second;
    EXPECT_EQ(secondLog.find("Interrupt received"), std::string::npos) << secondLog;
    EXPECT_EQ(secondLog.find("run interrupted"), std::string::npos) << secondLog;
    EXPECT_EQ(ProcessorsAtPackageVersion(*machine), 7u);
    Platform::Sim::UninstallMachine();
}

// SIGINT during the install-status query is a clean stop, as during an
// Install: the query ends at its next check with 7 and leaves no report and
// no temporary file; its notice names no processor. An Install called next in the process is not
// interrupted by it (after a failed status it only looks: the status run
// held flashing off, and a host calls Install only on 2).
TEST_F(RunEdgesMainJob, AnInterruptDuringTheStatusQueryEndsItAsAFailure) {
    CopyPackage("../package");
    std::shared_ptr<Machine> machine = Platform::Sim::BuildDefaultMachine().machine;
    PowerOn(machine);
    machine->ScriptRequestSignal(10, SIGINT); // early in the query's discovery
    ClearLog();
    int32_t status = -1;
    std::string text;
    std::vector<std::string> left;
    std::string installLog;
    testing::internal::CaptureStderr();
    InProcess([&] {
        status = Status();
        left = ReportFilesLeft();
        ClearLog();
        CallInstall(text);
        installLog = LogText();
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(uncaughtInterrupts, 1); // handed on once, after the query
    // Nothing is being flashed: the notice says the run stops.
    EXPECT_NE(err.find(kQueryInterruptNotice), std::string::npos) << err;
    EXPECT_EQ(err.find("processor"), std::string::npos) << err;
    EXPECT_EQ(status, 7);
    EXPECT_EQ(left, std::vector<std::string>());
    EXPECT_EQ(text.find("User Interrupted"), std::string::npos) << text;
    EXPECT_EQ(installLog.find("Interrupt received"), std::string::npos) << installLog;
    EXPECT_EQ(installLog.find("run interrupted"), std::string::npos) << installLog;
    EXPECT_EQ(ProcessorsAtPackageVersion(*machine), 0u);
    Platform::Sim::UninstallMachine();
}

// One load, as an agent keeps it: the install status asked many times, then
// Install, then the status once more. Every device keeps one record however
// many runs see it, so the collection never fills: every answer is the
// first's, the Install flashes every processor and answers a success, and
// the version text lists each processor's product at the versions its
// processors report now, once each, none left from before the flash.
TEST_F(RunEdgesMainJob, ManyRunsInOneLoadAnswerAsTheFirst) {
    struct Case {
        const char* label;
        const char* package;
        std::function<std::shared_ptr<Machine>()> build;
        int queries; // the collection of records appended by each run filled within these
        size_t processors;
    } cases[] = {
        {"the default machine", "../package", [] { return Platform::Sim::BuildDefaultMachine().machine; }, 200, 7},
        {"the large machine", "large", [] { return Platform::Sim::BuildLargeMachine(8); }, 6,
         Platform::Sim::LargeMachineProcessors(8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CopyPackage(c.package);
        std::shared_ptr<Machine> machine = c.build();
        PowerOn(machine);
        machine->SetRequestLogLimits(64, 64); // only the counts matter here
        std::vector<int32_t> statuses;
        int32_t records = -1;
        bool recordsStayed = true;
        int32_t installed = -1;
        std::string text;
        std::vector<char16_t> versions(8192, 0);
        InProcess([&] {
            for (int query = 0; query < c.queries; ++query) {
                statuses.push_back(Status());
                records = query == 0 ? discoveredDeviceCount : records;
                recordsStayed = recordsStayed && discoveredDeviceCount == records;
                ClearLog(); // the verbose log of each query would add up
            }
            installed = CallInstall(text);
            Status(); // a run that sees the flashed processors
            GetCurrentVersion(versions.data(), static_cast<int32_t>(versions.size()));
        });
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.front(), 2);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), statuses.front()), c.queries);
        EXPECT_TRUE(recordsStayed) << records << " records after the first query, " << discoveredDeviceCount
                                   << " at the end";
        EXPECT_EQ(installed, 2) << text;
        EXPECT_NE(text.find("\nComplete Success - Requires Reboot\n"), std::string::npos) << text;
        EXPECT_EQ(ProcessorsAtPackageVersion(*machine), c.processors);
        // The product's lines: one per version its processors report now.
        std::map<std::string, std::set<std::string>> reported;
        Platform::Sim::ForEachSep(*machine, [&](const std::string&, Platform::Sim::Sep& sep) {
            std::string product = sep.Identity().product;
            product.erase(product.find_last_not_of(' ') + 1);
            reported[product].insert(sep.Firmware().Revision());
        });
        const std::string versionText = Platform::NarrowText(versions.data());
        for (const auto& product : reported) {
            std::set<std::string> listed;
            const std::string start = "\r\n" + product.first + ": ";
            for (size_t at = versionText.find(start); at != std::string::npos; at = versionText.find(start, at + 1)) {
                listed.insert(versionText.substr(at + start.size(), versionText.find('\n', at + 2) - at - start.size()));
            }
            EXPECT_EQ(listed, product.second) << product.first << " in\n" << versionText;
        }
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
        Platform::Sim::UninstallMachine();
    }
}

// What ended a run's discovery is that run's alone: after a status query or
// an Install whose discovery ended by an exception (no memory for a request),
// the next run of the load reads the whole machine and flashes it.
TEST_F(RunEdgesMainJob, ARunAfterOneWhoseDiscoveryEndedByAnExceptionIsWhole) {
    CopyPackage("../package");
    const struct {
        const char* label;
        bool statusFirst;
        const char* second; // the second call's answer: its own run's
    } cases[] = {
        {"a status query first", true, "\nComplete Success - Requires Reboot\n"},
        {"an Install first", false, "\nComplete Success - Requires Reboot\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::shared_ptr<Machine> machine = Platform::Sim::BuildDefaultMachine().machine;
        PowerOn(machine);
        machine->ScriptRequestFault(10, Platform::Sim::RequestFaultKind::Throw); // early in the discovery
        ClearLog();
        int32_t first = -1;
        std::string firstText, firstLog, secondText, secondLog;
        InProcess([&] {
            first = c.statusFirst ? Status() : CallInstall(firstText);
            firstLog = LogText();
            ClearLog();
            CallInstall(secondText);
            secondLog = LogText();
        });
        EXPECT_TRUE(machine->RequestFaultLanded());
        EXPECT_EQ(first, c.statusFirst ? 7 : 0) << firstText;
        EXPECT_NE(firstLog.find("the discovery ended by an exception (std::bad_alloc)"), std::string::npos);
        EXPECT_EQ(secondLog.find("incomplete"), std::string::npos) << secondLog;
        EXPECT_EQ(secondLog.find("Nothing is flashed"), std::string::npos) << secondLog;
        EXPECT_NE(secondText.find(c.second), std::string::npos) << secondText;
        EXPECT_EQ(ProcessorsAtPackageVersion(*machine), 7u);
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
        Platform::Sim::UninstallMachine();
    }
}

} // namespace
