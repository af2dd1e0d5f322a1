// The senders: the controller command block, ATA commands as ATA
// PASS-THROUGH(16) and the decoding of the returned registers, and the
// smaller senders, against the simulated storage stack.
#include "sysmod/senders.h"

#include "platform/devices/devio.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/machine.h"
#include "platform/sim/drive/sata_drive.h"
#include "sysmod/passthrough.h"
#include "tests/sysmod/sender_test_support.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Interface::SysMod;
using namespace SenderTests;
using Platform::BYTE;
using Platform::DWORD;
using Platform::Sim::RequestKind;
using TestSupport::TraceLogCapture;

namespace {

// Each path belongs to one simulated adapter of a different driver kind in the fixture below, so
// the path in a node picks the driver that is tested.
const char ARRAY_PATH[] = "\\\\.\\Scsi1:";
const char HBA_PATH[] = "\\\\.\\Scsi2:";
const char SCSI_PORT_PATH[] = "\\\\.\\Scsi3:";
const char NVME_PATH[] = "\\\\.\\Scsi4:";

// The binary LUN registers the target with the simulator, and the text form below goes into node
// addresses. The two must name the same eight bytes, or the request misses the target.
const Platform::Sim::LunAddress CONTROLLER_LUN = {0, 0, 0, 0, 0, 0, 0, 0};
const char CONTROLLER_ADDRESS[] = "CISS:0000000000000000";
// Written as text, these bytes in order are the sixteen hex digits of SATA_ADDRESS.
const Platform::Sim::LunAddress SATA_LUN = {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00};
const char SATA_ADDRESS[] = "CISS:0000000200000100";
// The CSMI test spells this address as text in its node and expects these bytes in the request, so
// both must change together.
const Platform::Sim::SasAddress SAS = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};

// --- The controller command block -------------------------------------------

struct BlockCase {
    const char* name;
    DWORD direction;
    BYTE opcode;
    DWORD parameter;
    // Given as one 16-bit number, but the request takes it as two bytes and the block stores them
    // apart, in bytes 1 and 9.
    uint16_t unit;
    DWORD dataLength;
    // A value other than 0 replaces dataLength in the block's length bytes; 0 leaves dataLength in
    // use.
    DWORD transferSize;
    Bytes expected;
};

