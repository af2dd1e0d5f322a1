// What a person or a wrapper script sees of each outcome: the exit status,
// the last line "Result: <word>", whether anything ran or was flashed (the
// machine's state file), the per-device lines and the causes named on
// standard error. One row per outcome.
#include "host_run.h"
#include "json_devices.h"

#include "component/enclosureflash/driver/engine_help.h"
#include "component/enclosureflash/engine/outcome/device_outcome.h"
#include "tests/host/unwritable_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

const std::map<std::string, std::string>& kOld = HostTest::kDefaultMachineOldRevisions;
const std::vector<std::string> kProduct02 = {"\\\\.\\Scsi0:/CISS:0000000000001001",
                                             "\\\\.\\Scsi0:/CISS:0000000000001101",
                                             "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0"};

std::string Refusing(const std::vector<std::string>& products) {
    std::string machine = "<machine base=\"default\">";
    for (const std::string& product : products) {
        machine += "<sep-fault product=\"" + product +
                   "\" key=\"5\" asc=\"0x26\" opcode=\"0x3B\" times=\"forever\"/>";
    }
    return machine + "</machine>";
}

enum class Flashed {
    NothingRan, // the library was never loaded: no state file, no debug log, no component log
    None,       // every processor at its old revision
    All,        // every processor at the row's version (2.00, the package's)
    AllBut02,   // every processor but SEP-PRODUCT-02's at 2.00
};

struct Row {
    std::string name;
    std::vector<std::string> arguments;
    int exitCode; // -1: the component's answer, not the host's (not checked)
    const char* word;
    Flashed flashed;
    std::vector<std::string> out = {};    // pieces of standard output
    std::vector<std::string> err = {};    // pieces of standard error
    std::vector<std::string> absent = {}; // not on standard output
    std::function<void(RunFolder&)> prepare = nullptr;
    std::string machine = std::string();
    std::string log = "R2470.log"; // the component log, in sandbox/c/vlmsystem/log
    std::string version = "2.00";  // what Flashed::All finds
};

void Remove(const RunFolder& folder, const std::string& name) {
    std::filesystem::remove_all(folder.Path() / name);
}

void Check(const Row& row) {
    SCOPED_TRACE(row.name);
    RunFolder folder;
    if (row.prepare) {
        row.prepare(folder);
    }
    HostRun run = folder.Run(row.arguments, row.machine);
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    if (row.exitCode >= 0) {
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
        const std::string last = std::string("Result: ") + row.word + "\n";
        ASSERT_GE(run.out.size(), last.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
    }
    // A failure says where the component log is.
    const bool failure = row.exitCode == 1 || row.exitCode == 4 || row.exitCode == 5;
    if (row.exitCode >= 0) {
        EXPECT_EQ(run.out.find("Component log: " + (folder.Path() / "sandbox").string() +
                               "/c/vlmsystem/log/" + row.log + "\n") != std::string::npos,
                  failure)
            << run.out;
    }
    for (const std::string& piece : row.out) {
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n---\n" << run.out;
    }
    for (const std::string& piece : row.err) {
        EXPECT_NE(run.err.find(piece), std::string::npos) << piece << "\n---\n" << run.err;
    }
    for (const std::string& piece : row.absent) {
        EXPECT_EQ(run.out.find(piece), std::string::npos) << piece << "\n---\n" << run.out;
    }
    // However the run ended, it left no temporary file behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    if (row.flashed == Flashed::NothingRan) {
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox/vask-machine-state.txt"));
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "vasklog.txt"));
        EXPECT_EQ(folder.LogText(), "");
        // Neither the status query nor Install (the help names them).
        EXPECT_EQ(run.out.find("Install status:"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Install Started"), std::string::npos) << run.out;
        return;
    }
    std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
    for (const auto& processor : kOld) {
        bool old = row.flashed == Flashed::None;
        if (row.flashed == Flashed::AllBut02) {
            for (const std::string& left : kProduct02) {
                old = old || left == processor.first;
            }
        }
        EXPECT_EQ(state[processor.first], old ? processor.second : row.version) << processor.first;
    }
}

// The sample package's Config.xml with one entry's field replaced: the
// `field` element's text in the Device of `product`.
std::string WithField(const RunFolder& folder, const std::string& product, const std::string& field,
                      const std::string& value) {
    std::string config = folder.Read("Config.xml");
    const size_t device = config.find("<Name>" + product + "</Name>");
    const size_t open = config.find("<" + field + ">", device);
    const size_t close = config.find("</" + field + ">", open);
    if (device == std::string::npos || open == std::string::npos || close == std::string::npos) {
        ADD_FAILURE() << product << " " << field << " not in Config.xml";
        return config;
    }
    return config.replace(open, close + field.size() + 3 - open, value);
}

// The sample package made older than the default machine's processors: its
// images install 1.00 (the simulator's image format: the revision at bytes
// 4-7, outside the checksum) and Config.xml says so.
void PackageAt100(const RunFolder& folder) {
    std::string config = folder.Read("Config.xml");
    for (size_t at = config.find("<Version>2.00</Version>"); at != std::string::npos;
         at = config.find("<Version>2.00</Version>", at)) {
        config.replace(at, 23, "<Version>1.00</Version>");
    }
    folder.Write("Config.xml", config);
    for (const char* image : {"sep01-2.00.bin", "sep02-2.00.bin", "sep20-2.00.bin"}) {
        std::string bytes = folder.Read(image);
        ASSERT_EQ(bytes.substr(0, 8), "VFWI2.00") << image;
        folder.Write(image, bytes.replace(4, 4, "1.00"));
    }
}

