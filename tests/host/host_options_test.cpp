// The host's reading of its command line with the component's own option
// parser: help in every spelling the component would take for it and the
// ones it would not know ("-?", "/?"), what the component would ignore or
// stumble on refused with the argument named, and the runs asked for.
#include "component/enclosureflash/driver/option_parser.h"
#include "host/host_options.h"
#include "platform/process/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Host::CommandKind;
using Host::CommandLine;

CommandLine Read(const std::vector<std::string>& arguments) {
    // One reading per process in the host: each case starts a fresh parser.
    ResetOptionParserForTesting();
    std::vector<std::string> line = {"vaskflash-host"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    CommandLine read = Host::ReadCommandLine(line);
    ResetOptionParserForTesting();
    return read;
}

// The arguments as one trace line.
std::string Joined(const std::vector<std::string>& arguments) {
    std::string joined;
    for (const std::string& argument : arguments) {
        joined += argument + " ";
    }
    return joined;
}

class HostOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::UnsetEnvironmentText("POSIXLY_CORRECT"); }
};

TEST_F(HostOptionsTest, HelpInEverySpelling) {
    const std::vector<std::vector<std::string>> spellings = {
        {"-h"},       {"/h"},
        {"--help"},   {"-help"},
        {"/help"},    {"//help"},
        {"-/help"},   {"/-he"},
        {"--hel"},    {"-he"},
        {"-?"},       {"/?"},
        {"--?"},      {"//?"},
        {"-sh"},                         // a cluster: silent, then help
        {"-f", "-h"}, {"-h", "--bogus"}, // help ends the reading, as in the component
    };
    for (const auto& spelling : spellings) {
        EXPECT_EQ(Read(spelling).kind, CommandKind::Help) << spelling.front();
    }
    // An option's argument is never help: a help spelling where an
    // argument goes is refused (RefusalsNameTheArgument).
    EXPECT_EQ(Read({"--tag", "-h"}).kind, CommandKind::UsageError);
    EXPECT_EQ(Read({"-t", "/?"}).kind, CommandKind::UsageError);
}

TEST_F(HostOptionsTest, RunsAskedFor) {
    struct Case {
        std::vector<std::string> arguments;
        bool discovery;
        bool query;
        std::string target;
        std::string logPath;
    } cases[] = {
        {{}, false, false, "", ""},
        {{"/d", "out.xml"}, true, false, "out.xml", ""},
        {{"-d", "/srv/out.xml"}, true, false, "/srv/out.xml", ""}, // the next element, "/" or not
        // Paths that begin with "/" or "-" but are no option standing alone.
        {{"-d", "/tmp/x.xml"}, true, false, "/tmp/x.xml", ""},
        {{"/d", "C:\\r.xml"}, true, false, "C:\\r.xml", ""},
        {{"/d", "/home"}, true, false, "/home", ""},
        {{"-d", "-out.xml"}, true, false, "-out.xml", ""},
        {{"-l", "/var/log/x.log"}, false, false, "", "/var/log/x.log"},
        // Inside one element the component rewrites nothing, and what
        // follows the option is its argument as written.
        {{"--discover=-force"}, true, false, "-force", ""},
        {{"--discover=/q"}, true, false, "/q", ""},
        {{"-d-F"}, true, false, "-F", ""},
        {{"--discover=out.xml"}, true, false, "out.xml", ""},
        {{"-discover", "out.xml"}, true, false, "out.xml", ""},
        {{"-dis", "out.xml"}, true, false, "out.xml", ""},
        {{"-dout.xml"}, true, false, "out.xml", ""},
        {{"-q"}, false, true, "", ""},
        {{"/q"}, false, true, "", ""},
        {{"--query"}, false, true, "", ""},
        {{"-query"}, false, true, "", ""},
        {{"//qu"}, false, true, "", ""},
        {{"-l", "C:\\x.log"}, false, false, "", "C:\\x.log"},
        {{"--logfile=y.log"}, false, false, "", "y.log"},
        {{"/log", "z.log", "-q"}, false, true, "", "z.log"},
        // Known options the run passes on.
        {{"-force", "/silent", "-f", "-e", "-g", "-L", "-z", "-s", "-c", "-F", "-o"},
         false,
         false,
         "",
         ""},
        {{"--verb", "-t", "LX450", "-tLX450", "--tag=LX450", "-k", "DKV", "-v2.00"},
         false,
         false,
         "",
         ""},
        {{"-xd600", "-x~1F", "/i", "rom.bin", "-m", "-u", "x.xml"}, false, false, "", ""},
        {{"-f", "--"}, false, false, "", ""}, // "--" alone ends the options
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        CommandLine line = Read(c.arguments);
        EXPECT_EQ(line.kind, CommandKind::Run) << line.error;
        EXPECT_EQ(line.discovery, c.discovery);
        EXPECT_EQ(line.query, c.query);
        EXPECT_EQ(line.discoveryTarget, c.target);
        EXPECT_EQ(line.logPath, c.logPath);
    }
}

