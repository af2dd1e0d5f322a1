// shared pointers, copy pointers and containers.
#include "foundation/cloneable.h"
#include "foundation/copy_ptr.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "foundation/set.h"
#include "foundation/shared_ptr.h"
#include "foundation/stack.h"
#include "foundation/vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Copies the elements in iteration order into a std::vector, so that a test can compare the whole
// sequence, and with it order and length, in one expectation.
template <class T> std::vector<T> Items(const Common::list<T>& values) {
    std::vector<T> out;
    for (const T& v : values) {
        out.push_back(v);
    }
    return out;
}

// Collects the keys in iteration order, which lets the tests check the sorting of a map and the
// absence of duplicate keys together.
template <class K, class V> std::vector<K> Keys(const Common::map<K, V>& m) {
    std::vector<K> out;
    for (const auto& entry : m) {
        out.push_back(entry.first);
    }
    return out;
}

// ------------------------------------------------------------ shared_ptr

struct Counted {
    // The counter is static and outlives a single test, so whoever reads it must set it to zero
    // first.
    static int destroyed;
    // Runs for derived objects too, after their own destructor. Destroying one DerivedCounted
    // therefore adds one to both counters.
    virtual ~Counted() { ++destroyed; }
};
int Counted::destroyed = 0;

struct DerivedCounted : Counted {
    static int derivedDestroyed;
    explicit DerivedCounted(int v) : value(v) {}
    ~DerivedCounted() override { ++derivedDestroyed; }
    int value;
};
int DerivedCounted::derivedDestroyed = 0;

// A sibling of DerivedCounted under the same base. A pointer to Counted that really points at a
// DerivedCounted cannot be cast to it dynamically.
struct Unrelated : Counted {};

class SharedPtrTest : public ::testing::Test {
protected:
    // Runs before the body of each test of this fixture, so the totals checked there do not depend
    // on which tests ran earlier.
    void SetUp() override {
        Counted::destroyed = 0;
        DerivedCounted::derivedDestroyed = 0;
    }
};

TEST_F(SharedPtrTest, NullPointerOwnsItsOwnCellAndDeletesNothing) {
    {
        Common::shared_ptr<Counted> a;
        // Built from an explicit nullptr, this pointer must behave like the default constructed
        // one: a count of one and nothing to delete.
        Common::shared_ptr<Counted> b(nullptr);
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(b.use_count(), 1);
        EXPECT_FALSE(a.SharesCellWith(b)); // each null pointer has its own cell
        EXPECT_EQ(a.get(), nullptr);
        EXPECT_FALSE(a);
    }
    EXPECT_EQ(Counted::destroyed, 0);
}

TEST_F(SharedPtrTest, CopiesCountAndTheLastReleaseDeletesOnce) {
    {
        Common::shared_ptr<Counted> a(new Counted);
        {
            Common::shared_ptr<Counted> b(a);
            Common::shared_ptr<Counted> c;
            // c gives up the cell of its own that it had as a null pointer and joins the shared
            // one. The count goes from 1 for a to 2 with b and 3 with c.
            c = b;
            EXPECT_EQ(a.use_count(), 3);
            EXPECT_TRUE(c.SharesCellWith(a));
            EXPECT_EQ(c.get(), a.get());
        }
        // b and c are gone, which takes the count from 3 back to 1. The object has to live on
        // because a still holds it.
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(Counted::destroyed, 0);
    }
    EXPECT_EQ(Counted::destroyed, 1);
}

TEST_F(SharedPtrTest, AssignmentBetweenSharersAndSelfAssignmentChangeNothing) {
    Common::shared_ptr<Counted> a(new Counted);
    Common::shared_ptr<Counted> b(a);
    Counted* held = a.get();
    // Both sides already share the cell, so taking a share and dropping one must leave the count
    // at 2.
    b = a;
    EXPECT_EQ(a.use_count(), 2);
    Common::shared_ptr<Counted>& alias = a;
    a = alias;
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(a.get(), held);
    EXPECT_EQ(Counted::destroyed, 0);
}

TEST_F(SharedPtrTest, AssignmentReleasesTheOldObject) {
    Common::shared_ptr<Counted> a(new Counted);
    Common::shared_ptr<Counted> b(new Counted);
    // The object a held had no other owner and is deleted here. The object of b gains a second
    // owner.
    a = b;
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_EQ(b.use_count(), 2);
    // Assigning a null pointer drops the share of a, but b keeps its object alive, so the
    // destroyed count stays at 1.
    a = Common::shared_ptr<Counted>();
    EXPECT_EQ(b.use_count(), 1);
    EXPECT_EQ(Counted::destroyed, 1);
}

// The object is deleted through a pointer to its base. Both counters reach 1 because the
// destructor is virtual; with a plain one, deleting it this way would be undefined behaviour.
TEST_F(SharedPtrTest, BasePointerDeletesDerivedThroughVirtualDestructor) {
    { Common::shared_ptr<Counted> base(new DerivedCounted(7)); }
    EXPECT_EQ(DerivedCounted::derivedDestroyed, 1);
    EXPECT_EQ(Counted::destroyed, 1);
}

