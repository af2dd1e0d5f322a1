// The command line the Windows way: splitting rules, the round trip of the
// process's own arguments, the test override and failure switch, and the
// ANSI code-page stand-in's cut.
#include "platform/process/command_line.h"
#include "platform/os/security.h"
#include "platform/types.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::WidenText;

std::vector<std::string> SplitLine(const std::u16string& line) {
    int count = -1;
    Platform::WCHAR** arguments = Platform::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::string> split;
    if (arguments == nullptr) {
        return {"<null>"};
    }
    for (int i = 0; i < count; ++i) {
        split.push_back(Platform::NarrowText(arguments[i]));
    }
    EXPECT_EQ(arguments[count], nullptr);
    Platform::LocalFree(arguments);
    return split;
}

TEST(CommandLine, SplittingRules) {
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"prog  \t a\t\tb  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\h.exe\" /d out.xml", {"C:\\Program Files\\h.exe", "/d", "out.xml"}},
        {"C:\\a\\\"b c", {"C:\\a\\\"b", "c"}}, // the program ends at the blank, quotes and all
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\b", {"p", "a\\\\b"}},            // backslashes not before a quote stay
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},      // 2n backslashes + quote: n, quoting toggles
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},        // 2n+1 backslashes + quote: n and a quote
        {"p \"a\"\"b\"", {"p", "a\"b"}},          // a doubled quote inside quotes
        {"p \"\"", {"p", ""}},
        {"p \"unclosed arg", {"p", "unclosed arg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitLine(WidenText(c.line)), c.arguments);
    }
}

TEST(CommandLine, QuotingRoundTrips) {
    std::vector<std::u16string> arguments = {u"/opt/my host", u"plain", u"", u"two words", u"tab\there",
                                             u"quote\"inside", u"trailing\\", u"dir with\\", u"\\\\\"",
                                             u"-t", u"\u00e9t\u00e9"};
    std::u16string line = Platform::QuoteCommandLineArguments(arguments);
    int count = 0;
    Platform::WCHAR** split = Platform::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, static_cast<int>(arguments.size()));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(std::u16string(split[i]), arguments[i]) << i;
    }
    Platform::LocalFree(split);
}

TEST(CommandLine, OwnArgumentsOverrideAndFailure) {
    // The test program's own command line splits into at least its path.
    int count = 0;
    Platform::WCHAR** own = Platform::CommandLineToArgvW(Platform::GetCommandLineW(), &count);
    ASSERT_NE(own, nullptr);
    EXPECT_GE(count, 1);
    EXPECT_NE(Platform::NarrowText(own[0]).find("platform_tests"), std::string::npos);
    Platform::LocalFree(own);

    Platform::SetCommandLineOverride(u"host.exe -s");
    EXPECT_EQ(std::u16string(Platform::GetCommandLineW()), u"host.exe -s");
    Platform::SetCommandLineToArgvFailure(true);
    EXPECT_EQ(Platform::CommandLineToArgvW(Platform::GetCommandLineW(), &count), nullptr);
    EXPECT_EQ(Platform::GetLastError(), Platform::ERROR_NOT_ENOUGH_MEMORY);
    Platform::SetCommandLineToArgvFailure(false);
    Platform::ClearCommandLineOverride();
    EXPECT_NE(std::u16string(Platform::GetCommandLineW()), u"host.exe -s");

    // An empty line gives the program's path alone.
    EXPECT_EQ(SplitLine(u"").size(), 1u);
    EXPECT_EQ(Platform::CommandLineToArgvW(u"a", nullptr), nullptr);
}

TEST(CommandLine, AnsiCodePageCutsOnACharacterBoundary) {
    std::u16string text(600, u'\u00e9'); // 1,200 bytes
    char narrow[1024] = {0};
    int written = Platform::WideCharToMultiByte(Platform::CP_ACP, 0, text.c_str(), -1, narrow, 1023,
                                                nullptr, nullptr);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Platform::GetLastError(), Platform::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(narrow).size(), 1022u); // 511 whole characters
    EXPECT_EQ(Platform::WidenText(narrow), std::u16string(511, u'\u00e9'));

    // Both ways when it fits, the terminator included.
    Platform::WCHAR wide[8] = {0};
    EXPECT_EQ(Platform::MultiByteToWideChar(Platform::CP_ACP, Platform::MB_PRECOMPOSED, "ab", -1, wide, 8), 3);
    EXPECT_EQ(std::u16string(wide), u"ab");
    EXPECT_EQ(Platform::WideCharToMultiByte(Platform::CP_ACP, 0, u"ab", -1, narrow, 8, nullptr, nullptr), 3);
    EXPECT_STREQ(narrow, "ab");
}

} // namespace
