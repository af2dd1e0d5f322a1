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

#include <fstream>
#include <functional>
#include <iterator>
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

// A listing of the system's storage that fails before any has answered is
// no machine without devices: the status query fails (7), never "no
// device" (6), and Install is not called; once the listing answers, the
// same machine is found and flashed.
TEST_F(WindowsRoad, AFailedFirstListingIsAFailureNotAMachineWithoutDevices) {
    class FailingListing : public EngineTest::CallsOverBackEnd {
    public:
        using CallsOverBackEnd::CallsOverBackEnd;
        Platform::Win32::Listing ListStorage() override {
            if (failing) {
                Platform::Win32::Listing listing;
                listing.error = 1450; // no system resources
                return listing;
            }
            return CallsOverBackEnd::ListStorage();
        }
        bool failing = true;
    };
    CopyPackage("../package");
    std::shared_ptr<Machine> machine = Platform::Sim::BuildDefaultMachine().machine;
    Platform::InstallBackEnd(nullptr);
    Platform::Sim::InstallMachine(machine);
    Interface::SysMod::CacheResetForTesting();
    Core::DeviceFactory().GetRootDevice()->Reset();
    Platform::ForgetSaidLinesForTesting();
    auto calls = std::make_shared<FailingListing>(Platform::InstalledBackEnd());
    Platform::InstallBackEnd(Platform::Win32::MakeWindowsBackEnd(calls));
    ::testing::internal::CaptureStderr();
    const EngineTest::MainJobOutcome failed = RunMainJob();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.status, 7) << said;
    EXPECT_FALSE(failed.installed);
    EXPECT_NE(said.find("could not be listed (error 1450)"), std::string::npos) << said;
    EXPECT_EQ(EngineTest::ProcessorsAtPackageVersion(*machine), 0u);

    calls->failing = false;
    Interface::SysMod::CacheResetForTesting();
    const EngineTest::MainJobOutcome listed = RunMainJob();
    EXPECT_EQ(listed.status, 2);
    EXPECT_TRUE(listed.installed);
    EXPECT_GT(EngineTest::ProcessorsAtPackageVersion(*machine), 0u);
}

// What Wine answers on a device entry of its prefix linked to a Linux SCSI
// node: the pass-throughs (sent as SG_IO) and the inquiry data (the node's
// one device); every other request, the miniport's and the adapter's and
// storage properties', ERROR_NOT_SUPPORTED. The rest as the machine's
// devices answer.
class WineAnswers : public EngineTest::CallsOverBackEnd {
public:
    using CallsOverBackEnd::CallsOverBackEnd;

    uint32_t Control(uint64_t handle, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t& returned) override {
        if (code != Platform::IOCTL_SCSI_PASS_THROUGH && code != Platform::IOCTL_SCSI_PASS_THROUGH_DIRECT &&
            code != Platform::IOCTL_SCSI_GET_INQUIRY_DATA) {
            returned = 0;
            return Platform::ERROR_NOT_SUPPORTED;
        }
        return CallsOverBackEnd::Control(handle, code, in, inSize, out, outSize, returned);
    }
};

// The processor of the real-kernel test's guest behind a plain port driver
// that answers as Wine does there: found, flashed and read back, updated,
// as on the simulated machine.
TEST_F(WindowsRoad, AProcessorBehindWinesPassThroughIsFlashedAsOnTheSimulatedMachine) {
    CopyPackage("../package");
    // Its adapter as the guest's test library lists it (the Linux kernel's
    // loopback host 0).
    std::ifstream file(std::string(VASK_SAMPLE_PACKAGES) + "/../tests/real_kernel/processor.xml", std::ios::binary);
    std::string description((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string adapter = R"(<adapter driver="scsi-port" path="\\.\Scsi0:")";
    ASSERT_NE(description.find(adapter), std::string::npos);
    description.replace(description.find(adapter), adapter.size(),
                        adapter + R"( instance-id="SCSI\HOST_TCM_LOOPBACK\0" hardware-id="SCSI\HOST_TCM_LOOPBACK")"
                                  R"x( service="tcm_loopback" description="SCSI host 0 (tcm_loopback)")x");
    std::shared_ptr<Machine> machine;
    const auto build = [&] {
        std::string error;
        machine = Platform::Sim::ReadMachineXml(description, error);
        EXPECT_TRUE(machine) << error;
        return machine ? machine : std::make_shared<Machine>();
    };
    const RunSeen simulated = Run(build, false);
    ASSERT_TRUE(simulated.outcome.installed) << simulated.outcome.installText;
    ASSERT_EQ(simulated.records.size(), 1u);

    Platform::InstallBackEnd(nullptr);
    Platform::Sim::InstallMachine(build());
    Interface::SysMod::CacheResetForTesting();
    Core::DeviceFactory().GetRootDevice()->Reset();
    Platform::ForgetSaidLinesForTesting();
    auto wine = std::make_shared<WineAnswers>(Platform::InstalledBackEnd());
    Platform::InstallBackEnd(Platform::Win32::MakeWindowsBackEnd(wine));
    RunSeen seen;
    seen.outcome = RunMainJob(nullptr, [&seen] { seen.records = Outcome::CurrentRecords(); });
    EXPECT_EQ(seen.outcome.status, simulated.outcome.status);
    EXPECT_EQ(seen.outcome.installResult, simulated.outcome.installResult);
    EXPECT_EQ(seen.outcome.installText, simulated.outcome.installText);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].result, Outcome::Result::Updated) << seen.records[0].cause;
    EXPECT_EQ(seen.records[0].before + ">" + seen.records[0].after, "1.40>2.00");
    EXPECT_EQ(EngineTest::ProcessorsAtPackageVersion(*machine), 1u);
}

} // namespace
