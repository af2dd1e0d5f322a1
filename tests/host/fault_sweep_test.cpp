// The fault sweep: the host runs an Install once per device request and
// fault kind, with that one fault injected (a fresh process, so a fresh
// simulated machine and engine state, per run, on virtual time), over three
// roads: the enclosure processors of the default machine with the sample
// package; the same with only the processor its controller holds outside
// every enclosure out of date, at a revision of its own; and the controller
// firmware and cache module of the two-controller machine with the
// controller package (packages/controller-flash). No run may answer "Complete Success" (or return 2)
// while a part the package carries is left below the package's version, no
// run may log "Updated:" for a product one of whose processors was left old
// without the "Failed Updating:" line of the controller that left it, no
// device list not called incomplete may disagree with the machine's state
// file, no run may exit 1 (nothing changed) unless the state file is as it
// started, nor beside a device line saying updated or downgraded, and no run
// may crash or leave a sanitizer report.
//
// In the suite a sample of the requests runs (three per fault kind, among the
// requests the kind can land on, the activation of the download-then-
// activate road with every kind, two allocation failures in the flash run's
// own discovery, and on the processor roads a vanish at the re-read after
// the first download with an interrupt six requests before); VASK_FAULT_SWEEP=full runs every request
// with every kind (scripts/fault_sweep.sh), VASK_FAULT_SWEEP_JOBS=n runs n
// hosts at a time, VASK_FAULT_SWEEP_FROM=n starts the full sweep at request
// n, VASK_FAULT_SWEEP_INTERRUPT_BEFORE=k adds to every run a SIGINT k
// requests before its fault. The figures are printed (docs/simulator.md).
#include "host_run.h"
#include "tests/support/fault_sweep_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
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

// One road: its package (empty: the sample package), the machine the
// description starts from, the machine's state file before the run (empty:
// none, the machine's own revisions), the parts, and whether "Updated:"
// lines name products (the enclosure-processor road).
struct Road {
    std::string package;
    std::string base;
    std::string state;
    std::map<std::string, Part> parts;
    bool updatedLines;
};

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
    auto known = built.find(road.base);
    if (known != built.end()) {
        return known->second;
    }
    std::unique_ptr<RunFolder> folder = FolderFor(road);
    const HostRun query = folder->Run({"-q"}, "<machine base=\"" + road.base + "\"/>");
    EXPECT_EQ(query.exitCode, 0) << query.out << query.err;
    start = HostTest::ReadMachineState(*folder);
    EXPECT_EQ(start.size(), road.parts.size()) << road.base;
    built[road.base] = start;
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
            const std::string& product = part.second.label;
            if (oldProducts.find(product) == std::string::npos) {
                oldProducts += product + " ";
            }
            // "Updated:" is written per controller: one for a product that
            // another controller flashed is true only beside the failure
            // line of the controller that left this processor old.
            if (road.updatedLines && log.find("Updated: " + product + " ") != std::string::npos &&
                log.find("Failed Updating: " + product + " ") == std::string::npos) {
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
    if (run.exitCode == 1 && (saved || !road.state.empty()) && state != before) {
        outcome.falseFailure = true;
        disagreement = "exit 1 beside a state file that changed:";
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
                disagreement += " [" + place + " " + from + " -> " + to + "]";
            }
        }
        disagreement += "\n";
    }
    if (run.exitCode == 1 && !list.changed.empty()) {
        outcome.falseFailure = true;
        disagreement += "exit 1 beside devices it says it changed\n";
    }
    if (list.listed && !list.incomplete) {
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
        outcome.sanitizer || outcome.result == "crashed") {
        outcome.detail = label + ": exit " +
                         std::to_string(run.exitCode) + ", " + outcome.result + ", old: " +
                         oldProducts + "\n" + disagreement + run.out + run.err;
    }
    return outcome;
}

