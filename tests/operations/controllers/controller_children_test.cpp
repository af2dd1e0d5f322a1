// Ports, sensors and tasks of an array controller, from replies written at
// literal offsets through the simulated controller's reply tables.
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "operations/controllers/discover_external_array_controller.h"
#include "operations/controllers/discover_ports.h"
#include "operations/controllers/discover_sensors.h"
#include "operations/controllers/discover_tasks.h"
#include "operations/controllers/sensor_data.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/scsi_target.h"
#include "tests/operations/controllers/info/controller_info_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using InfoTests::ControllerInfoFixture;
using Platform::Sim::Bytes;

// SUBSYSTEM_PARAMETERS and CONTROLLER_PARAMETERS offsets.
constexpr size_t SUB_INTERNAL = 492, SUB_EXTERNAL = 493, SUB_PORTS = 496, SUB_ADD = 708,
                 SUB_EXT_ADD = 964, SUB_CABLES = 1260, SUB_LONG = 1584, SUB_EXT_LONG = 1648,
                 PARAM_CONNECTOR_MODE = 207;

// Copies the characters without a terminator and without a bounds check, so offset plus length
// must stay inside the reply. Bytes after the text keep the buffer's fill, which is zero in the
// replies built here.
void PutText(Bytes& reply, size_t offset, const std::string& text) {
    std::memcpy(reply.data() + offset, text.data(), text.size());
}

class ChildrenTest : public ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        tables.clear(); // a test may set up again on a fresh machine
        MakeController("");
        root = (new Schema::ModRoot())->GetSharedThis();
        Core::DevicePublisher::Publish(*root, device);
        // A default answer for the identify command, which the port discovery sends first; without
        // it the tests would not get as far as the port data.
        Reply(0x11, Bytes(1024, 0));
        // Zeroed buffers that a test edits in place. They reach the simulated controller when
        // Ports() is called, not before.
        subsystem = Bytes(2048, 0);
        parameters = Bytes(512, 0);
    }
    // Lets go of the device tree before the base fixture takes down what lies under it.
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        ControllerInfoFixture::TearDown();
    }

    // Returns the matching direct children in tree order as raw pointers. The tree owns them, so
    // they are good until RemoveAllChildren() or TearDown().
    std::vector<Core::Device*> Children(const std::string& type) {
        std::vector<Core::Device*> found;
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            if ((*it)->GetAttributeText(ATTR_NAME_TYPE) == type) {
                found.push_back(it->get());
            }
        }
        return found;
    }

    // Installs both buffers as they are now and runs a new operation straight on the controller.
    // Edits made after the call have no effect until the next one.
    Core::OperationReturn Ports() {
        Reply(0x66, subsystem);
        Reply(0x64, parameters);
        Operations::DiscoverPorts operation;
        return operation.visit(*controller);
    }

    Common::shared_ptr<Core::Device> root;
    Bytes subsystem, parameters;
};

struct PortExpect {
    std::string id, name, location;
};

TEST_F(ChildrenTest, PortsAreNumberedInternalFirstAndNamedFromIndexWithoutNames) {
    struct Case {
        uint8_t internal, external;
        std::vector<PortExpect> ports;
    };
    // The port ID runs on over both groups while the number in the name starts again in each. With
    // 2 internal and 1 external ports the IDs are 0, 1, 2 and the names 1I, 2I, 1E.
    const Case cases[] = {
        {2,
         1,
         {{"0", "1I", ATTR_VALUE_PORT_LOCATION_INTERNAL},
          {"1", "2I", ATTR_VALUE_PORT_LOCATION_INTERNAL},
          {"2", "1E", ATTR_VALUE_PORT_LOCATION_EXTERNAL}}},
        {0,
         2,
         {{"0", "1E", ATTR_VALUE_PORT_LOCATION_EXTERNAL},
          {"1", "2E", ATTR_VALUE_PORT_LOCATION_EXTERNAL}}},
    };
    for (const Case& c : cases) {
        // The framework has already set up once, so each case tears down first and sets up again.
        // The last set-up is left for the framework's own TearDown().
        TearDown();
        SetUp();
        subsystem[SUB_INTERNAL] = c.internal;
        subsystem[SUB_EXTERNAL] = c.external;
        EXPECT_TRUE(Ports().IsSuccess());
        auto ports = Children(ATTR_VALUE_TYPE_PORT);
        // An ASSERT, because the loop below indexes the expected ports by the number found.
        ASSERT_EQ(c.ports.size(), ports.size());
        for (size_t i = 0; i < ports.size(); ++i) {
            EXPECT_EQ(c.ports[i].id, ports[i]->GetAttributeText(ATTR_NAME_PORT_ID));
            EXPECT_EQ(c.ports[i].name, ports[i]->GetAttributeText(ATTR_NAME_PORT_NAME));
            EXPECT_EQ(c.ports[i].location, ports[i]->GetAttributeText(ATTR_NAME_PORT_LOCATION));
            // Without mixed mode the connection number is the port number.
            EXPECT_EQ(c.ports[i].id, ports[i]->GetAttributeText(ATTR_NAME_PORT_CONNECTION_NUMBER));
            EXPECT_FALSE(ports[i]->HasAttribute(ATTR_NAME_PORT_MODE));
        }
    }
}

