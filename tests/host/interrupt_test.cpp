// An interrupt of an Install is a clean stop. The signal arrives on the
// virtual clock: the machine raises it in the host process as a chosen
// device request arrives (a request fault of kind "signal"). After the first
// SIGINT, SIGTERM, SIGHUP or SIGXCPU (the CPU-time limit) the download under
// way finishes, nothing new is flashed,
// each product left is named in the log, and the run ends as interrupted
// ("User Interrupted") when nothing was flashed, as a partial success when
// something was; every processor the log calls updated runs the new
// firmware, and the next run flashes what is left. Only a second SIGINT
// ends the process at once, by SIGINT; every other stop signal after the
// first, and a repeat of SIGINT at once, is the same stop.
#include "host_run.h"
#include "json_devices.h"

#include "platform/process/interrupts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

const char kNotice[] = "Interrupt received: the processor being flashed will finish, then the run stops\n";
const char kSecondNotice[] = "Second interrupt: stopping now; a processor may be left mid-download\n";
const char kQueryNotice[] = "Interrupt received: the run stops\n";
const char kCpuLimitNotice[] = "CPU-time limit reached (SIGXCPU): the run stops as when interrupted\n";
const char kLeft[] = "Not flashed (run interrupted): ";

size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

// One control request of a run's request list.
struct Request {
    size_t number = 0;
    std::string target;
    std::string command;
};

std::vector<Request> ReadRequests(const std::string& text) {
    std::vector<Request> requests;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, kind, path;
        Request request;
        fields >> number >> kind >> path >> request.target >> request.command;
        if (!number.empty() && std::isdigit(static_cast<unsigned char>(number[0]))) {
            request.number = std::stoul(number);
            requests.push_back(request);
        }
    }
    return requests;
}

// The n-th request (from 1) of the command to the target; 0 when none.
size_t NthTo(const std::vector<Request>& requests, const std::string& target,
             const std::string& command, int n) {
    for (const Request& request : requests) {
        if (request.target == target && request.command == command && --n == 0) {
            return request.number;
        }
    }
    return 0;
}

// The requests of the command to the target.
size_t CountTo(const std::vector<Request>& requests, const std::string& target, const std::string& command) {
    size_t count = 0;
    for (const Request& request : requests) {
        count += request.target == target && request.command == command;
    }
    return count;
}

// The last request of the command before request `before`; 0 when none.
size_t LastBefore(const std::vector<Request>& requests, const std::string& command, size_t before) {
    size_t found = 0;
    for (const Request& request : requests) {
        if (request.number < before && request.command == command) {
            found = request.number;
        }
    }
    return found;
}

std::string SignalFault(size_t request, const char* signal) {
    return "<request-fault request=\"" + std::to_string(request) + "\" kind=\"signal\" signal=\"" +
           signal + "\"/>";
}

// A machine the cases run on: its package (empty: the sample package), its
// description with "%" where the faults go, and the parts the package
// flashes, as the state file names them, with the package's version.
struct MachineUnderTest {
    std::string package;
    std::string description;
    std::map<std::string, std::string> parts;

    std::unique_ptr<RunFolder> Folder() const {
        return package.empty() ? std::unique_ptr<RunFolder>(new RunFolder())
                               : std::unique_ptr<RunFolder>(new RunFolder(package, {}));
    }
    std::string With(const std::string& faults) const {
        std::string text = description;
        return text.replace(text.find('%'), 1, faults);
    }
};

std::map<std::string, std::string> AtVersion(const std::vector<std::string>& parts, const std::string& version) {
    std::map<std::string, std::string> map;
    for (const std::string& part : parts) {
        map[part] = version;
    }
    return map;
}

MachineUnderTest DefaultMachine() {
    return {"", "<machine base=\"default\">%</machine>",
            AtVersion({"\\\\.\\Scsi0:/CISS:0000000000001001", "\\\\.\\Scsi0:/CISS:0000000000001101",
                       "\\\\.\\Scsi0:/CISS:0000000000001201", "\\\\.\\Scsi0:/CISS:0000000000001301",
                       "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0",
                       "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0",
                       "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:12/X500A0B5000000003:0"},
                      "2.00")};
}

