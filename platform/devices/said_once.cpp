/*
 * Prints lines on standard error, skipping those already held in a mutex-guarded set shared by the
 * process, which stops growing at a fixed size.
 */
#include "platform/devices/said_once.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/process/process_objects.h"

namespace Platform {

namespace {

// The most lines remembered as said; past it a line may be said again.
constexpr size_t kRememberedLines = 4096;

struct SaidLines {
    std::mutex lock;
    std::set<std::string> said;
};

SaidLines& TheSaidLines() {
    static SaidLines* said = MakeProcessObject<SaidLines>();
    return *said;
}

} // namespace

void SayOnce(const std::vector<std::string>& lines) {
    SaidLines* said = &TheSaidLines();
    for (const std::string& line : lines) {
        {
            std::lock_guard<std::mutex> guard(said->lock);
            if (said->said.count(line) != 0) {
                continue;
            }
            // With the set full, a new line is still printed but not stored, so a later call
            // prints it again.
            if (said->said.size() < kRememberedLines) {
                said->said.insert(line);
            }
        }
        // Written outside the lock, so slow output does not hold up other threads' checks.
        std::fprintf(stderr, "vaskflash: %s\n", line.c_str());
    }
    std::fflush(stderr);
}

void ForgetSaidLinesForTesting() {
    std::lock_guard<std::mutex> guard(TheSaidLines().lock);
    TheSaidLines().said.clear();
}

} // namespace Platform
