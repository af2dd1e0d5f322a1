// The main job on the Linux back end, in process: the kernel's SCSI hosts
// and devices laid out in a sysfs tree of the test's own, and each sg
// node's SG_IO answered by a simulated processor as the kernel carries the
// command to it (tests/platform/linux/fake_kernel.h), on virtual time.
#include "tests/platform/linux/fake_kernel.h"

#include "component/enclosureflash/engine/outcome/device_outcome.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "core/devices/device.h"
#include "core/devices/device_factory.h"
#include "platform/devices/device_back_end.h"
#include "platform/linux/back_end.h"
#include "platform/linux/linux_testing.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_xml.h"
#include "sysmod/cache/cache_switches.h"

#include "main_job_fixture.h"
#include "processor_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Machine;
using Platform::Sim::Sep;

std::shared_ptr<Machine> MachineOf(const std::string& text) {
    std::string error;
    std::shared_ptr<Machine> machine = Platform::Sim::ReadMachineXml(text, error);
    EXPECT_TRUE(machine) << error;
    return machine ? machine : std::make_shared<Machine>();
}

// A plain adapter's element with the processors given (each "<sep .../>").
std::string Adapter(unsigned number, const std::string& devices) {
    return "<adapter driver=\"scsi-port\" path=\"\\\\.\\Scsi" + std::to_string(number) + ":\">" + devices +
           "</adapter>";
}

// A processor at 0:target:0 of the product and revision, its serial page
// `serial` (8 characters).
std::string Processor(unsigned target, const std::string& product, const std::string& revision,
                      const std::string& serial, const std::string& more = "") {
    std::string padded = product + std::string(16 - product.size(), ' ');
    return "<sep bus=\"0\" target=\"" + std::to_string(target) + "\" lun=\"0\" type=\"0xD\" vendor=\"VASKSIM\" "
           "product=\"" + padded + "\" revision=\"" + revision + "\" enclosure-services=\"yes\" " + more + ">"
           "<reply opcode=\"0x12\" page=\"0x80\" data=\"" + EngineTest::SerialPageHex(serial) + "\"/>"
           "<reply opcode=\"0x1C\" page=\"0x0\" data=\"00000003000107\"/>"
           "<element-type type=\"0x17\" count=\"4\"/></sep>";
}

// The revision the processor runs now, or at its next power-on when it
// holds an image for then.
std::string RunsNextPowerOn(const Sep& sep) {
    const std::string& deferred = sep.Firmware().DeferredRevision();
    return deferred.empty() ? sep.Firmware().Revision() : deferred;
}

class LinuxRoad : public EngineTest::MainJobFixture {
protected:
    void SetUp() override {
        MainJobFixture::SetUp();
        CopyPackage("plain");
        sysfs_.reset(new LinuxTest::FakeSysfs);
        transport_ = std::make_shared<LinuxTest::FakeTransport>();
        transport_->sysfsRoot = sysfs_->Root();
        Platform::Linux::SetSysfsRootForTesting(sysfs_->Root());
        Platform::Linux::SetSgTransportForTesting(transport_);
        Platform::Linux::ForgetSaidLinesForTesting();
        Platform::InstallBackEnd(Platform::Linux::MakeLinuxBackEnd());
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
    }
    void TearDown() override {
        kernel_.reset();
        Platform::InstallBackEnd(nullptr);
        Platform::Linux::SetSgTransportForTesting(nullptr);
        Platform::Linux::SetSysfsRootForTesting("");
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
        sysfs_.reset();
        MainJobFixture::TearDown();
    }

    // The machine's plain adapters as the kernel's hosts 0, 1, ...
    void Serve(const std::string& machine) {
        machine_ = MachineOf(machine);
        kernel_.reset(new LinuxTest::KernelOfMachine(*sysfs_, *transport_, machine_));
    }

    std::shared_ptr<Sep> ProcessorAt(const std::string& address) const {
        return std::dynamic_pointer_cast<Sep>(kernel_->DeviceAt(address));
    }

    // One host process's run, what the component wrote to standard error
    // aside (the back end's lines).
    EngineTest::MainJobOutcome RunQuietly() {
        ::testing::internal::CaptureStderr();
        EngineTest::MainJobOutcome outcome =
            RunMainJob(nullptr, [this] { records_ = Outcome::CurrentRecords(); });
        said_ = ::testing::internal::GetCapturedStderr();
        return outcome;
    }

