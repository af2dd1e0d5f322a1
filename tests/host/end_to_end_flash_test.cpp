// The flash road as a user sees it: the default machine's out-of-date SEPs
// flashed from the sample package, kept flashed for the next run, and a
// product whose SEPs refuse the download.
#include "host_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

void ExpectClean(const HostRun& run) {
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
}

// The default machine has enclosure processors, and their firmware is saved
// at unload: an empty state file means the machine or its saving broke.
#define REQUIRE_SAVED_SEPS(folder)                                                        \
    ASSERT_FALSE((folder).Read("sandbox/vask-machine-state.txt").empty())               \
        << "no enclosure processor's firmware was saved"

size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

TEST(EndToEndFlash, FlashesOutOfDateSepsAndTheRerunFindsNothingToDo) {
    RunFolder folder;
    HostRun first = folder.Run({});
    ExpectClean(first);
    REQUIRE_SAVED_SEPS(folder);
    EXPECT_NE(first.out.find("Install status: 2\n"), std::string::npos) << first.out;
    EXPECT_EQ(first.exitCode, 3) << first.out;
    EXPECT_NE(first.out.find("\nComplete Success - Requires Reboot\n"), std::string::npos);
    EXPECT_NE(first.out.find("Return code : 1\n"), std::string::npos);
    // Progress between the start and the finish texts.
    size_t start = first.out.find("Install Started\n\n");
    size_t finish = first.out.find("\nInstall Finished\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(finish, std::string::npos);
    std::string progress = first.out.substr(start, finish - start);
    EXPECT_NE(progress.find("Device : "), std::string::npos) << progress;
    EXPECT_NE(progress.find("Requesting flash - this could take up to "), std::string::npos) << progress;
    EXPECT_NE(progress.find("Flash complete.\n"), std::string::npos) << progress;
    // Every SEP of the machine now runs 2.00.
    std::string state = folder.Read("sandbox/vask-machine-state.txt");
    EXPECT_GT(Count(state, " 2.00\n"), 0u) << state;
    EXPECT_EQ(Count(state, " 0.90\n") + Count(state, " 1.10\n"), 0u) << state;
    // Each product is reported updated; the ones that run their image once
    // the flash has returned (activated with the last segment, or downloaded
    // and then activated) only after they were read again at 2.00. The
    // download-then-activate processor got its download and its activation.
    const std::string log = folder.LogText();
    for (const char* product : {"SEP-PRODUCT-01", "SEP-PRODUCT-02", "SEP-PRODUCT-20"}) {
        EXPECT_NE(log.find(std::string("Updated: ") + product + " to 2.00\n"), std::string::npos)
            << product;
    }
    EXPECT_EQ(Count(folder.Read("sandbox/vask-requests.txt"), "CSMI:0:500A0B5E00000003 scsi-0x3B "),
              2u);

    HostRun second = folder.Run({});
    ExpectClean(second);
    EXPECT_NE(second.out.find("Install status: 1\n"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Install Started"), std::string::npos);
    EXPECT_EQ(second.exitCode, 0);
}

TEST(EndToEndFlash, RefusingProducts) {
    struct Case {
        std::vector<std::string> refusing;
        const char* text;
        const char* returnCode; // the callback line, or null
    } cases[] = {
        {{"SEP-PRODUCT-02"}, "\nPartial Success\n", "Return code : 13\n"},
        // The controller's failed products do not end the run: the
        // adapter's "SEP-PRODUCT-20" is still flashed.
        {{"SEP-PRODUCT-01", "SEP-PRODUCT-02"}, "\nPartial Success\n", "Return code : 13\n"},
        // Nothing flashed: a failure.
        {{"SEP-PRODUCT-01", "SEP-PRODUCT-02", "SEP-PRODUCT-20"}, "\nError\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string machine = "<machine base=\"default\">";
        for (const std::string& product : c.refusing) {
            machine += "<sep-fault product=\"" + product +
                       "\" key=\"5\" asc=\"0x26\" opcode=\"0x3B\" times=\"forever\"/>";
        }
        machine += "</machine>";
        RunFolder folder;
        HostRun run = folder.Run({}, machine);
        ExpectClean(run);
        REQUIRE_SAVED_SEPS(folder);
        EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
        if (c.returnCode != nullptr) {
            EXPECT_NE(run.out.find(c.returnCode), std::string::npos);
        }
        // A partial success (something was flashed) or a failure.
        EXPECT_EQ(run.exitCode, c.returnCode != nullptr ? 4 : 1);
    }
}

} // namespace

namespace {

// The processors of each product on the default machine, as the state file
// names them.
const std::vector<std::string> kProduct01 = {
    "\\\\.\\Scsi0:/CISS:0000000000001201", "\\\\.\\Scsi0:/CISS:0000000000001301",
    "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0"};
const std::vector<std::string> kProduct02 = {"\\\\.\\Scsi0:/CISS:0000000000001001",
                                             "\\\\.\\Scsi0:/CISS:0000000000001101",
                                             "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0"};
const std::vector<std::string> kProduct20 = {
    "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:12/X500A0B5000000003:0"};

void ExpectRevisions(const RunFolder& folder, const std::vector<std::string>& processors,
                     const std::string& revision) {
    std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
    for (const std::string& processor : processors) {
        EXPECT_EQ(state[processor], revision) << processor;
    }
}

// A "Config.xml" that is not well formed, wherever it was cut, is refused by
// the host before anything runs (the component would answer that no device
// needs the package, 6, without naming the file): the cause on standard
// error, exit status 5, the library never loaded. (The component's own
// check's error line is tested in discovery_info_test.cpp.)
TEST(EndToEndFlash, ACutOrBrokenConfigFileFlashesNothing) {
    const std::string whole = RunFolder().Read("Config.xml");
    const std::string lastRecord = "<Device><Type>1</Type><Name>SEP-PRODUCT-20</Name>";
    const size_t lastAt = whole.find(lastRecord);
    ASSERT_NE(lastAt, std::string::npos);
    const size_t closing = whole.find("</Devices>");
    ASSERT_NE(closing, std::string::npos);
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"mid-tag", whole.substr(0, lastAt + 12)},
        {"mid-record", whole.substr(0, lastAt + lastRecord.size())},
        {"after the last record", whole.substr(0, closing)},
        {"empty", ""},
        {"binary", std::string("\x01\x7f\xfe\x00\x13 VFWI", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        folder.Write("Config.xml", c.text);
        HostRun run = folder.Run({});
        ExpectClean(run);
        EXPECT_NE(run.err.find("vaskflash-host: Config.xml: not well-formed XML: line "),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("Install status:"), std::string::npos) << run.out;
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_EQ(folder.Read("sandbox/vask-machine-state.txt"), ""); // nothing ran
    }
}

// A cut or corrupt image is never reported as flashed. The product that
// runs its image at once (mode 7) is read again and fails; the one that is
// downloaded and then activated (mode 0xEF) fails its activation (a cut
// image) or its download (a corrupt one); the deferred product's cut image
// leaves "Requires Reboot" and is flashed again by the next run; a corrupt
// one is refused by the processor when it completes.
TEST(EndToEndFlash, CutAndCorruptImagesAreNotReportedAsFlashed) {
    struct Case {
        const char* name;
        const char* file;
        bool cut; // else corrupt: one payload byte changed
        const std::vector<std::string>* product;
        const char* productName;
        const char* oldRevision;
        const char* text;
        int exitCode;
        bool updated;
    } cases[] = {
        {"at once, cut", "sep01-2.00.bin", true, &kProduct01, "SEP-PRODUCT-01", "1.40",
         "\nPartial Success\n", 4, false},
        {"at once, corrupt", "sep01-2.00.bin", false, &kProduct01, "SEP-PRODUCT-01", "1.40",
         "\nPartial Success\n", 4, false},
        {"download then activate, cut", "sep20-2.00.bin", true, &kProduct20, "SEP-PRODUCT-20",
         "1.30", "\nPartial Success\n", 4, false},
        {"download then activate, corrupt", "sep20-2.00.bin", false, &kProduct20,
         "SEP-PRODUCT-20", "1.30", "\nPartial Success\n", 4, false},
        {"deferred, cut", "sep02-2.00.bin", true, &kProduct02, "SEP-PRODUCT-02", "1.50",
         "\nComplete Success - Requires Reboot\n", 3, true},
        {"deferred, corrupt", "sep02-2.00.bin", false, &kProduct02, "SEP-PRODUCT-02", "1.50",
         "\nPartial Success\n", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        std::string image = folder.Read(c.file);
        ASSERT_GT(image.size(), 100u);
        if (c.cut) {
            image.resize(image.size() / 2);
        } else {
            image[100] = static_cast<char>(image[100] ^ 0x5A);
        }
        folder.Write(c.file, image);
        HostRun run = folder.Run({});
        ExpectClean(run);
        EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
        EXPECT_EQ(run.exitCode, c.exitCode);
        const std::string log = folder.LogText();
        EXPECT_EQ(log.find(std::string("Updated: ") + c.productName + " ") != std::string::npos,
                  c.updated)
            << log;
        if (!c.updated) {
            EXPECT_NE(log.find(std::string("Failed Updating: ") + c.productName + " "),
                      std::string::npos);
        }
        ExpectRevisions(folder, *c.product, c.oldRevision);
        if (c.updated) {
            // The next run finds the old revision and flashes again.
            HostRun next = folder.Run({});
            EXPECT_NE(next.out.find("Install status: 2\n"), std::string::npos) << next.out;
            EXPECT_NE(next.out.find("Install Started"), std::string::npos);
        }
    }
}

// The target and class of each request of a run's request list, in order
// (request n at n - 1).
std::vector<std::pair<std::string, std::string>> RequestTargetsAndClasses(const std::string& requests) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(requests);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, kind, path, target, command;
        fields >> number >> kind >> path >> target >> command;
        if (!number.empty() && std::isdigit(static_cast<unsigned char>(number[0]))) {
            lines.emplace_back(target, command);
        }
    }
    return lines;
}

// The class and target ("<class> <target>") of each request of a run's
// request list, in order (request n at n - 1).
std::vector<std::string> RequestClasses(const std::string& requests) {
    std::vector<std::string> classes;
    for (const auto& line : RequestTargetsAndClasses(requests)) {
        classes.push_back(line.second + " " + line.first);
    }
    return classes;
}

// Whether a request of RequestClasses is of `requestClass`: a class
// ("scsi-0x12"), or a class and its target ("scsi-0x12 CSMI:0:…").
bool OfClass(const std::string& request, const std::string& requestClass) {
    return request == requestClass ||
           request.compare(0, requestClass.size() + 1, requestClass + " ") == 0;
}

// The activation of the download-then-activate processor in a run's
// request log: the second WRITE BUFFER to it (the first downloads, the
// second activates); 0 if none.
size_t ActivationRequest(const RunFolder& folder) {
    const std::string writeBuffer = "CSMI:0:500A0B5E00000003 scsi-0x3B ";
    std::istringstream in(folder.Read("sandbox/vask-requests.txt"));
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.find(writeBuffer) != std::string::npos && ++seen == 2) {
            return std::stoul(line);
        }
    }
    return 0;
}

// A failed activation of the download-then-activate processor: the component
// calls its product failed, not updated (its log as ever), and the run is a
// partial success (the others were flashed). Yet its whole image went out:
// the state file holds it as the image of the next power-on (a completed
// download waiting for activation counts there as that revision). The run's
// records call the processor possibly changed, the activation its cause.
TEST(EndToEndFlash, AFailedActivationIsAFailedFlash) {
    RunFolder clean;
    ASSERT_EQ(clean.Run({}).exitCode, 3);
    const size_t activation = ActivationRequest(clean);
    ASSERT_NE(activation, 0u);
    for (const char* kind : {"failed", "return-code", "check-condition", "busy", "vanish"}) {
        SCOPED_TRACE(kind);
        RunFolder folder;
        HostRun run = folder.Run({"--json=" + (folder.Path() / "report.json").string()},
                                 "<machine base=\"default\"><request-fault request=\"" +
                                     std::to_string(activation) + "\" kind=\"" + kind + "\"/></machine>");
        ExpectClean(run);
        EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"), std::string::npos);
        const std::string log = folder.LogText();
        EXPECT_NE(log.find("Failed Updating: SEP-PRODUCT-20 to 2.00\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Updated: SEP-PRODUCT-20 "), std::string::npos);
        EXPECT_NE(log.find("Updated: SEP-PRODUCT-01 to 2.00\n"), std::string::npos);
        EXPECT_NE(folder.Read("sandbox/vask-machine-state.txt").find("X500A0B5000000003:0 2.00\n"),
                  std::string::npos);
        EXPECT_NE(run.out.find("\nPartial Success\n"), std::string::npos) << run.out;
        // Read again, it runs 1.30 (its new image waits for the next
        // power-on): what the line says it runs, its image having reached it.
        EXPECT_NE(run.out.find("processor SEP-PRODUCT-20 (port 0, box 3): 1.30 -> 1.30, failed (its image "
                               "was sent whole; the activation failed: "),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\nResult: partial\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.exitCode, 4);
        nlohmann::json report;
        ASSERT_NO_THROW(report = nlohmann::json::parse(folder.Read("report.json")));
        EXPECT_EQ(report["result"], "partial");
        size_t named = 0;
        for (const nlohmann::json& device : report["devices"]) {
            if (device["product"] == "SEP-PRODUCT-20") {
                ++named;
                EXPECT_EQ(device["outcome"], "possibly_changed") << device.dump();
                EXPECT_EQ(device["cause"].get<std::string>().rfind(
                              "its image was sent whole; the activation failed: ", 0),
                          0u)
                    << device.dump();
            }
        }
        EXPECT_EQ(named, 1u) << report.dump(2);
    }
}

// The request of the first run in the process (the install-status run) that
// is the `occurrence`-th of the class; 0 if none.
size_t StatusRequestOf(const std::string& requests, const std::string& requestClass, int occurrence) {
    std::vector<std::string> classes = RequestClasses(requests);
    for (size_t i = 0; i < classes.size(); ++i) {
        if (OfClass(classes[i], requestClass) && --occurrence == 0) {
            return i + 1;
        }
    }
    return 0;
}

// Where the Install run (after the install-status run) starts in a run's
// request classes: the index of its first request, 0 if not found.
size_t InstallStart(const std::vector<std::string>& classes) {
    // The Install run repeats the start of the status run: the adapter
    // enumeration twice (it also repeats within a run), the controller's
    // identify and the bus rescan. What follows differs, since the second run
    // sends no size probes the first one has learned from.
    const size_t prefix = 19;
    for (size_t k = 1; k + prefix < classes.size(); ++k) {
        if (std::equal(classes.begin(), classes.begin() + prefix, classes.begin() + k)) {
            return k;
        }
    }
    return 0;
}

// The request of the Install run (after the install-status run) that is the
// `occurrence`-th of the class, from a clean run's request list; 0 if none.
size_t InstallRequestOf(const std::string& requests, const std::string& requestClass,
                        int occurrence) {
    std::vector<std::string> classes = RequestClasses(requests);
    const size_t start = InstallStart(classes);
    for (size_t i = start; start != 0 && i < classes.size(); ++i) {
        if (OfClass(classes[i], requestClass) && --occurrence == 0) {
            return i + 1;
        }
    }
    return 0;
}

// A discovery step whose command failed marks its adapter: the run is a
// partial success (the other adapter's processors were flashed), never
// "Complete Success", and no product is logged as updated.
TEST(EndToEndFlash, DiscoveryThatCouldNotReadGivesPartialSuccess) {
    RunFolder clean;
    HostRun first = clean.Run({});
    ASSERT_EQ(first.exitCode, 3);
    const std::string requests = clean.Read("sandbox/vask-requests.txt");
    struct Case {
        const char* requestClass;
        int occurrence;
        const char* kind;
        const char* marked; // the log line's start
    } cases[] = {
        {"ciss-0x26-0x11", 1, "failed", "Discovery of \\\\.\\Scsi0: incomplete, could not read: controller command 0x11"},
        {"ciss-0x26-0x66", 1, "check-condition", "Discovery of \\\\.\\Scsi0: incomplete, could not read: controller command 0x66"},
        {"ciss-0x26-0x65", 1, "busy", "Discovery of \\\\.\\Scsi0: incomplete, could not read: controller command 0x65"},
        {"ciss-scsi-0xC3", 1, "check-condition", "Discovery of \\\\.\\Scsi0: incomplete, could not read: SCSI command 0xC3"},
        {"ciss-0x26-0x15", 1, "short-reply", "Discovery of \\\\.\\Scsi0: incomplete, could not read: controller command 0x15"},
        {"CsmiPhyInfo", 1, "return-code", "Discovery of \\\\.\\Scsi1: incomplete, could not read: CSMI request"},
        {"CsmiControllerConfig", 1, "failed", "Discovery of \\\\.\\Scsi0: incomplete, could not read: CSMI request 2"},
        {"smp-0x10", 2, "failed", "Discovery of \\\\.\\Scsi1: incomplete, could not read: CSMI request 23"},
        {"scsi-0x12", 1, "vanish", "Discovery of \\\\.\\Scsi1: incomplete, could not read: CSMI request 24"},
        // Replies cut short (GOOD, no data): the physical report's sizing and
        // list replies, an adapter processor's INQUIRY in the device walk and
        // in the enclosure discovery.
        {"ciss-scsi-0xC3", 1, "short-reply", "Discovery of \\\\.\\Scsi0: incomplete, could not read: SCSI command 0xC3 to CISS:0000000000000000"},
        {"ciss-scsi-0xC3", 2, "short-reply", "Discovery of \\\\.\\Scsi0: incomplete, could not read: SCSI command 0xC3 to CISS:0000000000000000"},
        {"scsi-0x12 CSMI:0:500A0B5E00000002", 1, "short-reply", "Discovery of \\\\.\\Scsi1: incomplete, could not read: INQUIRY to a listed end device"},
        {"scsi-0x12 CSMI:0:500A0B5E00000002", 2, "short-reply", "Discovery of \\\\.\\Scsi1: incomplete, could not read: INQUIRY to processor "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requestClass) + " " + c.kind);
        size_t request = InstallRequestOf(requests, c.requestClass, c.occurrence);
        ASSERT_NE(request, 0u);
        RunFolder folder;
        HostRun run = folder.Run({}, "<machine base=\"default\"><request-fault request=\"" +
                                         std::to_string(request) + "\" kind=\"" + c.kind +
                                         "\"/></machine>");
        ExpectClean(run);
        EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"), std::string::npos);
        const std::string log = folder.LogText();
        EXPECT_NE(log.find(c.marked), std::string::npos) << log;
        EXPECT_NE(run.out.find("\nPartial Success\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Return code : 13\n"), std::string::npos);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(log.find("Updated: "), std::string::npos);
    }
}

