/*
 * Tests the value type that attributes hold: the text of each held type, equality, typed reads and
 * copying. Text and identity are separate: a number and a text may print alike and still differ as
 * values, while a comparison with plain text goes by the printed form. Lists are a special case,
 * because their elements print through the Convertible base, whose text is empty.
 */
#include "core/attributes/attribute_value.h"

#include "core/constants/names.h"
#include "core/operations/operation_return.h"
#include "foundation/any.h"
#include "foundation/convertible.h"
#include "foundation/list.h"
#include "foundation/map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Core::AttributeValue;

// Mixes texts and a number. The tests rely on its size of 3 and on "a" being the first element.
Common::list<AttributeValue> ThreeValues() {
    Common::list<AttributeValue> values;
    values.PushBack(AttributeValue("a"));
    values.PushBack(AttributeValue(static_cast<unsigned int>(7)));
    values.PushBack(AttributeValue("c"));
    return values;
}

TEST(AttributeValueTest, EveryHeldTypeHasItsTextForm) {
    Common::map<std::string, AttributeValue> nested;
    nested[ATTR_NAME_TYPE] = AttributeValue("x");
    Common::list<Core::OperationReturn> results;
    results.PushBack(Core::OperationReturn());
    results.PushBack(Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE));
    // Cast to const char* below, so the holder stores a pointer to these characters and not a copy
    // of them.
    static const char cText[] = "pointer";

    struct Case {
        const char* what;
        // Some cases pass a Common::Any instead of the plain value; such a value prints by the
        // type inside the holder, and an empty holder prints as empty text.
        AttributeValue value;
        // A double prints with six decimals. Lists show only the blanks between their empty
        // element texts: three elements give two blanks, two give one. A map gives the empty text.
        std::string text;
    } cases[] = {
        {"default", AttributeValue(), ""},
        {"std::string", AttributeValue(std::string("ATTR_VALUE_STATUS_SUCCESS")),
         "ATTR_VALUE_STATUS_SUCCESS"},
        {"C text", AttributeValue("abc"), "abc"},
        {"null C text", AttributeValue(static_cast<const char*>(nullptr)), ""},
        {"unsigned char", AttributeValue(static_cast<unsigned char>(200)), "200"},
        {"unsigned short", AttributeValue(static_cast<unsigned short>(65535)), "65535"},
        {"unsigned int", AttributeValue(4294967295u), "4294967295"},
        {"double", AttributeValue(1.5), "1.500000"},
        // Lists print each element's base text (empty) joined by blanks.
        {"list of three values", AttributeValue(ThreeValues()), "  "},
        {"empty list", AttributeValue(Common::list<AttributeValue>()), ""},
        {"nested map", AttributeValue(nested), ""},
        {"list of two results", AttributeValue(results), " "},
        {"64-bit through the holder", AttributeValue(Common::Any(18446744073709551615ull)),
         "18446744073709551615"},
        {"int through the holder", AttributeValue(Common::Any(-2147483647 - 1)), "-2147483648"},
        {"C-text pointer through the holder",
         AttributeValue(Common::Any(static_cast<const char*>(cText))), "pointer"},
        {"empty holder", AttributeValue(Common::Any()), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.ToString(), c.text) << c.what;
    }
}

