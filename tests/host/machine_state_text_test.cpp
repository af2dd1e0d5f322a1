// The machine's state file as a person or another system may leave it: read
// as its writer meant it (CRLF line ends, blanks after a revision), so a run
// finds the revisions the file says and flashes nothing it already holds;
// and a file with a line the machine cannot read is a set-up error naming
// the file and the line, before anything runs, never a silent return to the
// factory revisions that reflashes every processor.
#include "host_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

constexpr char kState[] = "sandbox/vask-machine-state.txt";

// The default machine's processors at `revision`, each line with `after`
// behind the revision and ended by `end`.
std::string StateText(const std::string& revision, const std::string& after, const std::string& end) {
    std::string text;
    for (const auto& processor : HostTest::kDefaultMachineOldRevisions) {
        text += processor.first + " " + revision + after + end;
    }
    return text;
}

TEST(MachineStateText, AFileWrittenElsewhereReadsAsItsWriterMeant) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"CRLF line ends", StateText("2.00", "", "\r\n")},
        {"blanks after the revisions", StateText("2.00", "   ", "\n")},
        {"both, and blank lines", "\r\n" + StateText("2.00", " ", "\r\n") + "  \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        folder.Write(kState, c.text);
        HostRun run = folder.Run({});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Install status: 1\nVersions found:\n  SEP-PRODUCT-02: 2.00\n"
                               "  SEP-PRODUCT-01: 2.00\n  SEP-PRODUCT-20: 2.00\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("Result: nothing-to-do\n"), std::string::npos) << run.out;
        EXPECT_EQ(folder.LogText().find("Updating: "), std::string::npos);
        for (const auto& processor : HostTest::ReadMachineState(folder)) {
            EXPECT_EQ(processor.second, "2.00") << processor.first;
        }
    }
}

TEST(MachineStateText, ALineTheMachineCannotReadIsASetUpError) {
    const std::string first = HostTest::kDefaultMachineOldRevisions.begin()->first;
    struct Case {
        const char* name;
        std::string text;
        std::string cause;
    } cases[] = {
        {"no blank between place and revision", StateText("2.00", "", "\n") + "malformed\n",
         "line 8: no blank between the place and the revision"},
        {"a revision longer than the machine holds, CRLF", "\r\n" + first + " 2.00.1\r\n",
         "line 2: the revision is 6 characters long; the machine holds 4"},
        {"no revision", first + " \n", "line 1: no revision after the place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        folder.KillAfter(120); // only a regressed host takes that long
        folder.Write(kState, c.text);
        HostRun run = folder.Run({});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
        const std::string path = (folder.Path() / kState).string();
        EXPECT_NE(run.err.find("vaskflash-host: machine state file " + path + ": " + c.cause +
                               "; the machine cannot read the file"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("vaskflash-host: nothing was run\n"), std::string::npos) << run.err;
        const std::string last = "Result: setup-error\n";
        ASSERT_GE(run.out.size(), last.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
        EXPECT_EQ(run.out.find("Install status:"), std::string::npos) << run.out;
        EXPECT_EQ(folder.LogText(), "");
        EXPECT_EQ(folder.Read(kState), c.text);
    }
}

} // namespace