TEST_F(SharedPtrTest, ConversionAndCastsShareOneCell) {
    {
        // The count of this cell is followed through the block: 1 here, then 2 with base, 3 with
        // assigned, 4 with back and 5 with viaStatic. A conversion that made a cell of its own
        // would show as a missing step, and would delete the object twice.
        Common::shared_ptr<DerivedCounted> derived(new DerivedCounted(42));
        Common::shared_ptr<Counted> base = derived; // converting construction
        EXPECT_TRUE(base.SharesCellWith(derived));
        EXPECT_EQ(derived.use_count(), 2);

        Common::shared_ptr<Counted> assigned;
        assigned = derived; // converting assignment
        EXPECT_EQ(derived.use_count(), 3);

        Common::shared_ptr<DerivedCounted> back = Common::DynamicPointerCast<DerivedCounted>(base);
        // An ASSERT, because the next line dereferences the pointer and must not run on null.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->value, 42);
        EXPECT_EQ(derived.use_count(), 4);

        Common::shared_ptr<DerivedCounted> viaStatic =
            Common::static_pointer_cast<DerivedCounted>(base);
        EXPECT_EQ(viaStatic.get(), derived.get());
        EXPECT_EQ(derived.use_count(), 5);

        // A failed dynamic cast is a null pointer with a cell of its own.
        Common::shared_ptr<Unrelated> wrong = Common::dynamic_pointer_cast<Unrelated>(base);
        EXPECT_FALSE(wrong);
        EXPECT_EQ(wrong.use_count(), 1);
        EXPECT_EQ(derived.use_count(), 5);
        EXPECT_TRUE(base == derived);
        EXPECT_TRUE(wrong == nullptr);

        // The base pointer may outlive every derived sharer.
        derived = Common::shared_ptr<DerivedCounted>();
        back = Common::shared_ptr<DerivedCounted>();
        viaStatic = Common::shared_ptr<DerivedCounted>();
        assigned = Common::shared_ptr<Counted>();
        // Four of the five sharers have let go, which leaves base as the sole owner. The derived
        // object must still exist, as the check of its counter confirms.
        EXPECT_EQ(base.use_count(), 1);
        EXPECT_EQ(DerivedCounted::derivedDestroyed, 0);
    }
    EXPECT_EQ(DerivedCounted::derivedDestroyed, 1);
}

TEST_F(SharedPtrTest, PlainTypesUseOrdinaryDeletion) {
    // The pointer must also work for types without a virtual destructor, such as a bool or a list.
    Common::shared_ptr<bool> flag(new bool(true));
    Common::shared_ptr<bool> other(flag);
    *other = false;
    EXPECT_FALSE(*flag);
    Common::shared_ptr<Common::list<int>> items(new Common::list<int>);
    items->PushBack(3);
    EXPECT_EQ(items->Size(), 1u);
}

TEST_F(SharedPtrTest, ReleasingTheLastShareOfAChainFreesEveryLink) {
    struct Link {
        Common::shared_ptr<Link> next;
    };
    Common::shared_ptr<Link> head(new Link);
    // The chain has three links: head owns the first, the first owns the second, and the second
    // owns the third.
    head->next = Common::shared_ptr<Link>(new Link);
    head->next->next = Common::shared_ptr<Link>(new Link);
    // Assigning a link's successor to the head releases the old head, which
    // holds that successor: the share is taken before the release.
    head = head->next;
    // With the first link gone, its share of the second is gone too, so head is the one owner
    // left. The third link is held by the second alone.
    EXPECT_EQ(head.use_count(), 1);
    ASSERT_TRUE(head->next);
    EXPECT_EQ(head->next.use_count(), 1);
}

// ---------------------------------------------------------------- list

// A value whose copy fails once a countdown runs out, standing in for an
// allocation failure in the middle of copying a container. Counts the live
// values, so that anything a failed copy left behind shows.
struct FailingCopy {
    // Zero makes the next copy throw. A positive number is lowered by one with each copy that
    // succeeds, so 1 lets one copy through and fails the following one.
    static int copiesLeft; // negative: never fails
    static int live;
    FailingCopy() { ++live; }
    explicit FailingCopy(int v) : value(v) { ++live; }
    // Throws before live is raised. The destructor does not run for an object whose constructor
    // threw, so a failed copy leaves the balance of live values untouched.
    FailingCopy(const FailingCopy& other) : value(other.value) {
        if (copiesLeft == 0) {
            throw std::bad_alloc();
        }
        if (copiesLeft > 0) {
            --copiesLeft;
        }
        ++live;
    }
    // Assignment creates no object, so it neither changes live nor uses up the countdown.
    FailingCopy& operator=(const FailingCopy& other) = default;
    ~FailingCopy() { --live; }
    int value = 0;
};
int FailingCopy::copiesLeft = -1;
int FailingCopy::live = 0;

