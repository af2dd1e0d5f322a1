// The SIS adapter driver: "SISAPI" request-block pass-through, adapter
// control and the virtual enclosure-processor queries, and the array
// controller behind it with its wrapped CSMI requests (opcode 0x68) and
// logical-drive commands. Requests are built by hand at the driver's offsets.
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/drive/logical_drive.h"
#include "sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

// Drives a simulated adapter through its miniport control codes and checks the returned buffer,
// the request log and what the controller and its devices received. Requests nest: a miniport
// header holds a request block, whose CDB addresses the controller, and for opcode 0x68 the data
// area holds a further CSMI buffer with its own header and return code. The builders lay out these
// levels, the fixture's send helpers submit them in place and check the outer level, and the tests
// read the inner ones. Scripted conditions and device settings have to be made before the request
// that should meet them.
const char kPath[] = "\\\\.\\Scsi3:";
const uint8_t kBus = 2, kTarget = 9, kLun = 0;
const LunAddress kDiskLun{0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x03, 0x01};

// Direction as the callers give it: 0 in, 2 out, 4 both, 3/5 none.
uint32_t SrbFlags(uint32_t direction, uint8_t senseLength) {
    // A sense length of 0 sets 0x20, which turns automatic sense off; 0x40 is data in and 0x80
    // data out. Direction 4 with 32 sense bytes gives 0xC0, and direction 5 without sense gives
    // 0x20.
    uint32_t flags = senseLength == 0 ? 0x20 : 0;
    if (direction == 0 || direction == 4) {
        flags |= 0x40;
    }
    if (direction == 2 || direction == 4) {
        flags |= 0x80;
    }
    return flags;
}

size_t DataOffset(uint8_t senseLength) {
    // This is 116 + senseLength rounded up to a multiple of 8, with the rounding term 7 folded
    // into 123. For 5 sense bytes, 128 / 8 * 8 = 128; for none, 123 / 8 * 8 = 120, because 116
    // itself is not a multiple of 8.
    return (senseLength + 123) / 8 * 8;
}

// The request-block pass-through: header, request block at 28, sense area at
// 116, data area at the next multiple of 8.
Bytes SrbRequest(uint8_t bus, uint8_t target, uint8_t lun, const Bytes& cdb, uint32_t direction,
                 size_t dataLength, uint8_t senseLength) {
    size_t d = DataOffset(senseLength);
    // The size includes the 28-byte header. The block's 88 bytes then end at 116, with the CDB in
    // their last 16, from 100 on. Function, at 30, stays 0.
    Bytes b = MiniportRequest(d + dataLength, "SISAPI", 0x42264, 180);
    Put16(b, 28, 88);
    b[33] = bus;
    b[34] = target;
    b[35] = lun;
    b[38] = static_cast<uint8_t>(cdb.size());
    b[39] = senseLength;
    Put32(b, 40, SrbFlags(direction, senseLength));
    // The direction bits and the transfer length must agree, as the driver refuses a length
    // without a direction. Directions 3 and 5 therefore state 0 even if dataLength is not.
    Put32(b, 44, static_cast<uint32_t>(direction == 5 || direction == 3 ? 0 : dataLength));
    Put32(b, 48, 60);
    PutBytes(b, 100, cdb);
    return b;
}

// A CSMI SSP pass-through buffer as the controller takes it wrapped: no
// signature, control code 24, the LUN at 40.
Bytes WrappedSsp(const LunAddress& lun, const Bytes& cdb, uint32_t flags, size_t dataLength) {
    // Returned data starts at 368, so the size of 372 plus the data leaves 4 spare bytes at the
    // end. For 36 bytes the buffer is 408 long and Length is 380. The return code at 20 starts as
    // 0.
    Bytes b(372 + dataLength, 0);
    Put32(b, 0, 28);
    Put32(b, 12, 60);
    Put32(b, 16, 24);
    Put32(b, 24, static_cast<uint32_t>(b.size() - 28));
    PutBytes(b, 40, Bytes(lun.begin(), lun.end()));
    b[48] = static_cast<uint8_t>(cdb.size());
    PutBytes(b, 52, cdb);
    Put32(b, 68, flags);
    Put32(b, 96, static_cast<uint32_t>(dataLength));
    return b;
}

// Builds the 16-byte CDB that carries a wrapped buffer. The control code is cut to one byte and
// the size to 16 bits, high byte first, so the buffer can be 65535 bytes at most; 408 is sent as
// 0x01, 0x98.
Bytes WrapCommand(uint32_t controlCode, size_t total) {
    return Bytes{0x27,
                 0,
                 0,
                 0,
                 0,
                 static_cast<uint8_t>(controlCode),
                 0x68,
                 static_cast<uint8_t>(total >> 8),
                 static_cast<uint8_t>(total),
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0};
}

