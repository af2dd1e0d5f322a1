/*
 * Runs the whole array controller read against a simulated controller and compares the order of
 * commands, the attributes left on the device and the returned result. KnownIdentify gives a reply
 * that leads through every step, ReplyAll scripts it with matching sense replies, and many tests
 * then change one answer to end or skip steps. Tests create the controller first, script replies
 * next and call Read last. Read(true) runs the bottom-up pass, which sends far less than the
 * top-down one.
 */
#include "controller_info_fixture.h"

#include "core/constants/operation_names.h"
#include "core/operations/device_operation_creator.h"
#include "core/devices/device_publisher.h"
#include "core/operations/filter.h"
#include "core/devices/mod_root.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "core/operations/operation_registration.h"
#include "schema/operation_table.h"

#include <functional>

namespace {

using namespace InfoTests;
using Platform::Sim::PutReply16;
using Platform::Sim::PutReply32;

// The frame's own commands in the order the controller received them:
// later workers' senses (other opcodes, other cache parameters) are left out.
std::vector<int> FrameOpcodes(const Platform::Sim::ArrayController& sim) {
    std::vector<int> opcodes;
    for (const auto& command : sim.ReceivedControllerCommands()) {
        // 0x64 is not filtered by parameter, so a full read lists it twice: once sent by the mode
        // step and once by the frame itself.
        switch (command.opcode) {
        case 0x11: case 0x59: case 0x64: case 0x50: case 0x66: case 0x70: case 0x72:
            opcodes.push_back(command.opcode);
            break;
        case 0x61:
            // The frame asks for pages with parameter 0xFFFF0000; another 0x61 belongs to a later
            // worker and would upset the expected lists.
            if (command.parameter == 0xFFFF0000u) {
                opcodes.push_back(command.opcode);
            }
            break;
        case 0xC1:
            if (command.parameter == 0) {
                opcodes.push_back(command.opcode);
            }
            break;
        default:
            break;
        }
    }
    return opcodes;
}

class ReadArrayControllerInfoTest : public ControllerInfoFixture {
protected:
    // A controller of a known family offering feature pages: two configured
    // logical drives, TESSEL_HBA capable, array mode, expansion record set.
    Bytes KnownIdentify() {
        Bytes identify = ExtendedIdentify(300);
        // Two drives make the read send 0x50 twice, for units 0 and 1.
        identify[ID_CONFIGURED_LDS] = 2;
        // Bit 31 offers the feature pages. With this field cleared, 0x61 is not sent and the
        // expansion sense is decided by bit 22 of another field.
        PutReply32(identify, ID_EVEN_MORE, 0x80000000u);
        PutReply32(identify, ID_EXTRA, 0x20u);
        identify[ID_MODE] = 0;
        return identify;
    }

