// The fault sweep in process: the main job on the default machine with one
// fault at one request, run the way the deployment host runs it (the
// install-status property, then Install when an update applies), so that the
// device tree can be read after each discovery: no device may be in the tree
// twice (a unique id is unique within each device type), and no run may
// claim success while an enclosure processor is left below the package's
// version.
//
// The host's fault sweep (tests/host/fault_sweep_test.cpp) cannot see the
// tree of its child process; this runs its sample (tests/support/
// fault_sweep_cases.h) and, over the SMP requests of the adapter's topology
// walks, a failed and an empty REPORT GENERAL of each expander and a failed
// and an empty DISCOVER of each expander phy, in the status run's second
// walk (the drive discovery, after the enclosure discovery's walk has read
// the same expander) and in the Install's first walk (the enclosure
// discovery whose tree the flash reads).
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "core/devices/device_factory.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/builders/sample_machines.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine.h"
#include "platform/sim/request_fault.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/support/fault_sweep_cases.h"

#include "calls_over_back_end.h"
#include "platform/win32/back_end.h"
#include "main_job_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Machine;
using Platform::Sim::RequestFaultKind;

// Unique ids found more than once within a device type, as "type id" texts.
void FindTwice(const Common::shared_ptr<Core::Device>& device,
               std::map<std::string, std::map<std::string, int>>& seen,
               std::vector<std::string>& twice) {
    const std::string type = device->GetAttributeText(ATTR_NAME_TYPE);
    const std::string id = device->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    if (++seen[type][id] == 2) {
        twice.push_back(type + " " + id);
    }
    for (auto child = device->ChildrenBegin(); child != device->ChildrenEnd(); ++child) {
        FindTwice(*child, seen, twice);
    }
}

std::vector<std::string> DevicesTwice() {
    std::map<std::string, std::map<std::string, int>> seen;
    std::vector<std::string> twice;
    FindTwice(Core::DeviceFactory().GetRootDevice(), seen, twice);
    return twice;
}

// How many devices of the type have the unique id.
size_t CountOf(const Common::shared_ptr<Core::Device>& device, const std::string& type,
               const std::string& id) {
    size_t count = device->AttributeEquals(ATTR_NAME_TYPE, type) &&
                   device->AttributeEquals(ATTR_NAME_UNIQUE_ID, id);
    for (auto child = device->ChildrenBegin(); child != device->ChildrenEnd(); ++child) {
        count += CountOf(*child, type, id);
    }
    return count;
}

struct Outcome : EngineTest::MainJobOutcome {
    bool landed = false;
    // Devices twice in the tree after the status run and after the Install.
    std::vector<std::string> twiceAfterStatus, twiceAfterInstall;
    // Each drive behind the adapter's second expander, counted after each run.
    std::map<std::string, size_t> drivesAfterStatus, drivesAfterInstall;
    std::string oldProcessors; // processors left below 2.00
    std::string requests;      // the machine's request list
};

const char* const kSecondExpanderDrives[] = {"NONTAPD:500A0BD000000200", "NONTAPD:500A0BD000000201",
                                             "NONTAPD:500A0BD000000202", "NONTAPD:500A0BD000000203"};

std::map<std::string, size_t> CountSecondExpanderDrives() {
    std::map<std::string, size_t> counts;
    for (const char* id : kSecondExpanderDrives) {
        counts[id] = CountOf(Core::DeviceFactory().GetRootDevice(),
                             ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE, id);
    }
    return counts;
}

class DiscoveryFaultTree : public EngineTest::MainJobFixture {
protected:
    void SetUp() override {
        MainJobFixture::SetUp();
        CopyPackage("../package");
    }
    // Leaves the tree empty, as later tests of the process expect it.
    void TearDown() override {
        Platform::InstallBackEnd(nullptr);
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
        MainJobFixture::TearDown();
    }

