// Writes the disk refuses: the room a full disk leaves is taken by every
// platform road that writes a file's bytes, a file that lost a write is told
// once under its host path, on the host's channel when there is one (else
// on standard error), and a written record never claims bytes that were not
// written.
#include "platform/crt/append_file.h"
#include "platform/crt/file_stream.h"
#include "platform/host_files.h"
#include "platform/path_map.h"
#include "platform/process/environment.h"
#include "platform/process/process.h"
#include "platform/process/write_failures.h"
#include "platform/sim/firmware/state_file.h"
#include "platform/temporary_file.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class WriteFailuresTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestSupport::MakeScratchFolder("vask-writes");
        ASSERT_FALSE(root.empty());
        Platform::SetSandboxRoot(root);
        Platform::ResetWriteFailureNotes();
        std::string error;
        channel = Platform::OpenWriteFailureChannel(error);
        ASSERT_GE(channel, 0) << error;
    }
    void TearDown() override {
        Platform::ClearDiskRoom();
        Platform::ResetWriteFailureNotes();
        const char* named = std::getenv(Platform::kWriteFailuresVariable);
        if (named != nullptr) {
            ::close(std::atoi(named));
        }
        Platform::UnsetEnvironmentText(Platform::kWriteFailuresVariable);
        ::close(channel);
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(root + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string root;
    int channel = -1;
};

// Each writing road with 10 bytes left to it, by a disk with 10 bytes of
// room or by a file-size limit of 10 bytes ("ulimit -f", SIGXFSZ ignored as
// the host and a catcher ignore it): 6 go in, the next write of 14 puts what
// fits and fails (ENOSPC, EFBIG), and every later one fails. The file holds
// exactly what was written; the failure is told once, under the file's host
// path, with the limit it met. The stream road is the debug log's: a write,
// then a flush, where buffered bytes meet the file-size limit.
TEST_F(WriteFailuresTest, EveryRoadTakesTheRoomAndTellsItsFileOnce) {
    struct Road {
        const char* name;
        std::string file;                                    // under the root
        std::function<bool(const std::string& bytes)> write; // one write
    };
    Platform::Crt::AppendFile append;
    std::FILE* stream = nullptr;
    const std::vector<Road> roads = {
        {"append file", "c/a.log",
         [&](const std::string& bytes) {
             return (append.IsOpen() || append.Open("C:\\a.log")) &&
                    append.Append(bytes.data(), bytes.size());
         }},
        {"stream, flushed after each write", "c/s.bin",
         [&](const std::string& bytes) {
             if (stream == nullptr) {
                 stream = Platform::Crt::FileOpen("C:\\s.bin", "wb");
             }
             // Whole records within the disk's room: the one that does not
             // fit is not written.
             return stream != nullptr &&
                    Platform::Crt::FileWrite(bytes.data(), bytes.size(), 1, stream) == 1 &&
                    Platform::Crt::FileFlush(stream) == 0;
         }},
        {"state file, whole or not at all", "state.txt",
         [&](const std::string& bytes) {
             return Platform::Sim::WriteStateFile(root + "/state.txt", bytes);
         }},
    };
    struct rlimit unlimited {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &unlimited));
    struct rlimit tenBytes = unlimited;
    tenBytes.rlim_cur = 10;
    struct Limit {
        const char* name;
        std::function<void()> set;
        std::function<void()> lift;
        int error;
        std::string text;
        std::vector<std::string> after; // each road's file then
    };
    const std::vector<Limit> limits = {
        {"a full disk",
         [] { Platform::SetDiskRoom(10); },
         [] { Platform::ClearDiskRoom(); },
         ENOSPC,
         "No space left on device",
         {"first-seco", "first-", "first-"}},
        {"the file-size limit",
         [&] { ::setrlimit(RLIMIT_FSIZE, &tenBytes); },
         [&] { ::setrlimit(RLIMIT_FSIZE, &unlimited); },
         EFBIG,
         "File too large: the file-size limit (ulimit -f) is 10 bytes",
         {"first-seco", "first-seco", "first-"}},
    };
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(0, ::sigaction(SIGXFSZ, &ignore, &before));
    for (const Limit& limit : limits) {
        for (size_t i = 0; i < roads.size(); ++i) {
            const Road& road = roads[i];
            SCOPED_TRACE(std::string(limit.name) + ", " + road.name);
            std::filesystem::remove_all(root + "/c");
            std::filesystem::remove(root + "/state.txt");
            ASSERT_TRUE(Platform::HostFiles::MakeFolder((root + "/c"), 0777));
            Platform::ResetWriteFailureNotes();
            limit.set();
            const bool first = road.write("first-");
            errno = 0;
            const bool second = road.write("second, longer");
            const int error = errno;
            const bool third = road.write("third, longer!");
            if (stream != nullptr) {
                Platform::Crt::FileClose(stream);
                stream = nullptr;
            }
            append.Close();
            limit.lift();
            EXPECT_TRUE(first);
            EXPECT_FALSE(second);
            EXPECT_EQ(error, limit.error);
            EXPECT_FALSE(third);
            EXPECT_EQ(Read(road.file), limit.after[i]);
            const std::vector<Platform::WriteFailure> told = Platform::ReadWriteFailures(channel);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].path, root + "/" + road.file);
            EXPECT_EQ(told[0].error, limit.text);
        }
    }
    ::sigaction(SIGXFSZ, &before, nullptr);
    // No temporary file of the state file stays; without a limit the writes
    // go through again.
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    EXPECT_TRUE(roads[0].write("more"));
    append.Close();
    EXPECT_TRUE(Platform::ReadWriteFailures(channel).empty());
}