TEST(ListTest, NeverUsedListHasSizeZeroAndBeginEqualsEnd) {
    Common::list<std::string> l;
    EXPECT_EQ(l.Size(), 0u);
    EXPECT_TRUE(l.empty());
    l.Clear(); // harmless before the sentinel exists
    l.Clear();
    // Iterating over an emptied list must visit nothing, even though the list has not held an
    // element yet.
    EXPECT_TRUE(l.Begin() == l.End());
    l.PushBack("x");
    EXPECT_EQ(l.Size(), 1u);
    l.Clear();
    l.Clear();
    EXPECT_EQ(l.Size(), 0u);
    l.PushBack("y"); // usable again
    EXPECT_EQ(Items(l), std::vector<std::string>({"y"}));
}

TEST(ListTest, InsertEraseAndRanges) {
    Common::list<int> l;
    // PushBack returns the position of the new element. The test keeps using it across later
    // insertions, so those must not invalidate it.
    auto three = l.PushBack(3);
    l.Insert(l.Begin(), 1);
    auto two = l.Insert(three, 2);
    EXPECT_EQ(*two, 2);
    EXPECT_EQ(Items(l), std::vector<int>({1, 2, 3}));

    std::vector<int> more = {7, 8, 9};
    // The range goes in front of the given position and keeps its own order: 7, 8, 9 land between
    // 2 and 3.
    l.InsertRange(three, more.begin(), more.end());
    EXPECT_EQ(Items(l), std::vector<int>({1, 2, 7, 8, 9, 3}));

    // Erase returns the position after the removed element, which is End when the last element
    // goes, as in the second call.
    auto after = l.Erase(two);
    EXPECT_EQ(*after, 7);
    after = l.Erase(three);
    EXPECT_TRUE(after == l.End());
    EXPECT_EQ(Items(l), std::vector<int>({1, 7, 8, 9}));
    EXPECT_EQ(l.Size(), 4u);

    // Walking backwards from the end.
    auto last = l.End();
    --last;
    EXPECT_EQ(*last, 9);
}

TEST(ListTest, CopiesAreIndependentAndSelfAssignmentKeepsContent) {
    Common::list<std::string> a;
    a.PushBack("one");
    a.PushBack("two");
    Common::list<std::string> b(a);
    b.PushBack("three");
    EXPECT_EQ(a.Size(), 2u);
    EXPECT_EQ(b.Size(), 3u);
    // The two old elements of a are replaced, not added to: the result has three elements and not
    // five.
    a = b;
    EXPECT_EQ(Items(a), std::vector<std::string>({"one", "two", "three"}));
    Common::list<std::string>& alias = a;
    a = alias;
    EXPECT_EQ(a.Size(), 3u);

    // The source has not been used at all, so copying has to cope with a list whose sentinel may
    // not exist yet.
    const Common::list<std::string> never;
    Common::list<std::string> fromNever(never);
    EXPECT_EQ(fromNever.Size(), 0u);
}

TEST(ListTest, CopyFailingPartWayFreesWhatItHadCopied) {
    Common::list<FailingCopy> source;
    source.PushBack(FailingCopy(1));
    source.PushBack(FailingCopy(2));
    // The alias is needed for the macro below: the preprocessor would take the comma between the
    // template arguments as a separator of macro arguments.
    typedef Common::map<int, FailingCopy> FailingMap;
    FailingMap sourceMap;
    sourceMap.Insert(1, FailingCopy(1));
    sourceMap.Insert(2, FailingCopy(2));
    // Read after the temporaries passed to PushBack and Insert are gone, so it counts the values
    // that stay alive throughout. A copy that leaked its first element would leave live one
    // higher.
    const int before = FailingCopy::live;

    FailingCopy::copiesLeft = 1; // the second element's copy fails
    EXPECT_THROW(Common::list<FailingCopy> copy(source), std::bad_alloc);
    EXPECT_EQ(FailingCopy::live, before);

    // The countdown reached zero in the list copy and has to be set again, otherwise the first
    // element of the map would already fail.
    FailingCopy::copiesLeft = 1;
    EXPECT_THROW(FailingMap copy(sourceMap), std::bad_alloc);
    EXPECT_EQ(FailingCopy::live, before);
    // The countdown is static. Left at zero, it would make copies in later tests throw.
    FailingCopy::copiesLeft = -1;
}

TEST(ListTest, FindComparesWholeTexts) {
    Common::list<std::string> l;
    for (const char* t : {"ab", "abc", "", "abc"}) {
        l.PushBack(t);
    }
    struct Case {
        std::string text;
        int expectedIndex; // -1: end
    };
    // "abc" occurs at 1 and 3, and the first match must win. "a" is a mere prefix of stored texts
    // and "abcd" is longer than any of them, so neither may match.
    const Case cases[] = {{"abc", 1}, {"ab", 0}, {"", 2}, {"a", -1}, {"abcd", -1}};
    for (const Case& c : cases) {
        auto found = Common::Find(l.Begin(), l.End(), c.text);
        int index = 0;
        // Turns the position into an index by walking from the front. For a missing text the walk
        // stops at the end with 4, which the check below replaces by -1.
        for (auto it = l.Begin(); it != found; ++it) {
            ++index;
        }
        EXPECT_EQ(found == l.End() ? -1 : index, c.expectedIndex) << "'" << c.text << "'";
    }
}