// Every processor of the default machine at 2.00, the package's version.
void Current(const RunFolder& folder) {
    HostRun first = folder.Run({});
    ASSERT_EQ(first.exitCode, 3) << first.out << first.err;
}

// The machine after a reboot with these processors (state file names) at
// these revisions, the others as the last run left them.
void WithRevisions(const RunFolder& folder, const std::map<std::string, std::string>& revisions) {
    std::string state;
    for (const auto& processor : HostTest::ReadMachineState(folder)) {
        auto given = revisions.find(processor.first);
        state += processor.first + " " +
                 (given == revisions.end() ? processor.second : given->second) + "\n";
    }
    folder.Write("sandbox/vask-machine-state.txt", state);
}

const char kFirst02[] = "\\\\.\\Scsi0:/CISS:0000000000001001"; // SEP-PRODUCT-02, port 1E, box 1
const char kFirst01[] = "\\\\.\\Scsi0:/CISS:0000000000001201"; // SEP-PRODUCT-01, port 1E, box 2

// The device lines of a reflash of the current default machine: only
// SEP-PRODUCT-02's image waits for the next power-on.
const std::vector<std::string> kReflashed = {
    "  processor SEP-PRODUCT-01 (port 1E, box 2): 2.00 -> 2.00, updated\n",
    "  processor SEP-PRODUCT-02 (port 1E, box 1): 2.00 -> 2.00, updated - active after reboot\n",
    "  processor SEP-PRODUCT-20 (port 0, box 3): 2.00 -> 2.00, updated\n",
    "A reboot activates the new firmware of 3 devices.\nInstall returned: 2\n"};