TEST_F(ChildrenTest, PortNamesFallBackFromLongNameToPhysicalPortToIndex) {
    // Without this attribute the long names are not expected in the reply, so the test has to
    // switch them on first.
    Set(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED, "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE");
    subsystem[SUB_INTERNAL] = 3;
    subsystem[SUB_EXTERNAL] = 1;
    PutText(subsystem, SUB_LONG, " Box 1  ");     // trimmed long name
    // Long names sit 8 bytes apart, so this is the slot of internal port 1, filled with blanks
    // from end to end.
    PutText(subsystem, SUB_LONG + 8, "        "); // blank long name ...
    // The port records are 12 bytes long with the name at 8, so port 1's name is at 496 + 12 + 8 =
    // 516.
    PutText(subsystem, SUB_PORTS + 12 + 8, "5I"); // ... falls back to sPhysicalPort
    PutText(subsystem, SUB_LONG + 16, "  ");      // both blank: the index
    PutText(subsystem, SUB_PORTS + 24 + 8, "  ");
    // External long names have a table of their own that starts at index 0, although this port's
    // ID is 3.
    PutText(subsystem, SUB_EXT_LONG, "Ext-A");
    Ports();
    auto ports = Children(ATTR_VALUE_TYPE_PORT);
    ASSERT_EQ(4u, ports.size());
    EXPECT_EQ("Box 1", ports[0]->GetAttributeText(ATTR_NAME_PORT_NAME));
    EXPECT_EQ("5I", ports[1]->GetAttributeText(ATTR_NAME_PORT_NAME));
    // Internal index 2 counts from one in the name, hence 3I.
    EXPECT_EQ("3I", ports[2]->GetAttributeText(ATTR_NAME_PORT_NAME));
    EXPECT_EQ("Ext-A", ports[3]->GetAttributeText(ATTR_NAME_PORT_NAME));
}

TEST_F(ChildrenTest, PortModesClampAndPendingModeIsReadOnlyForTheSixteenConnections) {
    Set(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    struct Case {
        uint8_t connection, mode, pending;
        const char *portMode, *pendingMode, *changed;
    };
    // The changed flag compares the modes after clamping. In the first row the raw values 5 and 3
    // differ, but both become unknown and so count as unchanged. In the row for connection 16 the
    // raw values are both 1, yet the pending side is unknown and the port counts as changed.
    const Case cases[] = {
        {2, 5, 3, ATTR_VALUE_PORT_MODE_UNKNOWN, ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN,
         ATTR_VALUE_PORT_MODE_CHANGED_FALSE},
        {1, 1, 2, ATTR_VALUE_PORT_MODE_HBA, ATTR_VALUE_PENDING_PORT_MODE_MIXED,
         ATTR_VALUE_PORT_MODE_CHANGED_TRUE},
        {15, 0, 0, ATTR_VALUE_PORT_MODE_TESSELARRAY, ATTR_VALUE_PENDING_PORT_MODE_TESSELARRAY,
         ATTR_VALUE_PORT_MODE_CHANGED_FALSE},
        // Past bConnectorMode: unknown, whatever the parameters hold there.
        {16, 1, 1, ATTR_VALUE_PORT_MODE_HBA, ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN,
         ATTR_VALUE_PORT_MODE_CHANGED_TRUE},
        {255, 3, 0, ATTR_VALUE_PORT_MODE_UNKNOWN, ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN,
         ATTR_VALUE_PORT_MODE_CHANGED_FALSE},
    };
    subsystem[SUB_INTERNAL] = 5;
    for (size_t i = 0; i < 5; ++i) {
        const Case& c = cases[i];
        // The additional records are 32 bytes long, with the connection at 8, the mode at 9 and
        // the support bitmap at 10. For the last port, i = 4, the connection is at 708 + 128 + 8 =
        // 844.
        subsystem[SUB_ADD + 32 * i + 8] = c.connection;
        subsystem[SUB_ADD + 32 * i + 9] = c.mode;
        subsystem[SUB_ADD + 32 * i + 10] = 0x07;
        // Only connections 0 to 15 have an entry. Writing for 255 would put a value at byte 462,
        // far outside the sixteen.
        if (c.connection < 16) {
            parameters[PARAM_CONNECTOR_MODE + c.connection] = c.pending;
        }
    }
    // Byte 223 holds the same value as connection 16's current mode. A read past the table would
    // therefore report HBA as pending and the port as unchanged, and the checks below would fail.
    parameters[PARAM_CONNECTOR_MODE + 16] = 1; // the byte after the sixteen entries
    Ports();
    auto ports = Children(ATTR_VALUE_TYPE_PORT);
    ASSERT_EQ(5u, ports.size());
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::to_string(cases[i].connection),
                  ports[i]->GetAttributeText(ATTR_NAME_PORT_CONNECTION_NUMBER));
        EXPECT_EQ(cases[i].portMode, ports[i]->GetAttributeText(ATTR_NAME_PORT_MODE));
        EXPECT_EQ(cases[i].pendingMode, ports[i]->GetAttributeText(ATTR_NAME_PENDING_PORT_MODE));
        EXPECT_EQ(cases[i].changed, ports[i]->GetAttributeText(ATTR_NAME_PORT_MODE_CHANGED));
        EXPECT_EQ("7", ports[i]->GetAttributeText(ATTR_NAME_PORT_MODE_SUPPORT_BITMAP));
    }
}

