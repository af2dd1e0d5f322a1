// The drive's deferred-update builder and the sense and write operations
// against a simulated controller and disk: instruction lists by mode and
// drive, the write end to end up to a restart that runs the image on the
// disk, the failures and refusals, and the availability of both operations.
#include "operations/flash/deferred/physical_drive_cinder.h"

#include "platform/threads/clock.h"
#include "platform/sim/firmware/firmware_image.h"
#include "schema/drives/physical_drive_identify.h"
#include "sysmod/commands/scsi_commands.h"
#include "tests/operations/flash/deferred/deferred_fixture.h"

#include <cstring>

namespace {

using namespace DeferredTests;
typedef Operations::PhysicalDriveWriteDeferredUpdate::PhysicalDriveCinder DriveCinder;

Bytes BuildFor(Schema::PhysicalDrive& drive, const Bytes& payload, uint8_t mode,
               uint32_t transferSize) {
    DriveCinder builder;
    builder.Build(drive.GetSharedThis(), payload.data(), static_cast<uint32_t>(payload.size()),
                  mode, false, transferSize);
    return Bytes(builder.GetImage(), builder.GetImage() + builder.GetImageSize());
}

std::vector<std::string> Tail(std::vector<std::string> kinds) {
    for (const char* kind : {"Sleep 2000", "StartStopUnit", "TestUnitReady"}) {
        kinds.push_back(kind);
    }
    return kinds;
}

class DeferredBuilderTest : public DeferredFixture {};

TEST_F(DeferredBuilderTest, InstructionListsByModeAndDrive) {
    const std::vector<std::string> two = {"RequestSense", "WriteBuffer", "WriteBuffer"};
    const std::vector<std::string> one = {"RequestSense", "WriteBuffer"};
    auto with = [](std::vector<std::string> list, std::vector<std::string> more) {
        list.insert(list.end(), more.begin(), more.end());
        return Tail(list);
    };
    struct Case {
        const char* name;
        uint8_t mode;
        std::string interface;
        DiskSpec disk;
        std::vector<std::string> kinds;
    } cases[] = {
        {"SAS, SPC-4, activation 2", 7, ATTR_VALUE_INTERFACE_SAS, {6, 2}, with(two, {"BusDeviceReset"})},
        {"SAS SSD, activation 0, mode 5", 5, ATTR_VALUE_INTERFACE_SAS_SSD, {6, 0},
         with(one, {"Sleep 10000", "BusDeviceReset"})},
        {"activation 3", 7, ATTR_VALUE_INTERFACE_SAS, {6, 3}, with(two, {"Sleep 10000", "BusDeviceReset"})},
        {"page unreadable", 7, ATTR_VALUE_INTERFACE_SAS, {6, 2, false, true},
         with(two, {"Sleep 10000", "BusDeviceReset"})},
        {"no interface", 7, "", {6, 2}, with(two, {"Sleep 10000", "BusDeviceReset"})},
        {"SATA", 7, ATTR_VALUE_INTERFACE_SATA, {6, 2}, with(two, {})},
        {"SATA SSD, mode 5", 5, ATTR_VALUE_INTERFACE_SATA_SSD, {6, 0}, with(one, {})},
        {"activation 1", 7, ATTR_VALUE_INTERFACE_SAS, {6, 1}, with(two, {})},
        {"SPC-3", 7, ATTR_VALUE_INTERFACE_SAS, {5, 2}, with(two, {})},
        {"INQUIRY fails", 7, "", {6, 2, true, false}, with(two, {})},
        {"mode 14", 14, ATTR_VALUE_INTERFACE_SAS, {6, 2}, with(two, {"Activate"})},
        {"mode 13", 13, ATTR_VALUE_INTERFACE_SAS, {6, 0}, with(two, {"Activate"})},
        {"mode 10", 10, ATTR_VALUE_INTERFACE_SAS, {6, 0}, with(one, {})},
    };
    uint16_t number = 1;
    const Bytes payload(100, 0x42);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Schema::PhysicalDrive& drive = AddDrive(number++, c.interface, c.disk);
        Bytes image = BuildFor(drive, payload, c.mode, 64);
        EXPECT_EQ(c.kinds, Kinds(image));
        EXPECT_EQ("", CrcMismatch(image));
    }
}

