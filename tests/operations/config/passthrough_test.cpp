// The controller and SCSI pass-through operations against a simulated array
// controller: what reaches the controller, what lands in the client's
// buffers, and what the result records.
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/filter.h"
#include "core/devices/mod_root.h"
#include "foundation/any_pointer.h"
#include "operations/config/passthrough/read_bmic_command.h"
#include "operations/config/passthrough/read_scsi_command.h"
#include "operations/config/passthrough/write_bmic_command.h"
#include "operations/config/passthrough/write_scsi_command.h"
#include "tests/operations/config/config_test_support.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/machine.h"
#include "schema/array_controller.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/discovery/storage_adapters.h"
#include "sysmod/node_address.h"
#include "sysmod/scsi_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Interface::SysMod::ScsiCommand;
using Interface::SysMod::TransportRequest;
namespace Sim = Platform::Sim;

// Wraps the pointer with its static type T, and the operations check that type: a BmicCommand
// pointer under the request's name is refused. Callers therefore convert to the base pointer
// first. Only the address is stored here, so the object must outlive the perform.
template <class T> Core::AttributeValue Pointer(T* pointer) {
    return Core::AttributeValue(Common::Any(pointer));
}

// Adds to the simulated controller a way to run an operation on a chosen device, counters of what
// reached the simulator, and the removal of status rules. The counters only grow within a test, so
// checks either compare against a count taken beforehand or rely on a fresh simulator.
class PassThrough : public ConfigTests::ControllerMachine {
protected:
    void TearDown() override {
        // Status rules are kept outside the fixture and would change how later tests read the same
        // answer. Each is removed by the five numbers it was added with.
        for (const auto& rule : addedRules) {
            Interface::SysMod::SCSIStatus::RemoveStatusRule(rule[0], rule[1], rule[2], rule[3],
                                                            rule[4]);
        }
        // This override replaces the base version, so the base must be called here; otherwise the
        // simulated machine would stay installed and the cache would keep its switches.
        ControllerMachine::TearDown();
    }

    // Takes the device as a parameter so that a test can also aim the operation at the root, which
    // has neither transport. A new operation is built for each call, so arguments do not add up.
    template <class Operation>
    Core::OperationReturn Perform(Core::Device& device,
                                  const std::vector<std::pair<std::string, Core::AttributeValue>>& arguments) {
        Operation operation;
        for (const auto& argument : arguments) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, argument.first,
                                  argument.second);
        }
        return operation.visit(device);
    }

    // Every attribute of a result as name=value.
    static std::map<std::string, std::string> Attributes(Core::OperationReturn& result) {
        std::map<std::string, std::string> out;
        for (auto it = result.AttributesBegin(); it != result.AttributesEnd(); ++it) {
            // Turns values into text, so numbers appear in decimal: an ASC of 0x11 reads "17".
            // Comparing the whole map also catches an attribute that should not be there.
            out[it->first] = it->second.ToString();
        }
        return out;
    }

    // A raw IDENTIFY CONTROLLER request into the client's buffers.
    TransportRequest RawIdentify(std::vector<uint8_t>& data, std::vector<uint8_t>& sense) {
        // The request holds bare pointers into the two vectors. They must stay alive and must not
        // be resized while the request is in use.
        TransportRequest request;
        request.direction = Interface::SysMod::DIRECTION_IN;
        request.timeout = 30;
        // The same opcode the scripted replies below are tied to, so a script for 0x11 applies to
        // this request as well as to the identify command object.
        request.opcode = 0x11;
        request.data = data.data();
        request.dataLength = static_cast<Platform::DWORD>(data.size());
        request.sense = sense.data();
        request.senseLength = static_cast<Platform::DWORD>(sense.size());
        return request;
    }

    size_t ControllerCommands() const { return sim->ReceivedControllerCommands().size(); }
    size_t ScsiCommands(uint8_t opcode) const {
        // Compares the first CDB byte, which is the SCSI operation code: 0x12 for INQUIRY and 0x03
        // for REQUEST SENSE.
        return std::count_if(sim->Received().begin(), sim->Received().end(),
                             [&](const Sim::ScsiCommand& c) { return c.cdb[0] == opcode; });
    }

    // Five numbers per rule, in the order AddStatusRule takes them. A test that adds a rule must
    // record it here, or TearDown will not remove it.
    std::vector<std::vector<int>> addedRules;
};

