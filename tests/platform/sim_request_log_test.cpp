// What the simulated machine keeps of the requests it served: a bounded
// request log and bounded lists of the commands each target received, with
// payloads cut to a capture unless a test asks for more; and the one buffer a
// miniport request travels in.
#include "platform/sim/adapters/array_controller.h"
#include "sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

const char kPath[] = "\\\\.\\Scsi0:";
const LunAddress kControllerLun{};
const uint8_t kWriteOpcode = 0x95;

// A controller write command (0x27) of `data` through the controller
// pass-through: 148 bytes of request, then the data.
Bytes ControllerWrite(const Bytes& data) {
    Bytes b = MiniportRequest(148 + data.size(), "VLMCISS", 2, 180);
    Put16(b, 36, 180);
    b[38] = 10;
    uint16_t transfer = static_cast<uint16_t>(data.size());
    PutBytes(b, 40,
             Bytes{0x27, 0, 0, 0, 0, 0, kWriteOpcode, static_cast<uint8_t>(transfer >> 8),
                   static_cast<uint8_t>(transfer), 0});
    Put32(b, 56, 2); // data out
    PutBytes(b, 148, data);
    return b;
}

Bytes Pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return b;
}

class SimRequestLogTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::ArrayController, kPath);
        controller = std::make_shared<ArrayController>();
        controller->SetHandler(true, kWriteOpcode, [this](const ControllerCommand& command) {
            handled = command.dataOut;
            return ScsiReply();
        });
        adapter->AddCissTarget(kControllerLun, controller);
        handle = Open(kPath);
    }

    // Sends a controller write of `data`; true when the command succeeded.
    bool Write(const Bytes& data) {
        Bytes request = ControllerWrite(data);
        return SendInPlace(handle, IOCTL_SCSI_MINIPORT, request) && Get16(request, 78) == 0;
    }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ArrayController> controller;
    HANDLE handle = INVALID_HANDLE_VALUE;
    Bytes handled; // the data the controller's handler saw last
};

TEST_F(SimRequestLogTest, PayloadsAreCutToTheCaptureWhileLengthsAndTheDeviceStayWhole) {
    struct Case {
        const char* name;
        size_t capture; // 0: the machine's default
        size_t dataSize;
        size_t keptData;
    } cases[] = {
        {"small data under the default capture", 0, 512, 512},
        {"large data under the default capture", 0, 3 * kDefaultPayloadCapture,
         kDefaultPayloadCapture},
        {"a test that asks for every byte", kKeepAll, 3 * kDefaultPayloadCapture,
         3 * kDefaultPayloadCapture},
        {"a small capture", 16, 100, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine->ClearRequestLog();
        machine->SetRequestLogLimits(kDefaultLogEntries,
                                     c.capture == 0 ? kDefaultPayloadCapture : c.capture);
        controller->SetReceivedLimits(kDefaultLogEntries,
                                      c.capture == 0 ? kDefaultPayloadCapture : c.capture);
        Bytes data = Pattern(c.dataSize);
        ASSERT_TRUE(Write(data));
        EXPECT_EQ(data, handled); // the device always sees the whole transfer

        std::vector<LoggedRequest> log = machine->RequestLog();
        ASSERT_EQ(1u, log.size());
        const LoggedRequest& entry = log[0];
        Bytes request = ControllerWrite(data);
        EXPECT_EQ(request.size(), entry.requestLength);
        size_t keptRequest =
            std::min(request.size(), c.capture == 0 ? kDefaultPayloadCapture : c.capture);
        EXPECT_EQ(Bytes(request.begin(), request.begin() + keptRequest), entry.request);
        EXPECT_EQ(c.dataSize, entry.dataOutLength);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + c.keptData), entry.dataOut);
        EXPECT_EQ(0x27, entry.cdb.at(0)); // the CDB is always whole
        EXPECT_EQ(10u, entry.cdb.size());

        const ScsiCommand& received = controller->Received().back();
        EXPECT_EQ(Bytes(data.begin(), data.begin() + c.keptData), received.dataOut);
        EXPECT_EQ(entry.cdb, received.cdb);
    }
}

TEST_F(SimRequestLogTest, TheLogKeepsTheLatestEntriesAndDropsTheOldest) {
    machine->SetRequestLogLimits(3, kDefaultPayloadCapture);
    for (uint8_t i = 1; i <= 5; ++i) {
        ASSERT_TRUE(Write(Bytes{i}));
    }
    std::vector<LoggedRequest> log = machine->RequestLog();
    ASSERT_EQ(3u, log.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((Bytes{static_cast<uint8_t>(3 + i)}), log[i].dataOut) << i;
    }
    // A larger limit keeps the order and adds after the newest.
    machine->SetRequestLogLimits(4, kDefaultPayloadCapture);
    ASSERT_TRUE(Write(Bytes{6}));
    ASSERT_TRUE(Write(Bytes{7}));
    log = machine->RequestLog();
    ASSERT_EQ(4u, log.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((Bytes{static_cast<uint8_t>(4 + i)}), log[i].dataOut) << i;
    }
    // A smaller limit drops the oldest at once; none keeps nothing.
    machine->SetRequestLogLimits(1, kDefaultPayloadCapture);
    log = machine->RequestLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ((Bytes{7}), log[0].dataOut);
    machine->SetRequestLogLimits(0, kDefaultPayloadCapture);
    ASSERT_TRUE(Write(Bytes{8}));
    EXPECT_TRUE(machine->RequestLog().empty());

    // Every open counts too; kKeepAll keeps them all.
    machine->SetRequestLogLimits(kKeepAll, kDefaultPayloadCapture);
    Open(kPath);
    ASSERT_TRUE(Write(Bytes{9}));
    log = machine->RequestLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(RequestKind::Open, log[0].kind);
    EXPECT_EQ(RequestKind::CissPassThrough, log[1].kind);
}