MachineUnderTest MixedMachine() {
    return {
        "mixed", HostTest::WithInside(HostTest::SampleMachine("mixed"), "%"),
        AtVersion(
            {"\\\\.\\Scsi0:/CISS:0000000000001001", "\\\\.\\Scsi0:/CISS:0000000000001101",
             "\\\\.\\Scsi0:/CISS:0000000000001201", "\\\\.\\Scsi0:/CISS:0000000000001401",
             "\\\\.\\Scsi0:/CISS:0000000000001601", "\\\\.\\Scsi0:/CISS:0000000000002801",
             "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0",
             "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0",
             "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:12/X500A0B5000000003:0"},
            "2.00")};
}

// The controller firmware (2.00 in the package) of both controllers and the
// first one's cache module (5).
MachineUnderTest ControllerFlashMachine() {
    return {"controller-flash", "<machine base=\"controller-flash\">%</machine>",
            {{"\\\\.\\Scsi0:/CISS:0000000000000000/firmware", "2.00"},
             {"\\\\.\\Scsi0:/CISS:0000000000000000/cache-module", "5"},
             {"\\\\.\\Scsi1:/CISS:0000000000000000/firmware", "2.00"}}};
}

// The requests of a clean run of the machine.
std::vector<Request> CleanRequests(const MachineUnderTest& machine) {
    std::unique_ptr<RunFolder> folder = machine.Folder();
    HostRun run = folder->Run({}, machine.With(""));
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err; // updated, reboot required
    return ReadRequests(folder->Read("sandbox/vask-requests.txt"));
}

void ExpectClean(const HostRun& run) {
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    EXPECT_EQ(run.signal, 0) << "the process was ended by signal " << run.signal;
}

