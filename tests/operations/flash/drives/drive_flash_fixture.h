// A simulated array controller with drives and a tape at their controller
// addresses (platform/sim/drive/controller_drives.h), and the Schema drives
// built by hand below the controller, as drive discovery would leave them:
// node address on the drive's LUN, device number, and the attributes a test
// sets. WRITE BUFFER and ATA PASS-THROUGH CDBs are read back from the
// simulated drives at their literal offsets.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "core/operations/operation_return.h"
#include "foundation/conversions.h"
#include "operations/flash/register_flash_operations.h"
#include "platform/sim/controller/flash_pass_through.h"
#include "platform/sim/drive/controller_drives.h"
#include "platform/sim/firmware/firmware_image.h"
#include "schema/drives/drive_devices.h"
#include "tests/operations/controllers/info/controller_info_fixture.h"
#include "tests/operations/flash/ses/ses_flash_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DriveFlashTests {

using Platform::Sim::Bytes;

// One download command as it reached the drive.
struct DownloadCdb {
    uint8_t opcode, code, bufferId;
    uint32_t offset, length; // bytes (ATA: blocks x 512)
    size_t data;
};

inline uint32_t BE24(const Bytes& cdb, size_t at) {
    return (uint32_t(cdb[at]) << 16) | (uint32_t(cdb[at + 1]) << 8) | cdb[at + 2];
}

// WRITE BUFFER(10): 1 mode, 2 buffer id, 3-5 offset, 6-8 length. ATA
// PASS-THROUGH(16): 4 subcommand, 6 and 8 block count, 10 and 12 block
// offset (low, high).
inline std::vector<DownloadCdb> Downloads(const Platform::Sim::ScsiTarget& target) {
    std::vector<DownloadCdb> sent;
    for (const auto& command : target.Received()) {
        const Bytes& cdb = command.cdb;
        if (cdb.size() == 10 && cdb[0] == 0x3B) {
            sent.push_back({0x3B, cdb[1], cdb[2], BE24(cdb, 3), BE24(cdb, 6), command.dataOut.size()});
        } else if (cdb.size() == 16 && cdb[0] == 0x85) {
            sent.push_back({0x85, cdb[4], 0, (uint32_t(cdb[12]) << 8 | cdb[10]) * 512u,
                            (uint32_t(cdb[8]) << 8 | cdb[6]) * 512u, command.dataOut.size()});
        }
    }
    return sent;
}

class DriveFlashFixture : public InfoTests::ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        AddFlashErrorStatusRule();
        MakeController("Controller");
        Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
        root = (new Schema::ModRoot())->GetSharedThis();
        Core::DevicePublisher::Publish(*root, device);
        drives = std::make_shared<Platform::Sim::ControllerDrives>(*adapter, *sim);
        flash = Platform::Sim::FlashPassThrough::Attach(*sim);
        flash->SetCarriers(drives);
        SesTests::FlashLog().text.clear();
        SesTests::FlashLog().pieces.clear();
    }
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        ControllerInfoFixture::TearDown();
    }

    static std::string DriveNode(uint16_t number, const char* type) {
        Platform::Sim::LunAddress lun = Platform::Sim::ControllerDrives::DriveLun(number);
        Interface::SysMod::NodeAddressFields fields;
        fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = "PCI\\TEST";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH] = "\\\\.\\Scsi1:";
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_NUMBER] = "0";
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] =
            "CISS:" + Common::BytesToHexString(lun.data(), 8);
        fields[Interface::SysMod::NODE_FIELD_PARENT_PROTOCOL_ADDRESS] = "CISS:0000000000000000";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_NUMBER] = std::to_string(number);
        fields[Interface::SysMod::NODE_FIELD_DEVICE_TYPE] = type;
        return Interface::SysMod::JoinNodeAddress(fields);
    }

    static void SetOn(Core::Device& on, const std::string& name, const std::string& value) {
        on.SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
    }

    // A drive below the controller with its interface (publishing gives it
    // its unique id).
    Schema::PhysicalDrive& PublishDrive(uint16_t number, const char* interface) {
        auto* drive = new Schema::PhysicalDrive(DriveNode(number, "PHYSICAL_DRIVE"), number, 0);
        Common::shared_ptr<Core::Device> shared(drive);
        if (interface != nullptr) {
            SetOn(*drive, ATTR_NAME_INTERFACE, interface);
        }
        Core::DevicePublisher::Publish(*device, shared);
        return *drive;
    }

    Schema::TapeDrive& PublishTape(uint16_t number) {
        auto* tape = new Schema::TapeDrive(DriveNode(number, "TAPE_DRIVE"), number);
        Common::shared_ptr<Core::Device> shared(tape);
        Core::DevicePublisher::Publish(*device, shared);
        return *tape;
    }

    static Bytes Record(const std::string& firmware) {
        Platform::Sim::DriveRecordSpec spec;
        spec.model = "SIM DISK";
        spec.firmware = firmware;
        return Platform::Sim::DriveRecord(spec);
    }

    // Arguments: name/value pairs; an image's address and size come first
    // when given.
    template <class Operation>
    static void AddArguments(Operation& operation, const Bytes* image,
                             const std::vector<std::pair<const char*, std::string>>& more) {
        if (image != nullptr) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_ADDRESS,
                                  Core::AttributeValue(std::to_string(
                                      reinterpret_cast<uintptr_t>(image->data()))));
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_SIZE,
                                  Core::AttributeValue(std::to_string(image->size())));
        }
        for (const auto& argument : more) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, argument.first,
                                  Core::AttributeValue(argument.second));
        }
    }

    Common::shared_ptr<Core::Device> root;
    std::shared_ptr<Platform::Sim::ControllerDrives> drives;
    std::shared_ptr<Platform::Sim::FlashPassThrough> flash;
};

} // namespace DriveFlashTests