    // Scripts a good answer for each opcode the frame uses. A later Reply for the same opcode,
    // unit and parameter replaces the one given here, so tests call this first and then change
    // single answers.
    void ReplyAll(const Bytes& identify) {
        Reply(0x11, identify);
        // Record 4/1 is what lets the 0x59 sense go out when pages are offered. The list is
        // scripted for parameter 0xFFFF0000, so page requests with other parameters do not get it.
        Reply(0x61, FeatureList({{4, 1, {0x01}}, {1, 1, {0x04}}, {0x0C, 1, {0, 0, 0, 0x02}}}),
              Platform::Sim::kAnyUnit, 0xFFFF0000LL);
        Bytes expansion(512, 0);
        // 0x2D leaves bits 1 and 4 clear. A full read reports volume expansion, RAID migration and
        // volume extension as TRUE, stripe migration as FALSE and the powerless transformation
        // flag as 1.
        PutReply32(expansion, 0, 0x2Du); // bits 0, 2, 3, 5
        PutReply32(expansion, 4, 4096);
        Reply(0x59, expansion);
        Bytes parameters(512, 0);
        // The current mode is array, so a request for HBA mode also makes the mode count as
        // changed.
        parameters[123] = 0x08; // HBA mode requested
        Reply(0x64, parameters);
        for (int unit = 0; unit < 2; ++unit) {
            Bytes config(1024, 0);
            PutReply16(config, 10, 3);
            // Configuration version 16 is still accepted; 17 ends the read with a state that asks
            // for an updated version.
            config[82] = 16;
            Reply(0x50, config, unit);
        }
        Bytes subsystem(2048, 0);
        PutReply32(subsystem, 704, 2048);
        PutReply32(subsystem, 1580, 7250);
        PutReply16(subsystem, 1256, 72);
        PutReply16(subsystem, 1258, 1600);
        Reply(0x66, subsystem);
        Bytes cache(512, 0);
        PutReply32(cache, 32, 0x1);    // configured
        PutReply16(cache, 38, 1024);   // total memory
        PutReply16(cache, 40, 2);      // batteries
        cache[210] = 1;                // board present
        Reply(0xC1, cache, Platform::Sim::kAnyUnit, 0);
        Reply(0x70, Bytes(8192, 0));
        Reply(0x72, Bytes(512, 0));
    }
};

TEST_F(ReadArrayControllerInfoTest, OperationClassFollowsItsRow) {
    Operations::ReadArrayControllerInfo operation;
    EXPECT_EQ(operation.GetName(), "OPERATION_READ_ARRAY_CONTROLLER_INFO");
    EXPECT_EQ(operation.GetKind(), Core::DeviceOperation::KIND_READ);
    EXPECT_EQ(Schema::OperationTable::ReadArrayControllerInfo.passMask, 15);
    Core::DeviceOperation& base = operation;
    // The casts start from the base reference and so test the runtime type: besides being a device
    // operation, the object has to be a visitor of array controllers and a capability publisher.
    EXPECT_NE(dynamic_cast<Schema::VisitorArrayController*>(&base), nullptr);
    EXPECT_NE(dynamic_cast<Core::CapabilityPublisher*>(&base), nullptr);
    Common::shared_ptr<Core::Filter> filter = operation.pFilterImpl();
    EXPECT_TRUE(static_cast<bool>(filter));
}

TEST_F(ReadArrayControllerInfoTest, KnownFamilyReadsEveryStepInOrder) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    ReplyAll(KnownIdentify());
    Core::OperationReturn result = Read();

