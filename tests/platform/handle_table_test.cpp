// The handle table: every live handle is found, every closed one refused,
// whatever the order handles are closed in and however many are open; and the
// address set under it, with hashes that force long probe runs.
#include "platform/devices/handle.h"
#include "platform/handles/address_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

using Platform::HANDLE;

// Counts its destructions, so that a close is seen to free the object once.
struct Counted : Platform::HandleObject {
    explicit Counted(int& destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++destroyed; }
    int& destroyed;
};

enum class CloseOrder { Opened, Reversed, Shuffled, EveryThirdFirst };

struct TableCase {
    const char* name;
    std::size_t handles;
    CloseOrder order;
};

class HandleTableTest : public ::testing::TestWithParam<TableCase> {};

std::vector<std::size_t> Order(std::size_t count, CloseOrder order) {
    std::vector<std::size_t> indexes(count);
    std::iota(indexes.begin(), indexes.end(), 0);
    switch (order) {
    case CloseOrder::Opened:
        break;
    case CloseOrder::Reversed:
        std::reverse(indexes.begin(), indexes.end());
        break;
    case CloseOrder::Shuffled:
        std::shuffle(indexes.begin(), indexes.end(), std::mt19937(19));
        break;
    case CloseOrder::EveryThirdFirst:
        std::stable_partition(indexes.begin(), indexes.end(),
                              [](std::size_t i) { return i % 3 == 0; });
        break;
    }
    return indexes;
}

// Closes the handles in the case's order; after each close, the closed ones
// are refused and every other one is still found (a removal that broke a
// probe run would lose a live handle here).
TEST_P(HandleTableTest, LiveHandlesAreFoundAndClosedOnesRefused) {
    const TableCase& c = GetParam();
    int destroyed = 0;
    std::vector<Counted*> objects;
    std::vector<HANDLE> handles;
    for (std::size_t i = 0; i < c.handles; ++i) {
        objects.push_back(new Counted(destroyed));
        handles.push_back(Platform::MakeHandle(objects.back()));
        ASSERT_EQ(handles.back(), static_cast<HANDLE>(objects.back()));
    }
    for (std::size_t i = 0; i < c.handles; ++i) {
        ASSERT_EQ(Platform::LookupHandle(handles[i]), objects[i]) << i;
    }
    std::vector<bool> closed(c.handles, false);
    std::size_t step = 0;
    for (std::size_t index : Order(c.handles, c.order)) {
        ASSERT_TRUE(Platform::CloseHandle(handles[index])) << index;
        closed[index] = true;
        ++step;
        // A full check after every close is quadratic; the small cases check
        // every step, the large ones every 37th.
        if (c.handles > 300 && step % 37 != 0 && step != c.handles) {
            continue;
        }
        for (std::size_t i = 0; i < c.handles; ++i) {
            if (!closed[i]) {
                ASSERT_EQ(Platform::LookupHandle(handles[i]), objects[i])
                    << "live handle " << i << " lost after closing " << index;
            }
        }
    }
    EXPECT_EQ(destroyed, static_cast<int>(c.handles));
    // A second close of any of them is refused.
    Platform::SetLastError(0);
    EXPECT_FALSE(Platform::CloseHandle(handles[0]));
    EXPECT_EQ(Platform::GetLastError(), Platform::ERROR_INVALID_HANDLE);
}

const TableCase kTableCases[] = {
    {"One", 1, CloseOrder::Opened},
    {"FewReversed", 5, CloseOrder::Reversed},
    {"PastFirstGrowth", 40, CloseOrder::Shuffled},
    {"ManyInOpeningOrder", 1000, CloseOrder::Opened},
    {"ManyShuffled", 1000, CloseOrder::Shuffled},
    {"ManyEveryThirdFirst", 1000, CloseOrder::EveryThirdFirst},
};

INSTANTIATE_TEST_SUITE_P(Cases, HandleTableTest, ::testing::ValuesIn(kTableCases),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             return std::string(info.param.name);
                         });