TEST_F(DeferredBuilderTest, DriveTextsFromItsAttributes) {
    struct Case {
        std::string interface, revision;
        std::string engine, fwRevision, oldRom;
    } cases[] = {
        {ATTR_VALUE_INTERFACE_SATA, " HPD4 ", "0102", "HPD4", "HPD4"},
        {ATTR_VALUE_INTERFACE_SATA_SSD, "HPD45", "0102", "HPD4", "HPD4"},
        {ATTR_VALUE_INTERFACE_SAS, "A1", "0101", "A1  ", std::string("A1\0\0", 4)},
        {ATTR_VALUE_INTERFACE_SAS_SSD, "1.00", "0101", "1.00", "1.00"},
        {"ATTR_VALUE_INTERFACE_NVME", "1.00", "    ", "1.00", "1.00"},
    };
    uint16_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface + "/" + c.revision);
        Schema::PhysicalDrive& drive = AddDrive(number++, c.interface);
        SetOn(drive, ATTR_NAME_FIRMWARE_REVISION, c.revision);
        SetOn(drive, ATTR_NAME_SERIAL_NUMBER, "SN0001");
        Bytes image = BuildFor(drive, Bytes(), 10, 32768);
        EXPECT_EQ(c.engine, Text(image, R_MINIMUM_ENGINE, 4));
        EXPECT_EQ(c.fwRevision, Text(image, R_FW_REVISION, 4));
        EXPECT_EQ(c.fwRevision, Text(image, R_COMPONENT_VERSION, 4));
        EXPECT_EQ(c.oldRom, Text(image, S_OLD_ROM_VERSION, 4));
        EXPECT_EQ(0x04u, U32(image, R_FLAGS));
        EXPECT_EQ("VASKSIM ", Text(image, R_VENDOR_ID, 8));
        EXPECT_EQ("DISK-MODEL-0001 ", Text(image, R_PRODUCT_ID, 16));
        EXPECT_EQ(std::string(10, ' ') + "SN0001" + std::string(4, '\0'),
                  Text(image, R_SERIAL_NUMBER, 20));
    }
}

class DeferredWriteTest : public DeferredFixture {
protected:
    void SetUp() override {
        DeferredFixture::SetUp();
        // 100,000 bytes: a firmware image the disk installs as "2.00".
        payload = Platform::Sim::BuildFirmwareImage("2.00", Bytes(100000 - 16, 0x5A));
    }

    Arguments Write(const std::string& size = "100000") const {
        return {{ATTR_NAME_BUFFER_ADDRESS, "@"}, {ATTR_NAME_BUFFER_SIZE, size}};
    }

    Core::OperationReturn PerformWrite(Schema::PhysicalDrive& drive, const Arguments& arguments) {
        return Perform<Operations::PhysicalDriveWriteDeferredUpdate>(drive, arguments,
                                                                     payload.data());
    }

    std::vector<std::string> SegmentCommands() const {
        std::vector<std::string> blocks;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            if (command.opcode == 0x36) {
                char text[32];
                std::snprintf(text, sizeof(text), "%02X %02X %02X %02X / %02X", command.cdb[2],
                              command.cdb[3], command.cdb[4], command.cdb[5], command.cdb[9]);
                blocks.push_back(text);
            }
        }
        return blocks;
    }

    Bytes payload;
};

