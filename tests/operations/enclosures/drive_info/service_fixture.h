// What the drive-information tests share: a simulated array controller with
// a Schema::PhysicalDrive below it whose node address reaches a simulated
// drive at its controller address, the controller's identify-physical-drive
// record written at literal offsets, and the drive's SCSI commands.
#pragma once

#include "core/attributes/attribute_value.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/drive/sata_drive.h"
#include "schema/drives/drive_devices.h"
#include "tests/operations/enclosures/enclosure_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DriveServiceTests {

using Platform::Sim::Bytes;

// Low byte first: 0x1388 is stored as 88 13. Like the other writers here it indexes the buffer
// without growing it, so the offset and the width must lie inside.
inline void Put16LE(Bytes& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void Put32LE(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
inline void Put64LE(Bytes& bytes, size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
// High byte first, for fields in SCSI order: 0x1388 is stored as 13 88.
inline void Put16BE(Bytes& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
}
inline void Put32BE(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}
// Copies the characters alone, with no terminator and no padding. A shorter text over a longer one
// leaves the old tail in place, so a test that needs a blank-filled field passes the blanks
// itself.
inline void PutText(Bytes& bytes, size_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[offset + i] = static_cast<uint8_t>(text[i]);
    }
}

// Keeps three views of one drive in step: the simulated target that answers commands, the
// published schema device, and the record the controller returns for it. AddDrive joins them under
// one drive number; afterwards a test edits the record and commits it.
class ServiceDriveTree : public EnclosureTests::ControllerTree {
public:
    static constexpr uint16_t DRIVE_NUMBER = 5;

    void SetUp() override {
        // The base goes first, because the drive records are attached to its simulated controller.
        ControllerTree::SetUp();
        records = Platform::Sim::PhysicalDriveRecords::Attach(*sim);
        record = Bytes(2560, 0);
    }
    void TearDown() override {
        // The drive is released before the base takes the tree down, and the raw pointer is
        // cleared with it because it points into the same device.
        drive = Common::shared_ptr<Core::Device>();
        physical = nullptr;
        ControllerTree::TearDown();
    }

    // Byte 6 takes the low part of the number and byte 7 the high part plus one: drive 5 gives 05
    // 01, drive 300 (0x12C) gives 2C 02. Numbers from 0xFF00 up would wrap byte 7 to 0.
    static Platform::Sim::LunAddress DriveLun(uint16_t number) {
        Platform::Sim::LunAddress lun{};
        lun[6] = static_cast<uint8_t>(number);
        lun[7] = static_cast<uint8_t>(1 + (number >> 8));
        return lun;
    }

    // The protocol address must spell the same eight bytes under which AddDrive registers the
    // target, or commands sent through the node would not reach it. Drive 5 ends in 0501.
    static std::string DriveNode(uint16_t number) {
        Platform::Sim::LunAddress lun = DriveLun(number);
        Interface::SysMod::NodeAddressFields fields;
        fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = "PCI\\TEST";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH] = "\\\\.\\Scsi1:";
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_NUMBER] = "0";
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] =
            "CISS:" + Common::BytesToHexString(lun.data(), 8);
        fields[Interface::SysMod::NODE_FIELD_PARENT_PROTOCOL_ADDRESS] = "CISS:0000000000000000";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_NUMBER] = std::to_string(number);
        return Interface::SysMod::JoinNodeAddress(fields);
    }

    // The drive at its controller address (a SAS disk unless given) and its
    // schema device published below the controller.
    void AddDrive(std::shared_ptr<Platform::Sim::ScsiTarget> target = nullptr,
                  uint16_t number = DRIVE_NUMBER) {
        // The member disk is set only for the default drive. When a test passes its own target,
        // disk keeps what it held before.
        if (!target) {
            disk = std::make_shared<Platform::Sim::ScsiDisk>();
            target = disk;
        }
        adapter->AddCissTarget(DriveLun(number), target);
        Common::shared_ptr<Core::Device> made(new Schema::PhysicalDrive(DriveNode(number), number, 2));
        Core::DevicePublisher::Publish(*device, made);
        // The device is taken from the controller's children rather than from the object just
        // made. The loop does not stop at a match, so the last physical drive among the children
        // is kept.
        for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            if ((*it)->GetAttributeText(ATTR_NAME_TYPE) == ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {
                drive = *it;
            }
        }
        physical = dynamic_cast<Schema::PhysicalDrive*>(drive.get());
        // A fatal assertion leaves this function alone, not the test, and the record is then not
        // stored for the drive.
        ASSERT_NE(physical, nullptr);
        records->Set(number, record);
    }

    // Writes the record again after a test changed it.
    void Commit(uint16_t number = DRIVE_NUMBER) { records->Set(number, record); }

    void SetDrive(const std::string& name, const std::string& value) {
        drive->SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
    }
    std::string DriveAttr(const std::string& name) const { return drive->GetAttributeText(name); }
    // Tells a missing attribute from one with an empty text, which DriveAttr alone does not make
    // clear.
    bool DriveHas(const std::string& name) const { return drive->HasAttribute(name); }

    std::shared_ptr<Platform::Sim::PhysicalDriveRecords> records;
    // The test's working copy. Edits reach the simulated controller when Commit or AddDrive stores
    // it.
    Bytes record;
    std::shared_ptr<Platform::Sim::ScsiDisk> disk;
    Common::shared_ptr<Core::Device> drive;
    // Not owned; valid as long as drive holds the device.
    Schema::PhysicalDrive* physical = nullptr;
};

} // namespace DriveServiceTests