// Byte 0 is 0x26 for data in and 0x27 for the other directions. The parameter (bytes 2 to 5) and
// length (7 and 8) are big-endian. Unit 0x0105 puts 05 in byte 1 and 01 in byte 9. Length 512
// becomes 02 00, and 0x12345 keeps only its low 16 bits, 23 45.
TEST(ControllerCommandBlock, SenseAndSetCommands) {
    const BlockCase cases[] = {
        {"sense",
         DIRECTION_IN,
         0x11,
         0x12,
         0x0105,
         512,
         0,
         {0x26, 0x05, 0x00, 0x00, 0x00, 0x12, 0x11, 0x02, 0x00, 0x01}},
        {"sense, transfer-size override",
         DIRECTION_IN,
         0x11,
         0x12,
         0x0105,
         512,
         64,
         {0x26, 0x05, 0x00, 0x00, 0x00, 0x12, 0x11, 0x00, 0x40, 0x01}},
        {"set, unit above 255, length above 16 bits",
         DIRECTION_OUT,
         0x27,
         0x01020304,
         0x0300,
         0x12345,
         0,
         {0x27, 0x00, 0x01, 0x02, 0x03, 0x04, 0x27, 0x23, 0x45, 0x03}},
        {"no data",
         DIRECTION_NONE,
         0x9A,
         0xA0B0C0D0,
         0xFFFF,
         0,
         0,
         {0x27, 0xFF, 0xA0, 0xB0, 0xC0, 0xD0, 0x9A, 0x00, 0x00, 0xFF}},
        {"scan direction",
         DIRECTION_NONE_SCAN,
         0x01,
         0,
         0,
         0,
         0x1234,
         {0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x12, 0x34, 0x00}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        TransportRequest request;
        request.direction = c.direction;
        request.opcode = c.opcode;
        request.parameter = c.parameter;
        request.unitLow = static_cast<BYTE>(c.unit);
        request.unitHigh = static_cast<BYTE>(c.unit >> 8);
        request.dataLength = c.dataLength;
        request.transferSize = c.transferSize;
        // The builder has to write all ten bytes, zeros included; one it skips would still show
        // EE.
        Bytes block(10, 0xEE);
        BuildControllerCommandBlock(request, block.data());
        EXPECT_EQ(Hex(block), Hex(c.expected));
    }
}

// --- ATA PASS-THROUGH(16) ---------------------------------------------------

TEST(AtaPassThrough16, CommandBlockFromTheRegisters) {
    // Byte 1 of the expected block, 09, is protocol 4 (PIO data-in) shifted left by one plus the
    // extend bit. Byte 2, 2E, asks for a check condition (20) and for data from the device (08),
    // counted in blocks (04), with the length in the count field (02). The count register lands in
    // byte 6 and the command register in byte 14.
    ATARequest identify;
    identify.direction = DIRECTION_IN;
    identify.currentRegisters[1] = 1;
    identify.currentRegisters[6] = 0xEC;
    identify.dataLength = 512;
    BYTE cdb[16];
    ASSERT_TRUE(BuildATAPassThrough16CDB(identify, cdb, sizeof(cdb)));
    EXPECT_EQ(Hex(cdb, 16), "85 09 2E 00 00 00 01 00 00 00 00 00 00 00 EC 00");

    // A 48-bit write: previous registers in the odd bytes, the count from the
    // data length (0x20200 bytes: 0x101 blocks) where the registers give none.
    ATARequest write;
    write.direction = DIRECTION_OUT;
    // The distinct values show where each register goes. The last three previous registers and the
    // last current register do not appear in the expected block. Both count registers are 0, which
    // is what lets the data length supply the count: 01 in byte 5 and 01 in byte 6.
    const BYTE previous[8] = {0x11, 0x00, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    const BYTE current[8] = {0x21, 0x00, 0x23, 0x24, 0x25, 0xE0, 0x35, 0x28};
    std::memcpy(write.previousRegisters, previous, 8);
    std::memcpy(write.currentRegisters, current, 8);
    write.dataLength = 0x20200;
    ASSERT_TRUE(BuildATAPassThrough16CDB(write, cdb, sizeof(cdb)));
    EXPECT_EQ(Hex(cdb, 16), "85 0B 26 11 21 01 01 13 23 14 24 15 25 E0 35 00");

    // Non-data, data-out both ways.
    ATARequest nonData;
    nonData.direction = DIRECTION_NONE;
    nonData.currentRegisters[6] = 0xB4;
    ASSERT_TRUE(BuildATAPassThrough16CDB(nonData, cdb, sizeof(cdb)));
    EXPECT_EQ(Hex(cdb, 3), "85 07 26");
    // Only the direction changes. A both-ways request is encoded as data-out: protocol 5 with the
    // extend bit gives 0B, and the direction bit in byte 2 stays clear.
    nonData.direction = DIRECTION_BOTH;
    ASSERT_TRUE(BuildATAPassThrough16CDB(nonData, cdb, sizeof(cdb)));
    EXPECT_EQ(Hex(cdb, 3), "85 0B 26");

    // The size must be exactly 16. A larger buffer is refused just like a shorter one, and a
    // refusal leaves the first byte untouched.
    BYTE wrong[17];
    std::memset(wrong, 0xEE, sizeof(wrong));
    EXPECT_FALSE(BuildATAPassThrough16CDB(identify, wrong, 17));
    EXPECT_FALSE(BuildATAPassThrough16CDB(identify, wrong, 12));
    EXPECT_EQ(wrong[0], 0xEE);
}

// The registers returned in descriptor and fixed sense.
Bytes DescriptorSense(BYTE error, BYTE status) {
    // Eight header bytes and one 14-byte descriptor, which puts the status in the very last byte,
    // index 21.
    Bytes sense(22, 0);
    sense[0] = 0x72;
    sense[1] = 0x01;
    sense[3] = 0x1D;
    sense[7] = 14;
    // After code 09 and length 0C come the extend flag, error, and count high and low. The LBA
    // bytes follow in interleaved order (31:24, 7:0, 39:32, 15:8, 47:40, 23:16), then device and
    // status. Each LBA byte has its own value so that a swapped pair is noticed.
    const BYTE descriptor[14] = {0x09, 0x0C, 0x01, error, 0x00, 0x01, 0x44,
                                 0x11, 0x55, 0x22, 0x66,  0x33, 0xA0, status};
    std::memcpy(&sense[8], descriptor, sizeof(descriptor));
    return sense;
}

// Fixed sense has no room for all registers: error, status, device and the low count use bytes 3
// to 6, and the low three LBA bytes use 9 to 11. additionalLength counts from byte 8, so it
// decides whether bytes 8 to 11 are valid.
Bytes FixedSense(BYTE error, BYTE status, BYTE additionalLength) {
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = 0x01;
    sense[3] = error;
    sense[4] = status;
    sense[5] = 0xA0;
    sense[6] = 0x01;
    sense[7] = additionalLength;
    sense[8] = 0x80;
    sense[9] = 0x11;
    sense[10] = 0x22;
    sense[11] = 0x33;
    sense[13] = 0x1D;
    return sense;
}

struct SenseCase {
    const char* name;
    Bytes sense;
    // The expected result of IsATAStatusGood, which is separate from decoding: a case that is not
    // good can still have registers to return.
    bool good;
    Bytes registers; // r0 to r11
};

// For descriptor sense r0 to r10 are descriptor bytes 3 to 13 in order, and r11 is the response
// code. Fixed sense fills the same places where it can: LBA 11, 22, 33 go to r4, r6 and r8, and
// sense byte 8 goes to r7. An additional length of 3 ends the sense at byte 10, so those four
// registers stay zero. The error bit, bit 0 of the status, decides good or not: 0x50 passes, 0x51
// and 0x41 fail.
TEST(AtaPassThrough16, ReturnedRegistersAndStatus) {
    Bytes noAtaDescriptor = DescriptorSense(0, 0x50);
    noAtaDescriptor[8] = 0x00; // an information descriptor instead
    const SenseCase cases[] = {
        {"descriptor, status good",
         DescriptorSense(0x00, 0x50),
         true,
         {0x00, 0x00, 0x01, 0x44, 0x11, 0x55, 0x22, 0x66, 0x33, 0xA0, 0x50, 0x72}},
        {"descriptor, error bit",
         DescriptorSense(0x04, 0x51),
         false,
         {0x04, 0x00, 0x01, 0x44, 0x11, 0x55, 0x22, 0x66, 0x33, 0xA0, 0x51, 0x72}},
        {"descriptor without the ATA descriptor",
         noAtaDescriptor,
         false,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x72}},
        {"fixed, status good",
         FixedSense(0x00, 0x50, 10),
         true,
         {0x00, 0x00, 0x01, 0x00, 0x11, 0x00, 0x22, 0x80, 0x33, 0xA0, 0x50, 0x70}},
        {"fixed, error bit",
         FixedSense(0x04, 0x41, 10),
         false,
         {0x04, 0x00, 0x01, 0x00, 0x11, 0x00, 0x22, 0x80, 0x33, 0xA0, 0x41, 0x70}},
        {"fixed, no command-specific bytes",
         FixedSense(0x00, 0x50, 3),
         true,
         {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x50, 0x70}},
        {"no sense", Bytes(18, 0), true, Bytes(12, 0)},
        {"other response code",
         Bytes{0x7F, 0, 0, 0},
         false,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F}},
    };
    for (const SenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsATAStatusGood(c.sense.data(), static_cast<DWORD>(c.sense.size())), c.good);
        // The decoder must set all twelve registers, clearing those the sense does not supply; a
        // skipped one would still show EE.
        Bytes registers(12, 0xEE);
        DecodeATARegisters(c.sense.data(), static_cast<DWORD>(c.sense.size()), registers.data());
        EXPECT_EQ(Hex(registers), Hex(c.registers));
    }
    // Zero length is not the same as zero-filled sense: the "no sense" case above counts as good,
    // while having no bytes at all does not.
    const BYTE none[1] = {0};
    EXPECT_FALSE(IsATAStatusGood(none, 0));
    // A descriptor cut short of the status byte is not read past its end.
    Bytes shortSense = DescriptorSense(0, 0x50);
    // Length 21 covers indexes 0 to 20, one short of the status at 21.
    EXPECT_FALSE(IsATAStatusGood(shortSense.data(), 21));
}

