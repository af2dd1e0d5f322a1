// Storage enclosures behind a simulated array controller: the enclosure
// count of the identify reply and one bus-parameters record per box, written
// at literal offsets by the simulator's box table.
#include "operations/enclosures/discover_storage_enclosure.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "platform/sim/controller/enclosure_boxes.h"
#include "platform/sim/controller/sense_replies.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/host_bus_adapter.h"
#include "tests/operations/enclosures/enclosure_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Platform::Sim::BoxSpec;
using Platform::Sim::Bytes;
// Name and value in the form SetAttribute takes; FilterCases builds its devices' type and adapter
// type from it.
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Puts a box table behind the simulated controller. A test fills the table, runs Visit or
// ProbeBox, and then checks two independent results: the device tree through Enclosures and
// Summary, and the commands the simulator received through Senses. The log grows with each visit
// until SetUp runs again, so tests that visit more than once compare its length rather than its
// content.
class EnclosureDiscovery : public EnclosureTests::ControllerTree {
public:
    // The base goes first because Attach needs the simulator it prepares. The table tests also
    // call this by hand between cases, which replaces the box table and puts the enclosure count
    // back to 1, so a case has to set its own count and boxes afterwards.
    void SetUp() override {
        ControllerTree::SetUp();
        boxes = Platform::Sim::EnclosureBoxes::Attach(*sim);
        EnclosureCount(1);
    }

    // Builds a whole new identify reply and installs it, so the last call before a visit decides.
    // The count is the number of enclosures the walk looks for, not the number of indexes it may
    // try.
    void EnclosureCount(uint8_t count) {
        Bytes identify = Platform::Sim::IdentifyControllerReply(32, 128, 1024);
        Platform::Sim::SetEnclosureCount(identify, count);
        sim->SetIdentifyController(identify);
    }

    // A box that counts as present, with the caller's serial. The product is padded to 16
    // characters on purpose, because NewEnclosureAttributes expects the padding to survive in the
    // product id.
    static BoxSpec Box(const std::string& serial) {
        BoxSpec spec;
        spec.product = "BP-12LFF        ";
        spec.revision = "1.20";
        spec.chassisSerial = serial;
        spec.bayCount = 12;
        return spec;
    }

    // Uses a new operation object per call, so whatever lasts from one visit to the next lives in
    // the device tree and not in the operation.
    Core::OperationReturn Visit() {
        Operations::DiscoverStorageEnclosure operation;
        return operation.visit(*controller);
    }

    // Returns a snapshot of the children. Fetch it again after a visit, since a vector taken
    // earlier does not follow additions or removals.
    std::vector<Common::shared_ptr<Core::Device>> Enclosures() const {
        return EnclosureTests::ChildrenOfType(*controller, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE);
    }

    // The cast is to a reference, so a device of another class throws std::bad_cast instead of
    // yielding a null to dereference.
    static Schema::StorageEnclosure& As(const Common::shared_ptr<Core::Device>& device) {
        return dynamic_cast<Schema::StorageEnclosure&>(*device);
    }

    // "identity[pairs]" of every enclosure, in child order.
    std::string Summary() const {
        // An enclosure with serial "B" found at box 4 reads "B40[4/0]": the trimmed serial, the
        // box index and a 0, then its selector pairs. An enclosure reached by two probes lists two
        // pairs, which makes merging visible in the text.
        std::string text;
        for (const auto& enclosure : Enclosures()) {
            text += (text.empty() ? "" : " ") + As(enclosure).GetIdentityText() + "[";
            std::string pairs;
            for (const auto& pair : As(enclosure).GetSelectorPairs()) {
                pairs += (pairs.empty() ? "" : ",") + std::to_string(pair.first) + "/" +
                         std::to_string(pair.second);
            }
            text += pairs + "]";
        }
        return text;
    }

    // The parameters of the bus-parameters senses, in order, each once.
    std::vector<uint32_t> Senses() const {
        std::vector<uint32_t> sensed;
        // Drops a parameter only when it equals the one just before it: 0, 0, 1 becomes 0, 1,
        // while 0, 1, 0 stays as it is. Repeated reads of one box in a row therefore count once,
        // but a second walk over the same boxes still shows.
        for (const auto& command : sim->ReceivedControllerCommands()) {
            if (command.opcode == 0x65 && (sensed.empty() || sensed.back() != command.parameter)) {
                sensed.push_back(command.parameter);
            }
        }
        return sensed;
    }

