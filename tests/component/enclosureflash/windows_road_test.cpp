// The main job on the Windows storage back end, in process: its calls of
// the system (platform/win32/storage_calls.h) answered by the simulated
// machine's own devices, so every request the system sends goes through the
// back end's listing, open and pass-through as it would on Windows, and the
// run must end as the same run on the simulated machine does: the same
// answer and text, the same device records, the same requests.
#include "component/enclosureflash/engine/outcome/device_outcome.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "core/devices/device.h"
#include "core/devices/device_factory.h"
#include "platform/devices/device_back_end.h"
#include "platform/devices/devio.h"
#include "platform/devices/said_once.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/builders/sample_machines.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/request_log.h"
#include "platform/win32/back_end.h"
#include "calls_over_back_end.h"
#include "sysmod/cache/cache_switches.h"

#include "main_job_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using Platform::Sim::Machine;

// The requests the machine's devices got, but the device numbers the
// Windows listing and its open of a disk ask besides (and the opens): the
// path, the code, the target, the command and the data each carried, and
// what each was answered.
std::string RequestsText(const Machine& machine) {
    std::string text;
    for (const Platform::Sim::LoggedRequest& request : machine.RequestLog()) {
        if (request.ioControlCode == 0 || request.ioControlCode == Platform::IOCTL_STORAGE_GET_DEVICE_NUMBER) {
            continue;
        }
        text += request.path + " " + std::to_string(request.ioControlCode) + " " + request.target + " cdb";
        for (size_t i = 0; i < request.cdb.size(); ++i) {
            // An NVMe command's data pointers (bytes 24 to 39) are the
            // caller's addresses, another run's elsewhere.
            const bool pointer = request.target == "NVME" && i >= 24 && i < 40;
            text += " " + (pointer ? std::string("p") : std::to_string(request.cdb[i]));
        }
        text += " out " + std::to_string(request.dataOutLength) + ":";
        for (uint8_t byte : request.dataOut) {
            text += std::to_string(byte) + ",";
        }
        text += " answer " + std::to_string(request.result) + "/" + std::to_string(request.error) + "/" +
                std::to_string(request.scsiStatus) + "/" + std::to_string(request.dataInLength) + "\n";
    }
    return text;
}

// A machine of the tree's descriptions (platform/sim/machines/).
std::shared_ptr<Machine> Described(const std::string& name) {
    std::string error;
    std::shared_ptr<Machine> machine = Platform::Sim::ReadMachineXmlFile(
        std::string(VASK_SAMPLE_PACKAGES) + "/../platform/sim/machines/" + name + ".xml", error);
    EXPECT_TRUE(machine) << error;
    return machine ? machine : std::make_shared<Machine>();
}

struct RunSeen {
    EngineTest::MainJobOutcome outcome;
    std::vector<Outcome::Record> records;
    std::string requests; // the machine's request log
};

class WindowsRoad : public EngineTest::MainJobFixture {
protected:
    void TearDown() override {
        Platform::InstallBackEnd(nullptr);
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
        MainJobFixture::TearDown();
    }

    // A run on a fresh machine, through the Windows back end when `windows`.
    RunSeen Run(const std::function<std::shared_ptr<Machine>()>& build, bool windows,
                std::shared_ptr<EngineTest::CallsOverBackEnd>* calls = nullptr) {
        std::shared_ptr<Machine> machine = build();
        machine->SetRequestLogLimits(1u << 20, 1u << 16);
        Platform::InstallBackEnd(nullptr);
        Platform::Sim::InstallMachine(machine);
        Interface::SysMod::CacheResetForTesting();
        Core::DeviceFactory().GetRootDevice()->Reset();
        Platform::ForgetSaidLinesForTesting();
        if (windows) {
            auto over = std::make_shared<EngineTest::CallsOverBackEnd>(Platform::InstalledBackEnd());
            Platform::InstallBackEnd(Platform::Win32::MakeWindowsBackEnd(over));
            if (calls != nullptr) {
                *calls = over;
            }
        }
        RunSeen seen;
        seen.outcome = RunMainJob(nullptr, [&seen] { seen.records = Outcome::CurrentRecords(); });
        seen.requests = RequestsText(*machine);
        return seen;
    }
};

TEST_F(WindowsRoad, EachMachineRunsThroughTheWindowsBackEndAsItRunsOnTheSimulatedOne) {
    struct Case {
        const char* label;
        const char* package;
        std::function<std::shared_ptr<Machine>()> build;
    } cases[] = {
        {"the default machine", "../package", [] { return Platform::Sim::BuildDefaultMachine().machine; }},
        {"one adapter of every kind", "mixed", [] { return Platform::Sim::BuildMixedMachine(); }},
        {"the controllers' flash", "controller-flash", [] { return Described("controller-flash"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CopyPackage(c.package);
        const RunSeen simulated = Run(c.build, false);
        std::shared_ptr<EngineTest::CallsOverBackEnd> calls;
        const RunSeen windows = Run(c.build, true, &calls);
        ASSERT_TRUE(simulated.outcome.installed) << simulated.outcome.installText;
        EXPECT_EQ(windows.outcome.status, simulated.outcome.status);
        EXPECT_EQ(windows.outcome.installResult, simulated.outcome.installResult);
        EXPECT_EQ(windows.outcome.installText, simulated.outcome.installText);
        ASSERT_EQ(windows.records.size(), simulated.records.size());
        for (size_t i = 0; i < windows.records.size(); ++i) {
            const Outcome::Record& a = windows.records[i];
            const Outcome::Record& b = simulated.records[i];
            EXPECT_EQ(a.product + " " + a.port + " " + a.box + " " + a.before + ">" + a.after + " " + a.cause,
                      b.product + " " + b.port + " " + b.box + " " + b.before + ">" + b.after + " " + b.cause);
            EXPECT_EQ(a.result, b.result) << a.product;
        }
        EXPECT_EQ(windows.requests, simulated.requests) << "every request reached the device as it was sent";
        EXPECT_GT(calls->requests, 0u);
        EXPECT_GT(calls->listings, 0u);
    }
}

} // namespace
