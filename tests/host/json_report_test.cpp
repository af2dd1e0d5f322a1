// The host's JSON document ("--json", "--json=FILE"), read back by a real
// parser: its shape on each road (an update, nothing to do, a failure, an
// interrupt, a listing, a usage and a set-up error, an exception out of the
// run, a run forced to end by a second interrupt), its devices against the device lines the same
// run printed, standard output holding the document alone, and the file written whole or not at
// all.
#include "host_run.h"
#include "json_devices.h"

#include "host/run_json.h"
#include "platform/process/environment.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;
using HostTest::TextOf;
using Json = nlohmann::json;

// The document, parsed; a failure added (and null) when it is no JSON.
Json Parse(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        ADD_FAILURE() << error.what() << "\n" << text;
        return Json();
    }
}

// Each device of the document says what its line of the device list says
// (HostTest::DevicesDisagree).
void ExpectDevicesAgree(const Json& document, const std::string& out) {
    EXPECT_EQ(HostTest::DevicesDisagree(document, out), "") << out;
}

// The keys every document has, and the run's verdict in them.
void ExpectShape(const Json& document, const std::string& result, int exitStatus) {
    for (const char* key :
         {"schema_version", "result", "exit_status", "error", "machine", "package",
          "install_status", "install_returned", "versions_found", "cut_short", "device_list_whole",
          "device_list_note", "reboot_required_devices", "devices"}) {
        EXPECT_TRUE(document.contains(key)) << key << "\n" << document.dump(2);
    }
    EXPECT_EQ(document["schema_version"], 1);
    EXPECT_EQ(document["result"], result);
    EXPECT_EQ(document["exit_status"], exitStatus);
    // A list that is not whole says why.
    EXPECT_EQ(document["device_list_note"].is_null(), document["device_list_whole"].get<bool>());
}

std::string Refusing(const std::string& product) {
    return "<machine base=\"default\"><sep-fault product=\"" + product +
           "\" key=\"5\" asc=\"0x26\" opcode=\"0x3B\" times=\"forever\"/></machine>";
}

std::string SignalAt(size_t request, const char* signal) {
    return "<request-fault request=\"" + std::to_string(request) + "\" kind=\"signal\" signal=\"" +
           signal + "\"/>";
}

// The roads of a run, each with the document on standard output: the
// document alone there (the lines on standard error), its verdict the
// run's, its devices its lines'.
TEST(JsonReport, EachRoadGivesOneDocumentOnStandardOutput) {
    const size_t download = HostTest::ThirdDownloadOfADefaultRun();
    ASSERT_NE(download, 0u);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string machine;
        int runsBefore; // runs of the folder before this one (0: a fresh machine)
        int exitStatus;
        const char* result;
        size_t devices;
        bool hasStatus;
        const char* error; // a piece of `error`, when the run was refused
    } cases[] = {
        {"an update", {"--json"}, "", 0, 3, "updated-reboot-required", 7, true, nullptr},
        {"nothing to do", {"--json"}, "", 1, 0, "nothing-to-do", 0, true, nullptr},
        {"a failure", {"--json"}, Refusing("SEP-PRODUCT-02"), 0, 4, "partial", 7, true, nullptr},
        {"an interrupt",
         {"--json"},
         "<machine base=\"default\">" + SignalAt(download, "INT") + "</machine>",
         0,
         4,
         "partial",
         0,
         true,
         nullptr},
        {"a listing", {"-q", "--json"}, "", 0, 0, "discovered", 0, false, nullptr},
        {"the option among others",
         {"-e", "--json", "-g"},
         "",
         1,
         3,
         "updated-reboot-required",
         7,
         true,
         nullptr},
        {"a usage error",
         {"--json", "--bogus"},
         "",
         0,
         2,
         "usage-error",
         0,
         false,
         "unknown option \"--bogus\""},
        {"the option twice",
         {"--json", "--json=x.json"},
         "",
         0,
         2,
         "usage-error",
         0,
         false,
         "given twice"},
        {"a set-up error", {"--json"}, "", -1, 5, "setup-error", 0, false, "Config.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder(c.runsBefore < 0 ? std::vector<std::string>{"Config.xml"}
                                          : std::vector<std::string>{});
        for (int i = 0; i < c.runsBefore; ++i) {
            folder.Run({}, c.machine);
        }
        const HostRun run = folder.Run(c.arguments, c.machine);
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, c.exitStatus) << run.out << run.err;
        const Json document = Parse(run.out);
        ExpectShape(document, c.result, c.exitStatus);
        // Everything else on standard error, the "Result:" line last.
        EXPECT_NE(run.err.find(std::string("Result: ") + c.result + "\n"), std::string::npos)
            << run.err;
        EXPECT_EQ(document["cut_short"], false);
        EXPECT_EQ(document["install_status"].is_number(), c.hasStatus);
        if (c.error != nullptr) {
            EXPECT_NE(TextOf(document["error"], "").find(c.error), std::string::npos)
                << document.dump(2);
            EXPECT_TRUE(document["devices"].empty());
        } else {
            EXPECT_TRUE(document["error"].is_null()) << document.dump(2);
            EXPECT_FALSE(document["versions_found"].empty()) << document.dump(2);
        }
        if (c.devices > 0) {
            EXPECT_EQ(document["devices"].size(), c.devices) << document.dump(2);
        }
        ExpectDevicesAgree(document, run.err);
        // The component never saw the option: it said nothing of it.
        EXPECT_EQ(folder.LogText().find("json"), std::string::npos);
    }
}