// A temporary file written whole and renamed is told under the file it
// stands in for; a path from the working folder is told in full.
TEST_F(WriteFailuresTest, AFileIsToldUnderAPathAPersonFinds) {
    std::string temporary;
    std::FILE* file = Platform::CreateTemporaryFileBeside(root + "/report.xml", temporary);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    Platform::NoteWriteFailure(temporary, ENOSPC);
    Platform::NoteWriteFailure("relative.txt", EIO);
    char folder[4096];
    ASSERT_NE(::getcwd(folder, sizeof(folder)), nullptr);
    const std::vector<Platform::WriteFailure> told = Platform::ReadWriteFailures(channel);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].path, root + "/report.xml");
    EXPECT_EQ(told[1].path, std::string(folder) + "/relative.txt");
    EXPECT_EQ(told[1].error, "Input/output error");
}

// The two logs are written only as regular files (or made when absent):
// anything else at the name is not opened (never through a link, whose
// target stays as it was or is not made; never waiting on a FIFO) and is
// told once as a file that lost a write, with what stands there. A debug
// log opened from empty is emptied only once it is known to be a regular
// file.
TEST_F(WriteFailuresTest, TheLogsAreWrittenOnlyAsRegularFiles) {
    const std::string log = root + "/c/log.txt";
    const std::string outside = root + "/outside.txt";
    struct Entry {
        const char* name;
        std::function<void()> make;
        const char* cause;
    } entries[] = {
        {"a FIFO", [&] { ASSERT_EQ(0, ::mkfifo(log.c_str(), 0600)); },
         "is a FIFO, not a regular file"},
        {"a link to a file elsewhere",
         [&] { ASSERT_EQ(0, ::symlink(outside.c_str(), log.c_str())); },
         "is a symbolic link, not a regular file"},
        {"a link to nothing",
         [&] { ASSERT_EQ(0, ::symlink((root + "/made.txt").c_str(), log.c_str())); },
         "is a symbolic link, not a regular file"},
        {"a folder", [&] { ASSERT_TRUE(Platform::HostFiles::MakeFolder(log, 0700)); },
         "is a folder, not a regular file"},
    };
    struct Road {
        const char* name;
        std::function<bool()> open; // true when it opened the log
    } roads[] = {
        {"the component log (append file)",
         [] {
             Platform::Crt::AppendFile file;
             return file.OpenRegular("C:\\log.txt");
         }},
        {"the debug log (stream, emptied)",
         [&] {
             std::FILE* file = Platform::OpenLogFile(log, false);
             return file != nullptr && Platform::Crt::FileClose(file) == 0;
         }},
        {"the debug log (stream, appended)",
         [&] {
             std::FILE* file = Platform::OpenLogFile(log, true);
             return file != nullptr && Platform::Crt::FileClose(file) == 0;
         }},
    };
    ASSERT_TRUE(Platform::HostFiles::MakeFolder((root + "/c"), 0777));
    for (const Road& road : roads) {
        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(road.name) + ", " + entry.name);
            { std::ofstream(outside, std::ios::binary) << "another file\n"; }
            entry.make();
            Platform::ResetWriteFailureNotes();
            EXPECT_FALSE(road.open());
            EXPECT_FALSE(road.open());
            const std::vector<Platform::WriteFailure> told = Platform::ReadWriteFailures(channel);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].path, log);
            EXPECT_EQ(told[0].error, entry.cause);
            EXPECT_EQ(Read("outside.txt"), "another file\n");
            EXPECT_FALSE(std::filesystem::exists(root + "/made.txt"));
            std::filesystem::remove(log);
        }
    }
    // A regular file: emptied or appended to; nothing told.
    { std::ofstream(log, std::ios::binary) << "old\n"; }
    std::FILE* appended = Platform::OpenLogFile(log, true);
    ASSERT_NE(appended, nullptr);
    std::fputs("more\n", appended);
    Platform::Crt::FileClose(appended);
    EXPECT_EQ(Read("c/log.txt"), "old\nmore\n");
    std::FILE* emptied = Platform::OpenLogFile(log, false);
    ASSERT_NE(emptied, nullptr);
    Platform::Crt::FileClose(emptied);
    EXPECT_EQ(Read("c/log.txt"), "");
    EXPECT_TRUE(Platform::ReadWriteFailures(channel).empty());
}

