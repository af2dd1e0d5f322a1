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
// Every run writes its report as JSON too ("--json=FILE" in its run folder,
// kDocument; JudgeDocument): the document parses, its `result` and
// `exit_status` are the `Result:` word and the exit status; every state
// entry that changed has a device of its own in it (matched by the part's
// name and the revision it started at) that is updated, downgraded or
// possibly_changed, and no device it calls unchanged or failed can only be a
// changed entry; a device list it calls whole is the device lines', one for
// one, and whole exactly when their heading is not called incomplete.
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
#include "json_devices.h"
#include "tests/support/fault_sweep_cases.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
    // Requests of the road's own window only, each kind alone and with a
    // stop one request before (WindowCases); null: the whole run.
    bool (*window)(const Request&) = nullptr;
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
        road.parts[processor.first] =
            Part{processor.second, kPackageVersion, "processor " + processor.second};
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

// The plain sample machine (platform/sim/machines/plain.xml,
// packages/plain): processors behind a plain PCI adapter and a virtual SCSI
// host, and one straight on a CSMI adapter's phy, each at a revision of its
// own. In the suite: the road's window (FaultSweep::InPlainWindow), each
// kind alone and with a stop one request before.
Road PlainRoad() {
    Road road;
    road.package = "plain";
    road.sampleMachine = "plain";
    const std::pair<const char*, const char*> processors[] = {
        {"\\\\.\\Scsi0:/SCSI:0:5:0", "SEP-PRODUCT-01"},
        {"\\\\.\\Scsi0:/SCSI:0:6:0", "SEP-PRODUCT-20"},
        {"\\\\.\\Scsi1:/SCSI:1:2:0", "SEP-PRODUCT-02"},
        {"\\\\.\\Scsi2:/SAS:500A0B5E00020001", "SEP-PRODUCT-01"},
    };
    for (const auto& processor : processors) {
        road.parts[processor.first] =
            Part{processor.second, kPackageVersion, std::string("processor ") + processor.second};
    }
    road.updatedLines = true;
    road.faultsAlone = false;
    road.faultsWithAStop = false;
    road.rows = false;
    road.window = &FaultSweep::InPlainWindow;
    return road;
}

// The two controllers of the controller-flash machine and the first one's
// cache module; the controller package carries controller firmware 2.00 and
// cache-module firmware 5.
Road ControllerRoad() {
    Road road;
    road.package = "controller-flash";
    road.base = "controller-flash";
    road.parts["\\\\.\\Scsi0:/CISS:0000000000000000/firmware"] =
        Part{"controller-0", 2.00, "controller Q510x"};
    road.parts["\\\\.\\Scsi0:/CISS:0000000000000000/cache-module"] =
        Part{"cache-module", 5.0, "cache module FBWC"};
    road.parts["\\\\.\\Scsi1:/CISS:0000000000000000/firmware"] =
        Part{"controller-1", 2.00, "controller V163"};
    road.updatedLines = false;
    return road;
}

const char* const kKinds[] = {"failed",      "return-code", "check-condition", "busy",   "vanish",
                              "short-reply", "throw",       "unit-attention",  "gave-up"};

