// A simulated array controller holding deferred drive updates, with
// simulated disks behind it (each with its firmware store, shown in INQUIRY
// and in its identify record) and their Schema::PhysicalDrive objects built by
// hand (the attributes the filter and the builder read set by the test), the
// library log's flash lines, and the operations performed with text
// arguments.
#pragma once

#include "core/constants/association_names.h"
#include "core/devices/device_association.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "foundation/log.h"
#include "operations/flash/deferred/deferred_update_operations.h"
#include "operations/flash/register_flash_operations.h"
#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/drive/controller_drives.h"
#include "platform/sim/controller/deferred_updates.h"
#include "platform/sim/drive/scsi_disk.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/controller_children.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/node_address.h"
#include "tests/operations/controllers/info/controller_info_fixture.h"
#include "tests/operations/flash/deferred/deferred_image_support.h"
#include "tests/operations/flash/ses/ses_flash_fixture.h"
#include "tests/support/memory_stream.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DeferredTests {

typedef std::vector<std::pair<std::string, std::string>> Arguments;

// The library log's flash lines (a stream of mask 2 also takes the lines of
// mask 0x1FFF).
using SesTests::FlashLines;
using SesTests::FlashLog;

// What a simulated disk reports.
struct DiskSpec {
    uint8_t version = 6;
    uint8_t activation = 2; // ACTIVATE_MICROCODE
    bool inquiryFails = false;
    bool pageFails = false;
};

class DeferredFixture : public InfoTests::ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        AddFlashErrorStatusRule();
        MakeController("Controller");
        Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
        Set(ATTR_NAME_DDFF_VERSION, ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA);
        root = (new Schema::ModRoot())->GetSharedThis();
        Core::DevicePublisher::Publish(*root, device);
        updates = Platform::Sim::DeferredUpdates::Attach(*sim);
        controllerDrives.reset(new Platform::Sim::ControllerDrives(*adapter, *sim));
        FlashLog().text.clear();
        FlashLog().pieces.clear();
    }
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        drives.clear();
        controllerDrives.reset();
        ControllerInfoFixture::TearDown();
    }

    // A disk behind the controller under the number and its drive object
    // below the controller, with the interface (none when empty) and
    // unassigned drive type.
    Schema::PhysicalDrive& AddDrive(uint16_t number, const std::string& interface,
                                    const DiskSpec& spec = DiskSpec()) {
        Platform::Sim::ScsiIdentity identity;
        identity.vendor = "VASKSIM";
        identity.product = "DISK-MODEL";
        identity.revision = "1.00";
        Platform::Sim::DriveRecordSpec record;
        record.model = "VASKSIM DISK-MODEL-0001";
        record.serialNumber = "SN0001";
        record.firmware = "1.00";
        auto disk = controllerDrives->AddDisk(number, identity, Platform::Sim::DriveRecord(record));
        disk->inquiryVersion = spec.version;
        disk->extendedInquiry[4] = static_cast<uint8_t>(spec.activation << 6);
        if (spec.inquiryFails) {
            disk->SetReply(0x12, Platform::Sim::kNoPage,
                           Platform::Sim::CheckCondition(Platform::Sim::SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0));
        }
        if (spec.pageFails) {
            disk->SetReply(0x12, 0x86,
                           Platform::Sim::CheckCondition(Platform::Sim::SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0));
        }
        updates->AttachDrive(number, disk);
        disks[number] = disk;
        Interface::SysMod::CacheResetForTesting();
        Interface::SysMod::ControllerDeviceMap map(Node());
        std::string node;
        for (auto it = map.BeginOfKind(0); it != map.EndOfKind(0); ++it) {
            if (Interface::SysMod::GetNodeDeviceNumber(*it) == number) {
                node = *it;
            }
        }
        EXPECT_FALSE(node.empty());
        Schema::PhysicalDrive* drive = new Schema::PhysicalDrive(node, number, 2);
        Common::shared_ptr<Core::Device> shared(drive);
        drives.push_back(shared);
        Core::DevicePublisher::Publish(*device, shared);
        SetOn(*drive, ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED);
        if (!interface.empty()) {
            SetOn(*drive, ATTR_NAME_INTERFACE, interface);
        }
        SetOn(*drive, ATTR_NAME_DRIVE_MODEL, "VASKSIM DISK-MODEL-0001");
        SetOn(*drive, ATTR_NAME_FIRMWARE_REVISION, "1.00");
        SetOn(*drive, ATTR_NAME_SERIAL_NUMBER, "SN0001");
        return *drive;
    }

    static void SetOn(Core::Device& target, const std::string& name, const std::string& value) {
        target.SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
    }

    // A port holding the attributes, attached to the drive as its
    // ASSOCIATION_PORT_DEVICE.
    Common::shared_ptr<Core::Device> AttachPort(Core::Device& drive) {
        Common::shared_ptr<Core::Device> port(new Schema::Port(Node(), 1));
        Core::DevicePublisher::Publish(*device, port);
        Common::shared_ptr<Core::DeviceAssociation> association(
            new Core::DeviceAssociation(ASSOCIATION_PORT_DEVICE));
        association->AddDevice(port);
        drive.AddAssociation(association);
        return port;
    }

    // Arguments in order; "@" as a value stands for the payload's address.
    template <class Operation>
    Core::OperationReturn Perform(Schema::PhysicalDrive& drive, const Arguments& arguments,
                                  const void* address) {
        Operation operation;
        for (const auto& argument : arguments) {
            std::string value = argument.second;
            if (value == "@") {
                value = std::to_string(reinterpret_cast<uintptr_t>(address));
            }
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, argument.first,
                                  Core::AttributeValue(value));
        }
        return operation.visit(drive);
    }

    size_t Count(uint8_t opcode) const {
        size_t count = 0;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            count += command.opcode == opcode;
        }
        return count;
    }

    Common::shared_ptr<Core::Device> root;
    std::shared_ptr<Platform::Sim::DeferredUpdates> updates;
    std::unique_ptr<Platform::Sim::ControllerDrives> controllerDrives;
    std::map<uint16_t, std::shared_ptr<Platform::Sim::ScsiDisk>> disks;
    std::vector<Common::shared_ptr<Core::Device>> drives;
};

} // namespace DeferredTests
