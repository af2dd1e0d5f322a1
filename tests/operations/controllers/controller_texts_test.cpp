/*
 * Checks two functions that turn controller data into display text: one picks a marketing name
 * from a device's attributes, the other derives a battery status from the raw bytes of a cache
 * status reply. Both are driven by tables of cases whose label is printed when a row fails, and
 * each row gets its own device or reply, so rows can be added or reordered freely. A further test
 * checks the contents of the name table itself.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_composite.h"
#include "foundation/cloneable.h"
#include "foundation/pair.h"
#include "operations/controllers/battery_status_text.h"
#include "operations/controllers/marketing_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// The smallest concrete device that can hold attributes, which is all the name lookup reads.
// Passing the class to its own base lets that base supply the cloning.
class PlainDevice : public Common::CloneableInherit<Core::DeviceComposite,
                                                    Common::shared_ptr<Core::Device>, PlainDevice> {
public:
    std::string GetKey() const override { return "plain"; }
    void AcceptOperation(Core::OperationReturn&, Core::VisitorDevice&) override {}
};

// A name with a row in the table yields that row's text, even if it is empty. A name without a row
// falls back to the identification texts, and a missing name or a missing product gives the
// default.
TEST(MarketingName, RowsFallbackAndDefault) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* text;
    };
    const char* NAME = ATTR_NAME_CONTROLLER_NAME;
    const char* VENDOR = ATTR_NAME_CONTROLLER_VENDOR_ID;
    const char* PRODUCT = ATTR_NAME_CONTROLLER_PRODUCT_ID;
    const char* FAMILY = ATTR_NAME_FAMILY_ID;
    // The fallback trims both ends of each part and joins them with single spaces: "  VEND   ", "
    // FAM " and "PROD 12     " become "VEND FAM PROD 12", with the inner space kept. A missing
    // family leaves no double space behind.
    const std::vector<Case> cases = {
        {"no name, identification texts present", {{VENDOR, "V"}, {PRODUCT, "P"}}, "Tessel Array"},
        {"generic", {{NAME, ATTR_VALUE_CONTROLLER_NAME_GENERIC}}, "Tessel RAID/HBA Controller"},
        {"an empty row wins", {{NAME, ATTR_VALUE_CONTROLLER_NAME_GENERIC_PRAVEL}, {VENDOR, "V"}, {PRODUCT, "P"}}, ""},
        {"durna family shares one text", {{NAME, ATTR_VALUE_CONTROLLER_NAME_DURNA_8E}}, "Tessel RAID Durna Series"},
        {"no row: vendor, family, product trimmed",
         {{NAME, "UNLISTED"}, {VENDOR, "  VEND   "}, {FAMILY, " FAM "}, {PRODUCT, "PROD 12     "}},
         "VEND FAM PROD 12"},
        {"no row, no family", {{NAME, "UNLISTED"}, {VENDOR, "VEND "}, {PRODUCT, " PROD"}}, "VEND PROD"},
        {"no row, no product", {{NAME, "UNLISTED"}, {VENDOR, "VEND"}, {FAMILY, "F"}}, "Tessel Array"},
    };
    for (const Case& c : cases) {
        PlainDevice device;
        for (const auto& attribute : c.attributes) {
            device.SetAttribute(Attribute(attribute.first, attribute.second));
        }
        EXPECT_EQ(c.text, LookupMarketingName(device)) << c.what;
        // Counting after the lookup catches one that stores its result on the device. It relies on
        // a new PlainDevice starting without attributes.
        std::size_t count = 0;
        for (auto it = device.AttributesBegin(); it != device.AttributesEnd(); ++it) {
            ++count;
        }
        EXPECT_EQ(c.attributes.size(), count) << c.what; // nothing added
    }
}

TEST(MarketingName, TheTableHoldsItsRowsOnce) {
    PlainDevice device;
    device.SetAttribute(Attribute(ATTR_NAME_CONTROLLER_NAME, ATTR_VALUE_CONTROLLER_NAME_GENERIC));
    // One lookup runs before the table is read and two more before its size is checked again, so a
    // table that grew with use would exceed 84 rows.
    LookupMarketingName(device);
    const auto& table = MarketingNameTable();
    // The set drops repeated texts. The 8 Durna rows share one text, which accounts for 84 - 7 =
    // 77, so the remaining 76 rows must all have texts of their own.
    std::set<std::string> texts;
    std::size_t rows = 0;
    std::size_t durna = 0;
    for (const auto& row : table) {
        ++rows;
        texts.insert(row.second);
        // The prefix is exactly 32 characters long; the length has to change along with the
        // literal.
        if (row.first.compare(0, 32, "ATTR_VALUE_CONTROLLER_NAME_DURNA") == 0) {
            ++durna;
            EXPECT_EQ("Tessel RAID Durna Series", row.second);
        }
    }
    EXPECT_EQ(84u, rows);
    EXPECT_EQ(77u, texts.size());
    EXPECT_EQ(8u, durna);
    EXPECT_EQ(LookupMarketingName(device), LookupMarketingName(device));
    EXPECT_EQ(84u, MarketingNameTable().Size());
}

// A missing board or battery count gives an empty text. After that a failure wins, then the number
// of set status bits must equal the battery count for OK, and anything else is not fully charged.
// With count 1 and status 0x0003, two bits are set, so the match is exact and not "at least".
TEST(BatteryStatus, FourRulesInOrder) {
    struct Case {
        const char* what;
        uint16_t count, status, failed;
        uint8_t board;
        const char* text;
    };
    const Case cases[] = {
        {"no board", 2, 0x0003, 0, 0, ""},
        {"no battery", 0, 0x0003, 0, 1, ""},
        {"two good", 2, 0x0003, 0, 1, ATTR_VALUE_BATTERY_STATUS_OK},
        {"one of two good", 2, 0x0001, 0, 1, ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED},
        {"more good bits than batteries", 1, 0x0003, 0, 1, ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED},
        {"failure before the count", 2, 0x0003, 1, 1, ATTR_VALUE_BATTERY_STATUS_FAILED},
        {"sixteen good", 16, 0xFFFF, 0, 1, ATTR_VALUE_BATTERY_STATUS_OK},
    };
    for (const Case& c : cases) {
        Common::copy_ptr<Dictionary::CACHE_CONFIG_STATUS> reply;
        unsigned char* bytes = reply.Bytes();
        // The 16-bit fields are written low byte first, so a count of 16 becomes 0x10 at offset 40
        // and 0x00 at 41. Writing single bytes fixes the offsets independently of the host's byte
        // order. The highest offset used is 210, so a default reply must hold at least 211 bytes.
        bytes[40] = static_cast<unsigned char>(c.count);
        bytes[41] = static_cast<unsigned char>(c.count >> 8);
        bytes[42] = static_cast<unsigned char>(c.status);
        bytes[43] = static_cast<unsigned char>(c.status >> 8);
        bytes[208] = static_cast<unsigned char>(c.failed);
        bytes[209] = static_cast<unsigned char>(c.failed >> 8);
        bytes[210] = c.board;
        EXPECT_EQ(c.text, BatteryStatusText(reply)) << c.what;
    }
    // A reply too short to reach the board byte reads as no board.
    Common::copy_ptr<Dictionary::CACHE_CONFIG_STATUS> shortReply(std::uint64_t(100));
    // Count 2 and status 3 are the values of the "two good" row, which yields OK. Only the missing
    // board byte, at offset 210 of a 100-byte reply, can therefore explain the empty text.
    shortReply.Bytes()[40] = 2;
    shortReply.Bytes()[42] = 3;
    EXPECT_EQ("", BatteryStatusText(shortReply));
}

} // namespace