TEST_F(ChildrenTest, PortRateLimitsAndSasAddress) {
    Set(ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED,
        "ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED_TRUE");
    // Raw values 8 to 12 map to the five rates. 7 lies just below them and stands for no limit.
    const std::pair<uint8_t, const char*> rates[] = {
        {8, ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_1GB},
        {9, ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_3GB},
        {10, ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_6GB},
        {11, ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_12GB},
        {12, ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_24GB},
        {7, ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_DISABLE}};
    subsystem[SUB_INTERNAL] = 6;
    for (size_t i = 0; i < 6; ++i) {
        // The rate limit is byte 11 of each 32-byte record, right after the bytes that the port
        // mode test fills.
        subsystem[SUB_ADD + 32 * i + 11] = rates[i].first;
    }
    const uint8_t sas[8] = {0x50, 0x01, 0x43, 0x80, 0x12, 0x34, 0xAB, 0xCD};
    // The address takes the first eight bytes of a record. Only record 0 gets one, so only port 0
    // is checked for it.
    std::memcpy(subsystem.data() + SUB_ADD, sas, 8);
    Ports();
    auto ports = Children(ATTR_VALUE_TYPE_PORT);
    ASSERT_EQ(6u, ports.size());
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rates[i].second, ports[i]->GetAttributeText(ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT));
    }
    // The two adjacent literals join into one 16-digit string, two upper-case hex digits for each
    // of the eight bytes.
    EXPECT_EQ("50014380123"
              "4ABCD",
              ports[0]->GetAttributeText(ATTR_NAME_SAS_ADDRESS));
}

