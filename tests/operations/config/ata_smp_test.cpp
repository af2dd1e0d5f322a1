// The ATA and SMP pass-through operations against simulated drives and
// expanders: what reaches the device, what lands in the client's request
// (written and read here at the request's byte offsets), the result, and
// which devices the filters offer them on.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/filter.h"
#include "foundation/any_pointer.h"
#include "operations/config/passthrough/send_ata_command.h"
#include "operations/config/passthrough/send_smp_command.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/drive/ata_device.h"
#include "platform/sim/machine.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/drive/sata_drive.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/commands/ata_commands.h"
#include "sysmod/commands/smp_csmi_commands.h"
#include "tests/sysmod/sender_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Interface::SysMod::ATACommand;
using Interface::SysMod::ATARequest;
using Interface::SysMod::SMPCommand;
using Interface::SysMod::SMPRequest;
using SenderTests::Node;
namespace Sim = Platform::Sim;

const char ARRAY_PATH[] = "\\\\.\\Scsi0:";
const char PORT_PATH[] = "\\\\.\\Scsi3:";
const char SIS_PATH[] = "\\\\.\\Scsi5:";
// SATA_ADDRESS below spells these eight bytes as hex text, the closing 05 and 01 giving 0501.
// Change both together: the simulated drive is registered under the bytes, while the schema device
// refers to it by the text.
const Sim::LunAddress SATA_LUN = {0, 0, 0, 0, 0, 0, 0x05, 0x01};
const char SATA_ADDRESS[] = "CISS:0000000000000501";
// ReportGeneral copies these bytes into the request, so they must match the address the simulated
// expander is created with. The last byte, 0x7F, is the one the undeliverable request changes.
const Sim::SasAddress EXPANDER_SAS = {0x50, 0x01, 0x43, 0x80, 0x00, 0x00, 0x00, 0x7F};

// ATA request offsets.
constexpr size_t ATA_DIRECTION = 0, ATA_TIMEOUT = 4, ATA_CURRENT = 16, ATA_RETURNED = 24,
                 ATA_DATA = 40, ATA_DATA_LENGTH = 48, ATA_LOW_LEVEL = 52;
// SMP request offsets.
constexpr size_t SMP_SAS = 2, SMP_FRAME_TYPE = 10, SMP_FUNCTION = 11, SMP_REQUEST = 16,
                 SMP_REQUEST_LENGTH = 24, SMP_RESULT = 28, SMP_BYTE3 = 29, SMP_RESPONSE = 32,
                 SMP_RESPONSE_LENGTH = 40, SMP_LOW_LEVEL = 44;

// The offsets above are written by hand, so a changed structure size stops the build here. A
// reordering that keeps the size would pass unnoticed. ATA_DATA at 40 and ATA_DATA_LENGTH at 48
// leave eight bytes for a pointer, which presumes a 64-bit build.
static_assert(sizeof(ATARequest) == 80, "the ATA request is 80 bytes");
static_assert(sizeof(SMPRequest) == 48, "the SMP request is 48 bytes");

// The width written is that of T, so callers name it: Put<uint32_t> with 5 fills four bytes,
// Put<uint8_t> one. Copying bytes makes any offset usable whatever its alignment. There is no
// range check; offset plus sizeof(T) has to stay inside the record.
template <class T> void Put(void* record, size_t offset, T value) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof(T));
}
// T cannot be deduced from the arguments and has to match the field's width, or neighbouring bytes
// would be read into the value.
template <class T> T Get(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
    return value;
}
uint8_t Byte(const void* record, size_t offset) {
    return static_cast<const unsigned char*>(record)[offset];
}

// The attribute holds the pointer under its static type T*. That type matters: the same
// ATAIdentify object is accepted when passed as an ATACommand* and refused when passed as an
// ATAIdentify*. The pointer is raw, so the object has to outlive the operation that gets it.
template <class T> Core::AttributeValue Pointer(T* pointer) {
    return Core::AttributeValue(Common::Any(pointer));
}

// A vector and not a map, so the arguments reach the operation in the order the test lists them.
typedef std::vector<std::pair<std::string, Core::AttributeValue>> Args;

