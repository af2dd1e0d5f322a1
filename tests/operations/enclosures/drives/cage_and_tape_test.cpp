// Drive cages of an enclosure and tape drives behind a simulated array
// controller, replies written at the structures' literal offsets.
#include "operations/enclosures/discover_drive_cage.h"
#include "operations/enclosures/discover_tape_drive.h"

#include "platform/sim/sense.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/enclosure_devices.h"
#include "tests/operations/enclosures/drives/drives_fixture.h"

namespace {

using namespace DriveTests;

// Runs the cage operation on an enclosure whose selector pairs decide which boxes are asked. A
// test scripts one reply per pair that should answer.
class CageDiscovery : public DriveFixture {
public:
    // The enclosure is published below the controller because the keys of its cages are built from
    // that controller's key. The pairs are added while the pointer still has the enclosure type;
    // the shared pointer then takes ownership.
    Common::shared_ptr<Core::Device> Enclosure(const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
        auto* enclosure = new Schema::StorageEnclosure(1, "SN", "ENC");
        for (const auto& pair : pairs) {
            enclosure->AddSelectorPair(Schema::StorageEnclosure::SelectorPair(pair.first, pair.second));
        }
        Common::shared_ptr<Core::Device> shared(enclosure);
        Core::DevicePublisher::Publish(*controller, shared);
        return shared;
    }

