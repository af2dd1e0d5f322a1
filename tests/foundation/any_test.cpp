// the typed value holder Common::Any.
#include "foundation/any.h"
#include "foundation/convertible.h"
#include "foundation/list.h"
#include "foundation/map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Stand-in for Core::AttributeValue: a Convertible holding an Any, equal as
// Common::Any::operator== on the held values, with the empty text form.
struct Element : Common::Convertible {
    Element() = default;
    explicit Element(const Common::Any& v) : value(v) {}
    bool operator==(const Element& other) const { return value == other.value; }
    Common::Any value;
};

typedef Common::list<Element> ElementList;
typedef Common::map<std::string, Element, Common::less<std::string>> ElementMap;

Element E(int v) {
    return Element(Common::Any(v));
}

ElementList MakeList(std::initializer_list<int> values) {
    ElementList l;
    for (int v : values) {
        l.PushBack(E(v));
    }
    return l;
}

// These are named arrays rather than literals because equal literals may be merged into one
// address. Two separate arrays have different addresses, so the table below can tell a comparison
// of pointers from one of characters.
const char kBufferA[] = "same";
const char kBufferB[] = "same";

TEST(AnyTest, EqualityAcrossTypesAndValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Common::Any left;
        Common::Any right;
        bool equal;
    };
    // The side on which a value stands matters for lists: sizes are compared, then the left
    // elements are looked up in the right list. {1, 1} against {1, 2} holds because both left ones
    // find the 1, while {1, 2} against {1, 1} fails because 2 has no partner. Numbers of different
    // types are unequal even when their values agree, as with 5 and 5u.
    const Case cases[] = {
        {"two empty holders", Common::Any(), Common::Any(), false},
        {"empty and non-empty", Common::Any(), Common::Any(1), false},
        {"non-empty and empty", Common::Any(1), Common::Any(), false},
        {"same int", Common::Any(5), Common::Any(5), true},
        {"different int", Common::Any(5), Common::Any(6), false},
        {"unsigned short 5 vs unsigned int 5", Common::Any(static_cast<unsigned short>(5)),
         Common::Any(5u), false},
        {"int 5 vs unsigned int 5", Common::Any(5), Common::Any(5u), false},
        {"unsigned char", Common::Any(static_cast<unsigned char>(200)),
         Common::Any(static_cast<unsigned char>(200)), true},
        {"unsigned long long", Common::Any(18446744073709551615ULL),
         Common::Any(18446744073709551615ULL), true},
        {"std::string equal", Common::Any(std::string("abc")), Common::Any(std::string("abc")),
         true},
        {"std::string prefix", Common::Any(std::string("abc")), Common::Any(std::string("ab")),
         false},
        {"std::string vs const char*", Common::Any(std::string("same")), Common::Any(kBufferA),
         false},
        {"const char* different buffers", Common::Any(kBufferA), Common::Any(kBufferB), false},
        {"const char* same pointer", Common::Any(kBufferA), Common::Any(kBufferA), true},
        {"double equal", Common::Any(1.5), Common::Any(1.5), true},
        {"double 0.0 and -0.0", Common::Any(0.0), Common::Any(-0.0), true},
        {"double NaN", Common::Any(nan), Common::Any(nan), false},
        {"double vs int", Common::Any(1.0), Common::Any(1), false},
        {"list same order", Common::Any(MakeList({1, 2})), Common::Any(MakeList({1, 2})), true},
        {"list other order", Common::Any(MakeList({1, 2})), Common::Any(MakeList({2, 1})), true},
        {"list duplicates not counted", Common::Any(MakeList({1, 1})),
         Common::Any(MakeList({1, 2})), true},
        {"list containment is one-directional", Common::Any(MakeList({1, 2})),
         Common::Any(MakeList({1, 1})), false},
        {"list sizes differ", Common::Any(MakeList({1})), Common::Any(MakeList({1, 1})), false},
        {"empty lists", Common::Any(ElementList()), Common::Any(ElementList()), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.name;
        // Inequality has to be the exact negation of equality, also for the NaN and empty rows,
        // where a holder differs from one built the same way.
        EXPECT_EQ(c.left != c.right, !c.equal) << c.name;
    }

    // A list whose element holds nothing never finds a partner.
    ElementList withEmpty;
    // The element wraps an empty holder, and two empty holders compare unequal. The list therefore
    // differs even from a copy of itself, unlike the list without elements in the table.
    withEmpty.PushBack(Element());
    EXPECT_FALSE(Common::Any(withEmpty) == Common::Any(withEmpty));
}

TEST(AnyTest, MapEquality) {
    // The two maps receive their keys in opposite order. The result must depend on the entries and
    // not on the order of insertion.
    ElementMap a;
    a["x"] = E(1);
    a["y"] = E(2);
    ElementMap b;
    b["y"] = E(2);
    b["x"] = E(1);
    EXPECT_TRUE(Common::Any(a) == Common::Any(b));

    ElementMap c(b);
    // Same keys as before, but "x" now maps to 3 instead of 1, so the difference lies in a value
    // alone.
    c["x"] = E(3);
    EXPECT_FALSE(Common::Any(a) == Common::Any(c));
    ElementMap d(b);
    // Both entries of the other map are present here with equal values. The extra key "z" alone
    // must make the maps unequal.
    d["z"] = E(1);
    EXPECT_FALSE(Common::Any(a) == Common::Any(d));
    EXPECT_TRUE(Common::Any(ElementMap()) == Common::Any(ElementMap()));
}

