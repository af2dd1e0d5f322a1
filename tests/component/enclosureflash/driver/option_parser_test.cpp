// The option parser's process-wide position meeting a later, shorter argument
// vector: it never reads outside the vector it is given. Which words, standing
// alone, the parser reads as exactly one option.
#include "component/enclosureflash/driver/option_parser.h"
#include "platform/process/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One run's elements with "prog" in front; the texts stay alive for the whole
// test, since a later run may go on inside them.
struct Vector {
    explicit Vector(std::vector<std::string> elements) : texts(std::move(elements)) {
        texts.insert(texts.begin(), "prog");
        for (std::string& text : texts) {
            pointers.push_back(&text[0]);
        }
    }
    int Count() const { return static_cast<int>(pointers.size()); }
    std::vector<std::string> texts;
    std::vector<char*> pointers; // exactly the elements: no terminator to read
};

class OptionParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::UnsetEnvironmentText("POSIXLY_CORRECT");
        ResetOptionParserForTesting();
    }
    void TearDown() override { ResetOptionParserForTesting(); }
};

TEST_F(OptionParserTest, PositionLeftBeyondAShorterVectorEndsTheOptions) {
    struct Case {
        std::vector<std::string> first; // its run stops after `firstResults`
        std::string firstResults;
        std::vector<std::string> second;
        int secondResult;
    } cases[] = {
        {{"-hlx"}, "h", {}, -1},        // "l" would take "x" and step past the vector
        {{"-hs"}, "h", {}, -1},         // a flag left at the end of the element
        {{"-f", "-hlx"}, "fh", {}, -1}, // stopped in the second element
        {{"-hlx"}, "h", {"-q"}, 'l'},   // inside the vector: the old element goes on
    };
    for (const Case& c : cases) {
        ResetOptionParserForTesting();
        Vector first(c.first);
        OptionParserState run1;
        for (char expected : c.firstResults) {
            EXPECT_EQ(expected, GetNextOption(run1, first.Count(), first.pointers.data(),
                                              kEngineLongOptions));
        }
        Vector second(c.second);
        OptionParserState run2;
        EXPECT_EQ(c.secondResult,
                  GetNextOption(run2, second.Count(), second.pointers.data(), kEngineLongOptions))
            << c.first.back();
        EXPECT_LE(run2.index, second.Count()) << c.first.back();
        // A later run parses its own elements from their start.
        Vector third({"-f"});
        OptionParserState run3;
        EXPECT_EQ('f',
                  GetNextOption(run3, third.Count(), third.pointers.data(), kEngineLongOptions))
            << c.first.back();
        EXPECT_EQ(-1, GetNextOption(run3, third.Count(), third.pointers.data(), kEngineLongOptions))
            << c.first.back();
    }
}

// A word is one option when the parser reads all of it as a single option
// with no argument inside it; paths and report names that merely begin with
// "/" or "-" are not, even where the parser would read them as letters.
TEST_F(OptionParserTest, WhichWordsAreOneOption) {
    struct Case {
        const char* word;
        bool option;
    } cases[] = {
        {"/s", true},
        {"-s", true},
        {"/q", true},
        {"-q", true},
        {"--silent", true},
        {"//silent", true},
        {"-/sil", true},
        {"/-query", true},
        {"-silent", true},
        {"/force", true},
        {"-F", true},
        {"/L", true},
        {"-h", true},
        {"/help", true},
        {"--verb", true},
        // Options that take an argument, standing alone without it.
        {"/d", true},
        {"-d", true},
        {"--discover", true},
        {"-dis", true},
        {"-l", true},
        {"/x", true},
        {"--tag", true},
        // Not options, or more than one, or an option with its argument.
        {"out.xml", false},
        {"/tmp/x.xml", false},
        {"C:\\r.xml", false},
        {"/home", false},
        {"/sq", false},
        {"-fge", false},
        {"-dout.xml", false},
        {"--discover=out.xml", false},
        {"/srv/out.xml", false},
        {"-ver", false},
        {"-y", false},
        {"/?", false},
        {"--bogus", false},
        {"--force=1", false},
        {"-", false},
        {"/", false},
        {"--", false},
        {"//", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOneEngineOption(c.word), c.option) << c.word;
    }
}

// Asking about a word in the middle of a run leaves the run's position: the
// run goes on inside the element it stopped in, and its non-options are still
// moved behind the options.
TEST_F(OptionParserTest, AskingAboutAWordLeavesARunWhereItWas) {
    Vector run({"file", "-hs", "-q"});
    OptionParserState state;
    EXPECT_EQ('h', GetNextOption(state, run.Count(), run.pointers.data(), kEngineLongOptions));
    EXPECT_TRUE(IsOneEngineOption("/d"));
    EXPECT_FALSE(IsOneEngineOption("other"));
    EXPECT_EQ('s', GetNextOption(state, run.Count(), run.pointers.data(), kEngineLongOptions));
    EXPECT_EQ('q', GetNextOption(state, run.Count(), run.pointers.data(), kEngineLongOptions));
    EXPECT_EQ(-1, GetNextOption(state, run.Count(), run.pointers.data(), kEngineLongOptions));
    EXPECT_EQ(state.index, 3);
    EXPECT_STREQ(run.pointers[3], "file");
}

} // namespace