struct Outcome {
    bool landed = false;
    std::string result; // complete, partial, failure, not-installed, crashed
    bool falseSuccess = false;
    bool falseUpdated = false;
    bool listDisagrees =
        false; // a device list not called incomplete that the state file contradicts
    bool falseFailure = false; // exit 1 ("nothing changed") beside a changed state file, or a
                               // device line saying updated or downgraded
    bool fewerLines = false;   // fewer device lines naming a change than state entries that changed
    bool wrongStatus = false;  // an exit status not the one its `Result:` word names (or none)
    // The JSON document (kDocument): none and nothing said of it, no JSON, or
    // its `result` and `exit_status` not the `Result:` word and exit status.
    bool documentWrong = false;
    // A state entry that changed and no device of the document naming a
    // change of it, or a device it calls unchanged or failed that only a
    // changed entry can be (JudgeDocument).
    bool documentAgainstState = false;
    // A device list the document calls whole whose devices do not say
    // what the device lines say, one for one.
    bool documentAgainstLines = false;
    bool unwritten = false; // the machine's state file or request log not written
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
    std::unique_ptr<RunFolder> folder(road.package.empty() ? new RunFolder()
                                                           : new RunFolder(road.package, {}));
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

// Where each run writes its JSON document ("--json=<run folder>/<this>").
const char* const kDocument = "sweep-report.json";

// The arguments of a sweep's run: the case's, and the document.
std::vector<std::string> WithDocument(std::vector<std::string> arguments, const RunFolder& folder) {
    arguments.push_back("--json=" + (folder.Path() / kDocument).string());
    return arguments;
}

bool SameRevision(const std::string& one, const std::string& other) {
    return std::fabs(std::atof(one.c_str()) - std::atof(other.c_str())) < 1e-6;
}

// Gives each of `count` items one of `others` items of its own that `fits`
// it (a matching, grown by augmenting paths); the items left without one.
std::vector<size_t> LeftWithoutOne(size_t count, size_t others,
                                   const std::function<bool(size_t, size_t)>& fits) {
    const size_t none = others + count;
    std::vector<size_t> owner(others, none);
    std::vector<size_t> left;
    for (size_t i = 0; i < count; ++i) {
        std::vector<bool> seen(others, false);
        std::function<bool(size_t)> take = [&](size_t item) {
            for (size_t other = 0; other < others; ++other) {
                if (!seen[other] && fits(item, other)) {
                    seen[other] = true;
                    if (owner[other] == none || take(owner[other])) {
                        owner[other] = item;
                        return true;
                    }
                }
            }
            return false;
        };
        if (!take(i)) {
            left.push_back(i);
        }
    }
    return left;
}

// A state entry as the document may name it: its place in the state file,
// its part's name in the device list (empty: unnamed, any device's), its
// revision as the run started ("none": it had no entry) and whether the
// run changed it.
struct StateEntry {
    std::string place, name, start;
    bool changed;
};

// The run's JSON document against the run and the machine's state file
// (Outcome::documentWrong, documentAgainstState, documentAgainstLines). A
// document the host said it could not write (a full disk, a file-size
// limit) is not judged; one neither written nor said is wrong. The state
// entries are matched with the document's devices by the name the device
// list gives the part ("<kind> <product>", kind and product of the
// document) and the revision it started at (the device's `before`; any,
// when the document does not know it), each device one entry's: every
// entry that changed has a device of its own whose outcome is updated,
// downgraded or possibly_changed, and every device the document calls
// unchanged or failed has an entry of its own that did not change (an
// adapter, which has no entry, and a record of a whole product, which names
// no one processor, aside). A list
// the document calls whole is the device lines' (one for one,
// HostTest::DevicesDisagree), and is whole exactly when their heading does
// not say incomplete; a run that listed the devices the package may not
// flash in place of those it acted on is left to its own tests.
void JudgeDocument(const RunFolder& folder, const HostRun& run,
                   const std::vector<StateEntry>& entries, const std::string& word,
                   Outcome& outcome, std::string& disagreement) {
    const std::filesystem::path path = folder.Path() / kDocument;
    if (!std::filesystem::exists(path)) {
        if (run.err.find("vaskflash-host: the JSON document could not be written: ") ==
            std::string::npos) {
            outcome.documentWrong = true;
            disagreement += "no JSON document, and nothing said of it\n";
        }
        return;
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(folder.Read(kDocument));
    } catch (const nlohmann::json::exception& error) {
        outcome.documentWrong = true;
        disagreement += std::string("the JSON document is no JSON: ") + error.what() + "\n";
        return;
    }
    if (!document.is_object() || document["result"] != word ||
        document["exit_status"] != run.exitCode) {
        outcome.documentWrong = true;
        disagreement += "the JSON document says result " +
                        (document.is_object() ? document["result"].dump() + ", exit_status " +
                                                    document["exit_status"].dump()
                                              : document.dump()) +
                        "\n";
        if (!document.is_object()) {
            return;
        }
    }
    if (!document["devices"].is_array()) {
        outcome.documentAgainstState = true;
        disagreement += "the JSON document has no devices\n";
        return;
    }
    // The document's devices, as an entry may be named.
    struct Device {
        std::string name, before, outcome;
    };
    std::vector<Device> changing, still;
    for (const nlohmann::json& device : document["devices"]) {
        if (!device.is_object()) {
            continue;
        }
        std::string kind = HostTest::TextOf(device["kind"], "");
        if (kind == "adapter") {
            continue; // an adapter's discovery: the state file holds no adapter
        }
        std::replace(kind.begin(), kind.end(), '_', ' ');
        // A record of a product, not of a processor (a flash that never
        // began): it names the processors that flash would have reached,
        // not any one entry of the state file.
        const bool wholeProduct =
            HostTest::TextOf(device["place"], "") == "every processor of the product";
        const Device one{kind + " " + HostTest::TextOf(device["product"], ""),
                         HostTest::TextOf(device["before"], ""),
                         HostTest::TextOf(device["outcome"], "")};
        if (one.outcome == "updated" || one.outcome == "downgraded" ||
            one.outcome == "possibly_changed") {
            changing.push_back(one);
        } else if (one.outcome == "unchanged" || one.outcome == "failed") {
            if (!wholeProduct) {
                still.push_back(one);
            }
        } else {
            outcome.documentAgainstState = true;
            disagreement +=
                "a device of the JSON document with no outcome it gives: " + device.dump() + "\n";
        }
    }
    auto fits = [](const StateEntry& entry, const Device& device) {
        return (entry.name.empty() || entry.name == device.name) &&
               (device.before.empty() || entry.start == "none" ||
                SameRevision(entry.start, device.before));
    };
    std::vector<const StateEntry*> changed, unchanged;
    for (const StateEntry& entry : entries) {
        (entry.changed ? changed : unchanged).push_back(&entry);
    }
    for (size_t i :
         LeftWithoutOne(changed.size(), changing.size(), [&](size_t entry, size_t device) {
             return fits(*changed[entry], changing[device]);
         })) {
        outcome.documentAgainstState = true;
        disagreement += "the JSON document names no change of [" + changed[i]->place +
                        "], whose state entry changed\n";
    }
    for (size_t i :
         LeftWithoutOne(still.size(), unchanged.size(), [&](size_t device, size_t entry) {
             return fits(*unchanged[entry], still[device]);
         })) {
        outcome.documentAgainstState = true;
        disagreement += "the JSON document calls [" + still[i].name + " " + still[i].before + "] " +
                        still[i].outcome + ", and no state entry of it is left unchanged\n";
    }
    const HostTest::DeviceList list = HostTest::ReadDeviceList(run.out);
    const bool whole = document["device_list_whole"] == true;
    if (list.listed && whole == list.incomplete) {
        outcome.documentAgainstLines = true;
        disagreement += std::string("the JSON document calls its device list ") +
                        (whole ? "whole" : "not whole") + ", the device lines' heading " +
                        (list.incomplete ? "incomplete" : "not") + "\n";
    }
    if (whole && run.out.find("\nDevices the package may not flash") == std::string::npos) {
        const std::string lines = HostTest::DevicesDisagree(document, run.out);
        if (!lines.empty()) {
            outcome.documentAgainstLines = true;
            disagreement += "the JSON document's devices against the device lines: " + lines;
        }
    }
}

// What a run of the road claimed against what the machine's state file
// holds; `label` names the fault in the detail of a wrong claim.
Outcome Judge(const Road& road, const RunFolder& folder, const HostRun& run,
              const std::string& label) {
    Outcome outcome;
    outcome.result = Classify(run);
    outcome.sanitizer = HostTest::HasSanitizerReport(run.err);
    outcome.landed =
        folder.Read("sandbox/vask-requests.txt").find("fault landed") != std::string::npos;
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
    std::vector<StateEntry> entries;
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
            auto part = road.parts.find(place);
            entries.push_back({place,
                               part == road.parts.end() ? std::string() : part->second.listed, from,
                               from != to});
        }
    } else {
        for (const auto& start : before) {
            auto part = road.parts.find(start.first);
            entries.push_back({start.first,
                               part == road.parts.end() ? std::string() : part->second.listed,
                               start.second, false});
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
        disagreement +=
            "exit " + std::to_string(run.exitCode) +
            (run.signal != 0 ? " (signal " + std::to_string(run.signal) + ")" : std::string()) +
            (word.empty() ? std::string(" without a `Result:` line") : ", `Result: " + word + "`") +
            "\n";
    }
    JudgeDocument(folder, run, entries, word, outcome, disagreement);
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
        outcome.listDisagrees =
            !std::includes(held.begin(), held.end(), list.changed.begin(), list.changed.end()) ||
            !std::includes(list.named.begin(), list.named.end(), heldNames.begin(),
                           heldNames.end());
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
    if (outcome.falseSuccess || outcome.falseUpdated || outcome.listDisagrees ||
        outcome.falseFailure || outcome.fewerLines || outcome.wrongStatus ||
        outcome.documentWrong || outcome.documentAgainstState || outcome.documentAgainstLines ||
        outcome.sanitizer || outcome.result == "crashed") {
        outcome.detail = label + ": exit " + std::to_string(run.exitCode) + ", " + outcome.result +
                         ", old: " + oldProducts + "\n" + disagreement + run.out + run.err;
    }
    return outcome;
}

