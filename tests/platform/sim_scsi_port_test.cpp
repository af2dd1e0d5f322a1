// SCSI port: SCSI and ATA pass-through direct through the caller's data pointer.
#include "platform/sim/drive/ata_device.h"
#include "sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

// Checks how the simulated SCSI port carries out pass-through requests laid out byte by byte,
// judging them by the returned header, the caller's memory and what the device received. A builder
// writes the request at fixed offsets, a test alters it where needed, and the fixture's send
// helper passes it as one buffer for input and output, so results are read from the same bytes.
// The request holds just the raw address of its data, so that data has to stay alive and unmoved
// until the call returns.
const char kPath[] = "\\\\.\\Scsi3:";

// 88 bytes: the 56-byte request and a 32-byte sense area.
Bytes SptdRequest(uint8_t bus, uint8_t target, uint8_t lun, const Bytes& cdb, uint8_t dataIn,
                  uint32_t length, void* data) {
    // The 16-byte CDB field runs from 36 to 51, so a much longer CDB would reach the sense area at
    // 56. The sense offset counts from the start of the request.
    Bytes b(88, 0);
    Put16(b, 0, 56);
    b[3] = bus;
    b[4] = target;
    b[5] = lun;
    b[6] = static_cast<uint8_t>(cdb.size());
    b[7] = 32;
    b[8] = dataIn;
    Put32(b, 12, length);
    Put32(b, 16, 10);
    Put64(b, 24, reinterpret_cast<uintptr_t>(data));
    Put32(b, 32, 56);
    PutBytes(b, 36, cdb);
    return b;
}

Bytes AptdRequest(uint16_t flags, uint32_t length, void* data, const Bytes& current) {
    // Bus, target and LUN at 4 to 6 stay zero, the address at which the fixture attaches its ATA
    // device. The eight current registers fill 40 to 47, so the command, index 6, lands at 46.
    Bytes b(48, 0);
    Put16(b, 0, 48);
    Put16(b, 2, flags);
    Put32(b, 8, length);
    Put32(b, 12, 1);
    Put64(b, 24, reinterpret_cast<uintptr_t>(data));
    PutBytes(b, 40, current);
    return b;
}

class SimScsiPortTest : public SimFixture {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the next line already uses its machine.
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::ScsiPort, kPath);
        tape = std::make_shared<ScsiDevice>(ScsiIdentity{0x01, "VENDOR", "TAPE", "A1B2"});
        adapter->AddScsiTarget(1, 4, 0, tape);
        ata = std::make_shared<AtaDevice>();
        adapter->AddAtaDevice(0, 0, 0, ata);
        handle = Open(kPath);
    }

    bool Send(DWORD code, Bytes& request, DWORD* returned = nullptr) {
        return SendInPlace(handle, code, request, returned);
    }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ScsiDevice> tape;
    std::shared_ptr<AtaDevice> ata;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(SimScsiPortTest, InquiryWritesOnlyTheTransferLengthThroughThePointer) {
    // 20 bytes asked, 36 available, a guard area after them.
    Bytes data(64, 0xCD);
    Bytes request = SptdRequest(1, 4, 0, InquiryCdb(36), 1, 20, data.data());
    DWORD returned = 0;
    ASSERT_TRUE(Send(IOCTL_SCSI_PASS_THROUGH_DIRECT, request, &returned));
    EXPECT_EQ(56u, returned);
    EXPECT_EQ(0, request[2]);
    EXPECT_EQ(0x01, data[0]);
    // The vendor is padded to 8 bytes and fills 8 to 15, so 20 transferred bytes leave room for
    // just four of the product, 16 to 19.
    EXPECT_EQ(std::string("VENDOR  TAPE"), std::string(data.begin() + 8, data.begin() + 20));
    EXPECT_EQ(Bytes(44, 0xCD), Slice(data, 20, 44));
    EXPECT_EQ(20u, Get32(request, 12));
    EXPECT_EQ(20u, machine->RequestLog().back().dataInLength);
}

TEST_F(SimScsiPortTest, CheckConditionReturnsSenseBehindTheRequest) {
    tape->ScriptCheckCondition(Sense{SenseFormat::Fixed, 0x02, 0x04, 0x01});
    Bytes data(36, 0);
    Bytes request = SptdRequest(1, 4, 0, InquiryCdb(36), 1, 36, data.data());
    DWORD returned = 0;
    ASSERT_TRUE(Send(IOCTL_SCSI_PASS_THROUGH_DIRECT, request, &returned));
    // A check condition does not fail the call; it shows in the SCSI status at 2. The sense length
    // at 7 drops from 32 to the 18 bytes written, and sense bytes 2, 12 and 13 are found at 58, 68
    // and 69.
    EXPECT_EQ(2, request[2]);
    EXPECT_EQ(18, request[7]);
    EXPECT_EQ(56u + 18u, returned);
    EXPECT_EQ(0x70, request[56]);
    EXPECT_EQ(0x02, request[58]);
    EXPECT_EQ(0x04, request[68]);
    EXPECT_EQ(0x01, request[69]);
    EXPECT_EQ(Bytes(36, 0), data);
}

TEST_F(SimScsiPortTest, SenseIsCutToTheStatedSenseLength) {
    tape->ScriptCheckCondition(Sense{SenseFormat::Fixed, 0x06, 0x29, 0x00});
    Bytes data(36, 0);
    Bytes request = SptdRequest(1, 4, 0, InquiryCdb(36), 1, 36, data.data());
    request[7] = 8;
    ASSERT_TRUE(Send(IOCTL_SCSI_PASS_THROUGH_DIRECT, request));
    EXPECT_EQ(8, request[7]);
    // Uncut sense would put its byte 12, 0x29, at 56 + 12 = 68, so a write past the 8 allowed
    // bytes would show here.
    EXPECT_EQ(Bytes(24, 0), Slice(request, 64, 24));
}