// Flattens the attributes into a map so that a whole result is compared at once: an attribute
// nobody expected then fails a test just as a missing one does.
std::map<std::string, std::string> Attributes(Core::AttributeSource& source) {
    std::map<std::string, std::string> out;
    for (auto it = source.AttributesBegin(); it != source.AttributesEnd(); ++it) {
        out[it->first] = it->second.ToString();
    }
    return out;
}

void Set(Core::Device& device, const char* name, const char* value) {
    device.SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
}

// Builds one simulated machine with three adapters, one for each route under test: a SATA drive
// behind an array controller, an ATA device on a plain port, and an expander behind the controller
// of a SIS adapter. The schema devices are separate objects, tied to the simulated ones by nothing
// but the path and address text in their nodes.
class AtaSmp : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<Sim::Machine>();
        auto array = machine->AddAdapter(Sim::DriverKind::ArrayController, ARRAY_PATH);
        array->AddCissTarget(Sim::LunAddress{}, std::make_shared<Sim::ArrayController>());
        sata = std::make_shared<Sim::SataDrive>();
        array->AddCissTarget(SATA_LUN, sata);

        auto port = machine->AddAdapter(Sim::DriverKind::ScsiPort, PORT_PATH);
        ata = std::make_shared<Sim::AtaDevice>();
        port->AddAtaDevice(0, 0, 0, ata);

        auto sis = machine->AddAdapter(Sim::DriverKind::Sis, SIS_PATH);
        sisController = std::make_shared<Sim::ArrayController>();
        sis->AddScsiTarget(0, 0, 0, sisController);
        // The 12 is the phy count that the REPORT GENERAL test looks for in the response.
        expander = std::make_shared<Sim::SasExpander>(EXPANDER_SAS, 12);
        sisController->AddExpander(expander);
        // Installed once its adapters are filled, and taken out again in TearDown so that the next
        // test starts on a machine of its own.
        Sim::InstallMachine(machine);

        cissDrive = Common::shared_ptr<Core::Device>(new Schema::PhysicalDrive(
            Node(ARRAY_PATH, "0", SATA_ADDRESS, "CISS:0000000000000000"), 5, 0));
        // The ATA filter goes by this attribute: a drive at the same address without it is refused
        // in AtaFilterRefusals.
        Set(*cissDrive, ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SATA);
        portDrive = Common::shared_ptr<Core::Device>(new Schema::NonTesselArrayPhysicalDrive(
            Node(PORT_PATH, "5", "", "SCSI:0:0:0", "", "ATA"), ""));
        Set(*portDrive, ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SATA);
        sisExpander = Common::shared_ptr<Core::Device>(
            new Schema::Expander(Node(SIS_PATH, "2", "SCSI:0:5:0", "SCSI:0:0:0", "EXPANDER")));
        // No simulated expander stands at this address. The device serves the SMP filter test,
        // which needs its node and sends nothing.
        cissExpander = Common::shared_ptr<Core::Device>(new Schema::Expander(
            Node(ARRAY_PATH, "0", "CISS:0000004000000000", "CISS:0000000000000000", "EXPANDER")));
    }
    void TearDown() override { Sim::UninstallMachine(); }

    // Calls visit directly, past both the filter and the device's own dispatch. That lets a test
    // hand the operation a device the filter would refuse, such as the expander for an ATA
    // command, and see what the operation itself answers.
    template <class Operation> Core::OperationReturn Perform(Core::Device& device, const Args& args) {
        Operation operation;
        for (const auto& argument : args) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, argument.first,
                                  argument.second);
        }
        return operation.visit(device);
    }
    // The cast selects the visit for expanders and is unchecked, so the device passed in has to be
    // a Schema::Expander.
    Core::OperationReturn PerformSmp(Core::Device& device, const Args& args) {
        return Perform<Operations::SendSMPCommand>(static_cast<Schema::Expander&>(device), args);
    }

    // Applies the operation's filter without performing anything. The device may be an empty
    // pointer, which the SMP filter test makes use of.
    template <class Operation> Core::FilterReturn Verdict(Common::shared_ptr<Core::Device> device) {
        Operation operation;
        return Core::Filter::Apply(*operation.GetFilter(), device);
    }

    // Counts what the machine has logged since the log was last cleared, so a loop over cases has
    // to clear it in each round.
    size_t Requests() const { return SenderTests::ControlRequests(*machine).size(); }

    // A non-data ATA request for the command byte, time-out 60.
    static ATARequest NonData(uint8_t command) {
        ATARequest request;
        // Clears the whole record, so that fields not set below hold known values when a test
        // compares all 80 bytes.
        std::memset(static_cast<void*>(&request), 0, sizeof(request));
        Put<uint32_t>(&request, ATA_DIRECTION, 5);
        Put<uint32_t>(&request, ATA_TIMEOUT, 60);
        // The command byte sits at 16 + 6 = 22, within the current task file.
        Put<uint8_t>(&request, ATA_CURRENT + 6, command);
        // A marker: the success test expects 0 here afterwards, which proves that the field was
        // written back, and the failure test expects the record unchanged.
        Put<uint32_t>(&request, ATA_LOW_LEVEL, 0xDEAD);
        return request;
    }

    // REPORT GENERAL to the expander's address, into `response`.
    static SMPRequest ReportGeneral(const uint8_t* additional, uint8_t* response, uint32_t size) {
        SMPRequest request;
        std::memset(static_cast<void*>(&request), 0, sizeof(request));
        std::memcpy(reinterpret_cast<unsigned char*>(&request) + SMP_SAS, EXPANDER_SAS.data(), 8);
        Put<uint8_t>(&request, SMP_FRAME_TYPE, 0x40);
        Put<uint8_t>(&request, SMP_FUNCTION, 0x00);
        // The request stores just the addresses, so both buffers must outlive its use. The length
        // below is fixed at 4, so additional needs at least four bytes.
        Put<const uint8_t*>(&request, SMP_REQUEST, additional);
        Put<uint32_t>(&request, SMP_REQUEST_LENGTH, 4);
        // 0xEE here and 0xDEAD below are markers that show which fields an operation wrote. A
        // delivered request turns the result into 0x00, an undeliverable one leaves 0xEE, and
        // 0xDEAD stays in both.
        Put<uint8_t>(&request, SMP_RESULT, 0xEE);
        Put<uint8_t>(&request, SMP_BYTE3, 0xEE);
        Put<uint8_t*>(&request, SMP_RESPONSE, response);
        Put<uint32_t>(&request, SMP_RESPONSE_LENGTH, size);
        Put<uint32_t>(&request, SMP_LOW_LEVEL, 0xDEAD);
        return request;
    }

    // The tests keep these handles to script replies and errors on the simulated devices after the
    // machine is installed.
    std::shared_ptr<Sim::Machine> machine;
    std::shared_ptr<Sim::SataDrive> sata;
    std::shared_ptr<Sim::AtaDevice> ata;
    std::shared_ptr<Sim::ArrayController> sisController;
    std::shared_ptr<Sim::SasExpander> expander;
    Common::shared_ptr<Core::Device> cissDrive, portDrive, sisExpander, cissExpander;
};