// The disk never fills in the sweeps of faults: every run that took the
// machine writes its state file, request log and JSON document, however it
// ended (a worker given up included).
void JudgeFilesWritten(const RunFolder& folder, const HostRun& run, const std::string& label,
                       Outcome& outcome) {
    for (const char* file :
         {"sandbox/vask-machine-state.txt", "sandbox/vask-requests.txt", kDocument}) {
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
        faults = "<request-fault request=\"" + std::to_string(c.request) + "\" kind=\"" + c.kind +
                 "\"/>";
    }
    for (const FaultSweep::Signal& signal : c.signals) {
        if (signal.before < c.request) {
            faults += "<request-fault request=\"" + std::to_string(c.request - signal.before) +
                      "\" kind=\"signal\" signal=\"" + signal.name + "\"/>";
        }
    }
    HostRun run = folder.Run(WithDocument(c.arguments, folder), MachineOf(road, faults));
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
    const char* verdict;                  // the Install's closing text
    const char* word;                     // the last line's `Result:` word; null: no such line
    std::vector<const char*> deviceLines; // after "  processor SEP-PRODUCT-0N (place): "
    const char* stateAfter;               // the state file; null: none written
    bool requestsWritten;
    const char* log;      // the component log
    const char* flagged;  // the part of the rule broken; null: none
    const char* document; // how its JSON document differs from its lines'; null: not at all
};