// The controller-firmware and cache-module roads: their devices as their
// lines give them, the kinds and places of the records.
TEST(JsonReport, ControllersAndCacheModulesAreDevicesToo) {
    RunFolder folder("controller-flash", {});
    const HostRun run = folder.Run({"--json=report.json"}, "<machine base=\"controller-flash\"/>");
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    const Json document = Parse(folder.Read("report.json"));
    ExpectShape(document, HostTest::ResultWord(run.out), run.exitCode);
    ExpectDevicesAgree(document, run.out);
    std::vector<std::string> kinds;
    for (const Json& device : document["devices"]) {
        kinds.push_back(device["kind"].get<std::string>());
        EXPECT_FALSE(device["place"].get<std::string>().empty()) << device.dump();
    }
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "controller"), kinds.end()) << document.dump(2);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "cache_module"), kinds.end())
        << document.dump(2);
}

// "--json=FILE": standard output as without the option, the document in
// the file, whole; a file that cannot be written leaves nothing at its name
// nor beside it, and the run's verdict stands.
TEST(JsonReport, TheFileIsWrittenWholeOrNotAtAll) {
    RunFolder plain;
    const HostRun without = plain.Run({});
    RunFolder folder;
    const HostRun run = folder.Run({"--json=report.json"});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_EQ(run.out, without.out);
    const Json document = Parse(folder.Read("report.json"));
    ExpectShape(document, "updated-reboot-required", 3);
    ExpectDevicesAgree(document, run.out);
    EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        EXPECT_EQ(entry.path().filename().string().find(".vask-json-"), std::string::npos)
            << entry.path();
    }

    // A folder that does not exist, and a name that is a folder.
    for (const std::string target : {"missing/report.json", "sandbox"}) {
        SCOPED_TRACE(target);
        RunFolder second;
        const HostRun refused = second.Run({"--json=" + target});
        EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
        EXPECT_NE(refused.err.find("vaskflash-host: the JSON document could not be written: "),
                  std::string::npos)
            << refused.err;
        EXPECT_FALSE(std::filesystem::exists(second.Path() / "missing"));
        EXPECT_TRUE(std::filesystem::is_directory(second.Path() / "sandbox"));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(second.Path())) {
            EXPECT_EQ(entry.path().filename().string().find(".vask-json-"), std::string::npos)
                << entry.path();
        }
    }

    RunFolder third;
    // The help names the option.
    const HostRun help = third.Run({"-h"});
    EXPECT_NE(help.out.find("--json gives the report as one JSON document"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("--json=FILE writes it to FILE (whole or not at all)"),
              std::string::npos)
        << help.out;

    // A usage error writes its document to the file too.
    const HostRun usage = third.Run({"--bogus", "--json=usage.json"});
    EXPECT_EQ(usage.exitCode, 2);
    ExpectShape(Parse(third.Read("usage.json")), "usage-error", 2);
}