TEST_F(DeferredWriteTest, SasDriveImageIsSentQueuedAndRunAtRestart) {
    Schema::PhysicalDrive& drive = AddDrive(0x0105, ATTR_VALUE_INTERFACE_SAS, DiskSpec{6, 2});
    Core::OperationReturn result = PerformWrite(drive, Write());
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ((std::vector<std::string>{"Flash Started Cinder Deferred",
                                        "size:100564 padded:100864 chunksize:32768 chunks:4",
                                        "", "Cinder segment 1/4 transferred",
                                        "Cinder segment 2/4 transferred",
                                        "Cinder segment 3/4 transferred",
                                        "Cinder segment 4/4 transferred",
                                        "Queuing update on next reboot", "Flash succeeded"}),
              FlashLines());
    // Drive 0x0105: low byte in block byte 2, high byte in byte 9.
    EXPECT_EQ((std::vector<std::string>{"05 04 01 00 / 01", "05 04 02 00 / 01",
                                        "05 04 03 00 / 01", "05 04 04 00 / 01"}),
              SegmentCommands());
    // The fourth segment: 2,260 image bytes, then zeros.
    const Platform::Sim::ControllerCommand* last = nullptr;
    for (const auto& command : sim->ReceivedControllerCommands()) {
        if (command.opcode == 0x36) {
            last = &command;
        }
    }
    ASSERT_NE(nullptr, last);
    ASSERT_EQ(32768u, last->dataOut.size());
    EXPECT_EQ(Bytes(payload.end() - 2260, payload.end()),
              Bytes(last->dataOut.begin(), last->dataOut.begin() + 2260));
    EXPECT_EQ(Bytes(32768 - 2260, 0), Bytes(last->dataOut.begin() + 2260, last->dataOut.end()));
    const Platform::Sim::ControllerCommand* queue = Sent(0x37);
    ASSERT_NE(nullptr, queue);
    EXPECT_EQ((Bytes{2, 0, 0, 0}), queue->dataOut);
    EXPECT_EQ(0x05, queue->cdb[2]);
    EXPECT_EQ(0x01, queue->cdb[9]);

    // The controller took the whole image: nine records, 100,564 bytes.
    Bytes image = updates->Image(0x0105);
    ASSERT_EQ(100564u, image.size());
    EXPECT_EQ(9u, U32(image, R_INSTRUCTION_COUNT));
    EXPECT_EQ(Tail({"RequestSense", "WriteBuffer", "WriteBuffer", "WriteBuffer", "WriteBuffer",
                    "BusDeviceReset"}),
              Kinds(image));
    EXPECT_EQ(payload, Bytes(image.begin() + 564, image.end()));
    EXPECT_TRUE(updates->Queued(0x0105));

    // The sense reads back its status and request blocks.
    Bytes status(156, 0xEE);
    Core::OperationReturn sensed = Perform<Operations::SenseDeferredUpdate>(
        drive, {{ATTR_NAME_BUFFER_ADDRESS, "@"}, {ATTR_NAME_BUFFER_SIZE, "156"}}, status.data());
    EXPECT_TRUE(sensed.IsSuccess());
    EXPECT_EQ(Bytes(image.begin() + 48, image.begin() + 204), status);

    // Before the restart the drive runs its old firmware; after it the new.
    auto revision = [&drive]() {
        uint8_t inquiry[95] = {};
        Interface::SysMod::ReportStandardInquiry command(inquiry);
        EXPECT_TRUE(command.Execute(drive));
        return std::string(reinterpret_cast<const char*>(inquiry + 32), 4);
    };
    auto identified = [this, &drive]() {
        Core::OperationReturn identify(ATTR_VALUE_STATUS_SUCCESS);
        PhysicalDriveRecord record;
        IdentifyPhysicalDrive(identify, device, *controller, drive.GetDriveNumber(), record);
        EXPECT_TRUE(identify.IsSuccess());
        return std::string(reinterpret_cast<const char*>(record.Bytes()) + 92, 4);
    };
    EXPECT_EQ("1.00", revision());
    EXPECT_EQ("1.00", identified());
    std::vector<Platform::Sim::DeferredStep> steps = updates->Restart();
    ASSERT_EQ(9u, steps.size());
    for (const auto& step : steps) {
        EXPECT_EQ(0, step.status);
    }
    EXPECT_EQ("2.00", revision());
    EXPECT_EQ("2.00", identified());
    EXPECT_EQ(1u, disks[0x0105]->startStopUnits);
}

