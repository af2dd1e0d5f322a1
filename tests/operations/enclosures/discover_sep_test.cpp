// Enclosure processors behind a simulated array controller: the device map's
// SEPs identified by number, records written at literal offsets.
#include "operations/enclosures/discover_sep.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "schema/enclosure/enclosure_devices.h"
#include "tests/operations/enclosures/enclosure_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Bytes;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Describes one SEP as its identify record will show it. The defaults give a loose SEP: number 5,
// box index 0xFF, path 0 active and present. Each bit of pathMap stands for one path, pathPorts
// holds two characters per path and pathBoxes one byte per path, so path 1 has port "2I" and box
// 4.
struct SepSpec {
    uint16_t number = 5;
    uint8_t boxIndex = 0xFF;
    uint8_t box = 1;
    std::string vendor = "VASKSIM", product = "SEP H600        ", firmware = "2.10";
    std::string port = "1I";
    std::vector<uint8_t> wwid = {0x50, 0x01, 0x43, 0x80, 0x12, 0x34, 0xAB, 0xCD};
    uint8_t pathMap = 0x01, activePath = 0;
    std::string pathPorts = "1I2I";
    uint8_t pathBoxes[8] = {3, 4, 0, 0, 0, 0, 0, 0};
    std::vector<std::string> longNames;  // 8 characters each
    bool answersIdentify = true;
};

// Copies the characters without a terminator or a bounds check. Shorter texts end in the zeros the
// buffer was created with, and the caller must keep a text within its field.
void PutText(Bytes& reply, size_t offset, const std::string& text) {
    std::memcpy(reply.data() + offset, text.data(), text.size());
}

// The device number is not part of the record; it is the key under which the record is stored.
// Offsets are written out as literals so that the tests do not depend on the layout the operation
// uses.
Bytes SepRecord(const SepSpec& spec) {
    Bytes record(2560, 0);
    PutText(record, 12, spec.vendor);
    PutText(record, 20, spec.product);
    PutText(record, 92, spec.firmware);
    PutText(record, 112, spec.port);
    record[114] = spec.box;
    std::memcpy(record.data() + 142, spec.wwid.data(), spec.wwid.size());
    record[1220] = spec.boxIndex;
    record[1736] = spec.pathMap;
    record[1738] = spec.activePath;
    PutText(record, 1739, spec.pathPorts);
    std::memcpy(record.data() + 1755, spec.pathBoxes, 8);
    for (size_t i = 0; i < spec.longNames.size(); ++i) {
        // Long names sit 8 bytes apart, so path 1 starts at 1959. A name longer than 8 characters
        // would run into the next one.
        PutText(record, 1951 + 8 * i, spec.longNames[i]);
    }
    return record;
}

// Builds the simulated side that SEP discovery reads: Add puts a device in the controller's map
// and, if it answers, stores its identify record, while BusParameters supplies an enclosure's own
// list of numbers. A test sets these up before the visit, then checks the published children with
// Find and Numbers and the commands spent with Identifies. The command count matters as much as
// the result, since it shows which way the operation took.
class SepDiscovery : public EnclosureTests::ControllerTree {
public:
    void SetUp() override {
        ControllerTree::SetUp();
        records = Platform::Sim::PhysicalDriveRecords::Attach(*sim);
    }

    // Number 7 becomes byte 6 = 7 and byte 7 = 1; number 300 becomes 0x2C and 2. Byte 7 has six
    // usable bits for this, so numbers must stay at or below 62 x 256 + 255 = 16127.
    void Add(const SepSpec& spec) {
        Platform::Sim::LunAddress lun{};
        // Device number = ((byte 7 & 0x3F) - 1) x 256 + byte 6.
        lun[6] = static_cast<uint8_t>(spec.number);
        lun[7] = static_cast<uint8_t>(1 + (spec.number >> 8));
        sim->ReportPhysicalDevice(lun, 6);
        // A device without a record stays in the map but fails its identify, which is how the
        // failure tests are made.
        if (spec.answersIdentify) {
            records->Set(spec.number, SepRecord(spec));
        }
        adapter->AddCissTarget(lun, std::make_shared<Platform::Sim::ScsiDevice>());
    }

