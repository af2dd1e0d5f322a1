// The engine driver with its option parser: what each command line does to
// the engine state and the result, with a stand-in for the discovery run.
#include "component/enclosureflash/driver/flash_engine.h"
#include "component/enclosureflash/driver/option_parser.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/package_tags.h"

#include "../engine_fixture.h"
#include "platform/process/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

int discoveryRuns = 0;
int32_t DiscoveryStandIn() {
    ++discoveryRuns;
    return 0;
}
// Throws a plain int, not a std::exception, so a handler for std::exception alone would let it
// through.
int32_t ThrowingDiscovery() {
    throw 1;
}

class FlashEngineTest : public EngineTest::EngineFixture {
protected:
    // A POSIXLY_CORRECT inherited from the caller's shell would change how non-options are
    // handled, so it is removed before a test parses anything.
    void SetUp() override {
        EngineFixture::SetUp();
        Platform::UnsetEnvironmentText("POSIXLY_CORRECT");
        discoveryRuns = 0;
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        // The log file's folder, so that verbose lines can be read.
        WriteFile("sandbox/c/vlmsystem/log/.keep", "");
    }
    // NonOptionsArePermutedUnlessPosixlyCorrect leaves the variable set, and the environment
    // belongs to the whole process, so it is removed here for whatever runs next.
    void TearDown() override {
        Platform::UnsetEnvironmentText("POSIXLY_CORRECT");
        EngineFixture::TearDown();
    }

    // Runs the engine over "prog" and the elements; the texts live as long
    // as the fixture (the parser may still point into them).
    int32_t Run(const std::vector<std::string>& elements) {
        vectors_.emplace_back();
        std::vector<std::string>& texts = texts_.emplace_back(elements);
        // "prog" must go in before any pointer is taken: inserting at the front moves the strings,
        // and a short string's characters move with it.
        texts.insert(texts.begin(), "prog");
        std::vector<char*>& pointers = vectors_.back();
        for (std::string& text : texts) {
            // &text[0] gives the parser writable, null-terminated text. An empty element still
            // yields a valid pointer to its terminator.
            pointers.push_back(&text[0]);
        }
        // The count is exactly the number of pointers. No null pointer follows the last one, so
        // the engine has to go by the count.
        return RunFlashEngine(static_cast<int>(pointers.size()), pointers.data());
    }

    // The console text is the return value, so the engine's result comes back through the
    // reference. Callers start it at -1, which no test expects from a run.
    std::string RunCapturingConsole(const std::vector<std::string>& elements, int32_t& result) {
        ::testing::internal::CaptureStdout();
        result = Run(elements);
        return ::testing::internal::GetCapturedStdout();
    }

private:
    // Lists, because adding an entry never moves the earlier ones. With a vector of vectors,
    // growth could invalidate references the parser still depends on from an earlier run.
    std::list<std::vector<std::string>> texts_;
    std::list<std::vector<char*>> vectors_;
};