// Fixture with one controller on the adapter and one disk behind it. The disk has no address of
// its own on the adapter and is reached by its LUN, through wrapped requests to the controller.
class SimSisTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::Sis, kPath);
        // The address the adapter reports for its enclosure processor has to equal the one the
        // controller is attached at below; the probe tests compare the reply with the same
        // constants.
        adapter->sis.sepBus = kBus;
        adapter->sis.sepTarget = kTarget;
        adapter->sis.sepLun = kLun;
        controller = std::make_shared<ArrayController>();
        controller->SetIdentity(ScsiIdentity{0x0D, "VASK", "VIRTUAL SEP", "0100"});
        adapter->AddScsiTarget(kBus, kTarget, kLun, controller);
        disk = std::make_shared<ScsiDevice>(ScsiIdentity{0x00, "VENDOR", "DISK 600GB", "B2C2"});
        controller->AddLunTarget(kDiskLun, disk);
        handle = Open(kPath);
    }

    // Sends a request-block pass-through whose data area follows the sense area.
    Bytes SendSrb(const Bytes& cdb, uint32_t direction, size_t dataLength, uint8_t senseLength,
                  const Bytes& dataOut = Bytes()) {
        Bytes request = SrbRequest(kBus, kTarget, kLun, cdb, direction, dataLength, senseLength);
        // The offset has to come from the same sense length as the request, or the data would miss
        // the area the driver works out for itself.
        PutBytes(request, DataOffset(senseLength), dataOut);
        DWORD returned = 0;
        // These checks are EXPECT because ASSERT needs a function returning void. A failed call is
        // reported, but the caller still gets the buffer and goes on. A request that should be
        // refused is sent without this helper.
        EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request, &returned));
        EXPECT_EQ(request.size(), returned);
        EXPECT_EQ(1u, Get32(request, 20));
        return request;
    }

    // Sends a wrapped CSMI buffer through opcode 0x68 and returns the buffer
    // as it came back.
    Bytes SendWrapped(uint32_t controlCode, const Bytes& buffer, uint8_t* scsiStatus = nullptr) {
        // Direction 4 is needed because the same data area carries the CSMI buffer out and its
        // reply back. With 32 sense bytes that area starts at 152. The SCSI status handed out
        // belongs to the outer request block, not to the CSMI reply.
        Bytes request =
            SendSrb(WrapCommand(controlCode, buffer.size()), 4, buffer.size(), 32, buffer);
        if (scsiStatus != nullptr) {
            *scsiStatus = request[32];
        }
        return Slice(request, DataOffset(32), buffer.size());
    }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ArrayController> controller;
    std::shared_ptr<ScsiDevice> disk;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(SimSisTest, RequestBlockDataAreaFollowsTheSenseAreaAtTheNextMultipleOfEight) {
    struct Case {
        uint8_t senseLength;
        size_t dataOffset;
        uint32_t flags;
    };
    // Lengths 5 and 8 end at 121 and 124, and both round up to 128. Length 0 also adds the
    // no-sense flag, 0x20, to data in, 0x40.
    const Case cases[] = {{32, 152, 0x40}, {0, 120, 0x60}, {5, 128, 0x40}, {8, 128, 0x40}};
    for (const Case& c : cases) {
        // The cast makes the trace print a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.senseLength));
        ASSERT_EQ(c.dataOffset, DataOffset(c.senseLength));
        Bytes request = SrbRequest(kBus, kTarget, kLun, InquiryCdb(36), 0, 36, c.senseLength);
        ASSERT_EQ(c.flags, Get32(request, 40));
        ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        EXPECT_EQ(1u, Get32(request, 20));  // ReturnCode: done
        EXPECT_EQ(0x01, request[31]);       // request-block status: success
        EXPECT_EQ(0, request[32]);          // SCSI status
        EXPECT_EQ(36u, Get32(request, 44)); // transferred
        EXPECT_EQ(0, request[39]);          // no sense returned
        EXPECT_EQ(
            std::string("VASK    VIRTUAL SEP     0100"),
            std::string(request.begin() + c.dataOffset + 8, request.begin() + c.dataOffset + 36));
    }
    LoggedRequest logged = machine->RequestLog().back();
    EXPECT_EQ(RequestKind::SisSrbPassThrough, logged.kind);
    EXPECT_EQ("SCSI:2:9:0", logged.target);
    EXPECT_EQ(InquiryCdb(36), logged.cdb);
}