TEST(Interrupt, AnInterruptAtEachStageIsACleanStop) {
    const MachineUnderTest defaultMachine = DefaultMachine();
    const MachineUnderTest mixedMachine = MixedMachine();
    const MachineUnderTest controllerMachine = ControllerFlashMachine();
    const std::vector<Request> defaultRequests = CleanRequests(defaultMachine);
    const std::vector<Request> mixedRequests = CleanRequests(mixedMachine);
    const std::vector<Request> controllerRequests = CleanRequests(controllerMachine);
    ASSERT_FALSE(::testing::Test::HasFailure());
    // The default machine's first download: the controller's first
    // processor of SEP-PRODUCT-01.
    const size_t firstDownload = NthTo(defaultRequests, "CISS:0000000000001201", "ciss-scsi-0x3B", 1);
    ASSERT_NE(firstDownload, 0u);
    const std::string s0 = "\\\\.\\Scsi0:/CISS:";
    const std::string s1 = "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:";

    struct Case {
        const char* name;
        const MachineUnderTest* machine;
        size_t request;    // the signal arrives as it does
        const char* text;  // the Install's status text
        const char* returned;
        std::set<std::string> flashed;    // parts at the package's version afterwards
        std::map<std::string, int> left;  // "Not flashed (run interrupted)" lines per product
        std::vector<std::string> updated; // products logged "Updated:"
        // Lines the host prints of the devices the run acted on (none
        // checked when empty; then none stands for every processor of a
        // product: the log named the processors left).
        std::vector<std::string> devices;
    } cases[] = {
        // Before the Install's discovery ends (the last SMP DISCOVER before
        // the first download): nothing is flashed.
        {"during the discovery", &defaultMachine, LastBefore(defaultRequests, "smp-0x10", firstDownload),
         "\nUser Interrupted\n", "Install returned: 0\n", {},
         {{"SEP-PRODUCT-01", 2}, {"SEP-PRODUCT-02", 2}, {"SEP-PRODUCT-20", 1}}, {},
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-02 (port 1E, box 1): 1.50 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-02 (port 2E, box 1): 1.50 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-01 (port 0, box 2): 1.40 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-02 (port 0, box 1): 1.50 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-20 (port 0, box 3): 1.30 -> unchanged, not flashed (run interrupted)"}},
        // The first processor's download finishes; the second of its product
        // is not started (the signal came the request before its download):
        // sent nothing, it is not flashed, not failed. The product failed,
        // something was flashed.
        {"during a download", &defaultMachine, firstDownload, "\nPartial Success\n",
         "Install returned: 0\n", {s0 + "0000000000001201"},
         {{"SEP-PRODUCT-01", 2}, {"SEP-PRODUCT-02", 2}, {"SEP-PRODUCT-20", 1}}, {},
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-02 (port 1E, box 1): 1.50 -> unchanged, not flashed (run interrupted)"}},
        // Between two products (the first one's processors are read again,
        // the request after its last download): the next is not started.
        {"between processors", &defaultMachine,
         NthTo(defaultRequests, "CISS:0000000000001301", "ciss-scsi-0x3B", 1) + 1, "\nPartial Success\n",
         "Install returned: 0\n", {s0 + "0000000000001201", s0 + "0000000000001301"},
         {{"SEP-PRODUCT-01", 1}, {"SEP-PRODUCT-02", 2}, {"SEP-PRODUCT-20", 1}}, {"SEP-PRODUCT-01"}, {}},
        // The activation of the default machine's last processor finishes
        // and nothing is left: the run did all its work.
        {"during the last activation", &defaultMachine,
         NthTo(defaultRequests, "CSMI:0:500A0B5E00000003", "scsi-0x3B", 2),
         "\nComplete Success - Requires Reboot\n", "Install returned: 2\n",
         {s0 + "0000000000001001", s0 + "0000000000001101", s0 + "0000000000001201", s0 + "0000000000001301",
          s1 + "0", s1 + "12/X500A0B5000000002:0", s1 + "12/X500A0B5000000002:12/X500A0B5000000003:0"},
         {}, {"SEP-PRODUCT-01", "SEP-PRODUCT-02", "SEP-PRODUCT-20"}, {}},
        // The fourth of the nine WRITE BUFFER segments of SEP-PRODUCT-03's
        // download: the download finishes, the product after it is left.
        {"during a multi-segment download", &mixedMachine,
         NthTo(mixedRequests, "CSMI:0:500A0B5E00000001", "scsi-0x3B", 4), "\nPartial Success\n",
         "Install returned: 0\n",
         {s0 + "0000000000001001", s0 + "0000000000001101", s0 + "0000000000001201", s0 + "0000000000001401",
          s0 + "0000000000001601", s0 + "0000000000002801", s1 + "0",
          s1 + "12/X500A0B5000000002:12/X500A0B5000000003:0"},
         {{"SEP-PRODUCT-08", 1}}, {"SEP-PRODUCT-03"}, {}},
        // The activation of the controller's first SEP-PRODUCT-06 processor
        // (download, then activate) finishes; the second one and the
        // products after them are left.
        {"during an activation", &mixedMachine,
         NthTo(mixedRequests, "CISS:0000000000001101", "ciss-scsi-0x3B", 2), "\nPartial Success\n",
         "Install returned: 0\n",
         {s0 + "0000000000001101", s0 + "0000000000001401", s0 + "0000000000001601", s0 + "0000000000002801"},
         {{"SEP-PRODUCT-06", 1}, {"SEP-PRODUCT-07", 1}, {"SEP-PRODUCT-01", 1}, {"SEP-PRODUCT-03", 1},
          {"SEP-PRODUCT-08", 1}},
         {"SEP-PRODUCT-01", "SEP-PRODUCT-02"}, {}},
        // The first controller's firmware download (its first segment)
        // finishes; its cache module and the second controller's firmware
        // are not flashed.
        {"during a controller flash", &controllerMachine,
         NthTo(controllerRequests, "CISS:0000000000000000", "ciss-0x27-0xD2", 1), "\nPartial Success\n",
         "Install returned: 0\n", {"\\\\.\\Scsi0:/CISS:0000000000000000/firmware"}, {}, {},
         {"controller Q510x (slot 0b, AC:133152686): 1.00 -> 2.00, updated - active after reboot",
          "cache module FBWC (on controller Q510x, slot 0b, AC:133152686): 3.00 -> unchanged, not flashed "
          "(run interrupted)",
          "controller V163 (slot 0b, AC:1116666866): 1.00 -> unchanged, not flashed (run interrupted)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.request, 0u);
        const MachineUnderTest& machine = *c.machine;
        std::unique_ptr<RunFolder> held = machine.Folder();
        RunFolder& folder = *held;
        HostRun run = folder.Run({}, machine.With(SignalFault(c.request, "INT")));
        ExpectClean(run);
        EXPECT_NE(run.err.find(kNotice), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(kSecondNotice), std::string::npos);
        const size_t text = run.out.find("Install text:");
        ASSERT_NE(text, std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.text, text), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.returned, text), std::string::npos) << run.out;
        // The host's verdict follows the text: a run cut short is never a
        // success to a wrapper reading the exit status alone.
        const std::string status = c.text;
        const int expectedExit = status == "\nUser Interrupted\n" ? 1 : status == "\nPartial Success\n" ? 4 : 3;
        const char* verdict = expectedExit == 1 ? "Result: interrupted\n"
                              : expectedExit == 4 ? "Result: partial\n"
                                                  : "Result: updated-reboot-required\n";
        EXPECT_EQ(run.exitCode, expectedExit) << run.out;
        EXPECT_NE(run.out.find(verdict), std::string::npos) << run.out;

        for (const std::string& device : c.devices) {
            EXPECT_NE(run.out.find("\n  " + device + "\n"), std::string::npos) << device << "\n" << run.out;
        }
        if (!c.devices.empty()) {
            EXPECT_EQ(run.out.find("every processor of the product"), std::string::npos) << run.out;
        }
        const std::string log = folder.LogText();
        EXPECT_EQ(Count(log, kNotice), 1u) << log;
        for (const auto& left : c.left) {
            EXPECT_EQ(Count(log, kLeft + left.first + "\n"), static_cast<size_t>(left.second)) << left.first;
        }
        if (std::string(c.text) == "\nPartial Success\n" || std::string(c.text) == "\nUser Interrupted\n") {
            EXPECT_GT(Count(log, kLeft), 0u) << log;
        } else {
            EXPECT_EQ(Count(log, kLeft), 0u) << log;
        }
        for (const std::string& product : c.updated) {
            EXPECT_NE(log.find("Updated: " + product + " to 2.00\n"), std::string::npos) << product;
        }
        if (c.updated.empty()) {
            EXPECT_EQ(log.find("Updated: "), std::string::npos) << log;
        }
        std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
        ASSERT_EQ(state.size(), machine.parts.size());
        for (const auto& part : machine.parts) {
            EXPECT_EQ(state[part.first] == part.second, c.flashed.count(part.first) != 0)
                << part.first << " " << state[part.first];
        }
        // A download under way when the signal arrived was sent whole (every
        // segment, the activation).
        const std::vector<Request> sent = ReadRequests(folder.Read("sandbox/vask-requests.txt"));
        const std::vector<Request>& clean = c.machine == &mixedMachine ? mixedRequests : defaultRequests;
        for (const Request& request : sent) {
            if (request.number == c.request && request.command.find("0x3B") != std::string::npos) {
                EXPECT_EQ(CountTo(sent, request.target, request.command),
                          CountTo(clean, request.target, request.command));
            }
        }

        // The next run, without the signal, flashes what is left.
        HostRun next = folder.Run({}, machine.With(""));
        ExpectClean(next);
        EXPECT_EQ(next.err.find(kNotice), std::string::npos);
        if (std::string(c.text) != "\nComplete Success - Requires Reboot\n") {
            EXPECT_NE(next.out.find("Install status: 2\n"), std::string::npos) << next.out;
            EXPECT_NE(next.out.find("\nComplete Success"), std::string::npos) << next.out;
        }
        state = HostTest::ReadMachineState(folder);
        for (const auto& part : machine.parts) {
            EXPECT_EQ(state[part.first], part.second) << part.first;
        }
    }
}

// A discovery report is renamed to its name only when complete: an
// interrupted discovery run leaves neither it nor its temporary file (and no
// report of an earlier run under its name), and answers "User Interrupted".
TEST(Interrupt, AnInterruptedDiscoveryReportLeavesNoFile) {
    const MachineUnderTest machine = DefaultMachine();
    RunFolder folder;
    folder.Write("out.xml", "a report of an earlier run\n");
    HostRun run = folder.Run({"/d", "out.xml"}, machine.With(SignalFault(30, "INT")));
    ExpectClean(run);
    EXPECT_NE(run.err.find(kNotice), std::string::npos) << run.err;
    const size_t text = run.out.find("Install text:");
    ASSERT_NE(text, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nUser Interrupted\n", text), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Install returned: 0\n", text), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "out.xml"));
    EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
    EXPECT_NE(folder.LogText().find("Discovery XML not completed, out.xml not written\n"), std::string::npos)
        << folder.LogText();

    // Without the signal the same run writes the report.
    HostRun whole = folder.Run({"/d", "out.xml"}, machine.With(""));
    ExpectClean(whole);
    EXPECT_NE(whole.out.find("\nDiscovery Successful\n"), std::string::npos) << whole.out;
    EXPECT_NE(folder.Read("out.xml").find("</qz_rom_discovery>\n"), std::string::npos);
    EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
}

