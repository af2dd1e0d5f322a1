// The send forms of the command templates, read from the request log: what
// the probing, learned-size and logical-drive sends transfer, what they
// learn, and the command blocks of the table's rows.
#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/named_commands.h"
#include "tests/bmic/bmic_test_support.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/sysmod/sender_test_support.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

using namespace BmicTests;
using Platform::Sim::IdentifyControllerReply;
using Platform::Sim::PutReply32;
using Platform::Sim::SenseReplyTable;

namespace {

// The sense most tests here probe with: opcode 0x11, 1024 bytes by default, total length at reply
// offset 196.
typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;

// Adds an identify reply with a chosen total length to the simulated controller, and a request to
// look up what the device has learned for an opcode.
class ProbingSend : public ControllerFixture {
protected:
    // An identify reply claiming `total` bytes and holding `held` bytes, the
    // last one marked.
    void AnswerIdentify(uint32_t total, size_t held = 1024) {
        // The claimed and the held length are independent, so a reply can claim more than it
        // contains. The marker goes in after the resize and therefore sits at index held - 1.
        Bytes reply = IdentifyControllerReply(32, 128, total);
        reply.resize(held, 0);
        reply.back() = 0xEE;
        controller->SetIdentifyController(reply);
    }

    // The opcode alone is enough to look up or set a learned transfer size in these tests.
    Interface::SysMod::TransportRequest OpcodeRequest(uint8_t opcode) {
        Interface::SysMod::TransportRequest request;
        request.opcode = opcode;
        return request;
    }
};

// The first send asks for the default 1024 bytes, reads a total of 1200 and executes again with a
// grown buffer. The second command starts at the learned 1200 and needs a single execution.
TEST_F(ProbingSend, LargerTotalLengthGrowsTheBufferOnce) {
    AnswerIdentify(1200, 1200);
    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    IdentifyController first;
    EXPECT_TRUE(SendBmicCommand(first, device));
    EXPECT_EQ(Transfers(), (std::vector<uint16_t>{1024, 1200}));
    EXPECT_EQ(first.GetBuffer().ByteSize(), 1200u);
    // Index 1199 lies beyond the 1024 bytes of the probe, so the marker can only come from the
    // larger execution.
    EXPECT_EQ(first.Bytes()[1199], 0xEE);
    EXPECT_EQ(device.GetTransferSize(OpcodeRequest(0x11)), 1200u);

    IdentifyController second;
    EXPECT_TRUE(SendBmicCommand(second, device));
    EXPECT_EQ(Transfers(), (std::vector<uint16_t>{1024, 1200, 1200}));
    EXPECT_EQ(second.Bytes()[1199], 0xEE);
}

// No second execution follows when the probe fails or claims no more than the default. The learned
// column is what the device reports after the first send: 900 is recorded although it is below the
// default, while a zero total and a failed probe leave 1024.
TEST_F(ProbingSend, SmallerZeroOrFailedProbeKeepsTheDefaultTransfer) {
    struct Case {
        const char* name;
        uint32_t total;
        bool failProbe;
        uint32_t learned;
    };
    const Case cases[] = {
        {"smaller total", 900, false, 900},
        {"zero total", 0, false, 1024},
        {"failed probe", 1200, true, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs a new machine, because Transfers() reads the whole request log. The
        // round starts with TearDown since the test framework has already run SetUp once; the last
        // machine is left for its final TearDown.
        TearDown();
        SetUp();
        AnswerIdentify(c.total);
        if (c.failProbe) {
            // The scripted failure hits the first command only; the second send below succeeds in
            // every case.
            controller->ScriptCommandStatus(4, 1, 0x11);
        }
        ConcreteBMICDevice device(ControllerNode(), 32, 128);
        IdentifyController first;
        EXPECT_EQ(SendBmicCommand(first, device), !c.failProbe);
        EXPECT_EQ(Transfers(), (std::vector<uint16_t>{1024}));
        EXPECT_EQ(device.GetTransferSize(OpcodeRequest(0x11)), c.learned);
        IdentifyController second;
        EXPECT_TRUE(SendBmicCommand(second, device));
        // A learned 900 does not shrink the next command: both its transfer and its buffer stay at
        // 1024.
        EXPECT_EQ(Transfers(), (std::vector<uint16_t>{1024, 1024}));
        EXPECT_EQ(second.GetBuffer().ByteSize(), 1024u);
    }
}

// The 32-bit total length is capped to what the block's 16 bits carry.
TEST_F(ProbingSend, HugeTotalLengthIsCapped) {
    AnswerIdentify(0xFFFFFFFFu);
    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    IdentifyController command;
    SendBmicCommand(command, device);
    // The claim of 0xFFFFFFFF becomes 65535, which fills block bytes 7-8 with FF FF. Buffer and
    // learned size take the capped value too, so the three stay in step.
    EXPECT_EQ(Transfers(), (std::vector<uint16_t>{1024, 0xFFFF}));
    EXPECT_EQ(command.GetBuffer().ByteSize(), 0xFFFFu);
    EXPECT_EQ(device.GetTransferSize(OpcodeRequest(0x11)), 0xFFFFu);
}

// The drive limits given to the device decide whether this sense probes first. The 32 / 256 case
// shows that a high physical limit is enough by itself.
TEST_F(ProbingSend, LogicalDriveConfigurationProbesOnlyOnLargeControllers) {
    struct Case {
        const char* name;
        uint16_t maxLogical, maxPhysical;
        std::vector<uint16_t> transfers;
    };
    const Case cases[] = {
        {"32 / 128", 32, 128, {1024}},
        {"64 / 256", 64, 256, {1024, 1024}},
        {"32 / 256", 32, 256, {1024, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto table = SenseReplyTable::Attach(*controller, 0x50);
        Bytes config(1024, 0);
        // The claimed total equals the default, so the second 1024 in the expected transfers comes
        // from the separate probe and not from a grown buffer.
        PutReply32(config, Platform::Sim::kLogicalDriveConfigTotalLength, 1024);
        // The key 3 has to match the logical drive the command below asks for.
        table->Set(config, 3);
        ConcreteBMICDevice device(ControllerNode(), c.maxLogical, c.maxPhysical);
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> command(3);
        EXPECT_TRUE(SendBmicCommand(command, device));
        EXPECT_EQ(Transfers(), c.transfers);
        EXPECT_EQ(device.GetTransferSize(OpcodeRequest(0x50)), 1024u);
    }
}

// A probe through the cache-configuration status teaches opcode 0xC1 for
// the SSD-cache senses too.
TEST_F(ProbingSend, SharedOpcodeSharesTheLearnedSize) {
    auto table = SenseReplyTable::Attach(*controller, 0xC1);
    Bytes status(2048, 0);
    PutReply32(status, Platform::Sim::kCacheConfigStatusTotalLength, 2048);
    table->Set(status, 0, 0);
    Bytes statistics(2048, 0);
    statistics[2047] = 0x5C;
    // The keys mirror the command block of the statistics sense for logical drive 5: byte 1 is 1
    // and bytes 2-5 hold 00 01 00 05.
    table->Set(statistics, 1, 0x00010005);

    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> cacheStatus;
    EXPECT_TRUE(SendBmicCommand(cacheStatus, device));
    SenseControllerCacheConfigStatistics ssd(5);
    // Constructing the command does not consult the device, so the buffer still has its default
    // size; it grows to 2048 during the send.
    EXPECT_EQ(ssd.GetBuffer().ByteSize(), 512u);
    EXPECT_TRUE(SendBmicCommand(ssd, device));
    // 512 and 2048 belong to the cache status, probe and repeat. The last 2048 is the statistics
    // sense, which goes out once at the size learned by the other command.
    EXPECT_EQ(Transfers(), (std::vector<uint16_t>{512, 2048, 2048}));
    EXPECT_EQ(ssd.GetBuffer().ByteSize(), 2048u);
    EXPECT_EQ(ssd.Bytes()[2047], 0x5C);
}

TEST_F(ProbingSend, SetsAndNoTransferIgnoreTheLearnedSize) {
    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    // Plants a size by hand that neither command may pick up. It must also still be 4096 at the
    // end, as these sends do not record a size either.
    device.SetTransferSize(OpcodeRequest(0x36), 4096);
    SetControllerCommand<WriteDeferredUpdateTrait> set;
    SendBmicCommand(set, device);
    NoTransferControllerCommand<SoftResetControllerTrait> reset;
    SendBmicCommand(reset, device);
    std::vector<Sent> sent = SentCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].transfer, 204);
    EXPECT_EQ(sent[1].transfer, 0);
    EXPECT_EQ(device.GetTransferSize(OpcodeRequest(0x36)), 4096u);
    EXPECT_EQ(set.GetBuffer().ByteSize(), 204u);
    // The log shows the length in the block; this checks the data that reached the controller: 204
    // bytes for the set, none for the reset.
    ASSERT_EQ(controller->ReceivedControllerCommands().size(), 2u);
    EXPECT_EQ(controller->ReceivedControllerCommands()[0].dataOut.size(), 204u);
    EXPECT_TRUE(controller->ReceivedControllerCommands()[1].dataOut.empty());
}

// A device that reaches no controller: the probe fails at once and no
// second execution is made.
TEST_F(ProbingSend, DeviceWithoutControllerFailsTheProbeOnce) {
    struct Detached : BMICDevice {
        int executions = 0;
        Platform::WORD GetMaxLogicalDrives() override { return 0; }
        Platform::WORD GetMaxPhysicalDrives() override { return 0; }
        // The comma expression counts the call and then returns false.
        bool Execute(BmicCommand&) override { return ++executions, false; }
        Platform::DWORD GetTransferSize(const Interface::SysMod::TransportRequest&) override {
            return 0;
        }
        void SetTransferSize(const Interface::SysMod::TransportRequest&, Platform::DWORD) override {}
    } detached;
    IdentifyController identify;
    EXPECT_FALSE(SendBmicCommand(identify, detached));
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(1);
    EXPECT_FALSE(SendBmicCommand(status, detached));
    // One execution for each of the two sends, so neither the controller sense nor the
    // logical-drive sense repeats after a failed probe.
    EXPECT_EQ(detached.executions, 2);
}

// One row of the block test: a callable that builds and sends its command on the given device, and
// the ten block bytes expected, in hex.
struct BlockCase {
    const char* name;
    std::function<void(BMICDevice&)> send;
    const char* block;
};

TEST_F(ProbingSend, CommandBlocksOfTheTable) {
    typedef SenseEncryptionClass<SenseControllerCommand<SenseEncryptionPasswordStatusTrait>,
                                 SenseEncryptionPasswordStatusTrait, 9>
        PasswordStatus;
    // Reading a block: byte 0 is 26 for the senses and 27 for the sets and the no-transfer
    // command, bytes 2-5 are the parameter with its high byte first, byte 6 is the opcode and
    // bytes 7-8 are the transfer length. In "26 00 05 00 00 00 15 0A 00 01" the opcode is 0x15,
    // the length 0x0A00 = 2560, and drive 0x0105 is split into byte 2 (05) and byte 9 (01).
    const BlockCase cases[] = {
        {"encryption sub-page 9",
         [](BMICDevice& d) { PasswordStatus c; SendBmicCommand(c, d); },
         "26 00 00 00 00 09 1E 02 00 00"},
        {"recovery parameters: a sense of sub-page 3",
         [](BMICDevice& d) {
             // The wrapping template decides the direction, not the trait: this set trait inside a
             // sense command gives byte 0 = 26. The last template argument is the sub-page and
             // ends up in byte 5.
             SenseEncryptionClass<SenseControllerCommand<SetEncryptionRecoveryParamsTrait>,
                                  SetEncryptionRecoveryParamsTrait, 3>
                 c;
             SendBmicCommand(c, d);
         },
         "26 00 00 00 00 03 1E 02 00 00"},
        {"I2C information", [](BMICDevice& d) { SenseI2CInfo c; SendBmicCommand(c, d); },
         "26 00 00 01 00 00 80 01 00 00"},
        {"MCTP information", [](BMICDevice& d) { SenseMCTPInfo c; SendBmicCommand(c, d); },
         "26 00 00 02 00 00 80 01 00 00"},
        {"SSD-cache statistics of LD 5",
         [](BMICDevice& d) { SenseControllerCacheConfigStatistics c(5); SendBmicCommand(c, d); },
         "26 01 00 01 00 05 C1 02 00 00"},
        {"SSD-cache RAM information of LD 0x0102",
         [](BMICDevice& d) { SenseControllerCacheRamInfo c(0x0102); SendBmicCommand(c, d); },
         "26 01 00 03 01 02 C1 02 00 00"},
        {"carrier flash of drive 0x0203",
         [](BMICDevice& d) {
             // The drive number needs both helpers: the first puts the low byte 03 into block byte
             // 2, the second supplies the high byte 02 for byte 9.
             SetControllerCommand<FlashDriveTesselCarrierTrait> c(PhysicalDriveParameter(0x0203),
                                                                  PhysicalDriveByte9(0x0203));
             SendBmicCommand(c, d);
         },
         "27 00 03 01 00 00 6C 80 00 02"},
        {"cache-module flash",
         [](BMICDevice& d) {
             // Shares opcode 6C with the carrier and backplane flashes; the rows differ in
             // transfer length, here 0xC000 = 49152, and in the parameter bytes.
             SetControllerCommand<FlashFBWCTrait> c;
             SendBmicCommand(c, d);
         },
         "27 00 00 00 00 00 6C C0 00 00"},
        {"backplane flash block 7",
         [](BMICDevice& d) {
             // The block number is shifted into parameter bits 24-31, which is block byte 2 (07).
             // The 02 in byte 3 does not come from this argument.
             SetControllerCommand<FlashPelinBackplaneTrait> c(7u << 24);
             SendBmicCommand(c, d);
         },
         "27 00 07 02 00 00 6C 02 00 00"},
        {"deferred-update status always asks 156",
         [](BMICDevice& d) {
             // The requested size of 64 would give 00 40 in bytes 7-8, yet the block carries 00
             // 9C, which is 156.
             SenseControllerCommand<SenseDeferredUpdateStatusTrait> c(PhysicalDriveParameter(0x0105),
                                                                      PhysicalDriveByte9(0x0105), 64);
             SendBmicCommand(c, d);
         },
         "26 00 05 00 00 00 27 00 9C 01"},
        {"identify physical drive 0x0105",
         [](BMICDevice& d) {
             SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> c(0x0105);
             SendBmicCommand(c, d);
         },
         "26 00 05 00 00 00 15 0A 00 01"},
        {"identify logical drive 0x0105",
         [](BMICDevice& d) {
             // A logical drive number is split differently from a physical one: its low byte 05
             // goes into byte 1 instead of byte 2, while the high byte 01 again goes into byte 9.
             SenseLogicalDriveCommand<IdentifyLogicalDriveTrait> c(0x0105);
             SendBmicCommand(c, d);
         },
         "26 05 00 00 00 00 10 02 00 01"},
        {"MNP statistics of drive 7, selectors 0 and 2",
         [](BMICDevice& d) { SenseMNPStatistics c(7, 0, 2); SendBmicCommand(c, d); },
         "26 00 07 00 02 00 A0 02 00 00"},
        {"sensor temperatures",
         [](BMICDevice& d) { SenseSensorInfoTemps c; SendBmicCommand(c, d); },
         "26 00 00 00 00 00 78 05 EC 01"},
        {"power mode", [](BMICDevice& d) { GetPowerMode c; SendBmicCommand(c, d); },
         "26 00 00 00 00 01 EE 00 11 00"},
        {"pause background activity",
         [](BMICDevice& d) {
             // Begins with 27 like a set although it moves no data, so bytes 7-8 are zero.
             NoTransferControllerCommand<PauseBackgroundActivityTrait> c;
             SendBmicCommand(c, d);
         },
         "27 00 00 00 00 00 98 00 00 00"},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ConcreteBMICDevice device(ControllerNode(), 32, 128);
        c.send(device);
        std::vector<Sent> sent = SentCommands();
        // Exactly one command per row, otherwise the comparison of sent[0] would say nothing about
        // the rest. The result of the send is not examined; the block is judged as it left the
        // host.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(SenderTests::Hex(sent[0].block), c.block);
    }
}

// Every probing row finds the total length at its own offset: a reply
// claiming 512 bytes more than the default makes a second, larger execution.
TEST_F(ProbingSend, EachProbingRowReadsItsTotalLengthField) {
    // The offset is where the reply holds its total length, and defaultSize is the transfer
    // expected before anything has been learned.
    struct Case {
        const char* name;
        uint8_t opcode;
        size_t offset;
        uint16_t defaultSize;
        std::function<bool(BMICDevice&)> send;
    };
    // The tag is a null pointer that only carries the command type and is never dereferenced. The
    // returned lambda constructs its command when it is called, so each run starts with a fresh
    // buffer.
    auto sense = [](auto* tag) {
        typedef typename std::remove_pointer<decltype(tag)>::type Command;
        return [](BMICDevice& d) { Command c; return SendBmicCommand(c, d); };
    };
    // Same as above for commands whose constructor needs a logical drive number; drive 1 is used.
    auto logical = [](auto* tag) {
        typedef typename std::remove_pointer<decltype(tag)>::type Command;
        return [](BMICDevice& d) { Command c(1); return SendBmicCommand(c, d); };
    };
    const Case cases[] = {
        {"identify controller", 0x11, 196, 1024, sense(static_cast<IdentifyController*>(nullptr))},
        {"maintenance", 0x17, 268, 512,
         sense(static_cast<SenseControllerCommand<SenseMaintenanceTrait>*>(nullptr))},
        {"expansion ability", 0x59, 44, 512,
         sense(static_cast<SenseControllerCommand<SenseExpansionAbilityTrait>*>(nullptr))},
        {"bus parameters", 0x65, 412, 1536,
         sense(static_cast<SenseControllerCommand<SenseBusParametersTrait>*>(nullptr))},
        {"subsystem information", 0x66, 704, 2048,
         sense(static_cast<SenseControllerCommand<SenseSubsystemInformationTrait>*>(nullptr))},
        {"surface status", 0x70, 1422, 8192,
         sense(static_cast<SenseControllerCommand<SenseSurfaceStatusTrait>*>(nullptr))},
        {"cache configuration status", 0xC1, 16, 512,
         sense(static_cast<SenseControllerCommand<SenseControllerCacheConfigStatusTrait>*>(nullptr))},
        {"erase progress", 0xE5, 12, 512,
         sense(static_cast<SenseControllerCommand<SenseDriveEraseProgressTrait>*>(nullptr))},
        {"logical drive status", 0x12, 1020, 1536,
         logical(static_cast<SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait>*>(nullptr))},
        {"logical drive configuration", 0x50, 256, 1024,
         logical(static_cast<SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait>*>(
             nullptr))},
        {"original configuration", 0x55, 256, 1024,
         logical(static_cast<SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait>*>(
             nullptr))},
        {"mirror pairs", 0x5D, 516, 1024,
         logical(static_cast<SenseLogicalDriveCommand<MirrorDrivePairInfoTrait>*>(nullptr))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // For erase progress the default is 512, so the reply is 1024 bytes long and says so at
        // offset 12. The rest is zero, so a size taken from an unrelated offset would not produce
        // the expected second transfer of 1024.
        uint16_t larger = static_cast<uint16_t>(c.defaultSize + 512);
        Bytes reply(larger, 0);
        PutReply32(reply, c.offset, larger);
        controller->SetSenseData(c.opcode, reply);
        // The high limits matter for the logical drive configuration row, which does not probe at
        // 32 / 128.
        ConcreteBMICDevice device(ControllerNode(), 64, 256);
        EXPECT_TRUE(c.send(device));
        std::vector<uint16_t> expected = {c.defaultSize, larger};
        EXPECT_EQ(Transfers(), expected);
    }
}

// A sense of the identify-logical-drive row has no total length: never probed.
TEST_F(ProbingSend, IdentifyLogicalDriveNeverProbes) {
    // Uses the limits at which the logical drive configuration does probe, so the single transfer
    // is not owed to a small controller.
    ConcreteBMICDevice device(ControllerNode(), 64, 256);
    controller->SetSenseData(0x10, Bytes(512, 0));
    SenseLogicalDriveCommand<IdentifyLogicalDriveTrait> command(2);
    EXPECT_TRUE(SendBmicCommand(command, device));
    EXPECT_EQ(Transfers(), (std::vector<uint16_t>{512}));
}

// With the cache on for the controller, the second identical sense is
// answered from the store and still writes its timing line.
TEST_F(ProbingSend, CacheAnswerStillTimed) {
    // The cache settings live outside the fixture and would carry over between tests, hence the
    // reset here and again after the sends.
    Interface::SysMod::CacheResetForTesting();
    Interface::SysMod::CacheSetEnabled(true);
    Interface::SysMod::CacheSetDefaultDeviceEnabled(true);
    Interface::SysMod::CacheAddDevice(ControllerNode());
    // Stays in force for both sends, as the two timing lines expected below show.
    Interface::SysMod::SetCommandTimingOnce(true);
    controller->SetSenseData(0x64, Bytes(512, 0x42));
    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    // Has to exist before the first send to catch both timing lines.
    TestSupport::TraceLogCapture capture;
    SenseControllerCommand<SenseControllerParametersTrait> first, second;
    EXPECT_TRUE(SendBmicCommand(first, device));
    EXPECT_TRUE(SendBmicCommand(second, device));
    Interface::SysMod::CacheResetForTesting();
    // Two successful sends but one logged command: the second never reached the adapter, and its
    // last byte 0x42 came from the store.
    EXPECT_EQ(SentCommands().size(), 1u);
    EXPECT_EQ(second.Bytes()[511], 0x42);
    std::vector<std::string> timing;
    for (const std::string& line : capture.Texts(0x10)) {
        // A result of 0 means the line starts with this text; a match further in would not count.
        if (line.find("BMIC Opcode 0x64 took ") == 0) {
            timing.push_back(line);
        }
    }
    EXPECT_EQ(timing.size(), 2u);
}

// Replies keyed by drive: each drive's identify reply reaches its own
// command; a drive the controller does not know fails the command.
TEST_F(ProbingSend, PhysicalDriveRepliesByDrive) {
    auto table = SenseReplyTable::Attach(*controller, 0x15);
    for (uint16_t drive : {0x0001, 0x0105}) {
        Bytes reply(2560, 0);
        reply[0] = static_cast<uint8_t>(drive);
        // The high byte is stored plus one, so drive 0x0001 leaves 1 and not 0, which an untouched
        // zero byte could not be told from. Drive 0x0105 leaves 2.
        reply[2559] = static_cast<uint8_t>(drive >> 8) + 1;
        // Block byte 2 (parameter bits 24-31) holds the low byte, byte 9 the high.
        table->Set(reply, (drive >> 8) << 8, static_cast<int64_t>(drive & 0xFF) << 24);
    }
    ConcreteBMICDevice device(ControllerNode(), 32, 256);
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> low(0x0001), high(0x0105),
        unknown(0x0002);
    EXPECT_TRUE(SendBmicCommand(low, device));
    EXPECT_TRUE(SendBmicCommand(high, device));
    EXPECT_EQ(low.Bytes()[0], 0x01);
    EXPECT_EQ(low.Bytes()[2559], 1);
    EXPECT_EQ(high.Bytes()[0], 0x05);
    EXPECT_EQ(high.Bytes()[2559], 2);
    EXPECT_FALSE(SendBmicCommand(unknown, device));
    // Sense key 5 with ASC 0x24 is the SCSI answer for an illegal request with an invalid field in
    // the CDB, here the drive number without a reply in the table.
    EXPECT_EQ(unknown.GetSenseKey(), 5);
    EXPECT_EQ(unknown.GetASC(), 0x24);
}

} // namespace