// The install status never says "up to date" (1) or "no device needs the
// package" (6) when its discovery could not read something: what it could
// not read may need the package. With every processor it read current the
// answer is a failure (7) and Install is not called; with processors it read
// out of date the answer is 2 and Install runs its own discovery.
TEST(EndToEndFlash, InstallStatusOfAnIncompleteDiscoveryIsNeverUpToDate) {
    // The requests of a status run on a machine already flashed.
    RunFolder clean;
    ASSERT_EQ(clean.Run({}).exitCode, 3);
    HostRun upToDate = clean.Run({});
    ASSERT_NE(upToDate.out.find("Install status: 1\n"), std::string::npos) << upToDate.out;
    const std::string flashedRequests = clean.Read("sandbox/vask-requests.txt");
    // And of a status run on the machine as built.
    RunFolder fresh;
    ASSERT_EQ(fresh.Run({}).exitCode, 3);
    const std::string freshRequests = fresh.Read("sandbox/vask-requests.txt");

    struct Case {
        bool flashedBefore;
        const char* requestClass;
        int occurrence;
        const char* kind;
        const char* status;
        bool installs;
        int exitCode;
    } cases[] = {
        // Every processor read is current: not "up to date".
        {true, "ciss-0x26-0x11", 1, "failed", "Install status: 7\n", false, 1},
        {true, "ciss-0x26-0x15", 1, "short-reply", "Install status: 7\n", false, 1},
        {true, "ciss-scsi-0xC3", 1, "check-condition", "Install status: 7\n", false, 1},
        {true, "scsi-0x12", 1, "vanish", "Install status: 7\n", false, 1},
        {true, "CsmiPhyInfo", 1, "return-code", "Install status: 7\n", false, 1},
        // Processors read out of date: the package is needed.
        {false, "ciss-0x26-0x11", 1, "failed", "Install status: 2\n", true, 3},
        // The processor that did not answer is still away during the
        // Install's discovery: missing, so a partial success.
        {false, "scsi-0x12", 1, "vanish", "Install status: 2\n", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requestClass) + " " + c.kind +
                     (c.flashedBefore ? ", flashed before" : ", as built"));
        size_t request =
            StatusRequestOf(c.flashedBefore ? flashedRequests : freshRequests, c.requestClass, c.occurrence);
        ASSERT_NE(request, 0u);
        RunFolder folder;
        if (c.flashedBefore) {
            ASSERT_EQ(folder.Run({}).exitCode, 3);
        }
        HostRun run = folder.Run({}, "<machine base=\"default\"><request-fault request=\"" +
                                         std::to_string(request) + "\" kind=\"" + c.kind +
                                         "\"/></machine>");
        ExpectClean(run);
        EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"), std::string::npos);
        EXPECT_NE(run.out.find(c.status), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Install status: 1\n"), std::string::npos);
        EXPECT_EQ(run.out.find("Install status: 6\n"), std::string::npos);
        EXPECT_EQ(run.out.find("Install Started") != std::string::npos, c.installs);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    }
}

