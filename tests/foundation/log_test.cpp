/*
 * Checks the exact text that log streams receive, using in-memory, recording and file streams. A
 * message is matched by its level against each stream's mask, then handed over as an optional time
 * stamp, the text and an optional line feed. Log objects are made freely and share one set of
 * registrations, so a line written through one reaches streams added through another. Tests that
 * compare stamps use a fixture that pins the calendar time. The check of a log without streams has
 * to run before the first registration and skips itself otherwise.
 */
#include "foundation/log.h"

#include "foundation/output_stream.h"
#include "foundation/shared_ptr.h"
#include "platform/threads/clock.h"
#include "tests/support/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using TestSupport::MemoryStream;

// Registrations stay until the process ends, so each test registers fresh
// streams and looks only at them.
MemoryStream* Register(int mask) {
    // The log's shared pointer owns the stream, and the plain pointer returned here stays usable
    // because the log keeps its share. Callers must not delete it.
    auto* stream = new MemoryStream;
    Common::Log().AddStream(mask, Common::shared_ptr<Common::OutputStream>(stream));
    return stream;
}

// Pins the calendar time to 2016-11-08 14:03:59 local time.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::tm local{};
        // std::tm counts years from 1900 and months from 0, so 116 and 10 stand for November 2016.
        local.tm_year = 2016 - 1900;
        local.tm_mon = 10;
        local.tm_mday = 8;
        local.tm_hour = 14;
        local.tm_min = 3;
        local.tm_sec = 59;
        // A negative value lets mktime work out whether daylight saving applies, so the pinned
        // local time is the same in whatever time zone the test runs.
        local.tm_isdst = -1;
        Platform::SetCalendarTimeOverride(static_cast<int64_t>(std::mktime(&local)));
    }
    void TearDown() override { Platform::SetCalendarTimeOverride(0); }

    // This is a plain pointer, so joining it with + needs a std::string on the other side; hence
    // the casts in the tests. The blank at the end belongs to the stamp.
    static constexpr const char* stamp = "[2016-11-08 14:03:59] ";
};

// All three ways of writing are tried at level 0xFFFF: they must return normally with nobody
// listening, and must not switch the log on.
TEST(LogWithoutStreams, IsOffAndDropsMessages) {
    if (Common::Log().IsOn()) {
        GTEST_SKIP() << "a stream was registered by an earlier test of this process";
    }
    Common::Log log;
    EXPECT_FALSE(log.IsOn());
    log.Printf(0xFFFF, "dropped %d", 1);
    log.HexDump(0xFFFF, reinterpret_cast<const unsigned char*>("ab"), 2);
    log.Write(0xFFFF, "dropped", true, true);
    EXPECT_FALSE(log.IsOn());
}

TEST_F(LogTest, LineIsStampTextAndLineFeedWrittenAsSeparatePieces) {
    MemoryStream* stream = Register(1);
    Common::Log log;
    EXPECT_TRUE(log.IsOn());
    // Print takes no level of its own; its line has to reach a stream registered with mask 1.
    log.Print("disk %d of %s", 3, "bay");
    EXPECT_EQ(stream->pieces,
              (std::vector<std::string>{"[", "2016-11-08 14:03:59", "] ", "disk 3 of bay", "\n"}));

    stream->pieces.clear();
    stream->text.clear();
    // The last two arguments choose the stamp and the line feed independently. Nothing else
    // separates messages, so the three calls run together into a single line of text.
    log.Write(1, "bare", false, false);
    log.Write(1, "stamped only", true, false);
    log.Write(1, "newline only", false, true);
    EXPECT_EQ(stream->text, std::string("bare") + stamp + "stamped onlynewline only\n");
}

// A stream gets the line when level & mask is not zero. Level 0x1004 shares 0x1000 with the third
// stream but no bit with masks 1 and 3, while level 2 reaches mask 3 and not mask 1.
TEST_F(LogTest, OnlyStreamsSharingABitWithTheLevelReceiveTheLine) {
    MemoryStream* maskOne = Register(1);
    MemoryStream* maskThree = Register(3);
    MemoryStream* maskBusRescan = Register(0x1000);

    struct Case {
        int level;
        bool one, three, busRescan;
    };
    const Case cases[] = {
        {1, true, true, false},       {0x1FFF, true, true, true},   {2, false, true, false},
        {4, false, false, false},     {8, false, false, false},     {0x2000, false, false, false},
        {0x1004, false, false, true}, {0x10F0, false, false, true},
    };
    for (const Case& c : cases) {
        for (MemoryStream* stream : {maskOne, maskThree, maskBusRescan}) {
            // The streams gather text across calls, so they are emptied to leave just the line of
            // this row.
            stream->text.clear();
        }
        Common::Log().Printf(c.level, "level %#x", c.level);
        char text[32];
        std::snprintf(text, sizeof(text), "level %#x", c.level);
        std::string expected = std::string(stamp) + text + "\n";
        SCOPED_TRACE(c.level);
        EXPECT_EQ(maskOne->text, c.one ? expected : "");
        EXPECT_EQ(maskThree->text, c.three ? expected : "");
        EXPECT_EQ(maskBusRescan->text, c.busRescan ? expected : "");
    }
}