TEST_F(SimSisTest, ShortReplyReportsTheTransferredLengthAsAnOverrun) {
    // 6-byte CDB, 32-byte sense area, 512 bytes in: 664 bytes, Length 636.
    Bytes request = SrbRequest(kBus, kTarget, kLun, InquiryCdb(512), 0, 512, 32);
    ASSERT_EQ(664u, request.size());
    ASSERT_EQ(636u, Get32(request, 24));
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    // Less data than asked for is still delivered: the status tells of the difference, the length
    // at 44 falls from 512 to 36, and the inquiry data begins at 152 as usual.
    EXPECT_EQ(0x12, request[31]);
    EXPECT_EQ(36u, Get32(request, 44));
    EXPECT_EQ(0x0D, request[152]);
}

TEST_F(SimSisTest, CheckConditionFillsTheSenseAreaUpToItsLength) {
    struct Case {
        uint8_t senseLength;
        uint8_t srbStatus;
        uint8_t senseReturned;
    };
    // 0x84 is the error status 0x04 with 0x80 added for valid sense, so without a sense area 0x04
    // stands alone. The 18 bytes of fixed sense are cut to 8 when just 8 fit.
    const Case cases[] = {{32, 0x84, 18}, {8, 0x84, 8}, {0, 0x04, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.senseLength));
        controller->ScriptCheckCondition(Sense{SenseFormat::Fixed, 0x05, 0x24, 0x00});
        Bytes request = SendSrb(InquiryCdb(36), 0, 36, c.senseLength);
        EXPECT_EQ(c.srbStatus, request[31]);
        EXPECT_EQ(2, request[32]);
        EXPECT_EQ(c.senseReturned, request[39]);
        if (c.senseReturned > 0) {
            EXPECT_EQ(0x70, request[116]);
            EXPECT_EQ(0x05, request[118]);
        }
        // Sense byte 12 exists only if enough sense came back. With an 8-byte area, 116 + 12 = 128
        // is already the first byte of the data area, which has to stay zero.
        if (c.senseReturned >= 14) {
            EXPECT_EQ(0x24, request[116 + 12]);
        }
        // Nothing spills past the sense area into the data area.
        EXPECT_EQ(Bytes(36, 0), Slice(request, DataOffset(c.senseLength), 36));
    }
}

TEST_F(SimSisTest, NoDataCommandTravelsWithTransferLengthZero) {
    Bytes request = SendSrb(Bytes{0, 0, 0, 0, 0, 0}, 5, 0, 32);
    EXPECT_EQ(152u, request.size());
    EXPECT_EQ(0x01, request[31]);
    EXPECT_EQ(0u, Get32(request, 44));
    ASSERT_EQ(1u, controller->Received().size());
    EXPECT_EQ(DataDirection::None, controller->Received()[0].direction);
}

TEST_F(SimSisTest, AbsentTargetAnswersNoDevice) {
    // Built directly because SendSrb fills in the controller's own target, 9. An empty address is
    // reported in the request-block status while the call itself succeeds.
    Bytes request = SrbRequest(kBus, 3, kLun, InquiryCdb(36), 0, 36, 32);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0x08, request[31]);
    EXPECT_EQ(0u, Get32(request, 44));
}

