// The physical drive information read tests: a Schema::PhysicalDrive published
// below a simulated array controller (built by hand, no discovery), whose
// identify-physical-drive record (opcode 0x15) the tests write at literal
// offsets.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "operations/controllers/discover_ports.h"
#include "operations/controllers/info/controller_info_inputs.h"
#include "operations/enclosures/read_physical_drive_info.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "schema/drives/drive_devices.h"
#include "tests/operations/enclosures/drive_info/service_fixture.h"
#include "tests/operations/enclosures/enclosure_test_support.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace ReadDriveTests {

using Platform::Sim::Bytes;

// PHYSICAL_DRIVE_STATUS offsets.
constexpr size_t PD_BLOCK_SIZE = 2, PD_TOTAL_BLOCKS = 4, PD_RESERVED_BLOCKS = 8, PD_MODEL = 12,
                 PD_SERIAL = 52, PD_FIRMWARE = 92, PD_STAMPED = 101, PD_LAST_FAILURE = 102,
                 PD_DEVICE_FLAGS = 103, PD_MORE_FLAGS = 104, PD_EVEN_MORE_FLAGS = 107,
                 PD_PORT = 112, PD_BOX = 114, PD_BAY = 115, PD_RPM = 116, PD_TYPE = 120,
                 PD_BIG_TOTAL = 122, PD_WWID = 142, PD_PHY_COUNT = 194, PD_DKV = 1221,
                 PD_EXTRA_FLAGS = 1222, PD_PATH_PRESENT = 1736, PD_PATH_FAILED = 1737,
                 PD_ACTIVE_PATH = 1738, PD_PATH_PORTS = 1739, PD_PATH_BOXES = 1755,
                 PD_MIN_GOOD_FIRMWARE = 1764, PD_CURRENT_TEMP = 1792, PD_TEMP_THRESHOLD = 1793,
                 PD_MAX_TEMP = 1794, PD_BLOCKS_PER_PHYSICAL = 1795, PD_POWER_ON_HOURS = 1858,
                 PD_ENDURANCE = 1860, PD_DRIVE_AUTH = 1862, PD_CARRIER_AUTH = 1863,
                 PD_CARRIER_APP = 1864, PD_CARRIER_BOOT = 1865, PD_ENCRYPTION_FLAGS = 1867,
                 PD_KEY_NAME = 1868, PD_MISC_FLAGS = 1932, PD_DRIVE_ENCRYPTION = 1938,
                 PD_CONNECTOR_MODE = 1946, PD_CONNECTOR_INFO = 1947, PD_LONG_NAMES = 1951,
                 PD_UNIQUE_ID = 2015, PD_LONG_BOX_NAME = 2543;

// SUBSYSTEM_PARAMETERS (0x66) and CONTROLLER_PARAMETERS (0x64) offsets of the
// port discovery.
constexpr size_t SUB_INTERNAL = 492, SUB_ADD = 708, PARAM_CONNECTOR_MODE = 207;

// The TRUE or FALSE value text of a yes/no attribute.
inline std::string Bool(const std::string& name, bool value) {
    return Operations::ControllerInfo::BooleanValueText(name, value);
}

inline void Put8(Bytes& b, size_t at, uint8_t v) {
    b[at] = v;
}
using DriveServiceTests::Put16LE;
using DriveServiceTests::Put32LE;
using DriveServiceTests::Put64LE;
using DriveServiceTests::PutText;

class DriveInfoTest : public EnclosureTests::ControllerTree {
public:
    static constexpr uint16_t kDrive = 5;

    void SetUp() override {
        ControllerTree::SetUp();
        records = Platform::Sim::PhysicalDriveRecords::Attach(*sim);
        record = Bytes(2560, 0);
        // A configured SAS drive of 1,000 blocks of 512 bytes.
        Put8(record, PD_DEVICE_FLAGS, 0x01);
        Put16LE(record, PD_BLOCK_SIZE, 512);
        Put32LE(record, PD_TOTAL_BLOCKS, 1000);
        Put8(record, PD_TYPE, 2);
        subsystem = Bytes(2048, 0);
        parameters = Bytes(512, 0);
    }
    void TearDown() override {
        drive = nullptr;
        driveDevice = Common::shared_ptr<Core::Device>();
        ControllerTree::TearDown();
    }

    // The drive below the controller (again: the earlier one is unplugged and
    // a fresh drive object, without attributes, takes its place).
    Schema::PhysicalDrive& AddDrive(uint32_t role = 0, uint16_t number = kDrive) {
        if (driveDevice) {
            Core::DevicePublisher::Unpublish(*device, driveDevice);
        }
        drive = new Schema::PhysicalDrive("pd", number, role);
        driveDevice = Common::shared_ptr<Core::Device>(drive);
        Core::DevicePublisher::Publish(*device, driveDevice);
        return *drive;
    }

    // Serves the record for the drive and reads it.
    Core::OperationReturn ReadDrive() {
        if (drive == nullptr) {
            AddDrive();
        }
        records->Set(drive->GetDriveNumber(), record);
        Operations::ReadPhysicalDriveInfo operation;
        return operation.visit(*drive);
    }

    // Port devices below the controller, from the port discovery's 0x66
    // reply: port i has connection number connection[i] and mode mode[i];
    // pending[i] is its pending mode byte.
    void AddPorts(const std::vector<uint8_t>& connections, const std::vector<uint8_t>& modes,
                  const std::vector<uint8_t>& pending) {
        subsystem[SUB_INTERNAL] = static_cast<uint8_t>(connections.size());
        for (size_t i = 0; i < connections.size(); ++i) {
            subsystem[SUB_ADD + 32 * i + 8] = connections[i];
            subsystem[SUB_ADD + 32 * i + 9] = modes[i];
            parameters[PARAM_CONNECTOR_MODE + connections[i]] = pending[i];
        }
        Reply(0x66, subsystem);
        Reply(0x64, parameters);
        Operations::DiscoverPorts ports;
        ports.visit(*controller);
    }

    std::string DriveAttr(const std::string& name) const { return drive->GetAttributeText(name); }
    bool DriveHas(const std::string& name) const { return drive->HasAttribute(name); }
    void SetDrive(const std::string& name, const std::string& value) {
        drive->SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
    }

    std::shared_ptr<Platform::Sim::PhysicalDriveRecords> records;
    Bytes record, subsystem, parameters;
    Schema::PhysicalDrive* drive = nullptr;
    Common::shared_ptr<Core::Device> driveDevice;
};

} // namespace ReadDriveTests