// Records which stream received each piece, to see the order of delivery. The
// journal is shared because the log keeps the stream after the test.
typedef std::shared_ptr<std::vector<std::string>> Journal;

class JournalStream : public Common::OutputStream {
public:
    JournalStream(std::string name, Journal journal) : name(std::move(name)), journal(journal) {}
    using Common::OutputStream::Write;
    // The bytes come with a length and need not be terminated, so the text is built from both.
    // Each call becomes one journal entry, which keeps the boundaries between pieces visible.
    void Write(const void* bytes, const uint64_t* count) override {
        journal->push_back(
            name + ":" + std::string(static_cast<const char*>(bytes), static_cast<size_t>(*count)));
    }

private:
    std::string name;
    Journal journal;
};

// Both streams write to one journal, so its order shows that the first receives all five pieces
// before the second receives any.
TEST_F(LogTest, MatchingStreamsReceiveTheWholeMessageInRegistrationOrder) {
    Journal journal = std::make_shared<std::vector<std::string>>();
    Common::Log log;
    log.AddStream(1, Common::shared_ptr<Common::OutputStream>(new JournalStream("a", journal)));
    log.AddStream(3, Common::shared_ptr<Common::OutputStream>(new JournalStream("b", journal)));
    log.Printf(1, "x");
    EXPECT_EQ(*journal,
              (std::vector<std::string>{"a:[", "a:2016-11-08 14:03:59", "a:] ", "a:x", "a:\n",
                                        "b:[", "b:2016-11-08 14:03:59", "b:] ", "b:x", "b:\n"}));
}

// The message would be 3004 characters and is cut to 2047. The stamp and the line feed are not
// counted in that limit, so a cut line still ends properly.
TEST_F(LogTest, LongMessageIsCutAtTheBuffer) {
    MemoryStream* stream = Register(1);
    std::string longText(3000, 'z');
    Common::Log().Printf(1, "%s%s", longText.c_str(), "tail");
    EXPECT_EQ(stream->text, stamp + std::string(2047, 'z') + "\n");
}

TEST_F(LogTest, LogKeepsItsShareOfTheStream) {
    Common::shared_ptr<Common::OutputStream> stream(new MemoryStream);
    Common::Log().AddStream(1, stream);
    // One share is the local variable and the other is the log's. The temporary Log object is
    // already gone, so the share does not depend on its lifetime.
    EXPECT_EQ(stream.use_count(), 2);
}

// Six columns for the offset and sixteen times three for the bytes put the character column at 54,
// the width that the short rows below are padded to.
const std::string header = "      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0123456789ABCDEF";
const std::string rule = "      ----------------------------------------------------------------";

TEST_F(LogTest, HexDumpOfTwentyBytesPadsTheShortRow) {
    MemoryStream* stream = Register(0x2000);
    std::vector<unsigned char> data;
    for (unsigned char c = 'A'; c <= 'P'; ++c) {
        data.push_back(c);
    }
    for (unsigned char c : {0x00, 0x7E, 0x7F, 0x20}) {
        data.push_back(c);
    }
    Common::Log().HexDump(0x2000, data.data(), static_cast<int32_t>(data.size()));
    std::string shortRow = " 010  00 7E 7F 20 ";
    // The row has 6 + 4 * 3 = 18 characters before padding, and blanks fill it up to column 54. In
    // the character column 0x00 and 0x7F appear as dots, while 0x7E and the blank 0x20 are shown
    // as themselves.
    shortRow += std::string(54 - shortRow.size(), ' ') + ".~. ";
    EXPECT_EQ(stream->Lines(),
              (std::vector<std::string>{
                  stamp + header, stamp + rule,
                  std::string(stamp) +
                      " 000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP",
                  stamp + shortRow}));
}

TEST_F(LogTest, HexDumpWithoutBytesWritesHeaderAndRuleOnly) {
    // A negative count behaves like zero. Each round registers a new stream, so it sees the output
    // of its own dump only.
    for (int32_t count : {0, -5}) {
        MemoryStream* stream = Register(0x2000);
        unsigned char byte = 0x41;
        Common::Log().HexDump(0x2000, &byte, count);
        EXPECT_EQ(stream->Lines(), (std::vector<std::string>{stamp + header, stamp + rule}))
            << count;
    }
}

