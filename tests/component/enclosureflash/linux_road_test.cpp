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
#include "platform/sim/machine.h"
#include "platform/sim/machine_xml.h"
#include "sysmod/cache/cache_switches.h"

#include "main_job_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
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
                      const std::string& serial) {
    std::string hex;
    for (char c : serial) {
        char byte[3];
        std::snprintf(byte, sizeof(byte), "%02X", static_cast<unsigned char>(c));
        hex += byte;
    }
    std::string padded = product + std::string(16 - product.size(), ' ');
    return "<sep bus=\"0\" target=\"" + std::to_string(target) + "\" lun=\"0\" type=\"0xD\" vendor=\"VASKSIM\" "
           "product=\"" + padded + "\" revision=\"" + revision + "\" enclosure-services=\"yes\">"
           "<reply opcode=\"0x12\" page=\"0x80\" data=\"00800008" + hex + "\"/>"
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

} // namespace