    Operations::DiscoverDriveCage operation;
};

// The first box answers in full, the second with blank inquiry texts, the third not at all. The
// silent box costs neither the success of the visit nor the cages of the other two.
TEST_F(CageDiscovery, OneCagePerAnsweringPairWithTheBoxIdentityAndMap) {
    Bytes first(1536, 0);
    PutText(first, BUS_VENDOR, "VASKSIM");
    PutText(first, BUS_PRODUCT, "CAGE-8          ");
    PutText(first, BUS_REVISION, "1.02");
    PutText(first, BUS_PORT, "2I");
    first[BUS_BAYS] = 8;
    // Two neighbouring drives at the start of the map's second byte, so a wrong byte or bit order
    // would show up as other numbers.
    SetDrives(first, BUS_MAP, {8, 9});
    Reply(0x65, first, Platform::Sim::kAnyUnit, 1);
    Bytes blank(1536, 0);  // inquiry texts all NULs, not valid
    PutText(blank, BUS_PORT, "3I");
    blank[BUS_BAYS] = 4;
    // The selector holds the first number of the pair in the low byte and the second in the high
    // byte: {2, 1} becomes 0x102, {1, 0} becomes 1.
    Reply(0x65, blank, Platform::Sim::kAnyUnit, 0x102);
    auto enclosure = Enclosure({{1, 0}, {2, 1}, {5, 0}});  // box 5 does not answer
    // A cast to a reference throws on a wrong type, so the test stops here and does not go on with
    // a null pointer.
    auto& box = dynamic_cast<Schema::StorageEnclosure&>(*enclosure);

    ASSERT_TRUE(operation.visit(box).IsSuccess());
    auto cages = Children(*enclosure, ATTR_VALUE_TYPE_DRIVE_CAGE);
    ASSERT_EQ(2u, cages.size());
    // Cage keys follow the owning controller's key.
    const std::string key = controller->GetAttributeText(ATTR_NAME_UNIQUE_ID);
    // The key ends in the pair's two numbers followed by the port: 1, 0 and "2I" give 102I, and
    // the second box gives 213I.
    EXPECT_EQ(key + ",DC:102I", cages[0]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ("2I", cages[0]->GetAttributeText(ATTR_NAME_PORT));
    // The padding blanks are kept; this text is not trimmed.
    EXPECT_EQ("CAGE-8          ", cages[0]->GetAttributeText(ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("VASKSIM", cages[0]->GetAttributeText(ATTR_NAME_VENDOR_ID));
    EXPECT_EQ("1.02", cages[0]->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("8", cages[0]->GetAttributeText(ATTR_NAME_DRIVE_BAYS));
    EXPECT_EQ(ATTR_VALUE_STATUS_OK, cages[0]->GetAttributeText(ATTR_NAME_STATUS));
    const auto& map = dynamic_cast<Schema::DriveCage&>(*cages[0]).GetDriveMap();
    // 16 bytes hold 128 drive numbers. The bit count in the next check rules out extra drives
    // beside 8 and 9.
    EXPECT_EQ(16u, map.GetByteLength());
    EXPECT_TRUE(map.IsBitSet(8) && map.IsBitSet(9) && map.CountSetBits() == 2);

    EXPECT_EQ(key + ",DC:213I", cages[1]->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    // Blank texts leave their attributes out altogether, while the bay count, which does not
    // depend on them, is still published.
    EXPECT_FALSE(cages[1]->HasAttribute(ATTR_NAME_PRODUCT_ID));
    EXPECT_FALSE(cages[1]->HasAttribute(ATTR_NAME_VENDOR_ID));
    EXPECT_FALSE(cages[1]->HasAttribute(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("4", cages[1]->GetAttributeText(ATTR_NAME_DRIVE_BAYS));

    // Found again: the same nodes.
    ASSERT_TRUE(operation.visit(box).IsSuccess());
    auto again = Children(*enclosure, ATTR_VALUE_TYPE_DRIVE_CAGE);
    ASSERT_EQ(2u, again.size());
    // The first list still holds its nodes, so a new cage could not have been given the same
    // address; equal pointers prove that the node was kept.
    EXPECT_EQ(cages[0].get(), again[0].get());
    EXPECT_EQ(cages[1].get(), again[1].get());
}

// A wide controller takes the map from a place named inside the reply, so that place has to be
// checked against the reply's length. A bad one empties the map but does not lose the cage.
TEST_F(CageDiscovery, WideControllerReadsTheExtendedMapAndAMapOutsideTheReplyIsEmpty) {
    UseWideController();
    Bytes inside(1536, 0);
    // Drives 200 and 255 lie beyond the 128 of the 16-byte map and can only come from the extended
    // one. From 1200 its 32 bytes end at 1232, well within the 1536.
    SetDrives(inside, 0, {200, 255}, BUS_X_MAP, 1200);
    Reply(0x65, inside, Platform::Sim::kAnyUnit, 0);
    Bytes outside(1536, 0);
    SetDrives(outside, 0, {}, BUS_X_MAP, 1520);  // 32 bytes from 1,520 pass the end
    Reply(0x65, outside, Platform::Sim::kAnyUnit, 1);
    auto enclosure = Enclosure({{0, 0}, {1, 0}});
    ASSERT_TRUE(operation.visit(dynamic_cast<Schema::StorageEnclosure&>(*enclosure)).IsSuccess());
    auto cages = Children(*enclosure, ATTR_VALUE_TYPE_DRIVE_CAGE);
    ASSERT_EQ(2u, cages.size());
    const auto& wide = dynamic_cast<Schema::DriveCage&>(*cages[0]).GetDriveMap();
    EXPECT_EQ(32u, wide.GetByteLength());
    EXPECT_TRUE(wide.IsBitSet(200) && wide.IsBitSet(255) && wide.CountSetBits() == 2);
    // 1520 + 32 is 1552, past the 1536 bytes of the reply, so nothing is read from there.
    EXPECT_EQ(0u, dynamic_cast<Schema::DriveCage&>(*cages[1]).GetDriveMap().CountSetBits());
}

// Puts simulated tape drives behind the controller and runs the tape operation on the controller
// or on a cage. AddTape prepares the drives, Identify supplies the controller's answer, and the
// visit comes last.
class TapeDiscovery : public DriveFixture {
public:
    // The defaults describe a tape that is found and fully identified, so a test sets just the
    // fields it is about. Numbers must differ when several tapes are added.
    struct Tape {
        uint16_t number = 40;
        uint8_t type = 0x01;
        std::string vendor = "VASKSIM ", special = "", serial = "TP0001";
        uint8_t peripheral = 0x01;
        bool identifies = true;
        uint8_t box = 2, bay = 5, activePath = 0, pathPresent = 0, pathFailure = 0;
        std::string port = "1I", longName;
    };

    // Builds the two answers for one drive, its inquiry data and its identify record, and
    // registers them together. Identity texts come from the first, placement and paths from the
    // second, so a tape without a record can still be recognized.
    void AddTape(const Tape& t) {
        Platform::Sim::ControllerDriveSpec spec;
        spec.number = t.number;
        spec.tape = true;
        spec.inquiry = Bytes(802, 0);
        // The standard inquiry data starts at byte 14, which puts its vendor, product and revision
        // at 14 + 8, 14 + 16 and 14 + 32.
        spec.inquiry[14] = t.peripheral;
        PutText(spec.inquiry, 22, t.vendor);
        PutText(spec.inquiry, 30, "TAPE-SIM        ");
        PutText(spec.inquiry, 46, "T100");
        PutText(spec.inquiry, 58, t.special);
        spec.inquiry[280] = t.type;
        PutText(spec.inquiry, 284, t.serial);
        // A second set of identity texts with the same widths, 8 and 16 characters before the
        // revision. The values differ from the first set, so a mix-up would show in the published
        // attributes.
        PutText(spec.inquiry, 554, "VPAGEVND");
        PutText(spec.inquiry, 562, "VPAGE-PRODUCT   ");
        PutText(spec.inquiry, 578, "V200");
        // Without this block the record stays empty, which stands for a drive whose identify
        // fails.
        if (t.identifies) {
            spec.record = Bytes(2560, 0);
            PutText(spec.record, 112, t.port);
            spec.record[114] = t.box;
            spec.record[115] = t.bay;
            for (int i = 0; i < 8; ++i) {
                // Eight rising bytes, 50 to 57, so the published WWID also shows their order.
                spec.record[142 + i] = static_cast<uint8_t>(0x50 + i);
            }
            spec.record[1736] = t.pathPresent;
            spec.record[1737] = t.pathFailure;
            spec.record[1738] = t.activePath;
            // Port names take two characters each, and eight of them fill 1739 to 1754. Two are
            // given here; the bytes written next follow directly after the eighth.
            PutText(spec.record, 1739, "1I2I");
            spec.record[1755] = 2;
            spec.record[1756] = 3;
            PutText(spec.record, 1951, t.longName);
        }
        Platform::Sim::AddControllerDrive(*sim, *records, *inquiries, spec);
    }

    // Leaves everything but the two counts at zero. They decide whether boxes are asked for their
    // drives and how a cage finds its drive numbers.
    Bytes IdentifyWith(uint8_t enclosures, uint8_t drivesPerBus = 0) {
        Bytes identify(1024, 0);
        identify[ID_ENCLOSURES] = enclosures;
        identify[ID_DRIVES_PER_BUS] = drivesPerBus;
        return identify;
    }

    Operations::DiscoverTapeDrive operation;
};

// Covers a tape directly below a controller without enclosures, then repeats the visit to show
// that the tape is found again and not added twice.
TEST_F(TapeDiscovery, TheIdentityAndPlacementOfATape) {
    Tape tape;
    // Mask 0x03 says that two paths are present and 0x02 that the second one failed, which yields
    // the path-failure status below.
    tape.pathPresent = 0x03;
    tape.pathFailure = 0x02;
    tape.activePath = 1;
    AddTape(tape);
    Set(ATTR_NAME_MULTI_PATH_SUPPORTED, ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    Identify(IdentifyWith(0));
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    auto tapes = Children(*controller, ATTR_VALUE_TYPE_TAPE_DRIVE);
    ASSERT_EQ(1u, tapes.size());
    const auto& t = tapes[0];
    EXPECT_EQ("40", t->GetAttributeText(ATTR_NAME_DEVICE_NUMBER));
    EXPECT_EQ("1I", t->GetAttributeText(ATTR_NAME_PORT));
    EXPECT_EQ("2", t->GetAttributeText(ATTR_NAME_BOX));
    EXPECT_EQ("5", t->GetAttributeText(ATTR_NAME_BAY));
    EXPECT_EQ("5051525354555657", t->GetAttributeText(ATTR_NAME_WWID));
    // Inquiry texts keep their padding blanks, as the vendor check below also shows.
    EXPECT_EQ("TAPE-SIM        ", t->GetAttributeText(ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("VASKSIM ", t->GetAttributeText(ATTR_NAME_VENDOR_ID));
    EXPECT_EQ("T100", t->GetAttributeText(ATTR_NAME_REVISION_LEVEL));
    EXPECT_EQ("VPAGE-PRODUCT   ", t->GetAttributeText(ATTR_NAME_VELMAR_PRODUCT_ID));
    EXPECT_EQ("VPAGEVND", t->GetAttributeText(ATTR_NAME_VELMAR_VENDOR_ID));
    EXPECT_EQ("V200", t->GetAttributeText(ATTR_NAME_VELMAR_REVISION_LEVEL));
    EXPECT_EQ("TP0001", t->GetAttributeText(ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ(ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE, t->GetAttributeText(ATTR_NAME_MULTI_DOMAIN_STATUS));
    // Two paths: a list text of one blank.
    EXPECT_EQ(" ", t->GetAttributeText(ATTR_NAME_MULTI_DOMAIN_PATHS));
    EXPECT_EQ(controller->GetAttributeText(ATTR_NAME_UNIQUE_ID) + ",TD:40",
              t->GetAttributeText(ATTR_NAME_UNIQUE_ID));

    // Found again: one tape, the same node.
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    auto again = Children(*controller, ATTR_VALUE_TYPE_TAPE_DRIVE);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(t.get(), again[0].get());
}

// One visit covers all rows, as each has its own drive number. The type byte decides whether a
// tape is published; vendor, special text and peripheral type decide its mode and status.
TEST_F(TapeDiscovery, DeviceTypesAndBootModes) {
    struct Case {
        uint16_t number;
        uint8_t type, peripheral;
        const char* vendor;
        const char* special;
        const char* mode;  // nullptr: not published
        const char* status;
    };
    // Types 0x01, 0x04 and 0x07 are tapes, and 0x81 shows that the top bit does not matter, while
    // 0x21 and 0x08 are passed over. The mode needs a known vendor padded with blanks to eight
    // characters and a special text starting with "DR-". Row 58 lacks the blanks, leaving zero
    // bytes, and row 59 has the wrong prefix. Given both, peripheral type 5 means enabled and 1
    // disabled.
    const Case cases[] = {
        {50, 0x81, 0x01, "VASKSIM ", "", ATTR_VALUE_PYRN_MODE_NOT_SUPPORTED, ATTR_VALUE_STATUS_OK},
        {51, 0x21, 0x01, "VASKSIM ", "", nullptr, nullptr},
        {52, 0x08, 0x01, "VASKSIM ", "", nullptr, nullptr},
        {53, 0x04, 0x01, "VASKSIM ", "", ATTR_VALUE_PYRN_MODE_NOT_SUPPORTED, ATTR_VALUE_STATUS_OK},
        {54, 0x07, 0x01, "VASKSIM ", "", ATTR_VALUE_PYRN_MODE_NOT_SUPPORTED, ATTR_VALUE_STATUS_OK},
        {55, 0x01, 0x05, "QZ      ", "DR-1", ATTR_VALUE_PYRN_MODE_SUPPORTED_ENABLED,
         ATTR_VALUE_STATUS_OK_PYRN_MODE},
        {56, 0x01, 0x01, "QZ      ", "DR-1", ATTR_VALUE_PYRN_MODE_SUPPORTED_DISABLED, ATTR_VALUE_STATUS_OK},
        {57, 0x01, 0x05, "VELMAR  ", "DR-", ATTR_VALUE_PYRN_MODE_SUPPORTED_ENABLED,
         ATTR_VALUE_STATUS_OK_PYRN_MODE},
        {58, 0x01, 0x05, "QZ", "DR-1", ATTR_VALUE_PYRN_MODE_NOT_SUPPORTED, ATTR_VALUE_STATUS_OK},
        {59, 0x01, 0x05, "QZ      ", "DX-1", ATTR_VALUE_PYRN_MODE_NOT_SUPPORTED, ATTR_VALUE_STATUS_OK},
    };
    for (const Case& c : cases) {
        Tape tape;
        tape.number = c.number;
        tape.type = c.type;
        tape.peripheral = c.peripheral;
        tape.vendor = c.vendor;
        tape.special = c.special;
        AddTape(tape);
    }
    Identify(IdentifyWith(0));
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    auto tapes = Children(*controller, ATTR_VALUE_TYPE_TAPE_DRIVE);
    // Tapes are looked up by number, so the test does not depend on the order of the children.
    for (const Case& c : cases) {
        Common::shared_ptr<Core::Device> found;
        for (const auto& t : tapes) {
            if (t->GetAttributeText(ATTR_NAME_DEVICE_NUMBER) == std::to_string(c.number)) {
                found = t;
            }
        }
        if (c.mode == nullptr) {
            EXPECT_FALSE(found) << c.number;
            continue;
        }
        // Has to be fatal, because the next lines go through the pointer.
        ASSERT_TRUE(found) << c.number;
        EXPECT_EQ(c.mode, found->GetAttributeText(ATTR_NAME_PYRN_MODE)) << c.number;
        EXPECT_EQ(c.status, found->GetAttributeText(ATTR_NAME_STATUS)) << c.number;
    }
}

// A tape is published where its number belongs: below the controller when no box claims it, below
// a cage when the cage's range or map holds it.
TEST_F(TapeDiscovery, BoxesAndCagesPlaceTapes) {
    // 96 and 111 are the two ends of the cage's range and 112 is the first number after it, so an
    // error of one at the upper end would show.
    for (uint16_t n : {5, 40, 96, 111, 112}) {
        Tape tape;
        tape.number = n;
        AddTape(tape);
    }
    // On the controller: box 0 holds tape 5.
    Bytes box(1536, 0);
    box[BUS_INQUIRY_VALID] = 1;
    SetDrives(box, BUS_MAP, {5});
    Reply(0x65, box, Platform::Sim::kAnyUnit, 0);
    // With one enclosure the controller's box 0 is asked. Its map claims drive 5, so that tape is
    // missing from the controller's own list.
    Identify(IdentifyWith(1, 0x40));
    ASSERT_TRUE(operation.visit(*controller).IsSuccess());
    EXPECT_EQ("40,96,111,112", Numbers(Children(*controller, ATTR_VALUE_TYPE_TAPE_DRIVE)));

    // A cage with identity bytes 1 and 2 and 0x40 drives per bus: 96 to 111.
    Common::shared_ptr<Core::Device> cage(new Schema::DriveCage(1, 2, "1I", PhysicalDriveMap(16)));
    Core::DevicePublisher::Publish(*controller, cage);
    ASSERT_TRUE(operation.visit(dynamic_cast<Schema::DriveCage&>(*cage)).IsSuccess());
    EXPECT_EQ("96,111", Numbers(Children(*cage, ATTR_VALUE_TYPE_TAPE_DRIVE)));

    // Without drives per bus the cage's own map decides.
    PhysicalDriveMap map(16);
    map.SetBit(40);
    Common::shared_ptr<Core::Device> mapped(new Schema::DriveCage(2, 0, "2I", map));
    Core::DevicePublisher::Publish(*controller, mapped);
    // A drives-per-bus count of 0 gives no range to compute, so the operation falls back to the
    // map, where bit 40 is the only one set.
    Identify(IdentifyWith(1, 0));
    ASSERT_TRUE(operation.visit(dynamic_cast<Schema::DriveCage&>(*mapped)).IsSuccess());
    EXPECT_EQ("40", Numbers(Children(*mapped, ATTR_VALUE_TYPE_TAPE_DRIVE)));
}

// The port text has several sources, and the rows check which one wins. The same tapes are visited
// twice, with long connector names supported and then not.
TEST_F(TapeDiscovery, PortRulesAndAFailedIdentify) {
    struct Case {
        uint16_t number;
        // Names the pass in which the row is checked; in the other pass its port is not looked at.
        bool longNames;
        std::string longName, port;
        uint8_t activePath;
        const char* expected;
    };
    const Case cases[] = {
        {60, true, "CN1     ", "1I", 0, "CN1"},
        {61, true, "        ", "1I", 0, "1I"},       // blank long name
        {62, false, "CN1     ", "??", 0, ATTR_VALUE_PORT_UNKNOWN},
        {63, true, "CN1     ", "3I", 9, "3I"},      // path beyond the eight names
    };
    for (const Case& c : cases) {
        Tape tape;
        tape.number = c.number;
        tape.longName = c.longName;
        tape.port = c.port;
        tape.activePath = c.activePath;
        AddTape(tape);
    }
    // Answers its inquiry but has no identify record, so identity and placement can be told apart.
    Tape silent;
    silent.number = 64;
    silent.identifies = false;
    AddTape(silent);
    Identify(IdentifyWith(0));
    for (bool longNames : {true, false}) {
        Set(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED, longNames ? "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE"
                                                                : "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_FALSE");
        // The second pass meets tapes that are already published, so the port of row 62 must be
        // worked out anew and not kept from the first pass.
        ASSERT_TRUE(operation.visit(*controller).IsSuccess());
        for (const auto& t : Children(*controller, ATTR_VALUE_TYPE_TAPE_DRIVE)) {
            const int number = std::stoi(t->GetAttributeText(ATTR_NAME_DEVICE_NUMBER));
            for (const Case& c : cases) {
                if (c.number == number && c.longNames == longNames) {
                    EXPECT_EQ(c.expected, t->GetAttributeText(ATTR_NAME_PORT)) << number;
                }
            }
            if (number == 64) {
                // Without a record, box and bay are published as unknown, while WWID and port are
                // left out. The serial number comes from the inquiry data and is still there.
                EXPECT_EQ(ATTR_VALUE_BOX_UNKNOWN, t->GetAttributeText(ATTR_NAME_BOX));
                EXPECT_EQ(ATTR_VALUE_BAY_UNKNOWN, t->GetAttributeText(ATTR_NAME_BAY));
                EXPECT_FALSE(t->HasAttribute(ATTR_NAME_WWID));
                EXPECT_FALSE(t->HasAttribute(ATTR_NAME_PORT));
                EXPECT_EQ("TP0001", t->GetAttributeText(ATTR_NAME_SERIAL_NUMBER));
            }
        }
    }
}

// Without the controller's identify data the visit stops before any drive is published, even
// though a tape is waiting.
TEST_F(TapeDiscovery, AFailedControllerIdentifyIsRecordedAndPublishesNothing) {
    AddTape(Tape());
    sim->ScriptControllerReply(Platform::Sim::CheckCondition(Platform::Sim::SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0),
                               1, 0x11);
    Core::OperationReturn result = operation.visit(*controller);
    EXPECT_FALSE(result.IsSuccess());
    // The sense data of the refused command is carried into the result, so a caller can see why
    // the visit failed.
    EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_TRUE(Children(*controller, ATTR_VALUE_TYPE_TAPE_DRIVE).empty());
    // A failed visit does not make the operation unavailable; its filter still accepts the device.
    EXPECT_TRUE(operation.GetFilter()->apply(device).available);
}

} // namespace
