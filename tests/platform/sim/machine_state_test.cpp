// The SEP firmware state of a machine written out and applied to a machine
// made afresh: each SEP by its place (adapter path and address).
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/machine.h"
#include "platform/sim/sas_expander.h"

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
    first.expanderSep->Firmware().Receive(0, BuildFirmwareImage("2.10", Bytes(16, 1)), false, false);
    std::string state = SaveSepFirmwareState(*first.machine);
    EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), 3);

    TestMachine second;
    ApplySepFirmwareState(*second.machine, state + "\\\\.\\Scsi9:/SAS:00 9.99\nmalformed\n");
    EXPECT_EQ(second.cissSep->Firmware().Revision(), "2.00");
    EXPECT_EQ(second.sasSep->Firmware().Revision(), "0.90");
    EXPECT_EQ(second.expanderSep->Firmware().Revision(), "2.10");
    EXPECT_EQ(SaveSepFirmwareState(*second.machine), state);
}

} // namespace
