// Faults in the flash of the controller's enclosure processors as a user
// sees them: the default machine with the sample package, one fault per row
// at a request of a clean run's list. A failed flash is reported failed for
// its product and never "Updated:", the other products and the adapter's
// processors are still flashed, and the run answers 13 "Partial Success"
// (exit status 4) because something was flashed
// (tests/host/end_to_end_flash_test.cpp has the run where nothing was).
#include "host_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

const char kController[] = "\\\\.\\Scsi0:";

// The processors of the default machine as the state file names them, with
// their revisions before a flash; the package carries 2.00.
const std::map<std::string, std::string>& kOldRevisions = HostTest::kDefaultMachineOldRevisions;

const std::string& CleanRequests() {
    static const std::string requests = [] {
        RunFolder folder;
        folder.Run({}, "<machine base=\"default\"/>");
        return folder.Read("sandbox/vask-requests.txt");
    }();
    return requests;
}

// The controller's n-th request of the command after request `after`.
size_t ControllerRequest(const std::string& command, int n, size_t after = 0) {
    size_t number = HostTest::NthRequest(CleanRequests(), kController, command, n, after);
    EXPECT_NE(number, 0u) << command << " #" << n << " after " << after;
    return number;
}

// The controller's processors are flashed product by product: the first
// product's segments, its activation (0x99), then the re-read of its tree
// that checks the running revisions.
size_t FirstProductActivation() {
    return ControllerRequest("ciss-0x27-0x99", 1);
}

// The processors `left` hold their old revisions in the state file, every
// other one the package's 2.00.
void ExpectLeftOld(const RunFolder& folder, const std::vector<std::string>& left) {
    std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
    for (const auto& processor : kOldRevisions) {
        bool old = false;
        for (const std::string& place : left) {
            old = old || place == processor.first;
        }
        EXPECT_EQ(state[processor.first], old ? processor.second : "2.00") << processor.first;
    }
}

struct Row {
    const char* name;
    size_t request;
    const char* kind;
    std::vector<std::string> left;          // processors still at their old revision
    std::vector<std::string> logged;        // in the component log
    std::vector<std::string> absent;        // not in the component log
};

