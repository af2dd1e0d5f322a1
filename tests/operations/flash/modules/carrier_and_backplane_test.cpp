// The drive-carrier and backplane flashes: their filters as tables, the
// flash pass-through blocks at their literal offsets, images sent whole, and
// the new versions the simulated carrier (identify byte 1864) and backplane
// controller keep.
#include "operations/flash/modules/write_flash_backplane_pic.h"
#include "operations/flash/modules/write_flash_drive_carrier.h"

#include "tests/operations/flash/capability_walk.h"
#include "tests/operations/flash/drives/drive_flash_fixture.h"

#include <gtest/gtest.h>

namespace {

using FlashTests::Children;
using FlashTests::Text;
using Platform::Sim::Bytes;

// Name and value pairs in the order they are handed to the operation. The names point to
// constants, while the values own their text, since Image builds them at run time.
typedef std::vector<std::pair<const char*, std::string>> Arguments;

// Adds two SAS drives and one enclosure to the simulated controller of the base fixture. The
// simulator and the published device tree must describe the same hardware: drives 300 and 5 and
// box 3 are set up on both sides, because the tests send through the device and then read the
// result from the simulator.
class CarrierAndBackplane : public DriveFlashTests::DriveFlashFixture {
public:
    void SetUp() override {
        DriveFlashFixture::SetUp();
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO);
        // Drive 300 is 0x012C and needs two bytes, while drive 5 fits in one, so together they
        // show where the high byte of a drive number goes in the command block.
        for (uint16_t number : {300, 5}) {
            drives->AddDisk(number, Platform::Sim::ScsiIdentity{0, "VASKSIM", "SAS DISK", "A100"},
                            Record("A100"), 2);
            drive[number] = &PublishDrive(number, ATTR_VALUE_INTERFACE_SAS);
            SetOn(*drive[number], ATTR_NAME_CARRIER_AUTHENTICATION_STATUS,
                  ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK);
        }
        flash->AddBackplane(3, 4);
        // The shared pointer owns the enclosure, and backplane is only a typed view of the same
        // object. Both are kept because the filter takes a shared device while visit needs the
        // concrete type.
        auto* made = new Schema::StorageEnclosure(3, "VKBP0003", "VKBP000330");
        enclosure = Common::shared_ptr<Core::Device>(made);
        SetOn(*made, ATTR_NAME_BOX_INDEX, "3");
        SetOn(*made, ATTR_NAME_BACKPLANE_PIC_PRESENT, ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE);
        Core::DevicePublisher::Publish(*device, enclosure);
        backplane = made;
    }

    // Creates a new operation for each call, so arguments from one case cannot reach the next. It
    // calls visit directly and applies no filter, which lets a test send a flash to a device the
    // filter would refuse.
    template <class Operation, class Target>
    Core::OperationReturn Perform(Target& target, const Arguments& arguments) {
        Operation operation;
        AddArguments(operation, nullptr, arguments);
        return operation.visit(target);
    }

    // Passes the buffer as a decimal address and a size; the bytes are not copied here. The image
    // must therefore stay alive and keep its size until Perform has returned.
    static Arguments Image(const Bytes& image) {
        return {{ATTR_NAME_BUFFER_ADDRESS, std::to_string(reinterpret_cast<uintptr_t>(image.data()))},
                {ATTR_NAME_BUFFER_SIZE, std::to_string(image.size())}};
    }

    // Picks the flash commands out of everything the simulator received. The opcode compared is
    // the 0x6C found in byte 6 of the command block, not the 0x27 in byte 0. The results point
    // into the simulator's own log, so read them before sending another command; back() needs at
    // least one flash to have been sent.
    std::vector<const Platform::Sim::ControllerCommand*> Flashes() const {
        std::vector<const Platform::Sim::ControllerCommand*> sent;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            if (command.opcode == 0x6C) {
                sent.push_back(&command);
            }
        }
        return sent;
    }

    std::map<uint16_t, Schema::PhysicalDrive*> drive;
    Common::shared_ptr<Core::Device> enclosure;
    Schema::StorageEnclosure* backplane = nullptr;
};

