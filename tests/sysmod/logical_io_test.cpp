// Logical-drive reads and writes: the two command forms, byte for byte, and
// data written then read back through each route.
#include "sysmod/logical_io.h"

#include "platform/sim/addresses.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/drive/logical_drive.h"
#include "platform/sim/machine.h"
#include "sysmod/passthrough.h"
#include "sysmod/scsi_status.h"
#include "sysmod/senders.h"
#include "tests/sysmod/sender_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Interface::SysMod;
using namespace SenderTests;
using Platform::BYTE;
using Platform::DWORD;
using Platform::Sim::RequestKind;

namespace {

const char ARRAY_PATH[] = "\\\\.\\Scsi1:";
const char SIS_PATH[] = "\\\\.\\Scsi2:";
const char PQI_PATH[] = "\\\\.\\Scsi3:";

// Fits in the drive but not in 32 bits: a command that lost the upper half would address block 2
// instead.
const uint64_t HIGH_LBA = 0x100000002ull; // above 2^32
const uint64_t DRIVE_BLOCKS = 0x200000000ull;

TEST(LogicalIOCommands, ControllerLogicalDriveForm) {
    BYTE cdb[16];
    BuildLogicalDriveCDB(false, 5, 0x100000000ull, 4096 / 512, cdb);
    EXPECT_EQ(Hex(cdb, 16), "26 05 00 00 00 00 20 00 08 00 00 00 00 01 00 00");
    // Each value is chosen to show how it is split. Drive 0x0102 puts 02 in byte 1 and 01 in byte
    // 9. The block address puts its low 32 bits in bytes 2 to 5 and its high bits in bytes 10 to
    // 13. The count 0x00030004 puts 0004 in bytes 7 and 8 and 0003 in bytes 14 and 15. Byte 6 is
    // 20 for a read and 30 for a write.
    BuildLogicalDriveCDB(true, 0x0102, 0x123456789Aull, 0x00030004, cdb);
    EXPECT_EQ(Hex(cdb, 16), "27 02 34 56 78 9A 30 00 04 01 00 00 00 12 00 03");
}

TEST(LogicalIOCommands, ReadWrite16Form) {
    BYTE cdb[16];
    // The standard form keeps the address whole in bytes 2 to 9 and the block count in bytes 10 to
    // 13, both big-endian. It carries no drive number, so the drive must be selected by the
    // address the command is sent to.
    BuildReadWrite16CDB(false, 0x0123456789ABCDEFull, 8, cdb);
    EXPECT_EQ(Hex(cdb, 16), "88 00 01 23 45 67 89 AB CD EF 00 00 00 08 00 00");
    BuildReadWrite16CDB(true, HIGH_LBA, 0x01020304, cdb);
    EXPECT_EQ(Hex(cdb, 16), "8A 00 00 00 00 01 00 00 00 02 01 02 03 04 00 00");
}

// Installs a machine with three adapters of different driver kinds, each leading to its own
// logical drive 5, so that data arriving by the wrong route would land on another drive.
class LogicalIO : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace Platform::Sim;
        machine = std::make_shared<Machine>();
        // Logical drive 5 behind each kind of controller.
        auto array = machine->AddAdapter(DriverKind::ArrayController, ARRAY_PATH);
        array->AddCissTarget(LunAddress{}, std::make_shared<ArrayController>());
        cissDrive = std::make_shared<LogicalDrive>(DRIVE_BLOCKS);
        // Here the drive is a target with its own LUN address and receives READ(16) and WRITE(16)
        // directly. On the other two adapters the drive belongs to the controller, which takes the
        // drive number from the command block.
        array->AddCissTarget(LogicalDriveLun(5), cissDrive);

        auto sis = machine->AddAdapter(DriverKind::Sis, SIS_PATH);
        auto sisController = std::make_shared<ArrayController>();
        sis->AddScsiTarget(0, 0, 0, sisController);
        sisDrive = std::make_shared<LogicalDrive>(DRIVE_BLOCKS);
        sisController->AddLogicalDrive(5, sisDrive);

        auto pqi = machine->AddAdapter(DriverKind::Pqi, PQI_PATH);
        auto pqiController = std::make_shared<ArrayController>();
        pqi->AddCissTarget(LunAddress{}, pqiController);
        pqiDrive = std::make_shared<LogicalDrive>(DRIVE_BLOCKS);
        pqiController->AddLogicalDrive(5, pqiDrive);
        InstallMachine(machine);
    }

    // The installed machine is global state, so it is removed before the next test installs or
    // expects its own.
    void TearDown() override { Platform::Sim::UninstallMachine(); }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::LogicalDrive> cissDrive, sisDrive, pqiDrive;
};

// One route: the node address parts that select it, then the request kind and the write command
// block expected in the log.
struct RouteCase {
    const char* name;
    const char* path;
    const char* protocol;
    const char* address;
    const char* parent;
    RequestKind kind;
    const char* writeCdb; // the command block of the write
};