TEST_F(ChildrenTest, ManagedCablesForThreeFamiliesSharedByInternalAndExternalIndex) {
    subsystem[SUB_INTERNAL] = 2;
    subsystem[SUB_EXTERNAL] = 1;
    // Cable record 0 starts with a 32-bit flag word. Bit 0x1 is the connected bit; the other four
    // feed the remaining flags that are checked as TRUE further down.
    Platform::Sim::PutReply32(subsystem, SUB_CABLES, 0x1u | 0x4u | 0x8u | 0x10000u | 0x20000u);
    // In a 40-byte cable record the part number starts at 4, the revision at 20, the serial number
    // at 22 and the 16-bit length at 38. The blanks around the texts are there to be trimmed.
    PutText(subsystem, SUB_CABLES + 4, " PN-1 ");
    PutText(subsystem, SUB_CABLES + 20, "B ");
    PutText(subsystem, SUB_CABLES + 22, "SER9");
    Platform::Sim::PutReply16(subsystem, SUB_CABLES + 38, 300);
    Platform::Sim::PutReply32(subsystem, SUB_CABLES + 40, 0x1u); // record 1: no serial
    Platform::Sim::PutReply16(subsystem, SUB_CABLES + 40 + 38, 2);

    // The data is the same for both families. With this one no port gets a cable attribute, so the
    // firmware family decides and not the content of the reply.
    Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA);
    Ports();
    for (Core::Device* port : Children(ATTR_VALUE_TYPE_PORT)) {
        EXPECT_FALSE(port->HasAttribute(ATTR_NAME_MANAGED_CABLE_CONNECTED));
    }

    Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL);
    // Runs again over the ports of the first call. The count stays at three, so ports found a
    // second time are not added twice.
    Ports();
    auto ports = Children(ATTR_VALUE_TYPE_PORT);
    ASSERT_EQ(3u, ports.size());
    for (Core::Device* port : {ports[0], ports[2]}) { // internal 0 and external 0
        EXPECT_EQ(ATTR_VALUE_MANAGED_CABLE_CONNECTED_TRUE,
                  port->GetAttributeText(ATTR_NAME_MANAGED_CABLE_CONNECTED));
        EXPECT_EQ(ATTR_VALUE_MANAGED_CABLE_NON_QZ_CABLE_CONNECTED_TRUE,
                  port->GetAttributeText(ATTR_NAME_MANAGED_CABLE_NON_QZ_CABLE_CONNECTED));
        EXPECT_EQ(ATTR_VALUE_MANAGED_CABLE_HAS_LINK_FAULTS_TRUE,
                  port->GetAttributeText(ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS));
        EXPECT_EQ(ATTR_VALUE_MANAGED_CABLE_FW_COMMUNICATION_ERROR_TRUE,
                  port->GetAttributeText(ATTR_NAME_MANAGED_CABLE_FW_COMMUNICATION_ERROR));
        EXPECT_EQ(ATTR_VALUE_MANAGED_CABLE_FW_DISABLED_TRUE,
                  port->GetAttributeText(ATTR_NAME_MANAGED_CABLE_FW_DISABLED));
        EXPECT_EQ("300", port->GetAttributeText(ATTR_NAME_MANAGED_CABLE_LENGTH));
        EXPECT_EQ("PN-1", port->GetAttributeText(ATTR_NAME_MANAGED_CABLE_PARTNO));
        EXPECT_EQ("B", port->GetAttributeText(ATTR_NAME_MANAGED_CABLE_REVISION));
        EXPECT_EQ("SER9", port->GetAttributeText(ATTR_NAME_MANAGED_CABLE_SERIALNO));
    }
    // Internal port 1 uses record 1. It has just the connected bit and a length, so texts and
    // fault flags that are missing in the reply must be missing on the port.
    EXPECT_EQ("2", ports[1]->GetAttributeText(ATTR_NAME_MANAGED_CABLE_LENGTH));
    EXPECT_FALSE(ports[1]->HasAttribute(ATTR_NAME_MANAGED_CABLE_SERIALNO));
    EXPECT_FALSE(ports[1]->HasAttribute(ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS));

    // A clear connected bit: FALSE and nothing more.
    Platform::Sim::PutReply32(subsystem, SUB_CABLES + 40, 0x8u);
    // The earlier ports carry a cable length already. They are removed so that the check for its
    // absence looks at newly made ports.
    controller->RemoveAllChildren();
    Ports();
    ports = Children(ATTR_VALUE_TYPE_PORT);
    ASSERT_EQ(3u, ports.size());
    EXPECT_EQ(ATTR_VALUE_MANAGED_CABLE_CONNECTED_FALSE,
              ports[1]->GetAttributeText(ATTR_NAME_MANAGED_CABLE_CONNECTED));
    EXPECT_FALSE(ports[1]->HasAttribute(ATTR_NAME_MANAGED_CABLE_LENGTH));
}

TEST_F(ChildrenTest, PortCountsAboveEightStopAtEachGroupsEightEntries) {
    // 9 is the first count beyond the eight entries and 255 the largest that the byte can hold.
    for (uint8_t count : {uint8_t(9), uint8_t(255)}) {
        TearDown();
        SetUp();
        // Long names, port modes and cables are all switched on, so that each of these per-port
        // tables is read with the highest index the discovery reaches.
        Set(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
            "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE");
        Set(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT);
        subsystem[SUB_INTERNAL] = count;
        subsystem[SUB_EXTERNAL] = count;
        EXPECT_TRUE(Ports().IsSuccess());
        auto ports = Children(ATTR_VALUE_TYPE_PORT);
        // Eight from each group, so 8 + 8 = 16 whatever the two count bytes say.
        ASSERT_EQ(16u, ports.size());
        // The first external port follows the eight internal ones that were published, not the 9
        // or 255 that were reported.
        EXPECT_EQ("8", ports[8]->GetAttributeText(ATTR_NAME_PORT_ID));
        EXPECT_EQ("1E", ports[8]->GetAttributeText(ATTR_NAME_PORT_NAME));
        EXPECT_EQ("8E", ports[15]->GetAttributeText(ATTR_NAME_PORT_NAME));
    }
}

TEST_F(ChildrenTest, PortCommandFailures) {
    subsystem[SUB_INTERNAL] = 1;
    // Identify fails: recorded, final, no further command.
    sim->ScriptCommandStatus(4, 1, 0x11);
    Core::OperationReturn result = Ports();
    EXPECT_FALSE(result.IsSuccess());
    // The failed identify is the sole command sent, so neither parameter command follows it.
    EXPECT_EQ(std::vector<int>{0x11}, Opcodes());
    EXPECT_TRUE(Children(ATTR_VALUE_TYPE_PORT).empty());

    // Unlike the identify, a failure of either parameter command is tolerated: the result is a
    // success, but no port is published.
    for (uint8_t opcode : {uint8_t(0x66), uint8_t(0x64)}) {
        sim->ScriptCommandStatus(4, 1, opcode);
        EXPECT_TRUE(Ports().IsSuccess());
        EXPECT_TRUE(Children(ATTR_VALUE_TYPE_PORT).empty());
    }
    // Each scripted failure was used up by one command, so this run gets all its answers and
    // publishes the port.
    EXPECT_TRUE(Ports().IsSuccess());
    EXPECT_EQ(1u, Children(ATTR_VALUE_TYPE_PORT).size());
}

