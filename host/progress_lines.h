// How far the run's flashes have got, on standard error, from the progress
// records the library sends as a processor's download goes (its product and
// place, the bytes of its image sent out of the whole, the time since its
// download began) and while a processor not found again after its flash is
// waited for. Never on standard output: a "--json" document stays as it is.
//
// On a terminal, one line per processor, rewritten in place no more often
// than ten times a second and ended once its image went out whole (or the
// next processor begins). Otherwise a plain line per processor at its first
// chunk and at each quarter of its image it passes, and every 30 s while a
// chunk is outstanding or the processor is waited for, so that a log shows
// a slow chunk.
#pragma once

#include "component/enclosureflash/engine/outcome/device_outcome.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace Host {

class ProgressLines {
public:
    // Writes to `descriptor`; `terminal`: in place.
    ProgressLines(int descriptor, bool terminal);

    // A progress record, at `now` (the host's own clock, milliseconds).
    void Take(const Outcome::Progress& progress, uint64_t now);
    // The clock goes on with nothing new: the 30-second lines.
    void Tick(uint64_t now);
    // Ends a line left open in place.
    void End();

    static constexpr uint64_t kRedrawMilliseconds = 100;
    static constexpr uint64_t kStillMilliseconds = 30000;

private:
    void Say(const std::string& text, bool inPlace);
    std::string Text(const Outcome::Progress& progress, uint64_t extra) const;

    const int descriptor_;
    const bool terminal_;
    std::mutex lock_;
    std::string key_;       // the processor of the latest record
    Outcome::Progress last_; // and that record
    bool have_ = false;
    uint64_t lastAt_ = 0;   // when it came
    uint64_t saidAt_ = 0;   // when a line was last written
    int quarter_ = -1;      // the quarter of its image last said
    bool open_ = false;     // a line is open in place
};

// "m:ss" of a time in milliseconds ("h:mm:ss" from an hour on).
std::string Duration(uint64_t milliseconds);

} // namespace Host