    // An enclosure of box index `box` under the controller.
    Common::shared_ptr<Core::Device> Enclosure(uint8_t box) {
        Common::shared_ptr<Core::Device> enclosure(new Schema::StorageEnclosure(box, "SN", "ENC"));
        enclosure->SetAttribute(Attribute(ATTR_NAME_BOX_INDEX, std::to_string(box)));
        Core::DevicePublisher::Publish(*controller, enclosure);
        // Hands back the enclosure found in the tree, the one whose children the tests inspect. It
        // is picked by type and not by box index, so tests call this once per tree, before
        // publishing other enclosures.
        return controller->ChildrenBegin() == controller->ChildrenEnd() ? enclosure : Find(*controller, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)[0];
    }

    // Bus parameters listing `numbers` for box index `box`.
    void BusParameters(uint8_t box, uint8_t count, const std::vector<uint16_t>& numbers) {
        // The count is passed apart from the numbers so that a test can make them disagree, such
        // as a count of 0 with two numbers present. Numbers are 16 bits, low byte first, starting
        // at 341. The list has room for 35 of them before it reaches the length bytes at 412.
        Bytes reply(1536, 0);
        reply[324] = count;
        for (size_t i = 0; i < numbers.size(); ++i) {
            reply[341 + 2 * i] = static_cast<uint8_t>(numbers[i]);
            reply[342 + 2 * i] = static_cast<uint8_t>(numbers[i] >> 8);
        }
        reply[412] = 0x00;
        reply[413] = 0x06;  // whole length 1,536
        // The reply is tied to this box index, so an enclosure must be created with the same box
        // to receive it.
        Reply(0x65, reply, Platform::Sim::kAnyUnit, box);
    }

    static std::vector<Common::shared_ptr<Core::Device>> Find(Core::Device& parent, const std::string& type) {
        return EnclosureTests::ChildrenOfType(parent, type);
    }

    // Joins the device numbers in child order, as in "5,7", so that one comparison covers count,
    // order and identity. No devices give an empty string.
    static std::string Numbers(const std::vector<Common::shared_ptr<Core::Device>>& seps) {
        std::string text;
        for (const auto& sep : seps) {
            text += (text.empty() ? "" : ",") + sep->GetAttributeText(ATTR_NAME_DEVICE_NUMBER);
        }
        return text;
    }

    // Counts identify commands sent, including those that failed. Tests on a new tree compare the
    // total; later steps on the same tree compare the difference.
    int Identifies() const {
        int count = 0;
        for (int opcode : Opcodes()) {
            count += opcode == 0x15;
        }
        return count;
    }

    std::shared_ptr<Platform::Sim::PhysicalDriveRecords> records;
};

