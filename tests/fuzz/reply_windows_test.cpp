// The seeds of the device-reply targets: a recorded reply script cut into
// windows, each short enough for the fuzzer, that together keep every reply
// in the request it belongs to.
#include "fuzz/host_run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

using Platform::Sim::Bytes;

// A recorded script: flags byte 0, then one chunk of each length (its bytes
// name the chunk, so a reply moved to another request shows).
Bytes Script(const std::vector<size_t>& lengths) {
    Bytes script(1, 0);
    for (size_t i = 0; i < lengths.size(); ++i) {
        script.push_back(static_cast<uint8_t>(lengths[i]));
        script.push_back(static_cast<uint8_t>(lengths[i] >> 8));
        script.insert(script.end(), lengths[i], static_cast<uint8_t>(0x40 + i));
    }
    return script;
}

// The chunks of a script, in order.
std::vector<Bytes> Chunks(const Bytes& script) {
    std::vector<Bytes> chunks;
    for (size_t at = 1; at + 2 <= script.size();) {
        const size_t length = script[at] | static_cast<size_t>(script[at + 1]) << 8;
        at += 2;
        chunks.emplace_back(script.begin() + static_cast<std::ptrdiff_t>(at),
                            script.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return chunks;
}

TEST(ReplyWindows, EveryReplyLandsOnItsOwnRequestInExactlyOneWindow) {
    struct Case {
        const char* name;
        std::vector<size_t> lengths;
        size_t limit;
        size_t windows;
    } const cases[] = {
        {"nothing recorded", {}, 64, 0},
        {"all in one", {3, 0, 5, 1}, 64, 1},
        {"exactly at the limit", {10, 10}, 1 + 12 + 12, 1},
        {"one byte past it", {10, 10}, 1 + 12 + 11, 2},
        {"a chunk longer than the limit alone", {2, 100, 2}, 32, 3},
        {"own answers before a late window", {20, 20, 20, 20, 20}, 48, 4},
        {"empty chunks between", {0, 0, 30, 0, 30, 0}, 40, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes script = Script(c.lengths);
        const std::vector<Bytes> recorded = Chunks(script);
        const std::vector<Bytes> windows = VaskFuzz::ReplyWindows(script, c.limit);
        EXPECT_EQ(windows.size(), c.windows);
        size_t next = 0; // the first request of the next window
        for (const Bytes& window : windows) {
            ASSERT_FALSE(window.empty());
            EXPECT_EQ(window[0], 0) << "the devices' own answers after the window";
            const std::vector<Bytes> chunks = Chunks(window);
            ASSERT_GT(chunks.size(), next) << "every window holds a recorded reply";
            for (size_t i = 0; i < next; ++i) {
                EXPECT_TRUE(chunks[i].empty()) << "request " << i << " before the window gets its own answer";
            }
            for (size_t i = next; i < chunks.size(); ++i) {
                ASSERT_LT(i, recorded.size());
                EXPECT_EQ(chunks[i], recorded[i]) << "request " << i;
            }
            if (chunks.size() - next > 1) {
                EXPECT_LE(window.size(), c.limit) << "only a lone chunk may pass the limit";
            }
            next = chunks.size();
        }
        EXPECT_EQ(next, recorded.size()) << "the windows cover every request";
    }
}

} // namespace