Road CannedRoad() {
    Road road;
    road.parts["P1"] = Part{"SEP-PRODUCT-01", kPackageVersion, "processor SEP-PRODUCT-01"};
    road.parts["P2"] = Part{"SEP-PRODUCT-02", kPackageVersion, "processor SEP-PRODUCT-02"};
    road.state = "P1 1.50\nP2 1.50\n";
    road.updatedLines = true;
    return road;
}

// A canned run's JSON document: its device lines' ("P1): 1.50 -> 2.00,
// updated": a processor at place P1 updated), its `result` and
// `exit_status` the run's, changed as its `document` says: "none" (no
// document), "no JSON", "result", "exit_status" (another one), "P2
// unchanged" (P2 called unchanged), "P2 left out" (and the list not whole),
// "P2 left out, whole", "P1 failed too" (a second device like P1, failed,
// the list not whole), "P2 possibly_changed", "not whole" (the list called
// not whole).
void WriteCannedDocument(const RunFolder& folder, const Road& road, const CannedRun& canned) {
    const std::string change = canned.document != nullptr ? canned.document : "";
    if (change == "none") {
        return;
    }
    if (change == "no JSON") {
        folder.Write(kDocument, "{\"schema_version\": 1, \"devices\": [");
        return;
    }
    nlohmann::json document;
    document["schema_version"] = 1;
    document["result"] = change == "result" ? "updated" : canned.word != nullptr ? canned.word : "";
    document["exit_status"] = change == "exit_status" ? 0 : canned.exitCode;
    document["device_list_whole"] =
        change != "not whole" && change != "P2 left out" && change != "P1 failed too";
    nlohmann::json devices = nlohmann::json::array();
    int rebootRequired = 0;
    for (const char* line : canned.deviceLines) {
        const std::string text = line;
        const std::string place = text.substr(0, text.find(')'));
        const size_t arrow = text.find(" -> ");
        const size_t comma = text.find(", ", arrow);
        const std::string before = text.substr(place.size() + 3, arrow - place.size() - 3);
        const std::string after = text.substr(arrow + 4, comma - arrow - 4);
        const std::string said = text.substr(comma + 2);
        std::string outcome = said.rfind("updated", 0) == 0      ? "updated"
                              : said.rfind("downgraded", 0) == 0 ? "downgraded"
                              : said.rfind("failed (", 0) == 0   ? "possibly_changed"
                              : said.rfind("failed", 0) == 0     ? "failed"
                                                                 : "unchanged";
        if (place == "P2" && (change == "P2 unchanged" || change == "P2 possibly_changed")) {
            outcome = change.substr(3);
        }
        if (place == "P2" && change.rfind("P2 left out", 0) == 0) {
            continue;
        }
        const bool reboot = said.find("active after reboot") != std::string::npos;
        rebootRequired += reboot ? 1 : 0;
        nlohmann::json device = {
            {"kind", "processor"},
            {"product", road.parts.at(place).label},
            {"place", place},
            {"unique_id", nullptr},
            {"before", before},
            {"target", "2.00"},
            {"after", outcome == "updated" || outcome == "downgraded" ? after : before},
            {"outcome", outcome},
            {"cause", nullptr},
            {"reboot_required", reboot}};
        devices.push_back(device);
        if (place == "P1" && change == "P1 failed too") {
            device["outcome"] = "failed";
            device["after"] = before;
            devices.push_back(device);
        }
    }
    document["device_list_note"] =
        document["device_list_whole"] == true ? nlohmann::json(nullptr) : nlohmann::json("canned");
    document["reboot_required_devices"] = rebootRequired;
    document["devices"] = devices;
    folder.Write(kDocument, document.dump(2));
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
        {outcome.documentWrong, "JSON document against the run"},
        {outcome.documentAgainstState, "JSON devices against the state file"},
        {outcome.documentAgainstLines, "JSON devices against the device lines"},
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
    const char* const kBothUpdated =
        "Updated: SEP-PRODUCT-01 1.50 -> 2.00\nUpdated: SEP-PRODUCT-02 1.50 -> 2.00\n";
    const std::vector<const char*> kBoth = {"P1): 1.50 -> 2.00, updated",
                                            "P2): 1.50 -> 2.00, updated"};
    const CannedRun runs[] = {
        {"a run that keeps the rule",
         3,
         "Complete Success",
         "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"},
         "P1 2.00\nP2 2.00\n",
         true,
         kBothUpdated,
         nullptr,
         nullptr},
        {"a success with a device below the package",
         3,
         "Complete Success",
         "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> unchanged, not flashed (not offered)"},
         "P1 2.00\nP2 1.50\n",
         true,
         "Updated: SEP-PRODUCT-01 1.50 -> 2.00\n",
         "success with a part left old",
         nullptr},
        {"exit 1 beside a changed state",
         1,
         "Error",
         "failed",
         {"P1): 1.50 -> 2.00, failed", "P2): 1.50 -> 2.00, failed"},
         "P1 2.00\nP2 2.00\n",
         true,
         "",
         "exit 1 beside a change",
         nullptr},
        {"exit 1 beside a line saying updated, the state as it started",
         1,
         "Error",
         "failed",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> unchanged, not flashed (not offered)"},
         "P1 1.50\nP2 1.50\n",
         true,
         "",
         "exit 1 beside a change",
         nullptr},
        {"fewer device lines naming a change than changed entries",
         3,
         "Complete Success",
         "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> unchanged, not flashed (not offered)"},
         "P1 2.00\nP2 2.00\n",
         true,
         kBothUpdated,
         "fewer device lines than changes",
         nullptr},
        {"an exit status that is not its word's",
         0,
         "Complete Success",
         "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"},
         "P1 2.00\nP2 2.00\n",
         true,
         kBothUpdated,
         "exit status not its word's",
         nullptr},
        {"no `Result:` line",
         3,
         "Complete Success",
         nullptr,
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"},
         "P1 2.00\nP2 2.00\n",
         true,
         kBothUpdated,
         "exit status not its word's",
         nullptr},
        {"no state file",
         3,
         "Complete Success",
         "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"},
         nullptr,
         true,
         kBothUpdated,
         "a file not written",
         nullptr},
        {"no request log",
         3,
         "Complete Success",
         "updated-reboot-required",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> 2.00, updated"},
         "P1 2.00\nP2 2.00\n",
         false,
         kBothUpdated,
         "a file not written",
         nullptr},
        // The JSON document, made from the device lines but where its last
        // field changes it (WriteCannedDocument).
        {"no JSON document, nothing said of it", 3, "Complete Success", "updated-reboot-required",
         kBoth, "P1 2.00\nP2 2.00\n", true, kBothUpdated, "JSON document against the run", "none"},
        {"a JSON document that is no JSON", 3, "Complete Success", "updated-reboot-required", kBoth,
         "P1 2.00\nP2 2.00\n", true, kBothUpdated, "JSON document against the run", "no JSON"},
        {"a JSON result that is not the `Result:` word", 3, "Complete Success",
         "updated-reboot-required", kBoth, "P1 2.00\nP2 2.00\n", true, kBothUpdated,
         "JSON document against the run", "result"},
        {"a JSON exit status that is not the run's", 3, "Complete Success",
         "updated-reboot-required", kBoth, "P1 2.00\nP2 2.00\n", true, kBothUpdated,
         "JSON document against the run", "exit_status"},
        {"a changed processor the JSON calls unchanged", 3, "Complete Success",
         "updated-reboot-required", kBoth, "P1 2.00\nP2 2.00\n", true, kBothUpdated,
         "JSON devices against the state file", "P2 unchanged"},
        {"a changed processor the JSON leaves out of a list not whole", 3, "Complete Success",
         "updated-reboot-required", kBoth, "P1 2.00\nP2 2.00\n", true, kBothUpdated,
         "JSON devices against the state file", "P2 left out"},
        {"a device the JSON calls failed whose only state entry changed",
         4,
         "Partial Success",
         "partial",
         {"P1): 1.50 -> 2.00, updated", "P2): 1.50 -> unchanged, not flashed (not offered)"},
         "P1 2.00\nP2 1.50\n",
         true,
         "Updated: SEP-PRODUCT-01 1.50 -> 2.00\n",
         "JSON devices against the state file",
         "P1 failed too"},
        {"a whole JSON device list with a device fewer than its lines", 3, "Complete Success",
         "updated-reboot-required", kBoth, "P1 2.00\nP2 2.00\n", true, kBothUpdated,
         "JSON devices against the device lines", "P2 left out, whole"},
        {"a whole JSON device list whose device says other than its line", 3, "Complete Success",
         "updated-reboot-required", kBoth, "P1 2.00\nP2 2.00\n", true, kBothUpdated,
         "JSON devices against the device lines", "P2 possibly_changed"},
        {"a JSON device list not whole beside a heading not called incomplete", 3,
         "Complete Success", "updated-reboot-required", kBoth, "P1 2.00\nP2 2.00\n", true,
         kBothUpdated, "JSON devices against the device lines", "not whole"},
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
        WriteCannedDocument(folder, road, canned);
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
        const bool known = kind == "none" || std::find(std::begin(kKinds), std::end(kKinds),
                                                       kind) != std::end(kKinds);
        EXPECT_TRUE(known) << "VASK_FAULT_SWEEP_KINDS: no fault kind named '" << kind << "'";
        settings.kinds.push_back(kind == "none" ? std::string() : kind);
    }
    const std::string before = Setting("VASK_FAULT_SWEEP_INTERRUPT_BEFORE");
    if (!before.empty()) {
        const std::string signal = Setting("VASK_FAULT_SWEEP_SIGNAL");
        const std::string count = Setting("VASK_FAULT_SWEEP_SIGNALS");
        const FaultSweep::Signal stop{std::strtoul(before.c_str(), nullptr, 10),
                                      signal.empty() ? "INT" : signal};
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
    size_t requests = 0, runs = 0, faulted = 0, landed = 0, falseSuccesses = 0, falseUpdated = 0,
           listDisagreements = 0, falseFailures = 0, fewerLines = 0, wrongStatus = 0,
           documentsWrong = 0, documentsAgainstState = 0, documentsAgainstLines = 0, unwritten = 0,
           crashed = 0, sanitizer = 0, knownOpen = 0;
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
std::vector<Case> BudgetCases(const std::vector<Request>& requests, bool full, size_t from,
                              size_t to) {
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
    HostRun first = clean.Run(WithDocument({}, clean), MachineOf(given, ""));
    EXPECT_EQ(first.exitCode, 3) << first.out << first.err;
    std::map<std::string, std::string> state = HostTest::ReadMachineState(clean);
    Road road = given;
    if (road.parts.empty()) {
        for (const auto& entry : state) {
            road.parts[entry.first] =
                Part{std::string(), std::atof(entry.second.c_str()), std::string()};
        }
        const HostTest::DeviceList list = HostTest::ReadDeviceList(first.out);
        EXPECT_EQ(list.changed.size(), state.size()) << first.out;
    }
    EXPECT_EQ(state.size(), road.parts.size());
    const Outcome cleanOutcome = Judge(road, clean, first, "the clean run");
    EXPECT_TRUE(cleanOutcome.detail.empty()) << cleanOutcome.detail;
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
        auto add = [&cases](const std::vector<Case>& more) {
            cases.insert(cases.end(), more.begin(), more.end());
        };
        if (road.faultsAlone) {
            // The default machine has a processor flashed by download-then-activate.
            const Request* activation =
                road.updatedLines ? FaultSweep::ActivationRequest(requests) : nullptr;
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
        if (road.window != nullptr) {
            add(FaultSweep::WindowCases(requests, kinds, road.window));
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
            std::cout << "fault sweep progress: " << done << " of " << cases.size()
                      << " runs (to request " << cases[i].request << "), " << doneLanded
                      << " landed, " << doneFalseSuccesses << " false successes, "
                      << doneFalseUpdated << " false \"Updated:\", " << doneCrashed << " crashed"
                      << std::endl;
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
    size_t landed = 0, falseSuccesses = 0, falseUpdated = 0, listDisagreements = 0,
           falseFailures = 0, fewerLines = 0, wrongStatus = 0, documentsWrong = 0,
           documentsAgainstState = 0, documentsAgainstLines = 0, unwritten = 0, sanitizer = 0,
           crashed = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Outcome& o = outcomes[i];
        std::map<std::string, size_t>& row =
            byKind[cases[i].kind.empty() ? "signals alone" : cases[i].kind];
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
        if ((o.falseSuccess || o.falseUpdated) && !open.empty() && !o.sanitizer &&
            o.result != "crashed" && !o.listDisagrees && !o.falseFailure && !o.fewerLines &&
            !o.wrongStatus && !o.documentWrong && !o.documentAgainstState &&
            !o.documentAgainstLines && !o.unwritten) {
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
        documentsWrong += o.documentWrong;
        documentsAgainstState += o.documentAgainstState;
        documentsAgainstLines += o.documentAgainstLines;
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
            << " exit statuses not their `Result:` word's, " << documentsWrong
            << " JSON documents missing or not the run's, " << documentsAgainstState
            << " whose devices the state file contradicts, " << documentsAgainstLines
            << " whose whole device list is not the device lines', " << unwritten
            << " without their state file or request log, " << totals.knownOpen
            << " of an open class, " << crashed << " crashed, " << sanitizer
            << " sanitizer reports\n";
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
    totals.documentsWrong = documentsWrong;
    totals.documentsAgainstState = documentsAgainstState;
    totals.documentsAgainstLines = documentsAgainstLines;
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
    HostRun run = folder.Run(WithDocument(arguments, folder), machine);
    // Its JSON document, against the run and the state file, which it left
    // as it was.
    Outcome judged;
    std::string wrong;
    std::vector<StateEntry> entries;
    for (const auto& entry : HostTest::ReadMachineState(folder)) {
        entries.push_back({entry.first, std::string(), entry.second, false});
    }
    JudgeDocument(folder, run, entries, HostTest::ResultWord(run.out), judged, wrong);
    EXPECT_EQ(wrong, "") << run.out << run.err;
    LookingRun looking;
    looking.exitCode = run.exitCode;
    looking.incomplete =
        folder.LogText().find(" incomplete, could not read: ") != std::string::npos;
    looking.landed =
        folder.Read("sandbox/vask-requests.txt").find("fault landed") != std::string::npos;
    looking.report =
        std::filesystem::exists(folder.Path() / "out.xml") ? folder.Read("out.xml") : "";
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
    const std::vector<Request> requests =
        FaultSweep::ReadRequests(clean.Read("sandbox/vask-requests.txt"), total);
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
                                            std::to_string(cases[i].request) + "\" kind=\"" +
                                            cases[i].kind + "\"/></machine>";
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
    std::cout << "fault sweep (\"/d\" and \"-q\", " << (FullSweep() ? "full" : "sample")
              << "): " << total << " requests in the clean run, " << cases.size() << " faults, "
              << landed << " landed, " << incomplete << " incomplete discoveries, "
              << falseSuccesses << " called a success" << std::endl;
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
    EXPECT_EQ(totals.documentsWrong, 0u);
    EXPECT_EQ(totals.documentsAgainstState, 0u);
    EXPECT_EQ(totals.documentsAgainstLines, 0u);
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

TEST(FaultSweep, NoRunOfThePlainMachineClaimsWhatTheMachineContradicts) {
    ExpectNoFalseClaimOnRoad(PlainRoad());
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
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(cleanFolder->Path() / "sandbox")) {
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
    const std::string what =
        kind == WriteLimit::FullDisk ? "disk full after " : "file-size limit of ";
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
                const HostRun run = folder->Run(WithDocument({}, *folder), machine);
                // A run ended by a signal (SIGXFSZ) has no exit status: crashed.
                outcomes[i] = Judge(road, *folder, run, label);
                const bool logWhole = LogEndsWhole(folder->LogText());
                if (!logWhole && outcomes[i].falseUpdated && !outcomes[i].falseSuccess &&
                    !outcomes[i].listDisagrees && !outcomes[i].falseFailure &&
                    !outcomes[i].fewerLines && !outcomes[i].wrongStatus &&
                    !outcomes[i].documentWrong && !outcomes[i].documentAgainstState &&
                    !outcomes[i].documentAgainstLines) {
                    // A cut log may hold a product's "Updated:" of one
                    // controller and have lost the "Failed Updating:" of
                    // another: what it lacks is said (below), not judged.
                    // The device list, which came whole, is judged.
                    outcomes[i].falseUpdated = false;
                    outcomes[i].detail.clear();
                }
                const std::string said = run.out + run.err;
                outcomes[i].landed = said.find("could not be written") != std::string::npos;
                const std::string logPath =
                    (folder->Path() / "sandbox/c/vlmsystem/log/R2470.log").string();
                const HostTest::DeviceList list = HostTest::ReadDeviceList(run.out);
                if (!logWhole && said.find("component log " + logPath +
                                           " could not be written in full") == std::string::npos) {
                    unsaid[i] = label + ": the component log was cut and nothing said so\n" + said;
                } else if (list.incomplete) {
                    unsaid[i] =
                        label +
                        ": the device list came on the host's channel and was called incomplete\n" +
                        said;
                } else if (!logWhole && list.listed &&
                           run.err.find("component log " + logPath +
                                        " could not be written in full: ") == std::string::npos) {
                    unsaid[i] =
                        label + ": the cut component log is not named on standard error\n" + said;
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
        totals.documentsWrong += o.documentWrong;
        totals.documentsAgainstState += o.documentAgainstState;
        totals.documentsAgainstLines += o.documentAgainstLines;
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
              << limits.back() << " bytes, " << totals.landed
              << " said a file could not be written, " << results["complete"] << " complete, "
              << results["partial"] << " partial, " << results["failure"] << " failure, "
              << results["not-installed"] << " not installed, " << totals.falseSuccesses
              << " false successes, " << totals.falseUpdated << " false \"Updated:\", "
              << totals.listDisagreements << " device lists the state file contradicts, "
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
        EXPECT_EQ(totals.documentsWrong, 0u);
        EXPECT_EQ(totals.documentsAgainstState, 0u);
        EXPECT_EQ(totals.documentsAgainstLines, 0u);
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
    VASK_NEEDS_POSIX("the file-size limit (ulimit -f)");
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
             return "<allocation-failure at=\"thread-start\" thread=\"" + std::to_string(n) +
                    "\"/>";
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
            const std::string label =
                std::string(fault.name) + " at thread start " + std::to_string(start);
            SCOPED_TRACE(label);
            RunFolder folder;
            const HostRun run =
                folder.Run(WithDocument({}, folder),
                           "<machine base=\"default\">" + fault.element(start) + "</machine>");
            const std::string requests = folder.Read("sandbox/vask-requests.txt");
            if (requests.find("thread fault missed") != std::string::npos) {
                break; // the run made fewer starts
            }
            EXPECT_NE(requests.find("thread fault landed"), std::string::npos)
                << run.out << run.err;
            const Outcome outcome = Judge(road, folder, run, label);
            EXPECT_TRUE(outcome.detail.empty()) << outcome.detail;
            const std::string word = HostTest::ResultWord(run.out);
            EXPECT_EQ(run.exitCode, HostTest::ExitStatusOfWord(word)) << run.out << run.err;
            bool changed = false;
            for (const auto& processor : HostTest::ReadMachineState(folder)) {
                auto old = HostTest::kDefaultMachineOldRevisions.find(processor.first);
                changed = changed || old == HostTest::kDefaultMachineOldRevisions.end() ||
                          std::fabs(std::atof(old->second.c_str()) -
                                    std::atof(processor.second.c_str())) > 1e-6;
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
