// ATA, NVMe, SMP and CSMI commands: the registers and buffers they send, what
// they make of the answers, and how their sends judge the outcome.
#include "sysmod/commands/ata_commands.h"
#include "sysmod/commands/nvme_commands.h"
#include "sysmod/commands/smp_csmi_commands.h"

#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/drive/sata_drive.h"
#include "tests/sysmod/commands/command_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Interface::SysMod;
using namespace CommandTests;
using Platform::BYTE;
using Platform::DWORD;

namespace {

// These paths differ from PORT_PATH, so a test can add its own HBA or NVMe adapter to the machine
// beside the SCSI port that the fixture sets up.
const char HBA_PATH[] = "\\\\.\\Scsi2:";
const char NVME_PATH[] = "\\\\.\\Scsi4:";
const Platform::Sim::SasAddress SAS = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};

// Adds a simulated SATA drive at bus 0, target 0 to the simulated port. ATA tests reach it through
// ataNode; the NVMe, SMP and CSMI tests leave it idle and use devices of their own.
class DeviceCommands : public SimulatedPort {
protected:
    void SetUp() override {
        // The base must go first: it creates the machine and the adapter that the drive is
        // attached to below.
        SimulatedPort::SetUp();
        sata = std::make_shared<Platform::Sim::SataDrive>();
        adapter->AddScsiTarget(0, 0, 0, sata);
        ataNode = SenderTests::Node(PORT_PATH, "5", "", "SCSI:0:0:0", "", "SCSIPT");
    }

    // Shared with the adapter, so a test can script the drive and inspect what it received while
    // commands run against it.
    std::shared_ptr<Platform::Sim::SataDrive> sata;
    std::string ataNode;
};

// IDENTIFY data with ATA strings (two characters a word, the first in the
// high byte) and a world wide name.
Bytes IdentifyData() {
    Bytes data(512, 0);
    // XOR with 1 swaps the two places of each word: for "SERIAL" at offset 20, S goes to byte 21
    // and E to byte 20. With an odd length the last character lands one byte further on and leaves
    // a zero before it.
    auto put = [&](size_t offset, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            data[offset + (i ^ 1)] = static_cast<uint8_t>(text[i]);
        }
    };
    put(20, "SERIAL-0123456789-AB");
    put(46, "FW1.2345");
    // This text has 39 characters, so its final R is stored at byte 93 and byte 92 stays zero.
    // Once swapped, R is at 92, which is why the test compares 39 characters and not 40.
    put(54, "VASK SIMULATED SATA MODEL NUMBER 40 CHR");
    // Bytes 216 to 223 become 0x50 to 0x57 in rising order, so a swapped pair is easy to
    // recognise: 0x51 then 0x50.
    for (int i = 0; i < 8; ++i) {
        data[216 + i] = static_cast<uint8_t>(0x50 + i);
    }
    return data;
}

// The drive holds word-swapped text, yet the buffer reads as plain strings after Send. The swap is
// therefore part of a successful Send, and a caller must not swap these fields again.
TEST_F(DeviceCommands, IdentifyReadsItsTextFieldsInOrder) {
    sata->Ata().SetIdentify(IdentifyData());
    ConcreteATADevice device(ataNode);
    ATAIdentify identify;
    ASSERT_TRUE(ATACommand::Send(identify, device));
    const BYTE* data = identify.Data();
    EXPECT_EQ("SERIAL-0123456789-AB", std::string(reinterpret_cast<const char*>(data + 20), 20));
    EXPECT_EQ("FW1.2345", std::string(reinterpret_cast<const char*>(data + 46), 8));
    EXPECT_EQ("VASK SIMULATED SATA MODEL NUMBER 40 CHR",
              std::string(reinterpret_cast<const char*>(data + 54), 39));
    EXPECT_EQ(0x51, data[216]); // the world wide name's words byte-swapped
    EXPECT_EQ(0x50, data[217]);
    EXPECT_EQ(0xEC, identify.GetRequest()->currentRegisters[6]);
    EXPECT_TRUE(identify.GetBypassCache());
    std::string registers = ATACommand::FormatRegisters(identify);
    // The text has two hex digits per register and a space between them: eleven registers take 22
    // digits and 10 spaces, 32 characters.
    EXPECT_EQ(32u, registers.size());
    EXPECT_EQ(std::string(" "), registers.substr(2, 1));
}