    std::shared_ptr<Machine> machine_;
    std::unique_ptr<LinuxTest::FakeSysfs> sysfs_;
    std::shared_ptr<LinuxTest::FakeTransport> transport_;
    std::unique_ptr<LinuxTest::KernelOfMachine> kernel_;
    std::string said_;
    std::vector<Outcome::Record> records_; // the Install's, as it ended
};

// Two HBAs, each with processors of its own, two of them at one channel,
// target and LUN: each is listed by its own host only, flashed once and
// named once, and the discovery read everything.
TEST_F(LinuxRoad, EachHostsProcessorsAreFlashedOnceAndNamedOnce) {
    Serve("<machine>" +
          Adapter(0, Processor(5, "SEP-PRODUCT-01", "1.40", "VKLN0001") +
                         Processor(6, "SEP-PRODUCT-20", "1.30", "VKLN0002")) +
          Adapter(1, Processor(5, "SEP-PRODUCT-02", "1.50", "VKLN0003")) + "</machine>");
    const EngineTest::MainJobOutcome outcome = RunQuietly();
    EXPECT_EQ(2, outcome.status);
    ASSERT_TRUE(outcome.installed);
    EXPECT_NE(std::string::npos, outcome.installText.find("Complete Success")) << outcome.installText;
    for (const char* address : {"0:0:5:0", "0:0:6:0", "1:0:5:0"}) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(ProcessorAt(address));
        EXPECT_EQ("2.00", RunsNextPowerOn(*ProcessorAt(address)));
    }
    std::vector<std::string> lines = Outcome::DeviceLines(records_);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{
                  "processor SEP-PRODUCT-01 (\\\\.\\Scsi0:, SCSI:0:5:0): 1.40 -> 2.00, updated",
                  "processor SEP-PRODUCT-02 (\\\\.\\Scsi1:, SCSI:0:5:0): 1.50 -> 2.00, updated - active after reboot",
                  "processor SEP-PRODUCT-20 (\\\\.\\Scsi0:, SCSI:0:6:0): 1.30 -> 2.00, updated",
              }),
              lines);
    EXPECT_EQ(std::string::npos, said_.find("incomplete")) << said_;
    EXPECT_EQ(std::string::npos, LogText().find("could not read")) << LogText();
}

// One product's processors on a host: Install flashes every supported one
// (the one at the package's version too, as its own flash option asks),
// each once and named once; one of a product the package does not name and
// one whose revision is no number are sent no image.
TEST_F(LinuxRoad, OnlyTheProcessorsThePackageFlashesAreSentTheirImage) {
    Serve("<machine>" +
          Adapter(0, Processor(5, "SEP-PRODUCT-01", "1.40", "VKCU0001") +
                         Processor(6, "SEP-PRODUCT-01", "2.00", "VKCU0002") +
                         Processor(7, "SEP-PRODUCT-77", "1.40", "VKCU0003") +
                         Processor(8, "SEP-PRODUCT-01", "X.YZ", "VKCU0004") +
                         Processor(9, "SEP-PRODUCT-01", "1.40", "VKCU0005")) +
          "</machine>");
    const EngineTest::MainJobOutcome outcome = RunQuietly();
    ASSERT_TRUE(outcome.installed);
    for (const char* address : {"0:0:7:0", "0:0:8:0"}) {
        EXPECT_TRUE(kernel_->TimeOutsOf(address, 0x3B).empty()) << address << " was sent an image";
    }
    for (const char* address : {"0:0:5:0", "0:0:6:0", "0:0:9:0"}) {
        EXPECT_EQ(1u, kernel_->TimeOutsOf(address, 0x3B).size()) << address;
        EXPECT_EQ("2.00", ProcessorAt(address)->Firmware().Revision()) << address;
    }
    std::vector<std::string> lines = Outcome::DeviceLines(records_);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{
                  "processor SEP-PRODUCT-01 (\\\\.\\Scsi0:, SCSI:0:5:0): 1.40 -> 2.00, updated",
                  "processor SEP-PRODUCT-01 (\\\\.\\Scsi0:, SCSI:0:6:0): 2.00 -> 2.00, updated",
                  "processor SEP-PRODUCT-01 (\\\\.\\Scsi0:, SCSI:0:8:0): X.YZ -> unchanged, not flashed (its revision "
                  "\"X.YZ\" cannot be read as a version)",
                  "processor SEP-PRODUCT-01 (\\\\.\\Scsi0:, SCSI:0:9:0): 1.40 -> 2.00, updated",
              }),
              lines);
}