    // A fresh default machine installed with the fault (request 0: none),
    // and an empty tree.
    std::shared_ptr<Machine> InstallFreshMachine(size_t request, RequestFaultKind kind) {
        std::shared_ptr<Machine> machine = build_();
        if (request != 0) {
            machine->ScriptRequestFault(request, kind);
        }
        machine->SetRequestLogLimits(1u << 20, 64);
        Platform::InstallBackEnd(nullptr);
        Platform::Sim::InstallMachine(machine);
        if (throughWindows_) {
            // The Windows storage back end between the system and the
            // machine's devices.
            Platform::InstallBackEnd(Platform::Win32::MakeWindowsBackEnd(
                std::make_shared<EngineTest::CallsOverBackEnd>(Platform::InstalledBackEnd())));
        }
        Interface::SysMod::CacheResetForTesting();
        Core::DeviceFactory().GetRootDevice()->Reset();
        return machine;
    }

    // One host process on a fresh default machine with the fault (request 0:
    // none), starting from an empty tree and the engine's state at load.
    Outcome Run(size_t request, RequestFaultKind kind) {
        Outcome outcome;
        std::shared_ptr<Machine> machine = InstallFreshMachine(request, kind);
        static_cast<EngineTest::MainJobOutcome&>(outcome) = RunMainJob(
            [&] {
                outcome.twiceAfterStatus = DevicesTwice();
                outcome.drivesAfterStatus = CountSecondExpanderDrives();
            },
            [&] {
                outcome.twiceAfterInstall = DevicesTwice();
                outcome.drivesAfterInstall = CountSecondExpanderDrives();
            });
        outcome.landed = machine->RequestFaultLanded();
        Platform::Sim::ForEachSep(*machine, [&](const std::string& place, Platform::Sim::Sep& sep) {
            const std::string& deferred = sep.Firmware().DeferredRevision();
            if ((deferred.empty() ? sep.Firmware().Revision() : deferred) != "2.00") {
                outcome.oldProcessors += place + " ";
            }
        });
        outcome.requests = Platform::Sim::DescribeControlRequests(*machine);
        Platform::Sim::UninstallMachine();
        return outcome;
    }

    // What a run that only looks answered, with the component log and the
    // report it wrote.
    struct Look {
        int32_t result = -1;
        std::string text, log, report, requests;
        bool landed = false;
    };

    // One host process that calls Install at once with the command line
    // ("-q", "/d out.xml") on a fresh default machine with the fault
    // (request 0: none).
    Look RunLooking(size_t request, RequestFaultKind kind, const std::u16string& commandLine) {
        Look look;
        std::shared_ptr<Machine> machine = InstallFreshMachine(request, kind);
        std::filesystem::remove("out.xml");
        ClearLog();
        EngineTest::MainJobOutcome outcome = RunMainJob(nullptr, nullptr, commandLine, false);
        look.result = outcome.installResult;
        look.text = outcome.installText;
        look.log = LogText();
        look.report = FileExists("out.xml") ? ReadFile("out.xml") : std::string();
        look.landed = machine->RequestFaultLanded();
        look.requests = Platform::Sim::DescribeControlRequests(*machine);
        Platform::Sim::UninstallMachine();
        return look;
    }

    // What the run claims against what it did: no success while a
    // processor is old, and no device twice in the tree.
    static void ExpectTrue(const Outcome& outcome) {
        const bool claimsSuccess =
            (outcome.installed && (outcome.installResult == 2 ||
                                   outcome.installText.find("\nComplete Success") != std::string::npos)) ||
            outcome.status == 1 || outcome.status == 6;
        EXPECT_FALSE(claimsSuccess && !outcome.oldProcessors.empty())
            << "status " << outcome.status << ", install " << outcome.installResult << ", old: "
            << outcome.oldProcessors << "\n"
            << outcome.installText;
        EXPECT_EQ(outcome.twiceAfterStatus, std::vector<std::string>());
        EXPECT_EQ(outcome.twiceAfterInstall, std::vector<std::string>());
    }