// --- Senders against the simulated machine ----------------------------------

class Senders : public ::testing::Test {
protected:
    // Builds one adapter for each driver kind with its devices attached, then installs the machine
    // so the senders' opens and requests reach it. The members keep shared pointers to the same
    // objects, so a test can script replies and inspect state after installation.
    void SetUp() override {
        using namespace Platform::Sim;
        machine = std::make_shared<Machine>();
        array = machine->AddAdapter(DriverKind::ArrayController, ARRAY_PATH);
        controller = std::make_shared<ArrayController>();
        // The controller and the drive share one adapter and differ only by LUN, so a controller
        // command and an ATA command take the same path with different addresses.
        array->AddCissTarget(CONTROLLER_LUN, controller);
        sata = std::make_shared<SataDrive>();
        array->AddCissTarget(SATA_LUN, sata);

        hba = machine->AddAdapter(DriverKind::CsmiHba, HBA_PATH);
        hba->AddSasTarget(3, SAS, std::make_shared<ScsiDevice>(ScsiIdentity{0, "V", "P", "1"}));

        scsiPort = machine->AddAdapter(DriverKind::ScsiPort, SCSI_PORT_PATH);
        ata = std::make_shared<AtaDevice>();
        // An ATA device and a SCSI target both sit at 0:0:0 of this port. The routing test can
        // therefore keep the node's location and change only the transport kind.
        scsiPort->AddAtaDevice(0, 0, 0, ata);
        auto portSata = std::make_shared<SataDrive>();
        portSata->Ata().SetReply(0xE7, AtaReply()); // FLUSH CACHE
        scsiPort->AddScsiTarget(0, 0, 0, portSata);

        nvme = machine->AddAdapter(DriverKind::Nvme, NVME_PATH);
        nvme->SetNvmeDevice(std::make_shared<NvmeDevice>());
        InstallMachine(machine);
    }