// The client's time-out is replaced by 0 (sent as one second on the direct
// ATA path), and after success the client's request shows the sent copy.
TEST_F(AtaSmp, RequestGoesWithTimeoutZeroAndComesBackOnSuccess) {
    std::vector<uint8_t> data(512, 0);
    Sim::Bytes identify(512, 0);
    std::memcpy(&identify[54], "DLOMEK", 6);
    ata->SetIdentify(identify);
    ATARequest request = NonData(0xEC);
    // Turns the non-data request into a reading one: another direction, a sector count of 1 and a
    // buffer of the matching 512 bytes.
    Put<uint32_t>(&request, ATA_DIRECTION, 0);
    Put<uint8_t>(&request, ATA_CURRENT + 1, 1);
    Put<void*>(&request, ATA_DATA, data.data());
    Put<uint32_t>(&request, ATA_DATA_LENGTH, 512);

    Core::OperationReturn result =
        Perform<Operations::SendATACommand>(*portDrive, {{ATTR_NAME_ATA_REQUEST, Pointer(&request)}});
    EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_TRUE(result.HasAttribute(ATTR_NAME_ATA_RESULT_REGISTERS));
    EXPECT_EQ(Get<uint32_t>(&request, ATA_TIMEOUT), 0u);
    EXPECT_EQ(Get<uint32_t>(&request, ATA_LOW_LEVEL), 0u); // the transport's output came back
    // A raw request hands the identify bytes back in the order the device sent them. The swap
    // within each pair, seen in CommandObjectIsSentThroughItsOwnClass, comes with sending an
    // ATAIdentify object.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&data[54]), 6), "DLOMEK");

    const auto requests = SenderTests::ControlRequests(*machine);
    // Stops the test here when the count is wrong, since the lines below index the first entry.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ioControlCode, 0x4D030u);           // direct ATA pass-through
    EXPECT_EQ(Get<uint32_t>(requests[0].request.data(), 12), 1u); // its time-out
}