TEST_F(HostOptionsTest, RefusalsNameTheArgument) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"-y"}, "unknown option \"-y\""},
        {{"/y"}, "unknown option \"/y\""},
        {{"-f", "-cy"}, "unknown option \"-cy\": 'y' is not an option letter"},
        {{"-ver"}, "ambiguous option \"-ver\""}, // verbose or version
        {{"--force=1"}, "option \"--force=1\" takes no argument"},
        {{"-t"}, "option \"-t\" needs an argument"},
        {{"-f", "/d"}, "option \"/d\" needs an argument"},
        {{"--discover"}, "option \"--discover\" needs an argument"},
        {{"-q", "--log"}, "option \"--log\" needs an argument"},
        {{"-xq"}, "unknown extension \"-xq\""},
        {{"help"}, "unexpected argument \"help\""},
        {{"-f", "out.xml", "-q"}, "unexpected argument \"out.xml\""}, // permuted behind the options
        {{"-f", "--", "-q"}, "unexpected argument \"-q\""},           // behind the end marker
        {{"//", "x"}, "unexpected argument \"x\""},
        {{"-"}, "unexpected argument \"-\""},
        {{""}, "unexpected argument \"\""},
        // An option's argument the component rewrites into an option or
        // blanks: "-d -force" would write the report to "/f" at the root.
        {{"-d", "-force"},
         "option \"-d\" cannot take \"-force\" as its argument: the component reads "
         "that word as \"/f\""},
        {{"/d", "/force"}, "option \"/d\" cannot take \"/force\""},
        {{"--discover", "-silent"},
         "option \"--discover\" cannot take \"-silent\" as its argument: the "
         "component reads that word as \"/s\""},
        {{"-dis", "/silent"}, "option \"-dis\" cannot take \"/silent\""},
        {{"-d", "-f"},
         "option \"-d\" cannot take \"-f\" as its argument: the component reads that "
         "word as an empty argument in the install-status query"},
        {{"-d", "/f"}, "cannot take \"/f\""},
        {{"-d", "-i"}, "cannot take \"-i\""},
        {{"/d", "/i"}, "cannot take \"/i\""},
        {{"-l", "-force"}, "option \"-l\" cannot take \"-force\""},
        {{"-t", "/i"}, "option \"-t\" cannot take \"/i\""},
        // An option's argument that is itself one of the component's
        // options, in any spelling: its own argument was left out.
        {{"-d", "/q"},
         "option \"-d\" cannot take \"/q\" as its argument: that word is itself an "
         "option of the component"},
        {{"/d", "-q"}, "option \"/d\" cannot take \"-q\""},
        {{"-d", "/s"}, "option \"-d\" cannot take \"/s\""},
        {{"-d", "-F"}, "option \"-d\" cannot take \"-F\""},
        {{"-d", "-d"}, "option \"-d\" cannot take \"-d\""},
        {{"--discover", "//query"}, "option \"--discover\" cannot take \"//query\""},
        {{"-l", "/s"}, "option \"-l\" cannot take \"/s\""},
        {{"-l", "--verb"}, "option \"-l\" cannot take \"--verb\""},
        {{"-t", "-silent"}, "option \"-t\" cannot take \"-silent\""}, // the rewrite's reason first
        {{"-t", "--tag"}, "option \"-t\" cannot take \"--tag\""},
        {{"-k", "/z"}, "option \"-k\" cannot take \"/z\""},
        {{"-x", "/h"}, "option \"-x\" cannot take \"/h\""},
        // The host's own help spellings where an argument goes: "-l -?"
        // would log to a file "-?" and flash.
        {{"-l", "-?"},
         "option \"-l\" cannot take \"-?\" as its argument: that word asks for the host's help"},
        {{"-d", "-?"}, "option \"-d\" cannot take \"-?\""},
        {{"/d", "/?"}, "option \"/d\" cannot take \"/?\""},
        {{"--logfile", "--?"}, "option \"--logfile\" cannot take \"--?\""},
        {{"-t", "//?"}, "option \"-t\" cannot take \"//?\""},
        {{"-k", "-/?"}, "option \"-k\" cannot take \"-/?\""},
        // A run that says it only looks must not flash.
        {{"/d", "out.xml", "-c"}, "option \"-c\" (flash) cannot go with"},
        {{"-c", "-q"}, "option \"-c\" (flash) cannot go with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        CommandLine line = Read(c.arguments);
        EXPECT_EQ(line.kind, CommandKind::UsageError);
        EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
    }
}