// The number after -xd is read with C prefixes: 0x3C is 60 and 010 is octal 8. The one after -x~
// is hexadecimal without a prefix, so 1F gives 0x1f. Rows without -xd expect the 900 that applies
// when no timeout is given.
TEST_F(FlashEngineTest, ExtensionOptions) {
    struct Case {
        const char* element;
        int32_t timeout;
        int32_t forcedError;
        const char* console;
        const char* logged;
    } cases[] = {
        {"-xd600", 600, 0, "", nullptr},
        {"-xd0x3C", 60, 0, "", nullptr},
        {"-xd010", 8, 0, "", nullptr},
        {"-x~1F", 900, 0x1f, "0x1f\n", "Error Testing mode enabled: 1F\n"},
        {"-xq", 900, 0, "", "Warning: Unknown extension option ignored: -xq\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // Without the reset, the timeout of an -xd row would still be in force in the later rows
        // that expect 900.
        ResetEnclosureFlashForTesting();
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        // Emptied for each row, so that the search below cannot match a line logged by an earlier
        // one.
        ClearLog();
        int32_t result = -1;
        std::string console = RunCapturingConsole({"-L", c.element}, result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(gblFlashTimeout, c.timeout);
        EXPECT_EQ(gblForcedError, c.forcedError);
        EXPECT_EQ(console, c.console);
        // A null entry means the log is not checked for that row, not that it must be empty.
        if (c.logged != nullptr) {
            EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        }
    }
}

// "/" and "-" are interchangeable in either position of the prefix, a long name may be shortened
// while it stays unique, and the file name may follow "=" or be the next element. All five lines
// must leave the same state.
TEST_F(FlashEngineTest, DiscoveryOptionSpellings) {
    const std::vector<std::vector<std::string>> lines = {{"/d", "out.xml"},
                                                         {"-discover=out.xml"},
                                                         {"-dis", "out.xml"},
                                                         {"//discover", "out.xml"},
                                                         {"-/discover=out.xml"}};
    for (const auto& line : lines) {
        SCOPED_TRACE(line[0]);
        ResetEnclosureFlashForTesting();
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        EXPECT_EQ(Run(line), 0);
        EXPECT_EQ(gblDiscovery, 1);
        // Asking for discovery also turns flashing off and silences the console, with no -q or -s
        // on the line.
        EXPECT_EQ(gblFlashing, 0);
        EXPECT_EQ(Log().silent, 1);
        EXPECT_STREQ(gblDiscoveryPath.c_str(), "out.xml");
        EXPECT_EQ(Log().discoveryXmlPath, "out.xml");
        // Set once the discovery run has returned; ExceptionInTheDiscoveryRunGivesNine shows it
        // staying 0 when that run throws.
        EXPECT_EQ(gblDiscoveryWritten, 1);
    }
}

// The report name is held whole up to its field's room; a longer one is
// refused as an option error, never cut into another file's name.
TEST_F(FlashEngineTest, DiscoveryPathPastItsFieldIsAnOptionError) {
    // 255 is the last length accepted and 256 the first refused; 4000 goes far past the edge.
    const std::string longest(255, 'r');
    const std::string tooLong(256, 'r');
    const std::string farTooLong(4000, 'r');
    const std::string refusal =
        "QZN Orvanel: Command line error: parameter for option: -d longer than 255 characters\n";
    struct Case {
        std::vector<std::string> line;
        bool held;
    } cases[] = {
        {{"/d", longest}, true},   {{"--discover=" + longest}, true},  {{"/d", tooLong}, false},
        {{"-d" + tooLong}, false}, {{"--discover=" + tooLong}, false}, {{"-d", farTooLong}, false},
    };
    for (const Case& c : cases) {
        // Names are cut to 12 characters to keep the trace readable. The size is that of the whole
        // last element, so "--discover=" with the longest name shows as 266, not 255.
        SCOPED_TRACE(c.line[0].substr(0, 12) + " " + std::to_string(c.line.back().size()));
        ResetEnclosureFlashForTesting();
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        discoveryRuns = 0;
        // -L has to come before the long name, because the refusal ends the run at that option.
        std::vector<std::string> line = {"-L"}; // verbose: the refusal is logged too
        line.insert(line.end(), c.line.begin(), c.line.end());
        int32_t result = -1;
        std::string console = RunCapturingConsole(line, result);
        if (c.held) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(discoveryRuns, 1);
            EXPECT_EQ(gblDiscoveryPath.str(), longest);
            EXPECT_EQ(Log().discoveryXmlPath, longest);
            continue;
        }
        EXPECT_EQ(result, 8);
        // The refusal names the option by its letter, "-d", even when the line spelled out
        // --discover.
        EXPECT_EQ(console, refusal);
        EXPECT_NE(LogText().find(refusal), std::string::npos);
        EXPECT_EQ(discoveryRuns, 0);
        // A refused name must leave no trace of the option: discovery stays off, flashing stays on
        // and the path stays empty.
        EXPECT_EQ(gblDiscovery, 0);
        EXPECT_EQ(gblFlashing, 1);
        EXPECT_TRUE(gblDiscoveryPath.empty());
    }
}

// "-ver" fits more than one long option, so it is only warned about and the run still returns 0.
// One more letter makes "-verb" unique.
TEST_F(FlashEngineTest, AmbiguousPrefixWarnsAndUniquePrefixMatches) {
    EXPECT_EQ(Run({"-L", "-ver"}), 0);
    EXPECT_NE(LogText().find("QZN Orvanel: Warning: Unknown option ignored\n"), std::string::npos);
    // Clears the verbose setting left by -L, so that the check below proves "-verb" set it.
    ResetEnclosureFlashForTesting();
    SetDiscoveryRunForTesting(&DiscoveryStandIn);
    EXPECT_EQ(Run({"-verb"}), 0);
    EXPECT_EQ(Log().verbose, 1);
}

TEST_F(FlashEngineTest, MissingArgumentEndsWithEightNamingTheOption) {
    int32_t result = -1;
    std::string console = RunCapturingConsole({"-L", "-t"}, result);
    EXPECT_EQ(result, 8);
    EXPECT_EQ(console, "QZN Orvanel: Command line error: missing parameter for option: -t\n");
    EXPECT_NE(LogText().find("QZN Orvanel: Command line error: missing parameter for option: -t\n"),
              std::string::npos);
    // An option error ends the run before discovery is reached.
    EXPECT_EQ(discoveryRuns, 0);
    // A long option's missing argument names its result character.
    ResetEnclosureFlashForTesting();
    SetDiscoveryRunForTesting(&DiscoveryStandIn);
    console = RunCapturingConsole({"--tag"}, result);
    EXPECT_EQ(result, 8);
    EXPECT_EQ(console, "QZN Orvanel: Command line error: missing parameter for option: -t\n");
}

TEST_F(FlashEngineTest, HelpPrintsSevenLinesUnlessSilent) {
    int32_t result = -1;
    std::string console = RunCapturingConsole({"-h"}, result);
    EXPECT_EQ(result, 3);
    EXPECT_TRUE(EngineHelpWasShown());
    // rfind with start position 0 can match only at the beginning, so this checks that the help
    // opens with the -d line.
    EXPECT_EQ(
        console.rfind("   -d <file>    Dumps discovery information in XML format to <file>\n", 0),
        0u);
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 7);
    EXPECT_EQ(discoveryRuns, 0);

    ResetEnclosureFlashForTesting();
    SetDiscoveryRunForTesting(&DiscoveryStandIn);
    // -s must precede -h: help ends the parsing at once, so a later -s would not be read in this
    // run.
    console = RunCapturingConsole({"-s", "-h"}, result);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(console, "");
}

