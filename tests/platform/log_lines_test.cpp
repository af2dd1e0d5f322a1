// The component log's lines on their way to the host: what is sent arrives
// whole and in order from the place the host marked; a pipe no one drains
// costs one bounded wait, after which lines are dropped and the drop is
// told on the write-failure channel, once per stall; around a copy of the
// process each process reads with a reader of its own.
#include "platform/process/channel.h"
#include "platform/process/environment.h"
#include "platform/process/log_lines.h"
#include "platform/process/write_failures.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The most a pipe takes whole in one write on Linux (PIPE_BUF): lines
// longer than it go in pieces.
constexpr size_t kWholeWrite = 4096;

class LogLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetLogLineSender();
        Platform::ResetWriteFailureNotes();
        std::string error;
        failures = Platform::OpenWriteFailureChannel(error);
        ASSERT_GE(failures, 0) << error;
    }
    void TearDown() override {
        Platform::ResetLogLineSender();
        const char* named = std::getenv(Platform::kWriteFailuresVariable);
        if (named != nullptr) {
            Platform::Channel::Close(std::atoi(named));
        }
        Platform::UnsetEnvironmentText(Platform::kWriteFailuresVariable);
        Platform::Channel::Close(failures);
    }
    static void Send(const std::string& line) { Platform::SendLogLine(line.data(), line.size()); }

    int failures = -1;
};

TEST_F(LogLinesTest, LinesSentArriveInOrderFromTheMark) {
    Send("before any host\n"); // no channel: nothing is sent, nothing waits
    Platform::LogLineReceiver receiver(1 << 20);
    std::string error;
    ASSERT_TRUE(receiver.Open(error)) << error;
    const uint64_t start = receiver.Mark();
    // A line longer than the pipe takes whole in one write arrives whole.
    const std::string longLine = std::string(3 * kWholeWrite + 5, 'x') + "\n";
    for (const std::string& line :
         {std::string("one\n"), longLine, std::string("two, "), std::string("ended\n")}) {
        Send(line);
    }
    const uint64_t middle = receiver.Mark();
    Send("three\n");
    const Platform::LogLineReceiver::Received all = receiver.Since(start);
    EXPECT_EQ(all.text, "one\n" + longLine + "two, ended\nthree\n");
    EXPECT_FALSE(all.cut);
    EXPECT_EQ(receiver.Since(middle).text, "three\n");
    EXPECT_TRUE(Platform::ReadWriteFailures(failures).empty());
}

// Past the receiver's limit the bytes are counted, not kept: what comes
// since a mark is then said to be cut.
TEST_F(LogLinesTest, PastTheLimitWhatArrivesIsSaidCut) {
    Platform::LogLineReceiver receiver(8);
    std::string error;
    ASSERT_TRUE(receiver.Open(error)) << error;
    const uint64_t start = receiver.Mark();
    Send("12345\n");
    const Platform::LogLineReceiver::Received whole = receiver.Since(start);
    EXPECT_EQ(whole.text, "12345\n");
    EXPECT_FALSE(whole.cut);
    const uint64_t next = receiver.Mark();
    Send("67890\n");
    const Platform::LogLineReceiver::Received cut = receiver.Since(next);
    EXPECT_EQ(cut.text, "67");
    EXPECT_TRUE(cut.cut);
    EXPECT_TRUE(receiver.Since(receiver.Mark()).text.empty());
    EXPECT_FALSE(receiver.Since(receiver.Mark()).cut); // nothing came since
}