// The channel is used only when the variable names a pipe's non-blocking
// write end; anything else sends the note to standard error, never
// blocking and never writing into an unrelated descriptor.
TEST_F(WriteFailuresTest, WithoutAUsableChannelTheNoteGoesToStandardError) {
    const std::string file = root + "/plain.txt";
    const int plain = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(plain, 0);
    int blocking[2];
    ASSERT_EQ(0, ::pipe2(blocking, O_CLOEXEC));
    const char* saved = std::getenv(Platform::kWriteFailuresVariable);
    const std::string channelEnd = saved != nullptr ? saved : "";
    const std::vector<std::string> values = {"",
                                             "x",
                                             "-1",
                                             "99999",
                                             std::to_string(plain),
                                             std::to_string(blocking[1]),
                                             std::to_string(blocking[0])};
    int n = 0;
    for (const std::string& value : values) {
        SCOPED_TRACE("'" + value + "'");
        Platform::SetEnvironmentText(Platform::kWriteFailuresVariable, value.c_str());
        testing::internal::CaptureStderr();
        Platform::NoteWriteFailure(root + "/f" + std::to_string(++n), ENOSPC);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vaskflash: " + root + "/f" + std::to_string(n) +
                      " could not be written in full: No space left on device\n");
    }
    Platform::SetEnvironmentText(Platform::kWriteFailuresVariable, channelEnd.c_str());
    EXPECT_EQ(::lseek(plain, 0, SEEK_END), 0);
    ASSERT_EQ(0, ::fcntl(blocking[0], F_SETFL, O_NONBLOCK));
    EXPECT_TRUE(Platform::ReadWriteFailures(blocking[0]).empty());
    EXPECT_TRUE(Platform::ReadWriteFailures(channel).empty());
    ::close(plain);
    ::close(blocking[0]);
    ::close(blocking[1]);
}

} // namespace