Outcome RunCase(const Road& road, const Case& c) {
    std::unique_ptr<RunFolder> held = FolderFor(road);
    RunFolder& folder = *held;
    std::string faults = "<request-fault request=\"" + std::to_string(c.request) + "\" kind=\"" + c.kind + "\"/>";
    std::string label = "request " + std::to_string(c.request) + " " + c.kind;
    if (c.interruptBefore > 0 && c.request > c.interruptBefore) {
        const size_t at = c.request - c.interruptBefore;
        faults += "<request-fault request=\"" + std::to_string(at) + "\" kind=\"signal\" signal=\"INT\"/>";
        label += " with an interrupt at request " + std::to_string(at);
    }
    HostRun run = folder.Run({}, "<machine base=\"" + road.base + "\">" + faults + "</machine>");
    return Judge(road, folder, run, label);
}

// VASK_FAULT_SWEEP_INTERRUPT_BEFORE=k: every run of the full sweep also
// gets a SIGINT k requests before its fault (0 or unset: none).
size_t InterruptBefore() {
    const char* text = std::getenv("VASK_FAULT_SWEEP_INTERRUPT_BEFORE");
    return text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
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
    size_t requests = 0, runs = 0, landed = 0, falseSuccesses = 0, falseUpdated = 0, listDisagreements = 0,
           falseFailures = 0, crashed = 0, sanitizer = 0, knownOpen = 0;
};