// A processor that already ran the package's version, flashed again (as
// Install flashes every supported one) and whose download failed: read
// again it runs that version, as before, so nothing says its image took;
// its failure stands. The old one beside it is flashed.
TEST_F(LinuxRoad, AFailedFlashOfAProcessorAlreadyAtTheVersionIsNotReadAsUpdated) {
    Serve("<machine>" +
          Adapter(0, Processor(5, "SEP-PRODUCT-01", "1.40", "VKRF0001") +
                         Processor(6, "SEP-PRODUCT-01", "2.00", "VKRF0002")) +
          "</machine>");
    ProcessorAt("0:0:6:0")->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 4, 0x44, 0},
                                                  Platform::Sim::kForever, 0x3B);
    const EngineTest::MainJobOutcome outcome = RunQuietly();
    ASSERT_TRUE(outcome.installed);
    ASSERT_EQ(2u, records_.size());
    for (const Outcome::Record& record : records_) {
        SCOPED_TRACE(record.before);
        if (record.before == "2.00") {
            EXPECT_NE(Outcome::Result::Updated, record.result) << record.cause;
            EXPECT_NE(Outcome::Result::Unchanged, record.result) << record.cause;
        } else {
            EXPECT_EQ(Outcome::Result::Updated, record.result) << record.cause;
        }
    }
    EXPECT_EQ(std::string::npos, outcome.installText.find("Complete Success")) << outcome.installText;
}

// A processor that answers a unit attention (a power-on's 29h/00h on the
// discovery's first INQUIRY, or "microcode has been changed" 3Fh/01h on the
// first command after it activated its image, the read-back's INQUIRY) is
// found, flashed and read again: updated, its image sent once.
TEST_F(LinuxRoad, AProcessorsUnitAttentionsAreSentAgainNotTakenForAFailure) {
    Serve("<machine>" +
          Adapter(0, Processor(5, "SEP-PRODUCT-01", "1.30", "VKUA0001") +
                         Processor(6, "SEP-PRODUCT-20", "1.30", "VKUA0002", "attention-after-activation=\"yes\"")) +
          "</machine>");
    ProcessorAt("0:0:5:0")->ScriptUnitAttention(2, 0x29, 0x00);
    const EngineTest::MainJobOutcome outcome = RunQuietly();
    ASSERT_TRUE(outcome.installed);
    EXPECT_NE(std::string::npos, outcome.installText.find("Complete Success")) << outcome.installText;
    ASSERT_EQ(2u, records_.size()) << said_;
    for (const Outcome::Record& record : records_) {
        SCOPED_TRACE(record.product);
        EXPECT_EQ(Outcome::Result::Updated, record.result) << record.cause;
        EXPECT_EQ("2.00", record.after);
    }
    for (const char* address : {"0:0:5:0", "0:0:6:0"}) {
        EXPECT_EQ("2.00", ProcessorAt(address)->Firmware().Revision()) << address;
    }
    EXPECT_EQ(std::string::npos, LogText().find("could not read")) << LogText();
}

// A processor that takes its time over a download's WRITE BUFFER: one
// that answers within the download's time-out is flashed, its one image
// sent once; one the kernel gives up on (the device carries the command out
// all the same) is read again before its record is decided: the processor
// that activated its image is updated, the one that did not is never.
struct HeldChunk {
    const char* name;
    const char* product; // SEP-PRODUCT-01 activates with its one chunk; -20 after its download
    uint64_t milliseconds;
    bool runsNew; // what the processor runs afterwards, and what its record says
};

class LinuxRoadHeldChunk : public LinuxRoad, public ::testing::WithParamInterface<HeldChunk> {};