TEST_F(DeferredWriteTest, AFailedSegmentStopsTheTransferAndDumpsTheImage) {
    // The image carries its request time: the clock stands still, so the
    // image built again below matches the one dumped.
    Platform::SetCalendarTimeOverride(1700000000);
    struct Unpin {
        ~Unpin() { Platform::SetCalendarTimeOverride(0); }
    } unpin;
    Schema::PhysicalDrive& drive = AddDrive(3, ATTR_VALUE_INTERFACE_SAS);
    updates->FailSegment(2, Platform::Sim::CheckCondition(0x04, 0x44, 0x00));
    Core::OperationReturn result = PerformWrite(drive, Write());
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("4", result.GetAttributeText(ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ("68", result.GetAttributeText(ATTR_NAME_SCSI_ASC));
    EXPECT_EQ(2u, Count(0x36));
    EXPECT_EQ(0u, Count(0x37));
    EXPECT_FALSE(updates->Queued(3));
    const std::vector<std::string> lines = FlashLines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ("Cinder segment 1/4 transferred", lines[3]);
    EXPECT_EQ("Cinder segment 2/4 transfer FAILED", lines[4]);
    EXPECT_EQ("Flash failed", lines.back());
    for (const std::string& line : lines) {
        EXPECT_NE("Queuing update on next reboot", line);
    }
    // The dump follows in pieces of at most 2,046 characters, each after a
    // line break.
    std::string dumped;
    size_t pieces = 0;
    for (const std::string& piece : FlashLog().pieces) {
        if (piece.size() > 1 && piece[0] == '\n') {
            EXPECT_LE(piece.size(), 2047u);
            dumped += piece.substr(1);
            ++pieces;
        }
    }
    DriveCinder builder;
    builder.Build(drive.GetSharedThis(), payload.data(), 100000, 7, false, 32768);
    const std::string text = builder.ToText();
    EXPECT_EQ((text.size() + 2045) / 2046, pieces);
    EXPECT_EQ(text.substr(0, 200), dumped.substr(0, 200));
}

TEST_F(DeferredWriteTest, RefusedArgumentsSendNothing) {
    Schema::PhysicalDrive& drive = AddDrive(4, ATTR_VALUE_INTERFACE_SAS);
    struct Case {
        const char* name;
        Arguments arguments;
        const char* status;
        const char* argument;
    } cases[] = {
        {"no arguments", {}, ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_SIZE},
        {"no size", {{ATTR_NAME_BUFFER_ADDRESS, "@"}}, ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         ATTR_NAME_BUFFER_SIZE},
        {"negative size", Write("-1"), ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE},
        {"past 24 bits", Write("16777216"), ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE},
        {"more than 255 segments", Write("8400000"), ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         ATTR_NAME_BUFFER_SIZE},
        {"records past 255 segments",
         {{ATTR_NAME_BUFFER_ADDRESS, "@"}, {ATTR_NAME_BUFFER_SIZE, "300000"},
          {ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "1"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE},
        {"address 0", {{ATTR_NAME_BUFFER_ADDRESS, "0"}, {ATTR_NAME_BUFFER_SIZE, "10"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_ADDRESS},
        {"transfer size 0",
         {{ATTR_NAME_BUFFER_ADDRESS, "@"}, {ATTR_NAME_BUFFER_SIZE, "100"},
          {ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "0"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE},
        {"negative transfer size",
         {{ATTR_NAME_BUFFER_ADDRESS, "@"}, {ATTR_NAME_BUFFER_SIZE, "100"},
          {ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "-5"}, {ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "14"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashLog().text.clear();
        const size_t before = sim->ReceivedControllerCommands().size();
        Core::OperationReturn result = PerformWrite(drive, c.arguments);
        EXPECT_EQ(c.status, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.argument, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
        EXPECT_EQ(before, sim->ReceivedControllerCommands().size());
        EXPECT_EQ((std::vector<std::string>{"Flash failed"}), FlashLines());
    }
    // Mode 5 takes the payload whole: a transfer size of 0 does not matter.
    Core::OperationReturn whole =
        PerformWrite(drive, {{ATTR_NAME_BUFFER_ADDRESS, "@"}, {ATTR_NAME_BUFFER_SIZE, "100"},
                             {ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "0"},
                             {ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "5"}});
    EXPECT_TRUE(whole.IsSuccess());
    EXPECT_EQ(1u, Count(0x36));
}

TEST_F(DeferredWriteTest, SenseNeedsA156ByteBuffer) {
    Schema::PhysicalDrive& drive = AddDrive(5, ATTR_VALUE_INTERFACE_SATA);
    Bytes buffer(160, 0xEE);
    struct Case {
        Arguments arguments;
        const char* status;
        const char* argument;
    } cases[] = {
        {{{ATTR_NAME_BUFFER_ADDRESS, "@"}, {ATTR_NAME_BUFFER_SIZE, "100"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE},
        {{{ATTR_NAME_BUFFER_ADDRESS, "0"}, {ATTR_NAME_BUFFER_SIZE, "156"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_ADDRESS},
        {{}, ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_SIZE},
    };
    for (const Case& c : cases) {
        Core::OperationReturn result =
            Perform<Operations::SenseDeferredUpdate>(drive, c.arguments, buffer.data());
        EXPECT_EQ(c.status, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.argument, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    }
    EXPECT_EQ(0u, Count(0x27));
    EXPECT_EQ(Bytes(160, 0xEE), buffer);

    // No update held: the controller's default status; the bytes past 156
    // stay as they were.
    Core::OperationReturn result = Perform<Operations::SenseDeferredUpdate>(
        drive, {{ATTR_NAME_BUFFER_ADDRESS, "@"}, {ATTR_NAME_BUFFER_SIZE, "156"}}, buffer.data());
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(44u, U32(buffer, 0));
    EXPECT_EQ(112u, U32(buffer, 44));
    EXPECT_EQ(Bytes(4, 0xEE), Bytes(buffer.begin() + 156, buffer.end()));
    const Platform::Sim::ControllerCommand* sense = Sent(0x27);
    ASSERT_NE(nullptr, sense);
    EXPECT_FALSE(sense->write);
    EXPECT_EQ(156u, sense->transferLength);

    // A failed sense copies nothing.
    sim->ScriptControllerReply(Platform::Sim::CheckCondition(0x05, 0x24, 0x00), 1, 0x27);
    Bytes untouched(156, 0xAB);
    result = Perform<Operations::SenseDeferredUpdate>(
        drive, {{ATTR_NAME_BUFFER_ADDRESS, "@"}, {ATTR_NAME_BUFFER_SIZE, "156"}}, untouched.data());
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(Bytes(156, 0xAB), untouched);
}

class DeferredFilterTest : public DeferredFixture {};

TEST_F(DeferredFilterTest, AvailabilityByVersionInterfaceTypeAndModes) {
    const char* const OK = "";
    struct Case {
        const char* name;
        std::map<std::string, std::string> controller; // "" value: removed
        std::string interface;
        std::string driveType; // "-": none
        std::map<std::string, std::string> port;       // empty: no port
        const char* sense;
        const char* write;
    } cases[] = {
        {"SAS and SATA, SATA drive", {}, ATTR_VALUE_INTERFACE_SATA, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED,
         {}, OK, OK},
        {"no version", {{ATTR_NAME_DDFF_VERSION, ""}}, ATTR_VALUE_INTERFACE_SAS,
         ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, {},
         ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE,
         ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE},
        {"SAS only, SATA drive", {{ATTR_NAME_DDFF_VERSION, ATTR_VALUE_DDFF_VERSION_SAS_ONLY}},
         ATTR_VALUE_INTERFACE_SATA_SSD, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, {},
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF},
        {"SAS only, SAS SSD", {{ATTR_NAME_DDFF_VERSION, ATTR_VALUE_DDFF_VERSION_SAS_ONLY}},
         ATTR_VALUE_INTERFACE_SAS_SSD, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, {}, OK, OK},
        {"SAS and SATA, no interface", {}, "", ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, {},
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF},
        {"another version, no interface", {{ATTR_NAME_DDFF_VERSION, "ATTR_VALUE_DDFF_VERSION_NEXT"}},
         "", ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, {}, OK, OK},
        {"controller not OK", {{ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED"}},
         ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, {},
         ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK,
         ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK},
        {"no drive type", {}, ATTR_VALUE_INTERFACE_SAS, "-", {}, OK,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_UNAVAILABLE},
        {"HBA-mode drive", {}, ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_DRIVE_TYPE_HBA_MODE, {}, OK,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA},
        {"unsupported for RAID", {}, ATTR_VALUE_INTERFACE_SAS,
         ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID, {}, OK,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA},
        {"pending HBA drive", {}, ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING,
         {}, OK, ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA},
        {"controller in HBA mode", {{ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA}},
         ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, {}, OK,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA},
        {"controller pending HBA",
         {{ATTR_NAME_PENDING_CONTROLLER_MODE, ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA}},
         ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, {}, OK,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA},
        {"port in HBA mode", {}, ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED,
         {{ATTR_NAME_PORT_MODE, ATTR_VALUE_PORT_MODE_HBA}}, OK,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA},
        {"port pending HBA", {}, ATTR_VALUE_INTERFACE_SAS, "ATTR_VALUE_DRIVE_TYPE_DATA",
         {{ATTR_NAME_PENDING_PORT_MODE, ATTR_VALUE_PENDING_PORT_MODE_HBA}}, OK,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA},
        {"unassigned on a pending mixed port", {}, ATTR_VALUE_INTERFACE_SAS,
         ATTR_VALUE_DRIVE_TYPE_UNASSIGNED,
         {{ATTR_NAME_PENDING_PORT_MODE, ATTR_VALUE_PENDING_PORT_MODE_MIXED}}, OK,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA},
        {"unassigned on a mixed port", {}, ATTR_VALUE_INTERFACE_SAS, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED,
         {{ATTR_NAME_PORT_MODE, ATTR_VALUE_PORT_MODE_MIXED}}, OK,
         ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA},
        {"assigned on a mixed port", {}, ATTR_VALUE_INTERFACE_SAS, "ATTR_VALUE_DRIVE_TYPE_DATA",
         {{ATTR_NAME_PORT_MODE, ATTR_VALUE_PORT_MODE_MIXED}}, OK, OK},
    };
    uint16_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
        Set(ATTR_NAME_DDFF_VERSION, ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA);
        for (const char* name : {ATTR_NAME_CONTROLLER_MODE, ATTR_NAME_PENDING_CONTROLLER_MODE}) {
            controller->RemoveAttribute(name);
        }
        for (const auto& attribute : c.controller) {
            if (attribute.second.empty()) {
                controller->RemoveAttribute(attribute.first);
            } else {
                Set(attribute.first, attribute.second);
            }
        }
        Schema::PhysicalDrive& drive = AddDrive(number++, c.interface);
        if (c.driveType == "-") {
            drive.RemoveAttribute(ATTR_NAME_DRIVE_TYPE);
        } else {
            SetOn(drive, ATTR_NAME_DRIVE_TYPE, c.driveType);
        }
        if (!c.port.empty()) {
            Common::shared_ptr<Core::Device> port = AttachPort(drive);
            for (const auto& attribute : c.port) {
                SetOn(*port, attribute.first, attribute.second);
            }
        }
        Operations::SenseDeferredUpdate sense;
        Operations::PhysicalDriveWriteDeferredUpdate write;
        const std::pair<Core::DeviceOperation*, const char*> checks[] = {{&sense, c.sense},
                                                                          {&write, c.write}};
        for (const auto& check : checks) {
            Core::FilterReturn verdict =
                Core::Filter::Apply(*check.first->GetFilter(), drive.GetSharedThis());
            EXPECT_EQ(std::string(check.second).empty(), verdict.available) << check.first->GetName();
            EXPECT_EQ(check.second, verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON))
                << check.first->GetName();
        }
    }
}

// The capability tree as lines: a class by its argument name and maximum,
// an instance by its value and default mark, children indented.
void Walk(Core::Capability& node, const std::string& argument, const std::string& indent,
          std::vector<std::string>& lines) {
    std::string name = argument;
    if (node.HasAttribute(ATTR_NAME_ATTRIBUTE_NAME)) {
        name = node.GetAttributeText(ATTR_NAME_ATTRIBUTE_NAME);
        std::string line = indent + "class " + name;
        if (node.HasAttribute(ATTR_NAME_MAXIMUM_VALUE)) {
            line += " max=" + node.GetAttributeText(ATTR_NAME_MAXIMUM_VALUE);
        }
        lines.push_back(line);
    } else if (!argument.empty()) {
        std::string line = indent + "value " + node.GetAttributeText(argument);
        if (node.HasAttribute(ATTR_NAME_DEFAULT_VALUE)) {
            line += " default";
        }
        if (node.HasAttribute(ATTR_NAME_CURRENT_VALUE)) {
            line += " current";
        }
        lines.push_back(line);
    }
    for (auto it = node.InstancesBegin(); it != node.InstancesEnd(); ++it) {
        Walk(**it, name, indent + " ", lines);
    }
}

std::vector<std::string> Shape(Common::shared_ptr<Core::Capability> root) {
    std::vector<std::string> lines;
    for (auto it = root->InstancesBegin(); it != root->InstancesEnd(); ++it) {
        Walk(**it, "", "", lines);
    }
    return lines;
}

TEST_F(DeferredFilterTest, CapabilitiesOfBothOperations) {
    const std::string address = std::string("class ") + ATTR_NAME_BUFFER_ADDRESS;
    const std::string size = std::string("class ") + ATTR_NAME_BUFFER_SIZE;
    const std::string transfer =
        std::string("class ") + ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE + " max=131072";
    std::vector<std::string> expected = {address, " value ",
                                         std::string("class ") + ATTR_NAME_SCSI_WRITE_BUFFER_MODE};
    for (const char* mode : {"5", "7", "14", "239"}) {
        const bool chosen = std::string(mode) == "7";
        expected.push_back(std::string(" value ") + mode + (chosen ? " default current" : ""));
        if (std::string(mode) != "5") {
            expected.push_back("  " + transfer);
            expected.push_back("   value 32768 default current");
        }
        expected.push_back("  " + size + (std::string(mode) == "5" ? " max=16777215" : " max=4294967295"));
        expected.push_back("   value ");
    }
    Operations::PhysicalDriveWriteDeferredUpdate write;
    EXPECT_EQ(expected, Shape(write.CreateCapability(device)));

    Operations::SenseDeferredUpdate sense;
    EXPECT_EQ((std::vector<std::string>{address, " value ", size, " value "}),
              Shape(sense.CreateCapability(device)));
}

} // namespace