// SENSOR_INFO: count at 0, 47-byte records from 12.
struct SensorRecord {
    uint32_t current;
    uint8_t location;
    uint16_t present;
    uint32_t maximum;
};

// Takes the count apart from the records so that a test can make the two disagree. The buffer has
// room for 32 records, 12 + 47 * 32 = 1516 bytes, and more than that must not be passed because
// the writes after the first would run past its end.
Bytes SensorReply(const std::vector<SensorRecord>& records, uint32_t count) {
    Bytes reply(1516, 0);
    Platform::Sim::PutReply32(reply, 0, count);
    for (size_t i = 0; i < records.size(); ++i) {
        size_t at = 12 + 47 * i;
        Platform::Sim::PutReply32(reply, at + 4, records[i].current);
        reply[at + 10] = records[i].location;
        Platform::Sim::PutReply16(reply, at + 13, records[i].present);
        Platform::Sim::PutReply32(reply, at + 15, records[i].maximum);
    }
    return reply;
}

Core::OperationReturn Sensors(Schema::ArrayController& controller) {
    Operations::DiscoverSensors operation;
    return operation.visit(controller);
}

TEST_F(ChildrenTest, SensorsPublishRecordsAndCopyPresentTemperatures) {
    // The sensor command is sent just to a controller with this attribute, as the next test checks
    // from the other side.
    Set(ATTR_NAME_BMIC_SENSOR_SUPPORTED, "ATTR_VALUE_BMIC_SENSOR_SUPPORTED_TRUE");
    // Record i has the current value 40 + i, so a copied temperature tells which record it came
    // from. The present values 1, 2 and 3 all count as present; 0 keeps the value from being
    // copied, though the sensor is still published.
    Reply(0x78, SensorReply({{40, 1, 1, 55},
                             {41, 6, 0, 60}, // cache, not present
                             {42, 9, 1, 70}, // unlisted location
                             {43, 6, 2, 61},
                             {44, 6, 3, 62}, // a later cache record replaces
                             {45, 7, 1, 46}},
                            6));
    EXPECT_TRUE(Sensors(*controller).IsSuccess());
    ASSERT_NE(nullptr, Sent(0x78));
    EXPECT_EQ(1, Sent(0x78)->cdb[9]);
    auto sensors = Children(ATTR_VALUE_TYPE_SENSOR);
    ASSERT_EQ(6u, sensors.size());
    const char* locations[] = {
        ATTR_VALUE_SENSOR_LOCATION_ASIC,    ATTR_VALUE_SENSOR_LOCATION_CACHE,
        ATTR_VALUE_SENSOR_LOCATION_UNKNOWN, ATTR_VALUE_SENSOR_LOCATION_CACHE,
        ATTR_VALUE_SENSOR_LOCATION_CACHE,   ATTR_VALUE_SENSOR_LOCATION_CAPACITOR};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(std::to_string(i), sensors[i]->GetAttributeText(ATTR_NAME_SENSOR_ID));
        EXPECT_EQ(locations[i], sensors[i]->GetAttributeText(ATTR_NAME_SENSOR_LOCATION));
        EXPECT_EQ(std::to_string(40 + i),
                  sensors[i]->GetAttributeText(ATTR_NAME_SENSOR_CURRENT_VALUE));
    }
    EXPECT_EQ("55", sensors[0]->GetAttributeText(ATTR_NAME_SENSOR_MAX_VALUE_SINCE_POWER_ON));
    // Location 1 goes to the controller temperature, 6 to the cache module and 7 to the capacitor.
    // For the cache 41 is not present, 43 is copied and then 44 replaces it. The 42 of the
    // unlisted location reaches none of the three.
    EXPECT_EQ("40", Attr(ATTR_NAME_CONTROLLER_TEMPERATURE));
    EXPECT_EQ("44", Attr(ATTR_NAME_CACHE_MODULE_TEMPERATURE));
    EXPECT_EQ("45", Attr(ATTR_NAME_SUPERCAP_TEMPERATURE));
}

