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
#include <map>
#include <memory>
#include <string>

namespace {

using namespace Platform::Sim;

// Revisions of SEP firmware travel here from one machine to another as text: a test flashes
// processors of one machine, saves its state, applies it to a second machine and reads the
// revisions there. TestMachine gives each test its own three processors of one identity, each
// attached in a different way, so they can be told apart only by place. Starting revisions are all
// 0.90, so any other value must come from a flash or from applied text. The later tests script
// faults into machines, by call or by XML description, and check the errors the description reader
// gives.
struct TestMachine {
    std::shared_ptr<Machine> machine = std::make_shared<Machine>();
    std::shared_ptr<Sep> cissSep, sasSep, expanderSep;

    TestMachine() {
        ScsiIdentity identity;
        // The product is padded with blanks to the 16 characters of a SCSI inquiry's product
        // field, and the revision fills its four.
        identity.vendor = "VASKSIM";
        identity.product = "SEP-PRODUCT-01  ";
        identity.revision = "0.90";
        auto controller = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
        cissSep = std::make_shared<Sep>(identity);
        LunAddress lun{};
        // These two bytes end the place in the state text: 19 is hex 13 and 1 is 01, giving
        // /CISS:0000000000001301.
        lun[6] = 19;
        lun[7] = 1;
        controller->AddCissTarget(lun, cissSep);
        auto hba = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi1:");
        sasSep = std::make_shared<Sep>(identity);
        hba->AddSasTarget(2, SasAddress{0x50, 0, 0, 0, 0, 0, 0, 0x02}, sasSep);
        // The third processor sits behind an expander, so the state code has to look past the
        // adapter's direct targets to find it.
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
    // One line for each processor, including sasSep, which was never flashed and is written with
    // its 0.90.
    EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), 3);

    TestMachine second;
    // A line naming no device of this machine is passed over.
    EXPECT_EQ(ApplySepFirmwareState(*second.machine, state + "\\\\.\\Scsi9:/SAS:00 9.99\n"), "");
    EXPECT_EQ(second.cissSep->Firmware().Revision(), "2.00");
    EXPECT_EQ(second.sasSep->Firmware().Revision(), "0.90");
    EXPECT_EQ(second.expanderSep->Firmware().Revision(), "2.1 "); // trailing blank kept
    // Saving again gives the same text, so the line for the place on Scsi9 left no trace in the
    // second machine.
    EXPECT_EQ(SaveSepFirmwareState(*second.machine), state);
}