    EXPECT_TRUE(result.IsSuccess());
    // Identify, pages, expansion, the mode step's parameters, one 0x50 per configured drive,
    // subsystem, cache, the frame's own parameters, then 0x70 and 0x72.
    EXPECT_EQ(FrameOpcodes(*sim), (std::vector<int>{0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1,
                                                    0x64, 0x70, 0x72}));
    EXPECT_EQ(Rescans(), 1);
    EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_STATE));
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY), ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT);
    EXPECT_TRUE(Has(ATTR_NAME_CONTROLLER_OEM_ID));
    EXPECT_EQ(Attr(ATTR_NAME_ADAPTER_TYPE), ATTR_VALUE_ADAPTER_TYPE_TESSEL_ARRAY);
    EXPECT_EQ(Attr(ATTR_NAME_SENSE_SUPPORT_VOLUME_EXPANSION), ATTR_VALUE_SENSE_SUPPORT_VOLUME_EXPANSION_TRUE);
    EXPECT_EQ(Attr(ATTR_NAME_SENSE_SUPPORT_STRIPE_MIGRATION), "ATTR_VALUE_SENSE_SUPPORT_STRIPE_MIGRATION_FALSE");
    EXPECT_EQ(Attr(ATTR_NAME_SENSE_SUPPORT_RAID_MIGRATION), "ATTR_VALUE_SENSE_SUPPORT_RAID_MIGRATION_TRUE");
    EXPECT_EQ(Attr(ATTR_NAME_SENSE_SUPPORT_VOLUME_EXTENSION), "ATTR_VALUE_SENSE_SUPPORT_VOLUME_EXTENSION_TRUE");
    EXPECT_EQ(controller->GetPowerlessTransformationFlag(), 1);
    EXPECT_EQ(controller->GetExpansionMemorySize(), 4096u);
    EXPECT_EQ(Attr(ATTR_NAME_PMS_RUNNING), ATTR_VALUE_PMS_RUNNING_FALSE);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_MODE), ATTR_VALUE_CONTROLLER_MODE_TESSELARRAY);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_CURRENT_POWER_MW), "7250");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_OPERATIONS_SUPPORTED), ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE);
    EXPECT_EQ(Attr(ATTR_NAME_FAMILY_ID_SUPPORTED), "ATTR_VALUE_FAMILY_ID_SUPPORTED_TRUE");
    // The replies reach the readers through the transport.
    EXPECT_EQ(Attr(ATTR_NAME_PENDING_CONTROLLER_MODE), ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA);
    EXPECT_EQ(Attr(ATTR_NAME_HBA_MODE_CHANGED), "ATTR_VALUE_HBA_MODE_CHANGED_TRUE");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_STATUS), ATTR_VALUE_CACHE_STATUS_OK);
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_BOARD_PRESENT), ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE);
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_SIZE_TOTAL), "2048");
    EXPECT_EQ(Attr(ATTR_NAME_BATTERY_PACK_COUNT), "2");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_RATIO), ATTR_VALUE_CACHE_RATIO_100_0);
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_MODULE_MEMORY_DATA_WIDTH), "72");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_MODULE_MEMORY_TRANSFER_RATE), "1600");
    EXPECT_FALSE(Has(ATTR_NAME_FAMILY_ID)); // an empty sFamilyID is not set
    EXPECT_TRUE(Has(ATTR_NAME_MARKETING_NAME));
    const Platform::Sim::ControllerCommand* pages = Sent(0x61);
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->parameter, 0xFFFF0000u);
}

// Command logs of the frame on machines that end or skip steps.
struct LogCase {
    const char* title;
    std::string name;
    // Runs before ReplyAll, since the identify bytes must be final when they are scripted. Null
    // leaves KnownIdentify unchanged.
    std::function<void(Bytes& identify)> shape;
    // Runs after ReplyAll, so it can replace a scripted answer or make a command fail.
    std::function<void(ControllerInfoFixture&)> before;
    bool arrayMode;
    std::vector<int> opcodes;
    int rescans;
    std::string state; // empty: status OK and no state
};

