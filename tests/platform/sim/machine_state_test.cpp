// The SEP firmware state of a machine written out and applied to a machine
// made afresh: each SEP by its place (adapter path and address).
#include "platform/devices/devio.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine.h"
#include "platform/sim/adapters/sas_expander.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace Platform::Sim;

struct TestMachine {
    std::shared_ptr<Machine> machine = std::make_shared<Machine>();
    std::shared_ptr<Sep> cissSep, sasSep, expanderSep;

    TestMachine() {
        ScsiIdentity identity;
        identity.vendor = "VASKSIM";
        identity.product = "SEP-PRODUCT-01  ";
        identity.revision = "0.90";
        auto controller = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
        cissSep = std::make_shared<Sep>(identity);
        LunAddress lun{};
        lun[6] = 19;
        lun[7] = 1;
        controller->AddCissTarget(lun, cissSep);
        auto hba = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi1:");
        sasSep = std::make_shared<Sep>(identity);
        hba->AddSasTarget(2, SasAddress{0x50, 0, 0, 0, 0, 0, 0, 0x02}, sasSep);
        auto expander = std::make_shared<SasExpander>(SasAddress{0x50, 0, 0, 0, 0, 0, 0, 0x3F}, 8);
        expanderSep = std::make_shared<Sep>(identity);
        expander->AttachDevice(5, SasAddress{0x50, 0, 0, 0, 0, 0, 0, 0x05}, expanderSep);
        hba->AttachExpander(0, expander);
    }
};

TEST(MachineState, RevisionsCarryOverToAFreshMachine) {
    TestMachine first;
    first.cissSep->Firmware().Receive(0, BuildFirmwareImage("2.00", Bytes(16, 1)), false, false);
    first.expanderSep->Firmware().Receive(0, BuildFirmwareImage("2.1 ", Bytes(16, 1)), false, false);
    std::string state = SaveSepFirmwareState(*first.machine);
    EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), 3);

    TestMachine second;
    ApplySepFirmwareState(*second.machine, state + "\\\\.\\Scsi9:/SAS:00 9.99\nmalformed\n");
    EXPECT_EQ(second.cissSep->Firmware().Revision(), "2.00");
    EXPECT_EQ(second.sasSep->Firmware().Revision(), "0.90");
    EXPECT_EQ(second.expanderSep->Firmware().Revision(), "2.1 "); // trailing blank kept
    EXPECT_EQ(SaveSepFirmwareState(*second.machine), state);
}

// A later process is the machine after a reboot: a deferred download that
// was never activated runs then; a partial one changes nothing.
TEST(MachineState, ADeferredImageRunsAfterTheRestart) {
    TestMachine first;
    first.cissSep->Firmware().Receive(0, BuildFirmwareImage("2.00", Bytes(16, 1)), false, true);
    Bytes partial = BuildFirmwareImage("2.10", Bytes(64, 1));
    partial.resize(partial.size() / 2);
    first.sasSep->Firmware().Receive(0, partial, true, true);
    ASSERT_EQ(first.cissSep->Firmware().Revision(), "0.90");

    TestMachine second;
    ApplySepFirmwareState(*second.machine, SaveSepFirmwareState(*first.machine));
    EXPECT_EQ(second.cissSep->Firmware().Revision(), "2.00");
    EXPECT_EQ(second.sasSep->Firmware().Revision(), "0.90");
}

// The text made again after each flash follows the processors' firmware,
// and a machine that gained an adapter since.
TEST(MachineState, TheTextMadeAgainIsTheTextSaved) {
    TestMachine m;
    FirmwareStateText text(*m.machine);
    EXPECT_EQ(text.Text(*m.machine), SaveSepFirmwareState(*m.machine));
    m.cissSep->Firmware().Receive(0, BuildFirmwareImage("2.00", Bytes(16, 1)), false, true);
    m.expanderSep->Firmware().Receive(0, BuildFirmwareImage("2.10", Bytes(16, 1)), false, false);
    EXPECT_EQ(text.Text(*m.machine), SaveSepFirmwareState(*m.machine));
    ScsiIdentity identity;
    identity.product = "SEP-PRODUCT-01  ";
    identity.revision = "0.80";
    m.machine->AddAdapter(DriverKind::ScsiPort, "\\\\.\\Scsi5:")
        ->AddScsiTarget(0, 1, 0, std::make_shared<Sep>(identity));
    const std::string later = text.Text(*m.machine);
    EXPECT_EQ(later, SaveSepFirmwareState(*m.machine));
    EXPECT_NE(later.find("\\\\.\\Scsi5:/SCSI:0:1:0 0.80\n"), std::string::npos) << later;
}

} // namespace

