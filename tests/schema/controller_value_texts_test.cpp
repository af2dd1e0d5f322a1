/*
 * These tests feed hand-made byte buffers and codes to the helper functions that search feature
 * pages, decide whether a mode field is present, and turn codes into attribute texts. The record
 * walk starts after a 4-byte page header and steps by 4 plus the record's length, and must stay
 * within both the stated total and the real buffer. The text helpers are tested at the edges of
 * their ranges, where a changed comparison would show. The name test works on a device's attribute
 * instead and also covers a missing attribute and a null device.
 */
#include "core/constants/attribute_values.h"
#include "schema/controller_value_texts.h"
#include "schema_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using SchemaTests::FeaturePages;
using SchemaTests::Put16;

TEST(FeatureRecordWalk, FindsTheFirstMatchingRecord) {
    FeaturePages pages(28);
    pages.AddRecord(1, 1, 4);
    std::size_t raid = pages.AddRecord(2, 1, 8);
    // 4 bytes of page header plus a first record of 4 + 4 bytes put the second one at offset 12.
    EXPECT_EQ(12u, raid);
    const auto* found = FindFeatureRecord(pages.buffer, 2, 1);
    ASSERT_NE(nullptr, found);
    // The result points into the buffer and is not a copy, so it is valid only as long as that
    // buffer is.
    EXPECT_EQ(pages.buffer.Bytes() + 12, reinterpret_cast<const unsigned char*>(found));
    // Both codes have to match: a record with first code 2 exists, but its second code is 1.
    EXPECT_EQ(nullptr, FindFeatureRecord(pages.buffer, 2, 2));

    // A second record with the same codes is never reached.
    FeaturePages twice(40);
    std::size_t first = twice.AddRecord(2, 1, 8);
    twice.AddRecord(2, 1, 8);
    EXPECT_EQ(twice.buffer.Bytes() + first,
              reinterpret_cast<const unsigned char*>(FindFeatureRecord(twice.buffer, 2, 1)));
}

// Totals that leave no room for a record, or records that make the walk
// wrap or run past the buffer: the walk ends, inside the buffer, with none.
TEST(FeatureRecordWalk, ShortOrMalformedRepliesEndWithoutARecord) {
    struct Case {
        const char* what;
        uint16_t total;
        std::vector<std::pair<uint16_t, bool>> records; // length, is the sought record
    };
    // A length of 0xFFFC plus the 4-byte header is 0x10000, which is 0 in 16 bits and would keep
    // the walk on one record forever. A length of 502 moves the next header to 4 + 506 = 510,
    // where just 2 of its 4 bytes fit into 512. With total 16, the first record ends exactly at
    // 16, so the sought one behind it lies outside.
    const std::vector<Case> cases = {
        {"total 4: no records", 4, {{0, true}}},
        {"total 7: less than one more header", 7, {{0, true}}},
        {"total 0 (the remaining length would wrap)", 0, {{0, true}}},
        {"total 3", 3, {{0, true}}},
        {"page length 0xFFFC (a 16-bit step of 0)", 0xFFFF, {{0xFFFC, false}, {4, true}}},
        {"a total beyond the 512-byte buffer", 0xFFFF, {{502, false}, {4, true}}},
        {"a record past the total", 16, {{8, false}, {4, true}}},
    };
    for (const Case& c : cases) {
        FeaturePages pages(c.total);
        for (const auto& record : c.records) {
            pages.AddRecord(record.second ? 2 : 7, 1, record.first);
            // Stops building once another header would not fit into the 512-byte buffer. After the
            // record of length 502, next is 510 and 514 exceeds 512, so the sought record is not
            // written at all.
            if (pages.next + 4 > 512) {
                break;
            }
        }
        EXPECT_EQ(nullptr, FindFeatureRecord(pages.buffer, 2, 1)) << c.what;
    }

    // A buffer shorter than the header, and a total larger than a short
    // buffer that holds the record only past its end.
    Common::copy_ptr<Dictionary::SENSE_FEATURE> tiny(std::uint64_t(3));
    // The total is a 16-bit field at offset 2, so 3 bytes cannot even hold that.
    EXPECT_EQ(nullptr, FindFeatureRecord(tiny, 2, 1));
    Common::copy_ptr<Dictionary::SENSE_FEATURE> shortBuffer(std::uint64_t(10));
    // The claimed total of 100 would allow more records, but the next header would cover bytes 8
    // to 11 of a 10-byte buffer.
    Put16(shortBuffer, 2, 100);
    shortBuffer.Bytes()[4] = 7;
    shortBuffer.Bytes()[6] = 0; // length 0: the next header would start at 8
    EXPECT_EQ(nullptr, FindFeatureRecord(shortBuffer, 2, 1));
}

TEST(ControllerModeField, NeedsBit20AndALengthAbove292) {
    EXPECT_FALSE(ControllerModeFieldPresent(SchemaTests::Identify(0x100000, 292, 1)));
    EXPECT_TRUE(ControllerModeFieldPresent(SchemaTests::Identify(0x100000, 293, 1)));
    // 0x0FFFFF sets bits 0 to 19 and leaves bit 20 clear, so even a length of 1000 does not help.
    EXPECT_FALSE(ControllerModeFieldPresent(SchemaTests::Identify(0x0FFFFF, 1000, 1)));
    // A reply too short to hold the length field.
    Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER> shortReply(std::uint64_t(200));
    // The flags at offset 184 fit into the 200 bytes and have bit 20 set, so the answer depends on
    // the missing length field alone.
    SchemaTests::Put32(shortReply, 184, 0x100000);
    EXPECT_FALSE(ControllerModeFieldPresent(shortReply));
}