TEST(ListTest, SortIsAnExchangeSortThatIsNotStable) {
    auto less = [](const std::string& a, const std::string& b) { return a < b; };
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> sorted;
    };
    // Covers no element, one element, duplicates and plain character order, where the empty text
    // comes first and the capital "B" stands before "a".
    const Case cases[] = {
        {{}, {}},
        {{"only"}, {"only"}},
        {{"b", "a"}, {"a", "b"}},
        {{"delta", "alpha", "charlie", "bravo"}, {"alpha", "bravo", "charlie", "delta"}},
        {{"b", "a", "b", "a"}, {"a", "a", "b", "b"}},
        {{"ab", "a", "B", ""}, {"", "B", "a", "ab"}},
    };
    for (const Case& c : cases) {
        Common::list<std::string> l;
        for (const std::string& s : c.input) {
            l.PushBack(s);
        }
        l.Sort(l.Begin(), l.End(), less);
        EXPECT_EQ(Items(l), c.sorted);
    }

    // Two equal texts are exchanged: the strict order answers false for the
    // one pair, so exactly one exchange happens and the nodes stay in place.
    Common::list<std::string> equal;
    auto first = equal.PushBack("same");
    auto second = equal.PushBack("same");
    int exchanges = 0;
    // The order counts how often it answers false, which is when the sort exchanges a pair.
    // Counting here makes visible an exchange of equal texts that the resulting list could not
    // show.
    equal.Sort(equal.Begin(), equal.End(), [&](const std::string& a, const std::string& b) {
        bool precede = a < b;
        if (!precede) {
            ++exchanges;
        }
        return precede;
    });
    EXPECT_EQ(exchanges, 1);
    EXPECT_TRUE(first == equal.Begin()); // nodes stay in place
    EXPECT_EQ(*second, "same");
}

TEST(ListTest, SortOfEqualKeysExchangesPayloads) {
    // Elements that compare equal under the order are exchanged (not stable).
    typedef Common::pair<std::string, int> Tagged;
    Common::list<Tagged> l;
    l.PushBack(Tagged("k", 1));
    l.PushBack(Tagged("k", 2));
    // The order looks at the key alone. Comparing "k" with "k" answers false, so the two payloads
    // are exchanged and the tags change from 1, 2 to 2, 1.
    l.Sort(l.Begin(), l.End(), [](const Tagged& a, const Tagged& b) { return a.first < b.first; });
    std::vector<int> tags;
    for (const Tagged& t : l) {
        tags.push_back(t.second);
    }
    EXPECT_EQ(tags, std::vector<int>({2, 1}));

    // A sub-range only: the elements outside stay put.
    Common::list<std::string> part;
    for (const char* t : {"z", "c", "b", "a", "y"}) {
        part.PushBack(t);
    }
    auto from = part.Begin();
    ++from;
    auto to = part.End();
    --to;
    // The range starts at "c" and stops before "y", as the end position is not part of it. "c",
    // "b", "a" are sorted while "z" and "y" keep their places.
    part.Sort(from, to, [](const std::string& a, const std::string& b) { return a < b; });
    EXPECT_EQ(Items(part), std::vector<std::string>({"z", "a", "b", "c", "y"}));
}

TEST(ListTest, ListOfSharedPointersReleasesEveryElement) {
    // This test does not use the fixture that resets the counter, so it does so itself.
    Counted::destroyed = 0;
    {
        Common::list<Common::shared_ptr<Counted>> l;
        Common::shared_ptr<Counted> kept(new Counted);
        l.PushBack(kept);
        // The temporary pointer gives up its share at the end of the statement, which leaves the
        // list as the sole owner of the second object.
        l.PushBack(Common::shared_ptr<Counted>(new Counted));
        EXPECT_EQ(kept.use_count(), 2);
        // Removes the share held by the list, not the object: kept still owns it, so its count
        // falls from 2 to 1.
        l.Erase(l.Begin());
        EXPECT_EQ(kept.use_count(), 1);
    }
    // Leaving the block destroys kept and then the list, and each of them was the last owner of
    // one object.
    EXPECT_EQ(Counted::destroyed, 2);
}

// ---------------------------------------------------------------- pair

TEST(PairTest, MakePairCopiesAndPrintsEmpty) {
    Common::pair<std::string, int> p = Common::make_pair("name", 5);
    EXPECT_EQ(p.first, "name");
    EXPECT_EQ(p.second, 5);
    EXPECT_EQ(p.ToString(), "");
    // The call through the base class must give the same empty text as the direct call above.
    const Common::Convertible& asConvertible = p;
    EXPECT_EQ(asConvertible.ToString(), "");
    // The names are bound by reference, so writing to value changes p.second. With a plain auto
    // they would refer to a copy and p.second would stay 5.
    auto& [key, value] = p;
    value = 6;
    EXPECT_EQ(key, "name");
    EXPECT_EQ(p.second, 6);
}