TEST_F(SimSisTest, MalformedRequestBlocksAreRefused) {
    struct Case {
        const char* name;
        void (*mend)(Bytes&);
        bool callSucceeds;
        DWORD errorOrReturnCode;
    };
    // The valid request is 152 + 36 = 188 bytes long. A transfer of 37 would end at 189; 40 sense
    // bytes would move the data to 160 and its end to 196; a Length of 200 would need 228. The
    // unknown control code is the one case the driver answers with a return code instead of
    // failing the call.
    const Case cases[] = {
        {"block length", [](Bytes& b) { Put16(b, 28, 80); }, false, ERROR_INVALID_PARAMETER},
        {"function", [](Bytes& b) { b[30] = 1; }, false, ERROR_INVALID_PARAMETER},
        {"CDB length 0", [](Bytes& b) { b[38] = 0; }, false, ERROR_INVALID_PARAMETER},
        {"CDB length 17", [](Bytes& b) { b[38] = 17; }, false, ERROR_INVALID_PARAMETER},
        {"transfer beyond the data area", [](Bytes& b) { Put32(b, 44, 37); }, false,
         ERROR_INVALID_PARAMETER},
        {"data without a direction", [](Bytes& b) { Put32(b, 40, 0); }, false,
         ERROR_INVALID_PARAMETER},
        {"sense area moves the data area", [](Bytes& b) { b[39] = 40; }, false,
         ERROR_INVALID_PARAMETER},
        {"Length beyond the buffer", [](Bytes& b) { Put32(b, 24, 200); }, false,
         ERROR_INVALID_PARAMETER},
        {"header length", [](Bytes& b) { Put32(b, 0, 24); }, false, ERROR_INVALID_PARAMETER},
        {"signature", [](Bytes& b) { b[9] = 'X'; }, false, ERROR_INVALID_PARAMETER},
        {"control code", [](Bytes& b) { Put32(b, 16, 0x42265); }, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = SrbRequest(kBus, kTarget, kLun, InquiryCdb(36), 0, 36, 32);
        c.mend(request);
        bool ok = SendInPlace(handle, IOCTL_SCSI_MINIPORT, request);
        EXPECT_EQ(c.callSucceeds, ok);
        if (c.callSucceeds) {
            EXPECT_EQ(c.errorOrReturnCode, Get32(request, 20));
        } else {
            // Refused requests are logged too, so the error is taken from the log entry of this
            // very call.
            EXPECT_EQ(c.errorOrReturnCode, machine->RequestLog().back().error);
        }
    }
    EXPECT_TRUE(controller->Received().empty());
}

TEST_F(SimSisTest, LengthNearTwoToTheThirtyTwoIsRefusedAndNotWrapped) {
    // Header + Length must not wrap around to a request of a few bytes: the
    // driver would take it (here with a scripted ReturnCode, which is
    // written at offset 20) inside a buffer of that wrapped size.
    adapter->SetReturnCode(RequestKind::SisSrbPassThrough, 5, kForever);
    // In 32 bits, adding the 28-byte header to these lengths gives 27, 4 and 0, each of which
    // would seem to fit the buffer. The sum therefore has to be formed or checked without
    // wrapping.
    for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFE8u, 0xFFFFFFE4u}) {
        SCOPED_TRACE(length);
        Bytes request = SrbRequest(kBus, kTarget, kLun, InquiryCdb(36), 0, 36, 32);
        Put32(request, 24, length);
        EXPECT_FALSE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, machine->RequestLog().back().error);
        // The scripted 5 would stand here if the driver had got as far as answering.
        EXPECT_EQ(0u, Get32(request, 20));
    }
    EXPECT_TRUE(controller->Received().empty());
}

TEST_F(SimSisTest, ControllerCommandsReachTheControllerAtTheEnclosureAddress) {
    Bytes identify(512, 0x3C);
    controller->SetIdentifyController(identify);
    // Sense 0x11, parameter 0x12, unit 0x0105, 512 bytes.
    Bytes block{0x26, 0x05, 0, 0, 0, 0x12, 0x11, 0x02, 0x00, 0x01};
    Bytes request = SendSrb(block, 0, 512, 32);
    EXPECT_EQ(0x01, request[31]);
    EXPECT_EQ(identify, Slice(request, 152, 512));
    ASSERT_EQ(1u, controller->ReceivedControllerCommands().size());
    const ControllerCommand& command = controller->ReceivedControllerCommands()[0];
    EXPECT_EQ(0x0105, command.unit);
    EXPECT_EQ(0x12u, command.parameter);
    EXPECT_EQ(512, command.transferLength);
}

// The one-byte adapter control: 118 bytes, Length 2, the block pointing at itself.
Bytes ControlRequest(uint8_t code) {
    // The 118 bytes are the 28-byte header, 2 bytes of payload and an 88-byte block starting at
    // 30. Length counts just the payload, so the block lies beyond what the header declares.
    Bytes b = MiniportRequest(118, "SISAPI", 0x4203F, 180);
    Put32(b, 24, 2);
    b[28] = code;
    Put16(b, 30, 88);
    b[32] = 2;
    Put32(b, 46, 30);
    // The pointer must equal the address of the buffer that is sent. Returning the vector keeps
    // its storage, but sending a copy would leave the pointer aimed at the old buffer, which the
    // driver answers with return code 3.
    Put64(b, 54, reinterpret_cast<uintptr_t>(b.data()));
    return b;
}

TEST_F(SimSisTest, AdapterControlAnswersReturnCodeOne) {
    for (uint8_t code : {0x01, 0x00, 0x7F}) {
        Bytes request = ControlRequest(code);
        DWORD returned = 0;
        ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request, &returned));
        EXPECT_EQ(118u, returned);
        EXPECT_EQ(1u, Get32(request, 20));
    }
    // The driver takes all three codes alike and records them in the order sent.
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x7F}), adapter->SisControlCodes());
    EXPECT_EQ(RequestKind::SisControl, machine->RequestLog().back().kind);

    // The override covers one request. The call still succeeds, so a caller can notice the 0 only
    // by reading the return code.
    adapter->SetReturnCode(RequestKind::SisControl, 0, 1);
    Bytes request = ControlRequest(0x01);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0u, Get32(request, 20));
}