Totals Sweep(const Road& road) {
    Totals totals;
    // The clean run: every part flashed, and the requests to fault.
    std::unique_ptr<RunFolder> cleanFolder = FolderFor(road);
    RunFolder& clean = *cleanFolder;
    HostRun first = clean.Run({}, "<machine base=\"" + road.base + "\"/>");
    EXPECT_EQ(first.exitCode, 3) << first.out << first.err;
    std::map<std::string, std::string> state = HostTest::ReadMachineState(clean);
    EXPECT_EQ(state.size(), road.parts.size());
    for (const auto& part : road.parts) {
        EXPECT_NEAR(std::atof(state[part.first].c_str()), part.second.packageVersion, 1e-6)
            << part.first;
    }
    if (::testing::Test::HasFailure()) {
        return totals;
    }
    size_t total = 0;
    std::vector<Request> requests =
        FaultSweep::ReadRequests(clean.Read("sandbox/vask-requests.txt"), total);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(requests.size(), total);
    totals.requests = total;

    const bool full = FullSweep();
    // The default machine has a processor flashed by download-then-activate.
    const Request* activation = road.updatedLines ? FaultSweep::ActivationRequest(requests) : nullptr;
    EXPECT_TRUE(activation != nullptr || !road.updatedLines);
    std::vector<Case> cases;
    if (full) {
        // Request by request, every kind on each, so that a sweep stopped
        // early has covered the start of the run with every kind;
        // VASK_FAULT_SWEEP_FROM=n starts at request n, VASK_FAULT_SWEEP_TO=m
        // ends after request m.
        const char* fromText = std::getenv("VASK_FAULT_SWEEP_FROM");
        const char* toText = std::getenv("VASK_FAULT_SWEEP_TO");
        const size_t from = fromText != nullptr ? std::strtoul(fromText, nullptr, 10) : 0;
        const size_t to = toText != nullptr ? std::strtoul(toText, nullptr, 10) : total;
        for (const Request& request : requests) {
            if (request.number < from || request.number > to) {
                continue;
            }
            for (const char* kind : kKinds) {
                cases.push_back({request.number, kind, InterruptBefore()});
            }
        }
    }
    if (!full) {
        cases = FaultSweep::SampleCases(
            requests, std::vector<std::string>(std::begin(kKinds), std::end(kKinds)), activation);
        // A flash run whose own discovery runs out of memory part-way (the
        // status query found every device) must not take the cut tree for
        // the machine.
        const std::vector<Case> cut = FaultSweep::SecondDiscoveryThrows(requests);
        EXPECT_FALSE(cut.empty()) << "no second discovery in the clean run's requests";
        cases.insert(cases.end(), cut.begin(), cut.end());
        // A processor that took its image and left before the re-read,
        // with the run interrupted just before: its flash changed it,
        // whatever the run then says of it.
        if (road.updatedLines) {
            const size_t reread = AfterFirstDownload(requests, 10);
            EXPECT_GT(reread, 0u) << "no WRITE BUFFER in the clean run's requests";
            cases.push_back({reread, "vanish", 6});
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
    size_t landed = 0, falseSuccesses = 0, falseUpdated = 0, listDisagreements = 0, falseFailures = 0, sanitizer = 0,
           crashed = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Outcome& o = outcomes[i];
        std::map<std::string, size_t>& row = byKind[cases[i].kind];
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
        if ((o.falseSuccess || o.falseUpdated) && !open.empty() && !o.sanitizer &&
            o.result != "crashed") {
            ++totals.knownOpen;
            std::cout << "fault sweep, open class (" << open << "): " << o.detail << std::endl;
            continue;
        }
        falseSuccesses += o.falseSuccess;
        falseUpdated += o.falseUpdated;
        listDisagreements += o.listDisagrees;
        falseFailures += o.falseFailure;
        if (!o.detail.empty()) {
            ADD_FAILURE() << o.detail;
        }
    }
    std::ostringstream figures;
    figures << "fault sweep (" << (road.package.empty() ? "sample package" : road.package) << ", "
            << (full ? "full" : "sample") << "): " << total << " requests in the clean run, "
            << cases.size() << " runs, " << landed << " faults landed, " << falseSuccesses
            << " false successes, " << falseUpdated << " false \"Updated:\", " << listDisagreements
            << " device lists the state file contradicts, " << falseFailures
            << " exits 1 beside a changed device or state file, " << totals.knownOpen
            << " of an open class, " << crashed << " crashed, " << sanitizer
            << " sanitizer reports\n";
    for (const char* kind : kKinds) {
        std::map<std::string, size_t>& row = byKind[kind];
        figures << "  " << kind << ": runs " << row["runs"] << ", landed " << row["landed"]
                << ", complete " << row["complete"] << ", partial " << row["partial"]
                << ", failure " << row["failure"] << ", not installed " << row["not-installed"]
                << "\n";
    }
    std::cout << figures.str();
    totals.runs = cases.size();
    totals.landed = landed;
    totals.falseSuccesses = falseSuccesses;
    totals.falseUpdated = falseUpdated;
    totals.listDisagreements = listDisagreements;
    totals.falseFailures = falseFailures;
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

// A sweep of an enclosure-processor road: faults land, and no run claims
// what it did not do, crashes or draws a sanitizer report.
void ExpectNoFalseClaimOnProcessorRoad(const Road& road) {
    Totals totals = Sweep(road);
    EXPECT_GT(totals.landed, 0u);
    EXPECT_EQ(totals.falseSuccesses, 0u);
    EXPECT_EQ(totals.falseUpdated, 0u);
    EXPECT_EQ(totals.listDisagreements, 0u);
    EXPECT_EQ(totals.falseFailures, 0u);
    EXPECT_EQ(totals.sanitizer, 0u);
    EXPECT_EQ(totals.crashed, 0u);
}

TEST(FaultSweep, NoRunClaimsSuccessForAProcessorLeftOld) {
    ExpectNoFalseClaimOnProcessorRoad(ProcessorRoad());
}

TEST(FaultSweep, NoRunClaimsSuccessForAProcessorOutsideEveryEnclosureLeftOld) {
    ExpectNoFalseClaimOnProcessorRoad(OutsideProcessorRoad());
}

TEST(FaultSweep, NoRunClaimsSuccessForAControllerOrCacheModuleLeftOld) {
    Totals totals = Sweep(ControllerRoad());
    if (!FullSweep()) {
        // Three requests per kind, each among those the kind can land on,
        // and two allocation failures in the run's own discovery.
        EXPECT_EQ(totals.runs, 3 * sizeof(kKinds) / sizeof(kKinds[0]) + 2);
    }
    EXPECT_GT(totals.landed, 0u);
    EXPECT_EQ(totals.falseSuccesses, 0u);
    EXPECT_EQ(totals.listDisagreements, 0u);
    EXPECT_EQ(totals.falseFailures, 0u);
    EXPECT_EQ(totals.sanitizer, 0u);
    EXPECT_EQ(totals.crashed, 0u);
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
                    !outcomes[i].listDisagrees && !outcomes[i].falseFailure) {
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