TEST_F(DeviceCommands, FailedSendSkipsPostProcessingButRefreshesRegisters) {
    sata->Ata().SetIdentify(IdentifyData());
    // Makes the drive answer command 0xEC, the one ATAIdentify sends, with error value 0x04. The
    // identify data is set as well, so an untouched buffer comes from the failure and not from a
    // lack of data.
    sata->Ata().ScriptError(0x04, 1, 0xEC);
    ConcreteATADevice device(ataNode);
    ATAIdentify identify;
    EXPECT_FALSE(ATACommand::Send(identify, device));
    EXPECT_EQ(0, identify.Data()[20]);                    // nothing swapped into place
    EXPECT_EQ(0x04, identify.GetReturnedRegisters()[0]);  // the error register
    EXPECT_EQ(0x41, identify.GetReturnedRegisters()[10]); // DRDY | ERR
    EXPECT_EQ("04", ATACommand::FormatRegisters(identify).substr(0, 2));
}

// Follows the log address, page and count from the constructor into the registers, and then to the
// drive. Register 1 holds the sector count, 2 the log address 0x04 and 3 the page number.
TEST_F(DeviceCommands, ReadLogExtRegisters) {
    sata->Ata().SetLogPage(0x04, 1, Bytes(512, 0x3C));
    BYTE buffer[512] = {};
    ConcreteATADevice device(ataNode);
    ATAReadLogExt command(0x04, 1, 1, buffer, 512);
    ASSERT_TRUE(ATACommand::Send(command, device));
    const ATARequest* request = command.GetRequest();
    EXPECT_EQ(1, request->currentRegisters[1]);
    EXPECT_EQ(0x04, request->currentRegisters[2]);
    EXPECT_EQ(0x01, request->currentRegisters[3]);
    EXPECT_EQ(0x2F, request->currentRegisters[6]);
    EXPECT_EQ(0u, request->direction);
    EXPECT_EQ(512u, request->dataLength);
    // The last byte of the caller's buffer is checked, so a transfer that stopped short of 512
    // bytes would fail here.
    EXPECT_EQ(0x3C, buffer[511]);
    // The request only shows what was built. This looks at the command the drive got, after it
    // passed through the device and the adapter.
    const Platform::Sim::AtaCommand& received = sata->Ata().Received().back();
    EXPECT_EQ(0x04, received.current[2]);
    EXPECT_EQ(0x01, received.current[3]);
}

// Takes one drive through running, failed, cleared and completed sanitize states. A new status
// command is built for each query, so no answer can be left over from an earlier one.
TEST_F(DeviceCommands, SanitizeStatusFromTheDrive) {
    ConcreteATADevice device(ataNode);
    sata->Ata().SetSanitizeState(Platform::Sim::SanitizeState::InProgress, 0x8123);
    ATAGetSanitizeStatus running;
    ASSERT_TRUE(ATACommand::Send(running, device));
    // 0x4000 is the in-progress flag; the progress is a separate 16-bit value and comes back
    // exactly as it was set, 0x8123.
    EXPECT_EQ(0x4000, running.StatusFlags());
    EXPECT_EQ(0x8123, running.Progress());
    EXPECT_TRUE(running.ProgressValid());
    EXPECT_FALSE(running.HasFixedSense());
    const Platform::Sim::AtaCommand& received = sata->Ata().Received().back();
    EXPECT_EQ(0xB4, received.current[6]);
    EXPECT_EQ(0x00, received.current[0]);

    // A failed sanitize aborts the status until it is cleared.
    sata->Ata().SetSanitizeState(Platform::Sim::SanitizeState::Failed);
    ATAGetSanitizeStatus failed;
    EXPECT_FALSE(ATACommand::Send(failed, device));
    // Send returned false, but the returned registers are refreshed on failure too, so the abort
    // can still be told from them.
    EXPECT_TRUE(failed.IsAborted());
    ATAClearFailedSanitize clear;
    EXPECT_TRUE(ATACommand::Send(clear, device));
    EXPECT_EQ(Platform::Sim::SanitizeState::Idle, sata->Ata().GetSanitizeState());

    sata->Ata().SetSanitizeState(Platform::Sim::SanitizeState::Completed);
    // Switching the drive to fixed sense changes what HasFixedSense reports; the running query
    // above, made before the switch, gave false.
    sata->SetSenseFormat(Platform::Sim::SenseFormat::Fixed);
    ATAGetSanitizeStatus done;
    ASSERT_TRUE(ATACommand::Send(done, device));
    EXPECT_TRUE(done.HasFixedSense());
}

