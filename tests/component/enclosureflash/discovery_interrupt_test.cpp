// A stop during a discovery does not wait for the discovery. Nothing is at
// risk before the first flash, so a SIGTERM that arrives while the status
// query's or the Install's discovery waits (an expander's phys read 50 ms
// apart, a controller's retries 2 s apart) cuts those waits: the discovery
// ends at once, incomplete (its adapter named, never read as devices
// absent), and the call ends interrupted with nothing flashed. In process,
// on the virtual clock: the signal comes as a chosen request arrives, and
// the virtual time from it to the call's end is what a real run would wait.
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/machine.h"
#include "platform/sim/request_fault.h"
#include "platform/sim/request_log.h"
#include "platform/threads/clock.h"
#include "sysmod/cache/cache_switches.h"
#include "core/devices/device.h"
#include "core/devices/device_factory.h"
#include "tests/support/fault_sweep_cases.h"

#include "main_job_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Machine;

// The test program's own SIGTERM handler (EngineTest::OwnSignalHandler).
std::atomic<int> handedOnStops{0};
void CountHandedOn(int) {
    ++handedOnStops;
}

// The most virtual time a cut discovery may take from the signal to the
// call's end: a few requests, no waits.
constexpr uint64_t kCutDiscoveryMilliseconds = 1000;

using EngineTest::ProcessorsAtPackageVersion;

// Fixed-format sense at its literal offsets: the key (byte 2), the
// additional length (7), the ASC and ASCQ (12, 13).
Platform::Sim::Bytes FixedSense(uint8_t key, uint8_t asc) {
    Platform::Sim::Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    return sense;
}

class DiscoveryInterrupt : public EngineTest::MainJobFixture {
protected:
    void SetUp() override {
        MainJobFixture::SetUp();
        ownHandler_.reset(new EngineTest::OwnSignalHandler(SIGTERM, &CountHandedOn));
        handedOnStops = 0;
        CopyPackage("../package");
    }
    void TearDown() override {
        ownHandler_.reset();
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
        MainJobFixture::TearDown();
    }

    struct Run {
        EngineTest::MainJobOutcome outcome;
        std::vector<uint64_t> ticks; // of each control request, from the first
        std::vector<std::string> commands;
        uint64_t end = 0; // the virtual clock when the calls ended
        size_t flashed = 0;
        std::string log;
    };

    // One host process on a fresh default machine with `faults` scripted,
    // and the signal at request `signalAt` (none when 0).
    Run RunOnce(const std::function<void(Platform::Sim::DefaultMachine&)>& faults, bool askStatus,
                size_t signalAt) {
        Platform::Sim::DefaultMachine built = Platform::Sim::BuildDefaultMachine();
        std::shared_ptr<Machine> machine = built.machine;
        machine->SetRequestLogLimits(1u << 20, 64);
        if (faults) {
            faults(built);
        }
        if (signalAt != 0) {
            machine->ScriptRequestSignal(signalAt, SIGTERM);
        }
        Platform::Sim::InstallMachine(machine);
        Interface::SysMod::CacheResetForTesting();
        Core::DeviceFactory().GetRootDevice()->Reset();
        ClearLog();
        Run run;
        testing::internal::CaptureStderr();
        run.outcome = RunMainJob(nullptr, nullptr, u"host.exe", askStatus);
        testing::internal::GetCapturedStderr();
        run.end = Platform::TickMilliseconds();
        run.log = LogText();
        run.flashed = ProcessorsAtPackageVersion(*machine);
        for (const Platform::Sim::LoggedRequest& request : machine->RequestLog()) {
            if (request.kind != Platform::Sim::RequestKind::Open) {
                run.ticks.push_back(request.tick);
            }
        }
        size_t total = 0;
        for (const FaultSweep::Request& request :
             FaultSweep::ReadRequests(Platform::Sim::DescribeControlRequests(*machine), total)) {
            run.commands.resize(request.number);
            run.commands[request.number - 1] = request.command;
        }
        Platform::Sim::UninstallMachine();
        return run;
    }

private:
    std::unique_ptr<EngineTest::OwnSignalHandler> ownHandler_;
};

