// Moving lists, maps, pairs and holders: the target gets the contents without
// copies, the source is left empty and usable, and a list's version tells an
// index built over it whether it is still current.
#include "foundation/any.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/pair.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Counts how it was made.
struct Counted {
    static int defaults;
    static int copies;
    Counted() : value(0) { ++defaults; }
    // This constructor is not counted. The tests build their elements with it, so a rise in
    // defaults means that a container made an element by itself.
    explicit Counted(int v) : value(v) {}
    Counted(const Counted& other) : value(other.value) { ++copies; }
    // The source is marked with -1, which tells a moved-from element from one that was only
    // copied.
    Counted(Counted&& other) noexcept : value(other.value) { other.value = -1; }
    Counted& operator=(const Counted& other) {
        value = other.value;
        ++copies;
        return *this;
    }
    Counted& operator=(Counted&& other) noexcept {
        value = other.value;
        other.value = -1;
        return *this;
    }
    bool operator==(const Counted& other) const { return value == other.value; }
    int value;
};
int Counted::defaults = 0;
int Counted::copies = 0;

// Reads the elements by reference and copies out their numbers, so looking at a list does not
// disturb the copy counter.
std::vector<int> Values(const Common::list<Counted>& values) {
    std::vector<int> out;
    for (const Counted& c : values) {
        out.push_back(c.value);
    }
    return out;
}

TEST(MoveTest, ListsTakeTemporariesAndWholeListsWithoutCopies) {
    // The counters are static and keep their values between tests, so they have to be reset before
    // anything is measured.
    Counted::defaults = 0;
    Counted::copies = 0;
    Common::list<Counted> values;
    EXPECT_TRUE(values.Begin() == values.End()); // the sentinel makes no element
    values.PushBack(Counted(1));
    values.Insert(values.Begin(), Counted(0));
    EXPECT_EQ(Counted::defaults, 0);
    EXPECT_EQ(Counted::copies, 0);

    Common::list<Counted> moved(std::move(values));
    EXPECT_EQ(Values(moved), (std::vector<int>{0, 1}));
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(values.Size(), 0u);
    values.PushBack(Counted(7)); // the source is usable again
    EXPECT_EQ(Values(values), (std::vector<int>{7}));

    Common::list<Counted> assigned;
    assigned.PushBack(Counted(9));
    // The element 9 already in the target has to disappear, and the counters checked below must
    // still be zero after both whole-list moves.
    assigned = std::move(moved);
    EXPECT_EQ(Values(assigned), (std::vector<int>{0, 1}));
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(Counted::copies, 0);
    EXPECT_EQ(Counted::defaults, 0);

    // A copied element is still copied.
    Counted kept(5);
    assigned.PushBack(kept);
    EXPECT_EQ(Counted::copies, 1);
    EXPECT_EQ(kept.value, 5);
}

TEST(MoveTest, AListsVersionChangesWithEveryChangeOfItsElements) {
    Common::list<int> values;
    std::vector<Common::list<int>::size_type> seen{values.Version()};
    // Compares the version with the last one recorded and then records it, so each call judges
    // only what happened since the previous call. Versions need to differ; nothing here requires
    // them to rise.
    auto changed = [&] {
        bool fresh = values.Version() != seen.back();
        seen.push_back(values.Version());
        return fresh;
    };
    values.PushBack(2);
    EXPECT_TRUE(changed());
    values.Insert(values.Begin(), 1);
    EXPECT_TRUE(changed());
    values.Size();
    values.Begin();
    EXPECT_FALSE(changed()); // reading changes nothing
    // The comparison is true when its first argument belongs in front, so this sorts downwards.
    // The list holds 1, 2 and becomes 2, 1, which is why the same sort below finds nothing to
    // exchange.
    values.Sort(values.Begin(), values.End(), [](int a, int b) { return a > b; });
    EXPECT_TRUE(changed()); // exchanged
    values.Sort(values.Begin(), values.End(), [](int a, int b) { return a > b; });
    EXPECT_FALSE(changed()); // already in order: nothing exchanged
    values.Erase(values.Begin());
    EXPECT_TRUE(changed());
    Common::list<int> other;
    other.PushBack(5);
    values = std::move(other);
    // Taking over another list's contents counts as a change of the target, so an index built over
    // its old elements can be recognised as out of date.
    EXPECT_TRUE(changed());
    values.Clear();
    EXPECT_TRUE(changed());
}