// The state text read as its writer meant it, whatever system wrote it:
// CRLF line ends, blanks after a revision's four characters, blank lines.
// A line the machine cannot read refuses the whole text, naming the line.
TEST(MachineState, ReadAsItsWriterMeant) {
    // The place of TestMachine's cissSep, 32 characters long; the length counts in the expected
    // errors depend on it.
    const std::string place = "\\\\.\\Scsi0:/CISS:0000000000001301";
    struct Case {
        const char* name;
        std::string text;
        std::string revision; // the place's, when read
        // Empty when the text is read; otherwise the exact message, whose line number counts blank
        // lines too, as the "no revision" case shows.
        std::string problem;
    } cases[] = {
        {"as written", place + " 2.00\n", "2.00", ""},
        {"CRLF line ends", place + " 2.00\r\n\r\n", "2.00", ""},
        {"blanks after the four characters", place + " 2.00   \n", "2.00", ""},
        {"both", place + " 2.00  \r\n", "2.00", ""},
        {"a revision ending in a blank", place + " 1.5 \n", "1.5 ", ""},
        {"the same with more blanks and CRLF", place + " 1.5   \r\n", "1.5 ", ""},
        {"no line end at the end", place + " 2.00", "2.00", ""},
        {"blank lines", "\n   \n" + place + " 2.00\n\r\n", "2.00", ""},
        {"a controller's firmware and cache module",
         "\\\\.\\Scsi0:/CISS:0000000000000000/firmware 7.10\r\n"
         "\\\\.\\Scsi0:/CISS:0000000000000000/cache-module 255 \r\n" + place + " 2.00\r\n",
         "2.00", ""},
        {"no blank", place + " 2.00\nmalformed\n", "", "line 2: no blank between the place and the revision"},
        {"no place", " 2.00\n", "", "line 1: no place before the revision"},
        {"no revision", place + " 2.00\r\n\r\n" + place + " \r\n", "",
         "line 3: no revision after the place"},
        {"blanks for a revision", place + "     \n", "", "line 1: no revision after the place"},
        {"a revision longer than the machine holds", place + " 2.00\n" + place + " 12345\n", "",
         "line 2: the revision is 5 characters long; the machine holds 4"},
        {"a tab after the revision", place + " 2.00\t\n", "",
         "line 1: the revision is 5 characters long; the machine holds 4"},
        {"a control character", place + " 2.0\x01\n", "", "line 1: the revision holds a control character"},
        // One line: all after the first blank would be its revision.
        {"lines ended by CR alone", place + " 2.00\r" + place + " 2.00\r", "",
         "line 1: the revision is 42 characters long; the machine holds 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new map for each case, so a revision read by an earlier case cannot satisfy a later
        // one.
        std::map<std::string, std::string> revisions;
        // The 42 of the last case: "2.00" and a CR make 5, the second place 32, a blank and "2.00"
        // another 5. The final CR is dropped as a line end and not counted.
        EXPECT_EQ(ReadFirmwareState(c.text, revisions), c.problem);
        if (c.problem.empty()) {
            // A place that was not read yields an empty string here and fails the comparison. The
            // controller's firmware and cache-module entries are only required not to disturb this
            // one.
            EXPECT_EQ(revisions[place], c.revision);
        }
    }
}

// The machine takes the revisions of a text it reads whole, and none of a
// text with a line it cannot read: it never returns part of the machine to
// factory revisions and keeps the rest.
TEST(MachineState, ALineTheMachineCannotReadChangesNothing) {
    TestMachine first;
    first.cissSep->Firmware().Receive(0, BuildFirmwareImage("2.00", Bytes(16, 1)), false, false);
    // A revision ending in a blank is the hard case for the rewriting below: its own blank must
    // survive while the added ones go.
    first.expanderSep->Firmware().Receive(0, BuildFirmwareImage("1.5 ", Bytes(16, 1)), false, false);
    const std::string state = SaveSepFirmwareState(*first.machine);
    std::string crlf;
    for (char c : state) {
        // Each line end becomes two blanks and CRLF, so the line with "1.5 " now ends in three
        // blanks, of which the first belongs to the revision.
        crlf += c == '\n' ? std::string("  \r\n") : std::string(1, c);
    }

    TestMachine second;
    EXPECT_EQ(ApplySepFirmwareState(*second.machine, crlf), "");
    EXPECT_EQ(SaveSepFirmwareState(*second.machine), state);

    TestMachine third;
    // The untouched state, 0.90 for all three processors, kept to compare with after the refusal.
    const std::string before = SaveSepFirmwareState(*third.machine);
    EXPECT_EQ(ApplySepFirmwareState(*third.machine, state + "malformed\n"),
              "line 4: no blank between the place and the revision");
    EXPECT_EQ(SaveSepFirmwareState(*third.machine), before);
}

// A later process is the machine after a reboot: a deferred download that
// was never activated runs then; a partial one changes nothing.
TEST(MachineState, ADeferredImageRunsAfterTheRestart) {
    TestMachine first;
    // With the last argument true the complete image is held back: the processor goes on reporting
    // 0.90, which the assertion below confirms before anything is saved.
    first.cissSep->Firmware().Receive(0, BuildFirmwareImage("2.00", Bytes(16, 1)), false, true);
    Bytes partial = BuildFirmwareImage("2.10", Bytes(64, 1));
    // Half an image, cut after building so that its start is genuine but the rest never arrives.
    partial.resize(partial.size() / 2);
    first.sasSep->Firmware().Receive(0, partial, true, true);
    ASSERT_EQ(first.cissSep->Firmware().Revision(), "0.90");

    TestMachine second;
    // The text is all the second machine gets from the first, so the 2.00 expected below must have
    // been written for a processor that itself still reported 0.90.
    ApplySepFirmwareState(*second.machine, SaveSepFirmwareState(*first.machine));
    EXPECT_EQ(second.cissSep->Firmware().Revision(), "2.00");
    EXPECT_EQ(second.sasSep->Firmware().Revision(), "0.90");
}

// The text made again after each flash follows the processors' firmware,
// and a machine that gained an adapter since.
TEST(MachineState, TheTextMadeAgainIsTheTextSaved) {
    TestMachine m;
    // One object is kept through the whole test and asked again after each change; a text
    // remembered from an earlier call would differ from a full save.
    FirmwareStateText text(*m.machine);
    EXPECT_EQ(text.Text(*m.machine), SaveSepFirmwareState(*m.machine));
    // A held image and an immediate one together: both kinds of change must show in the next text.
    m.cissSep->Firmware().Receive(0, BuildFirmwareImage("2.00", Bytes(16, 1)), false, true);
    m.expanderSep->Firmware().Receive(0, BuildFirmwareImage("2.10", Bytes(16, 1)), false, false);
    EXPECT_EQ(text.Text(*m.machine), SaveSepFirmwareState(*m.machine));
    ScsiIdentity identity;
    identity.product = "SEP-PRODUCT-01  ";
    identity.revision = "0.80";
    // The adapter is added after the text object was made, so places collected once at
    // construction would not be enough.
    m.machine->AddAdapter(DriverKind::ScsiPort, "\\\\.\\Scsi5:")
        ->AddScsiTarget(0, 1, 0, std::make_shared<Sep>(identity));
    const std::string later = text.Text(*m.machine);
    EXPECT_EQ(later, SaveSepFirmwareState(*m.machine));
    // Checked on its own because the comparison above would also pass if both texts left the new
    // processor out. The three numbers of the place are those given to AddScsiTarget.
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
    // The result is the number of processors that took the fault. The name matches despite its
    // leading blanks and the two trailing blanks it lacks; a product nobody has gives 0.
    EXPECT_EQ(ScriptSepFault(*machine.machine, "  SEP-PRODUCT-01", sense, 0, kForever, 0x3B), 3);
    EXPECT_EQ(ScriptSepFault(*machine.machine, "SEP-PRODUCT-09", sense, 0, 1, 0x3B), 0);
}

TEST(SepFaults, ARequestFaultIsDescribedByNumberAndKind) {
    // Each name is written into XML and read back, so a kind the reader does not know by that name
    // fails here. Kinds needing a further attribute, as "signal" does, would not be read from this
    // element.
    for (RequestFaultKind kind : kRequestFaultKinds) {
        std::string error;
        std::shared_ptr<Machine> machine = ReadMachineXml(
            std::string("<machine base=\"default\"><request-fault request=\"12\" kind=\"") +
                RequestFaultKindName(kind) + "\"/></machine>",
            error);
        ASSERT_NE(machine, nullptr) << error;
        EXPECT_TRUE(machine->HasRequestFault());
        // Reading the description only arms the fault; no request has been made yet for it to land
        // on.
        EXPECT_FALSE(machine->RequestFaultLanded());
    }
}

TEST(SepFaults, AReplyScriptIsDescribedByItsBytes) {
    std::string error;
    // One chunk of the fail form: the first request fails before its driver.
    std::shared_ptr<Machine> machine =
        ReadMachineXml("<machine base=\"default\"><reply-script data=\"00 0100 04\"/></machine>", error);
    ASSERT_NE(machine, nullptr) << error;
    // Must come before the open, since the path is looked up on the installed machine.
    InstallMachine(machine);
    Platform::HANDLE handle = Platform::CreateFileA("\\\\.\\Scsi0:", Platform::GENERIC_READ | Platform::GENERIC_WRITE, 0, nullptr,
                                                   Platform::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, Platform::INVALID_HANDLE_VALUE);
    uint8_t buffer[64] = {};
    Platform::DWORD returned = 0;
    // The same request twice: the script's single chunk fails the first, and the second, with the
    // script used up, gets the ordinary refusal of an all-zero buffer.
    for (Platform::DWORD expected : {Platform::ERROR_IO_DEVICE, Platform::ERROR_INVALID_PARAMETER}) {
        // Cleared so that the code compared below was set by this call and not left by the
        // previous one.
        Platform::SetLastError(0);
        EXPECT_EQ(0, Platform::DeviceIoControl(handle, Platform::IOCTL_SCSI_MINIPORT, buffer, sizeof(buffer), buffer, sizeof(buffer),
                                     &returned, nullptr));
        EXPECT_EQ(expected, Platform::GetLastError());
    }
    EXPECT_EQ(1u, machine->ReplyChunksUsed());
    Platform::CloseHandle(handle);
    UninstallMachine();

    // G is not a hex digit, so the description gives no machine and an error text.
    EXPECT_EQ(ReadMachineXml("<machine><reply-script data=\"0G\"/></machine>", error), nullptr);
    EXPECT_FALSE(error.empty());
}

// Some rows also fix the order of checks: product "P" exists nowhere, yet the missing key is what
// gets reported, so attributes are checked before processors are looked up.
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
         "line 1: unknown signal 'USR1' (INT, TERM, HUP, XCPU, PIPE, KILL or STOP)"},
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