TEST(AnyTest, TextForms) {
    // The variable gives the null its type const char*. A bare nullptr has the type std::nullptr_t
    // and would not exercise the text pointer case.
    const char* nullText = nullptr;
    struct Case {
        const char* name;
        Common::Any value;
        std::string text;
    };
    // Doubles come out with six decimals. A list joins the texts of its elements with one space
    // between neighbours, and Element has an empty text, so three elements give two spaces and one
    // element gives nothing.
    const Case cases[] = {
        {"empty", Common::Any(), ""},
        {"std::string", Common::Any(std::string("hello world")), "hello world"},
        {"const char*", Common::Any("literal"), "literal"},
        {"null const char*", Common::Any(nullText), ""},
        {"unsigned short max", Common::Any(static_cast<unsigned short>(65535)), "65535"},
        {"unsigned char", Common::Any(static_cast<unsigned char>(255)), "255"},
        {"unsigned int max", Common::Any(4294967295u), "4294967295"},
        {"unsigned long long zero", Common::Any(0ULL), "0"},
        {"unsigned long long max", Common::Any(18446744073709551615ULL), "18446744073709551615"},
        {"int min", Common::Any(std::numeric_limits<int>::min()), "-2147483648"},
        {"double", Common::Any(1.5), "1.500000"},
        {"negative double", Common::Any(-0.25), "-0.250000"},
        {"list of three", Common::Any(MakeList({1, 2, 3})), "  "},
        {"list of one", Common::Any(MakeList({1})), ""},
        {"empty list", Common::Any(ElementList()), ""},
        {"map", Common::Any(ElementMap()), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.ToString(), c.text) << c.name;
    }
}

TEST(AnyTest, TypedReads) {
    Common::Any number(static_cast<unsigned short>(42));
    Common::Any text(std::string("42"));
    Common::Any empty;
    EXPECT_EQ(number.GetAs<unsigned short>(), 42);
    // A typed read does not convert: the text "42" is not parsed, and the caller gets the default
    // 0.
    EXPECT_EQ(text.GetAs<unsigned short>(), 0);
    EXPECT_EQ(number.GetAs<unsigned int>(), 0u); // another type: default
    EXPECT_EQ(empty.GetAs<int>(), 0);
    EXPECT_EQ(empty.GetAs<std::string>(), "");
    EXPECT_EQ(text.GetAs<std::string>(), "42");
    EXPECT_EQ(number.GetAs<ElementList>().Size(), 0u);
    EXPECT_TRUE(number.Holds<unsigned short>());
    EXPECT_FALSE(number.Holds<int>());
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(number.Type(), typeid(unsigned short));
    // An empty holder reports void, which no held value can have as its type.
    EXPECT_EQ(empty.Type(), typeid(void));
    // Peek hands out a pointer to the held value, or null when the type asked for is not the held
    // one.
    ASSERT_NE(text.Peek<std::string>(), nullptr);
    EXPECT_EQ(text.Peek<int>(), nullptr);
}

TEST(AnyTest, CopiesNeverShareValueObjects) {
    // The source lives on the heap so that it can be destroyed before the copies are read. A copy
    // sharing its value object would then read freed memory.
    Common::Any* source = new Common::Any(std::string("kept"));
    Common::Any copy(*source);
    Common::Any assigned;
    assigned = *source;
    delete source;
    EXPECT_EQ(copy.ToString(), "kept");
    EXPECT_EQ(assigned.ToString(), "kept");
    EXPECT_TRUE(copy == assigned);

    Common::Any& alias = copy;
    // Self-assignment through a reference. Releasing the old value before cloning the new one
    // would lose the text.
    copy = alias;
    EXPECT_EQ(copy.ToString(), "kept");

    // The inner parentheses are needed: without them the line would declare a function instead of
    // a holder copied from an empty one.
    Common::Any emptyCopy((Common::Any()));
    EXPECT_TRUE(emptyCopy.IsEmpty());
    copy = Common::Any();
    EXPECT_TRUE(copy.IsEmpty());
}

TEST(AnyTest, AssignmentOfTextsAndCTexts) {
    Common::Any value(7);
    // Assignment replaces the held type along with the value, here from int to std::string.
    value = std::string("text");
    EXPECT_TRUE(value.Holds<std::string>());
    EXPECT_EQ(value.ToString(), "text");
    value = kBufferA;
    EXPECT_TRUE(value.Holds<const char*>());
    EXPECT_EQ(value.GetAs<const char*>(), kBufferA); // the pointer, not a copy
    value = "literal";
    EXPECT_TRUE(value.Holds<const char*>());
    EXPECT_EQ(value.ToString(), "literal");
}

TEST(AnyTest, ValueInterfaceReportsTheHeldType) {
    Common::Any::Value<int> five(5);
    Common::Any::Value<unsigned int> fiveU(5u);
    EXPECT_EQ(five.Type(), typeid(int));
    EXPECT_FALSE(five.Equals(fiveU)); // checked cast fails
    // Clone returns a raw pointer that the caller owns, hence the delete below. The checks in
    // between are EXPECT, which carries on after a failure, so the delete is still reached.
    Common::Any::ValueInterface* clone = five.Clone();
    EXPECT_TRUE(five.Equals(*clone));
    EXPECT_EQ(clone->ToString(), "5");
    delete clone;
}

} // namespace