// The revisions the state file must hold: the package's for the parts
// flashed, the old ones for the rest (the default machine).
void ExpectDefaultMachineState(const RunFolder& folder, const std::set<std::string>& flashed) {
    std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
    ASSERT_EQ(state.size(), HostTest::kDefaultMachineOldRevisions.size());
    for (const auto& part : HostTest::kDefaultMachineOldRevisions) {
        EXPECT_EQ(state[part.first], flashed.count(part.first) != 0 ? "2.00" : part.second) << part.first;
    }
}

// One stop is one stop. Of two stop signals during an Install's download,
// only a SIGINT after a SIGINT (a person's Ctrl+C pressed again) ends the
// host at once, by SIGINT after its notice, with no `Result:` line, and only
// when it comes kSameStopMilliseconds or more after the first (a repeat at
// one request is the same stop, as `timeout -s INT` sends it twice). Every
// other pair (a hangup and a timeout's TERM, two TERMs of a service manager,
// a TERM and a Ctrl+C), at one request or apart, is one clean stop: the
// download under way finishes, the run says so once and ends with its device
// lines and `Result: partial`. The mixed machine's SEP-PRODUCT-03 download
// sends nine WRITE BUFFER segments 50 ms apart on the virtual clock: its
// first and its last are the points in time.
TEST(Interrupt, OnlyASecondInterruptEndsTheRunAtOnce) {
    const MachineUnderTest machine = MixedMachine();
    const std::vector<Request> requests = CleanRequests(machine);
    const std::string processor = "CSMI:0:500A0B5E00000001";
    ASSERT_EQ(CountTo(requests, processor, "scsi-0x3B"), 9u);
    const size_t first = NthTo(requests, processor, "scsi-0x3B", 1);
    const size_t last = NthTo(requests, processor, "scsi-0x3B", 9);
    ASSERT_GE((last - first) * 50, static_cast<size_t>(Platform::kSameStopMilliseconds));
    // The processor of that download, as the state file names it.
    const std::string downloaded = "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0";
    struct Pair {
        const char* first;
        const char* second;
    } pairs[] = {{"INT", "INT"},  {"TERM", "TERM"}, {"HUP", "HUP"}, {"HUP", "TERM"},
                 {"TERM", "HUP"}, {"INT", "TERM"},  {"TERM", "INT"}};
    struct Case {
        std::string name;
        std::string faults;
        int signal; // the one that ends the process; 0: one clean stop
    };
    std::vector<Case> cases;
    for (const Pair& pair : pairs) {
        const std::string name = std::string(pair.first) + " then " + pair.second;
        const bool interrupts = std::string(pair.first) == "INT" && std::string(pair.second) == "INT";
        cases.push_back({name + " at one request", SignalFault(first, pair.first) + SignalFault(first, pair.second),
                         0});
        cases.push_back({name + " apart", SignalFault(first, pair.first) + SignalFault(last, pair.second),
                         interrupts ? SIGINT : 0});
    }
    // The CPU-time limit's signals count for nothing: after a TERM and the
    // limit, the first INT is the same stop, a second one ends the run.
    cases.push_back({"TERM, XCPU and INT, then XCPU", SignalFault(first, "TERM") + SignalFault(first, "XCPU") +
                                                          SignalFault(first, "INT") + SignalFault(last, "XCPU"),
                     0});
    cases.push_back({"XCPU, INT, then XCPU and INT apart",
                     SignalFault(first, "XCPU") + SignalFault(first, "INT") + SignalFault(last, "XCPU") +
                         SignalFault(last, "INT"),
                     SIGINT});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RunFolder> folder = machine.Folder();
        HostRun run = folder->Run({}, machine.With(c.faults));
        EXPECT_EQ(run.signal, c.signal) << run.out << run.err;
        const size_t notice = run.err.find(kNotice);
        ASSERT_NE(notice, std::string::npos) << run.err;
        EXPECT_EQ(Count(run.err, kNotice), 1u) << run.err;
        if (c.signal != 0) {
            EXPECT_NE(run.err.find(kSecondNotice, notice), std::string::npos) << run.err;
            EXPECT_EQ(run.out.find("Result: "), std::string::npos) << run.out;
            continue;
        }
        ExpectClean(run);
        EXPECT_EQ(run.err.find(kSecondNotice), std::string::npos) << run.err;
        EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
        const std::string result = "Result: partial\n";
        ASSERT_GE(run.out.size(), result.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - result.size()), result) << run.out;
        EXPECT_NE(run.out.find("Devices the run acted on:\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(", not flashed (run interrupted)\n"), std::string::npos) << run.out;
        EXPECT_EQ(Count(folder->LogText(), kNotice), 1u);
        // The download under way was sent whole and finished.
        const std::vector<Request> sent = ReadRequests(folder->Read("sandbox/vask-requests.txt"));
        EXPECT_EQ(CountTo(sent, processor, "scsi-0x3B"), 9u);
        EXPECT_EQ(HostTest::ReadMachineState(*folder)[downloaded], "2.00");
    }

    // As a fleet's deployment sends them: a hangup at one request of the
    // default machine's last processor's download and a TERM as the adapter
    // is read again after it (an ssh session dropped, then the deployment
    // tool's timeout), or the other way round. The download finishes and
    // nothing is left: the run ends with its seven device lines and its
    // `Result:` line, the request file written. Two SIGINTs there end it:
    // the two requests are past the same-stop window.
    const MachineUnderTest defaultMachine = DefaultMachine();
    const std::vector<Request> defaultRequests = CleanRequests(defaultMachine);
    const size_t lastDownload = NthTo(defaultRequests, "CSMI:0:500A0B5E00000003", "scsi-0x3B", 1);
    size_t readAgain = 0;
    for (const Request& request : defaultRequests) {
        if (readAgain == 0 && request.number > lastDownload && request.command == "CsmiPhyInfo") {
            readAgain = request.number;
        }
    }
    ASSERT_NE(lastDownload, 0u);
    ASSERT_NE(readAgain, 0u);
    std::set<std::string> all;
    for (const auto& part : defaultMachine.parts) {
        all.insert(part.first);
    }
    for (const Pair& pair : {Pair{"HUP", "TERM"}, Pair{"TERM", "HUP"}, Pair{"INT", "INT"}}) {
        SCOPED_TRACE(std::string(pair.first) + " then " + pair.second + " in the last download");
        const bool interrupts = std::string(pair.first) == "INT";
        RunFolder folder;
        HostRun run = folder.Run(
            {}, defaultMachine.With(SignalFault(lastDownload, pair.first) + SignalFault(readAgain, pair.second)));
        EXPECT_EQ(run.signal, interrupts ? SIGINT : 0) << run.out << run.err;
        EXPECT_EQ(Count(run.err, kNotice), 1u) << run.err;
        if (interrupts) {
            EXPECT_NE(run.err.find(kSecondNotice), std::string::npos) << run.err;
            continue;
        }
        ExpectClean(run);
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        EXPECT_EQ(run.err.find(kSecondNotice), std::string::npos) << run.err;
        const std::string result = "Result: updated-reboot-required\n";
        ASSERT_GE(run.out.size(), result.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - result.size()), result) << run.out;
        EXPECT_EQ(Count(run.out, "\n  processor "), 7u) << run.out;
        EXPECT_TRUE(std::filesystem::exists(folder.Path() / "sandbox/vask-requests.txt"));
        ExpectDefaultMachineState(folder, all);
    }
}