// A failed command reports its registers all the same; the client's request
// is not touched (the copy back happens only after success).
TEST_F(AtaSmp, FailedRequestKeepsTheClientsRequestAndReportsRegisters) {
    sata->Ata().ScriptError(Sim::ATA_ERROR_ABRT);
    ATARequest request = NonData(0xE5);
    ATARequest before = request;
    Core::OperationReturn result =
        Perform<Operations::SendATACommand>(*cissDrive, {{ATTR_NAME_ATA_REQUEST, Pointer(&request)}});
    EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_FAILURE);
    const std::string registers = result.GetAttributeText(ATTR_NAME_ATA_RESULT_REGISTERS);
    // Eleven registers of two hex digits with ten blanks between them: 11 * 2 + 10 = 32.
    ASSERT_EQ(registers.size(), 32u);
    EXPECT_EQ(registers.substr(0, 2), "04"); // ABRT in the error register
    // Covers all 80 bytes, so the returned registers inside the request and the 0xDEAD marker are
    // shown to be untouched too. The registers reach the client through the result's text instead.
    EXPECT_EQ(0, std::memcmp(&before, &request, sizeof(request)));
    EXPECT_EQ(Get<uint32_t>(&request, ATA_TIMEOUT), 60u);
    // No controller-command attributes: the outcome is the send's alone.
    EXPECT_FALSE(result.HasAttribute(ATTR_NAME_SCSI_STATUS));
    EXPECT_FALSE(result.HasAttribute(ATTR_NAME_LOW_LEVEL_STATUS));
}

// The returned registers r0..r10 as text, over the SCSI ATA PASS-THROUGH
// route (a SATA drive at its controller address).
TEST_F(AtaSmp, ReturnedRegistersAsText) {
    Sim::AtaReply reply;
    // Eight task file bytes spread over eleven registers. The non-zero ones show the placing: byte
    // 1 (0x01) comes out as r2, byte 5 (0x40) as r9 and byte 6 (0x50) as r10.
    const uint8_t taskFile[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x50, 0x00};
    std::memcpy(reply.registers, taskFile, 8);
    sata->Ata().SetReply(0xE5, reply);
    ATARequest request = NonData(0xE5);
    Core::OperationReturn result =
        Perform<Operations::SendATACommand>(*cissDrive, {{ATTR_NAME_ATA_REQUEST, Pointer(&request)}});
    EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_EQ(result.GetAttributeText(ATTR_NAME_ATA_RESULT_REGISTERS),
              "00 00 01 00 00 00 00 00 00 40 50");
    // After success the same registers are in the request as raw bytes, r2 at 24 + 2 and r10 at 24
    // + 10.
    EXPECT_EQ(Byte(&request, ATA_RETURNED + 2), 0x01);
    EXPECT_EQ(Byte(&request, ATA_RETURNED + 10), 0x50);
    EXPECT_EQ(Get<uint32_t>(&request, ATA_TIMEOUT), 0u);
}

