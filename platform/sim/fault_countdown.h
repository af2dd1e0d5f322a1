// One countdown of scripted faults, the type every simulated part keeps its
// faults in.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace Platform {
namespace Sim {

constexpr int kAnyOpcode = -1;
constexpr int kForever = -1;

// The faults scripted on one part, oldest first: each holds what it matches,
// how many more requests it answers (kForever: every one), how many matching
// requests still pass before it starts, and its answer. A request takes the
// answer of the first fault that matches; the fault counts down and is gone
// at zero. `Match` is the opcode (kAnyOpcode: every one) unless the part
// keys its faults otherwise.
template <typename Answer, typename Match = int>
class FaultCountdown {
public:
    // Answers the next `times` matching requests (kForever: all) after
    // `skip` of them passed; `times` 0 scripts nothing.
    void Add(Match match, int times, Answer answer, int skip = 0) {
        if (times != 0) {
            faults_.push_back(Fault{std::move(match), times, skip, std::move(answer)});
        }
    }
    // Like Add, ahead of every fault already scripted.
    void AddFirst(Match match, int times, Answer answer) {
        if (times != 0) {
            faults_.insert(faults_.begin(), Fault{std::move(match), times, 0, std::move(answer)});
        }
    }

    // The answer of the first fault `matches(match)` holds for, counted down;
    // nothing when none answers. A fault still skipping counts the request
    // as passed, and the next fault is asked.
    template <typename Matches>
    std::optional<Answer> TakeIf(Matches matches) {
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (!matches(static_cast<const Match&>(it->match))) {
                continue;
            }
            if (it->skip > 0) {
                --it->skip;
                continue;
            }
            std::optional<Answer> answer(it->answer);
            if (it->remaining > 0 && --it->remaining == 0) {
                faults_.erase(it);
            }
            return answer;
        }
        return std::nullopt;
    }
    // TakeIf for faults keyed by opcode: the request's opcode, or any.
    std::optional<Answer> Take(int opcode) {
        return TakeIf([opcode](int match) { return match == kAnyOpcode || match == opcode; });
    }

    void Clear() { faults_.clear(); }
    bool Empty() const { return faults_.empty(); }

private:
    struct Fault {
        Match match;
        int remaining;
        int skip;
        Answer answer;
    };
    std::vector<Fault> faults_;
};

} // namespace Sim
} // namespace Platform