TEST_F(ReadArrayControllerInfoTest, CommandLogsOfShortenedReads) {
    // An unknown family ends the read after the pages, and mode 2 ends it after the expansion
    // sense. With array mode clear, 0x70 and 0x72 are left out; the DKV_HALDRIM family leaves out
    // 0x72 alone. Switching rescans off changes the rescan count and not the log.
    const std::vector<LogCase> cases = {
        {"unknown family", ATTR_VALUE_CONTROLLER_NAME_GENERIC, nullptr, nullptr, true,
         {0x11, 0x61}, 1, ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED},
        {"mode 2", ATTR_VALUE_CONTROLLER_NAME_NUVAST, [](Bytes& id) { id[ID_MODE] = 2; }, nullptr,
         true, {0x11, 0x61, 0x59}, 1, ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_CONTROLLER_MODE},
        {"array mode clear", ATTR_VALUE_CONTROLLER_NAME_NUVAST, [](Bytes& id) { id[ID_MODE] = 1; },
         nullptr, false, {0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1, 0x64}, 1, ""},
        {"DKV_HALDRIM family", ATTR_VALUE_CONTROLLER_NAME_PEVRIN_8, nullptr, nullptr, true,
         {0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1, 0x64, 0x70}, 1, ""},
        {"rescans off", ATTR_VALUE_CONTROLLER_NAME_NUVAST, nullptr,
         [](ControllerInfoFixture&) { Interface::SysMod::SetAllowDiscoveryBusScans(false); }, true,
         {0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1, 0x64, 0x70, 0x72}, 0, ""},
        {"modes' own 0x64 failing", ATTR_VALUE_CONTROLLER_NAME_NUVAST, nullptr,
         [](ControllerInfoFixture& f) {
             // The failure is scripted once and so hits the first 0x64, the one of the mode step.
             // That step tolerates it: the later 0x64 succeeds and the status stays OK.
             f.sim->ScriptCommandStatus(Platform::Sim::COMMAND_STATUS_INVALID, 1, 0x64);
         },
         true, {0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1, 0x64, 0x70, 0x72}, 1, ""},
        {"configuration version 17", ATTR_VALUE_CONTROLLER_NAME_NUVAST, nullptr,
         [](ControllerInfoFixture& f) {
             Bytes config(1024, 0);
             PutReply16(config, 10, 1);
             // One above the accepted 16. The read stops at unit 0, so the 0x50 for unit 1 is not
             // sent.
             config[82] = 17;
             f.Reply(0x50, config, 0);
         },
         true, {0x11, 0x61, 0x59, 0x64, 0x50}, 1,
         ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_BRANTOK_VERSION},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.title);
        // GoogleTest calls these once per test, so each row does it by hand to start from a fresh
        // device. The row after the one that switches rescans off expects a rescan again, so this
        // pair also has to restore that global switch.
        TearDown();
        SetUp();
        tables.clear();
        MakeController(c.name, "1.00", c.arrayMode);
        Bytes identify = KnownIdentify();
        if (c.shape) {
            c.shape(identify);
        }
        ReplyAll(identify);
        if (c.before) {
            c.before(*this);
        }
        Core::OperationReturn result = Read();
        // A read that ends early on an unsupported machine is still a success; the problem shows
        // in the status and state attributes.
        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(FrameOpcodes(*sim), c.opcodes);
        EXPECT_EQ(Rescans(), c.rescans);
        EXPECT_TRUE(Has(ATTR_NAME_MARKETING_NAME));
        if (c.state.empty()) {
            EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
            EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_STATE));
        } else {
            EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_NOT_OK);
            EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_STATE), c.state);
        }
    }
}

TEST_F(ReadArrayControllerInfoTest, Count255ReadsTheExtendedCountAndAsksUpToTheMaximum) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    Bytes identify = KnownIdentify();
    // 255 in the one-byte count means that the real count is in the extended field, here 300.
    identify[ID_CONFIGURED_LDS] = 255;
    PutReply16(identify, ID_EXTENDED_LUS, 300);
    ReplyAll(identify);
    EXPECT_TRUE(Read().IsSuccess());
    // Only units 0 and 1 answer, so the count of 300 is not reached and the search goes on to the
    // last unit. Unanswered units are not a failure: 0x72 is still sent.
    int senses = 0;
    for (int opcode : Opcodes()) {
        senses += opcode == 0x50 ? 1 : 0;
    }
    EXPECT_EQ(senses, 32); // two configured of 300, the controller's 32 units asked
    EXPECT_NE(Sent(0x72), nullptr);
}

TEST_F(ReadArrayControllerInfoTest, UnknownFamilyStillGetsFamilyOemIdAndGenericType) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_GENERIC);
    ReplyAll(KnownIdentify());
    EXPECT_TRUE(Read().IsSuccess());
    // These attributes are set even though the read ends after the pages, whereas PMS and
    // controller mode belong to steps that are no longer run.
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY), ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN);
    EXPECT_TRUE(Has(ATTR_NAME_CONTROLLER_OEM_ID));
    EXPECT_EQ(Attr(ATTR_NAME_ADAPTER_TYPE), ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER);
    EXPECT_FALSE(Has(ATTR_NAME_PMS_RUNNING));
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_MODE));
}

TEST_F(ReadArrayControllerInfoTest, BottomUpPassSendsOnlyIdentifyAndPages) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    ReplyAll(KnownIdentify());
    Core::OperationReturn result = Read(true);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x11, 0x61}));
    EXPECT_EQ(Rescans(), 0);
    EXPECT_FALSE(Has(ATTR_NAME_STATUS));
    EXPECT_EQ(Attr(ATTR_NAME_ARRAY_COUNT), "0"); // the counts ran (array mode)
}