#include "platform/sim/enclosure/sep_faults.h"
#include "platform/sim/machine_xml.h"

namespace {

TEST(SepFaults, EveryProcessorOfTheProductTakesTheFault) {
    TestMachine machine;
    Sense sense;
    sense.key = 0x05;
    sense.asc = 0x2C;
    EXPECT_EQ(ScriptSepFault(*machine.machine, "  SEP-PRODUCT-01", sense, 0, kForever, 0x3B), 3);
    EXPECT_EQ(ScriptSepFault(*machine.machine, "SEP-PRODUCT-09", sense, 0, 1, 0x3B), 0);
}

TEST(SepFaults, ARequestFaultIsDescribedByNumberAndKind) {
    for (RequestFaultKind kind : kRequestFaultKinds) {
        std::string error;
        std::shared_ptr<Machine> machine = ReadMachineXml(
            std::string("<machine base=\"default\"><request-fault request=\"12\" kind=\"") +
                RequestFaultKindName(kind) + "\"/></machine>",
            error);
        ASSERT_NE(machine, nullptr) << error;
        EXPECT_TRUE(machine->HasRequestFault());
        EXPECT_FALSE(machine->RequestFaultLanded());
    }
}

TEST(SepFaults, AReplyScriptIsDescribedByItsBytes) {
    std::string error;
    // One chunk of the fail form: the first request fails before its driver.
    std::shared_ptr<Machine> machine =
        ReadMachineXml("<machine base=\"default\"><reply-script data=\"00 0100 04\"/></machine>", error);
    ASSERT_NE(machine, nullptr) << error;
    InstallMachine(machine);
    Platform::HANDLE handle = Platform::CreateFileA("\\\\.\\Scsi0:", Platform::GENERIC_READ | Platform::GENERIC_WRITE, 0, nullptr,
                                                   Platform::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, Platform::INVALID_HANDLE_VALUE);
    uint8_t buffer[64] = {};
    Platform::DWORD returned = 0;
    for (Platform::DWORD expected : {Platform::ERROR_IO_DEVICE, Platform::ERROR_INVALID_PARAMETER}) {
        Platform::SetLastError(0);
        EXPECT_EQ(0, Platform::DeviceIoControl(handle, Platform::IOCTL_SCSI_MINIPORT, buffer, sizeof(buffer), buffer, sizeof(buffer),
                                     &returned, nullptr));
        EXPECT_EQ(expected, Platform::GetLastError());
    }
    EXPECT_EQ(1u, machine->ReplyChunksUsed());
    Platform::CloseHandle(handle);
    UninstallMachine();

    EXPECT_EQ(ReadMachineXml("<machine><reply-script data=\"0G\"/></machine>", error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(SepFaults, DescriptionErrors) {
    struct Case {
        const char* xml;
        const char* error;
    } cases[] = {
        {"<machine base=\"other\"/>", "line 1: unknown base 'other'"},
        {"<machine><sep-fault product=\"SEP-PRODUCT-01\" key=\"5\" asc=\"0x2C\"/></machine>",
         "line 1: no SEP of product 'SEP-PRODUCT-01'"},
        {"<machine><sep-fault product=\"P\" asc=\"1\"/></machine>", "line 1: missing attribute 'key'"},
        {"<machine><request-fault request=\"3\" kind=\"melt\"/></machine>",
         "line 1: unknown request fault kind 'melt'"},
        {"<machine><request-fault request=\"0\" kind=\"busy\"/></machine>",
         "line 1: 'request' counts from 1"},
        {"<machine><request-fault kind=\"busy\"/></machine>", "line 1: missing attribute 'request'"},
        {"<machine><request-fault request=\"3\" kind=\"signal\" signal=\"USR1\"/></machine>",
         "line 1: unknown signal 'USR1' (INT, TERM, HUP, PIPE, KILL or STOP)"},
        {"<machine><request-fault request=\"3\" kind=\"signal\"/></machine>",
         "line 1: missing attribute 'signal'"},
        {"<machine><request-fault request=\"0\" kind=\"signal\" signal=\"INT\"/></machine>",
         "line 1: 'request' counts from 1"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ReadMachineXml(c.xml, error), nullptr) << c.xml;
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