    // The installed machine is shared by whatever opens a path, so it is removed after each test
    // to keep its devices and log out of the next one.
    void TearDown() override { Platform::Sim::UninstallMachine(); }

    std::vector<LoggedRequest> Requests() const { return ControlRequests(*machine); }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> array, hba, scsiPort, nvme;
    std::shared_ptr<Platform::Sim::ArrayController> controller;
    std::shared_ptr<Platform::Sim::SataDrive> sata;
    std::shared_ptr<Platform::Sim::AtaDevice> ata;
};

TEST_F(Senders, ControllerCommandReachesTheControllerWithItsTraceLines) {
    // The controller is given exactly as many bytes as the request asks for, so the check of
    // data[63] shows that the last byte arrived too.
    controller->SetSenseData(0x11, Bytes(64, 0x5A));
    BYTE data[64] = {0};
    BYTE sense[32] = {0};
    TransportRequest request;
    request.direction = DIRECTION_IN;
    request.opcode = 0x11;
    request.unitLow = 0x02;
    request.unitHigh = 0x01;
    request.data = data;
    request.dataLength = sizeof(data);
    request.sense = sense;
    request.senseLength = sizeof(sense);
    // A value the sender must replace: the 0 checked afterwards can then only come from the call.
    request.lowLevelStatus = 0xDEAD;
    TraceLogCapture capture;
    EXPECT_TRUE(SendBMICRequest(Node(ARRAY_PATH, "0", CONTROLLER_ADDRESS), request));
    EXPECT_EQ(request.lowLevelStatus, 0u);
    EXPECT_EQ(request.scsiStatus, 0);
    EXPECT_EQ(data[63], 0x5A);

    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "CISS:0000000000000000");
    // The direction gives 26, unit 0x0102 is split into 02 in byte 1 and 01 in byte 9, and the
    // 64-byte length becomes 00 40.
    EXPECT_EQ(Hex(requests[0].cdb), "26 02 00 00 00 00 11 00 40 01");
    ASSERT_EQ(controller->ReceivedControllerCommands().size(), 1u);
    EXPECT_EQ(controller->ReceivedControllerCommands()[0].unit, 0x0102);

    // One line describes the command and one its result, in that order; the exact comparison also
    // rules out extra lines at this trace level.
    std::vector<std::string> bmic = {"BMIC(11,00000000) Dir:In,DBS:64", "BMIC(11) Status:OK"};
    EXPECT_EQ(capture.Texts(0x10), bmic);
}

