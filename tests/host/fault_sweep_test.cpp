// The fault sweep: the host runs an Install once per device request and
// fault kind, with that one fault injected (a fresh process, so a fresh
// simulated machine and engine state, per run, on virtual time), alone or
// with stop signals around it, over the roads of every sample machine: the
// enclosure processors of the default machine with the sample package; the
// same with only the processor its controller holds outside every enclosure
// out of date, at a revision of its own; the mixed and the large machines
// with their packages; the controller firmware and cache module of the
// two-controller machine with the controller package
// (packages/controller-flash); and the default machine with a flash budget
// run out and an interrupt after it. The rule (Judge): no success (exit 0
// or 3, "Complete Success", return 2) while a part the package carries is
// left below the package's version; no exit 1 (nothing changed) unless the
// state file is as it started, nor beside a device line saying updated or
// downgraded; no fewer device lines naming a change than state entries that
// changed; the exit status the one its `Result:` word names; the state file
// and request log written (RunCase); no crash and no sanitizer report.
// Where the parts are named, no run may log "Updated:"
// for a product one of whose processors was left old without the line of
// the controller that left it, and no device list not called incomplete
// may disagree with the machine's state file. The judge itself is tried on
// canned runs that break each part of the rule, none of which may pass.
//
// In the suite a sample of the requests runs (tests/support/
// fault_sweep_cases.h: each kind alone, each kind with a stop one request
// before and at its request, the rows each road's flash offers, the budget's
// spread of interrupts); VASK_FAULT_SWEEP=full runs every request with the
// settings of ReadFullSettings (scripts/fault_sweep.sh),
// VASK_FAULT_SWEEP_JOBS=n runs n hosts at a time, VASK_FAULT_SWEEP_FROM=n
// and VASK_FAULT_SWEEP_TO=m bound the requests. The figures are printed
// (docs/simulator.md).
#include "host_run.h"
#include "tests/support/fault_sweep_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using FaultSweep::Case;
using FaultSweep::KnownOpenClass;
using FaultSweep::Request;
using HostTest::HostRun;
using HostTest::RunFolder;

// A part of the machine the package flashes, as the state file names it:
// what it is (for an enclosure processor, its product), the version the
// package carries and its name in the host's device list.
struct Part {
    std::string label;
    double packageVersion;
    std::string listed;
};

// One road: its package (empty: the sample package), the machine (a
// built-in one the description starts from, `<machine base="...">`, or a
// sample machine's description, platform/sim/machines/<name>.xml), the
// machine's state file before the run (empty: none, the machine's own
// revisions), the parts, whether "Updated:" lines name products (the
// enclosure-processor roads), and what the suite's sample runs on it.
struct Road {
    std::string package;
    std::string base;
    std::string sampleMachine;
    std::string state;
    // Empty: every entry of the clean run's state file, at the revision the
    // clean run left, unnamed (the large machine's 200 processors): the rules
    // that need no names hold for them.
    std::map<std::string, Part> parts;
    bool updatedLines;
    // The sample: each kind alone (SampleCases, the throws in the flash
    // run's own discovery, the vanish at the re-read); each kind with a stop
    // signal one request before and at its request (InterruptedCases); the
    // rows the road's flash offers (FirstDownloadThrows,
    // AfterControllerFlashThrows, DoubleStop).
    bool faultsAlone = true;
    bool faultsWithAStop = true;
    bool rows = true;
};

// The road's machine, `inside` put before its end (the faults).
std::string MachineOf(const Road& road, const std::string& inside) {
    if (!road.sampleMachine.empty()) {
        return HostTest::WithInside(HostTest::SampleMachine(road.sampleMachine), inside);
    }
    return "<machine base=\"" + road.base + "\">" + inside + "</machine>";
}

std::string MachineName(const Road& road) {
    return road.sampleMachine.empty() ? road.base : road.sampleMachine;
}

const double kPackageVersion = 2.00;

Road ProcessorRoad() {
    Road road;
    road.base = "default";
    for (const auto& processor : HostTest::kDefaultMachineProducts) {
        road.parts[processor.first] = Part{processor.second, kPackageVersion, "processor " + processor.second};
    }
    road.updatedLines = true;
    return road;
}

// The default machine with every processor at the package's version but the
// one its controller holds outside every enclosure, at a revision no other
// processor has: only the examination of that processor finds the update.
Road OutsideProcessorRoad() {
    Road road = ProcessorRoad();
    const std::string outside = "\\\\.\\Scsi0:/CISS:0000000000001301";
    EXPECT_EQ(road.parts.count(outside), 1u);
    for (const auto& part : road.parts) {
        road.state += part.first + (part.first == outside ? " 1.64\n" : " 2.00\n");
    }
    road.faultsWithAStop = false;
    road.rows = false;
    return road;
}