// An exception out of the host's run, of any type, still writes the
// document: "failed" with the exception's text, as the "Result:" line says.
// From the stand-in component (VASK_LIBRARY), whose Install throws a
// std::exception, or a value of a type of its own.
TEST(JsonReport, AnExceptionOfAnyTypeStillGivesTheDocument) {
    const struct {
        const char* throws; // VASK_STAND_IN_THROWS
        const char* error;
    } cases[] = {
        {"Install", "the stand-in library's Install threw"},
        {"Install:other", "an exception of unknown type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.throws);
        RunFolder folder;
        folder.SetEnvironment("VASK_LIBRARY", VASK_THROWING_COMPONENT_LIBRARY);
        folder.SetEnvironment("VASK_STAND_IN_THROWS", c.throws);
        const HostRun run = folder.Run({"--json"});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(std::string("vaskflash-host: ") + c.error + "\n"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("Result: failed\n"), std::string::npos) << run.err;
        const Json document = Parse(run.out);
        ExpectShape(document, "failed", 1);
        EXPECT_EQ(TextOf(document["error"], ""), c.error) << document.dump(2);
        EXPECT_EQ(document["device_list_whole"], false);
        EXPECT_EQ(document["install_status"], 2);
    }
}

// A second interrupt forces the end (exit 128+N): the host still prints the
// device lines it holds and writes the document from them, marked cut short,
// before the process ends by the signal. A processor whose flash was
// requested and never answered is possibly changed, never unchanged.
TEST(JsonReport, AForcedEndStillGivesTheDeviceLinesAndTheDocument) {
    // A clean run's requests: the first interrupt at the first download to
    // SEP-PRODUCT-20 (the HBA's processor in box 3), the second at the third
    // DISCOVER after it (150 ms later on the virtual clock, the first
    // stop's window of the same stop passed), while its flash has not
    // answered.
    RunFolder clean;
    ASSERT_EQ(clean.Run({}).exitCode, 3);
    const std::string requests = clean.Read("sandbox/vask-requests.txt");
    const size_t at = requests.find("CSMI:0:500A0B5E00000003 scsi-0x3B");
    ASSERT_NE(at, std::string::npos) << requests;
    const size_t lineStart = requests.rfind('\n', at) + 1;
    const size_t download =
        std::stoul(requests.substr(lineStart, requests.find(' ', lineStart) - lineStart));
    const size_t later = HostTest::NthRequest(requests, "\\\\.\\Scsi1:", "smp-0x10", 3, download);
    ASSERT_NE(later, 0u) << requests;
    // (A stop during the install-status query's discovery ends that
    // discovery at once, so no second interrupt can come 200 ms later on the
    // virtual clock there: the hand-over of a second interrupt to the host is
    // the same for the noting handlers, InterruptsDeathTest covers it.)
    struct Case {
        const char* name;
        std::string faults;
        bool duringInstall;
    } cases[] = {
        {"during a flash", SignalAt(download, "INT") + SignalAt(later, "INT"), true},
    };
    for (const Case& c : cases) {
        for (const bool toFile : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (toFile ? ", --json=FILE" : ", --json"));
            RunFolder forced;
            const HostRun run = forced.Run({toFile ? "--json=forced.json" : "--json"},
                                           "<machine base=\"default\">" + c.faults + "</machine>");
            EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
            EXPECT_EQ(run.signal, SIGINT) << run.out << run.err;
            EXPECT_NE(run.err.find(c.duringInstall
                                       ? "Second interrupt: stopping now; a processor may be left "
                                         "mid-download\n"
                                       : "Second interrupt: stopping now\n"),
                      std::string::npos)
                << run.err;
            const std::string lines = toFile ? run.out : run.err;
            EXPECT_EQ(
                lines.find(
                    "Devices the run acted on (incomplete: the run was forced to end by a second "
                    "interrupt (SIGINT)") != std::string::npos,
                c.duringInstall)
                << lines;
            EXPECT_EQ(lines.find("Result: "), std::string::npos) << lines;
            const Json document = Parse(toFile ? forced.Read("forced.json") : run.out);
            ExpectShape(document, "forced-end", 128 + SIGINT);
            EXPECT_EQ(document["cut_short"], true);
            EXPECT_EQ(document["device_list_whole"], false);
            ExpectDevicesAgree(document, lines);
            // Requested and never answered: possibly changed, never unchanged.
            bool possiblyChanged = false;
            for (const Json& device : document["devices"]) {
                possiblyChanged = possiblyChanged || (device["product"] == "SEP-PRODUCT-20" &&
                                                      device["outcome"] == "possibly_changed");
            }
            EXPECT_EQ(possiblyChanged, c.duringInstall) << document.dump(2);
            if (!c.duringInstall) {
                EXPECT_TRUE(document["devices"].empty()) << document.dump(2);
                EXPECT_NE(
                    run.err.find(
                        "forced to end by a second interrupt (SIGINT) before Install: nothing was "
                        "flashed"),
                    std::string::npos)
                    << run.err;
            }
            for (const auto& entry : std::filesystem::directory_iterator(forced.Path())) {
                EXPECT_EQ(entry.path().filename().string().find(".vask-json-"), std::string::npos)
                    << entry.path();
            }
        }
    }
}