// ----------------------------------------------------------------- map

typedef Common::map<std::string, int> TextMap;

TEST(MapTest, InsertKeepsAscendingOrderAndReplaceReportsFalse) {
    struct Step {
        std::string key;
        int value;
        bool expectNew;
        std::size_t expectSize;
    };
    // The steps build on each other, and the expected size is the one after the step. "c" and "m"
    // come twice: the second time the value is replaced, Insert reports false and the size stays
    // the same.
    const Step steps[] = {
        {"m", 1, true, 1}, {"c", 2, true, 2}, {"x", 3, true, 3},  {"c", 20, false, 3},
        {"a", 4, true, 4}, {"", 5, true, 5},  {"mm", 6, true, 6}, {"m", 10, false, 6},
    };
    TextMap m;
    for (const Step& s : steps) {
        auto result = m.Insert(Common::make_pair(s.key, s.value));
        EXPECT_EQ(result.second, s.expectNew) << s.key;
        // The returned position must name the entry for the key whether it was added or merely got
        // a new value.
        EXPECT_EQ(result.first->first, s.key);
        EXPECT_EQ(result.first->second, s.value);
        EXPECT_EQ(m.Size(), s.expectSize);
    }
    // Eight steps leave six different keys. The empty key sorts first, and "m" comes before "mm",
    // of which it is a prefix.
    EXPECT_EQ(Keys(m), std::vector<std::string>({"", "a", "c", "m", "mm", "x"}));
    EXPECT_EQ(m["c"], 20);
    EXPECT_EQ(m["m"], 10);
    EXPECT_EQ(m.ToString(), "");
}

TEST(MapTest, ReplaceLeavesTheCacheAndReturnsTheExistingPosition) {
    TextMap m;
    auto first = m.Insert("k", 1);
    m.Insert("other", 2); // cache now names "other"
    auto replaced = m.Insert("k", 3);
    EXPECT_FALSE(replaced.second);
    // The value is changed in the existing entry, so a position obtained earlier remains usable
    // after a replacement.
    EXPECT_TRUE(replaced.first == first.first);
    EXPECT_EQ(m.CacheKey(), "other"); // replacing does not touch the cache
}

TEST(MapTest, IndexingAnAbsentKeyInsertsADefaultValue) {
    TextMap m;
    // Even a read through the index operator adds the key, as the size of 1 below shows. Code that
    // just wants to look must use a lookup instead.
    EXPECT_EQ(m["absent"], 0);
    EXPECT_EQ(m.Size(), 1u);
    m["absent"] = 9;
    EXPECT_EQ(m.Size(), 1u);
    EXPECT_EQ(m["absent"], 9);

    Common::map<int, std::string> texts;
    EXPECT_EQ(texts[3], "");
    Common::map<int, Common::list<int>> lists;
    EXPECT_EQ(lists[1].Size(), 0u);
    // The mapped value is itself a list position. The default stored for an absent key has to
    // compare equal to another default constructed position.
    Common::map<int, Common::list<int>::iterator> positions;
    EXPECT_TRUE(positions[1] == Common::list<int>::iterator());
}

TEST(MapTest, EraseThenFindAndReinsert) {
    TextMap m;
    m.Insert("a", 1);
    m.Insert("b", 2);
    m.Insert("c", 3);
    // Erasing an unknown key reports false and leaves the other entries alone.
    EXPECT_FALSE(m.Erase("zz"));
    EXPECT_EQ(m.Size(), 3u);
    EXPECT_TRUE(m.Erase("b"));
    EXPECT_EQ(m.Size(), 2u);
    // The cache records "b" as absent, never a freed node.
    EXPECT_TRUE(m.CacheValid());
    EXPECT_EQ(m.CacheKey(), "b");
    EXPECT_TRUE(m.CacheNode() == m.End());
    EXPECT_TRUE(m.Find("b") == m.End());
    EXPECT_TRUE(m.FindReadOnly("b") == m.End());
    EXPECT_FALSE(m.Erase("b"));

    // The cache still records "b" as absent at this point. Insert must nevertheless add the entry,
    // and the lookup below must find it instead of answering from the old record.
    auto again = m.Insert("b", 22);
    EXPECT_TRUE(again.second);
    EXPECT_EQ(m.Find("b")->second, 22);
    EXPECT_EQ(Keys(m), std::vector<std::string>({"a", "b", "c"}));

    // Erase by position.
    auto next = m.Erase(m.Find("a"));
    EXPECT_EQ(next->first, "b");
    EXPECT_TRUE(m.Find("a") == m.End());
}