// Records go beside the lines, each whole and after its mark: a receiver
// that keeps records alone drops the lines and gives the records since the
// mark in order, a record longer than the pipe takes at once included. The
// mark in a line is replaced, so no line reads as a record; a record that
// comes cut (a piece of it dropped, or its end not come yet) is counted,
// never taken for another.
TEST_F(LogLinesTest, RecordsArriveBesideTheLinesAndOnlyRecordsAreKept) {
    Platform::LogLineReceiver receiver(1 << 20, false);
    std::string error;
    ASSERT_TRUE(receiver.Open(error)) << error;
    const std::string mark(1, Platform::kChannelRecordMark);
    const auto record = [&mark](const std::string& text) {
        const std::string line = mark + text + "\n";
        Platform::SendChannelRecord(line.data(), line.size());
    };
    Send("a line\n");
    const uint64_t start = receiver.Mark();
    record("{\"first\"}");
    Send("a line with the " + mark + " mark in it\n");
    const std::string longRecord = "{" + std::string(3 * kWholeWrite, 'r') + "}";
    record(longRecord);
    Platform::SendChannelRecord("not a record\n", 13); // refused: no mark
    const uint64_t middle = receiver.Mark();
    record("{\"third\"}");
    const Platform::LogLineReceiver::Received all = receiver.Since(start);
    EXPECT_TRUE(all.text.empty());
    EXPECT_FALSE(all.cut);
    EXPECT_EQ(all.records, (std::vector<std::string>{"{\"first\"}", longRecord, "{\"third\"}"}));
    EXPECT_EQ(all.brokenRecords, 0u);
    EXPECT_EQ(receiver.Since(middle).records, std::vector<std::string>{"{\"third\"}"});

    // A record whose end was dropped, then a whole one.
    const uint64_t last = receiver.Mark();
    const std::string cut = mark + "{\"cut";
    Platform::SendChannelRecord(cut.data(), cut.size());
    record("{\"whole\"}");
    const Platform::LogLineReceiver::Received after = receiver.Since(last);
    EXPECT_EQ(after.records, std::vector<std::string>{"{\"whole\"}"});
    EXPECT_EQ(after.brokenRecords, 1u);

    // A record still arriving when the call returned (its end not sent)
    // came cut too, from every mark before it; one after it sees none.
    const uint64_t beforeHalf = receiver.Mark();
    const std::string half = mark + "{\"half";
    Platform::SendChannelRecord(half.data(), half.size());
    const Platform::LogLineReceiver::Received pending = receiver.Since(beforeHalf);
    EXPECT_TRUE(pending.records.empty());
    EXPECT_EQ(pending.brokenRecords, 1u);
    EXPECT_EQ(receiver.Since(last).brokenRecords, 2u);
    EXPECT_EQ(receiver.Since(receiver.Mark()).brokenRecords, 0u);
}

// A pipe that stays full: the line waits its bound and is dropped, and the
// drop is told; later lines of the stall, short or longer than a pipe takes
// in one write, are dropped without waiting (the sender's count of lines
// that waited for room stays at one, whatever time they took) and without
// another note. Once a line gets through, the next stall waits and is told
// again.
TEST_F(LogLinesTest, AFullPipeWithNoReaderDropsAfterTheBoundedWaitAndSaysSo) {
    std::string error;
    const int readEnd =
        Platform::OpenChannel(Platform::kLogLinesVariable, "log-line channel", error);
    ASSERT_GE(readEnd, 0) << error;
    const int writeEnd = Platform::ChannelNamedBy(Platform::kLogLinesVariable);
    ASSERT_GE(writeEnd, 0);
    auto fill = [&] {
        const std::string block(4096, '.');
        while (Platform::Channel::WriteSome(writeEnd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, EAGAIN);
        const std::string byte(1, '.');
        while (Platform::Channel::WriteSome(writeEnd, byte.data(), 1) > 0) {
        }
    };
    auto drain = [&] {
        std::string drained;
        char buffer[4096];
        long count;
        while ((count = Platform::Channel::ReadSome(readEnd, buffer, sizeof(buffer))) > 0) {
            drained.append(buffer, static_cast<size_t>(count));
        }
        return drained;
    };
    Platform::ResetLogLineSender(1);

    fill();
    Send("dropped after the wait\n");
    std::vector<Platform::WriteFailure> told = Platform::ReadWriteFailures(failures);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].path, Platform::kLogLinesChannelName);
    EXPECT_EQ(told[0].error, "the pipe stayed full for 1 ms");
    EXPECT_EQ(Platform::LogLineWaits(), 1u);
    Send("dropped at once\n");
    for (int i = 0; i < 20; ++i) {
        Send("dropped at once, " + std::to_string(i) + "\n");
        Send(std::string(2 * kWholeWrite + 10, 'x') + "\n");
    }
    EXPECT_EQ(Platform::LogLineWaits(), 1u) << "a later line of the stall waited for room";
    EXPECT_TRUE(Platform::ReadWriteFailures(failures).empty());

    EXPECT_EQ(drain().find_first_not_of('.'), std::string::npos); // only the filling
    Send("through\n");
    EXPECT_EQ(drain(), "through\n");
    EXPECT_EQ(Platform::LogLineWaits(), 1u); // room at once: no wait

    fill();
    Send("dropped in a second stall\n");
    EXPECT_EQ(Platform::LogLineWaits(), 2u);
    Send("dropped at once in the second stall\n");
    EXPECT_EQ(Platform::LogLineWaits(), 2u);
    told = Platform::ReadWriteFailures(failures);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].path, Platform::kLogLinesChannelName);
    EXPECT_EQ(drain().find_first_not_of('.'), std::string::npos);

    Platform::UnsetEnvironmentText(Platform::kLogLinesVariable);
    Platform::Channel::Close(readEnd);
    Platform::Channel::Close(writeEnd);
}