TEST(MoveTest, MapsMoveTheirEntriesAndBothCachesStartEmpty) {
    typedef Common::map<std::string, int> TextMap;
    TextMap source;
    source.Insert("b", 2);
    source.Insert("a", 1);
    // A successful Find fills the cache, so the move starts from a source that has something
    // remembered. Were it kept, the emptied source would still point to an entry it no longer
    // holds.
    source.Find("a");
    ASSERT_TRUE(source.CacheValid());

    TextMap moved(std::move(source));
    EXPECT_FALSE(moved.CacheValid());
    EXPECT_FALSE(source.CacheValid());
    EXPECT_EQ(source.Size(), 0u);
    EXPECT_TRUE(source.Find("a") == source.End());
    EXPECT_EQ(moved.Find("a")->second, 1);
    EXPECT_EQ(moved.Find("b")->second, 2);

    TextMap assigned;
    assigned.Insert("z", 26);
    // Both sides have a filled cache when the assignment runs: this one remembers z, and the other
    // was filled by the lookups above. Neither may survive in the target, because z is gone.
    assigned.Find("z");
    assigned = std::move(moved);
    EXPECT_FALSE(assigned.CacheValid());
    EXPECT_TRUE(assigned.Find("z") == assigned.End());
    EXPECT_EQ(assigned.Size(), 2u);

    // A moved-in entry: new, in key order and remembered; replacing keeps
    // the cache as a copied entry does.
    EXPECT_TRUE(assigned.Insert(Common::pair<std::string, int>("c", 3)).second);
    EXPECT_EQ(assigned.CacheKey(), "c");
    assigned.Find("a");
    // The false result says that the key was already there, yet the value is still replaced by 4.
    // This differs from std::map::insert, which would keep the 3.
    EXPECT_FALSE(assigned.Insert(Common::pair<std::string, int>("c", 4)).second);
    EXPECT_EQ(assigned.CacheKey(), "a");
    EXPECT_EQ(assigned.Find("c")->second, 4);
}

TEST(MoveTest, PairsAndHoldersHandOverTheirValues) {
    Common::pair<std::string, std::string> pair(std::string(40, 'k'), std::string(40, 'v'));
    // Only the new pair is examined, since the contents of a moved-from std::string are
    // unspecified. The holder below makes a firmer promise and must report itself empty after a
    // move.
    Common::pair<std::string, std::string> moved(std::move(pair));
    EXPECT_EQ(moved.first, std::string(40, 'k'));
    EXPECT_EQ(moved.second, std::string(40, 'v'));

    Common::Any held(std::string("text"));
    Common::Any taken(std::move(held));
    EXPECT_TRUE(held.IsEmpty());
    EXPECT_EQ(taken.ToString(), "text");
    EXPECT_TRUE(taken.Holds<std::string>());

    Common::Any assigned(std::string("old"));
    assigned = std::move(taken);
    EXPECT_TRUE(taken.IsEmpty());
    EXPECT_EQ(assigned.ToString(), "text");
    assigned = std::move(assigned);
    EXPECT_EQ(assigned.ToString(), "text"); // moving into itself keeps the value
}

} // namespace

namespace {

TEST(MoveTest, ATextAssignedOverATextIsAnIndependentCopy) {
    Common::Any held(std::string("old text that is longer than a short string"));
    Common::Any other(std::string("new"));
    // Both sides hold text here, and the assignment must still copy the value. Changing other
    // through the pointer from Peek shows that the two share no storage.
    held = other;
    EXPECT_EQ(held.ToString(), "new");
    *other.Peek<std::string>() = "changed";
    EXPECT_EQ(held.ToString(), "new");
    // Equality goes by the held value, so a separately built holder with the same text compares
    // equal.
    EXPECT_TRUE(held == Common::Any(std::string("new")));

    // Over another type, or from another type, the held value is replaced.
    Common::Any number(42u);
    number = other;
    EXPECT_TRUE(number.Holds<std::string>());
    EXPECT_EQ(number.ToString(), "changed");
    held = Common::Any(7u);
    EXPECT_TRUE(held.Holds<unsigned int>());
    EXPECT_EQ(held.ToString(), "7");
    // Copying a holder onto itself must not lose the value, as would happen if the old value were
    // released before it was copied.
    held = held;
    EXPECT_EQ(held.ToString(), "7");
}

} // namespace