TEST_F(SimSisTest, MalformedAdapterControlIsRefused) {
    struct Case {
        const char* name;
        void (*mend)(Bytes&);
        bool callSucceeds;
    };
    // Faults within the block let the call succeed with return code 3, while a wrong Length fails
    // it. A Length of 90 would fit, as 28 + 90 = 118, so it is refused for not being 2 rather than
    // for running past the end.
    const Case cases[] = {
        {"block length", [](Bytes& b) { Put16(b, 30, 64); }, true},
        {"function", [](Bytes& b) { b[32] = 1; }, true},
        {"time-out", [](Bytes& b) { Put32(b, 46, 60); }, true},
        {"pointer to another buffer", [](Bytes& b) { Put64(b, 54, 0x1000); }, true},
        {"Length", [](Bytes& b) { Put32(b, 24, 90); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = ControlRequest(0x01);
        c.mend(request);
        EXPECT_EQ(c.callSucceeds, SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        if (c.callSucceeds) {
            EXPECT_EQ(3u, Get32(request, 20));
        }
    }
    // A request shorter than the control block.
    Bytes shortRequest = ControlRequest(0x01);
    shortRequest.resize(100);
    EXPECT_FALSE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, shortRequest));
    // None of the malformed requests above, including the ones that were answered, may leave a
    // control code behind.
    EXPECT_TRUE(adapter->SisControlCodes().empty());
}

// The probe's queries, each sent as the adapter discovery sends it.
class SimSisProbeTest : public SimSisTest {
protected:
    // True means only that the call succeeded; the driver's verdict is the return code at 20,
    // which callers check themselves. The comma expression copies the reply on success alone, so
    // after a failure *reply keeps its earlier content.
    bool Query(uint32_t code, uint32_t length, size_t size, uint8_t first, Bytes* reply) {
        Bytes request = MiniportRequest(size, "SISAPI", code, 180);
        Put32(request, 24, length);
        request[28] = first;
        return SendInPlace(handle, IOCTL_SCSI_MINIPORT, request) && (*reply = request, true);
    }

    // 0x42260: 64 bytes out, 540 back.
    bool SepQuery(uint16_t page, Bytes& reply) {
        Bytes request = MiniportRequest(64, "SISAPI", 0x42260, 180);
        // Length describes the reply, not the 64 bytes sent: 28 + 512 = 540. That is why this
        // query needs separate input and output buffers.
        Put32(request, 24, 512);
        Put32(request, 28, 1);
        Put16(request, 32, page);
        request[34] = 4;
        Put32(request, 36, 0x02000004);
        // The fill makes bytes the driver leaves alone visible, since they would still read 0xEE
        // instead of 0.
        reply.assign(540, 0xEE);
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, request.data(), 64, reply.data(),
                                  540, &returned, nullptr);
        EXPECT_TRUE(!ok || returned == 540);
        return ok != 0;
    }
};

TEST_F(SimSisProbeTest, PresentEnclosureProcessorReportsItsAddress) {
    // The second information page, asked for with first byte 2, is answered with return code 3
    // unless this is set.
    adapter->sis.secondInfoPage = true;
    Bytes reply;
    ASSERT_TRUE(Query(0x4203B, 1, 32, 1, &reply));
    EXPECT_EQ(1u, Get32(reply, 20));
    ASSERT_TRUE(Query(0x42033, 512, 540, 0, &reply));
    EXPECT_EQ(0x02, reply[284] & 0x02);
    ASSERT_TRUE(Query(0x42033, 512, 540, 2, &reply));
    EXPECT_EQ(1u, Get32(reply, 20));

    ASSERT_TRUE(SepQuery(703, reply));
    EXPECT_EQ(0x00010000u, Get32(reply, 28 + 112) & 0x00010000u);
    // The driver writes the whole reply, not only the bytes that were sent.
    EXPECT_EQ(Bytes(76, 0), Slice(reply, 64, 76));
    ASSERT_TRUE(SepQuery(706, reply));
    // Page 706 holds bus, target and LUN as three 16-bit values at 260, 262 and 264, counted from
    // the start of the reply.
    EXPECT_EQ(kBus, Get16(reply, 28 + 232));
    EXPECT_EQ(kTarget, Get16(reply, 28 + 234));
    EXPECT_EQ(kLun, Get16(reply, 28 + 236));
    EXPECT_EQ(RequestKind::SisSepQuery, machine->RequestLog().back().kind);
}