TEST(MapTest, RecordingAndReadOnlyLookupsAndTheCache) {
    TextMap m;
    EXPECT_FALSE(m.CacheValid());

    // Read-only lookups never write the cache.
    EXPECT_TRUE(m.FindReadOnly("k") == m.End());
    EXPECT_FALSE(m.CacheValid());
    const TextMap& readOnly = m;
    // On a const map, Find must not write the cache. The same call on the non-const map further
    // down does record its key.
    EXPECT_TRUE(readOnly.Find("k") == readOnly.End());
    EXPECT_FALSE(m.CacheValid());

    // A recording lookup of an absent key records it as absent.
    EXPECT_TRUE(m.Find("k") == m.End());
    EXPECT_TRUE(m.CacheValid());
    EXPECT_EQ(m.CacheKey(), "k");
    EXPECT_TRUE(m.CacheNode() == m.End());

    // Inserting the key replaces that record by the new entry.
    auto inserted = m.Insert("k", 1);
    EXPECT_TRUE(m.CacheNode() == inserted.first);
    auto found = m.Find("k");
    ASSERT_TRUE(found != m.End());
    EXPECT_EQ(found->second, 1);

    // Inserting another key moves the cache; a read-only lookup of "k" leaves it.
    m.Insert("j", 2);
    EXPECT_EQ(m.CacheKey(), "j");
    EXPECT_EQ(m.FindReadOnly("k")->second, 1);
    EXPECT_EQ(m.CacheKey(), "j");
    EXPECT_EQ(m["k"], 1); // indexing reads only
    EXPECT_EQ(m.CacheKey(), "j");
    EXPECT_EQ(m.Find("k")->second, 1); // recording
    EXPECT_EQ(m.CacheKey(), "k");

    // Indexing an absent key inserts it and records the new entry.
    m["new"] = 5;
    EXPECT_EQ(m.CacheKey(), "new");
    EXPECT_EQ(m.CacheNode()->second, 5);
}

TEST(MapTest, CopiesAndAssignmentsStartWithAnEmptyCache) {
    TextMap source;
    source.Insert("b", 2);
    source.Insert("a", 1);
    // Puts a record for "a" into the source cache. Without a valid cache in the source, the checks
    // below could not tell whether a copy had taken it over.
    source.Find("a");
    ASSERT_TRUE(source.CacheValid());

    TextMap copy(source);
    EXPECT_FALSE(copy.CacheValid());
    TextMap assigned;
    // Gives the target an entry and a cache record of its own. The assignment must drop both, as
    // the node the record names goes away with the old entry.
    assigned.Insert("zz", 0);
    assigned = source;
    EXPECT_FALSE(assigned.CacheValid());

    // The pointers are to const maps, so these lookups are the read-only ones and must give the
    // right entries without help from a cache.
    for (const TextMap* m : {&copy, &assigned}) {
        EXPECT_EQ(Keys(*m), std::vector<std::string>({"a", "b"}));
        EXPECT_EQ(m->Find("a")->second, 1);
        EXPECT_EQ(m->Find("b")->second, 2);
    }
    // The copies are independent of the source.
    copy["a"] = 100;
    EXPECT_EQ(source["a"], 1);

    TextMap& alias = source;
    // The cache stays valid because the entries it refers to are left in place, unlike in an
    // assignment from another map.
    source = alias;
    EXPECT_TRUE(source.CacheValid()); // self-assignment does nothing
    EXPECT_EQ(source.Size(), 2u);
}

TEST(MapTest, AssignmentFailingPartWayLeavesNoCacheOnAFreedEntry) {
    Common::map<std::string, FailingCopy> target;
    target.Insert("old", FailingCopy(1));
    ASSERT_TRUE(target.Find("old") != target.End()); // the cache names the entry
    Common::map<std::string, FailingCopy> source;
    source.Insert("a", FailingCopy(2));
    source.Insert("b", FailingCopy(3));

    FailingCopy::copiesLeft = 1; // the second entry's copy fails
    EXPECT_THROW(target = source, std::bad_alloc);
    // Must be switched off before the insertion below, whose copies of FailingCopy would otherwise
    // throw as well.
    FailingCopy::copiesLeft = -1;

    // The old entry is gone; no lookup may answer with its freed node.
    EXPECT_FALSE(target.CacheValid());
    EXPECT_TRUE(target.Find("old") == target.End());
    // Reporting a new entry proves that the key is really gone. A stale record would have made
    // this look like a replacement.
    EXPECT_TRUE(target.Insert("old", FailingCopy(4)).second);
    EXPECT_EQ(target.Find("old")->second.value, 4);
}

TEST(MapTest, ClearEmptiesTheCache) {
    TextMap m;
    m.Insert("a", 1);
    m.Clear();
    EXPECT_FALSE(m.CacheValid());
    EXPECT_EQ(m.Size(), 0u);
    // A record left over from the insertion would make this lookup return the entry that Clear
    // removed.
    EXPECT_TRUE(m.Find("a") == m.End());
    EXPECT_TRUE(m.Insert("a", 2).second);
}