// A ready command object is sent as it is and post-processed by its class.
TEST_F(AtaSmp, CommandObjectIsSentThroughItsOwnClass) {
    Sim::Bytes identify(512, 0);
    identify[54] = 'O'; // words swap: "MO" reads "OM"
    identify[55] = 'M';
    sata->Ata().SetIdentify(identify);
    Interface::SysMod::ATAIdentify command;
    // The argument has to hold an ATACommand*, so the base pointer is made first; passing &command
    // itself would store an ATAIdentify* and be refused.
    ATACommand* base = &command;
    Core::OperationReturn result =
        Perform<Operations::SendATACommand>(*cissDrive, {{ATTR_NAME_ATA_COMMAND, Pointer(base)}});
    EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_EQ(result.GetAttributeText(ATTR_NAME_ATA_RESULT_REGISTERS).size(), 32u);
    EXPECT_EQ(command.Data()[54], 'M');
    EXPECT_EQ(command.Data()[55], 'O');
}

// Pins how the two arguments rank. With neither given, the command is the one reported missing. A
// request of the wrong type is refused even though a good command stands beside it, so there is no
// falling back.
TEST_F(AtaSmp, AtaArgumentsAndDevices) {
    ATARequest request = NonData(0xE5);
    sata->Ata().SetReply(0xE5, Sim::AtaReply());
    Interface::SysMod::ATAIdentify identify;
    ATACommand* command = &identify;
    struct Case {
        const char* name;
        std::function<Core::Device&()> device;
        Args args;
        std::map<std::string, std::string> expected; // without the registers text
        size_t sent;
    };
    // In the case where the request wins, the command is listed first, so the order of adding is
    // not what decides.
    const std::vector<Case> cases = {
        {"no argument", [&]() -> Core::Device& { return *cissDrive; }, {},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_MISSING},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_ATA_COMMAND}},
         0},
        {"request holding text", [&]() -> Core::Device& { return *cissDrive; },
         {{ATTR_NAME_ATA_REQUEST, Core::AttributeValue("1234")},
          {ATTR_NAME_ATA_COMMAND, Pointer(command)}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_ATA_REQUEST}},
         0},
        {"command of a subclass type", [&]() -> Core::Device& { return *cissDrive; },
         {{ATTR_NAME_ATA_COMMAND, Pointer(&identify)}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_ATA_COMMAND}},
         0},
        {"request wins over command", [&]() -> Core::Device& { return *cissDrive; },
         {{ATTR_NAME_ATA_COMMAND, Pointer(command)}, {ATTR_NAME_ATA_REQUEST, Pointer(&request)}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}}, 1},
        {"device without ATA", [&]() -> Core::Device& { return *sisExpander; },
         {{ATTR_NAME_ATA_REQUEST, Pointer(&request)}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_NOT_SUPPORTED}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One machine serves all the cases; without this the count below would include requests of
        // earlier rounds.
        machine->ClearRequestLog();
        Core::OperationReturn result = Perform<Operations::SendATACommand>(c.device(), c.args);
        std::map<std::string, std::string> got = Attributes(result);
        // A case that sends gets the registers text as well, which the expected maps leave out.
        // For the refused cases the erase finds nothing and changes nothing.
        got.erase(ATTR_NAME_ATA_RESULT_REGISTERS);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(Requests(), c.sent);
        if (c.sent != 0) {
            // The request's command byte went out, not the identify's.
            EXPECT_EQ(SenderTests::ControlRequests(*machine)[0].cdb.at(14), 0xE5);
        }
    }
}