TEST_F(ReadArrayControllerInfoTest, BottomUpPassWithoutArrayModeCountsNothing) {
    // The third argument clears array mode; the count attribute must then be absent, not "0".
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST, "1.00", false);
    ReplyAll(KnownIdentify());
    EXPECT_TRUE(Read(true).IsSuccess());
    EXPECT_FALSE(Has(ATTR_NAME_ARRAY_COUNT));
}

TEST_F(ReadArrayControllerInfoTest, FailedIdentifyIsRecordedAndEndsTheRead) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    Bytes identify = KnownIdentify();
    ReplyAll(identify);
    // The good reply has to go first, or it could still answer the identify beside the new entry
    // for unit 7.
    tables.erase(0x11);
    Reply(0x11, Bytes(1024, 0), 7); // answers another unit only
    Core::OperationReturn result = Read();
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ(FrameOpcodes(*sim), (std::vector<int>{0x11}));
    EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_NOT_OK);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_STATE), ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR);
    // The firmware family and marketing name are set without any identify data.
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY), ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT);
    EXPECT_TRUE(Has(ATTR_NAME_MARKETING_NAME));
}

TEST_F(ReadArrayControllerInfoTest, FailedIdentifyInTheBottomUpPassStillCounts) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    // Nothing is scripted, so the identify fails. In this pass that is not reported and the array
    // count is still set.
    EXPECT_TRUE(Read(true).IsSuccess());
    EXPECT_EQ(Attr(ATTR_NAME_ARRAY_COUNT), "0");
}

TEST_F(ReadArrayControllerInfoTest, FailedSubsystemSenseSkipsEveryLaterSense) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    ReplyAll(KnownIdentify());
    sim->ScriptCommandStatus(Platform::Sim::COMMAND_STATUS_INVALID, 1, 0x66);
    Core::OperationReturn result = Read();
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_COMMAND_STATUS));
    EXPECT_EQ(FrameOpcodes(*sim), (std::vector<int>{0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66}));
    EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_NOT_OK);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_STATE), ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR);
    // Cache support is set after the subsystem sense and the power figure comes from its reply, so
    // neither may appear.
    EXPECT_FALSE(Has(ATTR_NAME_CACHE_OPERATIONS_SUPPORTED));
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_CURRENT_POWER_MW));
    EXPECT_TRUE(Has(ATTR_NAME_MARKETING_NAME));
}

TEST_F(ReadArrayControllerInfoTest, LaterSensesFailingEachStopTheChain) {
    // Each pair holds the opcode that fails and the log it should leave; the failing command is
    // the last entry because the frame sends nothing after it.
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {0xC1, {0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1}},
        {0x70, {0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1, 0x64, 0x70}},
        {0x72, {0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1, 0x64, 0x70, 0x72}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        TearDown();
        SetUp();
        tables.clear();
        MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
        ReplyAll(KnownIdentify());
        sim->ScriptCommandStatus(Platform::Sim::COMMAND_STATUS_INVALID, 1, c.first);
        EXPECT_FALSE(Read().IsSuccess());
        EXPECT_EQ(FrameOpcodes(*sim), c.second);
        EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_STATE),
                  ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR);
    }
    // The parameters sense of the frame (its second 0x64) failing.
    TearDown();
    SetUp();
    tables.clear();
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    ReplyAll(KnownIdentify());
    Reply(0x64, Bytes(512, 0));
    // ScriptCommandStatus with a count of 1 would hit the mode step's 0x64, whose failure is
    // tolerated. Counting the sends lets the first succeed and fails the second, after which 0x70
    // and 0x72 must not follow.
    int sends = 0;
    sim->SetHandler(false, 0x64, [&sends](const Platform::Sim::ControllerCommand&) {
        Platform::Sim::ScsiReply reply;
        reply.data = Bytes(512, 0);
        if (++sends == 2) {
            reply.commandStatus = Platform::Sim::COMMAND_STATUS_INVALID;
        }
        return reply;
    });
    EXPECT_FALSE(Read().IsSuccess());
    EXPECT_EQ(FrameOpcodes(*sim), (std::vector<int>{0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1, 0x64}));
}