TEST_F(ChildrenTest, SensorsNeedSupportAndTolerateFailure) {
    Reply(0x78, SensorReply({{40, 1, 1, 55}}, 1));
    EXPECT_TRUE(Sensors(*controller).IsSuccess());
    // The reply is ready, but without the support attribute the command is not even sent, and that
    // still counts as success.
    EXPECT_EQ(nullptr, Sent(0x78));
    EXPECT_TRUE(Children(ATTR_VALUE_TYPE_SENSOR).empty());

    Set(ATTR_NAME_BMIC_SENSOR_SUPPORTED, "ATTR_VALUE_BMIC_SENSOR_SUPPORTED_TRUE");
    sim->ScriptCommandStatus(4, 1, 0x78);
    EXPECT_TRUE(Sensors(*controller).IsSuccess());
    // Here the command did go out and failed. The result is a success all the same, with no sensor
    // and no temperature left behind.
    EXPECT_NE(nullptr, Sent(0x78));
    EXPECT_TRUE(Children(ATTR_VALUE_TYPE_SENSOR).empty());
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_TEMPERATURE));
}

TEST_F(ChildrenTest, SensorDataHoldsUpToThirtyTwoRecordsAndRefusesMore) {
    std::vector<SensorRecord> records;
    for (uint32_t i = 0; i < 32; ++i) {
        records.push_back({i, 0, 0, 0});
    }
    Bytes full = SensorReply(records, 32);
    // Record 31 starts at 12 + 47 * 31 = 1469 and its byte 46 is 1515. Finding the mark there
    // shows that the last record is held to its end.
    full[1515] = 0xAB; // the last byte of the last record
    Reply(0x78, full);
    {
        SensorData data(device);
        ASSERT_EQ(32u, data.GetSensorCount());
        EXPECT_EQ(31u, data.GetSensor(31)->CurrentValue());
        EXPECT_EQ(0xAB, data.GetSensor(31)->bytes[46]);
        // The index counts from zero, so 32 is the first one outside and gives null.
        EXPECT_EQ(nullptr, data.GetSensor(32));
    }
    // The count is one more than the reply has room for, while the records are the same 32. The
    // reply is refused as a whole, giving a count of 0 and not one cut to 32.
    Reply(0x78, SensorReply(records, 33));
    SensorData refused(device);
    EXPECT_EQ(0u, refused.GetSensorCount());
    EXPECT_EQ(nullptr, refused.GetSensor(0));
}

Core::OperationReturn Tasks(Schema::ArrayController& controller) {
    Operations::DiscoverTasks operation;
    return operation.visit(controller);
}

TEST_F(ChildrenTest, SurfaceScanTaskStatusFollowsTheDelay) {
    const std::pair<uint16_t, const char*> cases[] = {{0, ATTR_VALUE_TASK_STATUS_STOPPED},
                                                      {1, ATTR_VALUE_TASK_STATUS_RUNNING},
                                                      {600, ATTR_VALUE_TASK_STATUS_RUNNING}};
    for (const auto& c : cases) {
        // Filled with 0xFF so that a delay read from other bytes would not be zero, and the
        // STOPPED case would fail.
        Bytes surface(8192, 0xFF);
        Platform::Sim::PutReply16(surface, 100, c.first);
        Reply(0x70, surface);
        // Each pass starts without the previous task, so the single task found is the one made
        // from this delay.
        controller->RemoveAllChildren();
        EXPECT_TRUE(Tasks(*controller).IsSuccess());
        auto tasks = Children(ATTR_VALUE_TYPE_TASK);
        ASSERT_EQ(1u, tasks.size());
        EXPECT_EQ("SurfaceScan", tasks[0]->GetAttributeText(ATTR_NAME_TASK_NAME));
        EXPECT_EQ(ATTR_VALUE_TASK_TYPE_SURFACE_SCAN,
                  tasks[0]->GetAttributeText(ATTR_NAME_TASK_TYPE));
        EXPECT_EQ(c.second, tasks[0]->GetAttributeText(ATTR_NAME_TASK_STATUS));
    }
    controller->RemoveAllChildren();
    sim->ScriptCommandStatus(4, 1, 0x70);
    EXPECT_TRUE(Tasks(*controller).IsSuccess());
    auto tasks = Children(ATTR_VALUE_TYPE_TASK);
    ASSERT_EQ(1u, tasks.size());
    // The task is published even when its command fails. Only the status is left out, as there is
    // no delay to take it from.
    EXPECT_FALSE(tasks[0]->HasAttribute(ATTR_NAME_TASK_STATUS));
}

} // namespace