    // The sample sweep's runs, each kind at three of its requests.
    void SweepTheSample();

    // The machine each run starts from, and whether the system reaches it
    // through the Windows storage back end.
    std::function<std::shared_ptr<Machine>()> build_ = [] { return Platform::Sim::BuildDefaultMachine().machine; };
    bool throughWindows_ = false;
};

using FaultSweep::Request;

// The sweep's fault kinds.
const std::vector<std::string> kKinds = {
    "failed", "return-code", "check-condition", "busy", "vanish", "short-reply", "throw", "gave-up"};

std::vector<Request> ReadRequests(const std::string& text) {
    size_t total = 0;
    return FaultSweep::ReadRequests(text, total);
}

// The SMP requests of one walk of the adapter's topology: the walks are
// counted by their first REPORT GENERAL (to the first expander); `walk` from 1.
std::vector<Request> SmpRequestsOfWalk(const std::vector<Request>& requests, int walk) {
    const std::string first = "CSMI:0:500A0B5000000001";
    std::vector<Request> found;
    int at = 0;
    for (const Request& request : requests) {
        if (request.command == "smp-0x00" && request.target == first) {
            ++at;
        }
        if (at == walk && request.command.compare(0, 4, "smp-") == 0) {
            found.push_back(request);
        }
    }
    return found;
}

TEST_F(DiscoveryFaultTree, TheCleanRunFlashesEveryProcessorAndHoldsEachDeviceOnce) {
    Outcome clean = Run(0, RequestFaultKind::Failed);
    EXPECT_EQ(clean.status, 2);
    EXPECT_EQ(clean.installResult, 2) << clean.installText;
    EXPECT_NE(clean.installText.find("\nComplete Success - Requires Reboot\n"), std::string::npos)
        << clean.installText;
    EXPECT_EQ(clean.oldProcessors, "");
    ExpectTrue(clean);
    for (const char* id : kSecondExpanderDrives) {
        EXPECT_EQ(clean.drivesAfterStatus[id], 1u) << id;
        EXPECT_EQ(clean.drivesAfterInstall[id], 1u) << id;
    }
    // The status run and the Install each walk the topology twice before
    // the flash: each walk asks REPORT GENERAL of the three expanders and
    // DISCOVER of their 48 phys.
    const std::vector<Request> requests = ReadRequests(clean.requests);
    for (int walk = 1; walk <= 4; ++walk) {
        EXPECT_EQ(SmpRequestsOfWalk(requests, walk).size(), 51u) << walk;
    }
}

// The DISCOVER that reaches the second expander's processor's phy fails (or
// comes back empty) in the status run's second walk, the drive discovery's:
// the enclosure discovery's walk of the same pass read the processor and
// published its enclosure with the four drives. The drive discovery must not
// publish them again below the adapter.
TEST_F(DiscoveryFaultTree, AProcessorNotListedByOneWalkLeavesItsDrivesInTheTreeOnce) {
    const std::vector<Request> requests = ReadRequests(Run(0, RequestFaultKind::Failed).requests);
    const std::vector<Request> walk = SmpRequestsOfWalk(requests, 2);
    // The second expander's phy 0, where its processor is.
    size_t request = 0;
    for (const Request& smp : walk) {
        if (smp.target == "CSMI:0:500A0B5000000002" && smp.command == "smp-0x10") {
            request = smp.number;
            break;
        }
    }
    ASSERT_NE(request, 0u);
    for (RequestFaultKind kind : {RequestFaultKind::Failed, RequestFaultKind::ShortReply}) {
        SCOPED_TRACE(Platform::Sim::RequestFaultKindName(kind));
        Outcome outcome = Run(request, kind);
        EXPECT_TRUE(outcome.landed);
        ExpectTrue(outcome);
        for (const char* id : kSecondExpanderDrives) {
            EXPECT_EQ(outcome.drivesAfterStatus[id], 1u) << id;
        }
    }
}