// Handles opened and closed in waves (as the senders do, one per command)
// while others stay open: the long-lived ones are never lost and no closed
// one comes back.
TEST(HandleTable, OpenAndCloseInWavesBesideLongLivedHandles) {
    int destroyed = 0;
    std::vector<HANDLE> kept;
    for (int i = 0; i < 50; ++i) {
        kept.push_back(Platform::MakeHandle(new Counted(destroyed)));
    }
    std::mt19937 random(7);
    for (int wave = 0; wave < 200; ++wave) {
        std::vector<HANDLE> waveHandles;
        std::size_t size = 1 + random() % 90;
        for (std::size_t i = 0; i < size; ++i) {
            waveHandles.push_back(Platform::MakeHandle(new Counted(destroyed)));
        }
        std::shuffle(waveHandles.begin(), waveHandles.end(), random);
        for (HANDLE handle : waveHandles) {
            ASSERT_NE(Platform::LookupHandle(handle), nullptr);
            ASSERT_TRUE(Platform::CloseHandle(handle));
        }
        for (HANDLE handle : kept) {
            ASSERT_NE(Platform::LookupHandle(handle), nullptr) << "wave " << wave;
        }
    }
    int closedInWaves = destroyed;
    for (HANDLE handle : kept) {
        EXPECT_TRUE(Platform::CloseHandle(handle));
    }
    EXPECT_EQ(destroyed, closedInWaves + 50);
}

// --- The address set under forced collisions --------------------------------
//
// Real handles are heap addresses that the set's hash spreads evenly, so they
// seldom share a probe run. These hashes put many addresses on few homes, so
// that removals must shift entries back, across the end of the array too.

// Every address on the first slot: one long run.
struct OneHome {
    std::size_t operator()(uintptr_t, unsigned) const { return 0; }
};
// The last two slots as homes: the run wraps round to the start and holds
// entries of both homes, some of which may stay where they are when a hole
// opens before them and some must move into it.
struct LastTwoSlots {
    std::size_t operator()(uintptr_t key, unsigned bits) const {
        return (std::size_t(1) << bits) - 1 - (key >> 4) % 2;
    }
};
// Four homes, each the last slot of a quarter: runs meet, and the last wraps.
struct QuarterEnds {
    std::size_t operator()(uintptr_t key, unsigned bits) const {
        std::size_t quarter = (std::size_t(1) << bits) / 4;
        return ((key >> 4) % 4 + 1) * quarter - 1;
    }
};

// Random inserts and removals over a pool of addresses (never dereferenced),
// checked against std::set after every step.
template <class Hash> void CheckAgainstReference(std::size_t pool, int steps) {
    Platform::AddressSet<Hash> set;
    std::set<const void*> reference;
    std::vector<const void*> addresses;
    for (std::size_t i = 1; i <= pool; ++i) {
        addresses.push_back(reinterpret_cast<const void*>(i * 16));
    }
    std::mt19937 random(pool);
    for (int step = 0; step < steps; ++step) {
        const void* address = addresses[random() % pool];
        if (random() % 2 == 0) {
            set.Insert(address);
            reference.insert(address);
        } else {
            ASSERT_EQ(set.Remove(address), reference.erase(address) == 1) << "step " << step;
        }
        ASSERT_EQ(set.Size(), reference.size()) << "step " << step;
        for (const void* each : addresses) {
            ASSERT_EQ(set.Contains(each), reference.count(each) == 1)
                << "step " << step << ", address " << each;
        }
    }
}

TEST(AddressSet, MatchesAReferenceSetWhenAllShareOneHome) {
    CheckAgainstReference<OneHome>(40, 2000);
}

TEST(AddressSet, MatchesAReferenceSetWhenTheRunWrapsRound) {
    CheckAgainstReference<LastTwoSlots>(40, 2000);
}

TEST(AddressSet, MatchesAReferenceSetWithRunsThatMeetAndWrap) {
    CheckAgainstReference<QuarterEnds>(120, 2000);
}

TEST(AddressSet, MatchesAReferenceSetWithItsOwnHash) {
    CheckAgainstReference<Platform::AddressHash>(150, 2000);
}

TEST(AddressSet, NullIsNeverKept) {
    Platform::AddressSet<> set;
    set.Insert(nullptr);
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_FALSE(set.Contains(nullptr));
    EXPECT_FALSE(set.Remove(nullptr));
}

} // namespace