TEST_F(SimRequestLogTest, TargetsKeepTheLatestCommandsWithinTwiceTheirLimit) {
    controller->SetReceivedLimits(4, kDefaultPayloadCapture);
    for (int i = 1; i <= 50; ++i) {
        ASSERT_TRUE(Write(Bytes{static_cast<uint8_t>(i)}));
        const std::vector<ScsiCommand>& received = controller->Received();
        ASSERT_GE(received.size(), std::min(i, 4));
        ASSERT_LE(received.size(), 8u);
        // Oldest first, none lost among those kept.
        for (size_t k = 0; k < received.size(); ++k) {
            EXPECT_EQ((Bytes{static_cast<uint8_t>(i - received.size() + 1 + k)}),
                      received[k].dataOut);
        }
    }
    controller->SetReceivedLimits(0, kDefaultPayloadCapture);
    ASSERT_TRUE(Write(Bytes{1}));
    EXPECT_TRUE(controller->Received().empty());
}

// The controller's own record of the controller commands it received is
// bounded the same way, at the default limit: a library kept loaded and
// asked again and again leaves the machine's memory flat.
TEST_F(SimRequestLogTest, TheControllerKeepsItsLatestControllerCommandsWithinTwiceTheDefault) {
    controller->SetReceivedLimits(0, kDefaultPayloadCapture); // only the controller's own record
    const size_t sent = 2 * kDefaultLogEntries + 10;
    for (size_t i = 1; i <= sent; ++i) {
        ASSERT_TRUE(Write(Bytes{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
    }
    const std::vector<ControllerCommand>& kept = controller->ReceivedControllerCommands();
    ASSERT_GE(kept.size(), kDefaultLogEntries);
    ASSERT_LE(kept.size(), 2 * kDefaultLogEntries);
    // The latest, oldest first, none lost among those kept.
    for (size_t k = 0; k < kept.size(); ++k) {
        const size_t i = sent - kept.size() + 1 + k;
        ASSERT_EQ((Bytes{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}), kept[k].dataOut) << k;
    }
}

// The driver works in the caller's buffer when input and output are one
// buffer; with two buffers it must give the same reply and leave the input
// as it was.
TEST_F(SimRequestLogTest, OneBufferAndTwoBuffersGiveTheSameReply) {
    struct Case {
        const char* name;
        size_t extraOut; // output room beyond the request
    } cases[] = {{"output as large as the input", 0}, {"output larger than the input", 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = Pattern(300);
        Bytes sent = ControllerWrite(data);
        // The stated length covers the extra output room, as a request whose
        // reply is longer than what it sends.
        Put32(sent, 24, static_cast<uint32_t>(sent.size() - 28 + c.extraOut));

        Bytes one = sent;
        one.resize(sent.size() + c.extraOut, 0xEE); // room the driver must clear
        DWORD oneReturned = 0;
        ASSERT_TRUE(DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, one.data(),
                                    static_cast<DWORD>(sent.size()), one.data(),
                                    static_cast<DWORD>(one.size()), &oneReturned, nullptr));
        Bytes input = sent;
        Bytes two(sent.size() + c.extraOut, 0xEE);
        DWORD twoReturned = 0;
        ASSERT_TRUE(DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, input.data(),
                                    static_cast<DWORD>(input.size()), two.data(),
                                    static_cast<DWORD>(two.size()), &twoReturned, nullptr));
        EXPECT_EQ(sent, input);
        EXPECT_EQ(twoReturned, oneReturned);
        EXPECT_EQ(two, one);
        EXPECT_EQ(0, Get16(one, 78));
        if (c.extraOut > 0) {
            EXPECT_EQ(Bytes(c.extraOut, 0), Bytes(one.end() - c.extraOut, one.end()));
        }
        std::vector<LoggedRequest> log = machine->RequestLog();
        ASSERT_GE(log.size(), 2u);
        // The log holds the request as sent, not as the driver left it.
        EXPECT_EQ(sent, log[log.size() - 2].request);
        EXPECT_EQ(sent, log.back().request);
    }
}

TEST_F(SimRequestLogTest, AdapterPathsMatchWithoutRegardToLetterCaseOnly) {
    machine->AddAdapter(DriverKind::ScsiPort, "\\\\.\\Scsi10:");
    machine->AddAdapter(DriverKind::ScsiPort, "\\\\.\\ScsiA:");
    struct Case {
        const char* path;
        const char* expected; // null: no adapter
    } cases[] = {
        {"\\\\.\\Scsi0:", kPath},           {"\\\\.\\SCSI0:", kPath},
        {"\\\\.\\sCsI10:", "\\\\.\\Scsi10:"}, {"\\\\.\\scsia:", "\\\\.\\ScsiA:"},
        {"\\\\.\\Scsi1:", nullptr},         {"\\\\.\\Scsi0", nullptr},
        {"\\\\.\\Scsi0:\\", nullptr},       {"//./Scsi0:", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::shared_ptr<Adapter> found = machine->FindAdapter(c.path);
        if (c.expected == nullptr) {
            EXPECT_EQ(nullptr, found);
        } else {
            ASSERT_NE(nullptr, found);
            EXPECT_EQ(c.expected, found->Path());
        }
    }
}

} // namespace
