// The location hint of the one controller model with known bay places, and
// the nominal block counts: table hits and the rounding rule.
#include "operations/enclosures/drive_info/location_and_capacity.h"

#include "core/attributes/attribute_value.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/pair.h"
#include "schema/drives/drive_devices.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name and value pair in the form that SetAttribute takes. The cases build it straight from
// their text constants.
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Returned as the base device type, which is what the tested functions are given. The hint test
// also uses such an object in the controller's place, where only its name attribute is set.
Common::shared_ptr<Core::Device> Drive() {
    return Common::shared_ptr<Core::Device>(new Schema::PhysicalDrive("pd", 3, 2));
}

// A null pointer means that the attribute is never set, which is a different input from an empty
// text.
struct HintCase {
    const char* controllerName; // nullptr: no name
    const char* box;            // nullptr: absent
    const char* bay;
    const char* expected;
};

// Box and bay are matched as exact texts and not as numbers: 06, 00 and a 6 with a trailing space
// all give no hint. Model, box and bay must all match, so each miss changes one of them from a
// case that hits.
TEST(DriveLocationHint, OnlyBoxZeroBaysSixAndSevenOfTheOneModel) {
    const char* model = ATTR_VALUE_CONTROLLER_NAME_CARVELLO;
    const HintCase cases[] = {
        {model, "0", "6", ATTR_VALUE_LOCATION_HINT_FARTHEST_FROM_MEMORY},
        {model, "0", "7", ATTR_VALUE_LOCATION_HINT_CLOSEST_TO_MEMORY},
        {model, "0", "5", ATTR_VALUE_LOCATION_HINT_NONE},
        {model, "1", "6", ATTR_VALUE_LOCATION_HINT_NONE},
        {model, "0", "06", ATTR_VALUE_LOCATION_HINT_NONE},
        {model, "0", "6 ", ATTR_VALUE_LOCATION_HINT_NONE},
        {model, "00", "7", ATTR_VALUE_LOCATION_HINT_NONE},
        {model, nullptr, "6", ATTR_VALUE_LOCATION_HINT_NONE},
        {model, "0", nullptr, ATTR_VALUE_LOCATION_HINT_NONE},
        {ATTR_VALUE_CONTROLLER_NAME_TOLVARN, "0", "6", ATTR_VALUE_LOCATION_HINT_NONE},
        {nullptr, "0", "7", ATTR_VALUE_LOCATION_HINT_NONE},
    };
    for (const HintCase& c : cases) {
        // Both objects are new for every case, so an attribute skipped below is truly absent.
        Common::shared_ptr<Core::Device> controller = Drive();
        if (c.controllerName != nullptr) {
            controller->SetAttribute(Attribute(ATTR_NAME_CONTROLLER_NAME, c.controllerName));
        }
        Common::shared_ptr<Core::Device> drive = Drive();
        if (c.box != nullptr) {
            drive->SetAttribute(Attribute(ATTR_NAME_BOX, c.box));
        }
        if (c.bay != nullptr) {
            drive->SetAttribute(Attribute(ATTR_NAME_BAY, c.bay));
        }
        EXPECT_EQ(c.expected, GetDriveLocationHint(controller, *drive))
            << (c.controllerName ? c.controllerName : "-") << " box " << (c.box ? c.box : "-")
            << " bay " << (c.bay ? c.bay : "-");
    }
}

// Box 0 and bay 6 would give a hint on the right model, so the result here depends on the null
// controller pointer alone.
TEST(DriveLocationHint, NoControllerGivesNone) {
    Common::shared_ptr<Core::Device> drive = Drive();
    drive->SetAttribute(Attribute(ATTR_NAME_BOX, "0"));
    drive->SetAttribute(Attribute(ATTR_NAME_BAY, "6"));
    EXPECT_EQ(ATTR_VALUE_LOCATION_HINT_NONE,
              GetDriveLocationHint(Common::shared_ptr<Core::Device>(), *drive));
}

// The total and the block size are texts because the function reads them from attributes. An
// absent block size counts as 512, as the two cases for 999 show.
struct BlocksCase {
    const char* total;     // nullptr: absent
    const char* blockSize; // nullptr: absent
    const char* expected;
};

// A total found in the table gives its listed count; the match is on the text, so a leading zero
// misses. Otherwise the size is cut to one decimal in decimal units, read again in binary units
// and raised to the next multiple of ten. For 976773169 blocks: 500.107 GB, cut to 500.1, times
// 2^30 and divided by 512 gives 1048785715.2, so 1048785720.
TEST(MarketingBlocks, TableHitsAndTheRule) {
    const BlocksCase cases[] = {
        {"976773168", nullptr, "1048576000"},
        {"976773168", "4096", "1048576000"},  // a hit ignores the block size
        {"585929308", nullptr, "629145600"},
        {"644700", nullptr, "675840"},
        {"7814037168", nullptr, "8589934592"},
        {"976773169", nullptr, "1048785720"}, // one above a key takes the rule
        {"0976773168", nullptr, "1048785720"},
        {"999", nullptr, "1030"},             // 511.488 -> 511.4 -> 1022.8 -> 1030
        {"999", "512", "1030"},
        {"0", nullptr, "10"},                 // an exact multiple of ten gains ten
        {"1000", "4096", "1030"},             // 4.096 MB -> 4.0 -> 4194304 / 4096 = 1024
        {"2", "500", "10"},                   // 1 KB -> 1.0 -> 1024 / 500 = 2
        {nullptr, nullptr, ""},
    };
    for (const BlocksCase& c : cases) {
        // A new drive for each case keeps the block size of one case from reaching the next. With
        // no total at all the result is an empty text.
        Common::shared_ptr<Core::Device> drive = Drive();
        if (c.total != nullptr) {
            drive->SetAttribute(Attribute(ATTR_NAME_TOTAL_BLOCKS, c.total));
        }
        if (c.blockSize != nullptr) {
            drive->SetAttribute(Attribute(ATTR_NAME_BLOCK_SIZE, c.blockSize));
        }
        EXPECT_EQ(c.expected, GetMarketingBlocks(*drive))
            << (c.total ? c.total : "-") << " / " << (c.blockSize ? c.blockSize : "-");
    }
}

// The rule divides by the block size, so zero has to be caught before it. The count comes back as
// it was reported: 12345 is not even raised to a multiple of ten.
TEST(MarketingBlocks, BlockSizeZeroKeepsTheReportedCount) {
    Common::shared_ptr<Core::Device> drive = Drive();
    drive->SetAttribute(Attribute(ATTR_NAME_TOTAL_BLOCKS, "12345"));
    drive->SetAttribute(Attribute(ATTR_NAME_BLOCK_SIZE, "0"));
    EXPECT_EQ("12345", GetMarketingBlocks(*drive));
}

} // namespace