TEST_F(ReadArrayControllerInfoTest, ExpansionSenseFollowsTheRecordWhenPagesAreOffered) {
    // Pages offered without record 4/1: bit 22 of the identify does not count.
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    Bytes identify = KnownIdentify();
    // Bit 22 is 0x00400000; it asks for the expansion sense on controllers without pages.
    PutReply32(identify, ID_YET_MORE, 0x00100000u | 0x00400000u);
    ReplyAll(identify);
    Reply(0x61, FeatureList({{1, 1, {0x04}}}), Platform::Sim::kAnyUnit, 0xFFFF0000LL);
    Read();
    EXPECT_EQ(Sent(0x59), nullptr);

    // Without pages bit 22 decides; a failed sense sets nothing.
    TearDown();
    SetUp();
    tables.clear();
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    identify = KnownIdentify();
    PutReply32(identify, ID_EVEN_MORE, 0);
    PutReply32(identify, ID_YET_MORE, 0x00100000u | 0x00400000u);
    ReplyAll(identify);
    sim->ScriptCommandStatus(Platform::Sim::COMMAND_STATUS_INVALID, 1, 0x59);
    // The expansion sense is optional: its failure leaves the read successful and the attributes
    // unset.
    EXPECT_TRUE(Read().IsSuccess());
    EXPECT_NE(Sent(0x59), nullptr);
    EXPECT_EQ(Sent(0x61), nullptr);
    EXPECT_FALSE(Has(ATTR_NAME_SENSE_SUPPORT_VOLUME_EXPANSION));
    EXPECT_EQ(controller->GetExpansionMemorySize(), 0u);
}

TEST_F(ReadArrayControllerInfoTest, StatesOfNameFirmwareAndIdentify) {
    struct Case {
        const char* title;
        std::string name;
        std::string firmware;
        std::function<void(Bytes&)> shape;
        std::string state;
    };
    // The 2.04 state needs both the exact firmware text and a name of the set: 2.041 starts the
    // same but must not match. A generic name is reported as not recognized even with firmware
    // 2.04. ZMR mode is bit 8, given here together with bit 31.
    const std::vector<Case> cases = {
        {"2.04 on a set name", ATTR_VALUE_CONTROLLER_NAME_VANDEL_4, "2.04", nullptr,
         ATTR_VALUE_CONTROLLER_STATE_SOLVANTIS_204_FIRMWARE_NEEDS_UPGRADE},
        {"2.04 on another name", ATTR_VALUE_CONTROLLER_NAME_NUVAST, "2.04", nullptr, ""},
        {"2.041 on a set name", ATTR_VALUE_CONTROLLER_NAME_VANDEL_4, "2.041", nullptr, ""},
        {"generic name", ATTR_VALUE_CONTROLLER_NAME_GENERIC, "2.04", nullptr,
         ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED},
        {"ZMR mode", ATTR_VALUE_CONTROLLER_NAME_NUVAST, "1.00",
         [](Bytes& id) { PutReply32(id, ID_EVEN_MORE, 0x80000100u); },
         ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_ZMR_MODE},
        {"ZMR bit without the even-more flags", ATTR_VALUE_CONTROLLER_NAME_NUVAST, "1.00",
         [](Bytes& id) {
             // In this row bit 31 is clear and the fixed length is set to 268, so bit 8 must not
             // be taken for ZMR mode.
             PutReply32(id, ID_FIXED_LENGTH, 268);
             PutReply32(id, ID_EVEN_MORE, 0x100u);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TearDown();
        SetUp();
        tables.clear();
        MakeController(c.name, c.firmware);
        Bytes identify = KnownIdentify();
        if (c.shape) {
            c.shape(identify);
        }
        ReplyAll(identify);
        Read();
        if (c.state.empty()) {
            EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_STATE));
            EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
        } else {
            EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_STATE), c.state);
        }
    }
}

