// The concrete transport devices with the command-timing flag off (as at
// load): no timing lines; the SCSI execute judges the SCSI status.
#include "sysmod/transports/concrete_devices.h"

#include "platform/sim/drive/scsi_disk.h"
#include "sysmod/commands/ata_commands.h"
#include "sysmod/commands/nvme_commands.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/commands/smp_csmi_commands.h"
#include "tests/sysmod/commands/command_test_support.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

using namespace Interface::SysMod;
using namespace CommandTests;

namespace {

class Transports : public SimulatedPort {};

TEST_F(Transports, ScsiExecuteIsTrueOnlyForGood) {
    auto disk = std::make_shared<Platform::Sim::ScsiDisk>();
    std::string node = Attach(1, disk);
    ConcreteSCSIDevice device(node);
    Platform::BYTE buffer[95];
    ReportStandardInquiry inquiry(buffer);
    EXPECT_TRUE(ScsiCommand::Send(inquiry, device));
    // The same inquiry object and device are sent again, so the scripted check condition is the
    // only thing that differs from the passing send above.
    disk->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 0});
    EXPECT_FALSE(ScsiCommand::Send(inquiry, device));
    // Status 2 is CHECK CONDITION in SCSI. Reading it back shows that the disk answered and that
    // the false result came from a status other than GOOD (0).
    EXPECT_EQ(2, inquiry.GetSCSIStatus());
    EXPECT_EQ(node, device.GetNodeAddress());
}

TEST_F(Transports, RescanReachesTheAdapter) {
    ConcreteSCSIDevice device(NodeOf(1));
    EXPECT_TRUE(device.RescanBus());
    EXPECT_EQ(1u, adapter->RescanCount());
    EXPECT_FALSE(device.IsSISExpander());
    EXPECT_FALSE(device.IsReservedQueryOn());
}

TEST_F(Transports, NoTimingLinesWhileTheFlagIsOff) {
    // An assert, not an expect: with the flag already on, each execute below would write a line,
    // so the test stops here.
    ASSERT_FALSE(IsCommandTimingOn());
    std::string node = NodeOf(1);
    // Must be constructed before the first send, because it reports only lines logged after its
    // construction.
    TestSupport::TraceLogCapture log;
    ConcreteSCSIDevice scsi(node);
    Platform::BYTE buffer[95];
    ReportStandardInquiry inquiry(buffer);
    // Results are ignored here and below, since with the flag on a timing line is written whether
    // or not the command succeeds.
    ScsiCommand::Send(inquiry, scsi);
    SMPCommand smp;
    SMPCommand::Send(smp, scsi);
    ConcreteATADevice ata(node);
    ATAIdentify identify;
    ATACommand::Send(identify, ata);
    ConcreteNVMEDevice nvme(node);
    NVMEGetLogPage page;
    NVMECommand::Send(page, nvme);
    ConcreteCSMIDevice csmi(node);
    CSMIPauseResumeActivity resume(0);
    CSMIPauseResumeActivity::Send(resume, csmi);
    ConcreteLogicalIODevice logical(node);
    LogicalIOCommand io;
    logical.Execute(io);
    // Lines at every captured mask are searched, not just mask 1, for the wording of lines such as
    // "ATA Command took 0.000000 seconds".
    for (const TestSupport::LoggedLine& line : log.Lines()) {
        EXPECT_EQ(std::string::npos, line.text.find(" took ")) << line.text;
    }
}

TEST_F(Transports, CsmiExecuteWithoutPayloadSendsNothing) {
    ConcreteCSMIDevice device(SenderTests::Node("\\\\.\\Scsi2:", "3", "CSMI:3:5000C50012345678"));
    EXPECT_FALSE(device.Execute(nullptr));
    // False alone could also mean a request that failed; the empty log shows that none reached the
    // machine.
    EXPECT_TRUE(machine->RequestLog().empty());
}

} // namespace