using Args = std::vector<std::pair<std::string, Core::AttributeValue>>;

// Runs the read operation with a command object and compares the complete result, so a success
// must carry the status and no SCSI fields.
TEST_F(PassThrough, ControllerCommandObjectAndItsOutcomes) {
    struct Case {
        const char* name;
        std::function<void(Sim::ArrayController&)> script;
        std::map<std::string, std::string> expected; // beside the status
        const char* status;
        // Counts each time the controller received the command, retries included. Two scripted
        // unit attentions and then the real answer make 3, whereas the underrun and the sense key
        // 3 error are not retried and make 1.
        size_t sends;
    };
    const std::vector<Case> cases = {
        {"answered", [](Sim::ArrayController&) {}, {}, ATTR_VALUE_STATUS_SUCCESS, 1},
        {"underrun reads as success",
         [](Sim::ArrayController& c) { c.ScriptCommandStatus(2, 1, 0x11); }, {},
         ATTR_VALUE_STATUS_SUCCESS, 1},
        {"unit attention twice, then answered",
         [](Sim::ArrayController& c) {
             c.ScriptControllerReply(Sim::CheckCondition(6, 0x29, 0), 2, 0x11);
         },
         {}, ATTR_VALUE_STATUS_SUCCESS, 3},
        {"controller error",
         [](Sim::ArrayController& c) {
             c.ScriptControllerReply(Sim::CheckCondition(3, 0x11, 0x01), 1, 0x11);
         },
         {{ATTR_NAME_SCSI_COMMAND_STATUS, "1"},
          {ATTR_NAME_SCSI_STATUS, "2"},
          {ATTR_NAME_SCSI_SENSE_KEY, "3"},
          {ATTR_NAME_SCSI_ASC, "17"},
          {ATTR_NAME_SCSI_ASCQ, "1"}},
         ATTR_VALUE_STATUS_FAILURE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops whatever the previous case scripted, so a reply left unused cannot reach this one.
        sim->ClearFaults();
        c.script(*sim);
        const size_t before = ControllerCommands();
        SenseControllerCommand<IdentifyControllerTrait> identify;
        // Pointer records the static type, so the command is passed as its base type BmicCommand,
        // not as the template instance.
        BmicCommand* command = &identify;
        Core::OperationReturn result =
            Perform<Operations::ReadBMICCommand>(*controller, {{ATTR_NAME_BMIC_COMMAND, Pointer(command)}});
        std::map<std::string, std::string> expected = c.expected;
        // The status goes into the copied map, so the comparison covers it together with the SCSI
        // fields.
        expected[ATTR_NAME_STATUS] = c.status;
        EXPECT_EQ(expected, Attributes(result));
        EXPECT_EQ(c.sends, ControllerCommands() - before);
        // The underrun case also has one send and no extra fields, so the name is what limits this
        // check to the plain answer. The simulated identify data starts with byte 1.
        if (c.sends == 1 && c.expected.empty() && std::string(c.name) == "answered") {
            EXPECT_EQ(1, identify.Bytes()[0]); // the reply reached the command's buffer
        }
    }
}

TEST_F(PassThrough, ARuleMappingARealAnswerToSuccessKeepsTheFields) {
    // The numbers are command status 1, SCSI status 2, sense key 3, ASC 0x11 and ASCQ 0x01: the
    // same answer that counts as a failure in the controller error case above.
    Interface::SysMod::SCSIStatus::AddStatusRule(1, 2, 3, 0x11, 0x01, ATTR_VALUE_STATUS_SUCCESS);
    // Without this entry the rule would outlive the test and turn the controller error case into a
    // success.
    addedRules.push_back({1, 2, 3, 0x11, 0x01});
    sim->ScriptControllerReply(Sim::CheckCondition(3, 0x11, 0x01), 1, 0x11);
    SenseControllerCommand<IdentifyControllerTrait> identify;
    BmicCommand* command = &identify;
    Core::OperationReturn result =
        Perform<Operations::WriteBMICCommand>(*controller, {{ATTR_NAME_BMIC_COMMAND, Pointer(command)}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    // A plain success has no SCSI fields. Here the rule changes the status alone, and the sense
    // key and ASC of the real answer stay in the result.
    EXPECT_EQ("3", result.GetAttributeText(ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ("17", result.GetAttributeText(ATTR_NAME_SCSI_ASC));
}

// Covers which argument is chosen, which is blamed, and that a refused call sends nothing. Read
// and write differ when no argument is given: read reports it as missing, write as invalid, and
// both name the command argument.
TEST_F(PassThrough, ControllerArgumentsAndDevices) {
    std::vector<uint8_t> data(64), sense(32);
    TransportRequest request = RawIdentify(data, sense);
    // In fixed-format sense data the ASC is byte 12 and the ASCQ byte 13. A buffer of 13 bytes
    // ends at index 12 and has no room for the ASCQ; the request is refused before anything is
    // sent.
    std::vector<uint8_t> shortSense(13);
    TransportRequest shortRequest = RawIdentify(data, shortSense);
    SenseControllerCommand<IdentifyControllerTrait> identify;
    BmicCommand* command = &identify;
    struct Case {
        const char* name;
        bool write;
        Core::Device* device;
        Args arguments;
        const char* status;
        // Empty when the result should name no argument, as on success or on a device without the
        // transport.
        const char* argument;
        size_t sends;
    };
    // The table holds pointers to the requests and the command above, so those must be declared
    // first and outlive it. In the last case the command object wins over the raw request; the
    // SCSI operations further down choose the other way round.
    const std::vector<Case> cases = {
        {"read without argument", false, controller.get(), {}, ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         ATTR_NAME_BMIC_COMMAND, 0},
        {"read with a text", false, controller.get(),
         {{ATTR_NAME_BMIC_COMMAND, Core::AttributeValue("0x1234")}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BMIC_COMMAND, 0},
        {"read on a device without the transport", false, root.get(),
         {{ATTR_NAME_BMIC_COMMAND, Pointer(command)}}, ATTR_VALUE_STATUS_FAILURE, "", 0},
        {"write without arguments", true, controller.get(), {}, ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         ATTR_NAME_BMIC_COMMAND, 0},
        {"write: a bad command argument wins over a good request", true, controller.get(),
         {{ATTR_NAME_BMIC_COMMAND, Core::AttributeValue("x")},
          {ATTR_NAME_BMIC_REQUEST, Pointer(&request)}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BMIC_COMMAND, 0},
        {"write with a request of another type", true, controller.get(),
         {{ATTR_NAME_BMIC_REQUEST, Pointer(command)}}, ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         ATTR_NAME_BMIC_REQUEST, 0},
        {"write with a 13-byte sense buffer", true, controller.get(),
         {{ATTR_NAME_BMIC_REQUEST, Pointer(&shortRequest)}}, ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         ATTR_NAME_BMIC_REQUEST, 0},
        {"write on a device without the transport", true, root.get(),
         {{ATTR_NAME_BMIC_REQUEST, Pointer(&request)}}, ATTR_VALUE_STATUS_FAILURE, "", 0},
        {"write with both: the command is sent", true, controller.get(),
         {{ATTR_NAME_BMIC_COMMAND, Pointer(command)}, {ATTR_NAME_BMIC_REQUEST, Pointer(&request)}},
         ATTR_VALUE_STATUS_SUCCESS, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = ControllerCommands();
        // Cleared for each case because the check at the end looks for a zero. An identify reply
        // written here would put 1 in the first byte.
        std::fill(data.begin(), data.end(), 0);
        Core::OperationReturn result =
            c.write ? Perform<Operations::WriteBMICCommand>(*c.device, c.arguments)
                    : Perform<Operations::ReadBMICCommand>(*c.device, c.arguments);
        EXPECT_EQ(c.status, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.argument, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
        EXPECT_EQ(c.sends, ControllerCommands() - before);
        EXPECT_EQ(0, data[0]); // the raw request's buffer was never used
    }
}

TEST_F(PassThrough, RawControllerRequestIsSentAsTheClientFilledIt) {
    std::vector<uint8_t> data(64), sense(32, 0xEE);
    TransportRequest request = RawIdentify(data, sense);
    // Four different bytes, so a swapped or shortened parameter would show in what the controller
    // received.
    request.parameter = 0x01020304;
    Core::OperationReturn result =
        Perform<Operations::WriteBMICCommand>(*controller, {{ATTR_NAME_BMIC_REQUEST, Pointer(&request)}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    // Fatal on a mismatch, since the next lines read the first entry.
    ASSERT_EQ(1u, ControllerCommands());
    EXPECT_EQ(0x11, sim->ReceivedControllerCommands()[0].opcode);
    EXPECT_EQ(0x01020304u, sim->ReceivedControllerCommands()[0].parameter);
    EXPECT_EQ(1, data[0]);
    // The simulated reply is the bytes 1 to 64, so a first byte of 1 and a last byte of 64 show
    // that the reply filled the buffer to its end.
    EXPECT_EQ(64, data[63]);

    // A failure: the sense lands in the client's buffer, the status fields
    // in the client's request stay as the client left them, and each retry
    // resends the same request.
    std::fill(sense.begin(), sense.end(), 0);
    // The two replies are used in order. The unit attention is retried, and the retry meets sense
    // key 4 with ASC 0x44, which is final. With the successful send above that makes three
    // commands in all.
    sim->ScriptControllerReply(Sim::CheckCondition(6, 0x29, 0), 1, 0x11);
    sim->ScriptControllerReply(Sim::CheckCondition(4, 0x44, 0x00), 1, 0x11);
    result =
        Perform<Operations::WriteBMICCommand>(*controller, {{ATTR_NAME_BMIC_REQUEST, Pointer(&request)}});
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("4", result.GetAttributeText(ATTR_NAME_SCSI_SENSE_KEY));
    // 0x44 in decimal.
    EXPECT_EQ("68", result.GetAttributeText(ATTR_NAME_SCSI_ASC));
    // In fixed-format sense data the key is the low four bits of byte 2, hence the mask. The
    // values belong to the second reply, so the buffer holds the final failure and not the retried
    // one.
    EXPECT_EQ(4, sense[2] & 0x0F);
    EXPECT_EQ(0x44, sense[12]);
    // The caller learns the status from the operation's result alone; both fields of its own
    // request still read zero after the failure.
    EXPECT_EQ(0u, request.scsiStatus);
    EXPECT_EQ(0u, request.commandStatus);
    ASSERT_EQ(3u, ControllerCommands());
    // Index 2 is the retry. It carries the same parameter, so the request was not changed between
    // attempts.
    EXPECT_EQ(0x01020304u, sim->ReceivedControllerCommands()[2].parameter);
}

// The controller offers both transports and passes all four filters, while the root offers
// neither. The reason tells the two kinds apart: BMIC for the controller commands, SCSI for the
// others.
TEST_F(PassThrough, FiltersNameTheMissingInterface) {
    struct Case {
        Common::shared_ptr<Core::Filter> filter;
        const char* reasonOnRoot;
    };
    // Each filter comes from a temporary operation that is gone at the end of its initializer. The
    // shared pointer in the row keeps the filter itself alive.
    const Case cases[] = {
        {Operations::ReadBMICCommand().GetFilter(), ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE},
        {Operations::WriteBMICCommand().GetFilter(), ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE},
        {Operations::ReadSCSICommand().GetFilter(), ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE},
        {Operations::WriteSCSICommand().GetFilter(), ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE},
    };
    for (const Case& c : cases) {
        // An empty reason means that the operation is available on the device.
        EXPECT_EQ("", c.filter->apply(controller).GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
        EXPECT_EQ(c.reasonOnRoot,
                  c.filter->apply(root).GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
    }
}

// An INQUIRY of the controller itself as a client's raw SCSI request.
struct RawInquiry {
    // A six-byte INQUIRY. Byte 4 is the allocation length, and its 36 must agree with the size of
    // the data buffer and with dataLength below.
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::vector<uint8_t> data = std::vector<uint8_t>(36);
    std::vector<uint8_t> sense = std::vector<uint8_t>(32);
    TransportRequest request;
    // The request points into this object's own members. A copy would still point at the
    // original's buffers, so use the object where it was created.
    RawInquiry() {
        request.direction = Interface::SysMod::DIRECTION_IN;
        request.timeout = 15;
        request.cdb = cdb;
        request.cdbLength = 6;
        request.data = data.data();
        request.dataLength = 36;
        request.sense = sense.data();
        request.senseLength = 32;
    }
};

// Runs the same arguments through the read and the write operation and lists both results side by
// side, since they differ in small ways: the recorded fields, the extra REQUEST SENSE, and the
// status when no argument is given.
TEST_F(PassThrough, ScsiTwinsOnOneTable) {
    RawInquiry raw;
    uint8_t inquiry[36] = {};
    Interface::SysMod::SCSIIdentify identify(inquiry, sizeof(inquiry));
    ScsiCommand* command = &identify;
    struct Case {
        const char* name;
        Core::Device* device;
        Args arguments;
        // Scripts a CHECK CONDITION before each variant of the case, not once for the two
        // together.
        bool checkCondition;
        // Read variant, then write variant.
        std::map<std::string, std::string> read, write;
        // There is no count of REQUEST SENSE commands for the write variant, because it is
        // expected to send none in any case.
        size_t readInquiries, readRequestSenses, writeInquiries;
    };
    // For a GOOD raw request, read also records SCSI status 0 and write only the status. With no
    // argument, read answers invalid and write missing, the reverse of the controller command
    // operations. When both arguments are present, the raw request is the one sent. ASC 0x24
    // appears as "36".
    const std::vector<Case> cases = {
        {"raw request answered GOOD", controller.get(),
         {{ATTR_NAME_SCSI_REQUEST, Pointer(&raw.request)}}, false,
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}, {ATTR_NAME_SCSI_STATUS, "0"}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}}, 1, 0, 1},
        {"raw request answered CHECK CONDITION", controller.get(),
         {{ATTR_NAME_SCSI_REQUEST, Pointer(&raw.request)}}, true,
         // The REQUEST SENSE's answer replaces what the client's buffer gave.
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE},
          {ATTR_NAME_SCSI_COMMAND_STATUS, "0"},
          {ATTR_NAME_SCSI_STATUS, "2"},
          {ATTR_NAME_SCSI_SENSE_KEY, "5"},
          {ATTR_NAME_SCSI_ASC, "36"},
          {ATTR_NAME_SCSI_ASCQ, "0"}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE},
          {ATTR_NAME_SCSI_COMMAND_STATUS, "0"},
          {ATTR_NAME_SCSI_STATUS, "2"},
          {ATTR_NAME_SCSI_SENSE_KEY, "5"},
          {ATTR_NAME_SCSI_ASC, "36"},
          {ATTR_NAME_SCSI_ASCQ, "0"}},
         1, 1, 1},
        {"both arguments: only the request is sent", controller.get(),
         {{ATTR_NAME_SCSI_REQUEST, Pointer(&raw.request)}, {ATTR_NAME_SCSI_COMMAND, Pointer(command)}},
         false, {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}, {ATTR_NAME_SCSI_STATUS, "0"}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}}, 1, 0, 1},
        {"a command object", controller.get(), {{ATTR_NAME_SCSI_COMMAND, Pointer(command)}}, false,
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}}, 1, 0, 1},
        {"no argument", controller.get(), {}, false,
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_SCSI_COMMAND}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_MISSING},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_SCSI_COMMAND}},
         0, 0, 0},
        {"a request holding no pointer", controller.get(),
         {{ATTR_NAME_SCSI_REQUEST, Core::AttributeValue("r")}}, false,
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_SCSI_REQUEST}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_ARGUMENT_INVALID},
          {ATTR_NAME_ARGUMENT_NAME, ATTR_NAME_SCSI_REQUEST}},
         0, 0, 0},
        {"a device without SCSI transport fails both", root.get(),
         {{ATTR_NAME_SCSI_REQUEST, Pointer(&raw.request)}}, false,
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE},
          {ATTR_NAME_OPERATION_FAILURE_REASON, ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SCSI_DEVICE}},
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE},
          {ATTR_NAME_OPERATION_FAILURE_REASON, ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SCSI_DEVICE}},
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool read : {true, false}) {
            SCOPED_TRACE(read ? "read" : "write");
            if (c.checkCondition) {
                // One scripted answer serves one INQUIRY, so it is set again for each variant.
                // Scripted only once, it would be used up by read and write would succeed.
                sim->ScriptCheckCondition(Sim::Sense{Sim::SenseFormat::Fixed, 5, 0x24, 0}, 1, 0x12);
            }
            // Emptied for each variant, so the sense bytes checked at the end cannot be left over
            // from the run before.
            std::fill(raw.sense.begin(), raw.sense.end(), 0);
            // The simulator's log covers the whole test, so the checks below use the difference
            // from these counts.
            const size_t inquiries = ScsiCommands(0x12), senses = ScsiCommands(0x03);
            Core::OperationReturn result =
                read ? Perform<Operations::ReadSCSICommand>(*c.device, c.arguments)
                     : Perform<Operations::WriteSCSICommand>(*c.device, c.arguments);
            EXPECT_EQ(read ? c.read : c.write, Attributes(result));
            // Faults answer before the log: a failed INQUIRY is not counted.
            EXPECT_EQ(read ? c.readInquiries - (c.checkCondition ? 1 : 0)
                           : c.writeInquiries - (c.checkCondition ? 1 : 0),
                      ScsiCommands(0x12) - inquiries);
            // Only read follows a CHECK CONDITION with a REQUEST SENSE of its own. Write takes the
            // key and codes from the sense that came with the failed command.
            EXPECT_EQ(read ? c.readRequestSenses : 0u, ScsiCommands(0x03) - senses);
            if (c.checkCondition) {
                // The failed command's sense reached the client's buffer.
                EXPECT_EQ(5, raw.sense[2] & 0x0F);
                // Byte 12 is the ASC in fixed-format sense data, here the scripted 0x24.
                EXPECT_EQ(0x24, raw.sense[12]);
            }
        }
    }
}