// The extra drives share the SATA drive's node address, so the attributes are what sets their
// verdicts apart. The expander has no interface set here either, yet its reason is the missing ATA
// transport, so that check comes before the one on the interface.
TEST_F(AtaSmp, AtaFilterRefusals) {
    auto sas = Common::shared_ptr<Core::Device>(
        new Schema::PhysicalDrive(Node(ARRAY_PATH, "0", SATA_ADDRESS), 6, 0));
    Set(*sas, ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SAS);
    auto ssd = Common::shared_ptr<Core::Device>(
        new Schema::PhysicalDrive(Node(ARRAY_PATH, "0", SATA_ADDRESS), 7, 0));
    Set(*ssd, ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SATA_SSD);
    auto bare = Common::shared_ptr<Core::Device>(
        new Schema::PhysicalDrive(Node(ARRAY_PATH, "0", SATA_ADDRESS), 8, 0));
    auto retyped = Common::shared_ptr<Core::Device>(
        new Schema::PhysicalDrive(Node(ARRAY_PATH, "0", SATA_ADDRESS), 9, 0));
    Set(*retyped, ATTR_NAME_INTERFACE, ATTR_VALUE_INTERFACE_SATA);
    // The interface is a fitting one, which leaves the type as the ground for refusal.
    Set(*retyped, ATTR_NAME_TYPE, ATTR_VALUE_TYPE_TAPE_DRIVE);
    struct Case {
        const char* name;
        Common::shared_ptr<Core::Device> device;
        const char* reason; // null: available
    };
    const std::vector<Case> cases = {
        {"SATA drive at a controller address", cissDrive, nullptr},
        {"SATA drive on a plain port", portDrive, nullptr},
        {"SATA SSD", ssd, nullptr},
        {"SAS drive", sas, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE},
        {"no interface", bare, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE},
        {"not a physical drive", retyped, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE},
        {"no ATA transport", sisExpander, ATTR_VALUE_UNAVAILABLE_REASON_NOT_AN_ATA_DEVICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::FilterReturn verdict = Verdict<Operations::SendATACommand>(c.device);
        EXPECT_EQ(verdict.available, c.reason == nullptr);
        std::map<std::string, std::string> expected;
        if (c.reason != nullptr) {
            expected[ATTR_NAME_UNAVAILABLE_REASON] = c.reason;
        }
        EXPECT_EQ(Attributes(verdict), expected); // never a comment
    }
}

TEST_F(AtaSmp, SmpFilterNeedsAnExpanderOfTheProtocolTwoFamily) {
    // Same adapter path and controller as sisExpander, so the refusal rests on the kind of device
    // and not on the route to it.
    auto sep = Common::shared_ptr<Core::Device>(
        new Schema::SEP(Node(SIS_PATH, "2", "SCSI:0:6:0", "SCSI:0:0:0", "SEP"), 0, ""));
    struct Case {
        const char* name;
        Common::shared_ptr<Core::Device> device;
        bool available;
    };
    // cissDrive was not published below a parent, so GetParent yields an empty pointer in the last
    // case, and the filter has to answer that with a plain refusal.
    const std::vector<Case> cases = {
        {"expander behind the SIS adapter", sisExpander, true},
        {"expander at a controller address", cissExpander, false},
        {"protocol 2, not an expander", sep, false},
        {"no SCSI transport", cissDrive->GetParent(), false}, // empty pointer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::FilterReturn verdict = Verdict<Operations::SendSMPCommand>(c.device);
        EXPECT_EQ(verdict.available, c.available);
        std::map<std::string, std::string> expected;
        if (!c.available) {
            expected[ATTR_NAME_UNAVAILABLE_REASON] = ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE;
        }
        EXPECT_EQ(Attributes(verdict), expected);
    }
}

// REPORT GENERAL through the SIS adapter's controller: the response frame's
// type, function, result and byte 3 come back into the client's request,
// its additional bytes into the client's buffer; the low-level status stays
// the client's.
TEST_F(AtaSmp, SmpRequestAnsweredIntoTheClientsRequest) {
    const uint8_t additional[4] = {0, 0, 0, 0};
    uint8_t response[64] = {0};
    SMPRequest request = ReportGeneral(additional, response, sizeof(response));
    Core::OperationReturn result =
        PerformSmp(*sisExpander, {{ATTR_NAME_SMP_REQUEST, Pointer(&request)}});
    EXPECT_EQ(Attributes(result),
              (std::map<std::string, std::string>{{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}}));
    // SMP marks requests with 0x40 and responses with 0x41, so the changed byte shows that the
    // answer's header was copied over the client's.
    EXPECT_EQ(Byte(&request, SMP_FRAME_TYPE), 0x41);
    EXPECT_EQ(Byte(&request, SMP_FUNCTION), 0x00);
    EXPECT_EQ(Byte(&request, SMP_RESULT), 0x00);
    EXPECT_EQ(Get<uint32_t>(&request, SMP_LOW_LEVEL), 0xDEADu);
    // The buffer begins after the four header bytes, so frame byte 9 is found at 9 - 4 = 5. The
    // value is the phy count given to the expander in SetUp.
    EXPECT_EQ(response[5], 12); // phys (REPORT GENERAL byte 9)
    const auto requests = SenderTests::ControlRequests(*machine);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].cdb.at(6), 0x68); // wrapped in the controller command
}