    // Both ends are included, so Range(0, 0) holds one index and Range(0, 15) holds sixteen.
    static std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
        std::vector<uint32_t> range;
        for (uint32_t i = first; i <= last; ++i) {
            range.push_back(i);
        }
        return range;
    }

    // The table the simulator answers from. Set, Remove and Fail may be called between visits to
    // change the hardware under a controller that already has enclosures.
    std::shared_ptr<Platform::Sim::EnclosureBoxes> boxes;
};

// Checks how far the walk goes. It senses boxes upwards from 0 and ends once it has found as many
// enclosures as the identify reply counted, or after box 15 if it finds fewer. Both the tree and
// the sensed indexes are compared, because a walk that ran too far could still leave the right
// tree.
TEST_F(EnclosureDiscovery, BoxWalkOverTheTreeAndTheRequestLog) {
    struct Case {
        const char* name;
        uint8_t count;
        std::map<uint8_t, BoxSpec> boxes;
        std::vector<uint8_t> failing;
        std::vector<uint32_t> senses;
        std::string summary;  // "@" stands for the controller's unique id
    };
    // This box and the next two separate the signs of presence: a valid inquiry, a bay count and
    // an expander number. One of them is enough, as the cases show. The serial is no such sign,
    // since the box "EMPTY" has one and is not reported.
    BoxSpec bayOnly = Box("BAYS");
    bayOnly.inquiryValid = false;
    BoxSpec empty = Box("EMPTY");
    empty.inquiryValid = false;
    empty.bayCount = 0;
    // Copied from the empty box so that the expander number is the sole difference between a box
    // that is reported and one that is not.
    BoxSpec expanderOnly = empty;
    expanderOnly.expanderNumbers = {9};
    // With a count of 2 and boxes at 0 and 4, the second find at index 4 ends the walk, giving
    // senses 0 to 4. With a count of 3 and the same boxes, the third is not found and the walk
    // runs to 15. A count of 0 sends no sense at all, even though box 0 is there.
    const Case cases[] = {
        {"boxes 0 and 4 of 2", 2, {{0, Box("A")}, {4, Box("B")}}, {}, Range(0, 4), "A00[0/0] B40[4/0]"},
        {"more counted than present", 3, {{0, Box("A")}, {4, Box("B")}}, {}, Range(0, 15),
         "A00[0/0] B40[4/0]"},
        {"count 0", 0, {{0, Box("A")}}, {}, {}, ""},
        {"bay count only", 1, {{2, bayOnly}}, {}, Range(0, 2), "BAYS20[2/0]"},
        {"expander count only", 1, {{0, expanderOnly}}, {}, Range(0, 0), "EMPTY00[0/0]"},
        {"nothing present", 1, {{0, empty}}, {}, Range(0, 15), ""},
        {"blank serial", 1, {{3, Box("   ")}}, {}, Range(0, 3), "@30[3/0]"},
        {"serial trimmed", 1, {{3, Box(" 5C7 ")}}, {}, Range(0, 3), "5C730[3/0]"},
        // The box index is part of the identity: one serial at two boxes
        // gives two enclosures.
        {"one serial over two boxes", 2, {{0, Box("S")}, {1, Box("S")}}, {}, Range(0, 1), "S00[0/0] S10[1/0]"},
        {"failing box skipped", 1, {{0, Box("A")}, {1, Box("B")}}, {0}, Range(0, 1), "B10[1/0]"},
    };
    // The framework runs SetUp once per test, not per case, so the loop renews the state itself.
    // TearDown has to come first to close the state that is open; the framework's own final
    // TearDown then matches the last SetUp.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        EnclosureCount(c.count);
        for (const auto& box : c.boxes) {
            boxes->Set(box.first, box.second);
        }
        // The failure is lasting, so repeating the command cannot bring the box back. A failed box
        // is neither reported nor counted: box 0 fails, the walk goes on to box 1, and the visit
        // still succeeds.
        for (uint8_t box : c.failing) {
            boxes->Fail(box, Platform::Sim::kForever);
        }
        EXPECT_TRUE(Visit().IsSuccess()) << c.name;
        EXPECT_EQ(c.senses, Senses()) << c.name;
        std::string expected = c.summary;
        // The controller's unique id is read after SetUp has built the controller, so the table
        // holds a placeholder. One replacement is enough, as no summary contains more than one
        // "@".
        std::string::size_type at = expected.find('@');
        if (at != std::string::npos) {
            expected.replace(at, 1, controller->GetAttributeText(ATTR_NAME_UNIQUE_ID));
        }
        EXPECT_EQ(expected, Summary()) << c.name;
    }
}