// The number (from 1) of the n-th request of the command; 0 when none.
size_t NthOf(const std::vector<std::string>& commands, const std::string& command, int n) {
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i] == command && --n == 0) {
            return i + 1;
        }
    }
    return 0;
}

// The controller answers its first `times` identify commands (0x11) NOT
// READY, becoming ready (04h): the discovery retries each 2 s.
void ControllerBecomingReady(Platform::Sim::DefaultMachine& machine, int times) {
    Platform::Sim::ScsiReply notReady;
    notReady.status = 0x02; // CHECK CONDITION
    notReady.sense = FixedSense(0x02, 0x04);
    machine.controller->ScriptControllerReply(notReady, times, 0x11);
}

// A stop at a request inside a long discovery wait ends the call within a
// bounded virtual time, however long the discovery had still to wait: the
// status query then answers a failure (7), never "no device" (6), and calls
// no Install; the Install answers "User Interrupted" and flashes nothing.
// The adapter whose walk was cut is named incomplete in the log.
TEST_F(DiscoveryInterrupt, AStopDuringADiscoveryEndsItAtOnce) {
    struct Case {
        const char* name;
        bool query; // the status query's discovery (else an Install called at once)
        std::function<void(Platform::Sim::DefaultMachine&)> faults;
        const char* command; // the signal arrives with the n-th request of it
        int nth;
        const char* incomplete; // in the log's "Discovery of ... incomplete" line
    } cases[] = {
        {"the status query, between an expander's phys", true, nullptr, "smp-0x10", 3,
         "Discovery of \\\\.\\Scsi1: incomplete, could not read: SMP DISCOVER of phys "},
        {"the Install's discovery, between an expander's phys", false, nullptr, "smp-0x10", 3,
         "Discovery of \\\\.\\Scsi1: incomplete, could not read: SMP DISCOVER of phys "},
        // 40 retries: 80 s of waiting, within the 60 retries a command has.
        {"the status query, between a controller's retries", true,
         [](Platform::Sim::DefaultMachine& m) { ControllerBecomingReady(m, 40); }, "ciss-0x26-0x11", 2,
         "Discovery of \\\\.\\Scsi0: incomplete"},
        {"the Install's discovery, between a controller's retries", false,
         [](Platform::Sim::DefaultMachine& m) { ControllerBecomingReady(m, 40); }, "ciss-0x26-0x11", 2,
         "Discovery of \\\\.\\Scsi0: incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run clean = RunOnce(c.faults, c.query, 0);
        const size_t at = NthOf(clean.commands, c.command, c.nth);
        ASSERT_NE(at, 0u);
        ASSERT_LE(at, clean.ticks.size());
        // Without the stop the call still had long to wait after that
        // request: the bound below says something.
        EXPECT_GT(clean.end - clean.ticks[at - 1], 5 * kCutDiscoveryMilliseconds);

        const Run stopped = RunOnce(c.faults, c.query, at);
        ASSERT_GE(stopped.ticks.size(), at);
        EXPECT_LE(stopped.end - stopped.ticks[at - 1], kCutDiscoveryMilliseconds);
        EXPECT_EQ(handedOnStops.exchange(0), 1);
        EXPECT_EQ(stopped.flashed, 0u);
        EXPECT_NE(stopped.log.find(c.incomplete), std::string::npos) << stopped.log;
        EXPECT_EQ(stopped.log.find("No Device Found"), std::string::npos) << stopped.log;
        if (c.query) {
            EXPECT_EQ(stopped.outcome.status, 7);
            EXPECT_FALSE(stopped.outcome.installed);
        } else {
            EXPECT_NE(stopped.outcome.installText.find("\nUser Interrupted\n"), std::string::npos)
                << stopped.outcome.installText;
        }
    }
}

} // namespace