TEST_F(SimSisProbeTest, AbsentEnclosureProcessorClearsThePresenceBit) {
    // Absence is no error: the same queries succeed, and callers have to look at the presence
    // bits. The address fields then read 0, which could also be a real address, so they mean
    // nothing without those bits.
    adapter->sis.sepPresent = false;
    Bytes reply;
    ASSERT_TRUE(Query(0x42033, 512, 540, 0, &reply));
    EXPECT_EQ(0, reply[284] & 0x02);
    ASSERT_TRUE(SepQuery(703, reply));
    EXPECT_EQ(0u, Get32(reply, 28 + 112) & 0x00010000u);
    ASSERT_TRUE(SepQuery(706, reply));
    EXPECT_EQ(Bytes(6, 0), Slice(reply, 28 + 232, 6));
}

TEST_F(SimSisProbeTest, QueriesOfTheWrongShapeAreRefused) {
    Bytes reply;
    // The second information page is not there unless the first says so.
    ASSERT_TRUE(Query(0x42033, 512, 540, 2, &reply));
    EXPECT_EQ(3u, Get32(reply, 20));
    // The first query with another payload byte.
    ASSERT_TRUE(Query(0x4203B, 1, 32, 0, &reply));
    EXPECT_EQ(3u, Get32(reply, 20));
    // Wrong Length or short buffers fail the call.
    EXPECT_FALSE(Query(0x4203B, 4, 32, 1, &reply));
    EXPECT_FALSE(Query(0x42033, 512, 300, 0, &reply));
    Bytes request = MiniportRequest(64, "SISAPI", 0x42260, 180);
    Put32(request, 24, 512);
    Bytes small(64, 0);
    EXPECT_FALSE(DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, request.data(), 64, small.data(), 64,
                                 nullptr, nullptr));
    // An unknown page of the enclosure query.
    ASSERT_TRUE(SepQuery(704, reply));
    EXPECT_EQ(3u, Get32(reply, 20));
    EXPECT_EQ(Bytes(4, 0), Slice(reply, 28 + 112, 4));
}

TEST_F(SimSisTest, WrappedSspReachesTheDeviceByItsLunAndComesBackInTheBuffer) {
    Bytes buffer = WrappedSsp(kDiskLun, InquiryCdb(36), 1, 36);
    // Starts as a value the driver should not return, so the 0 below proves that the status was
    // handed over.
    uint8_t status = 0xFF;
    Bytes reply = SendWrapped(24, buffer, &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, Get32(reply, 20)); // CSMI ReturnCode
    EXPECT_EQ(0, reply[100]);        // connection status: accepted
    EXPECT_EQ(0, reply[105]);        // SCSI status
    EXPECT_EQ(36u, Get32(reply, 364));
    EXPECT_EQ(std::string("VENDOR  DISK 600GB      B2C2"),
              std::string(reply.begin() + 368 + 8, reply.begin() + 368 + 36));
    // The wrapped request is seen twice by the controller: unpacked here, with the LUN and CDB
    // taken from the buffer, and below as the outer command, whose parameter repeats the control
    // code.
    ASSERT_EQ(1u, controller->ReceivedWrappedRequests().size());
    EXPECT_EQ(24u, controller->ReceivedWrappedRequests()[0].controlCode);
    EXPECT_EQ(kDiskLun, controller->ReceivedWrappedRequests()[0].lun);
    EXPECT_EQ(InquiryCdb(36), controller->ReceivedWrappedRequests()[0].frame);
    const ControllerCommand& command = controller->ReceivedControllerCommands().back();
    EXPECT_EQ(0x68, command.opcode);
    EXPECT_EQ(24u, command.parameter);
    EXPECT_EQ(buffer.size(), command.transferLength);
}

TEST_F(SimSisTest, WrappedSspCheckConditionReturnsTheDeviceStatusAndSense) {
    disk->ScriptCheckCondition(Sense{SenseFormat::Descriptor, 0x06, 0x29, 0x00});
    // Sent through SendSrb rather than SendWrapped, because the sense in the request block is
    // checked as well as the buffer. Descriptor sense is 8 bytes long, with key and additional
    // code at 1 and 2 instead of 2 and 12.
    Bytes request = SendSrb(WrapCommand(24, 372 + 36), 4, 372 + 36, 32,
                            WrappedSsp(kDiskLun, InquiryCdb(36), 1, 36));
    EXPECT_EQ(2, request[32]); // the device's status
    EXPECT_EQ(0x84, request[31]);
    EXPECT_EQ(0x72, request[116]); // the device's sense in the request block
    Bytes reply = Slice(request, 152, 372 + 36);
    EXPECT_EQ(2, reply[104]); // sense data present
    EXPECT_EQ(2, reply[105]);
    EXPECT_EQ(0, reply[106]); // response length, big-endian
    EXPECT_EQ(8, reply[107]);
    EXPECT_EQ((Bytes{0x72, 0x06, 0x29, 0x00}), Slice(reply, 108, 4));
}