TEST(PriorityTexts, ExpandPriority) {
    EXPECT_EQ(ATTR_VALUE_EXPAND_PRIORITY_MEDIUM, ExpandPriorityText(0, 0)); // the count decides first
    // With a nonzero count, priority 0 is low, 1 to 117 medium, and 118 upwards high.
    EXPECT_EQ(ATTR_VALUE_EXPAND_PRIORITY_LOW, ExpandPriorityText(3, 0));
    EXPECT_EQ(ATTR_VALUE_EXPAND_PRIORITY_MEDIUM, ExpandPriorityText(3, 1));
    EXPECT_EQ(ATTR_VALUE_EXPAND_PRIORITY_MEDIUM, ExpandPriorityText(3, 117));
    EXPECT_EQ(ATTR_VALUE_EXPAND_PRIORITY_HIGH, ExpandPriorityText(3, 118));
    EXPECT_EQ(ATTR_VALUE_EXPAND_PRIORITY_HIGH, ExpandPriorityText(3, 255));
}

TEST(PriorityTexts, RebuildPriority) {
    struct Case {
        bool rapid;
        uint16_t count;
        uint8_t priority;
        const char* text;
    };
    // In rapid mode the codes 68 and 72 mean medium and 76 medium-high, while neighbours such as
    // 65 and 77 fall through to high. Without rapid mode the thresholds are those of the expand
    // priority. A count of 0 overrides the priority in both modes, giving high in the first and
    // medium in the second.
    const Case cases[] = {
        {true, 0, 0, ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH},
        {true, 2, 0, ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW},
        {true, 2, 64, ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW},
        {true, 2, 65, ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH},
        {true, 2, 68, ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM},
        {true, 2, 72, ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM},
        {true, 2, 76, ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH},
        {true, 2, 77, ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH},
        {true, 2, 118, ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH},
        {false, 0, 0, ATTR_VALUE_REBUILD_PRIORITY_MEDIUM},
        {false, 2, 0, ATTR_VALUE_REBUILD_PRIORITY_LOW},
        {false, 2, 64, ATTR_VALUE_REBUILD_PRIORITY_MEDIUM},
        {false, 2, 117, ATTR_VALUE_REBUILD_PRIORITY_MEDIUM},
        {false, 2, 118, ATTR_VALUE_REBUILD_PRIORITY_HIGH},
    };
    for (const Case& c : cases) {
        // The priority is cast to int for the failure message, since a uint8_t would be printed as
        // a character.
        EXPECT_EQ(c.text, RebuildPriorityText(c.rapid, c.count, c.priority))
            << c.rapid << " " << c.count << " " << int(c.priority);
    }
}

TEST(DriveSupportText, EveryCodeHasAText) {
    EXPECT_EQ(ATTR_VALUE_DKV_SUPPORT_DRIVE_SUPPORTED, DkvSupportText(0));
    EXPECT_EQ(ATTR_VALUE_DKV_SUPPORT_SATA_DRIVE_NOT_SUPPORTED, DkvSupportText(2));
    EXPECT_EQ(ATTR_VALUE_DKV_SUPPORT_UNSUPPORTED_SMR_DRIVE, DkvSupportText(7));
    // 7 is the last code with a text of its own; larger ones share the unknown text.
    EXPECT_EQ(ATTR_VALUE_DKV_SUPPORT_UNKNOWN, DkvSupportText(8));
    EXPECT_EQ(ATTR_VALUE_DKV_SUPPORT_UNKNOWN, DkvSupportText(255));
}

TEST(ControllerNameTest, FamilyPrefixOrTwoExactNames) {
    struct Case {
        const char* name; // nullptr: no attribute
        bool among;
    };
    const Case cases[] = {
        {ATTR_VALUE_CONTROLLER_NAME_BRAKK_A16, true},
        {ATTR_VALUE_CONTROLLER_NAME_BRAKK, true},
        {ATTR_VALUE_CONTROLLER_NAME_DRENSOL, true},
        {ATTR_VALUE_CONTROLLER_NAME_HOLMVAR, true},
        {"ATTR_VALUE_CONTROLLER_NAME_HOLMVAR_2", false},
        {"attr_value_controller_name_drensol", false},
        {ATTR_VALUE_CONTROLLER_NAME_NUVAST, false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        auto device = Common::shared_ptr<Core::Device>(new SchemaTests::TypedDevice("T", "d"));
        // A null name leaves the attribute unset, which is a different case from a name that does
        // not match.
        if (c.name != nullptr) {
            device->SetAttribute(
                Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_CONTROLLER_NAME, c.name));
        }
        EXPECT_EQ(c.among, IsControllerNameAmong(device)) << (c.name ? c.name : "(none)");
    }
    // A null device pointer must give false and not be dereferenced.
    EXPECT_FALSE(IsControllerNameAmong(Common::shared_ptr<Core::Device>()));
}

} // namespace