// An ATADevice that answers with fixed returned registers.
class RegisterDevice : public ATADevice {
public:
    // The reference to an array of 12 makes a table of another length a compile error. The
    // parameter hides the member of the same name, hence this-> in the copy.
    explicit RegisterDevice(const BYTE (&registers)[12]) {
        std::memcpy(this->registers, registers, 12);
    }
    // Reports success whatever the registers say, so the tests can check the accessors apart from
    // the outcome of the send.
    bool Execute(ATACommand& command) override {
        std::memcpy(command.GetRequest()->returnedRegisters, registers, 12);
        // Copied after the registers are filled in, so seen holds both the request as sent and the
        // answer given to it.
        seen = *command.GetRequest();
        return true;
    }
    BYTE registers[12];
    ATARequest seen;
};

TEST_F(DeviceCommands, SanitizeStatusAccessorsAndRequests) {
    // Each value is put together from separate registers: flags 0x8001 from 0x80 in register 1 and
    // 0x01 in register 2, progress 0x1234 from 0x12 in register 6 and 0x34 in register 4. The 0x04
    // in register 0 reads as aborted, and the 0x70 in register 11 as fixed sense.
    const BYTE registers[12] = {0x04, 0x80, 0x01, 0, 0x34, 0, 0x12, 0x40, 0, 0, 0x50, 0x70};
    RegisterDevice device(registers);
    ATAGetSanitizeStatus status;
    ASSERT_TRUE(ATACommand::Send(status, device));
    EXPECT_EQ(0x8001, status.StatusFlags());
    EXPECT_EQ(0x1234, status.Progress());
    EXPECT_TRUE(status.ProgressValid());
    EXPECT_TRUE(status.IsAborted());
    EXPECT_TRUE(status.HasFixedSense());
    EXPECT_EQ(0xB4, device.seen.currentRegisters[6]);
    EXPECT_EQ(0, device.seen.currentRegisters[1]);
    EXPECT_EQ(5u, device.seen.direction);
    EXPECT_TRUE(status.GetBypassCache());
    EXPECT_TRUE(status.GetNoCacheStore());

    ATAClearFailedSanitize clear;
    ASSERT_TRUE(ATACommand::Send(clear, device));
    // The clear shares command 0xB4 with the status query; the 0x01 in register 1, which is 0 for
    // the query, sets them apart.
    EXPECT_EQ(0x01, device.seen.currentRegisters[1]);
    EXPECT_EQ(0xB4, device.seen.currentRegisters[6]);

    // Here the last byte is 0x72, descriptor sense, and the flag and progress registers are zero,
    // so neither fixed sense nor a valid progress may be reported.
    const BYTE descriptor[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x72};
    RegisterDevice other(descriptor);
    ATAGetSanitizeStatus again;
    // The timeout is set on the command before Send and must arrive in the request the device
    // sees.
    again.SetTimeout(30);
    ASSERT_TRUE(ATACommand::Send(again, other));
    EXPECT_FALSE(again.HasFixedSense());
    EXPECT_FALSE(again.ProgressValid());
    EXPECT_EQ(30u, other.seen.timeout);
}