// The controller command status travels only through the CISS route of a
// protocol-0 node.
TEST_F(Senders, CommandStatusKeptOnlyForProtocolZero) {
    for (const char* protocol : {"0", "1"}) {
        SCOPED_TRACE(protocol);
        // Scripted again in each round, so both protocols meet the same controller answer of 2.
        // The call succeeds both times, which means a caller sees this status only in
        // commandStatus.
        controller->ScriptCommandStatus(2);
        BYTE data[16] = {0};
        TransportRequest request;
        request.direction = DIRECTION_IN;
        request.opcode = 0x11;
        request.data = data;
        request.dataLength = sizeof(data);
        request.commandStatus = 0xAAAA;
        EXPECT_TRUE(SendBMICRequest(Node(ARRAY_PATH, protocol, CONTROLLER_ADDRESS), request));
        // With protocol 1 the expected 0 shows that the field is cleared: neither the starting
        // 0xAAAA nor the controller's 2 is left in it.
        EXPECT_EQ(request.commandStatus, std::string(protocol) == "0" ? 2 : 0);
    }
}

TEST_F(Senders, AtaIdentifyOverACissAddress) {
    Bytes identify(512, 0);
    // The text is compared in the same byte order in which it is stored here, so the sender must
    // pass identify data through without swapping bytes.
    std::memcpy(&identify[54], "EDOMLE", 6);
    sata->Ata().SetIdentify(identify);
    BYTE data[512] = {0};
    ATARequest request;
    request.direction = DIRECTION_IN;
    request.currentRegisters[1] = 1;
    request.currentRegisters[6] = 0xEC;
    request.data = data;
    request.dataLength = sizeof(data);
    request.lowLevelStatus = 0xDEAD;
    // The call returns true although the SCSI status is 2. The command block sets the
    // check-condition bit, so the sense carries the registers, and success is judged by the ATA
    // status in them.
    EXPECT_TRUE(SendATARequest(Node(ARRAY_PATH, "0", SATA_ADDRESS, CONTROLLER_ADDRESS), request));
    EXPECT_EQ(request.lowLevelStatus, 0u);
    EXPECT_EQ(request.scsiStatus, 2); // the check condition asked for
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 54), 6), "EDOMLE");
    EXPECT_EQ(request.returnedRegisters[10] & 0x01, 0); // status without error
    EXPECT_EQ(request.returnedRegisters[11], 0x72);

    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, SATA_ADDRESS);
    EXPECT_EQ(Hex(requests[0].cdb), "85 09 2E 00 00 00 01 00 00 00 00 00 00 00 EC 00");
}