// Lines longer than a pipe takes in one write, sent from two threads at
// once, each arrive whole.
TEST_F(LogLinesTest, ALineFromTwoThreadsNeverMixes) {
    Platform::LogLineReceiver receiver(16 << 20);
    std::string error;
    ASSERT_TRUE(receiver.Open(error)) << error;
    const uint64_t start = receiver.Mark();
    constexpr int kLines = 200;
    const size_t length = 2 * kWholeWrite + 100;
    auto sender = [&](char mark) {
        const std::string line = std::string(length, mark) + "\n";
        for (int i = 0; i < kLines; ++i) {
            Send(line);
        }
    };
    std::thread first(sender, 'a');
    std::thread second(sender, 'b');
    first.join();
    second.join();
    const std::string text = receiver.Since(start).text;
    int a = 0, b = 0;
    size_t from = 0;
    for (size_t end = text.find('\n'); end != std::string::npos;
         from = end + 1, end = text.find('\n', from)) {
        const std::string line = text.substr(from, end - from);
        ASSERT_EQ(line.size(), length);
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "a line mixed at " << from;
        (line[0] == 'a' ? a : b) += 1;
    }
    EXPECT_EQ(from, text.size());
    EXPECT_EQ(a, kLines);
    EXPECT_EQ(b, kLines);
    EXPECT_TRUE(Platform::ReadWriteFailures(failures).empty());
}

// Around a copy of the process (fork, which copies only the calling
// thread) the reader stops, what had come in hand, and each process then
// starts a reader of its own: more lines than the pipe holds get through in
// the copy and, once it ended, in the process it was copied from.
TEST_F(LogLinesTest, AroundACopyOfTheProcessEachProcessGetsAReaderOfItsOwn) {
    VASK_NEEDS_POSIX("a copy of the process (fork)");
    Platform::LogLineReceiver receiver(16 << 20);
    std::string error;
    ASSERT_TRUE(receiver.Open(error)) << error;
    const uint64_t start = receiver.Mark();
    Send("before the copy\n");
    receiver.Pause();
    // A reader that does not run drops a line after this wait: the test
    // then fails on what arrived.
    Platform::ResetLogLineSender(10000);
    const std::string line = std::string(1000, 'x') + "\n";
    constexpr int kLines = 300; // past the pipe's 64 KiB
    std::string expected = "before the copy\n";
    for (int i = 0; i < kLines; ++i) {
        expected += line;
    }
    auto sendAndCheck = [&](std::string& problem) {
        std::string started;
        if (!receiver.Resume(started)) {
            problem = started;
            return;
        }
        for (int i = 0; i < kLines; ++i) {
            Send(line);
        }
        const Platform::LogLineReceiver::Received since = receiver.Since(start);
        if (since.text != expected) {
            problem = std::to_string(since.text.size()) + " bytes arrived, not " +
                      std::to_string(expected.size());
        }
    };
    TestSupport::ForkedCopy copy([&] {
        std::string problem;
        sendAndCheck(problem);
        if (!problem.empty()) {
            std::fprintf(stderr, "the copy: %s\n", problem.c_str());
        }
        return problem.empty() ? 0 : 1;
    });
    ASSERT_TRUE(copy.Started());
    EXPECT_EQ(copy.Wait(), 0);
    std::string problem;
    sendAndCheck(problem);
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(Platform::ReadWriteFailures(failures).empty());
}

} // namespace
