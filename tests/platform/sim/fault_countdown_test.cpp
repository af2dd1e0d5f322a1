// The countdown every simulated part keeps its scripted faults in: what a
// fault matches, how often it answers, how many matching requests pass
// first, and which fault of several answers.
#include "platform/sim/fault_countdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform::Sim;

namespace {

// One row's fault, filled by position, so the fields must stay in the order the table gives its
// values. A row may stop after the answer. AddFirst is given no skip below, so a row that sets
// first leaves skip at 0.
struct Scripted {
    int opcode;
    int times;
    char answer;
    int skip = 0;
    bool first = false; // AddFirst
};

// The loop below appends one character to its answers for each request and compares whole strings,
// so answers must be as long as requests.
struct Case {
    const char* name;
    std::vector<Scripted> faults;
    std::vector<int> requests; // opcodes, in order
    std::string answers;       // one a request; '-': no fault answered
};

TEST(FaultCountdownTest, AnswersTheScriptedRequestsThenNone) {
    const Case cases[] = {
        {"a count of three answers three requests, then none", {{0x28, 3, 'a'}},
         {0x28, 0x28, 0x28, 0x28, 0x28}, "aaa--"},
        {"a count of one answers once", {{0x28, 1, 'a'}}, {0x28, 0x28}, "a-"},
        {"a match on another opcode never fires", {{0x28, kForever, 'a'}},
         {0x2A, 0x12, 0x00, 0x2A}, "----"},
        {"requests on other opcodes do not count it down", {{0x28, 2, 'a'}},
         {0x2A, 0x28, 0x2A, 0x28, 0x28}, "-a-a-"},
        {"any opcode", {{kAnyOpcode, 2, 'a'}}, {0x12, 0x00, 0x28}, "aa-"},
        {"forever answers every request", {{0x28, kForever, 'a'}},
         std::vector<int>(40, 0x28), std::string(40, 'a')},
        {"a count of zero scripts nothing", {{0x28, 0, 'a'}, {kAnyOpcode, 0, 'b', 0, true}},
         {0x28, 0x28}, "--"},
        {"skip: the first matching requests pass", {{0x3B, 1, 'a', 2}},
         {0x3B, 0x3B, 0x3B, 0x3B}, "--a-"},
        {"skip counts only matching requests", {{0x3B, 1, 'a', 1}},
         {0x12, 0x12, 0x3B, 0x3B}, "---a"},
        {"the first matching fault answers; the next after it is gone",
         {{0x28, 1, 'a'}, {0x28, 2, 'b'}}, {0x28, 0x28, 0x28, 0x28}, "abb-"},
        {"an earlier fault for any opcode shadows a later one",
         {{kAnyOpcode, 1, 'a'}, {0x28, 1, 'b'}}, {0x28, 0x28, 0x28}, "ab-"},
        {"a fault for another opcode lets the later one answer",
         {{0x2A, 1, 'a'}, {0x28, 1, 'b'}}, {0x28, 0x2A, 0x28}, "ba-"},
        {"a skipping fault lets the next one answer the same request",
         {{0x3B, 1, 'a', 1}, {0x3B, 1, 'b'}}, {0x3B, 0x3B, 0x3B}, "ba-"},
        {"AddFirst goes ahead of what is scripted", {{0x28, 1, 'a'}, {kAnyOpcode, 1, 'u', 0, true}},
         {0x28, 0x28, 0x28}, "ua-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new countdown for each row, or an endless fault of one row would answer in the next.
        FaultCountdown<char> faults;
        // The list order is the call order, and AddFirst goes ahead of what is already there: with
        // 'a' added and then 'u' put first, the answers are 'u', 'a', none.
        for (const Scripted& s : c.faults) {
            if (s.first) {
                faults.AddFirst(s.opcode, s.times, s.answer);
            } else {
                faults.Add(s.opcode, s.times, s.answer, s.skip);
            }
        }
        std::string answers;
        for (int opcode : c.requests) {
            // With 'a' skipping one request and 'b' behind it, the first request uses up the skip
            // and takes 'b', the second takes 'a' and the third finds nothing: "ba-".
            std::optional<char> answer = faults.Take(opcode);
            answers += answer ? *answer : '-';
        }
        EXPECT_EQ(answers, c.answers);
    }
}

TEST(FaultCountdownTest, FaultsGoneAtZeroLeaveTheCountdownEmpty) {
    FaultCountdown<int> faults;
    EXPECT_TRUE(faults.Empty());
    faults.Add(0x28, 2, 7);
    faults.Add(0x2A, kForever, 8);
    EXPECT_EQ(faults.Take(0x28), 7);
    EXPECT_EQ(faults.Take(0x28), 7);
    EXPECT_FALSE(faults.Empty()); // the endless one stays
    // Clear also drops the endless fault, which no number of requests would use up.
    faults.Clear();
    EXPECT_TRUE(faults.Empty());
    EXPECT_FALSE(faults.Take(0x2A).has_value());
}

// A part keying its faults otherwise (a segment number, a request kind)
// says what matches; the count and the order are the same.
TEST(FaultCountdownTest, AKeyOfThePartsOwnMatchesExactly) {
    struct Key {
        int kind;
        int opcode;
    };
    FaultCountdown<unsigned, Key> faults;
    faults.Add(Key{1, kAnyOpcode}, 1, 10u);
    faults.Add(Key{2, 0x26}, 2, 20u);
    // No answer becomes 0, so the answers scripted here must not be 0. The predicate does all the
    // matching, and Key needs no comparison of its own.
    auto take = [&faults](int kind, int opcode) {
        std::optional<unsigned> answer = faults.TakeIf([&](const Key& key) {
            return key.kind == kind && (key.opcode == kAnyOpcode || key.opcode == opcode);
        });
        return answer ? *answer : 0u;
    };
    // Opcode 0x27 misses the fault of kind 2 and takes nothing from its count: both 20s are still
    // answered below, one on each side of the 10.
    EXPECT_EQ(take(2, 0x27), 0u);
    EXPECT_EQ(take(2, 0x26), 20u);
    EXPECT_EQ(take(1, 0x99), 10u);
    EXPECT_EQ(take(1, 0x99), 0u);
    EXPECT_EQ(take(2, 0x26), 20u);
    EXPECT_EQ(take(2, 0x26), 0u);
}

} // namespace
