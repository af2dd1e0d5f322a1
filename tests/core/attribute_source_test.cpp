/*
 * Tests a set of attributes keyed by name: lookup, replacement, removal, merging, copying and the
 * checks made on attribute texts. Reads and writes of the same name alternate on one set, so an
 * answer kept from an earlier lookup would show up as a wrong later read. Rules with many input
 * forms run from tables, with a fresh set for each case. A subclass that records its writes shows
 * that merging and conditional setting go through the virtual SetAttribute.
 */
#include "core/attributes/attribute_source.h"

#include "core/constants/names.h"
#include "foundation/pair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Core::AttributeSource;
using Core::AttributeValue;
// The name and value pair that SetAttribute takes; plain text converts to an AttributeValue when
// the pair is built.
typedef Common::pair<std::string, AttributeValue> Attribute;

// Returns the names in iteration order, so comparing the result checks the order as well as the
// contents.
std::vector<std::string> Names(const AttributeSource& set) {
    std::vector<std::string> names;
    for (auto it = set.AttributesBegin(); it != set.AttributesEnd(); ++it) {
        names.push_back(it->first);
    }
    return names;
}

// A missing attribute reads as empty text and is neither true nor false. Only HasAttribute tells
// it from an attribute that is present with an empty text.
TEST(AttributeSourceTest, EmptySetAnswersDefaults) {
    AttributeSource set;
    EXPECT_FALSE(set.HasAttribute(ATTR_NAME_STATUS));
    EXPECT_EQ(set.GetAttributeText(ATTR_NAME_STATUS), "");
    EXPECT_EQ(set.GetAttribute(ATTR_NAME_STATUS).ToString(), "");
    // The return value tells whether there was anything to remove.
    EXPECT_FALSE(set.RemoveAttribute(ATTR_NAME_STATUS));
    EXPECT_FALSE(set.IsAttributeTrue(ATTR_NAME_NCQ_ENABLED));
    EXPECT_FALSE(set.IsAttributeFalse(ATTR_NAME_NCQ_ENABLED));
    // False although GetAttributeText gives the same empty text: equality also requires the
    // attribute to be present.
    EXPECT_FALSE(set.AttributeEquals(ATTR_NAME_STATUS, ""));
    EXPECT_TRUE(Names(set).empty());
}

TEST(AttributeSourceTest, KeepsOneAttributePerNameInByteOrder) {
    AttributeSource set;
    set.SetAttribute(Attribute(ATTR_NAME_TYPE, "first"));
    set.SetAttribute(Attribute("ATTR_NAME_STATUS_DETAIL", "x"));
    set.SetAttribute(Attribute(ATTR_NAME_STATUS, "y"));
    set.SetAttribute(Attribute("ATTR_NAME_\xC3\x84", "high byte")); // sorts after every ASCII name
    set.SetAttribute(Attribute("ATTR_NAME_STAT", "z"));
    // The sixth call but only the fifth name: it replaces the value "first" and adds no entry.
    set.SetAttribute(Attribute(ATTR_NAME_TYPE, "second"));

    // A name sorts before a longer one that starts with it, hence STAT, STATUS, STATUS_DETAIL.
    // Bytes compare as unsigned: \xC3 is 195 and comes after 'T', which is 84; as a negative char
    // it would come first.
    std::vector<std::string> expected = {"ATTR_NAME_STAT", "ATTR_NAME_STATUS",
                                         "ATTR_NAME_STATUS_DETAIL", "ATTR_NAME_TYPE",
                                         "ATTR_NAME_\xC3\x84"};
    EXPECT_EQ(Names(set), expected);
    EXPECT_EQ(set.GetAttributeText(ATTR_NAME_TYPE), "second");
}

TEST(AttributeSourceTest, RemoveThenSetAgain) {
    AttributeSource set;
    set.SetAttribute(Attribute(ATTR_NAME_STATUS, "a"));
    ASSERT_TRUE(set.HasAttribute(ATTR_NAME_STATUS)); // the cache now holds the entry
    EXPECT_TRUE(set.RemoveAttribute(ATTR_NAME_STATUS));
    // The same name was found just before the removal, so a remembered entry must not outlive the
    // attribute.
    EXPECT_FALSE(set.HasAttribute(ATTR_NAME_STATUS));
    EXPECT_EQ(set.GetAttributeText(ATTR_NAME_STATUS), "");
    EXPECT_FALSE(set.RemoveAttribute(ATTR_NAME_STATUS));

    set.SetAttribute(Attribute(ATTR_NAME_STATUS, "b"));
    EXPECT_TRUE(set.HasAttribute(ATTR_NAME_STATUS));
    EXPECT_EQ(set.GetAttributeText(ATTR_NAME_STATUS), "b");
}