// Descriptor and fixed sense carry the registers at different places; both
// decode to the same registers, and an ATA error fails the command.
TEST_F(Senders, SameRegistersFromDescriptorAndFixedSense) {
    Platform::Sim::AtaReply reply;
    // In order: error, count, LBA low, middle and high, device, status. Different values for count
    // and LBA make a misplaced register visible.
    const BYTE registers[8] = {0x00, 0x34, 0x56, 0x78, 0x9A, 0xE0, 0x50, 0x00};
    std::memcpy(reply.registers, registers, 8);
    sata->Ata().SetReply(0xB4, reply);
    // Both requests point at this one buffer, so its first byte changes from 0x72 to 0x70 when the
    // second command returns.
    BYTE buffer[32];

    ATARequest fromDescriptor;
    fromDescriptor.direction = DIRECTION_NONE;
    fromDescriptor.currentRegisters[6] = 0xB4;
    fromDescriptor.registerBuffer = buffer;
    fromDescriptor.registerBufferLength = sizeof(buffer);
    // The format has to be chosen before each send, as it shapes the sense the drive builds for
    // that command.
    sata->SetSenseFormat(Platform::Sim::SenseFormat::Descriptor);
    const std::string node = Node(ARRAY_PATH, "0", SATA_ADDRESS, CONTROLLER_ADDRESS);
    EXPECT_TRUE(SendATARequest(node, fromDescriptor));
    EXPECT_EQ(buffer[0], 0x72); // the returned sense goes to the register buffer

    ATARequest fromFixed = fromDescriptor;
    sata->SetSenseFormat(Platform::Sim::SenseFormat::Fixed);
    EXPECT_TRUE(SendATARequest(node, fromFixed));
    EXPECT_EQ(buffer[0], 0x70);

    // error, count 7:0, LBA 7:0, 15:8, 23:16, device, status
    for (int r : {0, 2, 4, 6, 8, 9, 10}) {
        // The other registers are left out because the formats differ there: r1, r3 and r5 hold
        // high-order bytes that fixed sense lacks, r7 takes its byte 8, and r11 is the response
        // code.
        EXPECT_EQ(fromDescriptor.returnedRegisters[r], fromFixed.returnedRegisters[r]) << r;
    }
    EXPECT_EQ(fromFixed.returnedRegisters[2], 0x34);
    EXPECT_EQ(fromFixed.returnedRegisters[4], 0x56);
    EXPECT_EQ(fromFixed.returnedRegisters[6], 0x78);
    EXPECT_EQ(fromFixed.returnedRegisters[8], 0x9A);
    EXPECT_EQ(fromFixed.returnedRegisters[10], 0x50);

    // The transport still works, so the low-level status stays 0 while the call returns false. The
    // reason for the failure is found in returned register 0.
    sata->Ata().ScriptError(Platform::Sim::ATA_ERROR_ABRT);
    ATARequest aborted = fromDescriptor;
    EXPECT_FALSE(SendATARequest(node, aborted));
    EXPECT_EQ(aborted.lowLevelStatus, 0u);
    EXPECT_EQ(aborted.returnedRegisters[0], Platform::Sim::ATA_ERROR_ABRT);
}

