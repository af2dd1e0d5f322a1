// A processor that restarts after it activates its image: it leaves the bus
// for a while and comes back, at its place or as a new device at another
// address, running its new image or the one before; the run reads it again
// once it is back, waits for it a bounded time, and records what it finds
// (the simulated machine on virtual time, its processors behind a plain
// SCSI adapter).
#include "component/enclosureflash/engine/outcome/device_outcome.h"
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "core/devices/device.h"
#include "core/devices/device_factory.h"
#include "platform/process/environment.h"
#include "platform/sim/adapters/adapter.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_xml.h"
#include "platform/threads/clock.h"
#include "sysmod/cache/cache_switches.h"

#include "main_job_fixture.h"
#include "processor_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Machine;
using Platform::Sim::Sep;

// A processor at 0:target:0 of the product and revision, with its serial
// number page (8 characters) and no identification page, `more` added to
// its element.
std::string Processor(unsigned target, const std::string& product, const std::string& revision,
                      const std::string& serial, const std::string& more = "") {
    return "<sep bus=\"0\" target=\"" + std::to_string(target) +
           "\" lun=\"0\" type=\"0xD\" vendor=\"VASKSIM\" product=\"" + product +
           std::string(16 - product.size(), ' ') + "\" revision=\"" + revision + "\" " + more +
           ">" + "<reply opcode=\"0x12\" page=\"0x80\" data=\"" +
           EngineTest::SerialPageHex(serial) + "\"/></sep>";
}

std::string MachineText(const std::string& processors) {
    return "<machine><adapter driver=\"scsi-port\" path=\"\\\\.\\Scsi0:\" vendor-id=\"0xE7A6\" "
           "device-id=\"0xC01\" "
           "subsystem-vendor-id=\"0xE7A1\" subsystem-device-id=\"0xB000\" "
           "instance-id=\"PCI\\VEN_E7A6&amp;DEV_0C01\\5&amp;1\" "
           "service=\"VKSAS\" description=\"SAS host bus adapter\" location=\"PCI bus 5, device 0, "
           "function 0\" "
           "ui-number=\"2\">" +
           processors + "</adapter></machine>";
}

class ProcessorReturn : public EngineTest::MainJobFixture {
protected:
    void SetUp() override {
        MainJobFixture::SetUp();
        CopyPackage("plain");
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
    }
    void TearDown() override {
        Platform::UnsetEnvironmentText("VASK_RETURN_WAIT_SECONDS");
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
        MainJobFixture::TearDown();
    }

    // The run on the machine; its records as the Install ended them.
    EngineTest::MainJobOutcome Run(const std::string& processors) {
        std::string error;
        machine_ = Platform::Sim::ReadMachineXml(MachineText(processors), error);
        EXPECT_TRUE(machine_) << error;
        if (!machine_) {
            return EngineTest::MainJobOutcome();
        }
        Platform::Sim::InstallMachine(machine_);
        started_ = Platform::TickMilliseconds();
        EngineTest::MainJobOutcome outcome = RunMainJob(nullptr, [this] {
            records_ = Outcome::CurrentRecords();
            ended_ = Platform::TickMilliseconds();
        });
        return outcome;
    }

    const Outcome::Record* RecordOf(const std::string& product) const {
        for (const Outcome::Record& record : records_) {
            if (record.product == product) {
                return &record;
            }
        }
        return nullptr;
    }

    std::shared_ptr<Sep> ProcessorAt(uint8_t target) const {
        return std::dynamic_pointer_cast<Sep>(machine_->Adapters()[0]->ScsiTargetAt(0, target, 0));
    }

    std::shared_ptr<Machine> machine_;
    std::vector<Outcome::Record> records_;
    uint64_t started_ = 0;
    uint64_t ended_ = 0;
};

// Back 20 s after its activation, as a new device at 0:7:0: found by its
// serial number, read there, updated; its record and line name the new
// place, and it is one device.
TEST_F(ProcessorReturn, OneThatComesBackAtANewAddressIsUpdatedThere) {
    const EngineTest::MainJobOutcome outcome = Run(Processor(
        5, "SEP-PRODUCT-01", "1.40", "VKRT0001", "restart-away=\"20000\" restart-at=\"0:7:0\""));
    ASSERT_TRUE(outcome.installed);
    EXPECT_NE(std::string::npos, outcome.installText.find("Complete Success"))
        << outcome.installText;
    ASSERT_EQ(1u, records_.size());
    const Outcome::Record& record = records_[0];
    EXPECT_EQ(Outcome::Result::Updated, record.result) << record.cause;
    EXPECT_EQ("2.00", Outcome::RunsAfter(record));
    EXPECT_EQ(Outcome::DeviceLines(records_),
              std::vector<std::string>{
                  "processor SEP-PRODUCT-01 (\\\\.\\Scsi0:, SCSI:0:7:0): 1.40 -> 2.00, updated"});
    EXPECT_NE(std::string::npos, record.uniqueId.find("SCSI:0:7:0")) << record.uniqueId;
    ASSERT_TRUE(ProcessorAt(7));
    EXPECT_EQ("2.00", ProcessorAt(7)->Firmware().Revision());
    EXPECT_FALSE(ProcessorAt(5));
    // It was waited for, not given up on.
    EXPECT_NE(std::string::npos, LogText().find("waiting for it to come back")) << LogText();
}

