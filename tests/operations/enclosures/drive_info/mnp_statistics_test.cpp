// The drive statistics step: the command's parameter and unit byte, the
// attributes written from a reply built at literal offsets, the all-ones
// rules and the cases that send nothing or write nothing.
#include "operations/enclosures/drive_info/mnp_statistics.h"

#include "operations/enclosures/read_physical_drive_info.h"
#include "tests/operations/enclosures/drive_info/service_fixture.h"

#include <cstring>

namespace {

using namespace DriveServiceTests;

// Runs the MNP statistics step against a simulated drive and checks which attributes it leaves on
// the drive object. A test edits the identify record, adds the drive, stores a reply with
// Statistics() and then calls Run(), which copies the record at that moment. Record, drive and
// simulator are fixture state, so a second Run() in one test still sees the attributes of the
// first. Byte 101 of the record decides whether a command is sent, and the reply decides what is
// written.
constexpr uint8_t MNP_OPCODE = 0xA0;

class MnpStatistics : public ServiceDriveTree {
public:
    // The reply for the drive number (its parameter and high unit byte).
    void Statistics(uint16_t number, const Bytes& reply) {
        // The number is split: for 0x0123 the low byte gives the parameter 0x23000200, where 0x200
        // is the 512 bytes of the reply, and the high byte is passed on as 0x0100.
        uint32_t parameter = (static_cast<uint32_t>(number & 0xFF) << 24) | 0x200;
        Reply(MNP_OPCODE, reply, (number >> 8) << 8, parameter);
    }

    void Run() {
        Operations::ReadPhysicalDriveInfo operation;
        PhysicalDriveRecord identify;
        // The copy is made on each run, so a test may change the record after AddDrive() and the
        // next Run() picks it up.
        std::memcpy(identify.Bytes(), record.data(), record.size());
        Operations::ReadMnpStatistics(operation, device, *physical, identify);
    }

    // Counts over the simulator's whole list of received commands, so the result adds up over
    // several runs; a refused command counts too.
    size_t MnpCommands() const {
        size_t count = 0;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            count += command.opcode == MNP_OPCODE ? 1 : 0;
        }
        return count;
    }
};

TEST_F(MnpStatistics, ParameterCarriesTheLowByteAndTheReplyLength) {
    EXPECT_EQ(0x23000200u, Operations::MnpStatisticsParameter(0x0123));
    record[101] = 1;
    AddDrive(nullptr, 0x0123);
    Statistics(0x0123, Bytes(512, 0));
    Run();
    // The pointer is null when no such command was sent, hence the ASSERT before it is
    // dereferenced.
    const Platform::Sim::ControllerCommand* sent = Sent(MNP_OPCODE);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(0x23000200u, sent->parameter);
    EXPECT_EQ(0x01, sent->cdb[9]);
    // A zero counter is a value of its own and is written as "0", not left out.
    EXPECT_EQ("0", DriveAttr(ATTR_NAME_MNP_SERVICE_HOURS));
}

TEST_F(MnpStatistics, EveryCounterFromItsOffset) {
    record[101] = 1;
    AddDrive();
    // Nearly all counters get a different small number, so two swapped offsets or a wrong field
    // width show up as a wrong value under a named attribute.
    Bytes reply(512, 0);
    Put32LE(reply, 68, 7200);                      // minutes
    // One below all ones, the largest 64-bit count that is still written; a signed or 32-bit
    // conversion on the way would change the text.
    Put64LE(reply, 72, 0xFFFFFFFFFFFFFFFEull);     // sectors read: written in full
    Put32LE(reply, 80, 11);
    Put32LE(reply, 84, 12);
    Put64LE(reply, 88, 13);
    Put64LE(reply, 96, 14);
    Put32LE(reply, 104, 15);
    Put32LE(reply, 108, 16);
    Put64LE(reply, 112, 17);
    Put64LE(reply, 120, 18);
    Put16LE(reply, 150, 19);
    Put16LE(reply, 152, 20);
    Put16LE(reply, 156, 21);  // spin retries feed the spin-up errors
    Put16LE(reply, 204, 99);  // spin-up failures are not read
    Put16LE(reply, 158, 22);
    Put16LE(reply, 160, 23);
    Put16LE(reply, 162, 24);
    Put32LE(reply, 166, 25);
    Put32LE(reply, 178, 26);
    Put32LE(reply, 182, 27);
    Put16LE(reply, 198, 28);
    Put16LE(reply, 200, 29);
    Put16LE(reply, 202, 30);
    Put16LE(reply, 206, 31);
    Put32LE(reply, 208, 32);
    Statistics(DRIVE_NUMBER, reply);
    Run();
    // Service hours come from the minutes, 7200 / 60 = 120; the other rows repeat the stored
    // number unchanged.
    const std::pair<const char*, const char*> expected[] = {
        {ATTR_NAME_MNP_SERVICE_HOURS, "120"},
        {ATTR_NAME_MNP_PREDICTIVE_FAILURES, "32"},
        {ATTR_NAME_MNP_SECTORS_READ, "18446744073709551614"},
        {ATTR_NAME_MNP_SECTORS_WRITTEN, "14"},
        {ATTR_NAME_MNP_HARD_READ_ERRORS, "11"},
        {ATTR_NAME_MNP_RETRY_RECOVERED_READ_ERRORS, "12"},
        {ATTR_NAME_MNP_ECC_RECOVERED_READ_ERRORS, "13"},
        {ATTR_NAME_MNP_HARD_WRITE_ERRORS, "15"},
        {ATTR_NAME_MNP_RETRY_RECOVERED_WRITE_ERRORS, "16"},
        {ATTR_NAME_MNP_SEEK_COUNT, "17"},
        {ATTR_NAME_MNP_SEEK_ERRORS, "18"},
        {ATTR_NAME_MNP_HOT_PLUG_COUNT, "27"},
        {ATTR_NAME_MNP_FAILED_READ_RECOVERS, "22"},
        {ATTR_NAME_MNP_SCSI_BUS_FAULTS, "26"},
        {ATTR_NAME_MNP_DRQ_TIME_OUTS, "19"},
        {ATTR_NAME_MNP_OTHER_TIME_OUTS, "20"},
        {ATTR_NAME_MNP_SPIN_UP_ERRORS, "21"},
        {ATTR_NAME_MNP_FORMAT_ERRORS, "24"},
        {ATTR_NAME_MNP_NOT_READY_ERRORS, "25"},
        {ATTR_NAME_MNP_FAILED_WRITE_RECOVERS, "23"},
        {ATTR_NAME_MNP_ABORTED_COMMANDS, "30"},
        {ATTR_NAME_MNP_HARDWARE_ERRORS, "29"},
        {ATTR_NAME_MNP_MEDIA_FAILURES, "28"},
        {ATTR_NAME_MNP_BAD_TARGET_ERRORS, "31"},
    };
    for (const auto& row : expected) {
        EXPECT_EQ(row.second, DriveAttr(row.first)) << row.first;
    }
}