TEST(AttributeSourceTest, ReadsAfterAnAbsentLookupSeeLaterInserts) {
    AttributeSource set;
    EXPECT_FALSE(set.HasAttribute(ATTR_NAME_TYPE)); // remembered as absent
    // An unrelated name goes in first, then the one that was looked up; the earlier miss must not
    // hide either of them.
    set.SetAttribute(Attribute(ATTR_NAME_STATUS, "other"));
    set.SetAttribute(Attribute(ATTR_NAME_TYPE, "now here"));
    EXPECT_EQ(set.GetAttributeText(ATTR_NAME_TYPE), "now here");

    // Replacing a value in place is seen by the next read too.
    EXPECT_EQ(set.GetAttributeText(ATTR_NAME_STATUS), "other");
    set.SetAttribute(Attribute(ATTR_NAME_STATUS, "replaced"));
    EXPECT_EQ(set.GetAttributeText(ATTR_NAME_STATUS), "replaced");
}

// With allowEmpty false, a value with an empty text leaves the set as it was: it neither creates
// the attribute nor overwrites an old value.
TEST(AttributeSourceTest, SetIfNotEmptySkipsEmptyTexts) {
    struct Case {
        const char* what;
        // Whether the set already holds the text "old" before the call.
        bool present;
        // Emptiness is judged by the text, not by the held type: an empty list is skipped, while
        // the number 0 has the text "0" and is stored.
        AttributeValue value;
        bool allowEmpty;
        bool expectPresent;
        std::string expectText;
    } cases[] = {
        {"empty skipped, absent stays absent", false, AttributeValue(""), false, false, ""},
        {"empty skipped, old value kept", true, AttributeValue(""), false, true, "old"},
        {"empty list text skipped", true, AttributeValue(Common::list<AttributeValue>()), false,
         true, "old"},
        {"empty allowed replaces", true, AttributeValue(""), true, true, ""},
        {"text set", false, AttributeValue("new"), false, true, "new"},
        {"number set", true, AttributeValue(0u), false, true, "0"},
    };
    for (const Case& c : cases) {
        AttributeSource set;
        if (c.present) {
            set.SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "old"));
        }
        set.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_SERIAL_NUMBER, c.value), c.allowEmpty);
        EXPECT_EQ(set.HasAttribute(ATTR_NAME_SERIAL_NUMBER), c.expectPresent) << c.what;
        EXPECT_EQ(set.GetAttributeText(ATTR_NAME_SERIAL_NUMBER), c.expectText) << c.what;
    }
}

// The suffix is read at the name's length plus one. ATTR_NAME_NCQ_ENABLED has 21 characters, so
// reading starts at offset 22, just behind "ATTR_VALUE_NCQ_ENABLED", and the rest must be exactly
// "_TRUE" or "_FALSE". The 22 characters before it are not compared. One character fewer shifts
// the rest to "TRUE", which does not match.
TEST(AttributeSourceTest, TrueAndFalseTestsReadTheSuffixAfterTheNameLength) {
    struct Case {
        const char* value; // null: attribute absent
        // The two answers are not opposites: absent, short or misspelt values give false for both.
        bool isTrue;
        bool isFalse;
    } cases[] = {
        {"ATTR_VALUE_NCQ_ENABLED_TRUE", true, false},
        {"ATTR_VALUE_NCQ_ENABLED_FALSE", false, true},
        {"ATTR_VALUE_NCQ_ENABLED_TRUEX", false, false},
        {"ATTR_VALUE_NCQ_ENABLED_TRU", false, false},
        {"", false, false},
        {"ATTR_VALUE_NCQ_ENABLED", false, false},     // exactly name length + 1
        {"0123456789012345678901_TRUE", true, false}, // any 22 characters
        {"0123456789012345678901_FALSE", false, true},
        {"ATTR_VALUE_NCQ_ENABLE_TRUE", false, false}, // one character short
        {nullptr, false, false},
    };
    for (const Case& c : cases) {
        AttributeSource set;
        if (c.value != nullptr) {
            set.SetAttribute(Attribute(ATTR_NAME_NCQ_ENABLED, c.value));
        }
        // A null pointer must not reach the std::string constructor, so the absent case gets a
        // label of its own.
        std::string what = c.value == nullptr ? "(absent)" : c.value;
        EXPECT_EQ(set.IsAttributeTrue(ATTR_NAME_NCQ_ENABLED), c.isTrue) << what;
        EXPECT_EQ(set.IsAttributeFalse(ATTR_NAME_NCQ_ENABLED), c.isFalse) << what;
    }
}

