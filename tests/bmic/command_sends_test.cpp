// The send forms of the command templates, read from the request log: what
// the probing, learned-size and logical-drive sends transfer, what they
// learn, and the command blocks of the table's rows.
#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/named_commands.h"
#include "tests/bmic/bmic_test_support.h"
#include "tests/sysmod/sender_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace BmicTests;
using Platform::Sim::IdentifyControllerReply;
using Platform::Sim::PutReply32;
using Platform::Sim::SenseReplyTable;

namespace {

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;

class ProbingSend : public ControllerFixture {
protected:
    // An identify reply claiming `total` bytes and holding `held` bytes, the
    // last one marked.
    void AnswerIdentify(uint32_t total, size_t held = 1024) {
        Bytes reply = IdentifyControllerReply(32, 128, total);
        reply.resize(held, 0);
        reply.back() = 0xEE;
        controller->SetIdentifyController(reply);
    }

    Interface::SysMod::TransportRequest OpcodeRequest(uint8_t opcode) {
        Interface::SysMod::TransportRequest request;
        request.opcode = opcode;
        return request;
    }
};

TEST_F(ProbingSend, LargerTotalLengthGrowsTheBufferOnce) {
    AnswerIdentify(1200, 1200);
    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    IdentifyController first;
    EXPECT_TRUE(SendBmicCommand(first, device));
    EXPECT_EQ(Transfers(), (std::vector<uint16_t>{1024, 1200}));
    EXPECT_EQ(first.GetBuffer().ByteSize(), 1200u);
    EXPECT_EQ(first.Bytes()[1199], 0xEE);
    EXPECT_EQ(device.GetTransferSize(OpcodeRequest(0x11)), 1200u);

    IdentifyController second;
    EXPECT_TRUE(SendBmicCommand(second, device));
    EXPECT_EQ(Transfers(), (std::vector<uint16_t>{1024, 1200, 1200}));
    EXPECT_EQ(second.Bytes()[1199], 0xEE);
}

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
        TearDown();
        SetUp();
        AnswerIdentify(c.total);
        if (c.failProbe) {
            controller->ScriptCommandStatus(4, 1, 0x11);
        }
        ConcreteBMICDevice device(ControllerNode(), 32, 128);
        IdentifyController first;
        EXPECT_EQ(SendBmicCommand(first, device), !c.failProbe);
        EXPECT_EQ(Transfers(), (std::vector<uint16_t>{1024}));
        EXPECT_EQ(device.GetTransferSize(OpcodeRequest(0x11)), c.learned);
        IdentifyController second;
        EXPECT_TRUE(SendBmicCommand(second, device));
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
    EXPECT_EQ(Transfers(), (std::vector<uint16_t>{1024, 0xFFFF}));
    EXPECT_EQ(command.GetBuffer().ByteSize(), 0xFFFFu);
    EXPECT_EQ(device.GetTransferSize(OpcodeRequest(0x11)), 0xFFFFu);
}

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
        PutReply32(config, Platform::Sim::kLogicalDriveConfigTotalLength, 1024);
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
    table->Set(statistics, 1, 0x00010005);

    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> cacheStatus;
    EXPECT_TRUE(SendBmicCommand(cacheStatus, device));
    SenseControllerCacheConfigStatistics ssd(5);
    EXPECT_EQ(ssd.GetBuffer().ByteSize(), 512u);
    EXPECT_TRUE(SendBmicCommand(ssd, device));
    EXPECT_EQ(Transfers(), (std::vector<uint16_t>{512, 2048, 2048}));
    EXPECT_EQ(ssd.GetBuffer().ByteSize(), 2048u);
    EXPECT_EQ(ssd.Bytes()[2047], 0x5C);
}

TEST_F(ProbingSend, SetsAndNoTransferIgnoreTheLearnedSize) {
    ConcreteBMICDevice device(ControllerNode(), 32, 128);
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
    ASSERT_EQ(controller->ReceivedControllerCommands().size(), 2u);
    EXPECT_EQ(controller->ReceivedControllerCommands()[0].dataOut.size(), 204u);
    EXPECT_TRUE(controller->ReceivedControllerCommands()[1].dataOut.empty());
}

// A controller that reached no controller: the probe fails at once and no
// second execution is made.
TEST_F(ProbingSend, DeviceWithoutControllerFailsTheProbeOnce) {
    struct Detached : BMICDevice {
        int executions = 0;
        Platform::WORD GetMaxLogicalDrives() override { return 0; }
        Platform::WORD GetMaxPhysicalDrives() override { return 0; }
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
    EXPECT_EQ(detached.executions, 2);
}

struct BlockCase {
    const char* name;
    std::function<void(BMICDevice&)> send;
    const char* block;
};

TEST_F(ProbingSend, CommandBlocksOfTheTable) {
    typedef SenseEncryptionClass<SenseControllerCommand<SenseEncryptionPasswordStatusTrait>,
                                 SenseEncryptionPasswordStatusTrait, 9>
        PasswordStatus;
    const BlockCase cases[] = {
        {"encryption sub-page 9",
         [](BMICDevice& d) { PasswordStatus c; SendBmicCommand(c, d); },
         "26 00 00 00 00 09 1E 02 00 00"},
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
             SetControllerCommand<FlashDriveTesselCarrierTrait> c(PhysicalDriveParameter(0x0203),
                                                                  PhysicalDriveByte9(0x0203));
             SendBmicCommand(c, d);
         },
         "27 00 03 01 00 00 6C 80 00 02"},
        {"backplane flash block 7",
         [](BMICDevice& d) {
             SetControllerCommand<FlashPelinBackplaneTrait> c(7u << 24);
             SendBmicCommand(c, d);
         },
         "27 00 07 02 00 00 6C 02 00 00"},
        {"deferred-update status always asks 156",
         [](BMICDevice& d) {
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
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(SenderTests::Hex(sent[0].block), c.block);
    }
}

} // namespace