// The mixed sample machine (platform/sim/machines/mixed.xml, packages/mixed):
// six products, two processors on one box of the controller, the adapter's
// three; the package carries 2.00 for each. In the suite: each kind with a
// stop and the rows.
Road MixedRoad() {
    Road road;
    road.package = "mixed";
    road.sampleMachine = "mixed";
    const std::pair<const char*, const char*> processors[] = {
        {"\\\\.\\Scsi0:/CISS:0000000000001001", "SEP-PRODUCT-06"},
        {"\\\\.\\Scsi0:/CISS:0000000000001101", "SEP-PRODUCT-06"},
        {"\\\\.\\Scsi0:/CISS:0000000000001201", "SEP-PRODUCT-07"},
        {"\\\\.\\Scsi0:/CISS:0000000000001401", "SEP-PRODUCT-02"},
        {"\\\\.\\Scsi0:/CISS:0000000000001601", "SEP-PRODUCT-01"},
        {"\\\\.\\Scsi0:/CISS:0000000000002801", "SEP-PRODUCT-01"},
        {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0", "SEP-PRODUCT-03"},
        {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0", "SEP-PRODUCT-08"},
        {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:12/X500A0B5000000003:0",
         "SEP-PRODUCT-01"},
    };
    for (const auto& processor : processors) {
        road.parts[processor.first] =
            Part{processor.second, kPackageVersion, std::string("processor ") + processor.second};
    }
    road.updatedLines = true;
    road.faultsAlone = false;
    return road;
}

// The large sample machine (platform/sim/machines/large.xml,
// packages/large): 200 processors behind ten adapters, a run of about 19,000
// requests whose request log keeps the last 4,096 entries (its flash
// included). Its parts are read from the clean run; in the suite only its
// rows run (a run takes about 15 s under the sanitizers).
Road LargeRoad() {
    Road road;
    road.package = "large";
    road.sampleMachine = "large";
    road.updatedLines = false;
    road.faultsAlone = false;
    road.faultsWithAStop = false;
    return road;
}

// The two controllers of the controller-flash machine and the first one's
// cache module; the controller package carries controller firmware 2.00 and
// cache-module firmware 5.
Road ControllerRoad() {
    Road road;
    road.package = "controller-flash";
    road.base = "controller-flash";
    road.parts["\\\\.\\Scsi0:/CISS:0000000000000000/firmware"] = Part{"controller-0", 2.00, "controller Q510x"};
    road.parts["\\\\.\\Scsi0:/CISS:0000000000000000/cache-module"] = Part{"cache-module", 5.0, "cache module FBWC"};
    road.parts["\\\\.\\Scsi1:/CISS:0000000000000000/firmware"] = Part{"controller-1", 2.00, "controller V163"};
    road.updatedLines = false;
    return road;
}

const char* const kKinds[] = {"failed",      "return-code", "check-condition", "busy", "vanish",
                              "short-reply", "throw"};

struct Outcome {
    bool landed = false;
    std::string result; // complete, partial, failure, not-installed, crashed
    bool falseSuccess = false;
    bool falseUpdated = false;
    bool listDisagrees = false; // a device list not called incomplete that the state file contradicts
    bool falseFailure = false;  // exit 1 ("nothing changed") beside a changed state file, or a
                                // device line saying updated or downgraded
    bool fewerLines = false;    // fewer device lines naming a change than state entries that changed
    bool wrongStatus = false;   // an exit status not the one its `Result:` word names (or none)
    bool unwritten = false;     // the machine's state file or request log not written
    bool sanitizer = false;
    std::string detail;
};

std::string Classify(const HostRun& run) {
    if (run.exitCode < 0 || run.out.find("Install status: ") == std::string::npos) {
        return "crashed";
    }
    if (run.out.find("Install Started") == std::string::npos) {
        return "not-installed";
    }
    if (run.out.find("\nComplete Success") != std::string::npos) {
        return "complete";
    }
    if (run.out.find("\nPartial Success") != std::string::npos) {
        return "partial";
    }
    return "failure";
}

std::unique_ptr<RunFolder> FolderFor(const Road& road) {
    std::unique_ptr<RunFolder> folder(road.package.empty() ? new RunFolder() : new RunFolder(road.package, {}));
    if (!road.state.empty()) {
        std::filesystem::create_directories(folder->Path() / "sandbox");
        folder->Write("sandbox/vask-machine-state.txt", road.state);
    }
    return folder;
}

// The machine's state file as a run of the road starts: the road's own
// state, else the one a run that flashes nothing ("-q") leaves on the
// machine as built. Read once per machine.
std::map<std::string, std::string> StartState(const Road& road) {
    std::map<std::string, std::string> start;
    if (!road.state.empty()) {
        std::istringstream in(road.state);
        for (std::string place, revision; in >> place >> revision;) {
            start[place] = revision;
        }
        return start;
    }
    static std::mutex lock;
    static std::map<std::string, std::map<std::string, std::string>> built;
    std::lock_guard<std::mutex> hold(lock);
    auto known = built.find(MachineName(road));
    if (known != built.end()) {
        return known->second;
    }
    std::unique_ptr<RunFolder> folder = FolderFor(road);
    const HostRun query = folder->Run({"-q"}, MachineOf(road, ""));
    EXPECT_EQ(query.exitCode, 0) << query.out << query.err;
    start = HostTest::ReadMachineState(*folder);
    EXPECT_EQ(start.size(), road.parts.size()) << MachineName(road);
    built[MachineName(road)] = start;
    return start;
}

// What a run of the road claimed against what the machine's state file
// holds; `label` names the fault in the detail of a wrong claim.
Outcome Judge(const Road& road, const RunFolder& folder, const HostRun& run, const std::string& label) {
    Outcome outcome;
    outcome.result = Classify(run);
    outcome.sanitizer = HostTest::HasSanitizerReport(run.err);
    outcome.landed = folder.Read("sandbox/vask-requests.txt").find("fault landed") != std::string::npos;
    std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
    std::string log = folder.LogText();
    std::string oldProducts;
    for (const auto& part : road.parts) {
        auto found = state.find(part.first);
        double revision = found == state.end() ? 0.0 : std::atof(found->second.c_str());
        if (revision + 1e-6 < part.second.packageVersion) {
            const std::string& product = part.second.label.empty() ? part.first : part.second.label;
            if (oldProducts.find(product) == std::string::npos) {
                oldProducts += product + " ";
            }
            // "Updated:" is written per controller: one for a product that
            // another controller flashed is true only beside the line of the
            // controller that left this processor old: its failure, or the
            // interrupt that came before its flash.
            if (road.updatedLines && log.find("Updated: " + product + " ") != std::string::npos &&
                log.find("Failed Updating: " + product + " ") == std::string::npos &&
                log.find("Not flashed (run interrupted): " + product + "\n") == std::string::npos) {
                outcome.falseUpdated = true;
            }
        }
    }
    // A success exit status (0, or 3 with a reboot) with a processor left old.
    if (!oldProducts.empty() &&
        (run.exitCode == 0 || run.exitCode == 3 || outcome.result == "complete")) {
        outcome.falseSuccess = true;
    }
    // The host reads its device list from its own channel, whatever became
    // of the log file: unless its heading says it is incomplete, every part
    // it calls updated (or downgraded) is one the state file holds at the
    // package's version, and every part the state file holds there that
    // started below it is named in it (updated, or failed when the
    // component could not tell that its flash took).
    const HostTest::DeviceList list = HostTest::ReadDeviceList(run.out);
    const std::map<std::string, std::string> before = StartState(road);
    std::string disagreement;
    // Exit 1 says the run changed nothing: never beside a state file that
    // is not as it started, nor beside a line that says a device was updated
    // or downgraded (its verdict is partial, exit 4). A run that saved no
    // state file (the disk was full) leaves the machine as built to the next
    // run, as it started, unless the road starts from a file of its own.
    const bool saved = std::filesystem::exists(folder.Path() / "sandbox/vask-machine-state.txt");
    // The state entries not as the run started, "[place from -> to]".
    std::vector<std::string> changes;
    if (saved || !road.state.empty()) {
        std::set<std::string> places;
        for (const auto& part : before) {
            places.insert(part.first);
        }
        for (const auto& part : state) {
            places.insert(part.first);
        }
        for (const std::string& place : places) {
            auto was = before.find(place);
            auto is = state.find(place);
            const std::string from = was == before.end() ? "none" : was->second;
            const std::string to = is == state.end() ? "none" : is->second;
            if (from != to) {
                changes.push_back("[" + place + " " + from + " -> " + to + "]");
            }
        }
    }
    auto changeList = [&] {
        std::string text;
        for (const std::string& change : changes) {
            text += " " + change;
        }
        return text + "\n";
    };
    if (run.exitCode == 1 && !changes.empty()) {
        outcome.falseFailure = true;
        disagreement = "exit 1 beside a state file that changed:" + changeList();
    }
    if (run.exitCode == 1 && !list.changed.empty()) {
        outcome.falseFailure = true;
        disagreement += "exit 1 beside devices it says it changed\n";
    }
    // Every device that moved is named as changed, or possibly changed: a
    // line saying "unchanged", "not flashed", "not fully read" or "outcome
    // not recorded" names none (a run that listed nothing names none).
    if (list.namingAChange < changes.size()) {
        outcome.fewerLines = true;
        disagreement += std::to_string(list.namingAChange) + " device lines name a change, " +
                        std::to_string(changes.size()) + " state entries changed:" + changeList();
    }
    // The exit status is the one the exit table gives the last line's word.
    const std::string word = HostTest::ResultWord(run.out);
    if (run.exitCode < 0 || word.empty() || run.exitCode != HostTest::ExitStatusOfWord(word)) {
        outcome.wrongStatus = true;
        disagreement += "exit " + std::to_string(run.exitCode) +
                        (run.signal != 0 ? " (signal " + std::to_string(run.signal) + ")" : std::string()) +
                        (word.empty() ? std::string(" without a `Result:` line") : ", `Result: " + word + "`") +
                        "\n";
    }
    bool named = true;
    for (const auto& part : road.parts) {
        named = named && !part.second.listed.empty();
    }
    if (named && list.listed && !list.incomplete) {
        std::vector<std::string> held;
        std::vector<std::string> heldNames;
        for (const auto& part : road.parts) {
            auto found = state.find(part.first);
            if (found != state.end() &&
                std::fabs(std::atof(found->second.c_str()) - part.second.packageVersion) < 1e-6) {
                held.push_back(HostTest::ChangedDevice(part.second.listed, found->second));
                auto start = before.find(part.first);
                if (start == before.end() ||
                    std::atof(start->second.c_str()) + 1e-6 < part.second.packageVersion) {
                    heldNames.push_back(part.second.listed);
                }
            }
        }
        std::sort(held.begin(), held.end());
        std::sort(heldNames.begin(), heldNames.end());
        outcome.listDisagrees = !std::includes(held.begin(), held.end(), list.changed.begin(), list.changed.end()) ||
                                !std::includes(list.named.begin(), list.named.end(), heldNames.begin(), heldNames.end());
        if (outcome.listDisagrees) {
            disagreement += "the device list says changed:";
            for (const std::string& device : list.changed) {
                disagreement += " [" + device + "]";
            }
            disagreement += "; names:";
            for (const std::string& device : list.named) {
                disagreement += " [" + device + "]";
            }
            disagreement += "; the state file holds at the package's version:";
            for (const std::string& device : held) {
                disagreement += " [" + device + "]";
            }
            disagreement += "\n";
        }
    }
    if (outcome.falseSuccess || outcome.falseUpdated || outcome.listDisagrees || outcome.falseFailure ||
        outcome.fewerLines || outcome.wrongStatus || outcome.sanitizer || outcome.result == "crashed") {
        outcome.detail = label + ": exit " +
                         std::to_string(run.exitCode) + ", " + outcome.result + ", old: " +
                         oldProducts + "\n" + disagreement + run.out + run.err;
    }
    return outcome;
}

// The disk never fills in the sweeps of faults: every run that took the
// machine writes its state file and request log, however it ended (a worker
// given up included).
void JudgeFilesWritten(const RunFolder& folder, const HostRun& run, const std::string& label,
                       Outcome& outcome) {
    for (const char* file : {"sandbox/vask-machine-state.txt", "sandbox/vask-requests.txt"}) {
        if (!std::filesystem::exists(folder.Path() / file)) {
            outcome.unwritten = true;
            outcome.detail += label + ": " + file + " not written\n" +
                              (outcome.detail.empty() ? run.out + run.err : std::string());
        }
    }
}

Outcome RunCase(const Road& road, const Case& c) {
    std::unique_ptr<RunFolder> held = FolderFor(road);
    RunFolder& folder = *held;
    std::string faults;
    if (!c.kind.empty()) {
        faults = "<request-fault request=\"" + std::to_string(c.request) + "\" kind=\"" + c.kind + "\"/>";
    }
    for (const FaultSweep::Signal& signal : c.signals) {
        if (signal.before < c.request) {
            faults += "<request-fault request=\"" + std::to_string(c.request - signal.before) +
                      "\" kind=\"signal\" signal=\"" + signal.name + "\"/>";
        }
    }
    HostRun run = folder.Run(c.arguments, MachineOf(road, faults));
    Outcome outcome = Judge(road, folder, run, FaultSweep::Label(c));
    JudgeFilesWritten(folder, run, FaultSweep::Label(c), outcome);
    return outcome;
}

// The sweep's own rule, tried on canned runs of a machine of two processors
// that the package carries at 2.00, both at 1.50 before: a run that keeps
// the rule is passed, and each run that breaks one part of it is flagged
// (a sweep whose judge let such a run through would pass for ever).
struct CannedRun {
    const char* name;
    int exitCode;
    const char* verdict; // the Install's closing text
    const char* word;    // the last line's `Result:` word; null: no such line
    std::vector<const char*> deviceLines; // after "  processor SEP-PRODUCT-0N (place): "
    const char* stateAfter;               // the state file; null: none written
    bool requestsWritten;
    const char* log;                      // the component log
    const char* flagged;                  // the part of the rule broken; null: none
};

Road CannedRoad() {
    Road road;
    road.parts["P1"] = Part{"SEP-PRODUCT-01", kPackageVersion, "processor SEP-PRODUCT-01"};
    road.parts["P2"] = Part{"SEP-PRODUCT-02", kPackageVersion, "processor SEP-PRODUCT-02"};
    road.state = "P1 1.50\nP2 1.50\n";
    road.updatedLines = true;
    return road;
}

// The parts of the rule the outcome says were broken.
std::set<std::string> Broken(const Outcome& outcome) {
    std::set<std::string> broken;
    const std::pair<bool, const char*> flags[] = {
        {outcome.falseSuccess, "success with a part left old"},
        {outcome.falseUpdated, "Updated: for a product left old"},
        {outcome.listDisagrees, "device list against the state file"},
        {outcome.falseFailure, "exit 1 beside a change"},
        {outcome.fewerLines, "fewer device lines than changes"},
        {outcome.wrongStatus, "exit status not its word's"},
        {outcome.unwritten, "a file not written"},
        {outcome.sanitizer, "sanitizer report"},
        {outcome.result == "crashed", "crashed"},
    };
    for (const auto& flag : flags) {
        if (flag.first) {
            broken.insert(flag.second);
        }
    }
    return broken;
}

TEST(FaultSweep, TheJudgeFlagsEachCannedRunThatBreaksItsRule) {
    const char* const kBothUpdated = "Updated: SEP-PRODUCT-01 1.50 -> 2.00\nUpdated: SEP-PRODUCT-02 1.50 -> 2.00\n";
    const CannedRun runs[] = {
        {"a run that keeps the rule", 3, "Complete Success", "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"}, "P1 2.00\nP2 2.00\n", true,
         kBothUpdated, nullptr},
        {"a success with a device below the package", 3, "Complete Success", "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> unchanged, not flashed (not offered)"},
         "P1 2.00\nP2 1.50\n", true, "Updated: SEP-PRODUCT-01 1.50 -> 2.00\n",
         "success with a part left old"},
        {"exit 1 beside a changed state", 1, "Error", "failed",
         {"P1): 1.50 -> 2.00, failed", "P2): 1.50 -> 2.00, failed"}, "P1 2.00\nP2 2.00\n", true, "",
         "exit 1 beside a change"},
        {"exit 1 beside a line saying updated, the state as it started", 1, "Error", "failed",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> unchanged, not flashed (not offered)"},
         "P1 1.50\nP2 1.50\n", true, "", "exit 1 beside a change"},
        {"fewer device lines naming a change than changed entries", 3, "Complete Success",
         "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> unchanged, not flashed (not offered)"},
         "P1 2.00\nP2 2.00\n", true, kBothUpdated, "fewer device lines than changes"},
        {"an exit status that is not its word's", 0, "Complete Success", "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"}, "P1 2.00\nP2 2.00\n", true,
         kBothUpdated, "exit status not its word's"},
        {"no `Result:` line", 3, "Complete Success", nullptr,
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"}, "P1 2.00\nP2 2.00\n", true,
         kBothUpdated, "exit status not its word's"},
        {"no state file", 3, "Complete Success", "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"}, nullptr, true, kBothUpdated,
         "a file not written"},
        {"no request log", 3, "Complete Success", "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"}, "P1 2.00\nP2 2.00\n", false,
         kBothUpdated, "a file not written"},
    };
    const Road road = CannedRoad();
    for (const CannedRun& canned : runs) {
        SCOPED_TRACE(canned.name);
        RunFolder folder;
        std::filesystem::create_directories(folder.Path() / "sandbox/c/vlmsystem/log");
        if (canned.stateAfter != nullptr) {
            folder.Write("sandbox/vask-machine-state.txt", canned.stateAfter);
        }
        if (canned.requestsWritten) {
            folder.Write("sandbox/vask-requests.txt", "request 1 open\n");
        }
        folder.Write("sandbox/c/vlmsystem/log/R2470.log", canned.log);
        HostRun run;
        run.exitCode = canned.exitCode;
        run.out = std::string("Install status: 1\nInstall Started\n\n") + canned.verdict +
                  "\n\nInstall Finished\nDevices the run acted on:\n";
        for (const char* line : canned.deviceLines) {
            const std::string place(line, std::strchr(line, ')') - line);
            run.out += "  processor " + road.parts.at(place).label + " (" + line + "\n";
        }
        if (canned.word != nullptr) {
            run.out += std::string("Result: ") + canned.word + "\n";
        }
        Outcome outcome = Judge(road, folder, run, canned.name);
        JudgeFilesWritten(folder, run, canned.name, outcome);
        const std::set<std::string> broken = Broken(outcome);
        std::string said;
        for (const std::string& part : broken) {
            said += "[" + part + "] ";
        }
        if (canned.flagged == nullptr) {
            EXPECT_TRUE(broken.empty()) << said << outcome.detail;
            EXPECT_TRUE(outcome.detail.empty()) << outcome.detail;
            continue;
        }
        EXPECT_EQ(1u, broken.count(canned.flagged)) << "flagged: " << said;
        // What the sweep reports of the run.
        EXPECT_NE(std::string::npos, outcome.detail.find(canned.name)) << outcome.detail;
    }
}