TEST_P(LinuxRoadHeldChunk, IsUpdatedOnlyWhenTheProcessorRunsItsImage) {
    const HeldChunk& c = GetParam();
    Serve("<machine>" + Adapter(0, Processor(5, c.product, "1.30", "VKHC0001")) + "</machine>");
    kernel_->HoldCommands("0:0:5:0", 0x3B, c.milliseconds, -1);
    const EngineTest::MainJobOutcome outcome = RunQuietly();
    ASSERT_TRUE(outcome.installed);
    const std::vector<unsigned> timeOuts = kernel_->TimeOutsOf("0:0:5:0", 0x3B);
    ASSERT_FALSE(timeOuts.empty());
    for (unsigned timeOut : timeOuts) {
        EXPECT_GE(timeOut, 120000u);
    }
    ASSERT_TRUE(ProcessorAt("0:0:5:0"));
    EXPECT_EQ(c.runsNew ? "2.00" : "1.30", ProcessorAt("0:0:5:0")->Firmware().Revision());
    ASSERT_EQ(1u, records_.size());
    const Outcome::Record& record = records_[0];
    if (c.runsNew) {
        EXPECT_EQ(Outcome::Result::Updated, record.result) << record.cause;
        EXPECT_EQ("2.00", record.after);
        EXPECT_NE(std::string::npos, outcome.installText.find("Complete Success")) << outcome.installText;
    } else {
        // Read again, it runs its old image: its failure stands.
        EXPECT_TRUE(record.result == Outcome::Result::Failed || record.result == Outcome::Result::PossiblyChanged)
            << Outcome::ResultWord(record.result) << ": " << record.cause;
    }
    if (c.milliseconds < 120000) {
        EXPECT_EQ(std::string::npos, said_.find("time")) << said_;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, LinuxRoadHeldChunk,
    ::testing::Values(HeldChunk{"answered_after_1_5_s", "SEP-PRODUCT-01", 1500, true},
                      HeldChunk{"answered_after_10_s", "SEP-PRODUCT-01", 10000, true},
                      HeldChunk{"activation_answered_after_45_s", "SEP-PRODUCT-01", 45000, true},
                      HeldChunk{"download_answered_after_45_s", "SEP-PRODUCT-20", 45000, true},
                      HeldChunk{"aborted_the_processor_activated", "SEP-PRODUCT-01", 130000, true},
                      HeldChunk{"aborted_the_download_left_unactivated", "SEP-PRODUCT-20", 130000, false}),
    [](const ::testing::TestParamInfo<HeldChunk>& info) { return std::string(info.param.name); });

// A download whose last WRITE BUFFER the target ended with CHECK CONDITION
// (NOT READY, LOGICAL UNIT COMMUNICATION FAILURE 08h/00h: a target that gave
// up on a slow device) while the processor still took the chunk and
// activated it, as a TCMU backstore's own time-out does: read again after
// the failure, a processor that ran another revision and now runs the
// package's is updated; one whose command was not carried out keeps its
// failure, `after` the revision it reads, and is possibly changed (nothing
// tells the run that its command was not carried out); one already at the
// package's version when chosen keeps its failure. Busy with the command a
// while after it was answered, the processor is waited for.
struct GaveUp {
    const char* name;
    const char* product; // SEP-PRODUCT-01 activates with its one chunk; -20 after its download
    const char* revision;
    bool carriedOut;
    bool updated;
    const char* after; // what the record says it runs
    size_t downloads;  // the WRITE BUFFERs of the product's download
    size_t imageBytes; // the package's image of SEP-PRODUCT-01 (0: the sample's, one chunk)
    // The processor is still busy with the command the target gave up on:
    // after its activation, this many INQUIRYs reach it past their time-out.
    int busyInquiries;
};

class LinuxRoadTargetGaveUp : public LinuxRoad, public ::testing::WithParamInterface<GaveUp> {};

TEST_P(LinuxRoadTargetGaveUp, TheRecordIsWhatTheProcessorReadsBack) {
    const GaveUp& c = GetParam();
    // The last of the download's WRITE BUFFERs is the one the target fails.
    const size_t downloads = c.downloads;
    if (c.imageBytes != 0) {
        Platform::Sim::Bytes payload(c.imageBytes - Platform::Sim::kFirmwareHeaderSize);
        for (size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<uint8_t>(i * 7);
        }
        const Platform::Sim::Bytes image = Platform::Sim::BuildFirmwareImage("2.00", payload);
        std::ofstream("sep01-2.00.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // One at the package's version is flashed when an update applies: an
    // old processor of another product beside it.
    const bool current = std::string(c.revision) == "2.00";
    Serve("<machine>" +
          Adapter(0, Processor(5, c.product, c.revision, "VKGU0001") +
                         (current ? Processor(6, "SEP-PRODUCT-20", "1.30", "VKGU0002") : std::string())) +
          "</machine>");
    const Platform::Sim::Sense gaveUp{Platform::Sim::SenseFormat::Fixed, 0x02, 0x08, 0x00};
    if (c.busyInquiries != 0) {
        ProcessorAt("0:0:5:0")->OnActivation(
            [this, &c] { kernel_->HoldCommands("0:0:5:0", 0x12, 600000, c.busyInquiries); });
    }
    if (c.carriedOut) {
        ProcessorAt("0:0:5:0")->ScriptCheckConditionCarriedOut(static_cast<int>(downloads - 1), gaveUp, 1, 0x3B);
    } else {
        ProcessorAt("0:0:5:0")->ScriptCheckConditionAfter(static_cast<int>(downloads - 1), gaveUp, 1, 0x3B);
    }
    const EngineTest::MainJobOutcome outcome = RunQuietly();
    ASSERT_TRUE(outcome.installed);
    EXPECT_EQ(downloads, kernel_->TimeOutsOf("0:0:5:0", 0x3B).size());
    ASSERT_EQ(current ? 2u : 1u, records_.size()) << said_;
    const Outcome::Record& record = records_[0].product == c.product ? records_[0] : records_[1];
    EXPECT_EQ(c.after, ProcessorAt("0:0:5:0")->Firmware().Revision());
    if (c.updated) {
        EXPECT_EQ(Outcome::Result::Updated, record.result) << Outcome::ResultWord(record.result) << ": " << record.cause;
        EXPECT_NE(std::string::npos, outcome.installText.find("Complete Success")) << outcome.installText;
    } else {
        // The target gave up on its command: the run cannot know that the
        // processor did not carry it out, so it is never called unchanged.
        EXPECT_EQ(Outcome::Result::PossiblyChanged, record.result)
            << Outcome::ResultWord(record.result) << ": " << record.cause;
        EXPECT_NE(std::string::npos, record.cause.find("the target gave up on a command")) << record.cause;
        EXPECT_EQ(std::string::npos, outcome.installText.find("Complete Success")) << outcome.installText;
    }
    EXPECT_EQ(c.after, Outcome::RunsAfter(record)) << record.cause;
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, LinuxRoadTargetGaveUp,
    ::testing::Values(
        GaveUp{"activated_with_its_chunk", "SEP-PRODUCT-01", "1.30", true, true, "2.00", 1, 0, 0},
        GaveUp{"activated_with_its_third_chunk", "SEP-PRODUCT-01", "1.30", true, true, "2.00", 3, 10000, 0},
        GaveUp{"activated_after_its_download", "SEP-PRODUCT-20", "1.30", true, true, "2.00", 2, 0, 0},
        GaveUp{"activated_and_busy_a_while", "SEP-PRODUCT-01", "1.30", true, true, "2.00", 3, 10000, 3},
        GaveUp{"activated_after_its_download_and_busy", "SEP-PRODUCT-20", "1.30", true, true, "2.00", 2, 0, 3},
        GaveUp{"chunk_not_carried_out", "SEP-PRODUCT-01", "1.30", false, false, "1.30", 1, 0, 0},
        GaveUp{"third_chunk_not_carried_out", "SEP-PRODUCT-01", "1.30", false, false, "1.30", 3, 10000, 0},
        GaveUp{"activation_not_carried_out", "SEP-PRODUCT-20", "1.30", false, false, "1.30", 2, 0, 0},
        GaveUp{"already_at_the_version", "SEP-PRODUCT-01", "2.00", true, false, "2.00", 1, 0, 0}),
    [](const ::testing::TestParamInfo<GaveUp>& info) { return std::string(info.param.name); });

} // namespace