// Reads back the attributes of a fully described box, then those of a box that gives little. The
// physical box number 7 and the box index 2 differ on purpose, so that mixing up the two
// attributes would show.
TEST_F(EnclosureDiscovery, NewEnclosureAttributes) {
    Set(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED, "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE");
    BoxSpec spec = Box("   ");
    // The 24 blanks are kept as they are in the serial number attribute, but the identity uses the
    // trimmed serial. That is blank here, so the controller's unique id takes its place, followed
    // by "20" for box 2.
    spec.chassisSerial = std::string(24, ' ') + "IGNORED";  // only the first 24 bytes count
    spec.vendor = "VASK    ";
    spec.physicalBox = 7;
    spec.connectionFlags = 0x0001;
    spec.longNames = {" Port 1 ", "Port 2"};
    // The type-5 entry stands second, so looking at the first entry alone would miss the backplane
    // controller.
    spec.sepTypes = {6, 5};
    spec.picApplication = 12;
    spec.picBootloader = 3;
    spec.picInBootloader = 1;
    // Unlike the product and vendor ids, which keep their padding, this name is expected trimmed,
    // as is the long connector name " Port 1 ".
    spec.picProduct = "  PIC-12  ";
    boxes->Set(2, spec);
    ASSERT_TRUE(Visit().IsSuccess());
    auto enclosures = Enclosures();
    ASSERT_EQ(1u, enclosures.size());
    const auto& e = enclosures[0];
    const std::map<std::string, std::string> expected = {
        {ATTR_NAME_BOX, "7"},
        {ATTR_NAME_SERIAL_NUMBER, std::string(24, ' ')},
        {ATTR_NAME_LOCATION, ATTR_VALUE_LOCATION_EXTERNAL},
        {ATTR_NAME_POWER_SUPPLY_STATUS, ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT},
        {ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK},
        {ATTR_NAME_PORT, "Port 1"},
        {ATTR_NAME_BOX_INDEX, "2"},
        {ATTR_NAME_PRODUCT_ID, "BP-12LFF        "},
        {ATTR_NAME_VENDOR_ID, "VASK    "},
        {ATTR_NAME_FIRMWARE_REVISION, "1.20"},
        {ATTR_NAME_BACKPLANE_PIC_PRESENT, ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE},
        {ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION, "12"},
        {ATTR_NAME_BACKPLANE_PIC_BOOTLOADER_FW_VERSION, "3"},
        {ATTR_NAME_BACKPLANE_PIC_IN_BOOTLOADER, ATTR_VALUE_BACKPLANE_PIC_IN_BOOTLOADER_TRUE},
        {ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME, "PIC-12"},
        {ATTR_NAME_MARKETING_NAME, "12-Bay LFF Backplane"},
        {ATTR_NAME_UNIQUE_ID, controller->ToString() + ",SE:" +
                                  controller->GetAttributeText(ATTR_NAME_UNIQUE_ID) + "20"},
    };
    for (const auto& attribute : expected) {
        EXPECT_EQ(attribute.second, e->GetAttributeText(attribute.first)) << attribute.first;
    }
    // Fan, temperature and multi-domain attributes are left out when the box reports nothing for
    // them, whereas the power supply status above is written even then, as not redundant.
    for (const char* absent : {ATTR_NAME_FAN_STATUS, ATTR_NAME_TEMPERATURE_STATUS,
                               ATTR_NAME_MULTI_DOMAIN_STATUS, ATTR_NAME_MULTI_DOMAIN_PATHS}) {
        EXPECT_FALSE(e->HasAttribute(absent)) << absent;
    }
    // The box index is a typed byte.
    EXPECT_EQ(2, e->GetAttribute(ATTR_NAME_BOX_INDEX).Get<unsigned char>());

    // No inquiry: no product, vendor or firmware, the default name; no
    // backplane controller without a type-5 entry among the first bSEPCount.
    TearDown();
    SetUp();
    spec = Box("X");
    spec.inquiryValid = false;
    // The type-5 entry is third while the count says 2, so it lies outside the counted entries and
    // the controller is reported as not present, without firmware versions.
    spec.sepTypes = {6, 6, 5};
    spec.sepCount = 2;
    boxes->Set(0, spec);
    ASSERT_TRUE(Visit().IsSuccess());
    enclosures = Enclosures();
    ASSERT_EQ(1u, enclosures.size());
    for (const char* absent : {ATTR_NAME_PRODUCT_ID, ATTR_NAME_VENDOR_ID, ATTR_NAME_FIRMWARE_REVISION,
                               ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION}) {
        EXPECT_FALSE(enclosures[0]->HasAttribute(absent)) << absent;
    }
    EXPECT_EQ("Storage Enclosure", enclosures[0]->GetAttributeText(ATTR_NAME_MARKETING_NAME));
    EXPECT_EQ(ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE,
              enclosures[0]->GetAttributeText(ATTR_NAME_BACKPLANE_PIC_PRESENT));
    EXPECT_EQ("1I", enclosures[0]->GetAttributeText(ATTR_NAME_PORT));
}