// A controller takes only the SEPs that belong to no box. The box index is known from the record
// alone, so SEP 7 costs an identify too before it is dropped: two commands, one published device.
TEST_F(SepDiscovery, ControllerKeepsOnlyBoxIndexFF) {
    SepSpec loose;
    SepSpec boxed;
    boxed.number = 7;
    boxed.boxIndex = 1;
    Add(loose);
    Add(boxed);
    Operations::DiscoverSEP operation;
    EXPECT_TRUE(operation.visit(*controller).IsSuccess());
    auto seps = Find(*controller, ATTR_VALUE_TYPE_SEP);
    EXPECT_EQ("5", Numbers(seps));
    EXPECT_EQ(2, Identifies());
    ASSERT_EQ(1u, seps.size());
    const Common::shared_ptr<Core::Device>& sep = seps[0];
    EXPECT_EQ("1I", sep->GetAttributeText(ATTR_NAME_PORT));
    EXPECT_EQ("1", sep->GetAttributeText(ATTR_NAME_BOX));
    EXPECT_EQ("VASKSIM", sep->GetAttributeText(ATTR_NAME_VENDOR_ID));
    // The trailing spaces of the product id are kept, while the vendor id ends before its NUL
    // byte. The marketing name is looked up from this padded text.
    EXPECT_EQ("SEP H600        ", sep->GetAttributeText(ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("2.10", sep->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("500143801234ABCD", sep->GetAttributeText(ATTR_NAME_WWID));
    EXPECT_EQ("Storage Shelf H600 Processor", sep->GetAttributeText(ATTR_NAME_MARKETING_NAME));
    EXPECT_FALSE(sep->HasAttribute(ATTR_NAME_ACTIVE_PATH_PORT));
    EXPECT_EQ(controller->ToString() + ",S:5", sep->GetAttributeText(ATTR_NAME_UNIQUE_ID));

    // A second pass merges into the same object.
    Core::Device* first = sep.get();
    EXPECT_TRUE(operation.visit(*controller).IsSuccess());
    seps = Find(*controller, ATTR_VALUE_TYPE_SEP);
    ASSERT_EQ(1u, seps.size());
    EXPECT_EQ(first, seps[0].get());
}

// Each case edits one default spec and lists only the attributes it cares about. The controller's
// two capability attributes choose between the two-character port and the 8-character connector
// names, and decide whether active path attributes may appear.
TEST_F(SepDiscovery, AttributeRules) {
    struct Case {
        const char* name;
        void (*edit)(SepSpec&);
        bool multiPath, longNames;
        std::map<std::string, std::string> expect;  // "" = absent
    };
    const Case cases[] = {
        {"unknown port", [](SepSpec& s) { s.port = "??"; }, false, false,
         {{ATTR_NAME_PORT, ATTR_VALUE_PORT_UNKNOWN}}},
        {"long name kept", [](SepSpec& s) { s.longNames = {" 1I-A  ", "2I-B"}; }, false, true,
         {{ATTR_NAME_PORT, "1I-A"}}},
        {"empty long name", [](SepSpec& s) { s.longNames = {"", "2I-B"}; }, false, true,
         {{ATTR_NAME_PORT, "1I"}}},
        {"path 8 uses the port", [](SepSpec& s) { s.activePath = 8; s.longNames = {"X", "Y"}; }, true, true,
         {{ATTR_NAME_PORT, "1I"}, {ATTR_NAME_ACTIVE_PATH_PORT, ""}}},
        {"long name ??1 kept", [](SepSpec& s) { s.longNames = {"??1"}; }, false, true,
         {{ATTR_NAME_PORT, "??1"}}},
        {"box 0", [](SepSpec& s) { s.box = 0; }, false, false, {{ATTR_NAME_BOX, ""}}},
        {"box 254", [](SepSpec& s) { s.box = 254; }, false, false, {{ATTR_NAME_BOX, "254"}}},
        {"box 255", [](SepSpec& s) { s.box = 255; }, false, false, {{ATTR_NAME_BOX, ""}}},
        {"zero WWID", [](SepSpec& s) { s.wwid.assign(8, 0); }, false, false,
         {{ATTR_NAME_WWID, "0000000000000000"}}},
        {"multipath, path 1 absent", [](SepSpec& s) { s.activePath = 1; s.pathMap = 0x01; }, true, false,
         {{ATTR_NAME_ACTIVE_PATH_PORT, ""}, {ATTR_NAME_ACTIVE_PATH_BOX, ""}}},
        {"multipath, path 1 present", [](SepSpec& s) { s.activePath = 1; s.pathMap = 0x02; }, true, false,
         {{ATTR_NAME_ACTIVE_PATH_PORT, "2I"}, {ATTR_NAME_ACTIVE_PATH_BOX, "4"}}},
        {"multipath long name untrimmed", [](SepSpec& s) { s.longNames = {" 1I-A  "}; }, true, true,
         {{ATTR_NAME_ACTIVE_PATH_PORT, " 1I-A  "}}},
        {"unknown product", [](SepSpec& s) { s.product = "SEP H600"; }, false, false,
         {{ATTR_NAME_MARKETING_NAME, "SEP"}}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // Set after SetUp, since each case starts with a new controller that has lost the earlier
        // values.
        Set(ATTR_NAME_MULTI_PATH_SUPPORTED, c.multiPath ? "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE"
                                                        : "ATTR_VALUE_MULTI_PATH_SUPPORTED_FALSE");
        Set(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
            c.longNames ? "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE"
                        : "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_FALSE");
        SepSpec spec;
        c.edit(spec);
        Add(spec);
        Operations::DiscoverSEP operation;
        EXPECT_TRUE(operation.visit(*controller).IsSuccess()) << c.name;
        auto seps = Find(*controller, ATTR_VALUE_TYPE_SEP);
        ASSERT_EQ(1u, seps.size()) << c.name;
        for (const auto& e : c.expect) {
            if (e.second.empty()) {
                EXPECT_FALSE(seps[0]->HasAttribute(e.first)) << c.name << " " << e.first;
            } else {
                EXPECT_EQ(e.second, seps[0]->GetAttributeText(e.first)) << c.name << " " << e.first;
            }
        }
    }
}

// An enclosure with a usable list takes the listed SEPs whatever their box index; otherwise every
// SEP in the map is identified and those with the enclosure's box index are kept.
TEST_F(SepDiscovery, EnclosureListedAndBoxModes) {
    struct Case {
        const char* name;
        bool answersBus;
        uint8_t count;
        std::vector<uint16_t> numbers;
        std::string published;
        int identifies;
    };
    // SEPs 3 (box 2), 5 (box 1), 7 (box 0xFF); the enclosure is box 2.
    const Case cases[] = {
        {"listed 5, 7", true, 2, {5, 7}, "5,7", 2},
        {"listed 5, 0: box mode", true, 2, {5, 0}, "3", 3},
        {"missing number: box mode", true, 2, {5, 9}, "3", 3},
        {"count 0: box mode", true, 0, {5, 7}, "3", 3},
        {"failing 0x65: box mode", false, 2, {5, 7}, "3", 3},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        for (auto spec : {std::make_pair<uint16_t, uint8_t>(3, 2), std::make_pair<uint16_t, uint8_t>(5, 1),
                          std::make_pair<uint16_t, uint8_t>(7, 0xFF)}) {
            SepSpec sep;
            sep.number = spec.first;
            sep.boxIndex = spec.second;
            Add(sep);
        }
        // Without this call, command 0x65 has no reply for the box and fails.
        if (c.answersBus) {
            BusParameters(2, c.count, c.numbers);
        }
        Common::shared_ptr<Core::Device> enclosure = Enclosure(2);
        Operations::DiscoverSEP operation;
        EXPECT_TRUE(operation.visit(dynamic_cast<Schema::StorageEnclosure&>(*enclosure)).IsSuccess())
            << c.name;
        EXPECT_EQ(c.published, Numbers(Find(*enclosure, ATTR_VALUE_TYPE_SEP))) << c.name;
        EXPECT_EQ(c.identifies, Identifies()) << c.name;
    }
}

// The same failing SEP 3 has two outcomes: in the listed walk it is passed over and the visit
// succeeds, in box mode it stops the walk and becomes the result.
TEST_F(SepDiscovery, FailuresAndSharedIdentity) {
    // Listed: a failing identify is skipped; box mode: it ends the walk.
    SepSpec failing;
    failing.number = 3;
    failing.answersIdentify = false;
    SepSpec listed;
    listed.number = 7;
    Add(failing);
    Add(listed);
    BusParameters(2, 2, {3, 7});
    Common::shared_ptr<Core::Device> enclosure = Enclosure(2);
    Operations::DiscoverSEP operation;
    auto& box = dynamic_cast<Schema::StorageEnclosure&>(*enclosure);
    EXPECT_TRUE(operation.visit(box).IsSuccess());
    EXPECT_EQ("7", Numbers(Find(*enclosure, ATTR_VALUE_TYPE_SEP)));

    // Box mode (the controller's visit, an enclosure without a list): the
    // failure of SEP 3, first in the map, is the result; 7 is not tried.
    int before = Identifies();
    Core::OperationReturn controllerVisit = operation.visit(*controller);
    EXPECT_FALSE(controllerVisit.IsSuccess());
    EXPECT_TRUE(controllerVisit.HasAttribute(ATTR_NAME_SCSI_COMMAND_STATUS) ||
                controllerVisit.HasAttribute(ATTR_NAME_LOW_LEVEL_STATUS));
    // SEP 7 has box index 0xFF and would be kept by the controller, so its absence and the single
    // extra command both show that the walk stopped at 3.
    EXPECT_EQ(before + 1, Identifies());
    EXPECT_TRUE(Find(*controller, ATTR_VALUE_TYPE_SEP).empty());
}

// SEP 7 qualifies twice, by box index 0xFF for the controller and by the list for the enclosure.
// The two objects have different parents but must share one unique id, because that id is built
// from the controller and the device number and not from the parent.
TEST_F(SepDiscovery, SameUniqueIdUnderControllerAndEnclosure) {
    SepSpec sep;
    sep.number = 7;
    Add(sep);
    BusParameters(2, 1, {7});
    Common::shared_ptr<Core::Device> enclosure = Enclosure(2);
    Operations::DiscoverSEP operation;
    EXPECT_TRUE(operation.visit(*controller).IsSuccess());
    EXPECT_TRUE(operation.visit(dynamic_cast<Schema::StorageEnclosure&>(*enclosure)).IsSuccess());
    auto underController = Find(*controller, ATTR_VALUE_TYPE_SEP);
    auto underEnclosure = Find(*enclosure, ATTR_VALUE_TYPE_SEP);
    ASSERT_EQ(1u, underController.size());
    ASSERT_EQ(1u, underEnclosure.size());
    EXPECT_EQ(underController[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID),
              underEnclosure[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
}

} // namespace

namespace {

// The filter accepts controllers, and enclosures that have a box index. The box index is needed
// only where the parent is a controller: an enclosure under a host bus adapter passes without one.
TEST_F(SepDiscovery, FilterCases) {
    Operations::DiscoverSEPFilter filter;
    Common::shared_ptr<Core::Device> withIndex = Enclosure(2);
    Common::shared_ptr<Core::Device> noIndex(new Schema::StorageEnclosure(3, "SN3", "ENC"));
    Core::DevicePublisher::Publish(*controller, noIndex);
    // This local hides the fixture's member of the same name for the rest of the test.
    Common::shared_ptr<Core::Device> adapter(new Schema::StorageEnclosure(4, "SN4", "ENC"));
    // A stand-in parent typed as a host bus adapter.
    Common::shared_ptr<Core::Device> hba = (new Schema::ModRoot())->GetSharedThis();
    // The type attribute is what makes this root count as a host bus adapter; its class stays
    // ModRoot.
    hba->SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA));
    Core::DevicePublisher::Publish(*hba, adapter);
    Common::shared_ptr<Core::Device> sep(new Schema::SEP(Node(), 0, ""));
    struct Case {
        const char* name;
        Common::shared_ptr<Core::Device> device;
        bool available;
    };
    const Case cases[] = {
        {"controller", device, true},
        {"enclosure with box index", withIndex, true},
        {"enclosure without box index", noIndex, false},
        {"adapter's enclosure without box index", adapter, true},
        {"a SEP", sep, false},
    };
    for (const Case& c : cases) {
        Core::FilterReturn verdict = filter.apply(c.device);
        EXPECT_EQ(c.available, verdict.available) << c.name;
        // A refusal must also carry its reason, so that a caller can tell "not applicable" from
        // other causes.
        if (!c.available) {
            EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
                      verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON))
                << c.name;
        }
    }
}

} // namespace

// Expanders share the SEPs' frame: kind 5 of the report, the expander list of
// the bus parameters, the product id from offset 52 at full width.
#include "operations/enclosures/discover_expander.h"

namespace {

// Reuses the SEP fixture's map, enclosure and counting helpers, and adds expanders with their own
// report kind and their own list in the bus parameters.
class ExpanderDiscovery : public SepDiscovery {
public:
    // The number is used for the address and as the record's key, so the spec's default of 5 has
    // no effect. With answers set to false the box index is unused, since no record is stored.
    void AddExpander(uint16_t number, uint8_t boxIndex, bool answers = true) {
        Platform::Sim::LunAddress lun{};
        lun[6] = static_cast<uint8_t>(number);
        lun[7] = static_cast<uint8_t>(1 + (number >> 8));
        sim->ReportPhysicalDevice(lun, 5);
        if (answers) {
            SepSpec spec;
            spec.boxIndex = boxIndex;
            Bytes record = SepRecord(spec);
            // The SEP product text stays at offset 20, so a product id read from there instead of
            // 52 would show up as the wrong text.
            PutText(record, 52, "EXPANDER 24G");  // 16-byte field, NUL-padded
            records->Set(number, record);
        }
    }
    // Same reply as BusParameters, with the count at 267 and the numbers from 373. Setting byte
    // 413 is enough for the length: 0x06 above a zero low byte is 0x0600 = 1,536.
    void ExpanderList(uint8_t box, uint8_t count, const std::vector<uint16_t>& numbers) {
        Bytes reply(1536, 0);
        reply[267] = count;
        for (size_t i = 0; i < numbers.size(); ++i) {
            reply[373 + 2 * i] = static_cast<uint8_t>(numbers[i]);
            reply[374 + 2 * i] = static_cast<uint8_t>(numbers[i] >> 8);
        }
        reply[413] = 0x06;
        Reply(0x65, reply, Platform::Sim::kAnyUnit, box);
    }
};

// Expander 9 is published for box 2 although its record says 0x30, while expander 4, whose record
// does say 2, is left out. Once a list is usable, the box index no longer decides.
TEST_F(ExpanderDiscovery, ListedOnlyWithoutBoxTestAndFullWidthTexts) {
    AddExpander(4, 2);
    AddExpander(9, 0x30);
    ExpanderList(2, 1, {9});
    Common::shared_ptr<Core::Device> enclosure = Enclosure(2);
    Operations::DiscoverExpander operation;
    EXPECT_TRUE(operation.visit(dynamic_cast<Schema::StorageEnclosure&>(*enclosure)).IsSuccess());
    auto expanders = Find(*enclosure, ATTR_VALUE_TYPE_EXPANDER);
    EXPECT_EQ("9", Numbers(expanders));
    EXPECT_EQ(1, Identifies());  // 4 is not listed: no command
    ASSERT_EQ(1u, expanders.size());
    // The length is given because a string built from a plain literal would end at the first NUL.
    // The 12 characters and 4 NULs fill the 16-byte field, and the vendor id likewise keeps its
    // eighth byte, which a SEP's vendor id does not.
    EXPECT_EQ(std::string("EXPANDER 24G\0\0\0\0", 16), expanders[0]->GetAttributeText(ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ(std::string("VASKSIM\0", 8), expanders[0]->GetAttributeText(ATTR_NAME_VENDOR_ID));
    EXPECT_EQ(controller->ToString() + ",E:9", expanders[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
}

// Under the controller, expander 4 with box index 0xFF is kept and 6 is dropped after its
// identify, as with SEPs. The second half shows where the two differ: a failing identify is not
// skipped in a listed walk.
TEST_F(ExpanderDiscovery, BoxModeAndFailureEndsTheWalk) {
    AddExpander(4, 0xFF);
    AddExpander(6, 1);
    Operations::DiscoverExpander operation;
    EXPECT_TRUE(operation.visit(*controller).IsSuccess());
    EXPECT_EQ("4", Numbers(Find(*controller, ATTR_VALUE_TYPE_EXPANDER)));
    EXPECT_EQ(2, Identifies());

    // A listed expander whose identify fails ends the walk, also when listed.
    TearDown();
    SetUp();
    AddExpander(4, 2, false);
    AddExpander(6, 2);
    ExpanderList(2, 2, {4, 6});
    Common::shared_ptr<Core::Device> enclosure = Enclosure(2);
    // Expander 6 is listed and would answer, but 4 comes first and fails, so the visit fails with
    // one command sent and nothing published.
    EXPECT_FALSE(operation.visit(dynamic_cast<Schema::StorageEnclosure&>(*enclosure)).IsSuccess());
    EXPECT_TRUE(Find(*enclosure, ATTR_VALUE_TYPE_EXPANDER).empty());
    EXPECT_EQ(1, Identifies());

    Operations::DiscoverExpanderFilter filter;
    // This enclosure is never published, so it has neither a box index nor a parent adapter that
    // would excuse the lack of one.
    Common::shared_ptr<Core::Device> noIndex(new Schema::StorageEnclosure(3, "SN3", "ENC"));
    EXPECT_FALSE(filter.apply(noIndex).available);
    EXPECT_TRUE(filter.apply(enclosure).available);
    EXPECT_TRUE(filter.apply(device).available);
}

} // namespace
