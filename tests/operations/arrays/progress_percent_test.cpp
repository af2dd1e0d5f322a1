// The percentage done that both progress reads publish.
#include "operations/arrays/progress_percent.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ProgressPercent, DoneShareOrNoneWhenItCannotBeTold) {
    struct Case {
        std::uint64_t total, left;
        bool published;
        double percent;
    };
    const Case cases[] = {
        {1000, 250, true, 75.0},
        {1000, 0, true, 100.0},
        {1000, 1000, true, 0.0},
        {0x200000000ull, 0x100000000ull, true, 50.0},
        {0, 0, false, 0.0},      // no blocks: nothing to tell
        {1000, 1001, false, 0.0}, // more left than there is: the subtraction would wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " " << c.left);
        double percent = -1.0;
        EXPECT_EQ(c.published, Operations::ProgressPercent(c.total, c.left, percent));
        if (c.published) {
            EXPECT_DOUBLE_EQ(c.percent, percent);
        } else {
            EXPECT_EQ(-1.0, percent); // left as it was
        }
    }
}

} // namespace