TEST_F(LogicalIO, DataWrittenThenReadBack) {
    const RouteCase cases[] = {
        {"READ(16)/WRITE(16) by LUN address", ARRAY_PATH, "0", "BMIC:5", "CISS:0000000000000000",
         RequestKind::CissPassThrough, "8A 00 00 00 00 01 00 00 00 02 00 00 00 02 00 00"},
        {"controller command to the SIS adapter's controller", SIS_PATH, "2", "BMIC:5",
         "SCSI:0:0:0", RequestKind::SisSrbPassThrough,
         "27 05 00 00 00 02 30 00 02 00 00 00 00 01 00 00"},
        {"controller command to the PQI controller", PQI_PATH, "4", "CISS:0500000000000000",
         "CISS:0000000000000000", RequestKind::CsmiSspPassThrough,
         "27 05 00 00 00 02 30 00 02 00 00 00 00 01 00 00"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each route, so the log below holds just this route's write and read.
        machine->ClearRequestLog();
        const std::string node = Node(c.path, c.protocol, c.address, c.parent, "LOGICAL_DRIVE");
        Bytes written(1024);
        for (std::size_t i = 0; i < written.size(); ++i) {
            // A varying pattern, cut to one byte, so that misplaced data shows up in the
            // comparison.
            written[i] = static_cast<BYTE>(i * 7 + 1);
        }
        LogicalIORequest write;
        write.writeFlag = DIRECTION_OUT;
        write.lba = HIGH_LBA;
        write.data = written.data();
        write.dataLength = static_cast<DWORD>(written.size());
        // Starts as a non-zero value so that the 0 expected below must have been stored by the
        // call.
        write.lowLevelStatus = 0xDEAD;
        EXPECT_TRUE(SendLogicalIORequest(node, write));
        EXPECT_EQ(write.lowLevelStatus, 0u);

        // Prefilled with another pattern, so a read that reports success without delivering data
        // fails the comparison. The request leaves writeFlag at its default, which makes it a
        // read.
        Bytes read(1024, 0xEE);
        LogicalIORequest readBack;
        readBack.lba = HIGH_LBA;
        readBack.data = read.data();
        readBack.dataLength = static_cast<DWORD>(read.size());
        EXPECT_TRUE(SendLogicalIORequest(node, readBack));
        EXPECT_EQ(read, written);

        std::vector<LoggedRequest> requests = ControlRequests(*machine);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].kind, c.kind);
        EXPECT_EQ(Hex(requests[0].cdb), c.writeCdb);
        Bytes readCdb = requests[0].cdb;
        // The read's command block is derived from the write's: opcode 8A becomes 88, or 27
        // becomes 26 with byte 6 changed from 30 to 20. Drive, address and count must be
        // identical.
        readCdb[0] = readCdb[0] == 0x8A ? 0x88 : 0x26;
        if (readCdb[0] == 0x26) {
            readCdb[6] = 0x20;
        }
        EXPECT_EQ(Hex(requests[1].cdb), Hex(readCdb));
    }
    // Each write went to its own drive.
    Bytes block;
    // Reads the simulated drives directly, past the code under test, which shows that the data
    // reached the intended block and did not merely come back through the same route.
    ASSERT_TRUE(sisDrive->Read(HIGH_LBA, 1, block));
    EXPECT_EQ(block[0], 1);
    ASSERT_TRUE(pqiDrive->Read(HIGH_LBA + 1, 1, block));
    EXPECT_EQ(block[0], static_cast<BYTE>(512 * 7 + 1));
}

// A block read the device refuses is a failure on every route, although the
// controller pass-through carried it.
TEST_F(LogicalIO, RefusedTransferIsAFailure) {
    for (const char* path : {ARRAY_PATH, SIS_PATH}) {
        SCOPED_TRACE(path);
        const bool sis = std::string(path) == SIS_PATH;
        Bytes data(512);
        LogicalIORequest read;
        read.lba = DRIVE_BLOCKS; // past the end
        read.data = data.data();
        read.dataLength = 512;
        // A false result with low-level status 0 means that the request was carried but the device
        // rejected it. Callers need both values to tell this from a request that never got
        // through.
        EXPECT_FALSE(SendLogicalIORequest(
            Node(path, sis ? "2" : "0", "BMIC:5", sis ? "SCSI:0:0:0" : "CISS:0000000000000000"),
            read));
        EXPECT_EQ(read.lowLevelStatus, 0u); // the device answered
    }
}

TEST_F(LogicalIO, UnsupportedProtocolsSendNothing) {
    // These protocol numbers have no route for logical drive transfers. The adapter path itself is
    // valid, so the refusal comes from the protocol, and the empty request log below shows that it
    // comes before anything is sent.
    for (const char* protocol : {"7", "8", "3", "5", "1"}) {
        SCOPED_TRACE(protocol);
        Bytes data(512);
        LogicalIORequest write;
        write.writeFlag = DIRECTION_OUT;
        write.data = data.data();
        write.dataLength = 512;
        EXPECT_FALSE(SendLogicalIORequest(Node(ARRAY_PATH, protocol, "BMIC:5"), write));
        EXPECT_EQ(write.lowLevelStatus, LOW_LEVEL_STATUS_REQUEST_REFUSED);
    }
    EXPECT_TRUE(ControlRequests(*machine).empty());

    LogicalIORequest read;
    // The protocol is supported, but no adapter has this path. The error from opening the node is
    // passed on as the low-level status.
    EXPECT_FALSE(SendLogicalIORequest(Node("\\\\.\\Scsi9:", "0", "BMIC:5"), read));
    EXPECT_EQ(read.lowLevelStatus, Platform::ERROR_FILE_NOT_FOUND);
}

} // namespace