// Either marker ends the options. The -L before it still counts, while "-f" and "/d" after it are
// left as plain words.
TEST_F(FlashEngineTest, EndMarkerStopsOptionParsing) {
    for (const char* marker : {"//", "--"}) {
        SCOPED_TRACE(marker);
        ResetEnclosureFlashForTesting();
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        EXPECT_EQ(Run({"-L", marker, "-f", "/d", "x.xml"}), 0);
        EXPECT_EQ(gblForceFlashing, 0);
        EXPECT_EQ(gblDiscovery, 0);
        EXPECT_EQ(Log().verbose, 1);
    }
}

TEST_F(FlashEngineTest, NonOptionsArePermutedUnlessPosixlyCorrect) {
    // "file" is moved behind "/f", so the option is still found. With POSIXLY_CORRECT set, the
    // same line stops at "file" and the force flag stays 0.
    EXPECT_EQ(Run({"file", "/f"}), 0);
    EXPECT_EQ(gblForceFlashing, 1);

    ResetEnclosureFlashForTesting(); // the environment is read again
    SetDiscoveryRunForTesting(&DiscoveryStandIn);
    Platform::SetEnvironmentText("POSIXLY_CORRECT", "1");
    EXPECT_EQ(Run({"file", "/f"}), 0);
    EXPECT_EQ(gblForceFlashing, 0);
}