std::string Setting(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? text : "";
}

// What each run of the full sweep gets (scripts/fault_sweep.sh sets them):
// VASK_FAULT_SWEEP_KINDS, the fault kinds put at each request, separated by
// commas ("none": no fault, the signals alone; unset: all seven);
// VASK_FAULT_SWEEP_INTERRUPT_BEFORE=k, a stop signal k requests before the
// fault (0: at the same request; unset: none); VASK_FAULT_SWEEP_SIGNAL, its
// signal (INT, TERM, HUP or XCPU; INT when unset); VASK_FAULT_SWEEP_SIGNALS=n,
// the signal sent n times at that request (1 when unset; 2: one stop sent
// twice at once); VASK_FAULT_SWEEP_BUDGET=s, the host's "-xds" (a flash
// budget of s seconds per processor).
struct FullSettings {
    std::vector<std::string> kinds;
    std::vector<FaultSweep::Signal> signals;
    std::vector<std::string> arguments;
};

FullSettings ReadFullSettings() {
    FullSettings settings;
    const std::string kinds = Setting("VASK_FAULT_SWEEP_KINDS");
    if (kinds.empty()) {
        settings.kinds.assign(std::begin(kKinds), std::end(kKinds));
    }
    std::istringstream list(kinds);
    for (std::string kind; std::getline(list, kind, ',');) {
        const bool known = kind == "none" || std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
        EXPECT_TRUE(known) << "VASK_FAULT_SWEEP_KINDS: no fault kind named '" << kind << "'";
        settings.kinds.push_back(kind == "none" ? std::string() : kind);
    }
    const std::string before = Setting("VASK_FAULT_SWEEP_INTERRUPT_BEFORE");
    if (!before.empty()) {
        const std::string signal = Setting("VASK_FAULT_SWEEP_SIGNAL");
        const std::string count = Setting("VASK_FAULT_SWEEP_SIGNALS");
        const FaultSweep::Signal stop{std::strtoul(before.c_str(), nullptr, 10), signal.empty() ? "INT" : signal};
        settings.signals.assign(count.empty() ? 1 : std::strtoul(count.c_str(), nullptr, 10), stop);
    }
    const std::string budget = Setting("VASK_FAULT_SWEEP_BUDGET");
    if (!budget.empty()) {
        settings.arguments.push_back("-xd" + budget);
    }
    return settings;
}