// The host sweep's sample, each run with its tree read.
TEST_F(DiscoveryFaultTree, TheSweepsSampleLeavesNoDeviceTwiceAndClaimsNoFalseSuccess) {
    for (const bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "through the Windows storage back end" : "on the simulated stack");
        throughWindows_ = windows;
        SweepTheSample();
    }
}

void DiscoveryFaultTree::SweepTheSample() {
    const std::vector<Request> requests = ReadRequests(Run(0, RequestFaultKind::Failed).requests);
    const Request* activation = FaultSweep::ActivationRequest(requests);
    ASSERT_NE(activation, nullptr);
    const std::vector<FaultSweep::Case> cases = FaultSweep::SampleCases(requests, kKinds, activation);
    EXPECT_GE(cases.size(), 3 * kKinds.size());
    size_t landed = 0;
    for (const FaultSweep::Case& c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.request) + " " + c.kind);
        RequestFaultKind kind = RequestFaultKind::Failed;
        ASSERT_TRUE(Platform::Sim::ParseRequestFaultKind(c.kind, kind));
        Outcome outcome = Run(c.request, kind);
        landed += outcome.landed;
        ExpectTrue(outcome);
    }
    EXPECT_GT(landed, 0u);
}

// The plain machine's window (processors behind plain adapters and the one
// straight on a CSMI adapter's phy; FaultSweep::InPlainWindow), each kind
// alone at three of its requests, each run with its tree read.
TEST_F(DiscoveryFaultTree, ThePlainWindowLeavesNoDeviceTwiceAndClaimsNoFalseSuccess) {
    build_ = &Platform::Sim::BuildPlainMachine;
    CopyPackage("plain");
    Outcome clean = Run(0, RequestFaultKind::Failed);
    EXPECT_EQ(clean.installResult, 2) << clean.installText;
    EXPECT_EQ(clean.oldProcessors, "");
    ExpectTrue(clean);
    const std::vector<Request> requests = ReadRequests(clean.requests);
    size_t landed = 0, runs = 0;
    for (const FaultSweep::Case& c : FaultSweep::WindowCases(requests, kKinds, &FaultSweep::InPlainWindow)) {
        if (!c.signals.empty()) {
            continue; // the host's sweep sends the stops
        }
        SCOPED_TRACE("request " + std::to_string(c.request) + " " + c.kind);
        RequestFaultKind kind = RequestFaultKind::Failed;
        ASSERT_TRUE(Platform::Sim::ParseRequestFaultKind(c.kind, kind));
        const auto request = std::find_if(requests.begin(), requests.end(),
                                          [&](const Request& r) { return r.number == c.request; });
        ASSERT_NE(request, requests.end());
        Outcome outcome = Run(c.request, kind);
        ++runs;
        landed += outcome.landed;
        if (FaultSweep::KnownOpenClass(*request, c.kind).empty()) {
            ExpectTrue(outcome);
        }
    }
    EXPECT_GE(runs, 3 * kKinds.size());
    EXPECT_GT(landed, 0u);
}