// Covers how the alarm bytes become fan, power, temperature and overall status, and how a second
// reading of the same identity is merged. ProbeBox is called directly because a walk would probe
// box 0 with a single set of readings.
TEST_F(EnclosureDiscovery, StatusRulesAloneAndMerged) {
    // The valid byte decides which readings count: 0x01 the fan, 0x02 the temperature and 0x08 the
    // power supply. With valid 0x00, alarm and temperature bytes of 0xFF change nothing.
    struct Reading {
        uint8_t valid, alarm, temperature;
    };
    struct Case {
        const char* name;
        // Readings of box 0, probed once each within one visit's identity
        // list: a second reading merges into the enclosure of the first.
        std::vector<Reading> readings;
        std::string fan, power, temperature, status;  // "" = absent
    };
    // Merging keeps a fan status already known but replaces a power status of not redundant. For
    // {0x01, 0, 0} then {0x09, 0x09, 0}, the fan stays OK, the power becomes degraded, and the
    // overall status follows these merged values to degraded. If the merged values show no
    // trouble, as in the last case, the second reading's own status is taken, here critical from
    // its failed fan.
    const Case cases[] = {
        {"nothing valid", {{0x00, 0xFF, 0xFF}}, "", ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT, "",
         ATTR_VALUE_STATUS_OK},
        {"fan bit 4 wins over bit 0", {{0x01, 0x11, 0}}, ATTR_VALUE_FAN_STATUS_DEGRADED,
         ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT, "", ATTR_VALUE_STATUS_DEGRADED},
        {"everything fine", {{0x0B, 0, 0}}, ATTR_VALUE_FAN_STATUS_OK, ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT,
         ATTR_VALUE_TEMPERATURE_STATUS_OK, ATTR_VALUE_STATUS_OK},
        {"power degraded", {{0x08, 0x08, 0}}, "", ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED, "",
         ATTR_VALUE_STATUS_DEGRADED},
        {"temperature critical", {{0x02, 0, 0x02}}, "", ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT,
         ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION, ATTR_VALUE_STATUS_CRITICAL},
        {"failed fan and warm: critical", {{0x03, 0x01, 0x01}}, ATTR_VALUE_FAN_STATUS_FAILURE,
         ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT, ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION,
         ATTR_VALUE_STATUS_CRITICAL},
        {"merged: failed fan and warm from the second reading: critical", {{0x00, 0, 0}, {0x03, 0x01, 0x01}},
         ATTR_VALUE_FAN_STATUS_FAILURE, ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT,
         ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION, ATTR_VALUE_STATUS_CRITICAL},
        {"merged: first fan kept, power from the second", {{0x01, 0, 0}, {0x09, 0x09, 0}},
         ATTR_VALUE_FAN_STATUS_OK, ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED, "",
         ATTR_VALUE_STATUS_DEGRADED},
        {"merged: readings fine, the second reading's own status", {{0x01, 0, 0}, {0x01, 0x01, 0}},
         ATTR_VALUE_FAN_STATUS_OK, ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT, "",
         ATTR_VALUE_STATUS_CRITICAL},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // Both lists outlive the readings of one case and so stand for a single visit. The second
        // probe finds "SAME00" already listed and merges; with new lists per reading the merge
        // would not be exercised.
        Common::list<std::string> identities;
        Core::DeviceFinder::DeviceList notFoundAgain;
        for (const Reading& reading : c.readings) {
            BoxSpec spec = Box("SAME");
            spec.validAlarmBits = reading.valid;
            spec.alarmStatus = reading.alarm;
            spec.tempStatus = reading.temperature;
            boxes->Set(0, spec);
            ASSERT_TRUE(Operations::DiscoverStorageEnclosure::ProbeBox(*controller, *controller, 0, 0,
                                                                       identities, notFoundAgain, device))
                << c.name;
        }
        // Two probes leave one identity and one enclosure, but two selector pairs.
        EXPECT_EQ(1u, identities.Size()) << c.name;
        EXPECT_EQ(std::string("SAME00[") + (c.readings.size() == 1 ? "0/0]" : "0/0,0/0]"), Summary())
            << c.name;
        auto enclosures = Enclosures();
        ASSERT_EQ(1u, enclosures.size()) << c.name;
        const std::pair<const char*, std::string> expected[] = {
            {ATTR_NAME_FAN_STATUS, c.fan},
            {ATTR_NAME_POWER_SUPPLY_STATUS, c.power},
            {ATTR_NAME_TEMPERATURE_STATUS, c.temperature},
            {ATTR_NAME_STATUS, c.status},
        };
        // Presence and text are checked separately because an attribute that is missing and one
        // that holds an empty text both read as "".
        for (const auto& e : expected) {
            EXPECT_EQ(!e.second.empty(), enclosures[0]->HasAttribute(e.first)) << c.name << " " << e.first;
            EXPECT_EQ(e.second, enclosures[0]->GetAttributeText(e.first)) << c.name << " " << e.first;
        }
    }
}