// Two interrupts while the run's end is said, the document half written to
// a standard output nobody reads yet: the document is not cut (the stops
// wait until it is written), and no second one follows it; a deployment
// tool reading standard output gets one document that parses, the run's
// own. Real time: the two SIGINTs are a second apart, past the same-stop
// window.
TEST(Interrupt, ASecondInterruptWhileTheDocumentIsWrittenLeavesOneDocument) {
    RunFolder folder;
    const HostRun run = folder.RunWithOutputHeld({"--json"}, "", "Result: ", [](pid_t host) {
        ::kill(host, SIGINT);
        ::usleep((Platform::kSameStopRealMilliseconds + 100) * 1000);
        ::kill(host, SIGINT);
        ::usleep(300 * 1000);
    });
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    nlohmann::json document;
    ASSERT_NO_THROW(document = nlohmann::json::parse(run.out)) << run.out << run.err;
    EXPECT_EQ(document["result"], HostTest::ResultWord(run.err)) << run.err;
    EXPECT_EQ(document["devices"].size(), 7u) << document.dump(2);
}

// A hangup (an ssh session that dropped) stops a run as SIGINT does, at
// every stage: during the install-status query nothing is flashed and its
// notice says the run stops; during a download that download finishes and
// the next processor, sent nothing, is not flashed (a download that itself
// failed is still failed); between flashes the next one is not started. The
// CPU-time limit's SIGXCPU ("ulimit -t") alike, however often the kernel
// sends it again, and said as such; a SIGINT after it is a first interrupt
// still. A SIGPIPE never ends a run: it goes on to its normal end.
TEST(Interrupt, AHangupIsACleanStopAndABrokenPipeChangesNothing) {
    const MachineUnderTest machine = DefaultMachine();
    const std::vector<Request> requests = CleanRequests(machine);
    const size_t download = NthTo(requests, "CISS:0000000000001201", "ciss-scsi-0x3B", 1);
    const size_t between = NthTo(requests, "CISS:0000000000001301", "ciss-scsi-0x3B", 1) + 1;
    ASSERT_NE(download, 0u);
    ASSERT_NE(between, 1u);
    const std::string s0 = "\\\\.\\Scsi0:/CISS:";
    std::set<std::string> all;
    for (const auto& part : machine.parts) {
        all.insert(part.first);
    }
    struct Case {
        const char* name;
        std::string faults;
        int exitCode;
        const char* result;
        const char* notice; // on standard error and in the log; none when null
        std::set<std::string> flashed;
        std::vector<std::string> devices; // lines of the device list (those given)
    } cases[] = {
        // Request 10: early in the query's discovery.
        {"HUP during the status query", SignalFault(10, "HUP"), 1, "Result: interrupted\n", kQueryNotice, {}, {}},
        // The request before the second SEP-PRODUCT-01 processor's download.
        {"HUP during a download", SignalFault(download, "HUP"), 4, "Result: partial\n", kNotice,
         {s0 + "0000000000001201"},
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (run interrupted)"}},
        {"HUP during a download that fails",
         "<sep-fault product=\"SEP-PRODUCT-01\" key=\"5\" asc=\"0x26\" opcode=\"0x3B\" times=\"1\"/>" +
             SignalFault(download, "HUP"),
         1, "Result: interrupted\n", kNotice, {},
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, failed (failure: Invalid ROM image)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (run interrupted)"}},
        {"HUP between flashes", SignalFault(between, "HUP"), 4, "Result: partial\n", kNotice,
         {s0 + "0000000000001201", s0 + "0000000000001301"}, {}},
        {"XCPU during the status query", SignalFault(10, "XCPU"), 1, "Result: interrupted\n", kQueryNotice, {},
         {}},
        // The soft limit, then the kernel's signal each second after it: one
        // stop, never a second interrupt (the stopped run sends one request
        // more).
        {"XCPU during a download, and again and again",
         SignalFault(download, "XCPU") + SignalFault(download, "XCPU") + SignalFault(download + 1, "XCPU") +
             SignalFault(download + 1, "XCPU"),
         4, "Result: partial\n", kNotice, {s0 + "0000000000001201"},
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (run interrupted)"}},
        // A first interrupt after it still.
        {"XCPU, then INT", SignalFault(download, "XCPU") + SignalFault(download + 1, "INT"), 4,
         "Result: partial\n", kNotice, {s0 + "0000000000001201"}, {}},
        {"PIPE during the status query", SignalFault(10, "PIPE"), 3, "Result: updated-reboot-required\n",
         nullptr, all, {}},
        {"PIPE during a download", SignalFault(download, "PIPE"), 3, "Result: updated-reboot-required\n",
         nullptr, all, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        HostRun run = folder.Run({}, machine.With(c.faults));
        ExpectClean(run);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        const std::string result = c.result;
        ASSERT_GE(run.out.size(), result.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - result.size()), result) << run.out;
        const std::string log = folder.LogText();
        for (const char* notice : {kNotice, kQueryNotice}) {
            EXPECT_EQ(run.err.find(notice) != std::string::npos, notice == c.notice) << notice << run.err;
            EXPECT_EQ(Count(log, notice), notice == c.notice ? 1u : 0u) << notice << log;
        }
        // The CPU-time limit is named, once.
        const bool cpuLimit = c.faults.find("\"XCPU\"") != std::string::npos;
        EXPECT_EQ(Count(run.err, kCpuLimitNotice), cpuLimit ? 1u : 0u) << run.err;
        EXPECT_EQ(run.err.find(kSecondNotice), std::string::npos) << run.err;
        if (c.notice == kQueryNotice) {
            EXPECT_NE(run.err.find(std::string("vaskflash-host: interrupted") +
                                   (cpuLimit ? " by the CPU-time limit (SIGXCPU)" : "") +
                                   " during the install-status query: Install was not called, nothing was "
                                   "flashed\n"),
                      std::string::npos)
                << run.err;
        }
        for (const std::string& device : c.devices) {
            EXPECT_NE(run.out.find("\n  " + device + "\n"), std::string::npos) << device << "\n" << run.out;
        }
        ExpectDefaultMachineState(folder, c.flashed);
        EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
    }
}

// Standard output that cannot be written (a full device; a pipe whose reader
// closed after the first line, as "| head -1" does) ends nothing: the run
// goes to its end with the exit status it would have had, and says on
// standard error that its output was cut. A hangup as well (the session
// gone): the download under way finishes, the run stops cleanly.
TEST(Interrupt, ACutOutputEndsNothing) {
    const MachineUnderTest machine = DefaultMachine();
    const std::vector<Request> requests = CleanRequests(machine);
    const size_t download = NthTo(requests, "CISS:0000000000001201", "ciss-scsi-0x3B", 1);
    ASSERT_NE(download, 0u);
    std::set<std::string> all;
    for (const auto& part : machine.parts) {
        all.insert(part.first);
    }
    using Cut = RunFolder::CutOutput;
    struct Case {
        const char* name;
        Cut cut;
        std::string faults;
        int exitCode;
        const char* cause;
        std::set<std::string> flashed;
    } cases[] = {
        {"a full device", Cut::FullDevice, "", 3, "No space left on device", all},
        {"a closed pipe", Cut::ClosedPipe, "", 3, "Broken pipe", all},
        {"a closed pipe and a hangup", Cut::ClosedPipe, SignalFault(download, "HUP"), 4, "Broken pipe",
         {"\\\\.\\Scsi0:/CISS:0000000000001201"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        HostRun run = folder.RunWithCutOutput({}, machine.With(c.faults), c.cut);
        ExpectClean(run);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(std::string("vaskflash-host: standard output could not be written (") + c.cause +
                               "): what it shows was cut; the run went on to its end\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find(kNotice) != std::string::npos, c.exitCode == 4) << run.err;
        ExpectDefaultMachineState(folder, c.flashed);
        EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
    }
}

// An interrupt between the processors of a product whose image waits for
// the next power-on (SEP-PRODUCT-02, the array controller's two): the
// first one's download finishes and its new image waits for the reboot as
// in a run never stopped; the second is not started. Its line says
// "active after reboot", the reboot line counts it, and the document says
// the same.
TEST(Interrupt, AProcessorFlashedBeforeTheStopWaitsForTheRebootItsProductNeeds) {
    const MachineUnderTest machine = DefaultMachine();
    const size_t download = NthTo(CleanRequests(machine), "CISS:0000000000001001", "ciss-scsi-0x3B", 1);
    ASSERT_NE(download, 0u);
    RunFolder folder;
    const HostRun run = folder.Run({"--json=report.json"}, machine.With(SignalFault(download, "INT")));
    ExpectClean(run);
    EXPECT_EQ(run.exitCode, 4) << run.out;
    const std::string flashed =
        "  processor SEP-PRODUCT-02 (port 1E, box 1): 1.50 -> 2.00, updated - active after reboot\n";
    const std::string left = "  processor SEP-PRODUCT-02 (port 2E, box 1): 1.50 -> unchanged, not flashed (run "
                             "interrupted)\n";
    const std::string reboot = "A reboot activates the new firmware of 1 device.\n";
    for (const std::string& line : {flashed, left, reboot}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "---\n" << run.out;
    }
    const nlohmann::json document = nlohmann::json::parse(folder.Read("report.json"));
    EXPECT_EQ(document["reboot_required_devices"], 1) << document.dump(2);
    EXPECT_EQ(HostTest::DevicesDisagree(document, run.out), "") << run.out;
    // The machine holds the image, waiting for the power-on.
    EXPECT_EQ(HostTest::ReadMachineState(folder)["\\\\.\\Scsi0:/CISS:0000000000001001"], "2.00");
    EXPECT_EQ(HostTest::ReadMachineState(folder)["\\\\.\\Scsi0:/CISS:0000000000001101"], "1.50");
}

} // namespace