TEST(MapTest, NumericKeysOrderNumerically) {
    Common::map<unsigned short, std::string> m;
    for (unsigned short k : {300, 2, 65535, 0, 17}) {
        m[k] = std::to_string(k);
    }
    std::vector<unsigned short> keys;
    for (const auto& [key, text] : m) {
        keys.push_back(key);
        EXPECT_EQ(text, std::to_string(key));
    }
    // Sorted as texts, the order would be 0, 17, 2, 300, 65535. Having 2 before 17 shows that the
    // keys are compared as numbers.
    EXPECT_EQ(keys, std::vector<unsigned short>({0, 2, 17, 300, 65535}));
}

// ----------------------------------------------------------------- set

TEST(SetTest, UniqueTextsInAscendingOrder) {
    Common::set<std::string> s;
    struct Case {
        std::string text;
        bool added;
    };
    // Five insertions leave three texts. A duplicate reports false, yet the returned position
    // still names the element already in the set.
    const Case cases[] = {{"b", true}, {"a", true}, {"b", false}, {"", true}, {"a", false}};
    for (const Case& c : cases) {
        auto result = s.Insert(c.text);
        EXPECT_EQ(result.second, c.added) << c.text;
        EXPECT_EQ(*result.first, c.text);
    }
    EXPECT_EQ(s.Size(), 3u);
    std::vector<std::string> visited(s.begin(), s.end());
    EXPECT_EQ(visited, std::vector<std::string>({"", "a", "b"}));

    EXPECT_EQ(*s.Find("a"), "a");
    EXPECT_TRUE(s.Find("c") == s.End());
    EXPECT_TRUE(s.Erase("a"));
    EXPECT_FALSE(s.Erase("a"));
    EXPECT_TRUE(s.Find("a") == s.End());
    EXPECT_EQ(s.Size(), 2u);

    // Adding to the copy must not reach the original, whose size stays at 2.
    Common::set<std::string> copy(s);
    copy.Insert("z");
    EXPECT_EQ(s.Size(), 2u);
    EXPECT_EQ(copy.Size(), 3u);
}

// --------------------------------------------------------------- stack

TEST(StackTest, ElementsLeaveInTheOrderTheyWerePushed) {
    Common::stack<unsigned short> s;
    EXPECT_TRUE(s.Empty());
    for (unsigned short v : {1, 2, 3}) {
        s.Push(v);
    }
    std::vector<unsigned short> popped;
    while (!s.Empty()) {
        // Top yields the element that was pushed earliest and Pop removes that same one, so this
        // container behaves as a queue. Code relying on last in, first out would read the wrong
        // element.
        popped.push_back(s.Top());
        s.Pop();
    }
    EXPECT_EQ(popped, std::vector<unsigned short>({1, 2, 3}));
    s.Pop(); // popping an empty stack does nothing
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.ToString(), "");
}

// -------------------------------------------------------------- vector

TEST(VectorTest, PositionsMapToElements) {
    Common::vector<int*> v;
    int a = 1;
    int b = 2;
    v[0] = &a;
    // Writing to position 0 of the empty vector created that element, so the append goes to
    // position 1.
    v.PushBack(&b);
    EXPECT_EQ(v.Size(), 2u);
    EXPECT_EQ(v[1], &b);
    EXPECT_EQ(v[5], nullptr); // a never-written position yields (and stores) a default
    // The size counts stored elements and not the highest position plus one: 0, 1 and 5 make
    // three, not six.
    EXPECT_EQ(v.Size(), 3u);
}

// ------------------------------------------------------------ copy_ptr

#pragma pack(push, 1)
struct Record {
    // Packing removes the padding, so the record takes 1 + 4 + 11 = 16 bytes. The tests compare
    // whole records with memcmp, and padding bytes with unspecified content could make equal
    // records differ.
    std::uint8_t kind;
    std::uint32_t value;
    char name[11];
};
#pragma pack(pop)

TEST(CopyPtrTest, OneElementIsZeroFilledAndCopiedDeeply) {
    Common::copy_ptr<Record> a;
    EXPECT_EQ(a.Count(), 1u);
    EXPECT_FALSE(a.IsArray());
    EXPECT_EQ(a.ByteSize(), sizeof(Record));
    const Record zero = {};
    // Checks that every byte of a fresh element is zero, before any field is written.
    EXPECT_EQ(std::memcmp(a.get(), &zero, sizeof(Record)), 0);

    a->kind = 7;
    a->value = 0xDEADBEEF;
    // "controller" has ten characters, so the eleven bytes copied include the terminator and fill
    // the field exactly.
    std::memcpy(a->name, "controller", 11);
    Common::copy_ptr<Record> b(a);
    EXPECT_NE(b.get(), a.get());
    EXPECT_EQ(std::memcmp(b.get(), a.get(), sizeof(Record)), 0);
    // Writes through the copy. If both pointers shared one block, the value read from a below
    // would be 1.
    b->value = 1;
    const std::uint32_t kept = a->value; // packed field: read by value
    EXPECT_EQ(kept, 0xDEADBEEFu);

    Common::copy_ptr<Record> c;
    c = a;
    EXPECT_EQ(std::memcmp(c.get(), a.get(), sizeof(Record)), 0);
    EXPECT_NE(c.get(), a.get());
}