// Covers the multi-domain status, the path list and the connector name. Paths are the union of the
// present and failed maps: present 0x01 with failed 0x02 makes two. The list needs two paths and
// dual domain enabled, while the status is written for one path or with dual domain off.
TEST_F(EnclosureDiscovery, MultiDomainStatusPathsAndPorts) {
    struct Case {
        const char* name;
        bool dualDomain, longNames;
        uint8_t present, failed, active;
        uint16_t connection;
        std::string status;    // "" = absent
        size_t paths;          // entries of ATTR_NAME_MULTI_DOMAIN_PATHS, 0 = absent
        std::string port;
    };
    // The active path selects the long name, which is trimmed: 1 gives "CN1". An empty name (2) or
    // an index with no entry (8) falls back to "1I". The fallback is not one of the path ports,
    // which are "1E" and "2E".
    const Case cases[] = {
        {"no path bits", true, false, 0, 0, 0, 0, "", 0, "1I"},
        {"one path", true, false, 0x01, 0, 0, 0, ATTR_VALUE_MULTI_DOMAIN_STATUS_OK, 0, "1I"},
        {"two paths", true, false, 0x01, 0x02, 0, 0, ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE, 2, "1I"},
        {"two paths, dual domain off", false, false, 0x03, 0, 0, 0, ATTR_VALUE_MULTI_DOMAIN_STATUS_OK, 0, "1I"},
        {"cabling", true, false, 0x01, 0, 0, 0x2001,
         ATTR_VALUE_MULTI_DOMAIN_STATUS_CABLING_NOT_RECOMMENDED, 0, "1I"},
        {"long name of path 1", true, true, 0x03, 0, 1, 0, ATTR_VALUE_MULTI_DOMAIN_STATUS_OK, 2, "CN1"},
        {"empty long name", true, true, 0, 0, 2, 0, "", 0, "1I"},
        {"active path 8 names no connector", true, true, 0, 0, 8, 0, "", 0, "1I"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // Set after SetUp, which prepares the controller anew, and before Visit, which reads them.
        // Both values are written in each case, so none relies on a default.
        Set(ATTR_NAME_DUAL_DOMAIN_ENABLED, c.dualDomain ? "ATTR_VALUE_DUAL_DOMAIN_ENABLED_TRUE"
                                                        : "ATTR_VALUE_DUAL_DOMAIN_ENABLED_FALSE");
        Set(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
            c.longNames ? "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE"
                        : "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_FALSE");
        BoxSpec spec = Box("MD");
        spec.pathPresentMap = c.present;
        spec.pathFailureMap = c.failed;
        spec.activePath = c.active;
        spec.connectionFlags = c.connection;
        spec.pathPorts = {"1E", "2E"};
        spec.pathBoxes = {3, 4};
        spec.longNames = {"CN0", " CN1 ", ""};
        boxes->Set(0, spec);
        ASSERT_TRUE(Visit().IsSuccess()) << c.name;
        auto enclosures = Enclosures();
        ASSERT_EQ(1u, enclosures.size()) << c.name;
        const auto& e = enclosures[0];
        EXPECT_EQ(c.status, e->GetAttributeText(ATTR_NAME_MULTI_DOMAIN_STATUS)) << c.name;
        EXPECT_EQ(c.port, e->GetAttributeText(ATTR_NAME_PORT)) << c.name;
        // Stops on a mismatch, because the code below takes the value out as a list and would have
        // nothing to work on if it were absent.
        ASSERT_EQ(c.paths != 0, e->HasAttribute(ATTR_NAME_MULTI_DOMAIN_PATHS)) << c.name;
        if (c.paths == 0) {
            continue;
        }
        const Common::list<Core::AttributeValue> paths =
            e->GetAttribute(ATTR_NAME_MULTI_DOMAIN_PATHS).Get<Common::list<Core::AttributeValue>>();
        // The entries are indexed by 0 and 1 further down, so the size has to be settled first.
        ASSERT_EQ(c.paths, paths.Size()) << c.name;
        std::vector<std::map<std::string, std::string>> entries;
        for (auto it = paths.Begin(); it != paths.End(); ++it) {
            std::map<std::string, std::string> entry;
            for (const auto& field : it->Get<Common::map<std::string, Core::AttributeValue>>()) {
                entry[field.first] = field.second.ToString();
            }
            entries.push_back(entry);
        }
        EXPECT_EQ(c.longNames ? "CN0" : "1E", entries[0][ATTR_NAME_PORT]) << c.name;
        EXPECT_EQ(c.longNames ? "CN1" : "2E", entries[1][ATTR_NAME_PORT]) << c.name;
        EXPECT_EQ("3", entries[0][ATTR_NAME_BOX]) << c.name;
        EXPECT_EQ("4", entries[1][ATTR_NAME_BOX]) << c.name;
        // The mask 0x02 is the bit of path 1. That path can be in the list merely because it
        // failed, and its own entry must say so.
        EXPECT_EQ(c.failed & 0x02 ? ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE : ATTR_VALUE_MULTI_DOMAIN_STATUS_OK,
                  entries[1][ATTR_NAME_MULTI_DOMAIN_STATUS])
            << c.name;
        // The active path is a path number, not a bit mask: 0 marks the first entry and 1 the
        // second.
        EXPECT_EQ(c.active == 0 ? ATTR_VALUE_IS_PATH_ACTIVE_TRUE : ATTR_VALUE_IS_PATH_ACTIVE_FALSE,
                  entries[0][ATTR_NAME_IS_PATH_ACTIVE])
            << c.name;
        EXPECT_EQ(c.active == 1 ? ATTR_VALUE_IS_PATH_ACTIVE_TRUE : ATTR_VALUE_IS_PATH_ACTIVE_FALSE,
                  entries[1][ATTR_NAME_IS_PATH_ACTIVE])
            << c.name;
    }
}

// Follows two enclosures through an unchanged visit, an unplugged box and a failed identify
// command, all on one tree. The steps build on each other, so their order matters.
TEST_F(EnclosureDiscovery, KeptAcrossVisitsAndRemovedWithItsSubtree) {
    EnclosureCount(2);
    boxes->Set(0, Box("KEEP"));
    boxes->Set(1, Box("GONE"));
    ASSERT_TRUE(Visit().IsSuccess());
    ASSERT_EQ("KEEP00[0/0] GONE10[1/0]", Summary());
    // This pointer is used for comparing addresses. The enclosure that will be removed is held by
    // a shared pointer instead, so it can still be examined once the tree has let go of it.
    Core::Device* kept = Enclosures()[0].get();
    Common::shared_ptr<Core::Device> gone = Enclosures()[1];
    const std::string key = kept->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    // Gives the enclosure a child, so the later checks can tell removal of a whole subtree from
    // removal of the enclosure alone.
    Common::shared_ptr<Core::Device> sep(new Schema::SEP(Node(), 0, ""));
    Core::DevicePublisher::Publish(*gone, sep);

    // Unchanged hardware: the same objects, nothing added.
    ASSERT_TRUE(Visit().IsSuccess());
    // The same text also shows that a repeated visit does not append selector pairs, which would
    // read "0/0,0/0".
    ASSERT_EQ("KEEP00[0/0] GONE10[1/0]", Summary());
    EXPECT_EQ(kept, Enclosures()[0].get());
    EXPECT_EQ(key, Enclosures()[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ(gone.get(), Enclosures()[1].get());

    // Unplugged: the enclosure goes with its SEP.
    boxes->Remove(1);
    // The count is still 2, so this walk runs on to box 15 in search of the second enclosure.
    ASSERT_TRUE(Visit().IsSuccess());
    EXPECT_EQ("KEEP00[0/0]", Summary());
    EXPECT_FALSE(gone->HasParent());
    EXPECT_FALSE(sep->IsPresent());
    EXPECT_TRUE(gone->ChildrenBegin() == gone->ChildrenEnd());

    // An identify failure is the result, no box is sensed and every
    // enclosure goes.
    sim->ScriptCommandStatus(4, 1, 0x11);
    // The last walk ended at box 15. A new one would start again at 0 and lengthen this list, so
    // an equal size afterwards proves that no box was sensed.
    const size_t sensed = Senses().size();
    Core::OperationReturn failed = Visit();
    EXPECT_FALSE(failed.IsSuccess());
    EXPECT_EQ("4", failed.GetAttributeText(ATTR_NAME_SCSI_COMMAND_STATUS));
    EXPECT_EQ("", Summary());
    EXPECT_EQ(sensed, Senses().size());
}

// The filter refuses in two ways: a controller whose status is not OK gets a reason and a comment,
// and a device of the wrong kind gets a reason without a comment.
TEST_F(EnclosureDiscovery, FilterCases) {
    Operations::DiscoverStorageEnclosureFilter filter;
    Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
    EXPECT_TRUE(filter.apply(device).available);
    Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILED);
    Core::FilterReturn refused = filter.apply(device);
    EXPECT_FALSE(refused.available);
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK,
              refused.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON));
    EXPECT_EQ("Controller attr ATTR_NAME_STATUS is not OK",
              refused.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT));

    struct Case {
        const char* name;
        const char* type;
        const char* adapterType;
        bool available;
    };
    // Type and adapter type are both needed. The last case has an adapter type that is accepted on
    // an HBA, but on a device that is not one.
    const Case cases[] = {
        {"CSMI adapter", ATTR_VALUE_TYPE_HBA, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, true},
        {"plain adapter", ATTR_VALUE_TYPE_HBA, ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA, true},
        {"NVMe adapter", ATTR_VALUE_TYPE_HBA, ATTR_VALUE_ADAPTER_TYPE_NVME, false},
        {"adapter type without an adapter", ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
         ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, false},
    };
    for (const Case& c : cases) {
        // A ModRoot serves as a bare device. Its type attribute is overwritten, so the verdict
        // rests on attributes and not on the class.
        Common::shared_ptr<Core::Device> other = (new Schema::ModRoot())->GetSharedThis();
        other->SetAttribute(Attribute(ATTR_NAME_TYPE, c.type));
        other->SetAttribute(Attribute(ATTR_NAME_ADAPTER_TYPE, c.adapterType));
        Core::FilterReturn verdict = filter.apply(other);
        EXPECT_EQ(c.available, verdict.available) << c.name;
        if (!c.available) {
            EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
                      verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON))
                << c.name;
            EXPECT_FALSE(verdict.HasAttribute(ATTR_NAME_UNAVAILABLE_REASON_COMMENT)) << c.name;
        }
    }
}

} // namespace