// Runs the filter over pairs of controller family and carrier status, then shows that the
// controller's own status plays no part.
TEST_F(CarrierAndBackplane, CarrierFilterByFamilyThenStatus) {
    const char* familyComment = "The operation is only supported for FW families QUARVO and DURNA";
    const char* statusComment =
        "The carrier authentication status is not OK - pPhysicalDriveStatus->bDriveAuthenticati";
    // Only the exact OK status passes; NOT_APPLICABLE_OK and an absent attribute are refused like
    // a failure. The last row breaks both conditions and expects the family reason, which proves
    // that the family is checked first.
    struct Case {
        const char* family;
        const char* status; // null: absent
        const char* reason; // "" available
        const char* comment;
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK, "", ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK, "", ""},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA,
         ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK,
         ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK, statusComment},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO,
         ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NO_COMMUNICATION,
         ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK, statusComment},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL,
         ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK, statusComment},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO, nullptr,
         ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK, statusComment},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL,
         ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED, familyComment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + (c.status ? c.status : "-"));
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, c.family);
        if (c.status) {
            SetOn(*drive[5], ATTR_NAME_CARRIER_AUTHENTICATION_STATUS, c.status);
        } else {
            // All rows share one drive, so the attribute has to be removed here; otherwise the
            // value set by the previous row would still be read.
            drive[5]->RemoveAttribute(ATTR_NAME_CARRIER_AUTHENTICATION_STATUS);
        }
        Operations::WriteFlashDriveTesselCarrier operation;
        Core::FilterReturn verdict = Core::Filter::Apply(*operation.pFilterImpl(), drive[5]->GetSharedThis());
        EXPECT_EQ(std::string(c.reason).empty(), verdict.available);
        EXPECT_EQ(c.reason, verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
        EXPECT_EQ(c.comment, verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT));
    }
    // A controller that is not OK does not matter to this filter.
    Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO);
    // The last row left a failed carrier status and an unsupported family behind. Both are
    // restored so that the controller status is the only thing wrong in the next check.
    SetOn(*drive[5], ATTR_NAME_CARRIER_AUTHENTICATION_STATUS, ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK);
    Set(ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
    Operations::WriteFlashDriveTesselCarrier operation;
    EXPECT_TRUE(Core::Filter::Apply(*operation.pFilterImpl(), drive[5]->GetSharedThis()).available);
    // The capability is the file-name class.
    std::vector<Common::shared_ptr<Core::Capability>> classes =
        Children(operation.CreateCapability(drive[5]->GetSharedThis()));
    // Fatal on purpose: the lines below index into the vector.
    ASSERT_EQ(1u, classes.size());
    EXPECT_EQ(ATTR_NAME_FIRMWARE_FILE_NAME, Text(classes[0], ATTR_NAME_ATTRIBUTE_NAME));
    EXPECT_EQ(ATTR_VALUE_INSTANCE_TYPE_FILE, Text(classes[0], ATTR_NAME_INSTANCE_TYPE));
}

// Sends one image to each drive and compares the command block, the data and the version the
// simulated carrier ends up with.
TEST_F(CarrierAndBackplane, CarrierBlocksAddressTheDriveAndTheImageGoesWhole) {
    // Byte 2 holds the low byte of the drive number and byte 9 the high byte, so 300 (0x012C)
    // gives 0x2C and 0x01. Bytes 7 and 8 hold the image size with the high byte first: 32768 is
    // 0x80 0x00, and 1000 is 0x03 0xE8.
    struct Case {
        uint16_t number;
        size_t size;
        Bytes block; // bytes 2-5, 7-8, 9
    } cases[] = {
        {300, 32768, {0x2C, 0x01, 0, 0, 0x80, 0x00, 0x01}},
        {5, 1000, {0x05, 0x01, 0, 0, 0x03, 0xE8, 0x00}},
    };
    // Starts at 10 so that the "00" prefix makes a four-character revision: "0010" for drive 300,
    // then "0011" for drive 5.
    int version = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string revision = "00" + std::to_string(version);
        // The builder adds 16 bytes to the body, so the body is made that much shorter and the
        // whole image has exactly the size in the table.
        Bytes image = Platform::Sim::BuildFirmwareImage(revision, Bytes(c.size - 16, 0x77));
        Core::OperationReturn result =
            Perform<Operations::WriteFlashDriveTesselCarrier>(*drive[c.number], Image(image));
        EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
        const Platform::Sim::ControllerCommand* sent = Flashes().back();
        EXPECT_EQ(0x27, sent->cdb[0]);
        EXPECT_EQ(c.block, (Bytes{sent->cdb[2], sent->cdb[3], sent->cdb[4], sent->cdb[5],
                                  sent->cdb[7], sent->cdb[8], sent->cdb[9]}));
        EXPECT_EQ(image, sent->dataOut);
        EXPECT_EQ(version, drives->CarrierVersion(c.number));
        // The version must also show up in the drive's identify record, not only in the
        // simulator's own accessor.
        EXPECT_EQ(version, drives->Record(c.number)[1864]);
        ++version;
    }
    // A refused image is the command's failure; the carrier keeps its version.
    Bytes corrupt = Platform::Sim::BuildFirmwareImage("0099", Bytes(100, 1));
    // One flipped bit is enough for the simulator to refuse the image. Drive 5 then still reports
    // 11, the version it received in the loop, and not 99.
    corrupt[30] ^= 1;
    Core::OperationReturn refused =
        Perform<Operations::WriteFlashDriveTesselCarrier>(*drive[5], Image(corrupt));
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, refused.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("38", refused.GetAttributeText(ATTR_NAME_SCSI_ASC));
    EXPECT_EQ(11, drives->CarrierVersion(5));
}