// The first request after the run's first WRITE BUFFER that is `after`
// requests on (0: the run has none): on the processor roads, the re-read of
// the processors the first product's flash reached.
size_t AfterFirstDownload(const std::vector<Request>& requests, size_t after) {
    for (const Request& request : requests) {
        if (FaultSweep::IsWriteBuffer(request.command)) {
            return request.number + after;
        }
    }
    return 0;
}

bool FullSweep() {
    const char* mode = std::getenv("VASK_FAULT_SWEEP");
    return mode != nullptr && std::string(mode) == "full";
}

// The figures of one sweep.
struct Totals {
    size_t requests = 0, runs = 0, faulted = 0, landed = 0, falseSuccesses = 0, falseUpdated = 0, listDisagreements = 0,
           falseFailures = 0, fewerLines = 0, wrongStatus = 0, unwritten = 0, crashed = 0, sanitizer = 0,
           knownOpen = 0;
};

// What a sweep of a road runs: the road's own cases (its sample, or every
// request with the full sweep's settings), or a flash budget run out with an
// interrupt after it (BudgetCases).
enum class SweepOf { Faults, Budget };

// The short flash budget: a second per processor, out before a
// processor's flash and re-read end on the default machine.
const char* const kShortBudget = "-xd1";

// A flash budget run out, then an interrupt: in the suite an INT at twelve
// requests spread from the flash's start to the run's end (on the default
// machine two stretches of them come while the main thread waits for a
// worker past its budget, which the interrupt then gives up); under
// VASK_FAULT_SWEEP=full one at every request of the range.
std::vector<Case> BudgetCases(const std::vector<Request>& requests, bool full, size_t from, size_t to) {
    if (!full) {
        return FaultSweep::SpreadInterrupts(requests, 12, {kShortBudget});
    }
    std::vector<Case> cases;
    for (const Request& request : requests) {
        if (request.number >= from && request.number <= to) {
            cases.push_back({request.number, std::string(), {{0, "INT"}}, {kShortBudget}});
        }
    }
    return cases;
}