// A request the controller could not deliver (no expander at the address)
// fails; the four answer bytes are then the command's, which are what the
// client sent, and nothing lands in the response buffer.
TEST_F(AtaSmp, SmpRequestToNoExpanderFails) {
    const uint8_t additional[4] = {0, 0, 0, 0};
    uint8_t response[64];
    // A non-zero filling, so that even zeros written into the buffer would show.
    std::memset(response, 0xAB, sizeof(response));
    SMPRequest request = ReportGeneral(additional, response, sizeof(response));
    // Changes the last of the eight address bytes from 0x7F to 0x11, an address no simulated
    // expander has.
    Put<uint8_t>(&request, SMP_SAS + 7, 0x11);
    Core::OperationReturn result =
        PerformSmp(*sisExpander, {{ATTR_NAME_SMP_REQUEST, Pointer(&request)}});
    EXPECT_EQ(Attributes(result),
              (std::map<std::string, std::string>{{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE}}));
    EXPECT_EQ(Byte(&request, SMP_FRAME_TYPE), 0x40);
    EXPECT_EQ(Byte(&request, SMP_RESULT), 0xEE);
    EXPECT_EQ(Byte(&request, SMP_BYTE3), 0xEE);
    EXPECT_EQ(Get<uint32_t>(&request, SMP_LOW_LEVEL), 0xDEADu);
    EXPECT_EQ(response[0], 0xAB);
}

TEST_F(AtaSmp, SmpArgumentsAndCommandObject) {
    const uint8_t additional[4] = {0, 0, 0, 0};
    uint8_t response[64] = {0};
    SMPRequest request = ReportGeneral(additional, response, sizeof(response));
    // The command takes a copy of the request, though its two buffer pointers still lead to the
    // arrays above. The answer therefore has to be read from command.GetRequest() and not from
    // request.
    SMPCommand command;
    *command.GetRequest() = request;
    struct Case {
        const char* name;
        Args args;
        std::map<std::string, std::string> expected;
        size_t sent;
    };
    // As with the ATA operation, a call without arguments is reported under the command's name,
    // and an argument of the wrong type under its own. The cases run in order, and the last is the
    // one that sends.
    const std::vector<Case> cases = {
        {"no argument", {},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_MISSING},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_SMP_COMMAND}},
         0},
        {"request holding another type", {{ATTR_NAME_SMP_REQUEST, Pointer(&command)}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_SMP_REQUEST}},
         0},
        {"command holding text", {{ATTR_NAME_SMP_COMMAND, Core::AttributeValue("x")}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_SMP_COMMAND}},
         0},
        {"command object", {{ATTR_NAME_SMP_COMMAND, Pointer(&command)}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine->ClearRequestLog();
        Core::OperationReturn result = PerformSmp(*sisExpander, c.args);
        EXPECT_EQ(Attributes(result), c.expected);
        EXPECT_EQ(Requests(), c.sent);
    }
    EXPECT_EQ(command.GetRequest()->frameType, 0x41);

    // Only expanders are visited.
    Operations::SendSMPCommand operation;
    Core::OperationReturn other;
    // Goes through the drive's own dispatch, which PerformSmp skips. The operation is not reached
    // for a physical drive, and the result says so.
    cissDrive->AcceptOperation(other, operation);
    EXPECT_EQ(other.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
}

} // namespace