// Without an address the transport kind decides; another address form is
// refused without a request.
TEST_F(Senders, AtaRoutesWithoutAnAddress) {
    const std::string parent = "SCSI:0:0:0";
    ATARequest request;
    request.direction = DIRECTION_NONE;
    request.currentRegisters[6] = 0xE7;
    // The own address is empty, so "ATA" picks the route. The control code differs from that of
    // the "SCSIPT" send below, which tells the two routes apart, and the SCSI status stays 0.
    EXPECT_TRUE(SendATARequest(Node(SCSI_PORT_PATH, "5", "", parent, "", "ATA"), request));
    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ioControlCode, 0x4D030u);
    EXPECT_EQ(request.scsiStatus, 0);

    machine->ClearRequestLog();
    // A fresh request, so the status and registers checked next cannot be left over from the first
    // send.
    request = ATARequest();
    request.direction = DIRECTION_NONE;
    request.currentRegisters[6] = 0xE7;
    // The check condition the command asks for is the device's answer, not a
    // failure.
    EXPECT_TRUE(SendATARequest(Node(SCSI_PORT_PATH, "5", "", parent, "", "SCSIPT"), request));
    EXPECT_EQ(request.lowLevelStatus, 0u);
    EXPECT_EQ(request.scsiStatus, 2);
    EXPECT_EQ(request.returnedRegisters[11], 0x72);
    EXPECT_EQ(request.returnedRegisters[10], Platform::Sim::ATA_STATUS_DRDY);
    requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ioControlCode, 0x4D014u);
    EXPECT_EQ(Hex(requests[0].cdb), "85 07 26 00 00 00 00 00 00 00 00 00 00 00 E7 00");

    machine->ClearRequestLog();
    request = ATARequest();
    // The same location that serves as parent is refused as the node's own address. The empty log
    // shows that the refusal comes before any request is sent.
    EXPECT_FALSE(SendATARequest(Node(SCSI_PORT_PATH, "5", "SCSI:0:0:0", parent), request));
    EXPECT_EQ(request.lowLevelStatus, LOW_LEVEL_STATUS_REQUEST_REFUSED);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(Senders, CsmiPauseNeedsACsmiAddress) {
    EXPECT_TRUE(SendCSMIRequest(Node(HBA_PATH, "3", "CSMI:3:5000C50012345678"), 1));
    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The 28-byte header and a 72-byte body make 100 bytes. The body begins with the SAS address
    // taken from the node's address text.
    Bytes expected = MiniportRequest(100, "CSMISAS", 60, 37, 72);
    PutBytes(expected, 28, SAS.data(), 8);
    EXPECT_EQ(requests[0].request, expected);
    EXPECT_TRUE(hba->FindSasTarget(SAS)->paused);

    machine->ClearRequestLog();
    // Three ways to miss: no address, a port without a SAS address, and a complete address behind
    // the wrong prefix.
    for (const char* address : {"", "CSMI:3", "CISS:5000C50012345678"}) {
        EXPECT_FALSE(SendCSMIRequest(Node(HBA_PATH, "3", address), 0)) << address;
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_F(Senders, NvmeRescanAndUnopenedNodes) {
    NVMERequest identify;
    identify.direction = DIRECTION_IN;
    identify.command[0] = 0x06;
    // Byte 40 is the start of command dword 10 (4 times 10), whose low byte selects the identify
    // structure.
    identify.command[40] = 1; // controller
    BYTE data[4096];
    std::memset(data, 0xEE, sizeof(data));
    identify.data = data;
    identify.dataLength = sizeof(data);
    // Protocol and address are both empty: the device path alone is enough for this sender.
    EXPECT_TRUE(SendNVMERequest(Node(NVME_PATH, "", ""), identify));
    EXPECT_EQ(identify.lowLevelStatus, 0u);
    EXPECT_NE(data[0], 0xEE);

    EXPECT_TRUE(SendRescanBusRequest(Node(SCSI_PORT_PATH, "5", "")));
    EXPECT_EQ(scsiPort->RescanCount(), 1u);

    // A node that does not open sends nothing and reports the open error.
    machine->ClearRequestLog();
    // No adapter was added under this path, so opening it fails.
    const std::string missing = Node("\\\\.\\Scsi9:", "0", CONTROLLER_ADDRESS);
    TransportRequest scsi;
    BYTE cdb[6] = {0x00};
    scsi.cdb = cdb;
    scsi.cdbLength = 6;
    scsi.direction = DIRECTION_NONE;
    EXPECT_FALSE(SendSCSIRequest(missing, scsi));
    EXPECT_EQ(scsi.lowLevelStatus, Platform::ERROR_FILE_NOT_FOUND);
    TransportRequest bmic;
    EXPECT_FALSE(SendBMICRequest(missing, bmic));
    EXPECT_EQ(bmic.lowLevelStatus, Platform::ERROR_FILE_NOT_FOUND);
    identify.lowLevelStatus = 0;
    EXPECT_FALSE(SendNVMERequest(missing, identify));
    EXPECT_EQ(identify.lowLevelStatus, Platform::ERROR_FILE_NOT_FOUND);
    // The rescan takes no request object, so false is the only sign of the failed open.
    EXPECT_FALSE(SendRescanBusRequest(missing));
    EXPECT_TRUE(Requests().empty());
}

TEST(SisExpanderNode, ProtocolTwoAndExpanderType) {
    // The protocol number may have a leading space, but the device type must match exactly: one
    // trailing space is enough to reject it.
    EXPECT_TRUE(IsSISExpanderNode(Node("p", "2", "", "", "EXPANDER")));
    EXPECT_TRUE(IsSISExpanderNode(Node("p", " 2", "", "", "EXPANDER")));
    EXPECT_FALSE(IsSISExpanderNode(Node("p", "3", "", "", "EXPANDER")));
    EXPECT_FALSE(IsSISExpanderNode(Node("p", "2", "", "", "SEP")));
    EXPECT_FALSE(IsSISExpanderNode(Node("p", "2", "", "", "EXPANDER ")));
}

} // namespace