TEST(CopyPtrTest, ByteArraysAndAbsentBlocks) {
    struct Case {
        const char* name;
        Common::copy_ptr<std::uint8_t> source;
        bool nullBlock;
        std::uint64_t bytes;
    };
    Case cases[] = {
        {"16-byte array", Common::copy_ptr<std::uint8_t>(16), false, 16},
        {"zero-byte array", Common::copy_ptr<std::uint8_t>(0), false, 0},
        {"without block", Common::copy_ptr<std::uint8_t>::WithoutBlock(), true, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.source.IsArray());
        // Count stays 1 for byte arrays of whatever length. The length in bytes has to be taken
        // from ByteSize.
        EXPECT_EQ(c.source.Count(), 1u);
        EXPECT_EQ(c.source.ByteSize(), c.bytes);
        EXPECT_EQ(c.source.get() == nullptr, c.nullBlock);
        for (std::uint64_t i = 0; i < c.bytes; ++i) {
            // Fills the block with 1, 4, 7 and so on up to 46 for sixteen bytes. None of these is
            // zero, so a copy that was merely zero-filled would be noticed.
            c.source.Bytes()[i] = static_cast<std::uint8_t>(i * 3 + 1);
        }
        Common::copy_ptr<std::uint8_t> copy(c.source);
        EXPECT_NE(copy.get(), nullptr); // a copy always gets a fresh block
        EXPECT_NE(copy.get(), c.source.get());
        EXPECT_EQ(copy.ByteSize(), c.bytes);
        EXPECT_TRUE(copy.IsArray());
        // The source without a block has a null pointer, which must not be passed to memcmp even
        // with a length of zero.
        if (c.bytes != 0) {
            EXPECT_EQ(std::memcmp(copy.get(), c.source.get(), c.bytes), 0);
        }
        // Starts with a length that differs from all the sources, so the assignment has to adopt
        // the new size along with the content.
        Common::copy_ptr<std::uint8_t> assigned(4);
        assigned = c.source;
        EXPECT_EQ(assigned.ByteSize(), c.bytes);
        if (c.bytes != 0) {
            EXPECT_EQ(std::memcmp(assigned.get(), c.source.get(), c.bytes), 0);
        }
    }
}

TEST(CopyPtrTest, SelfAssignmentKeepsTheContent) {
    Common::copy_ptr<std::uint8_t> bytes(3);
    bytes.Bytes()[0] = 1;
    bytes.Bytes()[1] = 2;
    bytes.Bytes()[2] = 3;
    std::uint8_t* block = bytes.get();
    Common::copy_ptr<std::uint8_t>& alias = bytes;
    bytes = alias;
    // The address is unchanged, so the block was neither released nor allocated anew, and raw
    // pointers into it stay valid.
    EXPECT_EQ(bytes.get(), block);
    EXPECT_EQ(bytes.Bytes()[2], 3);

    Common::copy_ptr<Record> record;
    record->value = 5;
    Common::copy_ptr<Record>& recordAlias = record;
    record = recordAlias;
    const std::uint32_t value = record->value;
    EXPECT_EQ(value, 5u);
}

// ------------------------------------------------------ CloneableInherit

struct Shape {
    // Clones are owned through pointers to Shape, so deleting them needs a virtual destructor.
    virtual ~Shape() = default;
    virtual Common::shared_ptr<Shape> Clone() const = 0;
    int size = 0;
};

// The class names itself as the last template argument. This tells the base which type to copy
// construct, so Clone yields a Square without being written here.
struct Square : Common::CloneableInherit<Shape, Common::shared_ptr<Shape>, Square> {
    int side = 0;
};

struct OverridingCircle
    : Common::CloneableInherit<Shape, Common::shared_ptr<Shape>, OverridingCircle> {
    // A class may still supply its own Clone. Returning null makes it easy to tell apart from the
    // inherited one.
    Common::shared_ptr<Shape> Clone() const override { return Common::shared_ptr<Shape>(); }
};

TEST(CloneableTest, CloneCopyConstructsTheDerivedClass) {
    Square original;
    original.size = 3;
    original.side = 4;
    const Shape& asShape = original;
    Common::shared_ptr<Shape> copy = asShape.Clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), &original);
    EXPECT_EQ(copy.use_count(), 1);
    // Clone returns a pointer to the base, so reading side needs a cast. The cast also shows that
    // the copy is a Square and was not sliced to a Shape.
    Common::shared_ptr<Square> square = Common::DynamicPointerCast<Square>(copy);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->size, 3);
    EXPECT_EQ(square->side, 4);

    OverridingCircle circle;
    // The call goes through the base class, so virtual dispatch has to pick the version of
    // OverridingCircle, which returns null.
    EXPECT_FALSE(static_cast<const Shape&>(circle).Clone());
}

} // namespace