// A query ("-q") and a discovery report ("/d") under each fault of the
// sample (taken from a clean "/d", whose discovery both make): one whose
// discovery could not read everything ("Discovery of ... incomplete" in the
// component log) answers "\nError\n" and 0, never success; the two answer
// alike; and a "/d" that answers success wrote the clean run's report byte
// for byte (what the component cannot tell from an empty slot aside).
TEST_F(DiscoveryFaultTree, NoQueryOrDiscoveryOfTheSampleCallsAnIncompleteDiscoverySuccess) {
    const Look clean = RunLooking(0, RequestFaultKind::Failed, u"host.exe /d out.xml");
    ASSERT_EQ(clean.result, 1) << clean.text;
    ASSERT_NE(clean.text.find("\nDiscovery Successful\n"), std::string::npos) << clean.text;
    ASSERT_NE(clean.report.find("</qz_rom_discovery>\n"), std::string::npos);
    const std::vector<Request> requests = ReadRequests(clean.requests);
    const std::vector<FaultSweep::Case> cases = FaultSweep::SampleCases(requests, kKinds, nullptr);
    EXPECT_GE(cases.size(), 3 * kKinds.size());
    size_t landed = 0, incomplete = 0;
    for (const FaultSweep::Case& c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.request) + " " + c.kind);
        RequestFaultKind kind = RequestFaultKind::Failed;
        ASSERT_TRUE(Platform::Sim::ParseRequestFaultKind(c.kind, kind));
        const Look discovery = RunLooking(c.request, kind, u"host.exe /d out.xml");
        const Look query = RunLooking(c.request, kind, u"host.exe -q");
        landed += discovery.landed;
        EXPECT_EQ(query.result, discovery.result) << query.text << discovery.text;
        for (const Look* look : {&discovery, &query}) {
            if (look->log.find(" incomplete, could not read: ") != std::string::npos) {
                EXPECT_EQ(look->result, 0) << look->text;
                EXPECT_NE(look->text.find("\nError\n"), std::string::npos) << look->text;
            }
        }
        incomplete += discovery.result == 0;
        // The report is always whole, and the clean one when called a success.
        EXPECT_NE(discovery.report.find("</qz_rom_discovery>\n"), std::string::npos) << discovery.log;
        const Request* faulted = nullptr;
        for (const Request& request : requests) {
            faulted = request.number == c.request ? &request : faulted;
        }
        if (discovery.result == 1 && (faulted == nullptr || FaultSweep::KnownOpenClass(*faulted, c.kind).empty())) {
            EXPECT_EQ(discovery.report, clean.report) << discovery.log;
        }
    }
    EXPECT_GT(landed, 0u);
    EXPECT_GT(incomplete, 0u);
}

// Every SMP request of a walk, failed and answered empty: one test per walk
// and expander, so that they run side by side.
struct SweepPart {
    int walk;             // 2: the status run's drive discovery; 3: the Install's enclosure discovery
    const char* expander; // its SAS address
};

class DiscoveryFaultSweep : public DiscoveryFaultTree, public ::testing::WithParamInterface<SweepPart> {};

TEST_P(DiscoveryFaultSweep, NoSmpFaultGivesAFalseSuccessOrADeviceTwice) {
    const SweepPart part = GetParam();
    const std::vector<Request> requests = ReadRequests(Run(0, RequestFaultKind::Failed).requests);
    size_t runs = 0;
    for (const Request& smp : SmpRequestsOfWalk(requests, part.walk)) {
        if (smp.target != std::string("CSMI:0:") + part.expander) {
            continue;
        }
        for (RequestFaultKind kind : {RequestFaultKind::Failed, RequestFaultKind::ShortReply}) {
            SCOPED_TRACE("request " + std::to_string(smp.number) + " " + smp.command + " " +
                         Platform::Sim::RequestFaultKindName(kind));
            Outcome outcome = Run(smp.number, kind);
            EXPECT_TRUE(outcome.landed);
            ExpectTrue(outcome);
            ++runs;
        }
    }
    // REPORT GENERAL and 16 phys, two kinds each.
    EXPECT_EQ(runs, 34u);
}

INSTANTIATE_TEST_SUITE_P(Walks, DiscoveryFaultSweep,
                         ::testing::Values(SweepPart{2, "500A0B5000000001"}, SweepPart{2, "500A0B5000000002"},
                                           SweepPart{2, "500A0B5000000003"}, SweepPart{3, "500A0B5000000001"},
                                           SweepPart{3, "500A0B5000000002"}, SweepPart{3, "500A0B5000000003"}),
                         [](const ::testing::TestParamInfo<SweepPart>& info) {
                             return std::string(info.param.walk == 2 ? "StatusRun_" : "Install_") +
                                    info.param.expander;
                         });

} // namespace