TEST_F(LogTest, HexDumpRowsWithWideOffsetsKeepEveryHexDigit) {
    MemoryStream* stream = Register(0x2000);
    std::vector<unsigned char> data(0x10000 + 20, 0xAB);
    Common::Log().HexDump(0x2000, data.data(), static_cast<int32_t>(data.size()));
    std::vector<std::string> lines = stream->Lines();
    // The dump has 0x1000 full rows up to offset 0x10000, then one full row and one of four bytes,
    // after the header and the rule. The row for an offset is therefore found at 2 + offset / 16.
    ASSERT_EQ(lines.size(), 2u + 0x1000 + 2);
    std::string fill;
    // Sixteen bytes make 48 characters, the last of them a blank; taking 47 below removes just
    // that blank.
    for (int i = 0; i < 16; ++i) {
        fill += "AB ";
    }
    std::string dots(16, '.');
    // Three digits: the full width of 54 ends with the blank after the last byte.
    EXPECT_EQ(lines[2 + 0xFF], stamp + (" FF0  " + fill + dots));
    // Four digits: the cut removes that blank, the characters follow directly.
    EXPECT_EQ(lines[2 + 0x100], stamp + (" 1000  " + fill.substr(0, 47) + dots));
    // Five digits: the last hex digit stays.
    EXPECT_EQ(lines[2 + 0x1000], stamp + (" 10000  " + fill.substr(0, 47) + dots));
    std::string lastRow = " 10010  AB AB AB AB ";
    // A five-digit offset takes 8 columns, and 8 + 47 = 55 is where the characters of a full row
    // start, so the short row is padded to 55 and not 54.
    lastRow += std::string(55 - lastRow.size(), ' ') + "....";
    EXPECT_EQ(lines.back(), stamp + lastRow);
}

// Each thread has its own Log object, so keeping lines whole cannot rely on state inside one
// object. A line reaches the stream in several pieces, and no piece of the other thread may fall
// between them.
TEST_F(LogTest, LinesOfConcurrentThreadsNeverInterleave) {
    MemoryStream* stream = Register(1);
    const int perThread = 300;
    auto writer = [perThread](const char* name) {
        Common::Log log;
        for (int i = 0; i < perThread; ++i) {
            log.Printf(1, "thread %s line %d", name, i);
        }
    };
    std::thread first(writer, "A");
    std::thread second(writer, "B");
    first.join();
    second.join();

    std::vector<std::string> lines = stream->Lines();
    ASSERT_EQ(lines.size(), 2u * perThread);
    std::regex wellFormed(R"(\[2016-11-08 14:03:59\] thread [AB] line \d+)");
    int nextA = 0, nextB = 0;
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, wellFormed)) << line;
        // Lines of the two threads may mix in any order, but each thread's own numbers must rise
        // from 0 without gaps, so every thread has its own counter.
        int& next = line.find("thread A") != std::string::npos ? nextA : nextB;
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(next));
        ++next;
    }
}

// File streams.

std::string ReadFile(const std::string& path) {
    // Binary mode returns line endings exactly as stored. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempPath(const char* name) {
    return ::testing::TempDir() + name;
}

// The second constructor argument selects appending. Old content is written first so that
// truncation can be seen, and the second stream must then keep what the first one wrote.
TEST(OutputStreamToFile, TruncatesOrAppendsAndFlushesEachWrite) {
    std::string path = TempPath("vask_output_stream_test.txt");
    { std::ofstream(path, std::ios::binary) << "old content\n"; }
    {
        Common::OutputStreamToFile stream(path.c_str(), false);
        stream.Write(std::string("first\n"));
        EXPECT_EQ(ReadFile(path), "first\n"); // flushed before the stream closes
    }
    {
        Common::OutputStreamToFile stream(path.c_str(), true);
        // The NUL inside the data shows that the count decides the length. The comparison below
        // passes the length 10 for the same reason: 6 characters from the first write and 4 from
        // this one.
        const char bytes[] = {'a', '\0', 'b', '\n'};
        uint64_t count = sizeof(bytes);
        stream.Write(bytes, &count);
    }
    EXPECT_EQ(ReadFile(path), std::string("first\na\0b\n", 10));
    std::remove(path.c_str());
}

// There is nothing to compare here: the test passes if neither the failed open nor the write
// throws or crashes.
TEST(OutputStreamToFile, FailedOpenSwallowsWrites) {
    Common::OutputStreamToFile stream(TempPath("no_such_dir/vask.txt").c_str(), false);
    stream.Write(std::string("nothing"));
}

TEST_F(LogTest, FileStreamGetsLinesWithoutCarriageReturns) {
    std::string path = TempPath("vask_log_file_test.txt");
    Common::Log().AddStream(1, Common::shared_ptr<Common::OutputStream>(
                                   new Common::OutputStreamToFile(path.c_str(), false)));
    Common::Log().Print("to file");
    // The log still holds the open stream at this point, so the line is readable only because
    // every write is flushed.
    EXPECT_EQ(ReadFile(path), std::string(stamp) + "to file\n");
    std::remove(path.c_str());
}

} // namespace