TEST(AttributeSourceTest, EqualsComparesTextOfPresentAttributes) {
    AttributeSource set;
    set.SetAttribute(Attribute("ATTR_NAME_COUNT", AttributeValue(5u)));
    set.SetAttribute(Attribute("ATTR_NAME_TEXT", AttributeValue("5")));
    set.SetAttribute(Attribute("ATTR_NAME_EMPTY", AttributeValue("")));
    EXPECT_TRUE(set.AttributeEquals("ATTR_NAME_COUNT", "5"));
    EXPECT_TRUE(set.AttributeEquals("ATTR_NAME_TEXT", "5"));
    // The number 5 and the text "5" both equal "5" by text, yet they differ as values because
    // their held types differ.
    EXPECT_NE(set.GetAttribute("ATTR_NAME_COUNT"), set.GetAttribute("ATTR_NAME_TEXT"));
    EXPECT_TRUE(set.AttributeEquals("ATTR_NAME_EMPTY", ""));
    EXPECT_FALSE(set.AttributeEquals("ATTR_NAME_ABSENT", ""));
    // The comparison is exact; a trailing blank is not trimmed.
    EXPECT_FALSE(set.AttributeEquals("ATTR_NAME_TEXT", "5 "));
}

TEST(AttributeSourceTest, SetAttributesMergesAndCopiesAreIndependent) {
    AttributeSource target;
    target.SetAttribute(Attribute(ATTR_NAME_STATUS, "kept"));
    target.SetAttribute(Attribute(ATTR_NAME_TYPE, "old"));
    AttributeSource source;
    source.SetAttribute(Attribute(ATTR_NAME_TYPE, "new"));
    source.SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "S1"));

    // Names found only in the target stay, shared names take the source's value and new names are
    // added, which leaves three attributes here.
    target.SetAttributes(source);
    EXPECT_EQ(target.GetAttributeText(ATTR_NAME_STATUS), "kept");
    EXPECT_EQ(target.GetAttributeText(ATTR_NAME_TYPE), "new");
    EXPECT_EQ(target.GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "S1");

    target.SetAttributes(target); // merging a set into itself changes nothing
    EXPECT_EQ(Names(target).size(), 3u);

    AttributeSource copy(target);
    // The changes to the copy must not show in target, which is read again below.
    copy.SetAttribute(Attribute(ATTR_NAME_TYPE, "changed"));
    copy.RemoveAttribute(ATTR_NAME_STATUS);
    EXPECT_EQ(target.GetAttributeText(ATTR_NAME_TYPE), "new");
    EXPECT_TRUE(target.HasAttribute(ATTR_NAME_STATUS));

    AttributeSource assigned;
    // An attribute that target lacks, so the comparison below fails if assignment merges instead
    // of replacing the contents.
    assigned.SetAttribute(Attribute("ATTR_NAME_GONE", "x"));
    assigned = target;
    EXPECT_EQ(Names(assigned), Names(target));

    target.ClearAttributes();
    EXPECT_TRUE(Names(target).empty());
    // A lookup by name as well as the iteration, since a remembered entry would not show in the
    // list of names.
    EXPECT_FALSE(target.HasAttribute(ATTR_NAME_TYPE));
}

// A set that records every SetAttribute reaching its virtual slot.
class RecordingSource : public AttributeSource {
public:
    void SetAttribute(const Attribute& attribute) override {
        names.push_back(attribute.first);
        // The qualified call stores the attribute; without the class name the method would call
        // itself without end.
        AttributeSource::SetAttribute(attribute);
    }
    // Holds the names in call order with repeats, so two writes of one name stay visible although
    // the set keeps one entry.
    std::vector<std::string> names;
};

TEST(AttributeSourceTest, MergingAndSettingIfNotEmptyGoThroughTheVirtualSlot) {
    AttributeSource source;
    source.SetAttribute(Attribute(ATTR_NAME_TYPE, "t"));
    source.SetAttribute(Attribute(ATTR_NAME_STATUS, "s"));
    RecordingSource target;
    target.SetAttributes(source);
    // The merge walks the source in name order, so STATUS is recorded before TYPE although TYPE
    // was set first.
    EXPECT_EQ(target.names, (std::vector<std::string>{ATTR_NAME_STATUS, ATTR_NAME_TYPE}));

    target.names.clear();
    target.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_SERIAL_NUMBER, ""), false);
    // A skipped empty value does not reach SetAttribute at all.
    EXPECT_TRUE(target.names.empty());
    target.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_SERIAL_NUMBER, ""), true);
    target.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_SERIAL_NUMBER, "S1"), false);
    // One entry for each of the two accepted calls: the empty text that was allowed, then "S1".
    EXPECT_EQ(target.names,
              (std::vector<std::string>{ATTR_NAME_SERIAL_NUMBER, ATTR_NAME_SERIAL_NUMBER}));
}

} // namespace
