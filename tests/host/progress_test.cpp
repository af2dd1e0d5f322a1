// How far a flash got, on standard error as it goes: the lines a run writes
// (in order, each processor's ending at its whole image, on standard error
// alone), their in-place form on a terminal, and the rules of the lines on
// a clock of the test's own (each quarter, a slow chunk every 30 s, ten
// redraws a second at most).
#include "host_run.h"

#include "host/progress_lines.h"
#include "platform/process/channel.h"
#include "platform/sim/firmware/firmware_image.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

std::vector<std::string> LinesOf(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        if (line.rfind(start, 0) == 0) {
            lines.push_back(line);
        }
        at = end + 1;
    }
    return lines;
}

// What a pipe's reader got of the lines.
class Captured {
public:
    Captured() {
        std::string error;
        EXPECT_TRUE(Platform::Channel::MakePipe(ends_, error)) << error;
    }
    ~Captured() {
        Platform::Channel::Close(ends_[0]);
        Platform::Channel::Close(ends_[1]);
    }
    int Descriptor() const { return ends_[1]; }
    std::string Take() {
        std::string text;
        char buffer[4096];
        for (long got; (got = Platform::Channel::ReadSome(ends_[0], buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

private:
    int ends_[2] = {-1, -1};
};

Outcome::Progress Download(uint64_t sent, uint64_t total, bool outstanding, uint64_t milliseconds,
                           const std::string& place = "port 1E, box 2") {
    Outcome::Progress progress;
    progress.product = "SEP-PRODUCT-01";
    progress.place = place;
    progress.sent = sent;
    progress.total = total;
    progress.chunkOutstanding = outstanding;
    progress.milliseconds = milliseconds;
    return progress;
}

TEST(ProgressLines, APlainLineAtEachQuarterAndEveryThirtySecondsOfASlowChunk) {
    Captured out;
    Host::ProgressLines lines(out.Descriptor(), false);
    // 16 chunks of 1000 bytes, the ninth held 75 s.
    uint64_t now = 0;
    for (uint64_t chunk = 0; chunk < 16; ++chunk) {
        lines.Take(Download(chunk * 1000, 16000, true, chunk * 100), now);
        if (chunk == 8) {
            for (int second = 1; second <= 75; ++second) {
                lines.Tick(now + second * 1000);
            }
            now += 75000;
        }
        now += 100;
        lines.Take(Download((chunk + 1) * 1000, 16000, false,
                            chunk * 100 + 100 + (chunk >= 8 ? 75000 : 0)),
                   now);
    }
    const std::vector<std::string> said = LinesOf(out.Take(), "vaskflash-host: ");
    const std::string name = "vaskflash-host: flashing processor SEP-PRODUCT-01 (port 1E, box 2): ";
    EXPECT_EQ(said, (std::vector<std::string>{
                        name + "0 of 16000 bytes (0%), 0:00 since its download began",
                        name + "4000 of 16000 bytes (25%), 0:00 since its download began",
                        name + "8000 of 16000 bytes (50%), 0:00 since its download began",
                        name + "8000 of 16000 bytes (50%), 0:30 since its download began, a chunk "
                               "outstanding for 0:30",
                        name + "8000 of 16000 bytes (50%), 1:00 since its download began, a chunk "
                               "outstanding for 1:00",
                        name + "12000 of 16000 bytes (75%), 1:16 since its download began",
                        name + "16000 of 16000 bytes (100%), 1:16 since its download began",
                    }));
}

TEST(ProgressLines, OnATerminalOneLinePerProcessorIsRewrittenInPlace) {
    Captured out;
    Host::ProgressLines lines(out.Descriptor(), true);
    lines.Take(Download(0, 3000, true, 0), 0);
    lines.Take(Download(1000, 3000, false, 10), 10);   // within 100 ms: not redrawn
    lines.Take(Download(2000, 3000, false, 200), 200); // redrawn
    lines.Take(Download(3000, 3000, false, 300), 250); // its whole image: said, and ended
    lines.Take(Download(0, 3000, true, 0, "port 1I, box 3"), 300);
    lines.End();
    const std::string name = "vaskflash-host: flashing processor SEP-PRODUCT-01 ";
    EXPECT_EQ(out.Take(),
              "\r\033[K" + name +
                  "(port 1E, box 2): 0 of 3000 bytes (0%), 0:00 since its download began" +
                  "\r\033[K" + name +
                  "(port 1E, box 2): 2000 of 3000 bytes (66%), 0:00 since its download began" +
                  "\r\033[K" + name +
                  "(port 1E, box 2): 3000 of 3000 bytes (100%), 0:00 since its download began\n" +
                  "\r\033[K" + name +
                  "(port 1I, box 3): 0 of 3000 bytes (0%), 0:00 since its download began\n");
}

TEST(ProgressLines, AProcessorWaitedForIsSaidWithTheSecondsWaited) {
    Captured out;
    Host::ProgressLines lines(out.Descriptor(), false);
    Outcome::Progress waiting;
    waiting.event = Outcome::Progress::Event::Waiting;
    waiting.product = "SEP-PRODUCT-01";
    waiting.place = "\\\\.\\Scsi0:, SCSI:0:5:0";
    waiting.bound = 120000;
    for (uint64_t waited = 0; waited <= 60000; waited += 5000) {
        waiting.milliseconds = waited;
        lines.Take(waiting, waited);
    }
    const std::string name =
        "vaskflash-host: processor SEP-PRODUCT-01 (\\\\.\\Scsi0:, SCSI:0:5:0) not found again "
        "after its flash: waiting for it to come back, ";
    EXPECT_EQ(LinesOf(out.Take(), "vaskflash-host: "),
              (std::vector<std::string>{name + "0 s of 120 s", name + "30 s of 120 s",
                                        name + "60 s of 120 s"}));
}

// A package whose SEP-PRODUCT-01 image is `bytes` long (five chunks for 20000).
void BigImage(const RunFolder& folder, size_t bytes) {
    Platform::Sim::Bytes payload(bytes - Platform::Sim::kFirmwareHeaderSize);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 13);
    }
    const Platform::Sim::Bytes image = Platform::Sim::BuildFirmwareImage("2.00", payload);
    folder.Write("sep01-2.00.bin", std::string(image.begin(), image.end()));
}

// A run of the default machine: each processor's lines on standard error in
// order, from its first chunk to its whole image; nothing of them on
// standard output, and the JSON document there as it is without them.
TEST(ProgressLines, ARunSaysHowFarEachProcessorGotOnStandardErrorAlone) {
    RunFolder folder;
    BigImage(folder, 20000);
    const HostRun run = folder.Run({});
    ASSERT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_EQ(run.out.find("flashing processor"), std::string::npos) << run.out;
    const std::vector<std::string> said =
        LinesOf(run.err, "vaskflash-host: flashing processor SEP-PRODUCT-01 (port 1E, box 2)");
    const std::string name = "vaskflash-host: flashing processor SEP-PRODUCT-01 (port 1E, box 2): ";
    ASSERT_EQ(said.size(), 5u) << run.err;
    EXPECT_EQ(said.front().rfind(name + "0 of 20000 bytes (0%)", 0), 0u) << said.front();
    EXPECT_EQ(said[1].rfind(name + "8192 of 20000 bytes (40%)", 0), 0u) << said[1];
    EXPECT_EQ(said.back().rfind(name + "20000 of 20000 bytes (100%)", 0), 0u) << said.back();
    // Every processor flashed ends at its whole image.
    EXPECT_EQ(LinesOf(run.err, "vaskflash-host: flashing processor").size() -
                  LinesOf(run.err, "vaskflash-host: flashing processor SEP-PRODUCT-01").size(),
              8u)
        << run.err;

    RunFolder again;
    BigImage(again, 20000);
    const HostRun json = again.Run({"--json"});
    ASSERT_EQ(json.exitCode, 3) << json.err;
    nlohmann::json document;
    ASSERT_NO_THROW(document = nlohmann::json::parse(json.out)) << json.out;
    EXPECT_EQ(document["result"], "updated-reboot-required");
    EXPECT_EQ(json.out.find("flashing processor"), std::string::npos);
    EXPECT_EQ(LinesOf(json.err, "vaskflash-host: flashing processor").size(),
              LinesOf(run.err, "vaskflash-host: flashing processor").size());
}

// On a terminal (a pseudo-terminal here), the in-place form; a query shows
// no progress.
TEST(ProgressLines, ATerminalGetsTheInPlaceFormAndAQueryNone) {
    VASK_NEEDS_POSIX("a pseudo-terminal as the host's standard error");
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(TestSupport::MakeTerminal(master, slave));
    std::string seen;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof(buffer))) > 0;) {
            seen.append(buffer, static_cast<size_t>(got));
        }
    });
    RunFolder folder;
    BigImage(folder, 20000);
    folder.SetStandardError(slave);
    const HostRun run = folder.Run({});
    const HostRun query = folder.Run({"-q"});
    ::close(slave);
    reader.join();
    ::close(master);
    EXPECT_EQ(run.exitCode, 3) << run.out;
    EXPECT_EQ(query.exitCode, 0) << query.out;
    EXPECT_NE(seen.find("\r\033[Kvaskflash-host: flashing processor SEP-PRODUCT-01 (port 1E, box "
                        "2): 20000 of 20000 "
                        "bytes (100%)"),
              std::string::npos)
        << seen;
    // The query's part of it holds no progress: every line of it came from
    // the run, whose processors are each said up to their whole image once.
    size_t whole = 0;
    for (size_t at = seen.find("(100%)"); at != std::string::npos;
         at = seen.find("(100%)", at + 1)) {
        ++whole;
    }
    EXPECT_EQ(whole, 7u) << seen;
}

} // namespace