// The options that widen what is flashed, in each spelling the component's
// parser takes; an option's argument or a look-alike letter is none of them.
TEST_F(HostOptionsTest, OptionsThatWidenWhatIsFlashed) {
    struct Case {
        std::vector<std::string> arguments;
        bool force;
        bool downgrade;
        bool reflash;
    } cases[] = {
        {{}, false, false, false},
        {{"-f"}, true, false, false},
        {{"/f"}, true, false, false},
        {{"-force"}, true, false, false},
        {{"/force"}, true, false, false},
        {{"--force"}, true, false, false},
        {{"//force"}, true, false, false},
        {{"-fo"}, true, false, false},
        {{"-g"}, false, true, false},
        {{"/g"}, false, true, false},
        {{"--downgrade"}, false, true, false},
        {{"-down"}, false, true, false},
        {{"-e"}, false, false, true},
        {{"/reflash"}, false, false, true},
        {{"--re"}, false, false, true},
        {{"-fge"}, true, true, true}, // a cluster of short options
        {{"-F", "-q", "-s"}, false, false, false},
        {{"-t-g", "-k-e"}, false, false, false}, // the tag "-g", the type "-e"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        CommandLine line = Read(c.arguments);
        EXPECT_EQ(line.kind, CommandKind::Run) << line.error;
        EXPECT_EQ(line.force, c.force);
        EXPECT_EQ(line.downgrade, c.downgrade);
        EXPECT_EQ(line.reflash, c.reflash);
        EXPECT_EQ(line.WidensFlash(), c.force || c.downgrade || c.reflash);
    }
}

// More arguments than the component reads, or one it would cut, are refused:
// the component would drop what the user asked for.
TEST_F(HostOptionsTest, ArgumentsTheComponentWouldCutAreRefused) {
    std::vector<std::string> most(Host::kMostArguments, "-f");
    EXPECT_EQ(Read(most).kind, CommandKind::Run);
    most.push_back("-f");
    CommandLine tooMany = Read(most);
    EXPECT_EQ(tooMany.kind, CommandKind::UsageError);
    EXPECT_NE(tooMany.error.find("too many arguments"), std::string::npos);

    EXPECT_EQ(Read({"-t", std::string(Host::kLongestArgument, 'T')}).kind, CommandKind::Run);
    CommandLine tooLong = Read({"-t", std::string(Host::kLongestArgument + 1, 'T')});
    EXPECT_EQ(tooLong.kind, CommandKind::UsageError);
    EXPECT_NE(tooLong.error.find("longer than 1023 bytes"), std::string::npos);
}

// A discovery report name is held whole up to 255 bytes; a longer one is
// refused naming that limit, also past the 1,023 bytes of any argument.
TEST_F(HostOptionsTest, DiscoveryReportNamesTheComponentCannotHold) {
    struct Case {
        std::vector<std::string> arguments;
        bool held;
    } cases[] = {
        {{"/d", std::string(255, 'r')}, true},
        {{"--discover=" + std::string(255, 'r')}, true},
        {{"/d", std::string(256, 'r')}, false},
        {{"-d" + std::string(256, 'r')}, false},
        {{"--discover=" + std::string(256, 'r')}, false},
        {{"-d", std::string(4000, 'r')}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back().size());
        CommandLine line = Read(c.arguments);
        if (c.held) {
            EXPECT_EQ(line.kind, CommandKind::Run) << line.error;
            EXPECT_EQ(line.discoveryTarget, std::string(255, 'r'));
            continue;
        }
        EXPECT_EQ(line.kind, CommandKind::UsageError);
        EXPECT_NE(line.error.find("the component holds at most 255 bytes"), std::string::npos)
            << line.error;
    }
}

// With POSIXLY_CORRECT the component stops at the first non-option: what
// follows would be ignored, so the host refuses the line.
TEST_F(HostOptionsTest, InOrderParsingRefusesWhatFollowsANonOption) {
    Platform::SetEnvironmentText("POSIXLY_CORRECT", "1");
    CommandLine line = Read({"-f", "file", "/bogus"});
    Platform::UnsetEnvironmentText("POSIXLY_CORRECT");
    EXPECT_EQ(line.kind, CommandKind::UsageError);
    EXPECT_NE(line.error.find("unexpected argument \"file\""), std::string::npos) << line.error;
}

} // namespace