TEST_F(ReadArrayControllerInfoTest, ASecondReadClearsAnOldState) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    Bytes identify = KnownIdentify();
    identify[ID_MODE] = 2;
    ReplyAll(identify);
    Read();
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_STATE), ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_CONTROLLER_MODE);
    // The controller and its attributes are kept and only the identify reply changes, so the state
    // has to be removed by the second read itself.
    ReplyAll(KnownIdentify());
    Read();
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_STATE));
    EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
}

TEST_F(ReadArrayControllerInfoTest, AdapterTypeLockoutPmsAndFamilyId) {
    MakeController(ATTR_VALUE_CONTROLLER_NAME_PELLIS_16_HBA);
    Bytes identify = KnownIdentify();
    // Bit 10 marks PMS as running; KnownIdentify leaves it clear, which reads as FALSE.
    PutReply16(identify, ID_TASK_FLAGS, 0x0400);
    // Copies 32 of the 35 characters, filling the field with no terminating zero. The reader has
    // to stop at the field's length.
    std::memcpy(&identify[ID_FAMILY_ID], "FAMILY-0123456789-0123456789-ABCDEF", 32);
    ReplyAll(identify);
    Read();
    EXPECT_EQ(Attr(ATTR_NAME_ADAPTER_TYPE), ATTR_VALUE_ADAPTER_TYPE_TESSEL_HBA);
    EXPECT_EQ(Attr(ATTR_NAME_PMS_RUNNING), ATTR_VALUE_PMS_RUNNING_TRUE);
    EXPECT_EQ(Attr(ATTR_NAME_FAMILY_ID), "FAMILY-0123456789-0123456789-ABC"); // 32 characters

    // The lockout model: removed, then TRUE only while bit 0 is clear.
    TearDown();
    SetUp();
    tables.clear();
    MakeController(ATTR_VALUE_CONTROLLER_NAME_VANDEL_8E);
    ReplyAll(KnownIdentify());
    Read();
    EXPECT_EQ(Attr(ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT), ATTR_VALUE_ENCRYPTION_CONFIG_LOCKOUT_TRUE);
    // No fresh device is made, so the TRUE of the read before is still there and has to be
    // removed.
    identify = KnownIdentify();
    PutReply32(identify, ID_ENCRYPTION, 1);
    ReplyAll(identify);
    Read();
    EXPECT_FALSE(Has(ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT));
}

TEST_F(ReadArrayControllerInfoTest, RegisteredOperationReadsBothPassesOfAReenumeration) {
    // The read is run by the device's own reenumeration here, so the type's operation list and a
    // creator for the operation are registered instead of calling Read.
    RegisterDeviceType(ATTR_VALUE_TYPE_ARRAY_CONTROLLER, Schema::ArrayController::GetOperationList());
    RegisterOperationCreator(ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
                             Common::shared_ptr<DeviceOperationCreatorBase>(
                                 new DeviceOperationCreator<Operations::ReadArrayControllerInfo>()),
                             true);
    Common::shared_ptr<Core::Device> root = (new Schema::ModRoot())->GetSharedThis();
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    Core::DevicePublisher::Publish(*root, device);
    ReplyAll(KnownIdentify());
    Core::Device::ReenumeratePredicate full;
    device->Reenumerate(full);
    // The list is reached through a static function and outlives this test, so the registration is
    // taken out again before other tests run.
    Schema::ArrayController::GetOperationList()->Clear();
    root = Common::shared_ptr<Core::Device>();

    // Top-down: the whole frame; bottom-up: identify and pages only.
    EXPECT_EQ(FrameOpcodes(*sim), (std::vector<int>{0x11, 0x61, 0x59, 0x64, 0x50, 0x50, 0x66, 0xC1,
                                                    0x64, 0x70, 0x72, 0x11, 0x61}));
    // The bottom-up pass comes second and must leave the status of the top-down pass in place.
    EXPECT_EQ(Attr(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_OK);
    EXPECT_EQ(Attr(ATTR_NAME_ARRAY_COUNT), "0");
}

} // namespace