// Service hours and predictive failures are written even from all ones. The other counters take
// all ones as no value, tried here once for each width: 32 bits at 80, 64 bits at 112 and 16 bits
// at 150.
TEST_F(MnpStatistics, AllOnesSkipsCountersButNotTheFirstTwo) {
    record[101] = 1;
    AddDrive();
    // Earlier values stay where a counter reads all ones.
    SetDrive(ATTR_NAME_MNP_HARD_READ_ERRORS, "4");
    SetDrive(ATTR_NAME_MNP_SEEK_COUNT, "5");
    SetDrive(ATTR_NAME_MNP_DRQ_TIME_OUTS, "6");
    Bytes reply(512, 0);
    Put32LE(reply, 68, 0xFFFFFFFFu);
    Put32LE(reply, 208, 0xFFFFFFFFu);
    Put32LE(reply, 80, 0xFFFFFFFFu);
    Put64LE(reply, 112, 0xFFFFFFFFFFFFFFFFull);
    Put16LE(reply, 150, 0xFFFF);
    Statistics(DRIVE_NUMBER, reply);
    Run();
    // 4294967295 minutes / 60 = 71582788.25, rounded down.
    EXPECT_EQ("71582788", DriveAttr(ATTR_NAME_MNP_SERVICE_HOURS));
    EXPECT_EQ("4294967295", DriveAttr(ATTR_NAME_MNP_PREDICTIVE_FAILURES));
    EXPECT_EQ("4", DriveAttr(ATTR_NAME_MNP_HARD_READ_ERRORS));
    EXPECT_EQ("5", DriveAttr(ATTR_NAME_MNP_SEEK_COUNT));
    EXPECT_EQ("6", DriveAttr(ATTR_NAME_MNP_DRQ_TIME_OUTS));
    // The skip is per counter: the neighbour at 152 reads zero and is still written.
    EXPECT_EQ("0", DriveAttr(ATTR_NAME_MNP_OTHER_TIME_OUTS));
}

TEST_F(MnpStatistics, ServiceHoursRoundDown) {
    record[101] = 1;
    AddDrive();
    // Both passes use one drive, so the second also shows that an earlier hour count is replaced:
    // 119 / 60 gives 1, then 120 / 60 gives 2.
    for (uint32_t minutes : {119u, 120u}) {
        Bytes reply(512, 0);
        Put32LE(reply, 68, minutes);
        Statistics(DRIVE_NUMBER, reply);
        Run();
        EXPECT_EQ(minutes == 119 ? "1" : "2", DriveAttr(ATTR_NAME_MNP_SERVICE_HOURS));
    }
}

TEST_F(MnpStatistics, UnstampedDriveSendsNothingAndFailureWritesNothing) {
    AddDrive();
    // A good reply is ready, so the missing attribute below comes from the zero byte 101 and not
    // from a failed command.
    Statistics(DRIVE_NUMBER, Bytes(512, 0));
    Run();
    EXPECT_EQ(0u, MnpCommands());
    EXPECT_FALSE(DriveHas(ATTR_NAME_MNP_SERVICE_HOURS));

    // Stamped, but the controller refuses the command: the earlier values stay.
    record[101] = 1;
    SetDrive(ATTR_NAME_MNP_SERVICE_HOURS, "9");
    // The zero-filled reply is still stored, so if the refusal were ignored the hours would change
    // from "9" to "0".
    sim->ScriptCommandStatus(Platform::Sim::COMMAND_STATUS_INVALID, 1, MNP_OPCODE);
    Run();
    EXPECT_EQ(1u, MnpCommands());
    EXPECT_EQ("9", DriveAttr(ATTR_NAME_MNP_SERVICE_HOURS));
    EXPECT_FALSE(DriveHas(ATTR_NAME_MNP_PREDICTIVE_FAILURES));
}

} // namespace