TEST_F(DeviceCommands, NvmeCommandsBuildTheirSubmissionEntries) {
    auto nvmeAdapter = machine->AddAdapter(Platform::Sim::DriverKind::Nvme, NVME_PATH);
    auto nvme = std::make_shared<Platform::Sim::NvmeDevice>();
    Bytes identify(4096, 0);
    // A single marker in otherwise zero data, at byte 4 where the controller's serial number
    // starts.
    identify[4] = 'S';
    nvme->SetIdentifyController(identify);
    Bytes health(512, 0x11);
    nvme->SetLogPage(0x02, health);
    nvmeAdapter->SetNvmeDevice(nvme);

    NVMEGetLogPage logPage;
    const BYTE* command = logPage.GetRequest()->command;
    // A new log page command fills its buffer with 0x55. The simulated log is all 0x11, so the
    // check of byte 511 after the send proves that the data reached the end of the buffer.
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(0x55, logPage.Data()[i]);
    }
    EXPECT_EQ(0x02, command[0]);
    // Bytes 4 to 7 are the namespace id; all ones asks for the log of the whole controller.
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF}), Bytes(command + 4, command + 8));
    // Byte 40 is the log id, 0x02. Bytes 42 and 43 hold the number of dwords less one, low byte
    // first: 0x007F is 127, so 128 dwords of 4 bytes, or 512 bytes.
    EXPECT_EQ((Bytes{0x02, 0x00, 0x7F, 0x00}), Bytes(command + 40, command + 44));
    EXPECT_EQ(512u, logPage.GetRequest()->dataLength);
    uint64_t address = 0;
    // The entry carries the address of the command's data buffer from byte 24 on, so that buffer
    // has to stay in place until the send is over. It is copied out because a byte array need not
    // be aligned for a 64-bit read.
    std::memcpy(&address, command + 24, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(logPage.Data()), address);

    ConcreteNVMEDevice device(SenderTests::Node(NVME_PATH, "", ""));
    ASSERT_TRUE(NVMECommand::Send(logPage, device));
    EXPECT_EQ(0x11, logPage.Data()[511]);

    NVMEIdentifyController controller;
    EXPECT_EQ(0x06, controller.GetRequest()->command[0]);
    // Byte 40 set to 1 selects the controller's identify data rather than a namespace's.
    EXPECT_EQ(1, controller.GetRequest()->command[40]);
    EXPECT_EQ(4096u, controller.GetRequest()->dataLength);
    ASSERT_TRUE(NVMECommand::Send(controller, device));
    EXPECT_EQ('S', controller.Data()[4]);
}

// An SCSIDevice whose SMP execute reports a result with a low-level status.
class SmpDevice : public SCSIDevice {
public:
    bool ExecuteSCSI(ScsiCommand&) override { return false; }
    bool IsReservedQueryOn() override { return false; }
    bool RescanBus() override { return false; }
    bool IsSISExpander() override { return false; }
    bool ExecuteSMP(SMPCommand& command) override {
        // The status is written whatever the result, so a case can combine a successful execute
        // with a bad status.
        command.GetRequest()->lowLevelStatus = lowLevelStatus;
        return result;
    }
    bool SendSISAPIControl(BYTE) override { return false; }
    bool result = true;
    DWORD lowLevelStatus = 0;
};

// A send counts as good only when the execute returns true and the low-level status is 0. The
// second case is the telling one: the execute succeeds, but status 31 turns the outcome into a
// failure.
TEST_F(DeviceCommands, SmpSendJudgesTheLowLevelStatus) {
    struct Case {
        bool result;
        DWORD lowLevelStatus;
        bool expected;
    } cases[] = {{true, 0, true}, {true, 31, false}, {false, 0, false}};
    for (const Case& c : cases) {
        SmpDevice device;
        device.result = c.result;
        device.lowLevelStatus = c.lowLevelStatus;
        SMPCommand command;
        command.GetRequest()->lowLevelStatus = 99; // cleared before the execute
        device.lowLevelStatus = c.lowLevelStatus;
        EXPECT_EQ(c.expected, SMPCommand::Send(command, device));
    }
}

TEST_F(DeviceCommands, CsmiPauseAndResume) {
    auto hba = machine->AddAdapter(Platform::Sim::DriverKind::CsmiHba, HBA_PATH);
    hba->AddSasTarget(3, SAS, MakeSep());
    // The node text has to name the target just added: 3 as above, and the eight bytes of SAS
    // written as unbroken hex.
    ConcreteCSMIDevice device(SenderTests::Node(HBA_PATH, "3", "CSMI:3:5000C50012345678"));
    // The argument picks the action, 1 to pause and 0 to resume. The simulated adapter tracks the
    // pause by SAS address.
    CSMIPauseResumeActivity pause(1);
    ASSERT_TRUE(CSMIPauseResumeActivity::Send(pause, device));
    EXPECT_TRUE(hba->IsPaused(SAS));
    CSMIPauseResumeActivity resume(0);
    ASSERT_TRUE(CSMIPauseResumeActivity::Send(resume, device));
    EXPECT_FALSE(hba->IsPaused(SAS));
}

} // namespace