// The host's own option off the command line; the restart's variable read
// only by the process that set it.
TEST(JsonReport, TheOptionIsTakenOffTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> left;
        bool taken;
        const char* file;
        const char* error;
    } cases[] = {
        {{"host", "-e"}, {"host", "-e"}, false, "", ""},
        {{"host", "--json", "-e"}, {"host", "-e"}, true, "", ""},
        {{"host", "-e", "--json=out/r.json"}, {"host", "-e"}, true, "out/r.json", ""},
        {{"host", "--json="}, {"host", "--json="}, true, "", "needs a file name"},
        {{"host", "--json", "--json"}, {"host", "--json", "--json"}, true, "", "given twice"},
        // Other spellings are the component's to refuse.
        {{"host", "-json", "/json", "--jsonx"},
         {"host", "-json", "/json", "--jsonx"},
         false,
         "",
         ""},
        // The program's own name is never an option.
        {{"--json"}, {"--json"}, false, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        const Host::JsonOption option = Host::TakeJsonOption(arguments);
        EXPECT_EQ(arguments, c.left);
        EXPECT_EQ(option.taken, c.taken);
        EXPECT_EQ(option.target.file, c.file);
        EXPECT_NE(option.error.find(c.error), std::string::npos) << option.error;
        EXPECT_EQ(option.error.empty(), std::string(c.error).empty());
    }
    Host::JsonTarget target;
    target.wanted = true;
    target.file = "a:b.json";
    Platform::SetEnvironmentText(Host::kJsonRestartVariable,
                                 Host::JsonRestartValue(4242, target).c_str());
    EXPECT_FALSE(Host::JsonOptionOfRestart(4343).wanted);
    EXPECT_EQ(std::getenv(Host::kJsonRestartVariable), nullptr); // removed, whoever set it
    Platform::SetEnvironmentText(Host::kJsonRestartVariable,
                                 Host::JsonRestartValue(4242, target).c_str());
    const Host::JsonTarget read = Host::JsonOptionOfRestart(4242);
    EXPECT_TRUE(read.wanted);
    EXPECT_EQ(read.file, "a:b.json");
}

// A record the run did not decide is "unchanged" in the document only when
// its flash was never requested (its image never went out), and text that
// is no UTF-8 never costs the document.
TEST(JsonReport, AnUndecidedDeviceIsUnchangedOnlyWhenItsFlashWasNeverRequested) {
    Host::RunDocument facts;
    facts.result = "partial";
    facts.exitStatus = 4;
    const struct {
        Outcome::Stage stage;
        const char* outcome;
    } cases[] = {{Outcome::Stage::Found, "unchanged"},
                 {Outcome::Stage::Chosen, "unchanged"},
                 {Outcome::Stage::Requested, "possibly_changed"},
                 {Outcome::Stage::Answered, "possibly_changed"}};
    for (const auto& c : cases) {
        Outcome::Record record;
        record.stage = c.stage;
        record.product = "SEP\xff";
        facts.devices.push_back(record);
    }
    const Json document = Parse(Host::JsonText(facts));
    ASSERT_EQ(document["devices"].size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(document["devices"][i]["outcome"], cases[i].outcome) << i;
        EXPECT_EQ(document["devices"][i]["cause"], "outcome not recorded") << i;
    }
}