TEST_F(SimScsiPortTest, WriteReadsOnlyTheTransferLength) {
    ScsiReply good;
    tape->SetReply(0x3B, kNoPage, good);
    Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
    Bytes request =
        SptdRequest(1, 4, 0, Bytes{0x3B, 0x05, 0, 0, 0, 0, 0, 0, 5, 0}, 0, 5, data.data());
    ASSERT_TRUE(Send(IOCTL_SCSI_PASS_THROUGH_DIRECT, request));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5}), tape->Received().back().dataOut);
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5}), machine->RequestLog().back().dataOut);
}

TEST_F(SimScsiPortTest, MalformedRequestsAreRefused) {
    struct Case {
        const char* name;
        void (*mend)(Bytes&);
        DWORD error;
    };
    // Each entry spoils one field of a valid request. Sense at 60 would end at 60 + 32 = 92, past
    // the 88 bytes, and sense at 40 would overlap the 56-byte header. The last entry is well
    // formed but names an empty address, hence its different error.
    const Case cases[] = {
        {"Length", [](Bytes& b) { Put16(b, 0, 48); }, ERROR_INVALID_PARAMETER},
        {"CDB length 0", [](Bytes& b) { b[6] = 0; }, ERROR_INVALID_PARAMETER},
        {"CDB length 17", [](Bytes& b) { b[6] = 17; }, ERROR_INVALID_PARAMETER},
        {"DataIn 3", [](Bytes& b) { b[8] = 3; }, ERROR_INVALID_PARAMETER},
        {"time-out 0", [](Bytes& b) { Put32(b, 16, 0); }, ERROR_INVALID_PARAMETER},
        {"null data pointer", [](Bytes& b) { Put64(b, 24, 0); }, ERROR_INVALID_PARAMETER},
        {"sense past the buffer", [](Bytes& b) { Put32(b, 32, 60); }, ERROR_INVALID_PARAMETER},
        {"sense inside the request", [](Bytes& b) { Put32(b, 32, 40); }, ERROR_INVALID_PARAMETER},
        {"no such target", [](Bytes& b) { b[4] = 5; }, ERROR_DEVICE_NOT_CONNECTED},
    };
    Bytes data(36, 0xCD);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = SptdRequest(1, 4, 0, InquiryCdb(36), 1, 36, data.data());
        c.mend(request);
        EXPECT_FALSE(Send(IOCTL_SCSI_PASS_THROUGH_DIRECT, request));
        EXPECT_EQ(c.error, GetLastError());
    }
    // A request shorter than 56 bytes.
    Bytes shortRequest = SptdRequest(1, 4, 0, InquiryCdb(36), 1, 36, data.data());
    shortRequest.resize(40);
    EXPECT_FALSE(Send(IOCTL_SCSI_PASS_THROUGH_DIRECT, shortRequest));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(Bytes(36, 0xCD), data);
    EXPECT_TRUE(tape->Received().empty());
}

TEST_F(SimScsiPortTest, AtaIdentifyAndRegistersComeBack) {
    Bytes identify(512, 0);
    identify[20] = 'S';
    ata->SetIdentify(identify);
    Bytes data(520, 0xEE);
    Bytes request = AptdRequest(0x0B, 512, data.data(), Bytes{0, 1, 0, 0, 0, 0, 0xEC, 0});
    ASSERT_TRUE(Send(IOCTL_ATA_PASS_THROUGH_DIRECT, request));
    EXPECT_EQ(identify, Slice(data, 0, 512));
    EXPECT_EQ(Bytes(8, 0xEE), Slice(data, 512, 8));
    EXPECT_EQ(0x40, request[46]); // status: ready
    ASSERT_EQ(1u, ata->Received().size());
    EXPECT_EQ(0xEC, ata->Received()[0].Command());
}

TEST_F(SimScsiPortTest, AtaErrorShowsInTheReturnedRegisters) {
    ata->ScriptError(0x04, 1, 0xB0);
    Bytes request = AptdRequest(0x09, 0, nullptr, Bytes{0xD8, 0, 0x4F, 0xC2, 0, 0, 0xB0, 0});
    ASSERT_TRUE(Send(IOCTL_ATA_PASS_THROUGH_DIRECT, request));
    // The call succeeds although the command failed. The feature byte 0xD8 at 40 gives way to the
    // error register, and the command at 46 to status 0x41: ready, 0x40, with the error bit 0x01.
    EXPECT_EQ(0x04, request[40]);
    EXPECT_EQ(0x41, request[46]);
}

TEST_F(SimScsiPortTest, AtaMalformedRequestsAreRefused) {
    Bytes data(16, 0);
    // 0x0B holds the data-in bit 0x02, so adding 0x04 asks for both directions, while 0x09 has
    // neither.
    const Bytes requests[] = {
        AptdRequest(0x0B | 0x04, 16, data.data(), Bytes(8, 0)), // data in and out
        AptdRequest(0x09, 16, data.data(), Bytes(8, 0)),        // data without a direction
        AptdRequest(0x0B, 16, nullptr, Bytes(8, 0)),            // no buffer
    };
    // Copied for each pass because Send writes into its buffer and the array is const.
    for (Bytes request : requests) {
        EXPECT_FALSE(Send(IOCTL_ATA_PASS_THROUGH_DIRECT, request));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    }
    Bytes zeroTimeout = AptdRequest(0x09, 0, nullptr, Bytes(8, 0));
    Put32(zeroTimeout, 12, 0);
    EXPECT_FALSE(Send(IOCTL_ATA_PASS_THROUGH_DIRECT, zeroTimeout));
    EXPECT_TRUE(ata->Received().empty());
}

} // namespace
