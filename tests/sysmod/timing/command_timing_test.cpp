// With the command-timing flag on, every execute of a concrete transport
// device writes one line at mask 1 after the command returned, whatever its
// result; the bus rescan and the adapter control write none.
#include "sysmod/transports/concrete_devices.h"

#include "platform/sim/machine.h"
#include "sysmod/commands/ata_commands.h"
#include "sysmod/commands/nvme_commands.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/commands/smp_csmi_commands.h"
#include "sysmod/scsi_status.h"
#include "tests/sysmod/sender_test_support.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Interface::SysMod;

namespace {

std::vector<std::string> TimingLines(const TestSupport::TraceLogCapture& log) {
    std::vector<std::string> lines;
    for (const TestSupport::LoggedLine& line : log.Lines()) {
        if (line.text.find(" took ") != std::string::npos) {
            EXPECT_EQ(1, line.mask) << line.text;
            lines.push_back(line.text);
        }
    }
    return lines;
}

TEST(CommandTiming, OneLinePerCommandWhateverItsResult) {
    ASSERT_TRUE(SetCommandTimingOnce(true));
    ASSERT_TRUE(IsCommandTimingOn());
    // No machine: every node fails to open, so each command fails quickly.
    Platform::Sim::UninstallMachine();
    std::string node = SenderTests::Node("\\\\.\\Scsi9:", "5", "SCSI:0:1:0");
    TestSupport::TraceLogCapture log;

    ConcreteSCSIDevice scsi(node);
    Platform::BYTE buffer[95];
    ReportStandardInquiry inquiry(buffer);
    EXPECT_FALSE(ScsiCommand::Send(inquiry, scsi));
    SMPCommand smp;
    smp.GetRequest()->function = 0x10;
    EXPECT_FALSE(SMPCommand::Send(smp, scsi));
    EXPECT_FALSE(scsi.RescanBus());
    EXPECT_FALSE(scsi.SendSISAPIControl(1));
    EXPECT_FALSE(scsi.IsReservedQueryOn());

    ConcreteLogicalIODevice logical(node);
    LogicalIOCommand io;
    EXPECT_FALSE(logical.Execute(io));
    ConcreteATADevice ata(node);
    ATAIdentify identify;
    EXPECT_FALSE(ATACommand::Send(identify, ata));
    ConcreteCSMIDevice csmi(node);
    CSMIPauseResumeActivity pause(1);
    EXPECT_FALSE(CSMIPauseResumeActivity::Send(pause, csmi));
    ConcreteNVMEDevice nvme(node);
    NVMEIdentifyController controller;
    EXPECT_FALSE(NVMECommand::Send(controller, nvme));

    // The virtual clock did not move during the commands.
    EXPECT_EQ((std::vector<std::string>{
                  "SCSI Command 0x12 took 0.000000 seconds",
                  "SMP Command 0x10 took 0.000000 seconds",
                  "Logical IO Command took 0.000000 seconds",
                  "ATA Command took 0.000000 seconds",
                  "CSMI Command took 0.000000 seconds",
                  "NVME Command took 0.000000 seconds",
              }),
              TimingLines(log));
}

} // namespace