// The value's text comes from ToString only: the class leaves
// Common::Convertible's own text conversion alone, so seen as a Convertible a
// value (or a result) reads as the empty text, as lists print their elements.
TEST(AttributeValueTest, TheConvertibleTextConversionStaysEmpty) {
    AttributeValue text("ATTR_VALUE_STATUS_SUCCESS");
    AttributeValue number(7u);
    // The static type selects the conversion: through this base reference the text is empty, on
    // the object itself it is the value's text. If the base conversion returned the value's text,
    // the list texts expected above would change too.
    const Common::Convertible& textAsConvertible = text;
    const Common::Convertible& numberAsConvertible = number;
    EXPECT_EQ(textAsConvertible.ToString(), "");
    EXPECT_EQ(numberAsConvertible.ToString(), "");
    EXPECT_EQ(text.ToString(), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(AttributeValue(7u).ToString(), "7"); // also on a temporary

    Core::OperationReturn result;
    const Common::Convertible& resultAsConvertible = result;
    EXPECT_EQ(resultAsConvertible.ToString(), "");
}

TEST(AttributeValueTest, EqualityComparesHeldTypeAndContents) {
    // A C text is copied into a std::string, so both forms are one value.
    char buffer[] = "ATTR_VALUE_STATUS_SUCCESS";
    AttributeValue fromC(buffer);
    buffer[0] = 'X'; // the value kept its own copy
    EXPECT_EQ(fromC, AttributeValue(std::string("ATTR_VALUE_STATUS_SUCCESS")));

    AttributeValue number(5u);
    AttributeValue text("5");
    // Both print as "5", but one holds a number and the other a text.
    EXPECT_NE(number, text);
    // The width of the number counts too: 5 as unsigned short is not equal to 5 as unsigned int.
    EXPECT_NE(AttributeValue(static_cast<unsigned short>(5)), number);
    EXPECT_TRUE(number == "5");
    EXPECT_TRUE(text == "5");
    EXPECT_TRUE("5" == number);
    EXPECT_FALSE(number != "5");
    EXPECT_TRUE(number != "5 ");

    // Values without a held value equal nothing, not even each other.
    AttributeValue none(Common::Any{});
    // Equality is not reflexive here, so a value with an empty holder cannot be found by comparing
    // it with itself.
    EXPECT_NE(none, none);
    // Both print as the empty text, so ToString does not tell these two apart.
    EXPECT_NE(none, AttributeValue());
}

// A read with a type other than the held one does not convert; it gives that type's empty value, 0
// for numbers and an empty list for lists.
TEST(AttributeValueTest, TypedReadsAnswerOnlyTheExactType) {
    EXPECT_EQ(AttributeValue(static_cast<unsigned short>(42)).Get<unsigned short>(), 42);
    // 42 would fit into an unsigned short, but the value holds an unsigned int, so the read gives
    // 0.
    EXPECT_EQ(AttributeValue(42u).Get<unsigned short>(), 0);
    EXPECT_EQ(AttributeValue("42").Get<unsigned short>(), 0);
    EXPECT_EQ(AttributeValue(Common::Any()).Get<unsigned short>(), 0);

    Common::list<AttributeValue> held =
        AttributeValue(ThreeValues()).Get<Common::list<AttributeValue>>();
    // Stops the test here on a wrong size, because the next line dereferences Begin().
    ASSERT_EQ(held.Size(), 3u);
    EXPECT_EQ(held.Begin()->ToString(), "a");
    EXPECT_TRUE(AttributeValue("a b c").Get<Common::list<AttributeValue>>().empty());
    // The element type is part of the held type, so a list of values cannot be read as a list of
    // results.
    EXPECT_TRUE(AttributeValue(ThreeValues()).Get<Common::list<Core::OperationReturn>>().empty());
}

TEST(AttributeValueTest, CopiesAreIndependent) {
    // Allocated on the heap so that it can be deleted before the copies are read; a copy that
    // still pointed into it would be left with freed data.
    AttributeValue* source = new AttributeValue(ThreeValues());
    AttributeValue copy(*source);
    AttributeValue assigned;
    assigned = *source;
    delete source;
    EXPECT_EQ(copy.Get<Common::list<AttributeValue>>().Size(), 3u);
    EXPECT_EQ(copy, assigned);

    AttributeValue& alias = assigned;
    // An assignment that released the old contents before copying would lose the list here.
    assigned = alias; // self-assignment keeps the value
    EXPECT_EQ(assigned.Get<Common::list<AttributeValue>>().Size(), 3u);
}

// Neither the position nor the status text of a failure counts: a has FAILURE in second place, b
// has DEVICE_DELETED in first place, and the two still compare equal.
TEST(AttributeValueTest, ListsOfResultsCompareBySuccessState) {
    Common::list<Core::OperationReturn> a;
    a.PushBack(Core::OperationReturn());
    a.PushBack(Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE));
    Common::list<Core::OperationReturn> b;
    b.PushBack(Core::OperationReturn(ATTR_VALUE_STATUS_DEVICE_DELETED));
    b.PushBack(Core::OperationReturn());
    EXPECT_EQ(AttributeValue(a), AttributeValue(b));

    Common::list<Core::OperationReturn> allGood;
    allGood.PushBack(Core::OperationReturn());
    allGood.PushBack(Core::OperationReturn());
    // A list without any failure differs from one that contains a failure.
    EXPECT_NE(AttributeValue(a), AttributeValue(allGood));
}

} // namespace