// Sends one identical INQUIRY four times, twice through each variant. The reads must come first,
// as they also show that a read leaves nothing in memory for the write to use.
TEST_F(PassThrough, OnlyTheWriteVariantUsesTheCommandCache) {
    Interface::SysMod::CacheSetEnabled(true);
    // Set before the adapter iterator is built, so that the default is already in place during
    // discovery. The fixture's TearDown resets the cache switches.
    Interface::SysMod::CacheSetDefaultDeviceEnabled(true);
    { Interface::SysMod::Discovery::StorageAdapterIterator iterator; }
    // Stops the test if caching is off for this node. Without it both writes would reach the
    // controller and the count below would be 4 for the wrong reason.
    ASSERT_TRUE(Interface::SysMod::CacheIsDeviceEnabled(node));
    RawInquiry raw;
    const size_t before = ScsiCommands(0x12);
    for (int i = 0; i < 2; ++i) {
        Perform<Operations::ReadSCSICommand>(*controller, {{ATTR_NAME_SCSI_REQUEST, Pointer(&raw.request)}});
    }
    EXPECT_EQ(2u, ScsiCommands(0x12) - before); // every read-variant request reaches it
    // Two reads have already sent this very request, yet the first write still goes to the
    // controller and brings the count to 3. Only the second write finds a stored answer.
    for (int i = 0; i < 2; ++i) {
        Perform<Operations::WriteSCSICommand>(*controller, {{ATTR_NAME_SCSI_REQUEST, Pointer(&raw.request)}});
    }
    EXPECT_EQ(3u, ScsiCommands(0x12) - before); // the second write is answered from memory
    // The low five bits of the first INQUIRY byte are the peripheral device type, and 0x0C stands
    // for a storage array controller.
    EXPECT_EQ(0x0C, raw.data[0] & 0x1F);
}

} // namespace
