// A host that keeps the library loaded and calls Install again: each call's
// records reach the host afresh, so the second call's device lines and
// document name every processor it flashed, whatever the first call sent.
// In process: the real library loaded as the host loads it, the host's own
// channel for the records, and the host's reading and rendering of them.
#include "host/component_loader.h"
#include "host/run_json.h"
#include "host/run_report.h"
#include "json_devices.h"
#include "platform/process/environment.h"
#include "platform/process/log_lines.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A run folder of its own, current while the case runs: the sample package,
// the sandbox with the log folder (VASK_SANDBOX), the machine description
// (VASK_MACHINE) and the virtual clock.
class KeptLoaded : public ::testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        folder = TestSupport::MakeScratchFolder("vaskflash-kept");
        ASSERT_FALSE(folder.empty());
        for (const auto& entry : std::filesystem::directory_iterator(VASK_PACKAGE_FOLDER)) {
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
        }
        std::filesystem::create_directories(folder / "sandbox/c/vlmsystem/log");
        Platform::SetEnvironmentText("VASK_SANDBOX", (folder / "sandbox").u8string());
        Platform::SetEnvironmentText("VASK_VIRTUAL_TIME", "1");
        std::filesystem::current_path(folder);
    }
    void TearDown() override {
        Platform::UnsetEnvironmentText("VASK_SANDBOX");
        Platform::UnsetEnvironmentText("VASK_VIRTUAL_TIME");
        Platform::UnsetEnvironmentText("VASK_MACHINE");
        std::filesystem::current_path(previous);
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    std::string Read(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path previous;
    std::filesystem::path folder;
};

int Quiet(const char16_t* /*format*/, ...) {
    return 0;
}

// What one Install call did, as the host reads and renders it.
struct Call {
    Host::DeviceReport report;
    nlohmann::json document;
    std::string lines; // "Devices the run acted on:" and its lines
    // "<product> (port <p>, box <b>)" per processor its log chose ("Updating:")
    // or left below its minimum revision.
    std::set<std::string> actedOn;
};

// The processors the component log chose or left below their minimum,
// named as the device lines name them.
std::set<std::string> ActedOnIn(const std::string& log) {
    std::set<std::string> actedOn;
    std::istringstream in(log);
    std::string line;
    const std::string below = "Processor below the minimum revision: ";
    while (std::getline(in, line)) {
        if (line.rfind(below, 0) == 0) {
            line = "Updating: " + line.substr(below.size());
        }
        std::istringstream fields(line);
        std::string word, product, portWord, port, boxWord, box;
        if (fields >> word >> product >> portWord >> port >> boxWord >> box &&
            word == "Updating:" && portWord == "PORT:" && boxWord == "BOX:") {
            actedOn.insert(product + " (port " + port + ", box " + box + ")");
        }
    }
    return actedOn;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The install status, then Install, as the host calls them.
Call CallInstall(Host::ComponentLibrary& library, Platform::LogLineReceiver& channel,
                 const std::string& logPath) {
    Call call;
    std::vector<char16_t> record(Host::kInstallStatusUnits, 0);
    EXPECT_EQ(library.getProperty(5, record.data(), Host::kInstallStatusUnits, u"en"), 1);
    EXPECT_EQ(record[0], 2); // an update applies
    const size_t logBefore = ReadText(logPath).size();
    const uint64_t mark = channel.Mark();
    std::vector<char16_t> buffer(64 * 1024, 0);
    library.install(0, &Quiet, buffer.data(), 0, nullptr);
    const Host::RecordsRead read = Host::ReadRecords(channel.Since(mark).records);
    EXPECT_TRUE(read.refusal.empty()) << read.refusal;
    EXPECT_EQ(read.unreadable, 0u);
    call.report = Host::ReportOf(read.records);
    Host::RunDocument facts;
    facts.result = "updated-reboot-required";
    facts.exitStatus = 3;
    facts.devices = call.report.records;
    call.document = nlohmann::json::parse(Host::JsonText(facts));
    call.lines = "Devices the run acted on:\n";
    for (const std::string& line : call.report.lines) {
        call.lines += "  " + line + "\n";
    }
    const std::string log = ReadText(logPath);
    call.actedOn = ActedOnIn(log.substr(std::min(log.size(), logBefore)));
    return call;
}

// A first Install fails SEP-PRODUCT-20's processor (its first download is
// refused) and flashes the others; a second, in the same load, flashes it.
// One processor of SEP-PRODUCT-02 is below its product's minimum revision:
// both calls name it, each in one event. Every processor each call acted
// on has its line, the second call's as the first's, whatever the first
// call sent, and the document says what the lines say.
TEST_F(KeptLoaded, ASecondInstallInTheSameLoadNamesEveryDeviceItActedOn) {
    std::ofstream(folder / "machine.xml")
        << "<machine base=\"default\"><sep-fault product=\"SEP-PRODUCT-20\" key=\"5\" asc=\"0x26\" "
           "opcode=\"0x3B\" times=\"1\"/></machine>";
    Platform::SetEnvironmentText("VASK_MACHINE", (folder / "machine.xml").u8string());
    // SEP-PRODUCT-02's minimum is 1.20.
    std::ofstream(folder / "sandbox/vask-machine-state.txt", std::ios::binary)
        << "\\\\.\\Scsi0:/CISS:0000000000001001 1.10\n";
    Platform::LogLineReceiver channel(64 * 1024 * 1024, false);
    std::string error;
    ASSERT_TRUE(channel.Open(error)) << error;
    Host::ComponentLibrary library;
    ASSERT_TRUE(library.Load(VASK_COMPONENT_LIBRARY, error)) << error;
    const std::string logPath = (folder / "sandbox/c/vlmsystem/log/R2470.log").string();
    const Call first = CallInstall(library, channel, logPath);
    const Call second = CallInstall(library, channel, logPath);
    library.Unload();

    const std::string below =
        "processor SEP-PRODUCT-02 (port 1E, box 1): 1.10 -> unchanged, not flashed (below its "
        "product's minimum revision 1.20: it needs an intermediate image first)";
    const std::string failed =
        "processor SEP-PRODUCT-20 (port 0, box 3): 1.30 -> 2.00, failed (failure: Invalid ROM "
        "image)";
    const std::string flashed = "processor SEP-PRODUCT-20 (port 0, box 3): 1.30 -> 2.00, updated";
    EXPECT_NE(first.lines.find("  " + failed + "\n"), std::string::npos) << first.lines;
    EXPECT_NE(second.lines.find("  " + flashed + "\n"), std::string::npos) << second.lines;
    for (const Call* call : {&first, &second}) {
        SCOPED_TRACE(call == &first ? "the first call" : "the second call");
        EXPECT_NE(call->lines.find("  " + below + "\n"), std::string::npos) << call->lines;
        EXPECT_GE(call->actedOn.size(), 2u);
        for (const std::string& processor : call->actedOn) {
            EXPECT_NE(call->lines.find("  processor " + processor + ": "), std::string::npos)
                << processor << "\n"
                << call->lines;
        }
        EXPECT_EQ(call->report.lines.size(), call->actedOn.size()) << call->lines;
        EXPECT_EQ(HostTest::DevicesDisagree(call->document, call->lines), "") << call->lines;
    }
}

} // namespace