TEST_F(SimSisTest, WrappedRequestsThatDoNotFitAreRefused) {
    struct Case {
        const char* name;
        uint32_t controlCode;
        void (*mend)(Bytes&);
        uint8_t asc;
        DWORD returnCode; // in the wrapped buffer
    };
    // Return code 0 is simply what the buffer held when sent: those requests are turned down
    // before a CSMI answer is written. The buffer is 408 bytes long, so a Length of 400 would need
    // 428, and 41 data bytes from 368 would end at 409, one too far. Byte 47 is the last of the
    // LUN.
    const Case cases[] = {
        {"unknown LUN", 24, [](Bytes& b) { b[47] = 0x7F; }, 0x25, 1},
        {"control code differs from the parameter", 23, [](Bytes&) {}, 0x26, 0},
        {"header length", 24, [](Bytes& b) { Put32(b, 0, 0); }, 0x26, 0},
        {"Length beyond the transfer", 24, [](Bytes& b) { Put32(b, 24, 400); }, 0x26, 0},
        {"CDB length 0", 24, [](Bytes& b) { b[48] = 0; }, 0x26, 3},
        {"data length beyond the buffer", 24, [](Bytes& b) { Put32(b, 96, 41); }, 0x26, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = WrappedSsp(kDiskLun, InquiryCdb(36), 1, 36);
        c.mend(buffer);
        uint8_t status = 0;
        Bytes reply = SendWrapped(c.controlCode, buffer, &status);
        EXPECT_EQ(2, status);
        EXPECT_EQ(c.returnCode, Get32(reply, 20));
        // The sense comes from the log because SendWrapped returns only the data area. The size
        // check guards the read of byte 12.
        Bytes request = machine->RequestLog().back().sense;
        ASSERT_GE(request.size(), 13u);
        EXPECT_EQ(c.asc, request[12]);
    }
    EXPECT_TRUE(disk->Received().empty());
}

TEST_F(SimSisTest, WrappedSmpReachesAnExpanderBehindTheController) {
    SasAddress address{0x50, 0x0A, 0x0B, 0x10, 0x00, 0x00, 0x00, 0x3F};
    auto expander = std::make_shared<SasExpander>(address, 24);
    controller->AddExpander(expander);
    // The total is the 28-byte header plus the 2064 stated as Length. The expander's address is at
    // 32, the request frame's length at 40 and the frame itself at 44.
    Bytes buffer(2092, 0);
    Put32(buffer, 0, 28);
    Put32(buffer, 12, 60);
    Put32(buffer, 16, 23);
    Put32(buffer, 24, 2064);
    PutBytes(buffer, 32, Bytes(address.begin(), address.end()));
    Put32(buffer, 40, 4);
    buffer[44] = 0x40;
    buffer[45] = 0x00;
    Bytes request = SrbRequest(kBus, kTarget, kLun, WrapCommand(23, 2092), 4, 2092, 32);
    // Pins the CDB bytes before sending: control code 23 is 0x17, and 2092 is 0x082C.
    ASSERT_EQ((Bytes{0x27, 0, 0, 0, 0, 0x17, 0x68, 0x08, 0x2C}), Slice(request, 100, 9));
    PutBytes(request, 152, buffer);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0, request[32]);
    Bytes reply = Slice(request, 152, 2092);
    // The response length agrees with the frame's own: its fourth byte, 0x10, counts 16 words of 4
    // bytes after the first 4, and 4 + 64 = 68. The frame starts at 1072, and its byte 9 is the
    // number of phys given to the expander.
    EXPECT_EQ(68u, Get32(reply, 1068));
    EXPECT_EQ((Bytes{0x41, 0x00, 0x00, 0x10}), Slice(reply, 1072, 4));
    EXPECT_EQ(24, reply[1072 + 9]);
    ASSERT_EQ(1u, expander->Received().size());
}