// The request to the target that is the `occurrence`-th of the class in the
// install-status run (`install` false) or the Install run, from a clean
// run's request list; with `before`, the request sent just before it (the
// SMP DISCOVER that listed the device an INQUIRY goes to). 0 if none.
size_t RequestToTarget(const std::string& requests, bool install, const std::string& target,
                       const std::string& requestClass, int occurrence, bool before) {
    std::vector<std::string> classes = RequestClasses(requests);
    const size_t start = InstallStart(classes);
    if (start == 0) {
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> lines = RequestTargetsAndClasses(requests);
    for (size_t i = install ? start : 0; i < (install ? lines.size() : start); ++i) {
        if (lines[i].first == target && lines[i].second == requestClass && --occurrence == 0) {
            return before ? i : i + 1;
        }
    }
    return 0;
}

// An adapter processor that leaves for a while (30 s of virtual time) during
// the install-status run or the Install's discovery, and is back, still old,
// when the run ends: whether its last discovery saw an empty phy or a
// command to it failed, a processor a discovery of the process listed and
// the Install's discovery no longer lists is missing, never an empty slot.
// The run is a partial success with a line naming the adapter and the
// processor. A processor that was away from before the first discovery to
// after the last is an empty slot to the host, as one that never was there:
// the rest is a complete success.
TEST(EndToEndFlash, AnAdapterProcessorSeenBeforeAndMissingNowIsAFailedStep) {
    RunFolder clean;
    ASSERT_EQ(clean.Run({}).exitCode, 3);
    const std::string requests = clean.Read("sandbox/vask-requests.txt");
    const std::string processor = "CSMI:0:500A0B5E00000001";
    const std::string seenBefore =
        "Discovery of \\\\.\\Scsi1: incomplete, could not read: processor 500A0B5E00000001, seen "
        "before and no longer listed\n";
    const std::string unreadBefore =
        "Discovery of \\\\.\\Scsi1: incomplete, could not read: end device 500A0B5E00000001, listed "
        "before but not read, and no longer listed\n";
    struct Case {
        const char* name;
        bool install;    // the fault's run: the Install, else the install-status run
        const char* requestClass;
        int occurrence;  // of the class, to the processor, in that run
        bool before;     // the request before it: the DISCOVER that lists the processor
        const char* fault; // a <fault> of the machine instead of a request fault
        const std::string* line;
        int returnCode;
    } cases[] = {
        // The device walk lists it, its INQUIRY fails: unread, then gone.
        {"status run, the walk's INQUIRY", false, "scsi-0x12", 1, false, nullptr, &unreadBefore, 13},
        // Read as a processor, then its serial-number page fails.
        {"status run, the serial-number INQUIRY", false, "scsi-0x12", 3, false, nullptr, &seenBefore, 13},
        // Seen by the first walk, an empty phy to the second one.
        {"status run, the second walk's DISCOVER", false, "scsi-0x12", 4, true, nullptr, &seenBefore, 13},
        {"Install, the first walk's DISCOVER", true, "scsi-0x12", 1, true, nullptr, &seenBefore, 13},
        // Read and published by the Install's first walk, missing from its second.
        {"Install, the second walk's DISCOVER", true, "scsi-0x12", 4, true, nullptr, &seenBefore, 13},
        // Away from the start of the process to its end: an empty slot.
        {"an empty slot", false, nullptr, 0, false,
         "<fault adapter=\"\\\\.\\Scsi1:\" sas-address=\"500A0B5E00000001\" kind=\"leave\" "
         "milliseconds=\"forever\"/>",
         nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fault;
        if (c.fault != nullptr) {
            fault = c.fault;
        } else {
            size_t request =
                RequestToTarget(requests, c.install, processor, c.requestClass, c.occurrence, c.before);
            ASSERT_NE(request, 0u);
            fault = "<request-fault request=\"" + std::to_string(request) + "\" kind=\"vanish\"/>";
        }
        RunFolder folder;
        HostRun run = folder.Run({}, "<machine base=\"default\">" + fault + "</machine>");
        ExpectClean(run);
        if (c.fault == nullptr) {
            EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"), std::string::npos);
        }
        // The processor is old when the run ends, whatever the run says.
        EXPECT_EQ(HostTest::ReadMachineState(folder)["\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0"], "1.50");
        const std::string log = folder.LogText();
        EXPECT_NE(run.out.find("Return code : " + std::to_string(c.returnCode) + "\n"), std::string::npos)
            << run.out;
        if (c.returnCode == 13) {
            EXPECT_NE(log.find(*c.line), std::string::npos) << log;
            EXPECT_NE(run.out.find("\nPartial Success\n"), std::string::npos) << run.out;
            EXPECT_EQ(run.exitCode, 4);
            EXPECT_EQ(log.find("Updated: "), std::string::npos);
        } else {
            EXPECT_EQ(log.find("Discovery of "), std::string::npos) << log;
            EXPECT_NE(run.out.find("\nComplete Success - Requires Reboot\n"), std::string::npos) << run.out;
            EXPECT_EQ(run.exitCode, 3);
            EXPECT_NE(log.find("Updated: SEP-PRODUCT-02 to 2.00\n"), std::string::npos) << log;
        }
    }
}

// The mixed sample machine's description with `inside` added at its end.
std::string MixedMachine(const std::string& inside) {
    return HostTest::WithInside(HostTest::SampleMachine("mixed"), inside);
}

// No memory for a request of the Install's discovery (the request throws
// std::bad_alloc): its re-enumeration ends early, and the tree then holds
// part of the machine, or of the install-status run's reading of it. The run
// flashes nothing, names the cause in the component log and ends a failure
// ("Error", exit 1), never a success (the install-status run had found the
// processors, so "nothing found" would not say it either). Every processor
// keeps its revision, and the next run flashes as a clean one does.
TEST(EndToEndFlash, AnExceptionInTheInstallsDiscoveryFlashesNothingAndClaimsNothing) {
    struct Machine {
        const char* name;
        std::string (*description)(const std::string& inside);
    } machines[] = {
        {"default",
         [](const std::string& inside) {
             return "<machine base=\"default\">" + inside + "</machine>";
         }},
        {"mixed", &MixedMachine},
    };
    // Where the Install's discovery meets the fault: its first controller
    // command (nothing below the controllers read), the controller's first
    // enclosure sense, and the adapter's first SMP DISCOVER (the controller
    // read, the adapter not).
    const struct {
        const char* requestClass;
        int occurrence;
    } points[] = {{"ciss-0x26-0x11", 1}, {"ciss-0x26-0x65", 1}, {"smp-0x10", 1}};
    for (const Machine& machine : machines) {
        RunFolder clean;
        ASSERT_EQ(clean.Run({}, machine.description("")).exitCode, 3) << machine.name;
        const std::string requests = clean.Read("sandbox/vask-requests.txt");
        // What a run brings the machine to (not every processor of the mixed
        // machine is of a product the package flashes).
        const std::map<std::string, std::string> flashed = HostTest::ReadMachineState(clean);
        // The machine's revisions before any flash: those of a run that only looks.
        RunFolder looked;
        ASSERT_EQ(looked.Run({"-q"}, machine.description("")).exitCode, 0) << machine.name;
        const std::map<std::string, std::string> before = HostTest::ReadMachineState(looked);
        ASSERT_FALSE(before.empty()) << machine.name;
        for (const auto& point : points) {
            SCOPED_TRACE(std::string(machine.name) + ", " + point.requestClass + " #" +
                         std::to_string(point.occurrence) + " of the Install");
            const size_t request = InstallRequestOf(requests, point.requestClass, point.occurrence);
            ASSERT_NE(request, 0u);
            RunFolder folder;
            const HostRun run = folder.Run({}, machine.description("<request-fault request=\"" +
                                                                   std::to_string(request) +
                                                                   "\" kind=\"throw\"/>"));
            ExpectClean(run);
            EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"),
                      std::string::npos);
            EXPECT_NE(run.out.find("Install status: 2\n"), std::string::npos) << run.out;
            const std::string log = folder.LogText();
            EXPECT_NE(
                log.find(
                    "Discovery incomplete, could not read: the rest of the machine, the discovery "
                    "ended by an exception (std::bad_alloc)\n"),
                std::string::npos)
                << log;
            EXPECT_NE(log.find("Nothing is flashed: the discovery did not finish\n"),
                      std::string::npos)
                << log;
            EXPECT_NE(run.out.find("\nError\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Install returned: 0\n"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("Complete Success"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("No Device Found"), std::string::npos) << run.out;
            EXPECT_EQ(log.find("Updated: "), std::string::npos) << log;
            EXPECT_EQ(log.find("Requesting flash"), std::string::npos) << log;
            EXPECT_EQ(HostTest::ResultWord(run.out), "failed") << run.out << run.err;
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_EQ(HostTest::ReadMachineState(folder), before);

            const HostRun next = folder.Run({}, machine.description(""));
            ExpectClean(next);
            EXPECT_EQ(next.exitCode, 3) << next.out << next.err;
            EXPECT_EQ(HostTest::ReadMachineState(folder), flashed);
        }
    }
}

} // namespace