// External array controllers: type-7 entries of the physical report, each
// answering the identify by its number and the identification page at its
// LUN.
namespace {

// Describes one external controller as Add() simulates it. The defaults give one that answers
// everything, and a test changes just the fields that its case is about.
struct ExternalSpec {
    uint8_t number = 1;
    uint8_t box = 0x05;
    std::string vendor = "VENDR", product = "EXT ARRAY", firmware = "2.10";
    std::string port = "1E";
    std::vector<uint8_t> wwid = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x8F};
    // Bit n of the map belongs to path n, and the path's port name is the nth pair of characters
    // in pathPorts. With map 0x02 and path 1 the bit is set and the name is 2E.
    uint8_t pathMap = 0x02, activePath = 1;
    std::string pathPorts = "1E2E";
    bool answersIdentify = true;
    bool answersPage = true;
    // The enclosure address comes from the second NAA entry, so with a count of 1 there is none.
    int naaCount = 2;
    bool tbm = true;
};

// Lays the fields out at their offsets in the identify reply. Texts are written as given, without
// padding, and end at the zero fill.
Bytes ExternalRecord(const ExternalSpec& spec) {
    Bytes record(2560, 0);
    PutText(record, 12, spec.vendor);
    PutText(record, 20, spec.product);
    PutText(record, 92, spec.firmware);
    PutText(record, 112, spec.port);
    std::memcpy(record.data() + 142, spec.wwid.data(), spec.wwid.size());
    record[1736] = spec.pathMap;
    record[1738] = spec.activePath;
    PutText(record, 1739, spec.pathPorts);
    return record;
}

Bytes IdentificationPage(const ExternalSpec& spec) {
    Bytes page = {0x00, 0x83, 0x00, 0x00};
    for (int i = 0; i < spec.naaCount; ++i) {
        // An NAA descriptor is a 4-byte header with length 8 and the eight bytes of the
        // identifier. The last byte is 0xA0 + i, which tells the first entry, A0, from the second,
        // A1.
        Bytes naa = {0x01, 0x03, 0x00, 0x08, 0x50, 0x01,
                     0x02, 0x03, 0x04, 0x05, 0x06, static_cast<uint8_t>(0xA0 + i)};
        page.insert(page.end(), naa.begin(), naa.end());
    }
    if (spec.tbm) {
        // A vendor descriptor with 24 bytes of data: 0 to 15 as filler, then four address bytes,
        // then zeros.
        Bytes vendor = {0x02, 0x00, 0x00, 24};
        for (uint8_t i = 0; i < 24; ++i) {
            vendor.push_back(i < 16 ? i : 0);
        }
        // The data begins after the 4-byte header. Its bytes 16 and 19 become 10 and 7 while 17
        // and 18 stay zero, which reads as 10.0.0.7.
        vendor[4 + 16] = 10;
        vendor[4 + 19] = 7;
        page.insert(page.end(), vendor.begin(), vendor.end());
    }
    // The length leaves out the page's own 4-byte header. With two NAA entries and the vendor
    // descriptor it is 12 + 12 + 28 = 52.
    page[3] = static_cast<uint8_t>(page.size() - 4);
    return page;
}

class ExternalControllersTest : public ChildrenTest {
public:
    void Add(const ExternalSpec& spec) {
        // Attached once, at the first Add(), and shared by the controllers added after it. A test
        // that sends nothing keeps a null pointer here.
        if (!records) {
            records = Platform::Sim::PhysicalDriveRecords::Attach(*sim);
        }
        Platform::Sim::LunAddress lun{};
        lun[0] = spec.number;
        // The box shares its byte with the bit 0x40: box 5 gives 0x45, from which the discovery
        // must report 5.
        lun[3] = static_cast<uint8_t>(0x40 | spec.box);
        sim->ReportPhysicalDevice(lun, 7);
        // Without a record for its number the device is still in the physical report, but its
        // identify fails.
        if (spec.answersIdentify) {
            records->Set(spec.number, ExternalRecord(spec));
        }
        auto target = std::make_shared<Platform::Sim::ScsiDevice>();
        Platform::Sim::ScsiReply page;
        page.data = IdentificationPage(spec);
        // A refused page is answered with a check condition, so the command itself fails and does
        // not return an empty page.
        target->SetReply(0x12, 0x83,
                         spec.answersPage ? page : Platform::Sim::CheckCondition(5, 0x24, 0));
        // Uses the same LUN as the report entry, so that a page request sent to the reported
        // device reaches this target.
        adapter->AddCissTarget(lun, target);
    }

    Core::OperationReturn Discover() {
        Operations::DiscoverExternalArrayController operation;
        return operation.visit(*controller);
    }

    // Counts the 0x15 commands sent so far, which shows how many devices the discovery asked and
    // not how many it published.
    int Identifies() const {
        int count = 0;
        for (int opcode : Opcodes()) {
            count += opcode == 0x15;
        }
        return count;
    }

    std::shared_ptr<Platform::Sim::PhysicalDriveRecords> records;
};

TEST_F(ExternalControllersTest, NoExternalControllerSendsNothing) {
    EXPECT_TRUE(Discover().IsSuccess());
    EXPECT_TRUE(Children(ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER).empty());
    EXPECT_EQ(0, Identifies());
}