TEST(ProcessorFlashFaults, AFailedFlashIsFailedForItsProductAndTheRestIsStillFlashed) {
    const std::string product01 = "\\\\.\\Scsi0:/CISS:0000000000001201";
    const std::string product01Second = "\\\\.\\Scsi0:/CISS:0000000000001301";
    const std::vector<std::string> product02 = {"\\\\.\\Scsi0:/CISS:0000000000001001",
                                                "\\\\.\\Scsi0:/CISS:0000000000001101"};
    const Row rows[] = {
        // A segment write of the first product fails: that processor stays
        // old and its product is failed; the walk goes on to the adapter,
        // whose processors of every product are flashed.
        {"a failed WRITE BUFFER to the controller's first processor",
         ControllerRequest("ciss-scsi-0x3B", 1), "failed", {product01},
         {"Failed Updating: SEP-PRODUCT-01 to 2.00\n", "Updated: SEP-PRODUCT-20 to 2.00\n",
          "failed, going on with the next device\n"},
         {}},
        {"the controller's second processor vanishes at its WRITE BUFFER",
         ControllerRequest("ciss-scsi-0x3B", 2), "vanish", {product01Second},
         {"Failed Updating: SEP-PRODUCT-01 to 2.00\n", "Updated: SEP-PRODUCT-20 to 2.00\n"},
         {}},
        // The re-read after the first product's activation cannot read a
        // box: the next product's processors are not found again, are not
        // flashed, and their product is failed, not "nothing to do".
        {"the first box sense of the re-read fails",
         ControllerRequest("ciss-0x26-0x65", 1, FirstProductActivation()), "failed", product02,
         {"of SEP-PRODUCT-02 not found again below its controller, not flashed\n",
          "Failed Updating: SEP-PRODUCT-02 to 2.00\n", "Updated: SEP-PRODUCT-01 to 2.00\n"},
         {"Nothing flashed for SEP-PRODUCT-02\n"}},
        {"the first box sense of the re-read answers CHECK CONDITION",
         ControllerRequest("ciss-0x26-0x65", 1, FirstProductActivation()), "check-condition",
         product02,
         {"of SEP-PRODUCT-02 not found again below its controller, not flashed\n",
          "Failed Updating: SEP-PRODUCT-02 to 2.00\n"},
         {"Nothing flashed for SEP-PRODUCT-02\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder;
        HostRun run = folder.Run({}, "<machine base=\"default\"><request-fault request=\"" +
                                         std::to_string(row.request) + "\" kind=\"" + row.kind +
                                         "\"/></machine>");
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"), std::string::npos);
        EXPECT_EQ(run.exitCode, 4) << run.out;
        EXPECT_NE(run.out.find("\nPartial Success\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Return code : 13\n"), std::string::npos) << run.out;
        ExpectLeftOld(folder, row.left);
        const std::string log = folder.LogText();
        for (const std::string& line : row.logged) {
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
        for (const std::string& line : row.absent) {
            EXPECT_EQ(log.find(line), std::string::npos) << line;
        }
    }
}

// An exception out of a request on a flash worker's thread (the request
// throws std::bad_alloc): the worker's thread ends as a failure, said on
// standard error, not the process; the processors it left keep their old
// firmware and are listed failed, the rest of the run is flashed, and the
// exit status agrees with the printed verdict: partial, since the rest was
// updated (exit 1 would say nothing changed), though the component answers
// a failure.
TEST(ProcessorFlashFaults, AnExceptionInAFlashWorkerFailsItsWorkNotTheProcess) {
    const char kAdapter[] = "\\\\.\\Scsi1:";
    const struct {
        const char* name;
        size_t request;
        std::vector<std::string> left; // processors still at their old revision
        std::vector<std::string> failedLines;
    } rows[] = {
        {"the controller's first WRITE BUFFER", ControllerRequest("ciss-scsi-0x3B", 1),
         {"\\\\.\\Scsi0:/CISS:0000000000001201", "\\\\.\\Scsi0:/CISS:0000000000001301"},
         {"  processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, failed",
          "  processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, failed"}},
        {"the adapter's first WRITE BUFFER", HostTest::NthRequest(CleanRequests(), kAdapter, "scsi-0x3B", 1),
         {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0"},
         {"  processor SEP-PRODUCT-01 (port 0, box 2): 1.40 -> 2.00, failed"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.request, 0u);
        RunFolder folder;
        const HostRun run = folder.Run({}, "<machine base=\"default\"><request-fault request=\"" +
                                               std::to_string(row.request) + "\" kind=\"throw\"/></machine>");
        EXPECT_EQ(run.signal, 0) << run.err;
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_NE(run.err.find("vaskflash: a thread's work ended by an exception (std::bad_alloc): that work "
                               "failed\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
        EXPECT_NE(run.out.find("Install returned: 0\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nResult: partial\n"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("vaskflash-host: Install answered \""), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(", updated"), std::string::npos) << run.out;
        for (const std::string& line : row.failedLines) {
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n---\n" << run.out;
        }
        ExpectLeftOld(folder, row.left);
        const HostRun next = folder.Run({});
        EXPECT_EQ(next.exitCode, 3) << next.out << next.err;
        for (const auto& processor : HostTest::ReadMachineState(folder)) {
            EXPECT_EQ(processor.second, "2.00") << processor.first;
        }
    }
}

// No memory for the re-read that checks what the controller's processors run
// after their flash (a request of it throws std::bad_alloc): what they run is
// not known, and their lines say it could not be read back, never the
// revision the tree held before the flash, which the machine no longer holds.
// The exit status agrees with the printed verdict.
TEST(ProcessorFlashFaults, ARevisionThatCouldNotBeReadBackSaysSo) {
    // The re-read begins after the first product's activation.
    const size_t activation = FirstProductActivation();
    ASSERT_NE(activation, 0u);
    for (size_t request : {activation + 2, activation + 40}) {
        SCOPED_TRACE(request);
        RunFolder folder;
        const HostRun run = folder.Run({}, "<machine base=\"default\"><request-fault request=\"" +
                                               std::to_string(request) + "\" kind=\"throw\"/></machine>");
        EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"), std::string::npos);
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, HostTest::ExitStatusOfWord(HostTest::ResultWord(run.out))) << run.out << run.err;
        // SEP-PRODUCT-01's processors run 2.00; the controller's flash ended
        // with that failure, before SEP-PRODUCT-02.
        ExpectLeftOld(folder, {"\\\\.\\Scsi0:/CISS:0000000000001001", "\\\\.\\Scsi0:/CISS:0000000000001101"});
        const std::string log = folder.LogText();
        size_t unread = 0;
        for (size_t at = log.find(" could not be read back after the flash\n"); at != std::string::npos;
             at = log.find(" could not be read back after the flash\n", at + 1)) {
            ++unread;
        }
        EXPECT_EQ(unread, 2u) << log;
        for (const char* place : {"port 1E, box 2", "port 1I, box 3"}) {
            EXPECT_NE(run.out.find(std::string("  processor SEP-PRODUCT-01 (") + place + "): 1.40 -> 2.00, failed (device "
                                   "flash error, could not be read back after the flash)\n"),
                      std::string::npos)
                << place << "\n" << run.out;
        }
        EXPECT_EQ(run.out.find("1.40 -> 1.40"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("runs 1.40 after the flash"), std::string::npos) << run.out;
        // They may run the new firmware: never "failed", which says nothing changed.
        EXPECT_EQ(HostTest::ResultWord(run.out), "partial") << run.out << run.err;
    }
}

// The default machine without its SAS adapter: the controller and its four
// processors alone, so that a run whose controller flash fails flashes
// nothing else.
std::string ControllerAlone() {
    std::string text = HostTest::SampleMachine("default");
    const size_t adapter = text.find("<adapter driver=\"csmi-hba\"");
    const std::string end = "</adapter>";
    const size_t after = text.find(end, adapter);
    EXPECT_NE(after, std::string::npos);
    if (adapter != std::string::npos && after != std::string::npos) {
        text.erase(adapter, after + end.size() - adapter);
    }
    return text;
}

// The controller's processors take their image, then leave (a vanish at the
// first box sense of the re-read that checks what they run, for 30 s, longer
// than the run waits for them here: 10 s, or not at all once interrupted):
// they are "not found again after the flash", yet the machine holds their
// new firmware.
// The run is not one that changed nothing: partial, exit 4, never exit 1,
// whether an interrupt just after the flash keeps the rest of the run from
// flashing anything, or the controller is the machine's only one (the next
// product's processors are gone too: the component answers "Error - Other").
TEST(ProcessorFlashFaults, AProcessorNotFoundAgainAfterItsFlashMayHaveChanged) {
    const std::string alone = ControllerAlone();
    const std::string aloneRequests = [&] {
        RunFolder folder;
        folder.Run({}, alone);
        return folder.Read("sandbox/vask-requests.txt");
    }();
    const size_t aloneActivation =
        HostTest::NthRequest(aloneRequests, kController, "ciss-0x27-0x99", 1);
    const struct {
        const char* name;
        std::string machine;
        std::string err;   // on standard error
        size_t processors; // in the machine's state file
        const char* waited; // how long they were waited for, as their lines say it
    } rows[] = {
        {"interrupted after the flash",
         "<machine base=\"default\"><request-fault request=\"" +
             std::to_string(ControllerRequest("ciss-0x26-0x65", 1, FirstProductActivation())) +
             "\" kind=\"vanish\"/><request-fault request=\"" +
             std::to_string(FirstProductActivation() + 2) +
             "\" kind=\"signal\" signal=\"INT\"/></machine>",
         "vaskflash-host: Install answered \"User Interrupted\" after it updated, downgraded or "
         "sent an image to 2 devices (the device list names them): partial, not failed\n",
         7, ""},
        {"the controller alone",
         HostTest::WithInside(
             alone, "<request-fault request=\"" +
                        std::to_string(HostTest::NthRequest(aloneRequests, kController,
                                                            "ciss-0x26-0x65", 1, aloneActivation)) +
                        "\" kind=\"vanish\"/>"),
         "vaskflash-host: Install answered \"Error - Other\" after it updated, downgraded or sent "
         "an image to 2 devices (the device list names them): partial, not failed\n",
         4, " (waited 10 s for it to come back)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(aloneActivation, 0u);
        RunFolder folder;
        folder.SetEnvironment("VASK_RETURN_WAIT_SECONDS", "10");
        const HostRun run = folder.Run({}, row.machine);
        EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"), std::string::npos);
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        for (const char* place : {"port 1E, box 2", "port 1I, box 3"}) {
            EXPECT_NE(run.out.find(std::string("  processor SEP-PRODUCT-01 (") + place +
                                   "): 1.40 -> 2.00, failed (device flash error, not found again "
                                   "after the flash" + row.waited + ")\n"),
                      std::string::npos)
                << place << "\n"
                << run.out;
        }
        // Nothing else was flashed; the two hold the new firmware.
        const std::vector<std::string> flashed = {"\\\\.\\Scsi0:/CISS:0000000000001201",
                                                  "\\\\.\\Scsi0:/CISS:0000000000001301"};
        const std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
        EXPECT_EQ(state.size(), row.processors);
        for (const auto& processor : state) {
            const bool new01 = processor.first == flashed[0] || processor.first == flashed[1];
            EXPECT_EQ(processor.second, new01 ? "2.00" : kOldRevisions.at(processor.first))
                << processor.first;
        }
        EXPECT_EQ(run.out.find(", updated"), std::string::npos) << run.out;
        EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
        EXPECT_NE(run.out.find("\nResult: partial\n"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    }
}

// A sample machine's request list of a clean run, and the revisions its
// state file holds before any flash (written by a hardware listing, "-q").
struct MachineRun {
    std::string requests;
    std::map<std::string, std::string> start;
};

// A run folder with the sample machine's package.
std::unique_ptr<RunFolder> FolderFor(const std::string& machine) {
    return machine == "default" ? std::make_unique<RunFolder>() : std::make_unique<RunFolder>(machine, std::vector<std::string>());
}

const MachineRun& SampleRun(const std::string& name) {
    static std::map<std::string, MachineRun> runs;
    auto found = runs.find(name);
    if (found != runs.end()) {
        return found->second;
    }
    MachineRun& run = runs[name];
    {
        const std::unique_ptr<RunFolder> folder = FolderFor(name);
        folder->Run({"-q"}, HostTest::SampleMachine(name));
        run.start = HostTest::ReadMachineState(*folder);
    }
    const std::unique_ptr<RunFolder> folder = FolderFor(name);
    folder->Run({}, HostTest::SampleMachine(name));
    run.requests = folder->Read("sandbox/vask-requests.txt");
    return run;
}

// The device lines that say a device changed or may have: every line of
// the list whose version after is not "unchanged".
size_t LinesNamingAChange(const std::string& out) {
    const HostTest::DeviceList list = HostTest::ReadDeviceList(out);
    size_t lines = 0;
    std::istringstream in(out.substr(out.find("Devices the run acted on")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
        lines += line.find(" -> unchanged, ") == std::string::npos ? 1 : 0;
    }
    return list.listed ? lines : 0;
}

// A flash worker's work ends by an exception (a request of its flash
// throws) beside an interrupt that came just before it: the processors whose
// flash was requested may have taken their images (the machine holds the
// new firmware for those whose download went through), so their lines say
// so and the run is partial (exit 4), never "interrupted" (exit 1, nothing
// changed), and the component log never names them left by the interrupt.
// Every state entry the run changed is named by a line that is not
// "unchanged".
TEST(ProcessorFlashFaults, AWorkerEndedByAnExceptionBesideAnInterruptMayHaveChanged) {
    const MachineRun& plain = SampleRun("default");
    const MachineRun& mixed = SampleRun("mixed");
    const std::string notKnown = "failed (its flash ended before it reported: what it runs is not known)";
    const size_t plainActivation = HostTest::NthRequest(plain.requests, kController, "ciss-0x27-0x99", 1);
    const size_t plainSecondWrite = HostTest::NthRequest(plain.requests, kController, "ciss-scsi-0x3B", 2);
    const size_t mixedActivation = HostTest::NthRequest(mixed.requests, kController, "ciss-0x27-0x99", 1);
    const size_t mixedFirstWrite = HostTest::NthRequest(mixed.requests, kController, "ciss-scsi-0x3B", 1);
    const size_t mixedSecondWrite = HostTest::NthRequest(mixed.requests, kController, "ciss-scsi-0x3B", 2);
    ASSERT_NE(plainActivation * plainSecondWrite * mixedActivation * mixedFirstWrite * mixedSecondWrite, 0u);
    const struct {
        const char* name;
        std::string machine;
        size_t throwAt;
        size_t signalAt;
        const char* signal;
        std::vector<std::string> places; // state entries at 2.00 after the run
        std::vector<std::string> lines;  // the processors of the worker that threw
    } rows[] = {
        {"default: the activation throws, TERM at the second download", "default", plainActivation,
         plainSecondWrite, "TERM",
         {"\\\\.\\Scsi0:/CISS:0000000000001201", "\\\\.\\Scsi0:/CISS:0000000000001301"},
         {"  processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, " + notKnown,
          "  processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, " + notKnown}},
        {"default: the same with INT", "default", plainActivation, plainSecondWrite, "INT",
         {"\\\\.\\Scsi0:/CISS:0000000000001201", "\\\\.\\Scsi0:/CISS:0000000000001301"},
         {"  processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, " + notKnown,
          "  processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, " + notKnown}},
        {"default: TERM and the throw at the activation", "default", plainActivation, plainActivation, "TERM",
         {"\\\\.\\Scsi0:/CISS:0000000000001201", "\\\\.\\Scsi0:/CISS:0000000000001301"},
         {"  processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, " + notKnown,
          "  processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, " + notKnown}},
        {"mixed: the activation throws, TERM at the second download", "mixed", mixedActivation,
         mixedSecondWrite, "TERM",
         {"\\\\.\\Scsi0:/CISS:0000000000001601", "\\\\.\\Scsi0:/CISS:0000000000002801"},
         {"  processor SEP-PRODUCT-01 (port 4E, box 4): 1.40 -> 2.00, " + notKnown,
          "  processor SEP-PRODUCT-01 (port 1I, box 5): 1.40 -> 2.00, " + notKnown}},
        // The second download throws before it is sent: only the first
        // processor took its image, and both may have.
        {"mixed: the second download throws, TERM at the first", "mixed", mixedSecondWrite,
         mixedFirstWrite, "TERM", {"\\\\.\\Scsi0:/CISS:0000000000001601"},
         {"  processor SEP-PRODUCT-01 (port 4E, box 4): 1.40 -> 2.00, " + notKnown,
          "  processor SEP-PRODUCT-01 (port 1I, box 5): 1.40 -> 2.00, " + notKnown}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string machine = row.machine;
        const std::unique_ptr<RunFolder> held = FolderFor(machine);
        const RunFolder& folder = *held;
        const HostRun run = folder.Run(
            {}, HostTest::WithInside(HostTest::SampleMachine(machine),
                                     "<request-fault request=\"" + std::to_string(row.throwAt) +
                                         "\" kind=\"throw\"/><request-fault request=\"" +
                                         std::to_string(row.signalAt) + "\" kind=\"signal\" signal=\"" +
                                         row.signal + "\"/>"));
        EXPECT_EQ(run.signal, 0) << run.err;
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"), std::string::npos);
        EXPECT_NE(run.err.find("vaskflash: a thread's work ended by an exception (std::bad_alloc)"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
        EXPECT_EQ(HostTest::ResultWord(run.out), "partial") << run.out;
        const std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
        const std::map<std::string, std::string>& start = machine == "default" ? plain.start : mixed.start;
        size_t changed = 0;
        for (const auto& entry : start) {
            const auto now = state.find(entry.first);
            const bool flashed =
                std::find(row.places.begin(), row.places.end(), entry.first) != row.places.end();
            EXPECT_EQ(now == state.end() ? std::string() : now->second, flashed ? "2.00" : entry.second)
                << entry.first;
            changed += now != state.end() && now->second != entry.second ? 1 : 0;
        }
        EXPECT_GE(LinesNamingAChange(run.out), changed) << run.out;
        const std::string log = folder.LogText();
        for (const std::string& line : row.lines) {
            EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n---\n" << run.out;
            // "  processor P (port p, box b): ..." -> "Left by the interrupt: P PORT: p BOX: b "
            const std::string product = line.substr(12, line.find(" (") - 12);
            const size_t port = line.find("(port ") + 6;
            const size_t box = line.find(", box ") + 6;
            EXPECT_EQ(log.find("Left by the interrupt: " + product + " PORT: " +
                               line.substr(port, line.find(',', port) - port) + " BOX: " +
                               line.substr(box, line.find(')', box) - box) + " "),
                      std::string::npos)
                << line;
        }
    }
}

} // namespace