// There is no reset between the two runs: the second gives only /f, yet discovery, silence and the
// tag from the first still hold.
TEST_F(FlashEngineTest, StateCarriesIntoLaterRuns) {
    EXPECT_EQ(Run({"/d", "a.xml", "-t", "SEP-ONE"}), 0);
    EXPECT_EQ(Run({"/f"}), 0);
    EXPECT_EQ(gblDiscovery, 1);
    EXPECT_EQ(Log().silent, 1);
    EXPECT_EQ(gblForceFlashing, 1);
    EXPECT_EQ(GetTags(), std::vector<std::string>{"SEP-ONE"});
    EXPECT_EQ(discoveryRuns, 2);
}

TEST_F(FlashEngineTest, ParserContinuesInsideTheElementAnEarlierRunStoppedIn) {
    // "-hs": the help ends the first run after "h"; the next run starts with
    // the "s" left in that element.
    int32_t result = -1;
    RunCapturingConsole({"-hs"}, result);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(Log().silent, 0);
    EXPECT_EQ(Run({"-L"}), 0);
    EXPECT_EQ(Log().silent, 1);
}

// -k and -v carry their arguments in the same element. The text after -v is accepted but never
// reaches gblRomVersion.
TEST_F(FlashEngineTest, OptionsSetTheirState) {
    EXPECT_EQ(Run({"-c", "-e", "-F", "-g", "-z", "-o", "-kSPX", "-vIGNORED", "-q"}), 0);
    EXPECT_EQ(gblAllowReflash, 1);
    EXPECT_EQ(gblSkipBackplaneCheck, 1);
    EXPECT_EQ(gblAllowDowngrade, 1);
    EXPECT_EQ(gblZoneCheck, 1);
    EXPECT_EQ(gblPukaSupport, 1);
    EXPECT_STREQ(gblFirmwareType.c_str(), "SPX");
    EXPECT_STREQ(gblRomVersion.c_str(), "");
    EXPECT_EQ(gblFlashing, 0); // "-q" after "-c"
    EXPECT_EQ(Log().silent, 1);
}

TEST_F(FlashEngineTest, LogOptionAndCompletionLines) {
    // Creates the folder that C:\other stands for in the sandbox, so that the log file can be
    // opened there.
    WriteFile("sandbox/c/other/.keep", "");
    int32_t result = -1;
    std::string console = RunCapturingConsole({"-L", "-l", "C:\\other\\run.log"}, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(console, "Logging to C:\\other\\run.log\n");
    std::string log = ReadFile("sandbox/c/other/run.log");
    EXPECT_NE(log.find("QZN Orvanel: Completed with return code 0: "), std::string::npos) << log;
    // The next run writes to the default log again.
    EXPECT_EQ(Run({}), 0);
    EXPECT_NE(LogText().find("Completed with return code 0"), std::string::npos);
}

TEST_F(FlashEngineTest, ExceptionInTheDiscoveryRunGivesNine) {
    SetDiscoveryRunForTesting(&ThrowingDiscovery);
    EXPECT_EQ(Run({"-L"}), 9);
    EXPECT_NE(LogText().find("The program has detected a serious error and must exit.\n"),
              std::string::npos);
    EXPECT_EQ(gblDiscoveryWritten, 0);
}

// Flashing is on after a reset, and -c alone would leave it on; the hold has to win over whatever
// the options choose.
TEST_F(FlashEngineTest, FlashingHeldOffAfterOptions) {
    HoldFlashingOff(true);
    EXPECT_EQ(Run({"-c"}), 0);
    EXPECT_EQ(gblFlashing, 0);
}

} // namespace