TEST_F(ExternalControllersTest, AFailedIdentifyIsTheResultAndEndsTheWalk) {
    ExternalSpec first;
    first.answersIdentify = false;
    ExternalSpec second;
    second.number = 2;
    Add(first);
    Add(second);
    Core::OperationReturn result = Discover();
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_TRUE(Children(ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER).empty());
    // The second controller would have answered. One identify in total shows that the walk ended
    // at the first failure and did not skip over it.
    EXPECT_EQ(1, Identifies());
}

TEST_F(ExternalControllersTest, AttributesFromIdentifyAndIdentificationPage) {
    struct Case {
        const char* what;
        ExternalSpec spec;
        std::map<std::string, std::string> expected; // "" : absent
    };
    std::vector<Case> cases;
    {
        Case c{"full", ExternalSpec(), {}};
        // The values follow from the defaults: the WWID is its eight bytes in hex, path 1 gives
        // 2E, and the enclosure address ends in A1 because it is the second NAA entry.
        c.expected = {{ATTR_NAME_VENDOR_ID, "VENDR"},
                      {ATTR_NAME_PRODUCT_ID, "EXT ARRAY"},
                      {ATTR_NAME_FIRMWARE_REVISION, "2.10"},
                      {ATTR_NAME_CONTROLLER_PORT, "1E"},
                      {ATTR_NAME_WWID, "102030405060708F"},
                      {ATTR_NAME_ACTIVE_PORT, "2E"},
                      {ATTR_NAME_TBM_ADDRESS, "10.0.0.7"},
                      {ATTR_NAME_ENCLOSURE_ADDRESS, "50010203040506A1"},
                      {ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX, "5"},
                      {ATTR_NAME_DEVICE_NUMBER, "1"}};
        cases.push_back(c);
    }
    {
        Case c{"unknown port, path bit clear, NUL vendor, one NAA", ExternalSpec(), {}};
        c.spec.port = "??";
        // Path 1 is still the active one but 0x01 has just bit 0 set, so no active port is
        // reported.
        c.spec.pathMap = 0x01;
        // The string is built from a count and a character because a literal would end at the NUL.
        // All three bytes reach the record, and the text counts as empty in spite of the XY behind
        // it.
        c.spec.vendor = std::string(1, '\0') + "XY";
        c.spec.naaCount = 1;
        c.expected = {{ATTR_NAME_CONTROLLER_PORT, ATTR_VALUE_CONTROLLER_PORT_UNKNOWN},
                      {ATTR_NAME_ACTIVE_PORT, ""},
                      {ATTR_NAME_VENDOR_ID, ""},
                      {ATTR_NAME_ENCLOSURE_ADDRESS, ""},
                      {ATTR_NAME_TBM_ADDRESS, "10.0.0.7"}};
        cases.push_back(c);
    }
    {
        Case c{"blank port, path 8, page refused", ExternalSpec(), {}};
        c.spec.port = "  ";
        // The map is one byte, with bits for paths 0 to 7. Path 8 has no bit, so even 0xFF does
        // not make it an active port.
        c.spec.activePath = 8;
        c.spec.pathMap = 0xFF;
        c.spec.answersPage = false;
        c.expected = {{ATTR_NAME_CONTROLLER_PORT, ""},
                      {ATTR_NAME_ACTIVE_PORT, ""},
                      {ATTR_NAME_TBM_ADDRESS, ""},
                      {ATTR_NAME_ENCLOSURE_ADDRESS, ""},
                      {ATTR_NAME_PRODUCT_ID, "EXT ARRAY"}};
        cases.push_back(c);
    }
    {
        Case c{"empty port, text not trimmed", ExternalSpec(), {}};
        c.spec.port = "";
        // The product keeps its outer blanks, unlike the port and cable names, which are trimmed.
        c.spec.product = " PADDED ";
        c.expected = {{ATTR_NAME_CONTROLLER_PORT, ""}, {ATTR_NAME_PRODUCT_ID, " PADDED "}};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // The records belong to the machine that was just taken down. With the pointer cleared,
        // Add() attaches new ones to the present simulator.
        records.reset();
        Add(c.spec);
        EXPECT_TRUE(Discover().IsSuccess());
        auto externals = Children(ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER);
        ASSERT_EQ(1u, externals.size());
        for (const auto& attribute : c.expected) {
            SCOPED_TRACE(attribute.first);
            // An empty expected text means that the attribute must not exist at all, which
            // comparing its text alone would not show.
            if (attribute.second.empty()) {
                EXPECT_FALSE(externals[0]->HasAttribute(attribute.first));
            } else {
                EXPECT_EQ(attribute.second, externals[0]->GetAttributeText(attribute.first));
            }
        }
    }
}

} // namespace