// Back at its place running the image it ran before (its new one did not
// start): failed, and it runs what it was read at.
TEST_F(ProcessorReturn, OneThatComesBackAtTheOldVersionKeepsItsFailure) {
    const EngineTest::MainJobOutcome outcome =
        Run(Processor(5, "SEP-PRODUCT-01", "1.40", "VKRT0002",
                      "restart-away=\"15000\" restart-falls-back=\"yes\""));
    ASSERT_TRUE(outcome.installed);
    ASSERT_EQ(1u, records_.size());
    const Outcome::Record& record = records_[0];
    EXPECT_TRUE(record.result == Outcome::Result::Failed ||
                record.result == Outcome::Result::PossiblyChanged)
        << Outcome::ResultWord(record.result);
    EXPECT_EQ("1.40", Outcome::RunsAfter(record)) << record.cause;
    EXPECT_EQ(std::string::npos, outcome.installText.find("Complete Success"))
        << outcome.installText;
}

// Never back: possibly changed once the bound passed, its cause saying how
// long it was waited for; the bound is a setting.
TEST_F(ProcessorReturn, OneThatNeverComesBackIsPossiblyChangedAfterTheBound) {
    struct Row {
        const char* setting; // VASK_RETURN_WAIT_SECONDS; null: the default
        unsigned seconds;
    } rows[] = {{nullptr, 120}, {"30", 30}, {"0", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        if (row.setting != nullptr) {
            Platform::SetEnvironmentText("VASK_RETURN_WAIT_SECONDS", row.setting);
        }
        Core::DeviceFactory().GetRootDevice()->Reset();
        Interface::SysMod::CacheResetForTesting();
        const EngineTest::MainJobOutcome outcome =
            Run(Processor(5, "SEP-PRODUCT-01", "1.40", "VKRT0003", "restart-away=\"forever\""));
        ASSERT_TRUE(outcome.installed);
        ASSERT_EQ(1u, records_.size());
        const Outcome::Record& record = records_[0];
        EXPECT_EQ(Outcome::Result::PossiblyChanged, record.result) << record.cause;
        const std::string said = row.seconds == 0
                                     ? std::string("not found again after the flash")
                                     : "not found again after the flash (waited " +
                                           std::to_string(row.seconds) + " s for it to come back)";
        EXPECT_NE(std::string::npos, record.cause.find(said)) << record.cause;
        EXPECT_EQ(std::string::npos, outcome.installText.find("Complete Success"))
            << outcome.installText;
        // The wait is the bound's, on the platform's clock.
        EXPECT_GE(ended_ - started_, row.seconds * 1000u);
        Platform::Sim::UninstallMachine();
    }
}

// Two processors, one of which restarts: each has its own outcome, both
// updated, the one that stayed read at once.
TEST_F(ProcessorReturn, OfTwoProcessorsOnlyTheOneThatRestartsIsWaitedFor) {
    const EngineTest::MainJobOutcome outcome =
        Run(Processor(5, "SEP-PRODUCT-01", "1.40", "VKRT0004", "restart-away=\"25000\"") +
            Processor(6, "SEP-PRODUCT-01", "1.40", "VKRT0005"));
    ASSERT_TRUE(outcome.installed);
    ASSERT_EQ(2u, records_.size());
    for (const Outcome::Record& record : records_) {
        SCOPED_TRACE(record.box);
        EXPECT_EQ(Outcome::Result::Updated, record.result) << record.cause;
        EXPECT_EQ("2.00", Outcome::RunsAfter(record));
    }
    EXPECT_NE(std::string::npos, outcome.installText.find("Complete Success"))
        << outcome.installText;
    for (uint8_t target : {5, 6}) {
        ASSERT_TRUE(ProcessorAt(target));
        EXPECT_EQ("2.00", ProcessorAt(target)->Firmware().Revision());
    }
}

} // namespace