// The controller's logical-drive command, 16-byte form.
Bytes LogicalCommand(bool write, uint16_t drive, uint64_t lba, uint32_t blocks) {
    // The wide fields are split around the opcode: LBA bits 0 to 31 are in bytes 2 to 5 and bits
    // 32 to 63 in 10 to 13, while the block count has its low half in 7 and 8 and its high half in
    // 14 and 15. An LBA of 0x100000000 thus sets only byte 13, to 1.
    return Bytes{static_cast<uint8_t>(write ? 0x27 : 0x26),
                 static_cast<uint8_t>(drive),
                 static_cast<uint8_t>(lba >> 24),
                 static_cast<uint8_t>(lba >> 16),
                 static_cast<uint8_t>(lba >> 8),
                 static_cast<uint8_t>(lba),
                 static_cast<uint8_t>(write ? 0x30 : 0x20),
                 static_cast<uint8_t>(blocks >> 8),
                 static_cast<uint8_t>(blocks),
                 static_cast<uint8_t>(drive >> 8),
                 static_cast<uint8_t>(lba >> 56),
                 static_cast<uint8_t>(lba >> 48),
                 static_cast<uint8_t>(lba >> 40),
                 static_cast<uint8_t>(lba >> 32),
                 static_cast<uint8_t>(blocks >> 24),
                 static_cast<uint8_t>(blocks >> 16)};
}

TEST_F(SimSisTest, LogicalDriveWriteThenReadBackAboveTwoToTheThirtyTwo) {
    auto drive = std::make_shared<LogicalDrive>(0x200000000ull);
    controller->AddLogicalDrive(5, drive);
    const uint64_t lba = 0x100000000ull;
    ASSERT_EQ((Bytes{0x26, 0x05, 0, 0, 0, 0, 0x20, 0x00, 0x08, 0x00, 0, 0, 0, 0x01, 0, 0}),
              LogicalCommand(false, 5, lba, 8));
    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    // Eight blocks of 512 bytes make the 4096 bytes sent. Without a sense area the data starts at
    // 120.
    Bytes request = SendSrb(LogicalCommand(true, 5, lba, 8), 2, 4096, 0, data);
    EXPECT_EQ(0x01, request[31]);
    EXPECT_EQ(0, request[32]);

    request = SendSrb(LogicalCommand(false, 5, lba, 8), 0, 4096, 0);
    EXPECT_EQ(0x01, request[31]);
    EXPECT_EQ(data, Slice(request, 120, 4096));
    // The low 32 bits alone name another block, never written.
    request = SendSrb(LogicalCommand(false, 5, 0, 8), 0, 4096, 0);
    // Dropping the high LBA bytes would turn the write at 0x100000000 into one at 0, and the
    // pattern would show up here.
    EXPECT_EQ(Bytes(4096, 0), Slice(request, 120, 4096));
    Bytes block;
    // Reads the last of the eight blocks from the drive itself, so a mistake shared by the write
    // and read commands could not hide.
    ASSERT_TRUE(drive->Read(lba + 7, 1, block));
    EXPECT_EQ(Slice(data, 7 * 512, 512), block);
}

TEST_F(SimSisTest, LogicalDriveCommandsOutsideTheDriveOrBufferAreRefused) {
    controller->AddLogicalDrive(1, std::make_shared<LogicalDrive>(1024));
    struct Case {
        const char* name;
        Bytes cdb;
        uint32_t direction;
        size_t length;
        uint8_t asc;
    };
    // The drive has 1024 blocks, so 1020 + 8 = 1028 runs past the end. An LBA of 0x100000000 cut
    // to 32 bits would be block 0 and wrongly fit. Eight blocks need 4096 bytes, not 2048, and the
    // last entry asks for a write while its request block says data in.
    const Case cases[] = {
        {"past the end", LogicalCommand(false, 1, 1020, 8), 0, 4096, 0x21},
        {"LBA above 2^32 on a small drive", LogicalCommand(false, 1, 0x100000000ull, 1), 0, 512,
         0x21},
        {"buffer smaller than the blocks", LogicalCommand(false, 1, 0, 8), 0, 2048, 0x24},
        {"unknown drive", LogicalCommand(false, 2, 0, 1), 0, 512, 0x25},
        {"write without data out", LogicalCommand(true, 1, 0, 1), 0, 512, 0x24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = SendSrb(c.cdb, c.direction, c.length, 32);
        EXPECT_EQ(2, request[32]);
        // Fixed sense starts at 116, with the key in byte 2 and the additional code in byte 12.
        // The key is the same for all cases, so the additional code tells the reasons apart.
        EXPECT_EQ(0x05, request[116 + 2]);
        EXPECT_EQ(c.asc, request[116 + 12]);
    }
}

} // namespace