TEST(HostOutcomes, ExitStatusWordAndWhatWasFlashed) {
    const std::string cutConfig = RunFolder().Read("Config.xml").substr(0, 120);
    const std::vector<Row> rows = {
        {"first run",
         {},
         3,
         "updated-reboot-required",
         Flashed::All,
         {"Install status: 2\n",
          "Versions found before flashing:\n  SEP-PRODUCT-02: 1.50\n  SEP-PRODUCT-01: 1.40\n"
          "  SEP-PRODUCT-20: 1.30\nDevices the run acted on:\n"
          // SEP-PRODUCT-01 runs its image with its last segment, SEP-PRODUCT-20
          // after the activation that follows the download: only
          // SEP-PRODUCT-02's processors wait for the power-on.
          "  processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated\n"
          "  processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, updated\n"
          "  processor SEP-PRODUCT-02 (port 1E, box 1): 1.50 -> 2.00, updated - active after "
          "reboot\n"
          "  processor SEP-PRODUCT-02 (port 2E, box 1): 1.50 -> 2.00, updated - active after "
          "reboot\n"
          "  processor SEP-PRODUCT-01 (port 0, box 2): 1.40 -> 2.00, updated\n"
          "  processor SEP-PRODUCT-02 (port 0, box 1): 1.50 -> 2.00, updated - active after "
          "reboot\n"
          "  processor SEP-PRODUCT-20 (port 0, box 3): 1.30 -> 2.00, updated\n"
          "A reboot activates the new firmware of 3 devices.\n"
          "Install returned: 2\nResult: updated-reboot-required\n"},
         {},
         {"Current versions:", "\r", "\n\n  "}},
        {"second run",
         {},
         0,
         "nothing-to-do",
         Flashed::All,
         {"Install status: 1\nVersions found:\n  SEP-PRODUCT-02: 2.00\n"},
         {},
         {"Install Started", "Devices the package may not flash"},
         [](const RunFolder& folder) { folder.Run({}); }},
        {"discovery report",
         {"/d", "out.xml"},
         0,
         "discovered",
         Flashed::None,
         {"\nDiscovery Successful\n", "Install returned: 1\n"},
         {},
         {"Install status:", "Devices the run"}},
        {"discovery report, long spelling",
         {"--discover=out.xml"},
         0,
         "discovered",
         Flashed::None,
         {"\nDiscovery Successful\n"},
         {},
         {"Install status:"}},
        // The listing goes to Install without the status run; its answer
        // is the component's.
        {"hardware listing",
         {"-q"},
         0,
         "discovered",
         Flashed::None,
         {"Install Started"},
         {},
         {"Install status:", "Complete Success"}},
        {"hardware listing, long spelling",
         {"--query"},
         0,
         "discovered",
         Flashed::None,
         {"Install Started"},
         {},
         {"Install status:", "Complete Success"}},
        {"unknown option",
         {"--bogus"},
         2,
         "usage-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: unknown option \"--bogus\""}},
        {"unknown short option",
         {"-y"},
         2,
         "usage-error",
         Flashed::NothingRan,
         {},
         {"unknown option \"-y\""}},
        {"a stray word",
         {"help"},
         2,
         "usage-error",
         Flashed::NothingRan,
         {},
         {"unexpected argument \"help\""}},
        {"missing option argument",
         {"-t"},
         2,
         "usage-error",
         Flashed::NothingRan,
         {},
         {"option \"-t\" needs an argument"}},
        {"discovery without its file",
         {"/d"},
         2,
         "usage-error",
         Flashed::NothingRan,
         {},
         {"option \"/d\" needs an argument"}},
        {"no Config.xml",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: Config.xml: not found in the run folder "},
         {},
         [](const RunFolder& folder) { Remove(folder, "Config.xml"); }},
        {"a cut Config.xml",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: Config.xml: not well-formed XML: line "},
         {},
         [cutConfig](const RunFolder& folder) { folder.Write("Config.xml", cutConfig); }},
        {"Config.xml without its Devices top",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"Config.xml: its top element is <Device>, not <Devices>"},
         {},
         [](const RunFolder& folder) { folder.Write("Config.xml", "<Device/>"); }},
        {"a missing image",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: sep02-2.00.bin (the image Config.xml names for SEP-PRODUCT-02): not "
          "found"},
         {},
         [](const RunFolder& folder) { Remove(folder, "sep02-2.00.bin"); }},
        // An entry the component reads whose file name or version it could
        // not use: it would flash the other products, then end "No Device
        // Found" or take the version as 0.
        {"an empty file name",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: Config.xml: Device \"SEP-PRODUCT-20\": the file name (its third child) "
          "is empty\n"},
         {},
         [](const RunFolder& folder) {
             folder.Write("Config.xml",
                          WithField(folder, "SEP-PRODUCT-20", "File", "<File></File>"));
         }},
        {"a file name holding an element",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: Config.xml: Device \"SEP-PRODUCT-20\": the file name (its third child) "
          "holds an "
          "element, not only text\n"},
         {},
         [](const RunFolder& folder) {
             folder.Write("Config.xml", WithField(folder, "SEP-PRODUCT-20", "File",
                                                  "<File>sep20-2.00.bin<x/></File>"));
         }},
        {"a version that is no number",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: Config.xml: Device \"SEP-PRODUCT-02\": the version (its fourth child) "
          "\"abc\" is "
          "not a version number"},
         {},
         [](const RunFolder& folder) {
             folder.Write("Config.xml",
                          WithField(folder, "SEP-PRODUCT-02", "Version", "<Version>abc</Version>"));
         }},
        // An entry a later one of the same name replaces is never read.
        {"an empty file name in an entry replaced",
         {},
         3,
         "updated-reboot-required",
         Flashed::All,
         {},
         {},
         {},
         [](const RunFolder& folder) {
             std::string config = folder.Read("Config.xml");
             config.insert(
                 config.find("  <Device>"),
                 "  <Device><Type>1</Type><Name> SEP-PRODUCT-20\t</Name><File/><Version>x</Version>"
                 "</Device>\n  "
                 "<Device><Type>2</Type><Name>SEP-PRODUCT-01</Name><File/></Device>\n");
             folder.Write("Config.xml", config);
         }},
        {"a missing package file",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vk00042.xml (the package file Config.xml names): not found"},
         {},
         [](const RunFolder& folder) { Remove(folder, "vk00042.xml"); }},
        // Tags given with "-t" stand in for the package file's.
        {"a missing package file with the tags given",
         {"-t", "SEP-PRODUCT-01", "-t", "SEP-PRODUCT-02", "-t", "SEP-PRODUCT-20"},
         3,
         "updated-reboot-required",
         Flashed::All,
         {},
         {},
         {},
         [](RunFolder& folder) { Remove(folder, "vk00042.xml"); }},
        {"discovery into a missing folder",
         {"/d", "nowhere/out.xml"},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"discovery report nowhere/out.xml: its folder nowhere does not exist"}},
        {"discovery into a folder",
         {"/d", "out.xml"},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: discovery report out.xml: is a folder\n"},
         {},
         [](const RunFolder& folder) {
             std::filesystem::create_directory(folder.Path() / "out.xml");
         }},
        // The component reads "-force" as "/f": the report would go to a
        // file "/f" at the root.
        {"discovery into a word the component rewrites",
         {"-d", "-force"},
         2,
         "usage-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: option \"-d\" cannot take \"-force\" as its argument"}},
        // An option where an option's argument goes: the report would be a
        // file "/q" at the root, the log a file "/s".
        {"discovery into one of the component's options",
         {"-d", "/q"},
         2,
         "usage-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: option \"-d\" cannot take \"/q\" as its argument"}},
        {"a log named like one of the component's options",
         {"-l", "/s"},
         2,
         "usage-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: option \"-l\" cannot take \"/s\" as its argument"}},
        // Options that widen what is flashed: Install is called whatever
        // the status says, and its answer is the verdict.
        {"a downgrade",
         {"-g"},
         3,
         "updated-reboot-required",
         Flashed::All,
         {"Install status: 3\n", "Calling Install whatever the status: -g widens what is flashed\n",
          "  processor SEP-PRODUCT-02 (port 1E, box 1): 1.50 -> 1.00, downgraded - active after "
          "reboot\n",
          "  processor SEP-PRODUCT-20 (port 0, box 3): 1.30 -> 1.00, downgraded\n",
          "A reboot activates the new firmware of 3 devices.\nInstall returned: 2\n"},
         {},
         {},
         PackageAt100,
         "",
         "R2470.log",
         "1.00"},
        {"no downgrade asked",
         {},
         0,
         "newer-installed",
         Flashed::None,
         {"Install status: 3\n"},
         {},
         {"Install Started"},
         PackageAt100},
        {"forced on a current machine",
         {"-f"},
         3,
         "updated-reboot-required",
         Flashed::All,
         {"Install status: 1\n", "Calling Install whatever the status: -f widens what is flashed\n",
          kReflashed[0], kReflashed[1], kReflashed[2], kReflashed[3]},
         {},
         {},
         Current},
        // Install forces every processor of an update to the package's
        // version: one found newer is brought down, and its line says so.
        {"a newer processor beside an older one",
         {},
         3,
         "updated-reboot-required",
         Flashed::All,
         {"Install status: 2\n",
          "  processor SEP-PRODUCT-02 (port 1E, box 1): 2.50 -> 2.00, downgraded - active after "
          "reboot\n",
          "  processor SEP-PRODUCT-01 (port 1E, box 2): 1.90 -> 2.00, updated\n",
          "  processor SEP-PRODUCT-20 (port 0, box 3): 2.00 -> 2.00, updated\n",
          "\nA reboot activates the new firmware of 3 devices.\nInstall returned: 2\n"},
         {},
         {},
         [](const RunFolder& folder) {
             Current(folder);
             WithRevisions(folder, {{kFirst02, "2.50"}, {kFirst01, "1.90"}});
         }},
        {"forced, long spelling",
         {"-force"},
         3,
         "updated-reboot-required",
         Flashed::All,
         {kReflashed[0], kReflashed[3]},
         {},
         {},
         Current},
        {"the same version again",
         {"-e"},
         3,
         "updated-reboot-required",
         Flashed::All,
         {"Install status: 1\n", "Calling Install whatever the status: -e widens what is flashed\n",
          kReflashed[0], kReflashed[1], kReflashed[2], kReflashed[3]},
         {},
         {},
         Current},
        {"no folder for the component log",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"sandbox/c/vlmsystem/log/R2470.log: its folder "},
         {},
         [](const RunFolder& folder) { Remove(folder, "sandbox/c/vlmsystem/log"); }},
        {"VASK_MACHINE not well formed",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"VASK_MACHINE ", "machine.xml: not well-formed XML: line 1: "},
         {},
         nullptr,
         "<machine><adapter"},
        {"VASK_MACHINE missing",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: VASK_MACHINE /nonexistent/machine.xml: not found"},
         {},
         [](RunFolder& folder) {
             folder.SetEnvironment("VASK_MACHINE", "/nonexistent/machine.xml");
         }},
        {"the library cannot be loaded",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: /nonexistent/libvaskflash.so: cannot open "},
         {},
         [](RunFolder& folder) {
             folder.SetEnvironment("VASK_LIBRARY", "/nonexistent/libvaskflash.so");
         }},
        {"VASK_MACHINE not a file",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"machine.xml: not a file"},
         {},
         [](const RunFolder& folder) {
             std::filesystem::create_directory(folder.Path() / "machine.xml");
         },
         "<machine/>"},
        // A download every processor of SEP-PRODUCT-02 refuses.
        {"a refused download",
         {},
         4,
         "partial",
         Flashed::AllBut02,
         {"\nPartial Success\n",
          "  processor SEP-PRODUCT-02 (port 1E, box 1): 1.50 -> 2.00, failed (failure: Invalid ROM "
          "image)\n",
          "  processor SEP-PRODUCT-02 (port 0, box 1): 1.50 -> 2.00, failed (failure: Invalid ROM "
          "image)\n",
          "  processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated\n",
          "Install returned: 0\n"},
         {},
         {},
         nullptr,
         Refusing({"SEP-PRODUCT-02"})},
        // "-l" names the log the component writes and the host reads.
        {"a refused download, logged elsewhere",
         {"-l", "C:\\VLMSYSTEM\\log\\mine.log"},
         4,
         "partial",
         Flashed::AllBut02,
         {"Logging to C:\\VLMSYSTEM\\log\\mine.log\n",
          "  processor SEP-PRODUCT-02 (port 1E, box 1): 1.50 -> 2.00, failed (failure: Invalid ROM "
          "image)\n"},
         {},
         {},
         nullptr,
         Refusing({"SEP-PRODUCT-02"}),
         "mine.log"},
        {"every download refused",
         {},
         1,
         "failed",
         Flashed::None,
         {"\nError\n", "  processor SEP-PRODUCT-20 (port 0, box 3): 1.30 -> 2.00, failed (failure: "
                       "Invalid ROM image)\n"},
         {},
         {"updated"},
         nullptr,
         Refusing({"SEP-PRODUCT-01", "SEP-PRODUCT-02", "SEP-PRODUCT-20"})},
        // A signal during the install-status query: Install is never
        // called, nothing is flashed.
        {"interrupted during the status query",
         {},
         1,
         "interrupted",
         Flashed::None,
         {"Install status: "},
         {"vaskflash-host: interrupted during the install-status query: Install was not "
          "called, nothing was flashed\n"},
         {"Install Started"},
         nullptr,
         "<machine base=\"default\"><request-fault request=\"5\" kind=\"signal\" "
         "signal=\"INT\"/></machine>"},
        {"terminated during the status query",
         {"-f"},
         1,
         "interrupted",
         Flashed::None,
         {},
         {},
         {"Install Started"},
         nullptr,
         "<machine base=\"default\"><request-fault request=\"40\" kind=\"signal\" "
         "signal=\"TERM\"/></machine>"},
        // A five-second flash budget: the last worker outlives it, and the
        // component calls its product failed ("Error - Other"). The others
        // were flashed, and its own flash reported success after the wait:
        // partial, not failed (exit 1 says nothing changed).
        // SEP-PRODUCT-02's image waits for the next power-on: its lines say
        // so though the run failed, and so does the count after them.
        {"a flash budget run out",
         {"-xd5"},
         4,
         "partial",
         Flashed::All,
         {"\nError - Other\n",
          "  processor SEP-PRODUCT-20 (port 0, box 3): 1.30 -> 2.00, failed (out of time: the run "
          "stopped "
          "waiting; the flash operation then reported success)\n",
          "  processor SEP-PRODUCT-02 (port 1E, box 1): 1.50 -> 2.00, updated - active after "
          "reboot\n",
          "  processor SEP-PRODUCT-02 (port 2E, box 1): 1.50 -> 2.00, updated - active after "
          "reboot\n",
          "  processor SEP-PRODUCT-02 (port 0, box 1): 1.50 -> 2.00, updated - active after "
          "reboot\n",
          "  processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated\n",
          "\nA reboot activates the new firmware of 3 devices.\nInstall returned: 0\n"},
         {"vaskflash-host: Install answered \"Error - Other\" after it updated, downgraded or sent "
          "an image to "
          "7 devices (the device list names them): partial, not failed\n"},
         {"SEP-PRODUCT-20 (port 0, box 3): 1.30 -> 2.00, updated"}},
        // Well-formed descriptions the simulator refuses: a set-up error
        // naming its cause, nothing run (the library would run on no
        // machine and answer "no device").
        {"VASK_MACHINE without a machine",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"vaskflash-host: VASK_MACHINE ",
          "machine.xml: not a machine description the simulator reads: "
          "line 2: unexpected element <gadget>\n"},
         {},
         nullptr,
         "<machine>\n  <gadget/>\n</machine>\n"},
        {"VASK_MACHINE with an unknown signal",
         {},
         5,
         "setup-error",
         Flashed::NothingRan,
         {},
         {"machine.xml: not a machine description the simulator reads: line 1: unknown signal "
          "'BOGUS' "
          "(INT, TERM, HUP, XCPU, PIPE, KILL or STOP)\n",
          "vaskflash-host: nothing was run\n"},
         {},
         nullptr,
         "<machine base=\"default\"><request-fault request=\"5\" kind=\"signal\" "
         "signal=\"BOGUS\"/></machine>"},
        // The last save of the machine's files at unload runs out of
        // memory: the exit status stays the verdict's, and the state file,
        // written as each processor changed, holds every flash.
        {"no memory for the save at unload",
         {},
         3,
         "updated-reboot-required",
         Flashed::All,
         {"Install returned: 2\n"},
         {"vaskflash: the machine's state could not be saved at unload (std::bad_alloc); its state "
          "file was "
          "written as each device changed and holds every change, so nothing the run reported is "
          "lost\n"},
         {},
         nullptr,
         "<machine base=\"default\"><allocation-failure at=\"unload\"/></machine>"},
        // A machine without a device: the component finds no supported
        // device.
        {"VASK_MACHINE without a device",
         {},
         1,
         "no-device",
         Flashed::None,
         {"Install status: 6\n"},
         {},
         {"Install Started"},
         nullptr,
         "<machine/>\n"},
    };
    for (const Row& row : rows) {
        if (row.name == "VASK_MACHINE without a device") {
            // No device: no processor state to compare.
            SCOPED_TRACE(row.name);
            RunFolder folder;
            HostRun run = folder.Run(row.arguments, row.machine);
            EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
            // No versions found: no heading without lines under it.
            EXPECT_NE(run.out.find("Install status: 6\n"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("Versions found"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Result: no-device\n"), std::string::npos) << run.out;
            continue;
        }
        Check(row);
    }
}

// An exception out of the host's run ends it with its text and its Result:
// line, never an abort, through the real binary: main runs the host through
// its catchers. The exception comes from a stand-in component library
// (VASK_LIBRARY) whose named export throws: before anything ran (the
// interface version) and once the run is set up (Install, after the status),
// a failure; and std::bad_alloc once Install has run (the versions the host
// asks for after it), where the host cannot read what Install did and so
// never says that nothing changed.
TEST(HostOutcomes, AnExceptionOutOfTheRunIsSaidNeverAnAbort) {
    const struct {
        const char* throws; // VASK_STAND_IN_THROWS
        int exitCode;
        const char* last; // the end of standard output
        const char* err;
        bool askedStatus;
    } cases[] = {
        {"GetInterfaceVersion", 1, "Result: failed\n",
         "vaskflash-host: the stand-in library's GetInterfaceVersion threw\n", false},
        {"Install", 1, "Result: failed\n", "vaskflash-host: the stand-in library's Install threw\n",
         true},
        {"GetCurrentVersion:bad_alloc", 4, "Install returned: 0\nResult: partial\n",
         "vaskflash-host: out of memory reading what Install did (it returned 0): the device list "
         "cannot be "
         "given, and devices may have changed; see the component log\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.throws);
        RunFolder folder;
        folder.SetEnvironment("VASK_LIBRARY", VASK_THROWING_COMPONENT_LIBRARY);
        folder.SetEnvironment("VASK_STAND_IN_THROWS", c.throws);
        const HostRun run = folder.Run({});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.signal, 0) << run.out << run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        const std::string last = c.last;
        ASSERT_GE(run.out.size(), last.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Install status: 2\n") != std::string::npos, c.askedStatus)
            << run.out;
    }
}

// A success answered with no device changed, though the install status said
// an update applies, is a failure: the component claims work that was not
// done. Through the binary with the stand-in component, whose Install
// writes no component log line: exit 1 and the reason on standard error.
// Not where the status said nothing applies (with "-f" Install is called
// all the same), nor where the host could not read what Install did, nor
// where the device list is not whole (lines dropped on the host's channel,
// more lines than the host keeps): the lines that would name the devices
// changed may be those it lost, and exit 1 would say that nothing changed.
TEST(HostOutcomes, ASuccessWithNoDeviceChangedIsAFailure) {
    const std::string why =
        "though the install status said an update applies and the device list names no "
        "device updated, downgraded or sent its image: no device changed; failed, not a success\n";
    const struct {
        const char* name;
        const char* status;  // VASK_STAND_IN_STATUS
        const char* returns; // VASK_STAND_IN_INSTALL_RETURNS
        const char* throws;  // VASK_STAND_IN_THROWS
        const char* lines;   // VASK_STAND_IN_LOG_LINES: how the lines do not all reach the host
        std::vector<std::string> arguments;
        int exitCode;
        const char* last; // the end of standard output
        std::string err;  // "" when standard error gives no reason
    } cases[] = {
        {"updated with a reboot",
         "2",
         "2",
         "",
         "",
         {},
         1,
         "Install returned: 2\nComponent log: ",
         "vaskflash-host: Install answered \"Complete Success - Requires Reboot\" (returned 2), a "
         "success, " +
             why},
        {"updated",
         "2",
         "1",
         "",
         "",
         {},
         1,
         "Install returned: 1\nComponent log: ",
         "vaskflash-host: Install answered \"UPGRADE- OK\" (returned 1), a success, " + why},
        {"forced, nothing applies",
         "1",
         "2",
         "",
         "",
         {"-f"},
         3,
         "Install returned: 2\nResult: updated-reboot-required\n",
         ""},
        {"what Install did not read",
         "2",
         "2",
         "GetCurrentVersion:bad_alloc",
         "",
         {},
         3,
         "Install returned: 2\nResult: updated-reboot-required\n",
         ""},
        {"lines dropped on the host's channel",
         "2",
         "2",
         "",
         "dropped",
         {},
         3,
         "Devices the run acted on (incomplete: lines of the component log were dropped on their "
         "way to the "
         "host: the pipe stayed full for 5000 ms): none\nInstall returned: 2\nResult: "
         "updated-reboot-required\n",
         ""},
        {"more lines than the host keeps",
         "2",
         "1",
         "",
         "past-limit",
         {},
         0,
         "Devices the run acted on (incomplete: the run wrote more than the 64 MiB of component "
         "log lines the "
         "host keeps): none\nInstall returned: 1\nResult: updated\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        folder.SetEnvironment("VASK_LIBRARY", VASK_THROWING_COMPONENT_LIBRARY);
        folder.SetEnvironment("VASK_STAND_IN_STATUS", c.status);
        folder.SetEnvironment("VASK_STAND_IN_INSTALL_RETURNS", c.returns);
        folder.SetEnvironment("VASK_STAND_IN_THROWS", c.throws);
        folder.SetEnvironment("VASK_STAND_IN_LOG_LINES", c.lines);
        const HostRun run = folder.Run(c.arguments);
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.signal, 0) << run.out << run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.out.find(c.last), std::string::npos) << run.out;
        if (c.exitCode == 1) {
            EXPECT_NE(run.out.find("Devices the run acted on: none\n"), std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("\nResult: failed\n"), std::string::npos) << run.out;
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("a success, though"), std::string::npos) << run.err;
        }
    }
}

// A record of the run that came cut on the host's channel may be of a
// device the run changed: the device list is not whole, and both the line
// and the document say so; the records that came whole are listed. Cut as
// a piece of it is dropped on a full pipe (the next record's mark comes
// before its end), or as Install returns while it is still being written.
// Through the binary, with the stand-in component sending the channel's
// bytes.
TEST(HostOutcomes, ARecordThatCameCutLeavesTheDeviceListNotWhole) {
    Outcome::Record first;
    first.id = 1;
    first.kind = Outcome::Kind::Processor;
    first.product = "SEP-PRODUCT-01";
    first.port = "1E";
    first.box = "2";
    first.before = "1.40";
    first.target = "2.00";
    first.after = "2.00";
    first.stage = Outcome::Stage::Answered;
    first.result = Outcome::Result::Updated;
    Outcome::Record second = first;
    second.id = 2;
    second.port = "1I";
    second.box = "3";
    const std::string one = Outcome::RecordLine(first); // its mark, the record, a newline
    const std::string two = Outcome::RecordLine(second);
    const std::string firstLine =
        "  processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated\n";
    const std::string secondLine =
        "  processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, updated\n";
    const char kCut[] = "records of the run came cut or unreadable on their way to the host";
    const struct {
        const char* name;
        std::string channel;
        bool whole;
        std::vector<std::string> listed;
    } cases[] = {
        {"both whole", one + two, true, {firstLine, secondLine}},
        {"a piece of the first dropped", one.substr(0, one.size() / 2) + two, false, {secondLine}},
        {"the second still being written", one + two.substr(0, two.size() / 2), false, {firstLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        folder.SetEnvironment("VASK_LIBRARY", VASK_THROWING_COMPONENT_LIBRARY);
        folder.SetEnvironment("VASK_STAND_IN_INSTALL_RETURNS", "1");
        folder.SetEnvironment("VASK_STAND_IN_CHANNEL", c.channel);
        const HostRun run = folder.Run({"--json=report.json"});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::string heading =
            c.whole ? "Devices the run acted on:\n"
                    : "Devices the run acted on (incomplete: " + std::string(kCut) + "):\n";
        EXPECT_NE(run.out.find(heading), std::string::npos) << run.out;
        for (const std::string& line : c.listed) {
            EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
        }
        EXPECT_EQ(HostTest::ReadDeviceList(run.out).named.size(), c.listed.size()) << run.out;
        const nlohmann::json document = nlohmann::json::parse(folder.Read("report.json"));
        EXPECT_EQ(document["device_list_whole"], c.whole) << document.dump(2);
        EXPECT_EQ(HostTest::TextOf(document["device_list_note"], ""), c.whole ? "" : kCut);
        EXPECT_EQ(HostTest::DevicesDisagree(document, run.out), "") << run.out;
    }
}

// A processor below its product's minimum revision (SEP-PRODUCT-02's is
// 1.20) is never flashed: every run lists it with that reason, the
// status-only run too, and it keeps its firmware. A product the package has
// no entry for is not its business.
TEST(HostOutcomes, AProcessorBelowItsMinimumRevisionIsListed) {
    const std::string listed =
        "  processor SEP-PRODUCT-02 (port 1E, box 1): 1.10 -> unchanged, not flashed "
        "(below its product's minimum revision 1.20: it needs an intermediate image "
        "first)\n";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> revisions; // after a first run
        bool without02;                               // Config.xml has no SEP-PRODUCT-02 entry
        int exitCode;
        std::vector<std::string> out;
        std::vector<std::string> absent;
    } cases[] = {
        {"the status-only run",
         {},
         {{kFirst02, "1.10"}},
         false,
         0,
         {"Install status: 1\nVersions found:\n",
          "\nDevices the package may not flash:\n" + listed + "Result: nothing-to-do\n"},
         {"Install Started"}},
        {"an update of another processor",
         {},
         {{kFirst02, "1.10"}, {kFirst01, "1.90"}},
         false,
         3,
         {"Install status: 2\n", "Devices the run acted on:\n" + listed,
          "  processor SEP-PRODUCT-01 (port 1E, box 2): 1.90 -> 2.00, updated\n",
          "\nA reboot activates the new firmware of 2 devices.\n"},
         {"Devices the package may not flash"}},
        {"forced",
         {"-f"},
         {{kFirst02, "1.10"}},
         false,
         3,
         {"Install status: 1\n", "Devices the run acted on:\n" + listed},
         {}},
        {"a product the package has no entry for",
         {},
         {{kFirst02, "1.10"}},
         true,
         0,
         {"Install status: 1\n"},
         {"minimum revision", "Devices the package may not flash"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        Current(folder);
        WithRevisions(folder, c.revisions);
        if (c.without02) {
            std::string config = folder.Read("Config.xml");
            const size_t name = config.find("<Name>SEP-PRODUCT-02</Name>");
            ASSERT_NE(name, std::string::npos);
            const size_t open = config.rfind("<Device>", name);
            const size_t close = config.find("</Device>", name) + std::string("</Device>").size();
            folder.Write("Config.xml", config.erase(open, close - open));
        }
        HostRun run = folder.Run(c.arguments);
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        for (const std::string& piece : c.out) {
            EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n---\n" << run.out;
        }
        for (const std::string& piece : c.absent) {
            EXPECT_EQ(run.out.find(piece), std::string::npos) << piece << "\n---\n" << run.out;
        }
        EXPECT_EQ(HostTest::ReadMachineState(folder)[kFirst02], "1.10");
    }
}

// Help in each spelling shows the component's usage and the host's own
// section, and never runs anything: not even Config.xml is needed.
TEST(HostOutcomes, HelpNeverRuns) {
    for (const char* spelling : {"-h", "--help", "-?", "/?", "/h", "-help", "//he", "/-help"}) {
        Row row = {std::string("help ") + spelling,
                   {spelling},
                   0,
                   "help",
                   Flashed::NothingRan,
                   {kEngineHelpLines[0], kEngineHelpLines[6], "Exit status",
                    "  3      updated-reboot-required", "VASK_MACHINE", "R2470.log"},
                   {},
                   {},
                   [](const RunFolder& folder) { Remove(folder, "Config.xml"); }};
        Check(row);
    }
}

// The per-device lines come from what the component logged during this run
// only. The second run flashes again (Install forces every processor once an
// update applies): each processor once, with the revision this run found.
TEST(HostOutcomes, DeviceLinesAreThisRunsOnly) {
    RunFolder folder;
    const std::string machine = Refusing({"SEP-PRODUCT-02"});
    HostRun first = folder.Run({}, machine);
    ASSERT_EQ(first.exitCode, 4) << first.out;
    ASSERT_NE(first.out.find("  processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated"),
              std::string::npos)
        << first.out;
    HostRun second = folder.Run({}, machine);
    EXPECT_EQ(second.exitCode, 4) << second.out;
    EXPECT_EQ(second.out.find("1.40 -> 2.00"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("  processor SEP-PRODUCT-01 (port 1E, box 2): 2.00 -> 2.00, updated"),
              std::string::npos)
        << second.out;
    size_t lines = 0;
    for (size_t at = second.out.find("\n  processor "); at != std::string::npos;
         at = second.out.find("\n  processor ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, kOld.size()) << second.out;
}

// The controller-firmware and cache-module roads: one line per controller
// and cache module, with the outcome the run gave each.
TEST(HostOutcomes, ControllerAndCacheModuleLines) {
    struct Case {
        const char* name;
        std::string faults; // inside <machine base="controller-flash">
        int exitCode;
        std::vector<std::string> lines;
    } cases[] = {
        {"both controllers and the cache module",
         "",
         3,
         {"  controller Q510x (slot 0b, AC:133152686): 1.00 -> 2.00, updated - active after "
          "reboot\n"
          "  cache module FBWC (on controller Q510x, slot 0b, AC:133152686): 3.00 -> 5.00, updated "
          "- "
          "active after reboot\n"
          "  controller V163 (slot 0b, AC:1116666866): 1.00 -> 2.00, updated - active after "
          "reboot\n"
          "A reboot activates the new firmware of 3 devices.\nInstall returned: 2\n"}},
        {"the second controller's flash underruns",
         "<controller-fault path=\"\\\\.\\Scsi1:\" opcode=\"0xF7\" command-status=\"2\"/>",
         4,
         {"  controller Q510x (slot 0b, AC:133152686): 1.00 -> 2.00, updated - active after "
          "reboot\n",
          "  controller V163 (slot 0b, AC:1116666866): 1.00 -> 2.00, failed ("}},
        {"the cache module's flash underruns",
         "<controller-fault path=\"\\\\.\\Scsi0:\" opcode=\"0x6C\" command-status=\"2\"/>",
         4,
         {"  cache module FBWC (on controller Q510x, slot 0b, AC:133152686): 3.00 -> 5.00, failed "
          "("}},
        {"the first controller cannot be identified",
         "<controller-fault path=\"\\\\.\\Scsi0:\" opcode=\"0x11\" key=\"4\" asc=\"0x44\" "
         "times=\"forever\"/>",
         4,
         {"  controller Q510x (slot 0b): unknown -> unchanged, not flashed (the controller failed, "
          "status ATTR_VALUE_STATUS_COMMUNICATION_FAILED, could not read: firmware version, cache "
          "module revision)\n",
          "  controller V163 (slot 0b, AC:1116666866): 1.00 -> 2.00, updated - active after "
          "reboot\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder("controller-flash", {});
        HostRun run =
            folder.Run({}, "<machine base=\"controller-flash\">" + c.faults + "</machine>");
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        for (const std::string& line : c.lines) {
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n---\n" << run.out;
        }
    }
}

// The run folder, or the component log's folder, closed to writing: nothing
// runs. Without a writable log folder the component would drop every log
// line and flash, leaving the host no record of what it flashed.
TEST(HostOutcomes, UnwritableFoldersRunNothing) {
    struct Case {
        const char* name;
        std::string folder; // below the run folder, "" for itself
        std::string cause;  // after "vaskflash-host: ", with "@" for the folder's path
    } cases[] = {
        {"the run folder", "", "run folder @: not writable: "},
        {"the component log's folder", "sandbox/c/vlmsystem/log",
         "component log @/R2470.log: its folder @ is not writable: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        // The host's output files exist before the folder is closed to writing.
        folder.Write("host.out", "");
        folder.Write("host.err", "");
        const std::filesystem::path closedPath =
            c.folder.empty() ? folder.Path() : folder.Path() / c.folder;
        HostRun run;
        {
            HostTest::UnwritableFolder closed(closedPath);
            if (!closed.Holds()) {
                GTEST_SKIP() << "running as root where the immutable flag cannot be set ("
                             << closed.Cause() << "): no folder refuses root's writes";
            }
            run = folder.Run({});
        }
        std::string cause = c.cause;
        for (size_t at = cause.find('@'); at != std::string::npos; at = cause.find('@', at)) {
            cause.replace(at, 1, closedPath.string());
        }
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
        EXPECT_NE(run.err.find("vaskflash-host: " + cause), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("Result: setup-error\n"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox/vask-machine-state.txt"));
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "vasklog.txt"));
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox/c/vlmsystem/log/R2470.log"));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
            EXPECT_EQ(entry.path().filename().string().rfind("vaskflash-host-probe-", 0),
                      std::string::npos)
                << entry.path(); // the probe is gone
        }
    }
}

// The longest legal report name (255 bytes) is written like any other.
// Passes once the report's temporary file no longer takes its name plus
// ".tmp" (a 259-byte name the file system refuses).
TEST(HostOutcomes, TheLongestReportNameIsWritten) {
    RunFolder folder;
    const std::string name(255, 'r');
    HostRun run = folder.Run({"/d", name});
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Result: discovered\n"), std::string::npos) << run.out;
    EXPECT_NE(folder.Read(name).find("</qz_rom_discovery>\n"), std::string::npos);
}

// A report name past the 255 bytes the component holds is refused before
// anything runs, naming the limit; the file its cut name would be is left
// as it was.
TEST(HostOutcomes, AReportNameTheComponentCannotHoldIsRefused) {
    const std::string folderName(250, 'f');
    struct Case {
        std::string name;
        std::string cut; // the first 255 bytes, an existing file
    } cases[] = {
        {std::string(256, 'r'), std::string(255, 'r')},
        {std::string(4000, 'r'), std::string(255, 'r')},
        {folderName + "/report.xml", folderName + "/repo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        RunFolder folder;
        std::filesystem::create_directory(folder.Path() / folderName);
        folder.Write(c.cut, "kept\n");
        HostRun run = folder.Run({"/d", c.name});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.out.find("Result: usage-error\n"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("vaskflash-host: discovery report path of " +
                               std::to_string(c.name.size()) +
                               " bytes: the component holds at most 255 bytes"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(folder.Read(c.cut), "kept\n");
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox/vask-machine-state.txt"));
    }
}

} // namespace