// The top-level keys of a document, in its order.
std::vector<std::string> KeysInOrder(const std::string& text) {
    std::vector<std::string> keys;
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text);
    for (const auto& item : document.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// The last-resort document, made without allocating: every key of the
// whole document in its order, the run's verdict, its texts escaped and cut
// at their limit before a character (a byte that begins none replaced, as
// the whole document replaces it), and a list that is not whole, saying why.
TEST(JsonReport, TheLastResortDocumentHasEveryKeyAndSaysWhyItsListIsNotWhole) {
    const std::string euro = "\xE2\x82\xAC";     // three bytes
    const std::string replaced = "\xEF\xBF\xBD"; // U+FFFD
    const std::string limit(Host::kLastResortTextLimit - 1, 'e');
    const struct {
        const char* name;
        std::string error;
        std::string lastResort; // what each document's `error` holds
        std::string whole;
    } cases[] = {
        {"quotes, a backslash, a newline and control characters", "a \"b\"\\c\nd\te\x01\x1f",
         "a \"b\"\\c\nd\te\x01\x1f", "a \"b\"\\c\nd\te\x01\x1f"},
        {"bytes that begin no character", "x\xff\xc3(y\xed\xa0\x80",
         "x" + replaced + replaced + "(y" + replaced + replaced + replaced,
         "x" + replaced + replaced + "(y" + replaced + replaced + replaced},
        {"a text past the limit", std::string(3000, 'e'), limit + "e", std::string(3000, 'e')},
        {"a character across the limit", limit + euro, limit, limit + euro},
        {"a character within the limit", euro + "x", euro + "x", euro + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host::RunDocument facts;
        facts.result = "updated-reboot-required";
        facts.exitStatus = 3;
        facts.error = c.error;
        facts.machine = "default";
        facts.packageFolder = "/run/" + c.error;
        facts.statusAsked = true;
        facts.installStatus = 2;
        facts.installCalled = true;
        facts.installReturned = 2;
        facts.versionsFound = {"SEP-PRODUCT-01: 1.40"};
        facts.devices.push_back(Outcome::Record());
        static char buffer[64 * 1024];
        const size_t size =
            Host::LastResortText(facts, "the host ran out of memory", buffer, sizeof(buffer));
        ASSERT_GT(size, 0u);
        const std::string text(buffer, size);
        const std::string wholeText = Host::JsonText(facts);
        const Json document = Parse(text);
        const Json whole = Parse(wholeText);
        EXPECT_EQ(KeysInOrder(text), KeysInOrder(wholeText));
        ExpectShape(document, "updated-reboot-required", 3);
        EXPECT_EQ(document["device_list_whole"], false);
        EXPECT_EQ(document["device_list_note"], "the host ran out of memory");
        EXPECT_TRUE(document["reboot_required_devices"].is_null());
        EXPECT_TRUE(document["devices"].empty());
        EXPECT_TRUE(document["versions_found"].empty());
        EXPECT_EQ(document["install_status"], 2);
        EXPECT_EQ(document["install_returned"], 2);
        EXPECT_EQ(TextOf(document["error"], ""), c.lastResort);
        EXPECT_EQ(TextOf(whole["error"], ""), c.whole);
        EXPECT_EQ(TextOf(document["package"]["folder"], ""),
                  ("/run/" + c.lastResort).substr(0, Host::kLastResortTextLimit));
        EXPECT_EQ(whole["devices"].size(), 1u);
    }
}

// The last-resort document holds its longest texts escaped: each of them
// (the error, the machine, the package's folder and name, the list's note)
// at its limit, every character one that escapes to six bytes ("\u0001").
// Written as the host writes it without memory, to a file and to a pipe, it
// is one document that parses, each text whole to its limit.
TEST(JsonReport, TheLastResortDocumentHoldsEveryTextAtItsLimitEscaped) {
    const std::string longest(Host::kLastResortTextLimit, '\x01');
    Host::RunDocument facts;
    facts.result = "failed";
    facts.exitStatus = 1;
    facts.error = longest;
    facts.machine = longest;
    facts.packageFolder = longest;
    facts.packageName = longest;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("vask-last-resort-" + std::to_string(TestSupport::ProcessId()));
    std::filesystem::create_directories(folder);
    Host::JsonTarget file;
    file.wanted = true;
    file.file = (folder / "report.json").string();
    int ends[2];
    ASSERT_TRUE(TestSupport::MakePipe(ends));
    Host::JsonTarget output;
    output.wanted = true;
    ::testing::internal::CaptureStderr();
    Host::EmitLastResortDocument(facts, file, -1, longest.c_str());
    Host::EmitLastResortDocument(facts, output, ends[1], longest.c_str());
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::close(ends[1]);
    std::string piped;
    char chunk[4096];
    for (ssize_t got; (got = ::read(ends[0], chunk, sizeof(chunk))) > 0;) {
        piped.append(chunk, static_cast<size_t>(got));
    }
    ::close(ends[0]);
    std::ifstream written(file.file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(written)),
                           std::istreambuf_iterator<char>());
    written.close();
    std::filesystem::remove_all(folder);
    EXPECT_EQ("", said);
    for (const std::string* document : {&text, static_cast<const std::string*>(&piped)}) {
        SCOPED_TRACE(document == &text ? "--json=FILE" : "--json");
        // Parsed whole: a cut or a second document is an error.
        ASSERT_FALSE(document->empty());
        EXPECT_EQ('\n', document->back());
        const Json parsed = Parse(*document);
        ExpectShape(parsed, "failed", 1);
        EXPECT_EQ(TextOf(parsed["error"], ""), longest);
        EXPECT_EQ(TextOf(parsed["machine"], ""), longest);
        EXPECT_EQ(TextOf(parsed["package"]["folder"], ""), longest);
        EXPECT_EQ(TextOf(parsed["package"]["name"], ""), longest);
        EXPECT_EQ(TextOf(parsed["device_list_note"], ""), longest);
    }
}

} // namespace
