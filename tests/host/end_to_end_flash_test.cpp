// The flash road as a user sees it: the default machine's out-of-date SEPs
// flashed from the sample package, kept flashed for the next run, and a
// product whose SEPs refuse the download.
#include "host_run.h"

#include <gtest/gtest.h>

#include <string>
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
    EXPECT_EQ(first.exitCode, 2) << first.out;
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

    HostRun second = folder.Run({});
    ExpectClean(second);
    EXPECT_NE(second.out.find("Install status: 1\n"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Install Started"), std::string::npos);
    EXPECT_EQ(second.exitCode, 1);
}

TEST(EndToEndFlash, RefusingProducts) {
    struct Case {
        std::vector<std::string> refusing;
        const char* text;
        const char* returnCode; // the callback line, or null
    } cases[] = {
        {{"SEP-PRODUCT-02"}, "\nPartial Success\n", "Return code : 13\n"},
        {{"SEP-PRODUCT-01", "SEP-PRODUCT-02"}, "\nError\n", nullptr},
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
        EXPECT_EQ(run.exitCode, 0);
    }
}

} // namespace