// Checks the filter, the capability and the command block of the backplane flash, and ends with a
// failure reported by the controller.
TEST_F(CarrierAndBackplane, BackplaneFilterAndBlocks) {
    struct Case {
        const char* present; // null: absent
        bool available;
    } cases[] = {{ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE, true},
                 {ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE, false},
                 {nullptr, false}};
    for (const Case& c : cases) {
        if (c.present) {
            SetOn(*backplane, ATTR_NAME_BACKPLANE_PIC_PRESENT, c.present);
        } else {
            // This last row leaves the attribute absent. The flashes below still go out, because
            // Perform does not ask the filter.
            backplane->RemoveAttribute(ATTR_NAME_BACKPLANE_PIC_PRESENT);
        }
        Operations::WriteFlashBackplanePIC operation;
        Core::FilterReturn verdict = Core::Filter::Apply(*operation.pFilterImpl(), enclosure);
        EXPECT_EQ(c.available, verdict.available);
        EXPECT_EQ(c.available ? "" : ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE,
                  verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
        EXPECT_EQ(c.available ? "" : "The operation is only supported for when the backplane has PIC present.",
                  verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT));
    }
    Operations::WriteFlashBackplanePIC operation;
    std::vector<Common::shared_ptr<Core::Capability>> classes = Children(operation.CreateCapability(enclosure));
    ASSERT_EQ(2u, classes.size());
    EXPECT_EQ(ATTR_NAME_BUFFER_ADDRESS, Text(classes[0], ATTR_NAME_ATTRIBUTE_NAME));
    EXPECT_EQ(ATTR_NAME_BUFFER_SIZE, Text(classes[1], ATTR_NAME_ATTRIBUTE_NAME));
    EXPECT_FALSE(Children(classes[1])[0]->HasAttribute(ATTR_NAME_DEFAULT_VALUE));

    // Box 3: bytes 2-5 03 02 00 00, byte 9 0; 512 and 2,048 bytes go whole.
    for (size_t size : {512u, 2048u}) {
        SCOPED_TRACE(size);
        const std::string revision = "000" + std::to_string(size / 512);
        Bytes image = Platform::Sim::BuildFirmwareImage(revision, Bytes(size - 16, 0x33));
        EXPECT_TRUE(Perform<Operations::WriteFlashBackplanePIC>(*backplane, Image(image)).IsSuccess());
        const Platform::Sim::ControllerCommand* sent = Flashes().back();
        EXPECT_EQ((Bytes{0x27, 0, 0x03, 0x02, 0, 0, 0x6C, static_cast<uint8_t>(size >> 8), 0x00, 0}),
                  sent->cdb);
        EXPECT_EQ(image, sent->dataOut);
        EXPECT_EQ(size / 512, flash->BackplaneVersion(3));
    }
    // A scripted controller failure is recorded.
    sim->ScriptControllerReply(Platform::Sim::CheckCondition(0x04, 0x44, 0x00), 1, 0x6C);
    Bytes image = Platform::Sim::BuildFirmwareImage("0009", Bytes(100, 1));
    Core::OperationReturn failed = Perform<Operations::WriteFlashBackplanePIC>(*backplane, Image(image));
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, failed.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("4", failed.GetAttributeText(ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ(4, flash->BackplaneVersion(3));
}

// Both operations are given the same bad arguments and must answer alike, before a command reaches
// the simulator.
TEST_F(CarrierAndBackplane, MissingAndImpossibleImagesSendNothing) {
    // With no arguments the size is named, and with only a size the address is named. The size
    // 65536 is one more than the two length bytes of the command block can hold. The address 4096
    // is not a real buffer, so the rows that use it also depend on the size being refused before
    // the address is read.
    struct Case {
        Arguments arguments;
        const char* status;
        const char* named;
    } cases[] = {
        {{}, ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_SIZE},
        {{{ATTR_NAME_BUFFER_SIZE, "10"}}, ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_ADDRESS},
        {{{ATTR_NAME_BUFFER_ADDRESS, "4096"}, {ATTR_NAME_BUFFER_SIZE, "65536"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE},
        {{{ATTR_NAME_BUFFER_ADDRESS, "4096"}, {ATTR_NAME_BUFFER_SIZE, "-1"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE},
        {{{ATTR_NAME_BUFFER_ADDRESS, "0"}, {ATTR_NAME_BUFFER_SIZE, "16"}},
         ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_ADDRESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        Core::OperationReturn carrier =
            Perform<Operations::WriteFlashDriveTesselCarrier>(*drive[300], c.arguments);
        EXPECT_EQ(c.status, carrier.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.named, carrier.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
        Core::OperationReturn pic = Perform<Operations::WriteFlashBackplanePIC>(*backplane, c.arguments);
        EXPECT_EQ(c.status, pic.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.named, pic.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    }
    EXPECT_TRUE(Flashes().empty());

    // Without an array controller above: a failure, nothing sent.
    Schema::StorageEnclosure lone(1, "LONE", "LONE10");
    Bytes image = Platform::Sim::BuildFirmwareImage("0009", Bytes(100, 1));
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE,
              Perform<Operations::WriteFlashBackplanePIC>(lone, Image(image))
                  .GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_TRUE(Flashes().empty());
}

} // namespace