Totals Sweep(const Road& given, SweepOf what = SweepOf::Faults) {
    Totals totals;
    // The clean run: every part flashed, and the requests to fault.
    std::unique_ptr<RunFolder> cleanFolder = FolderFor(given);
    RunFolder& clean = *cleanFolder;
    HostRun first = clean.Run({}, MachineOf(given, ""));
    EXPECT_EQ(first.exitCode, 3) << first.out << first.err;
    std::map<std::string, std::string> state = HostTest::ReadMachineState(clean);
    Road road = given;
    if (road.parts.empty()) {
        for (const auto& entry : state) {
            road.parts[entry.first] = Part{std::string(), std::atof(entry.second.c_str()), std::string()};
        }
        const HostTest::DeviceList list = HostTest::ReadDeviceList(first.out);
        EXPECT_EQ(list.changed.size(), state.size()) << first.out;
    }
    EXPECT_EQ(state.size(), road.parts.size());
    std::vector<std::string> names;
    for (const auto& part : road.parts) {
        EXPECT_NEAR(std::atof(state[part.first].c_str()), part.second.packageVersion, 1e-6)
            << part.first;
        names.push_back(part.second.listed);
    }
    if (!names.empty() && !names.front().empty() && road.state.empty()) {
        // The parts' names are the ones the clean run lists.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(HostTest::ReadDeviceList(first.out).named, names) << first.out;
    }
    if (::testing::Test::HasFailure()) {
        return totals;
    }
    size_t total = 0;
    std::vector<Request> requests =
        FaultSweep::ReadRequests(clean.Read("sandbox/vask-requests.txt"), total);
    EXPECT_GT(total, 0u);
    // The list holds the last requests its log kept (every one of the run
    // but on the large machine).
    EXPECT_TRUE(!requests.empty() && requests.back().number == total) << total;
    EXPECT_EQ(requests.size(), total - (requests.empty() ? 0 : requests.front().number - 1));
    totals.requests = total;

    const bool full = FullSweep();
    // Request by request, so that a sweep stopped early has covered the
    // start of the run; VASK_FAULT_SWEEP_FROM=n starts at request n,
    // VASK_FAULT_SWEEP_TO=m ends after request m.
    const size_t from = std::strtoul(Setting("VASK_FAULT_SWEEP_FROM").c_str(), nullptr, 10);
    const std::string toText = Setting("VASK_FAULT_SWEEP_TO");
    const size_t to = toText.empty() ? total : std::strtoul(toText.c_str(), nullptr, 10);
    const std::vector<std::string> kinds(std::begin(kKinds), std::end(kKinds));
    std::vector<Case> cases;
    if (what == SweepOf::Budget) {
        cases = BudgetCases(requests, full, from, to);
        EXPECT_FALSE(cases.empty()) << "no flash in the clean run's requests";
    } else if (full) {
        // Every kind of the settings on each request; before the first one
        // the log kept, the kinds that land on any request.
        const FullSettings settings = ReadFullSettings();
        for (const Request& request : FaultSweep::WithUnloggedHead(requests)) {
            if (request.number < from || request.number > to) {
                continue;
            }
            for (const std::string& kind : settings.kinds) {
                if (request.kind.empty() && !kind.empty() && !FaultSweep::CanLand(kind, request)) {
                    continue;
                }
                cases.push_back({request.number, kind, settings.signals, settings.arguments});
            }
        }
    } else {
        auto add = [&cases](const std::vector<Case>& more) { cases.insert(cases.end(), more.begin(), more.end()); };
        if (road.faultsAlone) {
            // The default machine has a processor flashed by download-then-activate.
            const Request* activation = road.updatedLines ? FaultSweep::ActivationRequest(requests) : nullptr;
            EXPECT_TRUE(activation != nullptr || !road.updatedLines);
            add(FaultSweep::SampleCases(requests, kinds, activation));
            // A flash run whose own discovery runs out of memory part-way (the
            // status query found every device) must not take the cut tree for
            // the machine.
            const std::vector<Case> cut = FaultSweep::SecondDiscoveryThrows(requests);
            EXPECT_FALSE(cut.empty()) << "no second discovery in the clean run's requests";
            add(cut);
            // A processor that took its image and left before the re-read,
            // with the run interrupted just before: its flash changed it,
            // whatever the run then says of it.
            if (road.updatedLines) {
                const size_t reread = AfterFirstDownload(requests, 10);
                EXPECT_GT(reread, 0u) << "no WRITE BUFFER in the clean run's requests";
                cases.push_back({reread, "vanish", {{6, "INT"}}});
            }
        }
        if (road.faultsWithAStop) {
            const std::vector<Case> stopped = FaultSweep::InterruptedCases(requests, kinds);
            EXPECT_EQ(stopped.size(), 2 * kinds.size()) << "no flash in the clean run's requests";
            add(stopped);
        }
        if (road.rows) {
            // A flash worker's processors taking their images as its thread
            // ends by an exception, the run stopped at once; a controller's
            // flash whose end the run never saw; one stop sent twice at once.
            add(FaultSweep::FirstDownloadThrows(requests));
            add(FaultSweep::AfterControllerFlashThrows(requests));
            add(FaultSweep::DoubleStop(requests));
        }
    }

    const char* jobsText = std::getenv("VASK_FAULT_SWEEP_JOBS");
    size_t jobs = jobsText != nullptr ? std::max(1, std::atoi(jobsText)) : 1;
    std::vector<Outcome> outcomes(cases.size());
    std::atomic<size_t> next{0};
    // The full sweep prints its running totals every 100 runs, and every
    // fault at once, so that a sweep stopped early still tells how far it
    // got and what it found.
    std::mutex progressLock;
    size_t done = 0, doneLanded = 0, doneFalseSuccesses = 0, doneFalseUpdated = 0, doneCrashed = 0;
    auto report = [&](size_t i) {
        const Outcome& o = outcomes[i];
        std::lock_guard<std::mutex> hold(progressLock);
        ++done;
        doneLanded += o.landed;
        doneFalseSuccesses += o.falseSuccess;
        doneFalseUpdated += o.falseUpdated;
        doneCrashed += o.result == "crashed";
        if (!o.detail.empty()) {
            std::cout << "fault sweep fault: " << o.detail << std::endl;
        }
        if (done % 100 == 0 || done == cases.size()) {
            std::cout << "fault sweep progress: " << done << " of " << cases.size() << " runs (to request "
                      << cases[i].request << "), " << doneLanded << " landed, " << doneFalseSuccesses
                      << " false successes, " << doneFalseUpdated << " false \"Updated:\", "
                      << doneCrashed << " crashed" << std::endl;
        }
    };
    std::vector<std::thread> workers;
    for (size_t j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < cases.size(); i = next++) {
                outcomes[i] = RunCase(road, cases[i]);
                if (full) {
                    report(i);
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    // The figures, per fault kind and in all.
    std::map<std::string, std::map<std::string, size_t>> byKind;
    size_t landed = 0, falseSuccesses = 0, falseUpdated = 0, listDisagreements = 0, falseFailures = 0, fewerLines = 0,
           wrongStatus = 0, unwritten = 0, sanitizer = 0, crashed = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Outcome& o = outcomes[i];
        std::map<std::string, size_t>& row = byKind[cases[i].kind.empty() ? "signals alone" : cases[i].kind];
        ++row["runs"];
        row["landed"] += o.landed;
        ++row[o.result];
        landed += o.landed;
        sanitizer += o.sanitizer;
        crashed += o.result == "crashed";
        std::string open;
        for (const Request& request : requests) {
            if (request.number == cases[i].request) {
                open = KnownOpenClass(request, cases[i].kind);
            }
        }
        // The open class excuses its false success alone.
        if ((o.falseSuccess || o.falseUpdated) && !open.empty() && !o.sanitizer && o.result != "crashed" &&
            !o.listDisagrees && !o.falseFailure && !o.fewerLines && !o.wrongStatus && !o.unwritten) {
            ++totals.knownOpen;
            std::cout << "fault sweep, open class (" << open << "): " << o.detail << std::endl;
            continue;
        }
        falseSuccesses += o.falseSuccess;
        falseUpdated += o.falseUpdated;
        listDisagreements += o.listDisagrees;
        falseFailures += o.falseFailure;
        fewerLines += o.fewerLines;
        wrongStatus += o.wrongStatus;
        unwritten += o.unwritten;
        if (!o.detail.empty()) {
            ADD_FAILURE() << o.detail;
        }
    }
    std::ostringstream figures;
    figures << "fault sweep (" << MachineName(road) << " machine, "
            << (road.package.empty() ? "sample package" : road.package)
            << (what == SweepOf::Budget ? ", a short flash budget and an interrupt" : "") << ", "
            << (full ? "full" : "sample") << "): " << total << " requests in the clean run, "
            << cases.size() << " runs, " << landed << " faults landed, " << falseSuccesses
            << " false successes, " << falseUpdated << " false \"Updated:\", " << listDisagreements
            << " device lists the state file contradicts, " << falseFailures
            << " exits 1 beside a changed device or state file, " << fewerLines
            << " with fewer device lines naming a change than entries changed, " << wrongStatus
            << " exit statuses not their `Result:` word's, " << unwritten
            << " without their state file or request log, " << totals.knownOpen << " of an open class, "
            << crashed << " crashed, " << sanitizer << " sanitizer reports\n";
    for (const auto& kind : byKind) {
        const std::map<std::string, size_t>& counts = kind.second;
        auto row = [&counts](const char* name) {
            auto found = counts.find(name);
            return found == counts.end() ? size_t{0} : found->second;
        };
        figures << "  " << kind.first << ": runs " << row("runs") << ", landed " << row("landed")
                << ", complete " << row("complete") << ", partial " << row("partial")
                << ", failure " << row("failure") << ", not installed " << row("not-installed")
                << "\n";
    }
    std::cout << figures.str();
    totals.runs = cases.size();
    totals.faulted = static_cast<size_t>(
        std::count_if(cases.begin(), cases.end(), [](const Case& c) { return !c.kind.empty(); }));
    totals.landed = landed;
    totals.falseSuccesses = falseSuccesses;
    totals.falseUpdated = falseUpdated;
    totals.listDisagreements = listDisagreements;
    totals.falseFailures = falseFailures;
    totals.fewerLines = fewerLines;
    totals.wrongStatus = wrongStatus;
    totals.unwritten = unwritten;
    totals.crashed = crashed;
    totals.sanitizer = sanitizer;
    return totals;
}

// A query ("-q") and a discovery report ("/d out.xml") of the default
// machine under each fault of the sample (every request with every kind
// under VASK_FAULT_SWEEP=full), from the requests of a clean "/d", whose
// discovery both make: a run whose discovery could not read everything
// ("Discovery of ... incomplete" in the component log) ends `failed`, exit
// 1, never 0; the two end alike; a "/d" that exits 0 wrote the clean
// report byte for byte (the open classes aside); none crashes or leaves a
// sanitizer report.
struct LookingRun {
    int exitCode = -1;
    bool incomplete = false;
    bool landed = false;
    std::string report, out;
};

LookingRun RunLooking(const std::vector<std::string>& arguments, const std::string& machine) {
    RunFolder folder;
    HostRun run = folder.Run(arguments, machine);
    LookingRun looking;
    looking.exitCode = run.exitCode;
    looking.incomplete = folder.LogText().find(" incomplete, could not read: ") != std::string::npos;
    looking.landed = folder.Read("sandbox/vask-requests.txt").find("fault landed") != std::string::npos;
    looking.report = std::filesystem::exists(folder.Path() / "out.xml") ? folder.Read("out.xml") : "";
    looking.out = run.out + run.err;
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    return looking;
}

TEST(FaultSweep, NoQueryOrDiscoveryExitsZeroForAnIncompleteDiscovery) {
    const std::vector<std::string> discovery = {"/d", "out.xml"};
    const std::vector<std::string> query = {"-q"};
    RunFolder clean;
    HostRun first = clean.Run(discovery, "<machine base=\"default\"/>");
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const std::string cleanReport = clean.Read("out.xml");
    size_t total = 0;
    const std::vector<Request> requests = FaultSweep::ReadRequests(clean.Read("sandbox/vask-requests.txt"), total);
    ASSERT_GT(total, 0u);
    const std::vector<std::string> kinds(std::begin(kKinds), std::end(kKinds));
    std::vector<Case> cases;
    if (FullSweep()) {
        for (const Request& request : requests) {
            for (const std::string& kind : kinds) {
                cases.push_back({request.number, kind});
            }
        }
    } else {
        cases = FaultSweep::SampleCases(requests, kinds, nullptr);
    }
    const char* jobsText = std::getenv("VASK_FAULT_SWEEP_JOBS");
    const size_t jobs = jobsText != nullptr ? std::max(1, std::atoi(jobsText)) : 1;
    std::vector<std::pair<LookingRun, LookingRun>> outcomes(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < cases.size(); i = next++) {
                const std::string machine = "<machine base=\"default\"><request-fault request=\"" +
                                            std::to_string(cases[i].request) + "\" kind=\"" + cases[i].kind +
                                            "\"/></machine>";
                outcomes[i] = {RunLooking(discovery, machine), RunLooking(query, machine)};
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    size_t landed = 0, incomplete = 0, falseSuccesses = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("request " + std::to_string(c.request) + " " + c.kind);
        const LookingRun& d = outcomes[i].first;
        const LookingRun& q = outcomes[i].second;
        landed += d.landed;
        incomplete += d.incomplete;
        for (const LookingRun* run : {&d, &q}) {
            EXPECT_TRUE(run->exitCode == 0 || run->exitCode == 1) << run->out;
            if (run->incomplete && run->exitCode != 1) {
                ++falseSuccesses;
                ADD_FAILURE() << "an incomplete discovery not called a failure:\n" << run->out;
            }
        }
        EXPECT_EQ(d.exitCode, q.exitCode) << d.out << q.out;
        std::string open;
        for (const Request& request : requests) {
            if (request.number == c.request) {
                open = KnownOpenClass(request, c.kind);
            }
        }
        if (d.exitCode == 0 && open.empty()) {
            EXPECT_EQ(d.report, cleanReport) << d.out;
        }
        EXPECT_NE(d.report.find("</qz_rom_discovery>\n"), std::string::npos) << d.out;
    }
    std::cout << "fault sweep (\"/d\" and \"-q\", " << (FullSweep() ? "full" : "sample") << "): " << total
              << " requests in the clean run, " << cases.size() << " faults, " << landed << " landed, "
              << incomplete << " incomplete discoveries, " << falseSuccesses << " called a success" << std::endl;
    EXPECT_GT(landed, 0u);
    EXPECT_GT(incomplete, 0u);
}

// A sweep of a road: faults land (when its runs have any), and no run
// breaks the rule (Judge): no success claimed beside a part left below the
// package, no exit 1 beside a changed state file, no fewer device lines
// naming a change than devices changed, the exit status its `Result:`
// word's, no crash and no sanitizer report.
void ExpectTheRuleHolds(const Totals& totals) {
    EXPECT_GT(totals.runs, 0u);
    if (totals.faulted > 0) {
        EXPECT_GT(totals.landed, 0u);
    }
    EXPECT_EQ(totals.falseSuccesses, 0u);
    EXPECT_EQ(totals.falseUpdated, 0u);
    EXPECT_EQ(totals.listDisagreements, 0u);
    EXPECT_EQ(totals.falseFailures, 0u);
    EXPECT_EQ(totals.fewerLines, 0u);
    EXPECT_EQ(totals.wrongStatus, 0u);
    EXPECT_EQ(totals.unwritten, 0u);
    EXPECT_EQ(totals.sanitizer, 0u);
    EXPECT_EQ(totals.crashed, 0u);
}

void ExpectNoFalseClaimOnRoad(const Road& road) {
    ExpectTheRuleHolds(Sweep(road));
}

TEST(FaultSweep, NoRunClaimsSuccessForAProcessorLeftOld) {
    ExpectNoFalseClaimOnRoad(ProcessorRoad());
}

TEST(FaultSweep, NoRunClaimsSuccessForAProcessorOutsideEveryEnclosureLeftOld) {
    ExpectNoFalseClaimOnRoad(OutsideProcessorRoad());
}

TEST(FaultSweep, NoRunOfTheMixedMachineClaimsWhatTheMachineContradicts) {
    ExpectNoFalseClaimOnRoad(MixedRoad());
}

TEST(FaultSweep, NoRunOfTheLargeMachineClaimsWhatTheMachineContradicts) {
    ExpectNoFalseClaimOnRoad(LargeRoad());
}

TEST(FaultSweep, NoRunClaimsSuccessForAControllerOrCacheModuleLeftOld) {
    const Totals totals = Sweep(ControllerRoad());
    if (!FullSweep()) {
        // Three requests per kind, each among those the kind can land on,
        // two allocation failures in the run's own discovery, each kind
        // with a stop one request before and at its request, a throw after
        // each controller's flash and two TERMs at one request.
        const size_t kinds = sizeof(kKinds) / sizeof(kKinds[0]);
        EXPECT_EQ(totals.runs, 3 * kinds + 2 + 2 * kinds + 2 + 1);
    }
    ExpectTheRuleHolds(totals);
}

// A flash budget run out, then an interrupt (BudgetCases): the worker past
// its budget is given up, and the run ends as the rule says, with the exit
// status its `Result:` word names.
TEST(FaultSweep, AnInterruptAfterTheFlashBudgetRanOutEndsAsTheMachineSays) {
    ExpectTheRuleHolds(Sweep(ProcessorRoad(), SweepOf::Budget));
}

// The disk that fills: each road with the machine's disk full after a
// number of bytes of file writes (<disk-full after-bytes="N"/>), from none
// to twice what a clean run leaves on disk (a sample of eleven points, most
// in the first half, where the run meets the full disk;
// sixty-four steps under VASK_FAULT_SWEEP=full); and each road under a
// file-size limit ("ulimit -f"), from a sixty-fourth of the largest file a
// clean run writes to twice it (six points; sixty-four steps under
// VASK_FAULT_SWEEP=full). No run may claim a success or an "Updated:" that
// the state file does not hold, nor crash or end by a signal; a run whose
// component log was cut (it does not end with the engine's closing lines)
// says that the log could not be written in full. The device list came on
// the host's own channel, whole: its heading is never called incomplete,
// and it agrees with the state file (Judge).
bool LogEndsWhole(const std::string& log) {
    // The last line a rule of dashes, the one before it the closing line.
    if (log.size() < 2 || log.back() != '\n') {
        return false;
    }
    const size_t ruleStart = log.rfind('\n', log.size() - 2) + 1;
    if (ruleStart == 0 || log.find_first_not_of('-', ruleStart) != log.size() - 1 ||
        log.size() - 1 - ruleStart < 10) {
        return false;
    }
    const size_t previous = log.rfind('\n', ruleStart - 2);
    const size_t start = previous == std::string::npos ? 0 : previous + 1;
    const std::string closing = "QZN Orvanel: Completed with return code ";
    return log.compare(start, closing.size(), closing) == 0;
}

// What limits a run's writes in a sweep: the disk that fills after N bytes
// of file writes in all (<disk-full after-bytes="N"/>), or a file-size
// limit of N bytes on each file ("ulimit -f", set on the host).
enum class WriteLimit { FullDisk, FileSize };

Totals WriteLimitSweep(const Road& road, WriteLimit kind) {
    Totals totals;
    std::unique_ptr<RunFolder> cleanFolder = FolderFor(road);
    HostRun first = cleanFolder->Run({}, "<machine base=\"" + road.base + "\"/>");
    EXPECT_EQ(first.exitCode, 3) << first.out << first.err;
    EXPECT_TRUE(LogEndsWhole(cleanFolder->LogText()));
    // What the run left on disk: the sandbox (the logs, the machine's files),
    // the debug log and the status run's report. The state file was written
    // more than once, so a room of twice this lets the whole run through;
    // a limit of twice its largest file lets every write through.
    uint64_t written = 0;
    uint64_t largest = 0;
    auto count = [&](uint64_t size) {
        written += size;
        largest = std::max(largest, size);
    };
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cleanFolder->Path() / "sandbox")) {
        if (entry.is_regular_file()) {
            count(entry.file_size());
        }
    }
    for (const char* name : {"vasklog.txt", "discover.xml"}) {
        std::error_code ignored;
        const uintmax_t size = std::filesystem::file_size(cleanFolder->Path() / name, ignored);
        count(ignored ? 0 : size);
    }
    std::vector<uint64_t> limits;
    if (kind == WriteLimit::FullDisk && FullSweep()) {
        for (uint64_t step = 0; step <= 64; ++step) {
            limits.push_back(written * 2 * step / 64);
        }
    } else if (kind == WriteLimit::FullDisk) {
        for (uint64_t sixteenths : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 32}) {
            limits.push_back(written * sixteenths / 16);
        }
    } else if (FullSweep()) {
        // From one byte up: a limit of 0 refuses the host's own probe of the
        // run folder, a set-up error before anything runs.
        for (uint64_t step = 1; step <= 64; ++step) {
            limits.push_back(largest * 2 * step / 64);
        }
    } else {
        // The status run's report cut, the logs cut early and late, the
        // request log at unload, nothing.
        for (uint64_t sixtyfourths : {1, 4, 16, 32, 48, 128}) {
            limits.push_back(largest * sixtyfourths / 64);
        }
    }
    const std::string what = kind == WriteLimit::FullDisk ? "disk full after " : "file-size limit of ";
    const char* jobsText = std::getenv("VASK_FAULT_SWEEP_JOBS");
    const size_t jobs = jobsText != nullptr ? std::max(1, std::atoi(jobsText)) : 1;
    std::vector<Outcome> outcomes(limits.size());
    std::vector<std::string> unsaid(limits.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < limits.size(); i = next++) {
                std::unique_ptr<RunFolder> folder = FolderFor(road);
                const std::string label = what + std::to_string(limits[i]) + " bytes";
                std::string machine = "<machine base=\"" + road.base + "\"/>";
                if (kind == WriteLimit::FullDisk) {
                    machine = "<machine base=\"" + road.base + "\"><disk-full after-bytes=\"" +
                              std::to_string(limits[i]) + "\"/></machine>";
                } else {
                    folder->LimitFileSize(limits[i]);
                }
                const HostRun run = folder->Run({}, machine);
                // A run ended by a signal (SIGXFSZ) has no exit status: crashed.
                outcomes[i] = Judge(road, *folder, run, label);
                const bool logWhole = LogEndsWhole(folder->LogText());
                if (!logWhole && outcomes[i].falseUpdated && !outcomes[i].falseSuccess &&
                    !outcomes[i].listDisagrees && !outcomes[i].falseFailure && !outcomes[i].fewerLines &&
                    !outcomes[i].wrongStatus) {
                    // A cut log may hold a product's "Updated:" of one
                    // controller and have lost the "Failed Updating:" of
                    // another: what it lacks is said (below), not judged.
                    // The device list, which came whole, is judged.
                    outcomes[i].falseUpdated = false;
                    outcomes[i].detail.clear();
                }
                const std::string said = run.out + run.err;
                outcomes[i].landed = said.find("could not be written") != std::string::npos;
                const std::string logPath = (folder->Path() / "sandbox/c/vlmsystem/log/R2470.log").string();
                const HostTest::DeviceList list = HostTest::ReadDeviceList(run.out);
                if (!logWhole &&
                    said.find("component log " + logPath + " could not be written in full") == std::string::npos) {
                    unsaid[i] = label + ": the component log was cut and nothing said so\n" + said;
                } else if (list.incomplete) {
                    unsaid[i] = label + ": the device list came on the host's channel and was called incomplete\n" +
                                said;
                } else if (!logWhole && list.listed &&
                           run.err.find("component log " + logPath + " could not be written in full: ") ==
                               std::string::npos) {
                    unsaid[i] = label + ": the cut component log is not named on standard error\n" + said;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::map<std::string, size_t> results;
    for (size_t i = 0; i < limits.size(); ++i) {
        const Outcome& o = outcomes[i];
        totals.landed += o.landed;
        totals.falseSuccesses += o.falseSuccess;
        totals.falseUpdated += o.falseUpdated;
        totals.listDisagreements += o.listDisagrees;
        totals.falseFailures += o.falseFailure;
        totals.fewerLines += o.fewerLines;
        totals.wrongStatus += o.wrongStatus;
        totals.crashed += o.result == "crashed";
        totals.sanitizer += o.sanitizer;
        ++results[o.result];
        if (!o.detail.empty()) {
            ADD_FAILURE() << o.detail;
        }
        if (!unsaid[i].empty()) {
            ADD_FAILURE() << unsaid[i];
        }
    }
    totals.runs = limits.size();
    std::cout << (kind == WriteLimit::FullDisk ? "disk sweep (" : "file-size limit sweep (")
              << (road.package.empty() ? "sample package" : road.package) << ", "
              << (FullSweep() ? "full" : "sample") << "): " << limits.size() << " runs up to "
              << limits.back() << " bytes, " << totals.landed << " said a file could not be written, "
              << results["complete"] << " complete, " << results["partial"] << " partial, "
              << results["failure"] << " failure, " << results["not-installed"] << " not installed, "
              << totals.falseSuccesses << " false successes, " << totals.falseUpdated
              << " false \"Updated:\", " << totals.listDisagreements << " device lists the state file contradicts, "
              << totals.crashed << " crashed" << std::endl;
    return totals;
}

// Both roads under the limit: some runs met it, the last ones wrote
// everything, and none claimed what it did not keep, crashed or ended by a
// signal.
void ExpectNoFalseClaimsUnder(WriteLimit kind) {
    for (const Road& road : {ProcessorRoad(), ControllerRoad()}) {
        SCOPED_TRACE(road.base);
        Totals totals = WriteLimitSweep(road, kind);
        EXPECT_GT(totals.landed, 0u);
        EXPECT_LT(totals.landed, totals.runs);
        EXPECT_EQ(totals.falseSuccesses, 0u);
        EXPECT_EQ(totals.falseUpdated, 0u);
        EXPECT_EQ(totals.listDisagreements, 0u);
        EXPECT_EQ(totals.falseFailures, 0u);
        EXPECT_EQ(totals.fewerLines, 0u);
        EXPECT_EQ(totals.wrongStatus, 0u);
        EXPECT_EQ(totals.sanitizer, 0u);
        EXPECT_EQ(totals.crashed, 0u);
    }
}

TEST(FaultSweep, NoRunOnADiskThatFillsClaimsWhatItCouldNotKeep) {
    ExpectNoFalseClaimsUnder(WriteLimit::FullDisk);
}

// A write past the file-size limit fails with EFBIG (the host ignores
// SIGXFSZ): no run is ended by the signal.
TEST(FaultSweep, NoRunUnderAFileSizeLimitClaimsWhatItCouldNotKeep) {
    ExpectNoFalseClaimsUnder(WriteLimit::FileSize);
}

// The thread faults (docs/simulator.md, "A thread that cannot start or finds
// no memory"): the default machine run once per thread start of the run and
// per fault (the start refused, no memory as the new thread takes its place,
// no memory as its work begins), up to the first start the run no longer
// reaches. No run may crash or end unsaid; the exit status is the one the
// exit table gives the printed `Result:` word; the device list agrees with
// the state file (Judge); and a run that changed a device never says
// `failed`, which is kept for a run that changed nothing.
TEST(FaultSweep, EveryThreadStartWithEachThreadFaultEndsAsTheMachineSays) {
    const Road road = ProcessorRoad();
    struct ThreadFault {
        const char* name;
        std::string (*element)(unsigned start);
    };
    const ThreadFault faults[] = {
        {"not started",
         [](unsigned n) { return "<thread-start-failure thread=\"" + std::to_string(n) + "\"/>"; }},
        {"no memory at its start",
         [](unsigned n) {
             return "<allocation-failure at=\"thread-start\" thread=\"" + std::to_string(n) + "\"/>";
         }},
        {"no memory as its work begins",
         [](unsigned n) {
             return "<allocation-failure at=\"thread-work\" thread=\"" + std::to_string(n) + "\"/>";
         }},
    };
    const unsigned kMostStarts = 64; // far more than a run of the default machine makes
    std::map<std::string, size_t> verdicts;
    for (const ThreadFault& fault : faults) {
        unsigned start = 1;
        for (; start <= kMostStarts; ++start) {
            const std::string label = std::string(fault.name) + " at thread start " + std::to_string(start);
            SCOPED_TRACE(label);
            RunFolder folder;
            const HostRun run = folder.Run({}, "<machine base=\"default\">" + fault.element(start) + "</machine>");
            const std::string requests = folder.Read("sandbox/vask-requests.txt");
            if (requests.find("thread fault missed") != std::string::npos) {
                break; // the run made fewer starts
            }
            EXPECT_NE(requests.find("thread fault landed"), std::string::npos) << run.out << run.err;
            const Outcome outcome = Judge(road, folder, run, label);
            EXPECT_TRUE(outcome.detail.empty()) << outcome.detail;
            const std::string word = HostTest::ResultWord(run.out);
            EXPECT_EQ(run.exitCode, HostTest::ExitStatusOfWord(word)) << run.out << run.err;
            bool changed = false;
            for (const auto& processor : HostTest::ReadMachineState(folder)) {
                auto old = HostTest::kDefaultMachineOldRevisions.find(processor.first);
                changed = changed || old == HostTest::kDefaultMachineOldRevisions.end() ||
                          std::fabs(std::atof(old->second.c_str()) - std::atof(processor.second.c_str())) > 1e-6;
            }
            if (changed) {
                EXPECT_NE(word, "failed") << run.out << run.err;
            }
            ++verdicts[word + (changed ? ", changed" : ", unchanged")];
        }
        EXPECT_GT(start, 1u) << fault.name << ": the run started no thread";
        EXPECT_LE(start, kMostStarts) << fault.name;
    }
    std::ostringstream figures;
    figures << "thread faults:";
    for (const auto& verdict : verdicts) {
        figures << " " << verdict.first << " " << verdict.second << ";";
    }
    std::cout << figures.str() << std::endl;
    // A start whose loss fails a product beside others that were flashed
    // (a run that changed nothing answers `failed`: HostOutcomes).
    EXPECT_GT(verdicts["partial, changed"], 0u) << figures.str();
}

} // namespace
